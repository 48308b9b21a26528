// The watched file dialog as an application's save and open dialogs drive
// it: the scripted dialog with its window and OK button, the real lock
// store on a SQLite file with the loopback API stand-in as the server, and
// the prompt service recording what the user is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "Db/SimpleDbSqlite.h"
#include "ExtTestSupport.h"
#include "FileDialogHelper.h"
#include "FileLocksManager.h"
#include "FilesFSItem.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "Promise.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "TransferBuilder.h"
#include "com_runtime.h"
#include "com_text.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"
#include "plat_shellsvc.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "ui_window.h"

namespace {

using namespace Tavela::FileSystem;
using Didez::DialogItem;
using Didez::FileDialogHelper;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V3::FileLock;
using Tavela::Node::V3::FileLockTags;
using Tavela::Testing::ApiStub;
using tvshell::ScriptedFileDialog;
namespace fs = std::filesystem;

constexpr char kRoot[] = "::" PLAT_SHELL_ROOT_ID;
constexpr char kCaption[] = "Tavela Didez";
constexpr char kNoLocks[] = "This location does not support file locks.";
constexpr char kNoBrowsing[] = "This location doesn't support browsing.";
constexpr char kLockedElsewhere[] = "This file is locked somewhere else.";

class NoHidden : public IHiddenFileFilter {
public:
    bool isHidden(const std::string&) const override { return false; }
};

// Counts starts: a save never downloads.
class CountingTransfers : public ITransferManager {
public:
    StartResult startTransfer(std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>) override {
        std::lock_guard<std::mutex> guard(lock);
        ++started;
        StartResult result;
        result.id = "t" + std::to_string(started);
        promise = std::make_shared<Tavela::Foundation::Promise<std::string>>();
        result.future = promise->getFuture();
        return result;
    }
    std::mutex lock;
    int started = 0;
    std::shared_ptr<Tavela::Foundation::Promise<std::string>> promise;
};

// The "shell" tree of one Files account "acc": items by namespace path.
class ShellTree : public IFileSystemHandler {
public:
    ItemPtr getItemByPath(const ItemPtr&, const std::string& path) override {
        const auto found = byPath.find(path);
        return found == byPath.end() ? nullptr : found->second;
    }
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override {
        return getItemByPath(nullptr, parent->path() + "/" + name);
    }
    ItemPtr getParent(const ItemPtr& item) override {
        return getItemByPath(nullptr, Tavela::Foundation::parentPath(item->path()));
    }
    ItemPtr mkfile(const ItemPtr& parent, const std::string& name) override {
        if (failMkfile) throw AppError(500, "server refused");
        return add(parent->path() + "/" + name, "new-" + name);
    }
    std::shared_ptr<FilesFSItem> add(const std::string& path, const std::string& id, const std::string& type = "file") {
        auto made = fstest::item<FilesFSItem>("root>acc", id, path, "fls", "fls");
        made->m_accountId = "acc";
        made->m_type = type;
        made->m_name = Tavela::Foundation::baseName(path);
        made->setProp("target_node_id", "n1");
        made->setProp("target_id", id);
        made->setProp("parent_target_id", "ws-folder");
        made->setProp("self_id", "u1");
        byPath[path] = made;
        return made;
    }
    std::map<std::string, std::shared_ptr<FSItem>> byPath;
    bool failMkfile = false;
};

// A namespace folder whose server cannot list it.
class UnlistedItem : public FSItem {
public:
    bool canBrowse() const override { return false; }
};

class FileDialogLocks : public exttest::PromptsFixture {
protected:
    static void SetUpTestSuite() {
        fstest::registerLockClients();
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }

    void SetUp() override {
        PromptsFixture::SetUp();
        tvshell::ScriptedShell::reset();
        stub->clear();
        Tavela::Foundation::detail::resetUserProfileDirCache();
        services.accounts->add("acc", "files.example.test", stub->baseUrl() + "/api");
        ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(
            std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home.path() + "/data.db"));
        ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<NoHidden>());
        ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
        ServiceLocator::registerInstance<ITransferManager>(transfers);
        services.facade->addHandler(tree);
        tree->add("/acc/ws", "ws-folder", "folder");
        file = tree->add("/acc/ws/doc.txt", "f1");

        stub->route("GET", "/api/nodes", 200,
                    R"([{"id":"n1","access_key":"ak","url":")" + stub->baseUrl() + R"(/node"}])");
        stub->route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T","expires_in":3600})");
        stub->route("GET", "/api/self", 200, R"({"id":"u1"})");
        stub->route("POST", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
        stub->route("POST", "/node/files/new-n.txt/filelock", 200, R"({"file_id":"new-n.txt"})");
        stub->route("GET", "/node/files/ws-folder", 200, R"({"id":"ws-folder","access_level":"edit"})");
        locks = std::make_shared<FileLocksManager>();
        ServiceLocator::registerInstance<FileLocksManager>(locks);

        helper = std::make_unique<FileDialogHelper>(locks->cacheRoot());
        helper->setItemResolver([this](IShellItem* item) {
            LPWSTR name = nullptr;
            DialogItem resolved;
            if (FAILED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name))) return resolved;
            const std::string parsingName = tvcom::utf16ToUtf8(name);
            CoTaskMemFree(name);
            resolved.inNamespace = parsingName.rfind(kRoot, 0) == 0;
            const auto found = folders.find(FileDialogHelper::namespacePathOf(parsingName));
            if (resolved.inNamespace && found != folders.end()) resolved.item = found->second;
            return resolved;
        });
        tvui::WindowSpec spec;
        window = tvui::createWindow(spec, nullptr);
        spec.parent = window;
        spec.controlId = tvshell::kFileDialogOkButton;
        okButton = tvui::createWindow(spec, nullptr);
    }
    void TearDown() override {
        helper.reset();
        DestroyWindow(window);
        Tavela::Foundation::detail::resetUserProfileDirCache();
        PromptsFixture::TearDown();
    }

    // A shell item of the namespace ("/acc/ws" → "::{root}\acc\ws") or, for
    // a path starting with "local:", of the local disk.
    static tvcom::ComPtr<IShellItem> shellItem(const std::string& path) {
        std::string name;
        if (path.rfind("local:", 0) == 0) {
            name = path.substr(6);
        } else {
            name = kRoot + path;
            for (char& c : name)
                if (c == '/') c = '\\';
        }
        tvcom::ComPtr<IShellItem> item;
        PIDLIST_ABSOLUTE list = nullptr;
        EXPECT_EQ(S_OK, tvshell::ScriptedShell::parse(name, &list));
        EXPECT_EQ(S_OK, SHCreateItemFromIDList(list, IID_IShellItem, item.putVoid()));
        ILFree(list);
        return item;
    }
    tvcom::ComPtr<ScriptedFileDialog> dialog(bool save, bool withBrowser = true) {
        return tvcom::ComPtr<ScriptedFileDialog>::adopt(new ScriptedFileDialog(save, window, withBrowser));
    }
    size_t count(const std::string& method, const std::string& path) {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.method == method && r.path == path) ++n;
        return n;
    }
    std::shared_ptr<FileLock> lockBy(const std::string& creator, const std::string& accountId) {
        auto lock = std::make_shared<FileLock>();
        lock->fileId = "f1";
        lock->createdById = creator;
        lock->tags = std::make_shared<FileLockTags>();
        lock->tags->accountId = accountId;
        return lock;
    }
    std::vector<std::string> shownTexts() {
        std::vector<std::string> texts;
        for (const auto& record : tvui::Prompts::records()) texts.push_back(record.text);
        return texts;
    }

    static ApiStub* stub;
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    fstest::BuilderServices services;
    std::shared_ptr<ShellTree> tree = std::make_shared<ShellTree>();
    std::shared_ptr<CountingTransfers> transfers = std::make_shared<CountingTransfers>();
    std::shared_ptr<FilesFSItem> file;
    std::shared_ptr<FileLocksManager> locks;
    std::unique_ptr<FileDialogHelper> helper;
    std::map<std::string, std::shared_ptr<FSItem>> folders;
    HWND window = nullptr;
    HWND okButton = nullptr;
};

ApiStub* FileDialogLocks::stub = nullptr;

TEST_F(FileDialogLocks, AttachingWatchesOneDialogAtATimeAndReadsWhetherItSaves) {
    auto save = dialog(true);
    helper->attach(save.get());
    helper->attach(save.get());
    EXPECT_EQ(1u, save->sinkCount());
    EXPECT_TRUE(helper->hasActiveDialog());
    EXPECT_TRUE(helper->isSaveDialog());

    auto open = dialog(false);
    helper->attach(open.get());
    EXPECT_EQ(0u, save->sinkCount());
    EXPECT_EQ(1u, open->sinkCount());
    EXPECT_FALSE(helper->isSaveDialog());

    // A dialog without a browser side keeps what the previous one said.
    helper->attach(save.get());
    auto plain = dialog(false, false);
    helper->attach(plain.get());
    EXPECT_TRUE(helper->isSaveDialog());

    helper->detach();
    EXPECT_EQ(0u, plain->sinkCount());
    EXPECT_FALSE(helper->hasActiveDialog());
    // Nothing is watched: a second detach and a null dialog change nothing.
    helper->detach();
    helper->attach(nullptr);
    EXPECT_FALSE(helper->hasActiveDialog());
}

TEST_F(FileDialogLocks, FoldersThatCannotHoldCheckedOutFilesAreRefused) {
    auto node = fstest::item("root>nd", "nd", "/nd", "node", "node");
    auto lockable = fstest::item("root>acc", "ws", "/acc/ws", "fls", "fls");
    lockable->setSupportsFileLocks(true);
    lockable->setWritable(true);
    // The server supports locks, but this user may not write here.
    auto readOnly = fstest::item("root>acc", "ro", "/acc/ro", "fls", "fls");
    readOnly->setSupportsFileLocks(true);
    // Writable, on a server without locks.
    auto unlockable = fstest::item("root>acc", "nl", "/acc/nl", "fls", "fls");
    unlockable->setWritable(true);
    auto unlisted = fstest::item<UnlistedItem>("root>cr", "box", "/cr/box", "cr", "cr");
    folders = {
        {"/nd", node}, {"/acc/ws", lockable}, {"/acc/ro", readOnly}, {"/acc/nl", unlockable}, {"/cr/box", unlisted}};
    struct Case {
        const char* path;
        HRESULT answer;
        const char* shown;  // "" for nothing
    };
    const Case cases[] = {
        {"local:/home/u/Documents", S_OK, ""},
        {"/acc/ws", S_OK, ""},
        {"/nd", S_FALSE, kNoLocks},
        {"/acc/ro", S_FALSE, kNoLocks},
        {"/acc/nl", S_FALSE, kNoLocks},
        {"/cr/box", S_FALSE, kNoBrowsing},
        {"/acc/gone", S_FALSE, ""},  // a namespace item without a remote item
    };
    auto save = dialog(true);
    helper->attach(save.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        tvui::Prompts::reset();
        auto before = save->folder() ? ILClone(save->folder()) : nullptr;
        auto folder = shellItem(c.path);
        EXPECT_EQ(c.answer, save->goTo(folder.get()));
        const auto shown = tvui::Prompts::records();
        if (*c.shown == '\0') {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(1u, shown.size());
            EXPECT_EQ(c.shown, shown[0].text);
            EXPECT_EQ(kCaption, shown[0].caption);
            EXPECT_EQ(static_cast<UINT>(MB_OK), shown[0].flags);
            EXPECT_EQ(window, shown[0].owner);
        }
        // A refused folder keeps the dialog where it was.
        if (c.answer != S_OK) {
            EXPECT_TRUE(before ? ILIsEqual(before, save->folder()) : !save->folder());
        }
        ILFree(before);
    }
    EXPECT_TRUE(helper->hasActiveDialog());
}

TEST_F(FileDialogLocks, SavingOverALockedFileAsksTheLockItsOwner) {
    struct Case {
        const char* name;
        std::shared_ptr<FileLock> lock;  // none: unlocked
        bool closes;
        const char* shown;
        size_t lockRequests;
    };
    const Case cases[] = {
        {"another user's lock", lockBy("u2", "acc"), false, kLockedElsewhere, 0},
        {"own lock, same account", lockBy("u1", "acc"), true, "", 0},
        {"own user, other account", lockBy("u1", "acc2"), false, kLockedElsewhere, 0},
        {"unlocked: checked out without download", nullptr, true, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvui::Prompts::reset();
        const size_t before = count("POST", "/node/files/f1/filelock");
        file->setFileLock(c.lock);
        auto save = dialog(true);
        helper->attach(save.get());
        auto target = shellItem("/acc/ws/doc.txt");
        EXPECT_EQ(E_NOTIMPL, save->overwrite(target.get()));
        EXPECT_EQ("/acc/ws/doc.txt", helper->pendingPath());
        EXPECT_EQ(c.closes, save->pressOk(target.get()));
        EXPECT_EQ(std::vector<std::string>(*c.shown ? 1 : 0, c.shown), shownTexts());
        EXPECT_EQ(c.lockRequests, count("POST", "/node/files/f1/filelock") - before);
        // Accepted or refused, the dialog is no longer watched.
        EXPECT_FALSE(helper->hasActiveDialog());
        EXPECT_EQ(0u, save->sinkCount());
    }
    auto taken = locks->findLockByRemotePath("/acc/ws/doc.txt");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->tags->transferCompleted);
    EXPECT_EQ(0, transfers->started);
}

TEST_F(FileDialogLocks, ANewNameBecomesANewCheckedOutFileWithItsCacheFolder) {
    auto save = dialog(true);
    helper->attach(save.get());
    // The item classes name a typed file as pending.
    ASSERT_TRUE(helper->addPendingPath("/acc/ws/n.txt"));
    EXPECT_TRUE(fs::is_directory(locks->cacheRoot() + "/acc/ws"));
    EXPECT_TRUE(save->pressOk(shellItem("/acc/ws/n.txt").get()));
    auto lock = locks->findLockByRemotePath("/acc/ws/n.txt");
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->tags->isNewFile);
    EXPECT_EQ(1u, count("POST", "/node/files/new-n.txt/filelock"));
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

TEST_F(FileDialogLocks, SavesThatAreNotTheNamespacesPendingFileTouchNoLock) {
    struct Case {
        const char* name;
        bool save;
        const char* pending;  // "" for none
        const char* chosen;
    };
    const Case cases[] = {
        {"an open dialog", false, "/acc/ws/doc.txt", "/acc/ws/doc.txt"},
        {"a local folder after a visit", true, "/acc/ws/doc.txt", "local:/home/u/doc.txt"},
        {"nothing named", true, "", "/acc/ws/doc.txt"},
        {"another namespace file", true, "/acc/ws/doc.txt", "/acc/ws/other.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialogHelper fresh(locks->cacheRoot());
        if (*c.pending) {
            ASSERT_TRUE(fresh.addPendingPath(c.pending));
        }
        auto d = dialog(c.save);
        fresh.attach(d.get());
        EXPECT_TRUE(d->pressOk(shellItem(c.chosen).get()));
        EXPECT_FALSE(fresh.hasActiveDialog());
    }
    EXPECT_TRUE(stub->requests().empty());
    EXPECT_TRUE(locks->getLocks().empty());
}

TEST_F(FileDialogLocks, ANameThatLeavesItsFolderNeverBecomesPending) {
    auto save = dialog(true);
    helper->attach(save.get());
    EXPECT_EQ(E_NOTIMPL, save->overwrite(shellItem("/acc/ws/../../x.txt").get()));
    EXPECT_EQ("", helper->pendingPath());
    EXPECT_FALSE(fs::exists(locks->cacheRoot()));
    // A local file to overwrite is the application's: nothing is named.
    EXPECT_EQ(E_NOTIMPL, save->overwrite(shellItem("local:/home/u/x.txt").get()));
    EXPECT_EQ("", helper->pendingPath());
}

TEST_F(FileDialogLocks, FailuresKeepTheDialogOpen) {
    // The parent is gone from the tree: refused without a word.
    auto save = dialog(true);
    helper->attach(save.get());
    ASSERT_TRUE(helper->addPendingPath("/acc/gone/a.txt"));
    EXPECT_FALSE(save->pressOk(shellItem("/acc/gone/a.txt").get()));
    EXPECT_TRUE(tvui::Prompts::records().empty());
    EXPECT_FALSE(helper->hasActiveDialog());

    // The server refuses the new file: the user reads why.
    tree->failMkfile = true;
    helper->attach(save.get());
    ASSERT_TRUE(helper->addPendingPath("/acc/ws/n.txt"));
    EXPECT_FALSE(save->pressOk(shellItem("/acc/ws/n.txt").get()));
    EXPECT_EQ(std::vector<std::string>{"Tavela Didez couldn't complete the request.\n\nDetails: server refused"},
              shownTexts());
    EXPECT_FALSE(helper->hasActiveDialog());
    EXPECT_FALSE(locks->findLockByRemotePath("/acc/gone/a.txt"));
}

TEST_F(FileDialogLocks, TheOkButtonAndTheFolderViewFollowTheHelper) {
    auto save = dialog(true);
    helper->attach(save.get());
    helper->enableOkButton(false);
    EXPECT_FALSE(IsWindowEnabled(okButton));
    // A disabled button takes no click: the dialog stays watched.
    EXPECT_FALSE(save->pressOk(shellItem("/acc/ws/doc.txt").get()));
    EXPECT_TRUE(helper->hasActiveDialog());
    helper->enableOkButton(true);
    EXPECT_TRUE(IsWindowEnabled(okButton));

    // Before the dialog is in a folder there is no view to tell.
    tvshell::ScriptedShell::clearRecords();
    helper->refreshFolderView();
    EXPECT_TRUE(tvshell::ScriptedShell::notifications().empty());
    ASSERT_EQ(S_OK, save->goTo(shellItem("local:/home/u").get()));
    helper->refreshFolderView();
    const auto sent = tvshell::ScriptedShell::notifications();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(SHCNE_UPDATEDIR, sent[0].event);
}

}  // namespace
