// Opening a remote file from an application's file dialog: when the item
// answers at once without fetching anything, the "Check out" questions
// through the prompt service, and the wait for the transfer on the dialog's
// own thread queue (a quit message posted again, the time limit that asks
// the program, the loopback stand-in, for the transfer's state).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "AppError.h"
#include "BaseItem.h"
#include "BaseItemOpen.h"
#include "CoreApiFixture.h"
#include "FSItem.h"
#include "FileDialogHelper.h"
#include "OsUtils.h"
#include "Promise.h"
#include "lock_test_support.h"
#include "shell_clipboard.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "ui_prompts.h"
#include "ui_window.h"

namespace {

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;

constexpr char kCaption[] = "Check out";

// An item over one file, with the wait open to the test.
class FileItem : public Didez::BaseItem {
public:
    explicit FileItem(FSItemPtr item) : BaseItem(nullptr, nullptr, nullptr, FALSE, std::move(item)) {}
    using BaseItem::waitForFuture;
    BYTE GetItemType() override { return kFileKind; }
    static constexpr BYTE kFileKind = 0xC1;
};

class OpenTest : public shelltest::CoreApiFixture {
protected:
    void SetUp() override {
        CoreApiFixture::SetUp();
        tvui::Prompts::reset();
        programRuns();
        ServiceLocator::registerInstance<Didez::CoreApi>(std::make_shared<Didez::CoreApi>(options()));
        helper_ = std::make_shared<Didez::FileDialogHelper>(dir_.file("cache"));
        ServiceLocator::registerInstance<Didez::FileDialogHelper>(helper_);
        tvui::WindowSpec spec;
        window_ = tvui::createWindow(spec, nullptr);
        spec.parent = window_;
        spec.controlId = tvshell::kFileDialogOkButton;
        okButton_ = tvui::createWindow(spec, nullptr);
        file_ = fstest::item("root>acc", "f1", "/acc/ws/doc.txt", "fls", "fls");
        file_->setSupportsFileLocks(true);
        file_->setWritable(true);
    }
    void TearDown() override {
        Didez::setFetchWaitLimit(Didez::kDefaultFetchWaitLimit);
        helper_->detach();
        DestroyWindow(window_);
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        tvui::Prompts::reset();
        CoreApiFixture::TearDown();
    }
    tvcom::ComPtr<tvshell::ScriptedFileDialog> watch(bool save) {
        auto dialog = tvcom::ComPtr<tvshell::ScriptedFileDialog>::adopt(new tvshell::ScriptedFileDialog(save, window_));
        helper_->attach(dialog.get());
        return dialog;
    }

    fstest::BuilderServices services_;
    std::shared_ptr<Didez::FileDialogHelper> helper_;
    std::shared_ptr<Tavela::FileSystem::FSItem> file_;
    HWND window_ = nullptr;
    HWND okButton_ = nullptr;
};

TEST_F(OpenTest, AFileTheDialogNeedsNotFetchIsAnsweredAtOnce) {
    struct Case {
        const char* name;
        bool save;
        bool fetching;
        bool localCopy;
    };
    const Case cases[] = {
        {"a save dialog", true, false, false},
        {"a fetch already running", false, true, false},
        {"a local copy", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = watch(c.save);
        helper_->setFetching("/acc/ws/doc.txt", c.fetching);
        file_->setLocalItem(c.localCopy ? fstest::item("", "local", "/home/u/doc.txt") : nullptr);
        FileItem item(file_);
        EXPECT_TRUE(item.checkOut());
        EXPECT_TRUE(tvui::Prompts::records().empty());
        EXPECT_TRUE(IsWindowEnabled(okButton_));
    }
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(OpenTest, ALockedFileOrADeclinedCheckOutFetchesNothing) {
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->createdById = "someone-else";
    struct Case {
        const char* name;
        bool locked;
        int answer;
        const char* shown;
        UINT flags;
    };
    const Case cases[] = {
        {"locked elsewhere", true, IDOK, "The selected file is unavailable because it is checked out somewhere else.",
         MB_OK},
        {"declined", false, IDNO, "Would you like to check out the selected file?", MB_YESNO},
    };
    auto dialog = watch(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvui::Prompts::reset();
        // The file item clears the mark when the dialog asks again.
        EXPECT_FALSE(helper_->isFetching("/acc/ws/doc.txt"));
        file_->setFileLock(c.locked ? lock : nullptr);
        tvui::Prompts::answerNext(c.answer);
        FileItem item(file_);
        EXPECT_FALSE(item.checkOut());
        const auto shown = tvui::Prompts::records();
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ(c.shown, shown[0].text);
        EXPECT_EQ(kCaption, shown[0].caption);
        EXPECT_EQ(c.flags, shown[0].flags);
        // A false answer comes before the OK button was touched.
        EXPECT_TRUE(IsWindowEnabled(okButton_));
        EXPECT_TRUE(helper_->isFetching("/acc/ws/doc.txt"));
        helper_->setFetching("/acc/ws/doc.txt", false);
    }
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(OpenTest, TheWaitServesTheQueueAndAnswersTheTransfersResult) {
    FileItem item(file_);
    Tavela::Foundation::Promise<std::string> promise;
    auto future = promise.getFuture();
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 1, 2);
    std::thread settler([&] { promise.setValue("done"); });
    EXPECT_EQ("done", item.waitForFuture(future, "t-1"));
    settler.join();

    Tavela::Foundation::Promise<std::string> failing;
    auto failed = failing.getFuture();
    failing.setError(AppError(5, "Transfer failed."));
    EXPECT_THROW(item.waitForFuture(failed, "t-2"), AppError);
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(OpenTest, AQuitMessageEndsTheWaitAndIsPostedAgain) {
    FileItem item(file_);
    Tavela::Foundation::Promise<std::string> promise;
    auto future = promise.getFuture();
    PostQuitMessage(7);
    EXPECT_EQ("", item.waitForFuture(future, "t-1"));
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(7u, msg.wParam);
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(OpenTest, AtItsLimitTheWaitAsksTheProgramHowTheTransferStands) {
    stub_.route("POST", "/v5/transfers/info/t-1", 200, R"({"status":"running"})");
    Didez::setFetchWaitLimit(std::chrono::milliseconds(0));
    FileItem item(file_);
    struct Case {
        const char* id;
        size_t asked;
    };
    // An id that would change the request's path is never sent.
    const Case cases[] = {{"t-1", 1}, {"../settings", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Tavela::Foundation::Promise<std::string> promise;
        auto future = promise.getFuture();
        const size_t before = stub_.requests().size();
        EXPECT_EQ("", item.waitForFuture(future, c.id));
        EXPECT_EQ(c.asked, stub_.requests().size() - before);
    }
    ASSERT_FALSE(stub_.requests().empty());
    EXPECT_EQ("/v5/transfers/info/t-1", stub_.requests().back().path);
}

}  // namespace

TEST_F(OpenTest, AFileDialogSitingTheFolderIsWatchedAndResolvesTheNamespacesItems) {
    FileItem item(file_);
    tvcom::ComPtr<IDataObject> notADialog;
    ASSERT_EQ(S_OK, tvshell::createDataObject(notADialog.put()));
    EXPECT_EQ(S_OK, item.SetSite(notADialog.get()));
    EXPECT_EQ(S_OK, item.SetSite(nullptr));
    EXPECT_FALSE(helper_->hasActiveDialog());

    auto dialog = tvcom::ComPtr<tvshell::ScriptedFileDialog>::adopt(new tvshell::ScriptedFileDialog(true, window_));
    EXPECT_EQ(S_OK, item.SetSite(static_cast<IFileDialog*>(dialog.get())));
    EXPECT_TRUE(helper_->hasActiveDialog());
    EXPECT_TRUE(helper_->isSaveDialog());

    struct Case {
        const char* name;
        std::string parsingName;
        bool inNamespace;
    };
    const std::string root = Didez::OS::rootParsingName();
    const Case cases[] = {
        {"a namespace folder", root + "\\acc\\ws", true},
        {"a local folder", "/home/u/docs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PIDLIST_ABSOLUTE list = nullptr;
        ASSERT_EQ(S_OK, tvshell::ScriptedShell::parse(c.parsingName, &list));
        tvcom::ComPtr<IShellItem> shellItem;
        ASSERT_EQ(S_OK, SHCreateItemFromIDList(list, IID_IShellItem, shellItem.putVoid()));
        ILFree(list);
        EXPECT_EQ(c.inNamespace, helper_->resolve(shellItem.get()).inNamespace);
    }
}

TEST_F(OpenTest, TheFileSystemAttributeQueryInAWatchedDialogFetchesTheFileOnce) {
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->createdById = "someone-else";
    file_->setFileLock(lock);
    file_->m_type = "file";
    const std::string path = "/acc/ws/doc.txt";
    struct Case {
        const char* name;
        bool watched;
        SFGAOF mask;
        size_t shown;
    };
    const Case cases[] = {
        {"no dialog", false, SFGAO_FILESYSTEM, 0},
        {"other attributes", true, SFGAO_FOLDER | SFGAO_CANCOPY, 0},
        {"file system in a dialog", true, SFGAO_FILESYSTEM, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvui::Prompts::reset();
        helper_->detach();
        tvcom::ComPtr<tvshell::ScriptedFileDialog> dialog;
        if (c.watched) dialog = watch(false);
        FileItem item(file_);
        tvui::Prompts::answerNext(IDOK);
        (void)item.GetSFGAOF(c.mask);
        EXPECT_EQ(c.shown, tvui::Prompts::records().size());
        EXPECT_EQ(c.shown == 1, helper_->isFetching(path));
    }
    // The dialog asks again: the file is not fetched twice, and the mark
    // has served.
    tvui::Prompts::reset();
    FileItem again(file_);
    (void)again.GetSFGAOF(SFGAO_FILESYSTEM);
    EXPECT_TRUE(tvui::Prompts::records().empty());
    EXPECT_FALSE(helper_->isFetching(path));
    EXPECT_TRUE(stub_.requests().empty());
}
