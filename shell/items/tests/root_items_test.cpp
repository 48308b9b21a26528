// The namespace root's children: the ids it lists for each kind of account
// (and the apps it leaves out), items re-created from ids good and bad,
// the My Checkouts folder found by name without the file system, the
// listing with the desktop program absent, the root's own answers and its
// Properties command reaching the program.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AccountItems.h"
#include "CheckoutItem.h"
#include "ItemsFixture.h"
#include "RootItem.h"
#include "VolumePage.h"

namespace {

using itemstest::IdList;

// Where collectListed puts its copies. The callback gets no argument for a test's own data, so it
// reaches the running fixture through this pointer, which is set only between SetUp and TearDown.
std::vector<std::vector<BYTE>>* g_listed = nullptr;

BOOL collectListed(CEnumIDList*, PITEMID_CHILD id) {
    const auto* bytes = reinterpret_cast<const BYTE*>(id);
    // Copies the whole list, including the two zero bytes that end it, and must do so before the
    // id is freed on the next line.
    g_listed->emplace_back(bytes, bytes + ILGetSize(id));
    // The callback owns each id it is given, so every one is freed here.
    ILFree(id);
    return TRUE;
}

class RootItemsTest : public itemstest::ItemsFixture {
protected:
    void SetUp() override {
        ItemsFixture::SetUp();
        g_listed = &listed_;
    }
    void TearDown() override {
        // Cleared so that the pointer does not outlive the fixture whose vector it refers to.
        g_listed = nullptr;
        ItemsFixture::TearDown();
    }
    std::unique_ptr<Didez::RootItem> makeRoot() {
        return std::make_unique<Didez::RootItem>(nullptr, Didez::kShellFileSystem);
    }
    std::vector<std::vector<BYTE>> listed_;
};

TEST_F(RootItemsTest, TheListingGivesEachShownAccountItsKindAndLeavesOtherAppsOut) {
    configureIn("explorer.exe");
    programRuns();
    // Six of the nine children are to be listed. "sharepoint" is an app that is not shown, "Node"
    // fails because the app name is compared with its letter case, and the plain folder is no
    // account.
    tree_->setChildren(root_, {std::make_shared<Tavela::FileSystem::MyCheckoutsFSItem>(root_), account("n1", "node"),
                               account("s1", "shares"), account("s2", "shares2"), account("f1", "files"),
                               account("c1", "crateo"), account("x1", "sharepoint"), account("x2", "Node"),
                               itemstest::makeItem("plain", "plain", "folder", root_)});
    auto root = makeRoot();
    // Taken before the listing, so reloads made during setup do not enter the count.
    const int reloads = accounts_->reloads();
    ASSERT_EQ(S_OK, root->EnumChildren(nullptr, SHCONTF_FOLDERS, nullptr, collectListed));
    struct Expected {
        BYTE kind;
        const char* text;
    };
    // The apps "shares" and "shares2" share the node kind, and My Checkouts carries an empty text
    // because its kind alone identifies it.
    const Expected expected[] = {{Didez::kKindMyCheckouts, ""},    {Didez::kKindNodeAccount, "n1"},
                                 {Didez::kKindNodeAccount, "s1"},  {Didez::kKindNodeAccount, "s2"},
                                 {Didez::kKindFilesAccount, "f1"}, {Didez::kKindCrateoAccount, "c1"}};
    // Asserted because the loop runs over the listed ids and uses the same index for the expected
    // ones.
    ASSERT_EQ(std::size(expected), listed_.size());
    for (size_t i = 0; i < listed_.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& bytes = listed_[i];
        ASSERT_EQ(Didez::kTextIdSize + 2, bytes.size());
        // The size is stored low byte first: 260 is held as 4 and 1, and 4 | (1 << 8) gives it
        // back. The two bytes beyond it end the list and are not part of the size.
        EXPECT_EQ(Didez::kTextIdSize, static_cast<UINT>(bytes[0] | (bytes[1] << 8)));
        EXPECT_EQ(expected[i].kind, bytes[2]);
        EXPECT_EQ(0, bytes[3]);
        // The text begins at byte 4 and the comparison stops at its zero byte, so the rest of the
        // element is not looked at.
        EXPECT_STREQ(expected[i].text, reinterpret_cast<const char*>(bytes.data() + 4));
    }
    // Every listing reloads the accounts and asks past the cache.
    EXPECT_EQ(reloads + 1, accounts_->reloads());
    EXPECT_EQ(1, tree_->forcedLists);
}

// programRuns is not called here, so all three listings meet an absent program. They differ only
// in the flags, which decide between an empty success, a silent failure and an attempt to start
// it.
TEST_F(RootItemsTest, ListingsWithTheProgramAbsentNeverStartItFromTheNavigationPane) {
    configureIn("explorer.exe");
    tree_->setChildren(root_, {account("n1", "node")});
    auto root = makeRoot();
    // Neither folders nor storage asked: nothing listed, nothing started.
    EXPECT_EQ(S_OK, root->EnumChildren(nullptr, SHCONTF_NONFOLDERS, nullptr, collectListed));
    EXPECT_EQ(E_FAIL, root->EnumChildren(nullptr, SHCONTF_FOLDERS | SHCONTF_NAVIGATION_ENUM, nullptr, collectListed));
    EXPECT_TRUE(listed_.empty());
    // Checked before the next listing, because that one does put a message before the user.
    EXPECT_TRUE(tvui::Prompts::records().empty()) << testing::PrintToString(promptTexts());
    EXPECT_EQ(0, tree_->lists);
    // The folder pane starts the program: here that fails for want of an
    // install, which the user is told.
    EXPECT_EQ(E_FAIL, root->EnumChildren(nullptr, SHCONTF_FOLDERS, nullptr, collectListed));
    const auto texts = promptTexts();
    // Asserted so that texts[0] below exists; it also shows that one failed start gives one
    // message, not several.
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("Unable to find Didez installation directory.")) << texts[0];
    // The failed start ends the listing before the file system is asked for any children.
    EXPECT_EQ(0, tree_->lists);
}

// An element of the given size and kind with the text from byte 4.
std::vector<BYTE> element(UINT size, BYTE kind, const std::string& text) {
    // The two extra bytes stay zero and form the end of the id list.
    std::vector<BYTE> bytes(size + 2, 0);
    // Low byte first: 259 is 0x0103 and gives the bytes 3 and 1.
    bytes[0] = static_cast<BYTE>(size & 0xFF);
    bytes[1] = static_cast<BYTE>(size >> 8);
    // An element of size 2 is nothing but its size field and has no room for a kind.
    if (size > 2) bytes[2] = kind;
    // Stops at the element's end, so a long text never runs into the closing bytes. With size 260
    // and 300 letters, 256 are copied and no zero byte is left inside the element.
    for (size_t i = 0; i < text.size() && 4 + i < size; ++i) bytes[4 + i] = static_cast<BYTE>(text[i]);
    return bytes;
}

TEST_F(RootItemsTest, ItemsAreReCreatedFromGoodIdsAndNeverFromBadOnes) {
    configureIn("explorer.exe");
    tree_->setChildren(root_, {account("n1", "node"), account("c1", "crateo"), account("f1", "files"),
                               itemstest::makeItem("plain", "plain", "folder", root_)});
    auto root = makeRoot();
    enum Made { None, Node, Crateo, Files, Checkouts };
    struct Case {
        const char* what;
        std::vector<BYTE> id;
        Made made;
    };
    const std::string longText(300, 'a');
    // The kind byte does not choose the class by itself: 0xC8 gives a Crateo item for "c1" and a
    // Files item for "f1", following the account found. An element one byte short of 260 is
    // refused although its text is good, and an empty text is accepted only for My Checkouts.
    const Case cases[] = {
        {"node account", element(260, 0xC1, "n1"), Node},
        {"package-exchange account as listed", element(260, 0xC4, "c1"), Crateo},
        {"package-exchange account re-created", element(260, 0xC8, "c1"), Crateo},
        {"files account", element(260, 0xC8, "f1"), Files},
        {"my checkouts", element(260, 0xD0, ""), Checkouts},
        {"259-byte element", element(259, 0xC1, "n1"), None},
        {"empty text", element(260, 0xC1, ""), None},
        {"workspace kind at the root", element(12, 0xC9, ""), None},
        {"workspace kind in a long element", element(260, 0xC9, "n1"), None},
        {"unknown account", element(260, 0xC1, "n2"), None},
        {"not an account item", element(260, 0xC1, "plain"), None},
        {"truncated element", element(4, 0xC1, ""), None},
        {"size without a kind", element(2, 0, ""), None},
        // A text without its zero byte ends at the element's end.
        {"text filling the element", element(260, 0xC1, longText), None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the item, so the bytes the id points into are still there when the item
        // is destroyed.
        std::vector<BYTE> bytes = c.id;
        auto* id = reinterpret_cast<PCITEMID_CHILD>(bytes.data());
        std::unique_ptr<CNseItem> item(root->GenerateChild(nullptr, nullptr, id, FALSE));
        switch (c.made) {
        case None: EXPECT_EQ(nullptr, item); break;
        // A cast from null is null again, so this fails for a refused id as well as for an item of
        // another class.
        case Node: EXPECT_NE(nullptr, dynamic_cast<Didez::NdAccountItem*>(item.get())); break;
        case Crateo: EXPECT_NE(nullptr, dynamic_cast<Didez::CrAccountItem*>(item.get())); break;
        case Files: EXPECT_NE(nullptr, dynamic_cast<Didez::FlsAccountItem*>(item.get())); break;
        case Checkouts: EXPECT_NE(nullptr, dynamic_cast<Didez::CheckoutItem*>(item.get())); break;
        }
    }
    EXPECT_EQ(nullptr, root->GenerateChild(nullptr, nullptr, nullptr, FALSE));
}

TEST_F(RootItemsTest, MyCheckoutsIsFoundByItsExactNameWithoutAskingTheFileSystem) {
    configureIn("explorer.exe");
    auto named = account("n1", "node");
    // Differs from the fixed folder's name only in letter case, so a comparison that ignored case
    // would return the wrong item.
    named->m_name = "my checkouts";
    tree_->setChildren(root_, {named});
    auto root = makeRoot();
    CNseItem* found = nullptr;
    ASSERT_EQ(S_OK, root->GetChild(u"My Checkouts", SHGDN_FORPARSING, &found));
    // Takes ownership at once, because found is used again for the next lookups.
    std::unique_ptr<CNseItem> checkouts(found);
    EXPECT_EQ(Didez::kKindMyCheckouts, checkouts->GetItemType());
    // The fixed name is answered before any lookup in the tree; the account below is the first to
    // need one.
    EXPECT_EQ(0, tree_->lookups);
    // Another letter case is an account's name.
    ASSERT_EQ(S_OK, root->GetChild(u"my checkouts", SHGDN_FORPARSING, &found));
    std::unique_ptr<CNseItem> account(found);
    EXPECT_NE(nullptr, dynamic_cast<Didez::NdAccountItem*>(account.get()));
    EXPECT_EQ(1, tree_->lookups);
    EXPECT_EQ(E_FAIL, root->GetChild(u"nobody", SHGDN_FORPARSING, &found));
    // Until this call found still pointed to the account, so null shows that a failed lookup
    // clears the out pointer.
    EXPECT_EQ(nullptr, found);
    // The find data of an account leads back to it.
    WIN32_FIND_DATAW data{};
    std::u16string name = u"my checkouts";
    // Copies the letters without a closing zero; the zero-initialised structure supplies it.
    name.copy(data.cFileName, name.size());
    std::unique_ptr<CNseItem> again(root->GenerateChildFromFindData(nullptr, nullptr, data));
    EXPECT_NE(nullptr, dynamic_cast<Didez::NdAccountItem*>(again.get()));
}

TEST_F(RootItemsTest, TheRootAnswersItsAttributesColumnsAndViewWhateverIsAsked) {
    configureIn("explorer.exe");
    auto root = makeRoot();
    // The masks are no bits, all bits and a bit that is not in the answer. The value is the same
    // each time, so callers get attributes they did not ask for.
    for (SFGAOF mask : {SFGAOF{0}, SFGAOF{0xFFFFFFFF}, SFGAOF{0x4}}) EXPECT_EQ(0xB8800008u, root->GetSFGAOF(mask));
    // One entry for each column, in column order. The loop runs to kRootColumns, so a new column
    // needs an entry in both arrays.
    const SHCOLSTATEF states[] = {0x102, 0x11, 0x101, 0x102, 0x102};
    const DWORD flags[] = {0, 0, 0, 2, 2};
    for (UINT i = 0; i < Didez::kRootColumns; ++i) {
        NseColumnInfo info{};
        ASSERT_EQ(S_OK, root->GetColumnInfo(i, &info));
        EXPECT_EQ(states[i], info.state) << i;
        EXPECT_EQ(flags[i], info.flags) << i;
    }
    NseColumnInfo info{};
    // The valid indexes are 0 to 4, so 5 is the first one refused.
    EXPECT_EQ(E_FAIL, root->GetColumnInfo(5, &info));
    NseFolderViewSettings view{};
    root->GetFolderViewSettings(&view);
    EXPECT_EQ(3, view.viewMode);
    EXPECT_EQ(64u, view.iconSize);
    EXPECT_EQ(Didez::kRootItemType, root->GetItemType());
}

TEST_F(RootItemsTest, ThePropertiesCommandOpensTheProgramsPreferences) {
    configureIn("explorer.exe");
    programRuns();
    // The answer has to be in place before the command runs, since the command sends its request
    // while it executes.
    stub_.route("GET", Didez::CoreApi::kPreferences, 200, "{}");
    auto root = makeRoot();
    NseCommand command;
    command.commandId = kNseCmdProperties;
    // A failed command tells the user through a prompt, so the prompts are printed to show why it
    // failed.
    EXPECT_EQ(S_OK, root->ExecuteCommand(&command)) << testing::PrintToString(promptTexts());
    const auto requests = stub_.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    // The path is written out instead of taken from the constant used for the route, so a changed
    // constant fails here.
    EXPECT_EQ("/v4/windows/preferences/", requests[0].path);
}

// The root's properties open on its volume page, which the sheet shows first.
TEST_F(RootItemsTest, TheRootOffersItsVolumePage) {
    configureIn("explorer.exe");
    auto root = makeRoot();
    CNsePropertyPage* made = nullptr;
    ASSERT_EQ(S_OK, root->GetPropertyPage(&made));
    // The caller owns the page it is given; the raw pointer is only used to receive it.
    std::unique_ptr<CNsePropertyPage> page(made);
    auto* volume = dynamic_cast<CNseFileRootPropertyPage*>(page.get());
    // Asserted because the checks below use the pointer, which is null when the page is of another
    // class.
    ASSERT_NE(nullptr, volume);
    EXPECT_EQ(CNseFileRootPropertyPage::kTemplateId, volume->templateId());
    EXPECT_EQ(u"Tavela Volume", volume->title());
    EXPECT_EQ(1, volume->result());
    // A missing out pointer is reported by its own code and is not written through.
    EXPECT_EQ(E_POINTER, root->GetPropertyPage(nullptr));
}

}  // namespace
