// The command bar's lock commands against the real lock store (its SQLite
// file) with the loopback stand-in as the Files and node servers: which
// commands the provider lists, their state per selection (remote items and
// "My Checkouts" entries, resolved through a real folder object), and what
// the server receives when a revert of three files fails on the second, or
// runs with and without an account to adopt.
#include <memory>
#include <string>
#include <vector>

#include "Account.h"
#include "FileLockCommands.h"
#include "FileLocksManager.h"
#include "FilesNodeProvider.h"
#include "MenuTestSupport.h"
#include "ServiceContainer.h"
#include "com_ids.h"
#include "node/FileLock.h"

namespace {

using Didez::TvExplorerCommandProvider;
using itemstest::makeItem;
using menutest::ItemPtr;
using Tavela::FileSystem::FileLocksManager;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V3::FileLock;
using Tavela::Node::V3::FileLockTags;
using tvcom::ComPtr;

const GUID* const kBarOrder[] = {&CheckOutCommandId, &CheckInCommandId, &RevertCommandId};

class PlainFile : public Tavela::FileSystem::FSItem {
public:
    bool isFolder() const override { return false; }
};

class LockCommandsTest : public menutest::MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        configureIn("explorer.exe");
        auto acc = accounts_->add("acc", "files.example.test");
        acc->filesServices = std::make_shared<Tavela::FileSystem::FilesServices>();
        acc->filesServices->apiUrl = stub_.baseUrl() + "/api";
        acc->filesServices->clientId = "client-acc";
        stub_.route("GET", "/api/nodes", 200,
                    R"([{"id":"n1","access_key":"ak","url":")" + stub_.baseUrl() + R"(/node"}])");
        stub_.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T","expires_in":3600})");
        for (const char* id : {"f1", "f2", "f3"})
            stub_.route("REVERT", std::string("/node/files/") + id + "/filelock", std::string(id) == "f2" ? 500 : 200);
        // The store of this test's data file over this test's accounts: the
        // module's own manager keeps the services it was first made with.
        ServiceLocator::registerInstance<Tavela::FileSystem::FilesNodeProvider>(
            std::make_shared<Tavela::FileSystem::FilesNodeProvider>());
        locks_ = std::make_shared<FileLocksManager>();
        ServiceLocator::registerInstance<FileLocksManager>(locks_);
        docs_ = makeItem("d1", "docs", "folder", account("acc", "files"));
        docs_->setSupportsFileLocks(true);
        openFolder(docs_);
    }
    std::shared_ptr<FileLock> lock(const std::string& fileId, const std::string& accountId) {
        auto made = std::make_shared<FileLock>();
        made->fileId = fileId;
        made->createdById = "u1";
        made->tags = std::make_shared<FileLockTags>();
        made->tags->accountId = accountId;
        made->tags->nodeId = "n1";
        made->tags->name = fileId + ".txt";
        made->tags->remotePath = "/acc/docs/" + fileId + ".txt";
        made->tags->localPath = locks_->cacheRoot() + made->tags->remotePath;
        made->tags->transferCompleted = true;
        return made;
    }
    // A lockable file of the folder, checked out by the user when a lock
    // is given.
    ItemPtr file(const std::string& id, const std::shared_ptr<FileLock>& held = nullptr) {
        ItemPtr item = makeItem<PlainFile>(id, id + ".txt", "file", docs_);
        item->m_finegrainAccess = true;
        item->m_accessLevels = {"read", "write", "delete", "rename"};
        item->setSupportsFileLocks(true);
        item->setProp("target_node_id", "n1");
        if (held) item->setFileLock(held);
        return item;
    }
    // The shell items of these children of the folder.
    ComPtr<IShellItemArray> shellItems(const std::vector<PCUITEMID_CHILD>& ids) {
        if (ids.empty()) return nullptr;
        std::vector<PIDLIST_ABSOLUTE> lists;
        for (PCUITEMID_CHILD id : ids) lists.push_back(ILCombine(rootList_, id));
        ComPtr<IShellItemArray> array;
        EXPECT_EQ(S_OK, SHCreateShellItemArrayFromIDLists(static_cast<UINT>(lists.size()), lists.data(), array.put()));
        for (PIDLIST_ABSOLUTE list : lists) ILFree(list);
        return array;
    }
    ComPtr<IExplorerCommand> command(IExplorerCommandProvider* provider, REFGUID id) {
        ComPtr<IExplorerCommand> made;
        EXPECT_EQ(S_OK, provider->GetCommand(id, IID_IExplorerCommand, made.putVoid()));
        return made;
    }
    ComPtr<IExplorerCommandProvider> provider(bool enabled) {
        ComPtr<IExplorerCommandProvider> made;
        EXPECT_EQ(S_OK, Didez::createLockCommandProvider(folder_, nullptr, enabled, IID_IExplorerCommandProvider,
                                                         made.putVoid()));
        return made;
    }
    // "out in revert" with the enabled ones in capitals.
    std::string states(IExplorerCommandProvider* bar, IShellItemArray* items) {
        std::string text;
        const char* names[] = {"out", "in", "revert"};
        for (size_t i = 0; i < 3; ++i) {
            EXPCMDSTATE state = ECS_HIDDEN;
            EXPECT_EQ(S_OK, command(bar, *kBarOrder[i])->GetState(items, FALSE, &state));
            std::string name = names[i];
            if (state == ECS_ENABLED)
                for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
            text += (i ? " " : "") + name;
        }
        return text;
    }
    size_t reverts(const std::string& fileId) {
        size_t n = 0;
        for (const auto& r : stub_.requests()) n += r.path == "/node/files/" + fileId + "/filelock" ? 1 : 0;
        return n;
    }

    std::shared_ptr<FileLocksManager> locks_;
    ItemPtr docs_;
};

TEST_F(LockCommandsTest, TheBarListsThreeCommandsOnlyWhereLocksAreTaken) {
    auto bar = provider(true);
    ComPtr<IEnumExplorerCommand> listed;
    ASSERT_EQ(S_OK, bar->GetCommands(nullptr, IID_IEnumExplorerCommand, listed.putVoid()));
    const char* titles[] = {"Check out", "Check in", "Revert"};
    for (size_t i = 0; i < 3; ++i) {
        ComPtr<IExplorerCommand> next;
        ULONG fetched = 0;
        ASSERT_EQ(S_OK, listed->Next(1, next.put(), &fetched));
        GUID name{};
        EXPECT_EQ(S_OK, next->GetCanonicalName(&name));
        EXPECT_TRUE(name == *kBarOrder[i]);
        LPWSTR title = nullptr;
        ASSERT_EQ(S_OK, next->GetTitle(nullptr, &title));
        EXPECT_EQ(titles[i], tvcom::utf16ToUtf8(title));
        CoTaskMemFree(title);
        EXPCMDFLAGS flags = 99;
        EXPECT_EQ(S_OK, next->GetFlags(&flags));
        EXPECT_EQ(ECF_DEFAULT, flags);
        EXPECT_EQ(E_NOTIMPL, next->EnumSubCommands(nullptr));
    }
    ComPtr<IExplorerCommand> none;
    ULONG fetched = 0;
    EXPECT_EQ(S_FALSE, listed->Next(1, none.put(), &fetched));
    EXPECT_EQ(E_NOTIMPL, bar->GetCommand(CLSID_ShellFolder, IID_IExplorerCommand, none.putVoid()));

    // A folder that takes no locks lists nothing.
    ComPtr<IEnumExplorerCommand> empty;
    ASSERT_EQ(S_OK, provider(false)->GetCommands(nullptr, IID_IEnumExplorerCommand, empty.putVoid()));
    EXPECT_EQ(S_FALSE, empty->Next(1, none.put(), &fetched));
    EXPECT_EQ(0u, fetched);
}

TEST_F(LockCommandsTest, EachSelectionEnablesWhatItsLocksAllow) {
    auto entryLock = lock("f9", "acc");
    locks_->addLock(entryLock);
    PCUITEMID_CHILD entry = checkoutEntry("e1", entryLock->tags->localPath);
    PCUITEMID_CHILD unknownEntry = checkoutEntry("e2", locks_->cacheRoot() + "/acc/none.txt");
    PCUITEMID_CHILD unlocked = child(file("f1"));
    PCUITEMID_CHILD unlocked2 = child(file("f4"));
    PCUITEMID_CHILD mine = child(file("f2", lock("f2", "acc")));
    auto bar = provider(true);
    struct Case {
        const char* what;
        std::vector<PCUITEMID_CHILD> ids;
        const char* states;
    };
    const Case cases[] = {
        {"a checked-out entry", {entry}, "out IN REVERT"},
        {"an entry without a lock", {unknownEntry}, "out in revert"},
        {"nothing", {}, "out in revert"},
        {"unlocked files", {unlocked, unlocked2}, "OUT in revert"},
        {"my checked-out file", {mine}, "out IN REVERT"},
        {"locked and unlocked", {mine, unlocked}, "out IN REVERT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.states, states(bar.get(), shellItems(c.ids).get()));
    }
    EXPECT_EQ("out in revert", states(bar.get(), nullptr));
}

TEST_F(LockCommandsTest, ARevertFailingOnTheSecondFileReportsOnceAndLeavesTheThird) {
    std::vector<PCUITEMID_CHILD> ids;
    for (const char* id : {"f1", "f2", "f3"}) ids.push_back(child(file(id, lock(id, "acc"))));
    auto bar = provider(true);
    tvui::Prompts::answerNext(IDYES);
    EXPECT_EQ(S_OK, command(bar.get(), RevertCommandId)->Invoke(shellItems(ids).get(), nullptr));
    tvshell::waitShellThreads();
    EXPECT_EQ(1u, reverts("f1"));
    EXPECT_EQ(1u, reverts("f2"));
    EXPECT_EQ(0u, reverts("f3"));
    const auto shown = promptTexts();
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("Discard Changes: Are you sure you want to discard your changes to the selected files?", shown[0]);
    EXPECT_NE(std::string::npos, shown[1].find("f2.txt")) << shown[1];
    // The windows are brought up to date after the failure too.
    EXPECT_FALSE(tvshell::ScriptedShell::notifications().empty());
}

TEST_F(LockCommandsTest, DecliningTheDiscardPromptSendsNothing) {
    PCUITEMID_CHILD mine = child(file("f1", lock("f1", "acc")));
    tvui::Prompts::answerNext(IDNO);
    EXPECT_EQ(S_OK, command(provider(true).get(), RevertCommandId)->Invoke(shellItems({mine}).get(), nullptr));
    tvshell::waitShellThreads();
    EXPECT_EQ(0u, reverts("f1"));
    EXPECT_EQ(1u, tvui::Prompts::records().size());
}

TEST_F(LockCommandsTest, OnlyARemoteItemsAccountIsAdoptedByTheLocks) {
    // A lock taken under an account the provider no longer knows.
    struct Case {
        const char* what;
        bool withRemoteItem;
        size_t serverReverts;  // only an adopted lock reaches a server
    };
    const Case cases[] = {
        {"entries only: no account to adopt, released locally", false, 0},
        {"with a remote item: its account adopts the lock", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stub_.clear();
        stub_.route("GET", "/api/nodes", 200,
                    R"([{"id":"n1","access_key":"ak","url":")" + stub_.baseUrl() + R"(/node"}])");
        stub_.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T","expires_in":3600})");
        stub_.route("REVERT", "/node/files/f3/filelock", 200);
        auto orphan = lock("f3", "gone");
        locks_->addLock(orphan);
        std::vector<PCUITEMID_CHILD> ids = {checkoutEntry(c.withRemoteItem ? "x1" : "x2", orphan->tags->localPath)};
        if (c.withRemoteItem) ids.insert(ids.begin(), child(file("f5")));
        tvui::Prompts::answerNext(IDYES);
        EXPECT_EQ(S_OK, command(provider(true).get(), RevertCommandId)->Invoke(shellItems(ids).get(), nullptr));
        tvshell::waitShellThreads();
        EXPECT_EQ(c.serverReverts, reverts("f3"));
    }
}

TEST_F(LockCommandsTest, CheckOutLocksOnlyTheFilesNotYetLocked) {
    stub_.route("POST", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
    stub_.route("POST", "/node/files/f2/filelock", 200, R"({"file_id":"f2","created_by_id":"u1"})");
    std::vector<PCUITEMID_CHILD> ids = {child(file("f2", lock("f2", "acc"))), child(file("f1"))};
    auto bar = provider(true);
    auto checkOut = command(bar.get(), CheckOutCommandId);
    // The mixed selection disables the command; run anyway, it skips the
    // locked file.
    EXPCMDSTATE state = ECS_ENABLED;
    EXPECT_EQ(S_OK, checkOut->GetState(shellItems(ids).get(), FALSE, &state));
    EXPECT_EQ(ECS_DISABLED, state);
    EXPECT_EQ(S_OK, checkOut->Invoke(shellItems(ids).get(), nullptr));
    tvshell::waitShellThreads();
    size_t f1 = 0;
    size_t f2 = 0;
    for (const auto& r : stub_.requests()) {
        f1 += r.method == "POST" && r.path == "/node/files/f1/filelock" ? 1 : 0;
        f2 += r.method == "POST" && r.path == "/node/files/f2/filelock" ? 1 : 0;
    }
    EXPECT_EQ(1u, f1);
    EXPECT_EQ(0u, f2);
}

TEST_F(LockCommandsTest, TheFolderHandsOutTheMenuAndTheBarThroughItsItem) {
    ComPtr<IShellFolder> shellFolder;
    ASSERT_EQ(S_OK, menutest::unknownOf(folder_)->QueryInterface(IID_IShellFolder, shellFolder.putVoid()));
    PCUITEMID_CHILD one = child(file("f1"));
    ComPtr<IContextMenu> menu;
    ASSERT_EQ(S_OK, shellFolder->GetUIObjectOf(nullptr, 1, &one, IID_IContextMenu, nullptr, menu.putVoid()));
    HMENU shown = CreatePopupMenu();
    EXPECT_EQ(MAKE_HRESULT(0, 0, 5), menu->QueryContextMenu(shown, 0, 1, 0x7FFF, CMF_NORMAL));
    DestroyMenu(shown);
    ComPtr<IContextMenu> background;
    ASSERT_EQ(S_OK, shellFolder->CreateViewObject(nullptr, IID_IContextMenu, background.putVoid()));

    // The bar lists the lock commands where the folder takes locks only.
    for (bool lockable : {true, false}) {
        SCOPED_TRACE(lockable);
        docs_->setSupportsFileLocks(lockable);
        ComPtr<IExplorerCommandProvider> bar;
        ASSERT_EQ(S_OK, shellFolder->CreateViewObject(nullptr, IID_IExplorerCommandProvider, bar.putVoid()));
        ComPtr<IEnumExplorerCommand> listed;
        ASSERT_EQ(S_OK, bar->GetCommands(nullptr, IID_IEnumExplorerCommand, listed.putVoid()));
        ComPtr<IExplorerCommand> commands[4];
        ULONG fetched = 0;
        listed->Next(1, commands[0].put(), &fetched);
        size_t n = fetched;
        while (fetched == 1 && n < 4) {
            listed->Next(1, commands[n].put(), &fetched);
            n += fetched;
        }
        EXPECT_EQ(lockable ? 3u : 0u, n);
    }
}

}  // namespace
