// The checked-out files' menu over the real lock store and the real folder
// objects: its items and default for files and for "My Checkouts" alone,
// Open (browsing into the folder, opening local copies, stopping at an
// unfinished download, never a file outside the cache), Check in stopping
// at the first refusal, Revert only after Yes, and verbs it never handed out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CheckoutContextMenu.h"
#include "CheckoutFixture.h"
#include "ItemIds.h"
#include "com_ids.h"
#include "ui_menu.h"

namespace {

using itemstest::IdList;
using tvcom::ComPtr;

constexpr UINT kFirstId = 100;

class CheckoutMenuTest : public itemstest::CheckoutFixture {
protected:
    void SetUp() override {
        CheckoutFixture::SetUp();
        configure("explorer.exe");
        tvshell::ShellObjectRecords::reset();
    }
    void TearDown() override {
        tvshell::waitShellThreads();
        if (menuHandle_) DestroyMenu(menuHandle_);
        CheckoutFixture::TearDown();
    }
    // The menu of these locks' files, asked of "My Checkouts" as the file
    // manager asks for it.
    ComPtr<IContextMenu> menuOf(const std::vector<LockPtr>& locks) {
        std::vector<IdList*> ids;
        std::vector<PCUITEMID_CHILD> raw;
        for (const auto& lock : locks) {
            ids.push_back(new IdList(Didez::CheckoutItem::makeChildId(lock)));
            raw.push_back(ids.back()->id);
        }
        ComPtr<IContextMenu> menu;
        EXPECT_EQ(S_OK, checkoutsFolder()->GetUIObjectOf(nullptr, static_cast<UINT>(raw.size()), raw.data(),
                                                         IID_IContextMenu, nullptr, menu.putVoid()));
        for (IdList* id : ids) delete id;
        return menu;
    }
    // The menu of "My Checkouts" selected at the root, as the root's
    // folder hands it out.
    ComPtr<IContextMenu> folderMenu() {
        checkoutsFolder();
        IdList id(Didez::CheckoutItem::makeFolderId());
        PCUITEMID_CHILD ids[] = {id.id};
        ComPtr<IContextMenu> menu;
        EXPECT_EQ(S_OK, root_folder_->GetUIObjectOf(nullptr, 1, ids, IID_IContextMenu, nullptr, menu.putVoid()));
        return menu;
    }
    // The menu's items as texts ("-" for a separator), "*" after the default.
    std::vector<std::string> build(IContextMenu* menu, HRESULT* hr) {
        if (menuHandle_) DestroyMenu(menuHandle_);
        menuHandle_ = CreatePopupMenu();
        *hr = menu->QueryContextMenu(menuHandle_, 0, kFirstId, kFirstId + 50, CMF_NORMAL);
        std::vector<std::string> items;
        for (int i = 0; i < GetMenuItemCount(menuHandle_); ++i) {
            WCHAR text[64] = {};
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_STRING | MIIM_FTYPE | MIIM_STATE;
            info.dwTypeData = text;
            info.cch = 64;
            EXPECT_TRUE(GetMenuItemInfoW(menuHandle_, static_cast<UINT>(i), TRUE, &info));
            std::string item = (info.fType & MFT_SEPARATOR) ? "-" : tvcom::utf16ToUtf8(text);
            if (info.fState & MFS_DEFAULT) item += "*";
            items.push_back(item);
        }
        return items;
    }
    static HRESULT invoke(IContextMenu* menu, UINT offset, HWND owner = nullptr) {
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof info;
        info.hwnd = owner;
        info.lpVerb = MAKEINTRESOURCEA(offset);
        const HRESULT hr = menu->InvokeCommand(&info);
        tvshell::waitShellThreads();
        return hr;
    }
    static std::vector<std::string> openedFiles() {
        std::vector<std::string> files;
        for (const auto& r : tvshell::ShellObjectRecords::records())
            if (r.what == "execute") files.push_back(r.texts.at(2));
        return files;
    }

    HMENU menuHandle_ = nullptr;
};

// My Checkouts' command bar holds the lock commands.
TEST_F(CheckoutMenuTest, TheFolderHandsOutTheCommandBarsLockCommands) {
    ComPtr<IExplorerCommandProvider> bar;
    ASSERT_EQ(S_OK, checkoutsFolder()->CreateViewObject(nullptr, IID_IExplorerCommandProvider, bar.putVoid()));
    for (const GUID& id : {CheckOutCommandId, CheckInCommandId, RevertCommandId}) {
        ComPtr<IExplorerCommand> command;
        EXPECT_EQ(S_OK, bar->GetCommand(id, IID_IExplorerCommand, command.putVoid()));
    }
}

TEST_F(CheckoutMenuTest, FilesGetOpenCheckInAndRevertTheFolderOnlyOpen) {
    auto lock = addLock("u1", "/acc/ws/a.txt");
    HRESULT hr = E_FAIL;
    auto files = menuOf({lock});
    ASSERT_TRUE(files);
    EXPECT_EQ((std::vector<std::string>{"Open*", "-", "Check in", "Revert"}), build(files.get(), &hr));
    EXPECT_EQ(3, (hr & 0xFFFF));
    EXPECT_EQ(S_OK, files->GetCommandString(2, GCS_VERBW, nullptr, nullptr, 0));

    auto folder = folderMenu();
    EXPECT_EQ((std::vector<std::string>{"Open*"}), build(folder.get(), &hr));
    EXPECT_EQ(1, (hr & 0xFFFF));
    EXPECT_EQ(S_FALSE, folder->GetCommandString(1, GCS_VERBW, nullptr, nullptr, 0));
}

TEST_F(CheckoutMenuTest, OpenOnTheFolderBrowsesIntoItInTheWindowOrOpensANewOne) {
    const int window = tvshell::ScriptedShell::addWindow(Didez::OS::rootParsingName());
    auto folder = folderMenu();
    HRESULT hr = E_FAIL;
    build(folder.get(), &hr);
    EXPECT_EQ(S_OK, invoke(folder.get(), 0, reinterpret_cast<HWND>(static_cast<intptr_t>(window))));
    const auto browses = tvshell::ScriptedShell::browses();
    ASSERT_EQ(1u, browses.size());
    EXPECT_EQ(window, browses[0].window);
    EXPECT_EQ(SBSP_OPENMODE, browses[0].flags);
    ASSERT_EQ(1u, browses[0].lists.size());
    IdList expected(reinterpret_cast<PITEMID_CHILD>(
        ILCombine(root_folder_->GetFolderIdList(), IdList(Didez::CheckoutItem::makeFolderId()).id)));
    EXPECT_EQ(tvshell::ilBytes(expected.id), browses[0].lists[0]);

    // Without that window the shell opens the folder by its list.
    EXPECT_EQ(S_OK, invoke(folder.get(), 0, nullptr));
    const auto runs = tvshell::ShellObjectRecords::records();
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ("open", runs[0].texts[0]);
    EXPECT_EQ("5/1", runs[0].texts[1]);
    EXPECT_EQ("Folder", runs[0].texts[3]);
    EXPECT_EQ(tvshell::ilBytes(expected.id), runs[0].lists.at(0));
}

TEST_F(CheckoutMenuTest, OpenStopsAtTheFirstDownloadThatHasNotCompleted) {
    auto first = addLock("u1", "/acc/ws/one.txt");
    auto second = addLock("u2", "/acc/ws/two.txt", false);
    auto third = addLock("u3", "/acc/ws/three.txt");
    auto menu = menuOf({first, second, third});
    HRESULT hr = E_FAIL;
    build(menu.get(), &hr);
    EXPECT_EQ(S_OK, invoke(menu.get(), 0));
    EXPECT_EQ((std::vector<std::string>{localCopy("/acc/ws/one.txt")}), openedFiles());
    EXPECT_EQ((std::vector<std::string>{"Error: Download has not completed."}), promptTexts());
    EXPECT_EQ(nullptr, tvui::Prompts::records()[0].owner);
}

TEST_F(CheckoutMenuTest, OpenHandsOnlyRegularFilesInsideTheCacheToAProgram) {
    std::filesystem::create_directories(dir_.file("elsewhere"));
    std::ofstream(dir_.file("elsewhere/secret.txt")) << "not ours";
    struct Case {
        const char* what;
        std::function<void(const std::string& local)> arrange;
    };
    const Case cases[] = {
        {"a folder",
         [](const std::string& local) {
             std::filesystem::remove(local);
             std::filesystem::create_directories(local);
         }},
        {"a link out of the cache",
         [this](const std::string& local) {
             std::filesystem::remove(local);
             std::filesystem::create_symlink(dir_.file("elsewhere/secret.txt"), local);
         }},
        {"a missing copy", [](const std::string& local) { std::filesystem::remove(local); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string remote = "/acc/ws/case" + std::to_string(++n) + ".txt";
        auto lock = addLock("c" + std::to_string(n), remote);
        c.arrange(localCopy(remote));
        auto menu = menuOf({lock});
        HRESULT hr = E_FAIL;
        build(menu.get(), &hr);
        EXPECT_EQ(S_OK, invoke(menu.get(), 0)) << c.what;
        EXPECT_TRUE(openedFiles().empty()) << c.what;
        EXPECT_TRUE(tvui::Prompts::records().empty()) << c.what;
    }
}

TEST_F(CheckoutMenuTest, RevertAnsweredNoHandsNothingOver) {
    auto one = addLock("u1", "/acc/ws/one.txt");
    auto two = addLock("u2", "/acc/ws/two.txt");
    auto kept = addLock("u3", "/acc/ws/kept.txt");
    auto menu = menuOf({one, two});
    HRESULT hr = E_FAIL;
    build(menu.get(), &hr);
    tvui::Prompts::answerNext(IDNO);
    EXPECT_EQ(S_OK, invoke(menu.get(), 2));
    EXPECT_EQ((std::vector<std::string>{"Discard Changes: Are you sure you want to discard your changes to the "
                                        "selected files?"}),
              promptTexts());
    EXPECT_EQ((std::vector<std::string>{"u1", "u2", "u3"}), storedUuids());
    EXPECT_TRUE(std::filesystem::exists(localCopy("/acc/ws/one.txt")));

    // Yes: the two selected locks are released and their copies removed.
    tvui::Prompts::answerNext(IDYES);
    EXPECT_EQ(S_OK, invoke(menu.get(), 2));
    EXPECT_EQ((std::vector<std::string>{"u3"}), storedUuids());
    EXPECT_FALSE(std::filesystem::exists(localCopy("/acc/ws/one.txt")));
    EXPECT_FALSE(std::filesystem::exists(localCopy("/acc/ws/two.txt")));
    EXPECT_TRUE(std::filesystem::exists(localCopy("/acc/ws/kept.txt")));
}

TEST_F(CheckoutMenuTest, CheckInStopsAtTheFirstRefusal) {
    auto first = addLock("u1", "/acc/ws/one.txt", false);
    auto second = addLock("u2", "/acc/ws/two.txt", false);
    auto menu = menuOf({first, second});
    HRESULT hr = E_FAIL;
    build(menu.get(), &hr);
    EXPECT_EQ(S_OK, invoke(menu.get(), 1));
    // One refusal shown; the second lock was never handed over.
    const auto texts = promptTexts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("Download has not completed.")) << texts[0];
    EXPECT_EQ((std::vector<std::string>{"u1", "u2"}), storedUuids());
}

TEST_F(CheckoutMenuTest, VerbsTheMenuDidNotHandOutRunNothing) {
    auto lock = addLock("u1", "/acc/ws/a.txt");
    auto menu = menuOf({lock});
    HRESULT hr = E_FAIL;
    build(menu.get(), &hr);
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = "bogus";
    EXPECT_EQ(static_cast<HRESULT>(0x80070057), menu->InvokeCommand(&info));
    EXPECT_EQ(E_INVALIDARG, invoke(menu.get(), 7));
    tvshell::waitShellThreads();
    EXPECT_TRUE(openedFiles().empty());
    EXPECT_TRUE(tvui::Prompts::records().empty());
    EXPECT_EQ(S_FALSE, menu->GetCommandString(7, GCS_VERBW, nullptr, nullptr, 0));
}

}  // namespace
