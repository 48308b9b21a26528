// The account items: attributes per kind of service and host program,
// their columns, panes and view, and a Files account's workspace listing
// and look-ups (ids good and bad).
#include <memory>
#include <string>
#include <vector>

#include "AccountItems.h"
#include "FlsWorkspaceItem.h"
#include "ItemKeys.h"
#include "ItemsFixture.h"
#include "RootItem.h"

namespace {

using itemstest::IdList;
using itemstest::makeItem;

// Each TEST_P below runs once per host program name. The name has to reach configureIn, which sets
// it as the current process name before the module initialises.
class AccountHostTest : public itemstest::ItemsFixture, public ::testing::WithParamInterface<const char*> {
protected:
    bool inFileManager() const { return std::string(GetParam()) == "explorer.exe"; }
};

TEST_P(AccountHostTest, AttributesFollowTheServiceTheAccessAndTheHost) {
    configureIn(GetParam());
    struct Case {
        const char* what;
        const char* app;
        bool writable;
        bool locks;
        SFGAOF inside;
        SFGAOF outside;
    };
    // Only the writable and lockable node row depends on the host: outside the file manager it
    // gains 0x40000000 (0xB8800108 becomes 0xF8800108). Taking away either write access or locks
    // removes that difference, and a read-only row carries 0x00040000 in both hosts.
    const Case cases[] = {
        {"files", "files", true, true, 0xB8C40008, 0xB8C40008},
        {"package exchange", "crateo", true, true, 0xB8C40008, 0xB8C40008},
        {"node, writable and lockable", "node", true, true, 0xB8800108, 0xF8800108},
        {"node, writable without locks", "node", true, false, 0xB8800108, 0xB8800108},
        {"node, read-only", "node", false, true, 0xB8840108, 0xB8840108},
        {"shares2, read-only without locks", "shares2", false, false, 0xB8840108, 0xB8840108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = account("a1", c.app);
        // account() hands out a writable item, so both flags are set here, before the account item
        // is built over it.
        item->m_writable = c.writable;
        item->setSupportsFileLocks(c.locks);
        std::unique_ptr<CNseItem> made(Didez::RootItem::createAccountItem(nullptr, nullptr, item, nullptr, TRUE));
        ASSERT_NE(nullptr, made);
        // The mask asked is ignored.
        EXPECT_EQ(inFileManager() ? c.inside : c.outside, made->GetSFGAOF(0));
    }
}

TEST_P(AccountHostTest, PanesAreForcedClosedAndTheCommandsPaneOnlyOutsideTheFileManager) {
    configureIn(GetParam());
    for (const char* app : {"files", "node"}) {
        SCOPED_TRACE(app);
        std::unique_ptr<CNseItem> item(
            Didez::RootItem::createAccountItem(nullptr, nullptr, account("a1", app), nullptr, TRUE));
        ASSERT_NE(nullptr, item);
        // A made-up pane id: GetPaneState still answers S_OK for a pane it has no rule for, and
        // leaves the state alone.
        const GUID other = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
        struct Case {
            GUID pane;
            EXPLORERPANESTATE expected;
        };
        const Case cases[] = {{EP_PreviewPane, Didez::kPaneForcedOff},
                              {EP_DetailsPane, Didez::kPaneForcedOff},
                              {Didez::EP_CommandsPane, inFileManager() ? 7u : Didez::kPaneForcedOff},
                              {other, 7u}};
        for (const Case& c : cases) {
            // The 7 is set again for each pane, so a value forced for one pane cannot pass for the
            // answer of the next.
            EXPLORERPANESTATE state = 7;  // untouched unless forced
            EXPECT_EQ(S_OK, item->GetPaneState(c.pane, &state));
            EXPECT_EQ(c.expected, state);
        }
    }
}

// No name generator is given, so test names end in the index: /0 is explorer.exe and /1 is
// app.exe.
INSTANTIATE_TEST_SUITE_P(Hosts, AccountHostTest, ::testing::Values("explorer.exe", "app.exe"));

class AccountItemsTest : public itemstest::ItemsFixture {
protected:
    void SetUp() override {
        ItemsFixture::SetUp();
        configureIn("explorer.exe");
    }
};

TEST_F(AccountItemsTest, KindsColumnsAndViewOfEachAccountItem) {
    struct Case {
        const char* app;
        BYTE kind;
        UINT columns;
    };
    // The kind does not settle the columns: crateo and node are both 0xC1, yet have 3 and 5.
    const Case cases[] = {{"files", 0xC8, 3}, {"crateo", 0xC1, 3}, {"node", 0xC1, 5}, {"shares", 0xC1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        std::unique_ptr<CNseItem> item(
            Didez::RootItem::createAccountItem(nullptr, nullptr, account("a1", c.app), nullptr, TRUE));
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(c.kind, item->GetItemType());
        NseColumnInfo info{};
        // Walks every valid index, then asks for the first one past the end; with 3 columns, 0 to
        // 2 succeed and 3 gives E_FAIL.
        for (UINT i = 0; i < c.columns; ++i) EXPECT_EQ(S_OK, item->GetColumnInfo(i, &info)) << i;
        EXPECT_EQ(E_FAIL, item->GetColumnInfo(c.columns, &info));
        if (c.columns == 5) {
            ASSERT_EQ(S_OK, item->GetColumnInfo(3, &info));
            EXPECT_TRUE(info.key == PKEY_Status);
        }
        NseFolderViewSettings view{};
        item->GetFolderViewSettings(&view);
        EXPECT_EQ(1, view.viewMode);
        EXPECT_EQ(64u, view.iconSize);
        // The account's own id carries its kind, as the root re-creates it.
        BYTE kind = 0;
        std::string text;
        ASSERT_TRUE(Didez::readTextItemId(item->GetItemId(), &kind, &text));
        EXPECT_EQ("a1", text);
    }
    // An app the namespace does not show makes no item.
    EXPECT_EQ(nullptr,
              Didez::RootItem::createAccountItem(nullptr, nullptr, account("a1", "sharepoint"), nullptr, TRUE));
}

// The enumeration callback is a plain function with no context argument, so its results go through
// this pointer. It must be set before any enumeration that can deliver a workspace id, because the
// callback does not check it.
std::vector<int32_t>* g_workspaces = nullptr;

// Owns each id it is handed and frees it, whether or not it reads as a workspace id. Returning
// TRUE lets the enumeration go on to the next one.
BOOL collectWorkspace(CEnumIDList*, PITEMID_CHILD id) {
    int32_t number = 0;
    if (Didez::readWorkspaceItemId(id, &number)) g_workspaces->push_back(number);
    ILFree(id);
    return TRUE;
}

TEST_F(AccountItemsTest, AFilesAccountListsAndFindsItsWorkspacesByNumber) {
    auto files = account("f1", "files");
    // The tree handler files children under the folder's id path, so they must be set on the same
    // account the item is built over. The ids cover a positive number, a negative one and a text
    // that is no number.
    tree_->setChildren(files,
                       {makeItem("7", "Team", "fls_workspace", files), makeItem("-3", "Old", "fls_workspace", files),
                        makeItem("x9", "Broken", "fls_workspace", files)});
    Didez::FlsAccountItem item(nullptr, nullptr, nullptr, FALSE, files);
    std::vector<int32_t> listed;
    g_workspaces = &listed;
    // Asking for non-folders alone fails outright instead of giving an empty success. The
    // collector is already set, so an id delivered by mistake would show up in listed.
    EXPECT_EQ(E_FAIL, item.EnumChildren(nullptr, SHCONTF_NONFOLDERS, nullptr, collectWorkspace));
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(S_OK, item.EnumChildren(nullptr, SHCONTF_FOLDERS, nullptr, collectWorkspace));
    g_workspaces = nullptr;
    // A workspace whose id is no number cannot be named: left out.
    EXPECT_EQ((std::vector<int32_t>{7, -3}), listed);

    // The child is made with FALSE and so does not own the id; seven is declared before found and
    // therefore outlives it.
    IdList seven(Didez::makeWorkspaceItemId(7));
    std::unique_ptr<CNseItem> found(item.GenerateChild(nullptr, nullptr, seven.id, FALSE));
    ASSERT_NE(nullptr, dynamic_cast<Didez::FlsWorkspaceItem*>(found.get()));
    EXPECT_EQ("Team", dynamic_cast<Didez::BaseItem*>(found.get())->getFSItem()->name());
    // A well-formed workspace id whose number is not among the account's children.
    IdList unknown(Didez::makeWorkspaceItemId(8));
    EXPECT_EQ(nullptr, item.GenerateChild(nullptr, nullptr, unknown.id, FALSE));
    // The text matches workspace 7, but the id is a text id and not a workspace id, so it must not
    // resolve. From here on the local name hides the fixture's account().
    IdList account(Didez::makeTextItemId(0xC1, "7"));
    EXPECT_EQ(nullptr, item.GenerateChild(nullptr, nullptr, account.id, FALSE));
    // The 2 in the size leaves room for the zero bytes that end an id list. An id this short must
    // give null.
    BYTE shortId[8 + 2] = {8, 0, 0xC9, 0, 7, 0, 0, 0};
    EXPECT_EQ(nullptr, item.GenerateChild(nullptr, nullptr, reinterpret_cast<PCITEMID_CHILD>(shortId), FALSE));

    CNseItem* byName = nullptr;
    ASSERT_EQ(S_OK, item.GetChild(u"Old", SHGDN_FORPARSING, &byName));
    // The caller owns the item GetChild returns. The later calls reuse byName only as an out
    // parameter, and nothing is taken over from them.
    std::unique_ptr<CNseItem> old(byName);
    int32_t number = 0;
    ASSERT_TRUE(Didez::readWorkspaceItemId(old->GetItemId(), &number));
    EXPECT_EQ(-3, number);
    // Broken is in the tree, but its id x9 gives no workspace number, so it fails just as an
    // unknown name does.
    EXPECT_EQ(E_FAIL, item.GetChild(u"Broken", SHGDN_FORPARSING, &byName));
    EXPECT_EQ(E_FAIL, item.GetChild(u"Nobody", SHGDN_FORPARSING, &byName));

    // Without a valid account item nothing is listed or found.
    files->setValid(false);
    // The item shares the files object, so the change takes effect without rebuilding it. Id 7
    // resolved earlier, which leaves validity as the only reason for null now. g_workspaces is
    // null again, so this call must fail before it delivers a workspace id.
    EXPECT_EQ(E_FAIL, item.EnumChildren(nullptr, SHCONTF_FOLDERS, nullptr, collectWorkspace));
    EXPECT_EQ(nullptr, item.GenerateChild(nullptr, nullptr, seven.id, FALSE));
}

}  // namespace
