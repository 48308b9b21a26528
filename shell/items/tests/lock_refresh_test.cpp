// The module's refresh after lock changes, driven by the real lock store's
// events over the scripted shell's windows: item notifications (and the
// item selected) while the lock count keeps its sign, directory
// notifications for the first lock, on older systems, from a window on "My
// Checkouts" or one that cannot parse the name onwards, only the watched
// dialog while one is open, nothing for a lock without tags or one naming a
// path outside the cache, and the cached item losing its lock on removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CheckoutFixture.h"
#include "ExtServices.h"
#include "FileDialogHelper.h"
#include "LogCapture.h"
#include "os_facts.h"
#include "ui_window.h"

namespace {

using itemstest::IdList;

class LockRefreshTest : public itemstest::CheckoutFixture {
protected:
    void SetUp() override {
        CheckoutFixture::SetUp();
        configure("explorer.exe");
        tvshell::ScriptedShell::reset();
    }
    void TearDown() override {
        tvos::setOsVersion({10, 0, 0});
        tvshell::ScriptedShell::reset();
        CheckoutFixture::TearDown();
    }
    // A window on the remote folder "/acc/ws" whose folder parses these names.
    static int folderWindow(const std::vector<std::string>& names) {
        const int window = tvshell::ScriptedShell::addWindow(Didez::OS::rootParsingName() + "\\acc\\ws");
        tvshell::ScriptedShell::setChildren(window, names);
        return window;
    }
    static int checkoutsWindow() {
        PIDLIST_ABSOLUTE root = nullptr;
        EXPECT_EQ(S_OK, tvshell::ScriptedShell::parse(Didez::OS::rootParsingName(), &root));
        IdList folder(Didez::CheckoutItem::makeFolderId());
        PIDLIST_ABSOLUTE list = ILCombine(root, folder.id);
        const int window = tvshell::ScriptedShell::addWindow(list);
        ILFree(list);
        ILFree(root);
        return window;
    }
    // "item" or "dir" per notification, in the order sent.
    static std::vector<std::string> sent() {
        std::vector<std::string> kinds;
        for (const auto& n : tvshell::ScriptedShell::notifications())
            kinds.push_back(n.event == SHCNE_UPDATEITEM ? "item" : n.event == SHCNE_UPDATEDIR ? "dir" : "other");
        return kinds;
    }
    static std::vector<int> selectedIn() {
        std::vector<int> windows;
        for (const auto& s : tvshell::ScriptedShell::selections()) windows.push_back(s.window);
        return windows;
    }
};

TEST_F(LockRefreshTest, TheFirstLockRefreshesFoldersLaterOnesTheirItems) {
    const int first = folderWindow({"a.txt", "b.txt"});
    const int second = folderWindow({"a.txt", "b.txt"});
    addLock("u1", "/acc/ws/a.txt");
    EXPECT_EQ((std::vector<std::string>{"dir", "dir"}), sent());
    EXPECT_TRUE(selectedIn().empty());

    tvshell::ScriptedShell::clearRecords();
    addLock("u2", "/acc/ws/b.txt");
    // Windows are visited from the last to the first.
    EXPECT_EQ((std::vector<std::string>{"item", "item"}), sent());
    EXPECT_EQ((std::vector<int>{second, first}), selectedIn());
    const auto n = tvshell::ScriptedShell::notifications();
    EXPECT_EQ(SHCNF_IDLIST | SHCNF_FLUSH, n[0].flags);
    EXPECT_EQ(Didez::OS::rootParsingName() + "\\acc\\ws\\b.txt",
              tvshell::ScriptedShell::displayName(reinterpret_cast<PCIDLIST_ABSOLUTE>(n[0].item1.data())));
}

TEST_F(LockRefreshTest, OnAnOlderSystemEveryRefreshIsAFolderRefresh) {
    folderWindow({"a.txt", "b.txt"});
    addLock("u1", "/acc/ws/a.txt");
    tvos::setOsVersion({6, 3, 0});
    tvshell::ScriptedShell::clearRecords();
    addLock("u2", "/acc/ws/b.txt");
    EXPECT_EQ((std::vector<std::string>{"dir"}), sent());
    EXPECT_TRUE(selectedIn().empty());
}

TEST_F(LockRefreshTest, FromAWindowOnMyCheckoutsOrOneThatCannotParseTheNameFoldersAreRefreshed) {
    addLock("u0", "/acc/ws/zero.txt");
    struct Case {
        const char* what;
        std::vector<std::string> kinds;
    };
    const Case cases[] = {{"checkouts in the middle", {"item", "dir", "dir"}},
                          {"a local folder in the middle", {"item", "dir", "dir"}}};
    int n = 0;
    for (const auto& c : cases) {
        tvshell::ScriptedShell::reset();
        folderWindow({"c" + std::to_string(n) + ".txt"});
        if (n == 0)
            checkoutsWindow();
        else
            tvshell::ScriptedShell::addWindow("/home/u");
        const int last = folderWindow({"c" + std::to_string(n) + ".txt"});
        addLock("c" + std::to_string(n), "/acc/ws/c" + std::to_string(n) + ".txt");
        EXPECT_EQ(c.kinds, sent()) << c.what;
        EXPECT_EQ((std::vector<int>{last}), selectedIn()) << c.what;
        ++n;
    }
}

TEST_F(LockRefreshTest, WhileADialogIsWatchedOnlyItsFolderIsRefreshed) {
    Didez::registerExtensionUi();
    auto helper = Tavela::Foundation::ServiceLocator::resolveNamed<Didez::FileDialogHelper>();
    tvui::WindowSpec spec;
    HWND window = tvui::createWindow(spec, nullptr);
    auto dialog = tvcom::ComPtr<tvshell::ScriptedFileDialog>::adopt(new tvshell::ScriptedFileDialog(false, window));
    helper->attach(dialog.get());
    PIDLIST_ABSOLUTE local = nullptr;
    ASSERT_EQ(S_OK, tvshell::ScriptedShell::parse("/home/u", &local));
    tvcom::ComPtr<IShellItem> folder;
    ASSERT_EQ(S_OK, SHCreateItemFromIDList(local, IID_IShellItem, folder.putVoid()));
    ASSERT_EQ(S_OK, dialog->goTo(folder.get()));
    folderWindow({"a.txt"});
    tvshell::ScriptedShell::clearRecords();

    addLock("u1", "/acc/ws/a.txt");
    const auto n = tvshell::ScriptedShell::notifications();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ(SHCNE_UPDATEDIR, n[0].event);
    EXPECT_EQ(tvshell::ilBytes(local), n[0].item1);
    EXPECT_TRUE(selectedIn().empty());
    helper->detach();
    ILFree(local);
    DestroyWindow(window);
}

TEST_F(LockRefreshTest, WithoutWindowsNothingIsSentAndTheAnswerIsOk) {
    auto lock = addLock("u1", "/acc/ws/a.txt");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(S_OK, module_.refreshLockItem(lock, true));
    EXPECT_TRUE(sent().empty());
}

TEST_F(LockRefreshTest, AFailingWindowStepEndsTheWalkWithItsFailure) {
    addLock("u0", "/acc/ws/zero.txt");
    folderWindow({"a.txt"});
    const int broken = folderWindow({"a.txt"});
    const int last = folderWindow({"a.txt"});
    tvshell::ScriptedShell::failAt(broken, tvshell::ShellStep::ActiveView, E_ACCESSDENIED);
    auto lock = locks_->getLocks().front();
    lock->tags->name = "a.txt";
    EXPECT_EQ(E_ACCESSDENIED, module_.refreshLockItem(lock, false));
    // The window visited before the failing one had its notification.
    EXPECT_EQ((std::vector<int>{last}), selectedIn());
}

TEST_F(LockRefreshTest, LocksWithoutTagsOrOutsideTheCacheChangeNothing) {
    folderWindow({"a.txt"});
    addLock("u0", "/acc/ws/zero.txt");
    auto item = itemstest::makeItem("f1", "a.txt", "file", nullptr);
    item->m_path = "/acc/ws/a.txt";
    fileSystem()->cache()->addItem(item);
    auto cachedLock = std::make_shared<Tavela::Node::V3::FileLock>();
    item->setFileLock(cachedLock);
    tvshell::ScriptedShell::clearRecords();

    auto bare = std::make_shared<Tavela::Node::V3::FileLock>();
    module_.onLockAddedOrChanged(bare);
    module_.onLockRemoved(bare);
    EXPECT_TRUE(sent().empty());

    struct Case {
        const char* remote;
        const char* local;
    };
    const Case cases[] = {{"/acc/../../../etc/a.txt", ""}, {"/acc/ws/a.txt", "/etc/a.txt"}};
    for (const auto& c : cases) {
        auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
        lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
        lock->tags->name = "a.txt";
        lock->tags->remotePath = c.remote;
        lock->tags->localPath = c.local;
        LogCapture log;
        module_.onLockRemoved(lock);
        module_.onLockAddedOrChanged(lock);
        EXPECT_NE(std::string::npos, log.Text().find("ignored a lock naming a path outside the cache")) << c.remote;
        EXPECT_TRUE(sent().empty()) << c.remote;
        EXPECT_EQ(cachedLock, item->fileLock()) << c.remote;
    }
}

TEST_F(LockRefreshTest, ARemovedLockLeavesTheCachedItemAndRefreshesAsTheCaseNeeds) {
    addLock("u0", "/acc/ws/zero.txt");
    folderWindow({"a.txt", "n.txt"});
    auto item = itemstest::makeItem("f1", "a.txt", "file", nullptr);
    item->m_path = "/acc/ws/a.txt";
    fileSystem()->cache()->addItem(item);
    auto cached = addLock("u1", "/acc/ws/a.txt");
    auto uncached = addLock("u2", "/acc/ws/gone.txt");
    auto fresh = addLock("u3", "/acc/ws/n.txt");
    fresh->tags->isNewFile = true;
    item->setFileLock(cached);
    ASSERT_TRUE(item->isLocked());

    struct Case {
        LockPtr lock;
        std::vector<std::string> kinds;
    };
    const Case cases[] = {{cached, {"item"}}, {uncached, {"dir"}}, {fresh, {"dir"}}};
    for (const auto& c : cases) {
        tvshell::ScriptedShell::clearRecords();
        module_.onLockRemoved(c.lock);
        EXPECT_EQ(c.kinds, sent()) << c.lock->tags->uuid;
    }
    EXPECT_FALSE(item->isLocked());
    EXPECT_FALSE(item->fileLock());
}

}  // namespace
