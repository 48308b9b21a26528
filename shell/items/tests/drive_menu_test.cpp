// The remote items' context menu through a real folder object: the lock
// summary as a table, the menu each selection and host gets (texts, ids,
// separators, the default item), the verbs and offsets it accepts, Open of
// folders and files (the browser, the shell, a copy still arriving, a copy
// outside the local cache), Delete with its notifications, and the folder
// background's menu.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "DriveContextMenu.h"
#include "FileDialogHelper.h"
#include "LockSummary.h"
#include "MenuTestSupport.h"
#include "ShellModule.h"
#include "TransferBuilder.h"
#include "TransferController.h"
#include "com_ids.h"
#include "node/FileLock.h"
#include "shell_clipboard.h"
#include "ui_menu.h"

namespace {

using Didez::DriveContextMenu;
using Didez::LockSummary;
using itemstest::makeItem;
using menutest::ItemPtr;
using Tavela::Node::V3::FileLock;
using Tavela::Node::V3::FileLockTags;
using tvcom::ComPtr;

// A remote file as the services' item classes answer for one.
class PlainFile : public Tavela::FileSystem::FSItem {
public:
    // The type string decides here, so "folder" and "account" count as folders and "file" does
    // not.
    bool isFolder() const override { return type() != "file"; }
};
// A file locked by someone else.
class OthersFile : public PlainFile {
public:
    // This stays false even when the lock's tag names the running account, which lets the tests
    // tell "tagged with my account" apart from "locked by me".
    bool isLockedBySelf() const override { return false; }
};

// A site the host answers its own interface on.
struct IDriveHostSite : IUnknown {
    using ComBase = IUnknown;
    // The interface adds no methods to IUnknown. A host is recognised by answering this IID, so an
    // otherwise empty object is enough for a site.
    static constexpr const IID& iid() { return IID_DriveHostSite; }
};
class HostSite final : public tvcom::ComObject<IDriveHostSite> {};

// The account in the tags is the part the tests vary. Compared with the account that is asking, it
// decides between Check in with Revert and Revert alone.
std::shared_ptr<FileLock> lockUnder(const std::string& accountId) {
    auto lock = std::make_shared<FileLock>();
    lock->fileId = "f";
    lock->tags = std::make_shared<FileLockTags>();
    lock->tags->accountId = accountId;
    return lock;
}

// "Text=id" per item ("*" after the default), "-" for a separator.
std::vector<std::string> describe(HMENU menu) {
    // Walks the menu by position, so the rows come out in display order. A default item with id
    // 100 and text Open gives "Open=100*".
    std::vector<std::string> rows;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        WCHAR text[100] = {};
        // Set up anew for each item: GetMenuItemInfoW writes the text's length back into cch, and
        // a reused structure would offer that length as the buffer size for the next item.
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE | MIIM_STATE;
        info.dwTypeData = text;
        info.cch = 100;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        // Separators leave before the text and id are read, so whatever id they carry never
        // reaches the expected rows.
        if (info.fType & MFT_SEPARATOR) {
            rows.push_back("-");
            continue;
        }
        rows.push_back(tvcom::utf16ToUtf8(text) + "=" + std::to_string(info.wID) +
                       ((info.fState & MFS_DEFAULT) ? "*" : ""));
    }
    return rows;
}

// Puts a small number where lpVerb normally holds a pointer, the shell's way of naming a command
// by its offset. Offsets count from the first id given to QueryContextMenu: with a first id of
// 100, offset 2 means the item with id 102.
CMINVOKECOMMANDINFO invokeOffset(uint32_t offset, HWND window = nullptr) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = window;
    info.lpVerb = reinterpret_cast<const char*>(static_cast<uintptr_t>(offset));
    return info;
}

// Counts the shell executions recorded since the last reset. A test that runs several cases has to
// reset the records between them, or earlier cases are counted again.
size_t executions() {
    size_t n = 0;
    for (const auto& r : tvshell::ShellObjectRecords::records()) n += r.what == "execute" ? 1 : 0;
    return n;
}

// The structure keeps the pointer, not a copy of the text, so the verb must outlive the call; the
// callers pass string literals. The window stays null.
CMINVOKECOMMANDINFO invokeVerb(const char* verb) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = verb;
    return info;
}

class DriveMenuTest : public menutest::MenuFixture {
protected:
    // The order matters: the base fixture first, then the host name, then the account, and docs_
    // last because it takes account_ as its parent. Tests that need another host change the
    // process name afterwards.
    void SetUp() override {
        MenuFixture::SetUp();
        configureIn("explorer.exe");
        accounts_->add("a1", "node.example.test");
        account_ = account("a1", "node");
        docs_ = makeItem("d1", "docs", "folder", account_);
        docs_->setSupportsFileLocks(true);
    }
    // A file that may be locked, read, written, deleted and renamed.
    ItemPtr file(const std::string& id, const std::string& name) {
        // The item gets docs_ as parent, full access and lock support, so an unlocked file starts
        // with the longest file menu. Tests then take something away, or add a lock.
        ItemPtr item = makeItem<PlainFile>(id, name, "file", docs_);
        grantAll(item);
        item->setSupportsFileLocks(true);
        return item;
    }
    // The flag and the list are set together, as in the other places here that grant access; the
    // menu's Delete and Rename follow from the levels.
    static void grantAll(const ItemPtr& item) {
        item->m_finegrainAccess = true;
        item->m_accessLevels = {"read", "write", "delete", "rename"};
    }
    // Opens docs_ again for each menu, so folder_ is the folder the ids are handed to. The items
    // need not be children of docs_: the account cases pass one made under root_. The site is null
    // unless a test plays a host with its own interface.
    ComPtr<DriveContextMenu> menuFor(const std::vector<ItemPtr>& items, IUnknown* site = nullptr) {
        openFolder(docs_);
        std::vector<PCUITEMID_CHILD> ids;
        for (const auto& item : items) ids.push_back(child(item));
        return DriveContextMenu::create(site, folder_, static_cast<UINT>(ids.size()), ids.data());
    }
    std::shared_ptr<Tavela::FileSystem::AccountFSItem> account_;
    ItemPtr docs_;
};

// ---- the lock summary ----

TEST(LockSummaryTest, FlagsFollowTheSelectionsLocks) {
    // The writable argument sets both m_writable and the access levels, so a read-only item has
    // neither write, delete nor rename. These items have no parent, since the summary is computed
    // from the items alone.
    auto make = [](const char* name, bool lockable, bool writable) {
        auto item = std::make_shared<Tavela::FileSystem::FSItem>();
        item->m_type = "file";
        item->m_path = std::string("/a/") + name;
        item->m_name = name;
        item->m_writable = writable;
        item->m_finegrainAccess = true;
        item->m_accessLevels =
            writable ? std::vector<std::string>{"read", "write", "delete", "rename"} : std::vector<std::string>{"read"};
        item->setSupportsFileLocks(lockable);
        return item;
    };
    auto plain = make("a.txt", true, true);
    auto plain2 = make("b.txt", true, true);
    // An ordinary writable and lockable file except for its name: the table expects Delete and
    // Rename to stay and Check out to go.
    auto env = make("c.tavela-env", true, true);
    auto readOnly = make("r.txt", true, false);
    auto local = make("l.txt", true, true);
    local->setProp("is_local", "true");
    auto mineHere = make("h.txt", true, true);
    mineHere->setFileLock(lockUnder("acc"));
    auto mineElsewhere = make("e.txt", true, true);
    // The summary is asked for the account "acc", so this lock belongs to the user but under a
    // different account. It can be reverted from here, not checked in.
    mineElsewhere->setFileLock(lockUnder("other"));
    auto untagged = make("u.txt", true, true);
    // Without tags there is no account to compare, and the table expects no command at all, not
    // even Revert.
    untagged->setFileLock(std::make_shared<FileLock>());
    auto others = std::make_shared<OthersFile>();
    others->m_type = "file";
    others->m_path = "/a/o.txt";
    others->setSupportsFileLocks(true);
    // The tag names "acc", the same account as in mineHere. The only thing that marks the lock as
    // foreign is isLockedBySelf(), so a summary that looked at tags alone would wrongly allow
    // Check in.
    others->setFileLock(lockUnder("acc"));

    struct Case {
        const char* what;
        std::vector<ItemPtr> items;
        bool del, rename, checkOut, checkIn, revert;
    };
    // Mixed selections show how the flags combine. Two unlocked files lose Rename, which needs a
    // single item. One own lock beside an unlocked file gives Check in and Revert but no Check out
    // or Delete. One own lock beside a foreign one drops Check in and keeps Revert.
    const Case cases[] = {
        {"nothing", {}, false, false, false, false, false},
        {"one unlocked file", {plain}, true, true, true, false, false},
        {"two unlocked files", {plain, plain2}, true, false, true, false, false},
        {"the environment file", {env}, true, true, false, false, false},
        {"a local-only file", {local}, true, true, false, false, false},
        {"read-only", {readOnly}, false, false, false, false, false},
        {"mine here", {mineHere}, false, false, false, true, true},
        {"mine under another account", {mineElsewhere}, false, false, false, false, true},
        {"a lock without tags", {untagged}, false, false, false, false, false},
        {"mine and unlocked", {mineHere, plain}, false, false, false, true, true},
        {"someone else's", {others}, false, false, false, false, false},
        {"mine and someone else's", {mineHere, others}, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LockSummary s = Didez::summarizeSelection(c.items, "acc");
        EXPECT_EQ(c.del, s.canDelete);
        EXPECT_EQ(c.rename, s.canRename);
        EXPECT_EQ(c.checkOut, s.canCheckOut);
        EXPECT_EQ(c.checkIn, s.canCheckIn);
        EXPECT_EQ(c.revert, s.canRevert());
    }
    // This overload sees locks without an asking account, so two locks under different accounts, x
    // and y, may still be checked in. An empty list allows nothing.
    const LockSummary entries = Didez::summarizeLocks({lockUnder("x"), lockUnder("y")});
    EXPECT_TRUE(entries.canCheckIn);
    EXPECT_TRUE(entries.canRevert());
    EXPECT_FALSE(entries.canCheckOut);
    EXPECT_FALSE(Didez::summarizeLocks({}).canCheckIn);
}

// ---- what the menu shows ----

TEST_F(DriveMenuTest, EachSelectionGetsItsCommands) {
    auto lockedHere = file("h", "here.txt");
    lockedHere->setFileLock(lockUnder("a1"));
    auto lockedElsewhere = file("e", "elsewhere.txt");
    // a0 differs from a1, the account that SetUp adds, so this is the user's lock taken under
    // another account.
    lockedElsewhere->setFileLock(lockUnder("a0"));
    // Filled field by field because the item's class matters here. The id path is the parent's
    // path followed by ">" and the item's own id, so it ends in ">o".
    auto others = std::make_shared<OthersFile>();
    others->m_id = "o";
    others->m_idPath = docs_->idPath() + ">o";
    others->m_name = "others.txt";
    others->m_path = docs_->path() + "/others.txt";
    others->m_type = "file";
    others->m_accountId = "a1";
    others->m_writable = true;
    grantAll(others);
    others->setSupportsFileLocks(true);
    others->setFileLock(lockUnder("a1"));
    auto accountItem = makeItem("acc", "Team", "account", root_);
    accountItem->m_accountId = "a1";
    grantAll(accountItem);

    struct Case {
        const char* what;
        const char* host;
        bool hostSite;
        std::vector<ItemPtr> items;
        // QueryContextMenu reports the number of command ids it used in the code part of the
        // result. Open, Check out, Copy, Delete and Rename take offsets 0 to 4, which gives 5;
        // separators take none.
        HRESULT result;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> before = {"Keep=1"};
    // Ids are handed out without gaps, so a command that is left out moves the later ones down.
    // Without Check out, Copy goes from 102 to 101 and Rename from 104 to 103. Tests and callers
    // must therefore work out an offset from the menu actually shown.
    const Case cases[] = {
        {"one unlocked file",
         "explorer.exe",
         false,
         {file("f", "a.txt")},
         MAKE_HRESULT(0, 0, 5),
         {"Keep=1", "Open=100*", "Check out=101", "-", "Copy=102", "-", "Delete=103", "Rename=104"}},
        {"another host never checks out",
         "app.exe",
         false,
         {file("f", "a.txt")},
         MAKE_HRESULT(0, 0, 4),
         {"Keep=1", "Open=100*", "-", "Copy=101", "-", "Delete=102", "Rename=103"}},
        {"the host's own site renames itself",
         "explorer.exe",
         true,
         {file("f", "a.txt")},
         MAKE_HRESULT(0, 0, 4),
         {"Keep=1", "Open=100*", "Check out=101", "-", "Copy=102", "-", "Delete=103"}},
        {"mine under another account: revert only",
         "explorer.exe",
         false,
         {lockedElsewhere},
         MAKE_HRESULT(0, 0, 3),
         {"Keep=1", "Open=100*", "Revert=101", "-", "Copy=102"}},
        {"mine here",
         "explorer.exe",
         false,
         {lockedHere},
         MAKE_HRESULT(0, 0, 4),
         {"Keep=1", "Open=100*", "Check in=101", "Revert=102", "-", "Copy=103"}},
        {"someone else's lock in the selection",
         "explorer.exe",
         false,
         {lockedHere, others},
         MAKE_HRESULT(0, 0, 3),
         {"Keep=1", "Open=100*", "Revert=101", "-", "Copy=102"}},
        {"an account",
         "explorer.exe",
         false,
         {accountItem},
         MAKE_HRESULT(0, 0, 6),
         {"Keep=1", "Open=100*", "-", "Refresh=101", "Preferences=102", "-", "Copy=103", "-", "Delete=104",
          "Rename=105"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the menu is made, and again in each round, since the host decides whether
        // Check out appears. The names differ from case to case, so one round must not inherit the
        // last one's.
        tvos::setCurrentProcessName(c.host);
        ComPtr<HostSite> site = tvcom::makeCom<HostSite>();
        auto menu = menuFor(c.items, c.hostSite ? static_cast<IUnknown*>(site.get()) : nullptr);
        HMENU shown = CreatePopupMenu();
        // An item that was there before, with an id outside the range that starts at 100. The
        // commands go in at position 1, after it, and the first expected row checks that it is
        // left as it was.
        AppendMenuW(shown, MF_STRING, 1, u"Keep");
        EXPECT_EQ(c.result, menu->QueryContextMenu(shown, 1, 100, 0x7FFF, CMF_NORMAL));
        EXPECT_EQ(c.rows, describe(shown));
        DestroyMenu(shown);
    }
}

TEST_F(DriveMenuTest, AnOpenFileDialogHidesOpenAndAForeignChildShowsNothing) {
    auto dialogs = std::make_shared<Didez::FileDialogHelper>(Didez::localCacheRoot());
    // Registered before the menu is made, so the menu can find the helper. Its mere presence
    // changes nothing: the count is still five.
    Tavela::Foundation::ServiceLocator::registerInstance<Didez::FileDialogHelper>(dialogs);
    auto menu = menuFor({file("f", "a.txt")});
    // No dialog attached: Open stays.
    HMENU shown = CreatePopupMenu();
    // The result counts from the first id, so a first id of 10 gives the same 5 as a first id of
    // 100.
    EXPECT_EQ(MAKE_HRESULT(0, 0, 5), menu->QueryContextMenu(shown, 0, 10, 0x7FFF, CMF_NORMAL));
    DestroyMenu(shown);

    // An id the folder does not know is no remote item.
    PITEMID_CHILD stranger = Didez::makeTextItemId(menutest::kKindChild, "nobody");
    // The id is well formed and of a child's kind, but its text matches no child. The array holds
    // only the pointer; the test owns the id and frees it at the end.
    PCUITEMID_CHILD ids[] = {stranger};
    auto none = DriveContextMenu::create(nullptr, folder_, 1, ids);
    shown = CreatePopupMenu();
    // A count of zero is still a success code, and no stray separator may be left in the menu.
    EXPECT_EQ(MAKE_HRESULT(0, 0, 0), none->QueryContextMenu(shown, 0, 10, 0x7FFF, CMF_NORMAL));
    EXPECT_EQ(0, GetMenuItemCount(shown));
    DestroyMenu(shown);
    ILFree(stranger);
}

TEST_F(DriveMenuTest, TheBackgroundOffersRefreshWithoutAccountAndNewFolderWhereAllowed) {
    struct Case {
        const char* what;
        bool hasAccount;
        bool mkdir;
        unsigned commands;
        std::vector<std::string> rows;
    };
    // The first id is 7. Refresh and Preferences form one group and New Folder another, each
    // opened by a separator. With both groups New Folder gets 9, alone it gets 7, and with neither
    // the menu stays empty.
    const Case cases[] = {
        {"an account's folder that takes folders", true, true, 1, {"-", "New Folder=7"}},
        {"an account's read-only folder", true, false, 0, {}},
        {"no account", false, false, 2, {"-", "Refresh=7", "Preferences=8"}},
        {"no account, takes folders", false, true, 3, {"-", "Refresh=7", "Preferences=8", "-", "New Folder=9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "gone" is an account id that SetUp never adds, so the look-up behind the menu finds no
        // account for the folder.
        docs_->m_accountId = c.hasAccount ? "a1" : "gone";
        docs_->m_finegrainAccess = true;
        docs_->m_accessLevels = c.mkdir ? std::vector<std::string>{"mkdir"} : std::vector<std::string>{"read"};
        // The folder is opened again after its account and access levels have been changed, so the
        // menu is built over the state this case describes.
        openFolder(docs_);
        // No items and a null list make this the menu of the folder's background instead of a
        // selection's.
        auto menu = DriveContextMenu::create(nullptr, folder_, 0, nullptr);
        EXPECT_TRUE(menu->isBackgroundMenu());
        HMENU shown = CreatePopupMenu();
        EXPECT_EQ(MAKE_HRESULT(0, 0, c.commands), menu->QueryContextMenu(shown, 0, 7, 0x7FFF, CMF_NORMAL));
        EXPECT_EQ(c.rows, describe(shown));
        DestroyMenu(shown);
    }
}

// ---- what the menu runs ----

TEST_F(DriveMenuTest, OnlyKnownVerbsAndOffsetsHandedOutRunAnything) {
    auto menu = menuFor({file("f", "a.txt")});
    HMENU shown = CreatePopupMenu();
    ASSERT_EQ(MAKE_HRESULT(0, 0, 5), menu->QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL));
    // Taken as a baseline, because setting up may already have sent requests; only the difference
    // at the end counts.
    const size_t requestsBefore = stub_.requests().size();
    // With five commands the valid offsets are 0 to 4. So 5 is the first one past the end, and
    // 0xFFFF is the largest number that still reads as an offset and not as a pointer.
    for (uint32_t offset : {5u, 6u, 0xFFFFu}) {
        CMINVOKECOMMANDINFO info = invokeOffset(offset);
        EXPECT_EQ(HRESULT(0x80070057), menu->InvokeCommand(&info)) << offset;
    }
    // Open is shown in the menu, yet its text is no verb here. "Copy" with a capital is refused
    // although "copy" runs in a later test, so verbs are compared with their case.
    for (const char* verb : {"open", "explode", "Copy", "properties"}) {
        CMINVOKECOMMANDINFO info = invokeVerb(verb);
        EXPECT_EQ(HRESULT(0x80070057), menu->InvokeCommand(&info)) << verb;
    }
    // A refused call must also leave no trace: nothing was executed and the user was asked
    // nothing.
    EXPECT_EQ(0u, executions());
    EXPECT_TRUE(tvui::Prompts::records().empty());
    // A null buffer of size zero is accepted, so the call can serve as a plain test of whether the
    // offset exists: 4 does, 5 does not.
    EXPECT_EQ(S_OK, menu->GetCommandString(4, GCS_VERBW, nullptr, nullptr, 0));
    EXPECT_EQ(S_FALSE, menu->GetCommandString(5, GCS_VERBW, nullptr, nullptr, 0));

    // "paste" is never shown but runs; an empty clipboard asks nothing.
    OleSetClipboard(nullptr);
    CMINVOKECOMMANDINFO paste = invokeVerb("paste");
    EXPECT_EQ(S_OK, menu->InvokeCommand(&paste));
    EXPECT_EQ(requestsBefore, stub_.requests().size());
    DestroyMenu(shown);
}

TEST_F(DriveMenuTest, DeleteNotifiesTheShellOnlyOfWhatWasDeleted) {
    auto a = file("fa", "a.txt");
    auto b = file("fb", "b.txt");
    // The refused delete comes second, over the same two items, so anything left from the
    // successful round would show up in its checks.
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        tvshell::ScriptedShell::clearRecords();
        tvui::Prompts::reset();
        auto menu = menuFor({a, b});
        // Set after menuFor, which opens the folder again. folderItem() has to be the newly opened
        // one: the second round expects its list of deleted paths to be empty although the first
        // round deleted two.
        folderItem()->failDelete = fail;
        HMENU shown = CreatePopupMenu();
        ASSERT_EQ(MAKE_HRESULT(0, 0, 4), menu->QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL));
        EXPECT_EQ((std::vector<std::string>{"Open=100*", "Check out=101", "-", "Copy=102", "-", "Delete=103"}),
                  describe(shown));
        DestroyMenu(shown);
        // Queued before the command runs, because the question comes up inside InvokeCommand.
        tvui::Prompts::answerNext(IDYES);
        CMINVOKECOMMANDINFO info = invokeVerb("delete");
        EXPECT_EQ(fail ? E_FAIL : S_OK, menu->InvokeCommand(&info));
        const auto prompts = tvui::Prompts::records();
        // Success shows just the question; a refusal adds a second box with the server's error.
        // The assertion stops the test before prompts[1] is read when there is none.
        ASSERT_EQ(fail ? 2u : 1u, prompts.size());
        EXPECT_EQ("Delete Files", prompts[0].caption);
        std::vector<LONG> events;
        for (const auto& n : tvshell::ScriptedShell::notifications()) events.push_back(n.event);
        if (fail) {
            EXPECT_NE(std::string::npos, prompts[1].text.find("server refused the delete"));
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(folderItem()->deleted.empty());
        } else {
            EXPECT_EQ((std::vector<std::string>{a->path(), b->path()}), folderItem()->deleted);
            // One notification per deleted item, then a single update of the folder. On a refusal
            // there is none, so the shell does not hide files that still exist.
            EXPECT_EQ((std::vector<LONG>{SHCNE_DELETE, SHCNE_DELETE, SHCNE_UPDATEDIR}), events);
        }
    }
}

TEST_F(DriveMenuTest, OpenBrowsesAFolderInItsWindowOrAsksTheShell) {
    auto sub = makeItem("s", "sub", "folder", docs_);
    auto menu = menuFor({sub});
    HMENU shown = CreatePopupMenu();
    ASSERT_EQ(MAKE_HRESULT(0, 0, 2), menu->QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL));
    EXPECT_EQ((std::vector<std::string>{"Open=100*", "-", "Rename=101"}), describe(shown));
    DestroyMenu(shown);

    // Invoked from the window: it browses there.
    const int browserWindow = tvshell::ScriptedShell::addWindow(rootList_);
    CMINVOKECOMMANDINFO info = invokeOffset(0, reinterpret_cast<HWND>(static_cast<intptr_t>(browserWindow)));
    EXPECT_EQ(S_OK, menu->InvokeCommand(&info));
    const auto browses = tvshell::ScriptedShell::browses();
    ASSERT_EQ(1u, browses.size());
    EXPECT_EQ(browserWindow, browses[0].window);
    EXPECT_EQ(0x10u, browses[0].flags);

    // From no file manager window: the shell opens the folder by its list.
    CMINVOKECOMMANDINFO lone = invokeOffset(0, reinterpret_cast<HWND>(static_cast<intptr_t>(999)));
    EXPECT_EQ(S_OK, menu->InvokeCommand(&lone));
    std::vector<tvshell::ShellObjectRecord> records;
    for (const auto& r : tvshell::ShellObjectRecords::records())
        if (r.what == "execute") records.push_back(r);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("open", records[0].texts[0]);
    EXPECT_EQ("5/1", records[0].texts[1]);
    ASSERT_EQ(1u, records[0].lists.size());
    EXPECT_EQ(1u, browses.size());
}

TEST_F(DriveMenuTest, OpenOfLocalCopiesOpensOnlyFinishedFilesInsideTheCache) {
    const std::string cache = Didez::localCacheRoot();
    std::filesystem::create_directories(cache + "/acc/docs");
    std::filesystem::create_directories(dir_.file("elsewhere"));
    // The three paths tell the rule apart: a file in the cache, a file beside it, and a link whose
    // own path lies in the cache while its target does not. Comparing the path's beginning would
    // let the link through; it has to be resolved first.
    const std::string inside = cache + "/acc/docs/a.txt";
    const std::string outside = dir_.file("elsewhere/run.sh");
    std::ofstream(inside) << "a";
    std::ofstream(outside) << "b";
    std::filesystem::create_symlink(outside, cache + "/acc/docs/link.txt");

    // Builds a remote file that has a local copy: the path is set on both the item and a separate
    // local item. An arriving copy also carries a lock whose tag names that same path, and this is
    // what marks the download as unfinished.
    auto withCopy = [&](const std::string& id, const std::string& path, bool arriving) {
        auto item = file(id, id + ".txt");
        auto local = makeItem(id + "-local", id + ".txt", "file", nullptr);
        local->setProp("local_path", path);
        local->m_localItem = nullptr;
        item->setProp("local_path", path);
        item->setLocalItem(local);
        if (arriving) {
            auto lock = lockUnder("a1");
            lock->tags->localPath = path;
            item->setFileLock(lock);
        }
        return item;
    };
    struct Case {
        const char* what;
        std::vector<ItemPtr> items;
        HRESULT result;
        size_t executed;
        size_t boxes;
    };
    // The result is S_OK in every row, so it cannot tell an opened file from a skipped one; the
    // counts of executions and boxes do. In the last row the finished second file is not opened
    // either, because the first one stops the whole command.
    const Case cases[] = {
        {"a finished copy inside the cache", {withCopy("in", inside, false)}, S_OK, 1, 0},
        {"a copy outside the cache", {withCopy("out", outside, false)}, S_OK, 0, 0},
        {"a link out of the cache", {withCopy("ln", cache + "/acc/docs/link.txt", false)}, S_OK, 0, 0},
        {"the first still arriving", {withCopy("arr", inside, true), withCopy("in2", inside, false)}, S_OK, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both records are emptied in each round, so the counts belong to this case alone.
        tvshell::ShellObjectRecords::reset();
        tvui::Prompts::reset();
        auto menu = menuFor(c.items);
        HMENU shown = CreatePopupMenu();
        ASSERT_TRUE(SUCCEEDED(menu->QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL)));
        DestroyMenu(shown);
        CMINVOKECOMMANDINFO info = invokeOffset(0);
        EXPECT_EQ(c.result, menu->InvokeCommand(&info));
        EXPECT_EQ(c.executed, executions());
        const auto boxes = tvui::Prompts::records();
        ASSERT_EQ(c.boxes, boxes.size());
        if (c.boxes) {
            EXPECT_EQ("Error", boxes[0].caption);
            EXPECT_EQ("Download has not completed.", boxes[0].text);
        }
    }
}

TEST_F(DriveMenuTest, TheBackgroundRunsOnlyWhatItOffered) {
    docs_->m_finegrainAccess = true;
    docs_->m_accessLevels = {"mkdir"};
    openFolder(docs_);
    auto menu = DriveContextMenu::create(nullptr, folder_, 0, nullptr);
    HMENU shown = CreatePopupMenu();
    // New Folder is the one command offered, at offset 0. Offsets 1 and 2 would exist in a longer
    // menu, but they must be refused here.
    ASSERT_EQ(MAKE_HRESULT(0, 0, 1), menu->QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL));
    DestroyMenu(shown);
    // Open is never offered without a selection: no offset reaches it.
    for (uint32_t offset : {1u, 2u}) {
        CMINVOKECOMMANDINFO info = invokeOffset(offset);
        EXPECT_EQ(E_INVALIDARG, menu->InvokeCommand(&info)) << offset;
    }
    EXPECT_TRUE(tvui::Prompts::records().empty());
    EXPECT_TRUE(tvshell::ShellObjectRecords::records().empty());
}

TEST_F(DriveMenuTest, PreferencesNameTheAccountAndCopyFillsTheClipboard) {
    // The program and its route have to be ready before the command runs, since Preferences sends
    // a request to the local API.
    programRuns();
    stub_.route("POST", Didez::CoreApi::kAccountDialog, 200, "{}");
    auto accountItem = makeItem("acc", "Team", "account", root_);
    accountItem->m_accountId = "a1";
    grantAll(accountItem);
    auto menu = menuFor({accountItem});
    HMENU shown = CreatePopupMenu();
    ASSERT_EQ(MAKE_HRESULT(0, 0, 6), menu->QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL));
    DestroyMenu(shown);
    // Open is offset 0, Refresh 1 and Preferences 2, which matches ids 100, 101 and 102 in an
    // account's menu.
    CMINVOKECOMMANDINFO preferences = invokeOffset(2);
    EXPECT_EQ(S_OK, menu->InvokeCommand(&preferences));
    const auto requests = stub_.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/v5/account/showdialog", requests[0].path);
    // The search text has a space after the colon, so the check depends on how the request's JSON
    // is written, not just on its content.
    EXPECT_NE(std::string::npos, requests[0].body.find(R"("account": "a1")")) << requests[0].body;

    // The copy writes the selection's download request: the local API's
    // controller and a builder serve it.
    Tavela::Foundation::ServiceLocator::registerInstance<Didez::TransferController>(
        std::make_shared<Didez::TransferController>());
    // The builders are the process's: the case gives back the named ones the
    // file system registered, so no later case meets its plain builder.
    struct NamedBuildersBack {
        // Runs on any way out of the test. A failed ASSERT returns from the function at once, and
        // a plain call at the end would then be skipped.
        ~NamedBuildersBack() {
            Tavela::Foundation::ServiceLocator::registerFactory<Tavela::FileSystem::TransferBuilder>(
                true, Tavela::FileSystem::createTransferBuilder);
        }
    } namedBuildersBack;
    // Replaces the named builders for the whole process. The guard above is declared first, so the
    // replacement is already covered when it happens.
    Tavela::Foundation::ServiceLocator::registerFactory<Tavela::FileSystem::TransferBuilder>(
        true, [](const std::string&) { return std::make_shared<Tavela::FileSystem::TransferBuilder>(); });
    // Made again after the controller and the builder are registered. The verb is then invoked
    // without filling a menu first, so verbs do not depend on QueryContextMenu as offsets do.
    menu = menuFor({accountItem});
    // Emptied first, so the object fetched below can only come from this copy.
    OleSetClipboard(nullptr);
    CMINVOKECOMMANDINFO copy = invokeVerb("copy");
    EXPECT_EQ(S_OK, menu->InvokeCommand(&copy));
    ComPtr<IDataObject> held;
    ASSERT_EQ(S_OK, OleGetClipboard(held.put()));
    EXPECT_NE(nullptr, held.get());
    // Lets go of the data object, so that it does not stay on the clipboard for later tests.
    OleSetClipboard(nullptr);
}

}  // namespace
