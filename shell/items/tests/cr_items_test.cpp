// The package-exchange items over a tree the test builds: the child kinds
// a listing gives and the classes made back from them, ids that name no
// item, the find data, the icon, property writes and refresh, and what
// boxes, packages and files answer (box numbers, attributes, panes, drop
// effects, columns, preview record).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CrItems.h"
#include "FSCache.h"
#include "FileStream.h"
#include "HtmlPreviewData.h"
#include "IconOverlay.h"
#include "ItemKeys.h"
#include "ItemsFixture.h"
#include "JsonText.h"
#include "PreviewPages.h"
#include "ShellUtils.h"
#include "com_ids.h"
#include "shell_prop.h"

namespace {

using itemstest::IdList;
using itemstest::ItemPtr;
using itemstest::makeItem;

struct Listed {
    BYTE kind;
    std::string text;
    bool operator==(const Listed& other) const { return kind == other.kind && text == other.text; }
};
std::vector<Listed>* g_listed = nullptr;

BOOL collect(CEnumIDList*, PITEMID_CHILD id) {
    Listed listed{0, {}};
    EXPECT_TRUE(Didez::readTextItemId(id, &listed.kind, &listed.text));
    EXPECT_EQ(Didez::kTextIdSize, ILGetSize(id) - 2);
    g_listed->push_back(listed);
    ILFree(id);
    return TRUE;
}

// What a stream holds from its start.
std::string readAll(CNseFileStream* stream) {
    std::string text;
    char buffer[64];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) text.append(buffer, read);
    return text;
}

class CrItemsTest : public itemstest::ItemsFixture {
protected:
    void SetUp() override {
        ItemsFixture::SetUp();
        g_listed = &listed_;
    }
    void TearDown() override {
        g_listed = nullptr;
        ItemsFixture::TearDown();
    }
    // An account with one box, "Inbox", as the file system gives them.
    void configure(const std::string& program = "explorer.exe") {
        // An earlier test's local-API client, dropped as the module
        // registers its own, marks the library unloading, and a module then
        // keeps the last test's host: each test starts loaded.
        Didez::setUnloading(false);
        configureIn(program);
        programRuns();
        account_ = account("cx", "crateo");
        inbox_ = std::make_shared<Tavela::FileSystem::CrateoBoxFSItem>(account_, 1);
        tree_->setChildren(account_, {inbox_});
    }
    // A child of the parent with a type and a size, writable or not.
    ItemPtr child(const ItemPtr& parent, const std::string& id, const std::string& type, uint64_t size = 0,
                  bool writable = true) {
        auto item = makeItem(id, "n-" + id, type, parent);
        item->m_size = size;
        item->m_writable = writable;
        return item;
    }
    std::vector<Listed> listed_;
    ItemPtr account_;
    ItemPtr inbox_;
};

TEST_F(CrItemsTest, ListingsGiveEachChildTypeItsKindAndTheItemsComeBackAsTheirClass) {
    configure();
    tree_->setChildren(inbox_,
                       {child(inbox_, "b1", "box"), child(inbox_, "p1", "package"), child(inbox_, "f1", "file"),
                        child(inbox_, "d1", "directory"), child(inbox_, "l1", "link"), child(inbox_, "x1", "Package"),
                        // An id too long for an item id would be cut and name another child.
                        child(inbox_, std::string(Didez::kIdTextMax + 1, 'p'), "package")});
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    const Listed b1{0xC2, "b1"}, p1{0xC2, "p1"}, f1{0xC3, "f1"}, d1{0xC3, "d1"};
    struct Case {
        SHCONTF flags;
        std::vector<Listed> expected;
        int lists;  // listings asked of the file system
    } cases[] = {
        {SHCONTF_FOLDERS, {b1, p1, d1}, 1},                           // folders even without files
        {SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, {b1, p1, f1, d1}, 1},  // files only when asked for
        {SHCONTF_STORAGE | SHCONTF_NONFOLDERS, {b1, p1, f1, d1}, 1},
        {SHCONTF_NONFOLDERS, {}, 0},  // neither folders nor storage: nothing, and no listing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        listed_.clear();
        const int before = tree_->lists;
        EXPECT_EQ(S_OK, box.EnumChildren(nullptr, c.flags, nullptr, collect));
        EXPECT_EQ(c.expected, listed_);
        EXPECT_EQ(before + c.lists, tree_->lists);
    }

    // Each id made back into an item: the class follows the node's type.
    struct Back {
        Listed id;
        BYTE itemType;
    } backs[] = {{b1, 0xC5}, {p1, 0xC6}, {f1, 0xC3}, {d1, 0xC3}};
    for (const auto& back : backs) {
        SCOPED_TRACE(back.id.text);
        IdList id(Didez::makeTextItemId(back.id.kind, back.id.text));
        std::unique_ptr<CNseItem> made(box.GenerateChild(nullptr, nullptr, id.id, FALSE));
        ASSERT_TRUE(made);
        EXPECT_EQ(back.itemType, made->GetItemType());
        EXPECT_NE(nullptr, dynamic_cast<Didez::CrBaseItem*>(made.get()));
    }
}

TEST_F(CrItemsTest, IdsThatNameNoItemGiveNone) {
    configure();
    tree_->setChildren(inbox_,
                       {child(inbox_, "p1", "package"), child(inbox_, "f1", "file"), child(inbox_, "l1", "link")});
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    const auto generate = [&](PCITEMID_CHILD id) {
        std::unique_ptr<CNseItem> made(box.GenerateChild(nullptr, nullptr, id, FALSE));
        return made != nullptr;
    };
    // A full-size id whose text fills the element without an end zero.
    std::vector<BYTE> unterminated(Didez::kTextIdSize + 2, 0);
    unterminated[0] = static_cast<BYTE>(Didez::kTextIdSize & 0xFF);
    unterminated[1] = static_cast<BYTE>(Didez::kTextIdSize >> 8);
    unterminated[2] = 0xC2;
    std::memset(unterminated.data() + 4, 0xC2, Didez::kTextIdSize - 4);
    // One byte short of a text id.
    std::vector<BYTE> short259(unterminated);
    short259[0] = static_cast<BYTE>((Didez::kTextIdSize - 1) & 0xFF);
    short259[Didez::kTextIdSize - 1] = 0;
    short259[Didez::kTextIdSize] = 0;
    short259[Didez::kTextIdSize + 1] = 0;
    const int lookups = tree_->lookups;
    EXPECT_FALSE(generate(reinterpret_cast<PCITEMID_CHILD>(unterminated.data())));
    EXPECT_FALSE(generate(reinterpret_cast<PCITEMID_CHILD>(short259.data())));
    EXPECT_EQ(lookups, tree_->lookups);  // neither reached the file system

    struct Case {
        BYTE kind;
        const char* text;
    } cases[] = {
        {0xC2, "gone"},                // no such child
        {0xC3, "l1"},                  // a link has no item class
        {0xC2, "f1"},                  // the kind does not match the node
        {0xC3, "p1"},   {0xC5, "p1"},  // not a child kind at all
        {0xC2, ""},
    };
    for (const auto& c : cases) {
        IdList id(Didez::makeTextItemId(c.kind, c.text));
        EXPECT_FALSE(generate(id.id)) << c.text;
    }
    EXPECT_FALSE(generate(nullptr));
}

TEST_F(CrItemsTest, ListingsAskOnlyValidFoldersAndFilesHaveNoChildren) {
    configure();
    auto file = child(inbox_, "f1", "file");
    auto invalid = child(inbox_, "p1", "package");
    invalid->m_valid = false;
    const int before = tree_->lists;
    Didez::CrFileItem fileItem(nullptr, nullptr, nullptr, FALSE, file);
    EXPECT_EQ(S_OK, fileItem.EnumChildren(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, nullptr, collect));
    Didez::CrPackageItem invalidItem(nullptr, nullptr, nullptr, FALSE, invalid);
    EXPECT_EQ(E_FAIL, invalidItem.EnumChildren(nullptr, SHCONTF_FOLDERS, nullptr, collect));
    Didez::CrBoxItem none(nullptr, nullptr, nullptr, FALSE, nullptr);
    EXPECT_EQ(E_FAIL, none.EnumChildren(nullptr, SHCONTF_FOLDERS, nullptr, collect));
    EXPECT_TRUE(listed_.empty());
    EXPECT_EQ(before, tree_->lists);
}

TEST_F(CrItemsTest, FindDataCarriesNameSizeTimeAndAttributes) {
    configure();
    const std::string modified = "2026-02-03T04:05:06";
    struct Case {
        const char* type;
        uint64_t size;
        bool writable;
        DWORD high, low, attributes;
    } cases[] = {
        {"file", 5368709120ULL, true, 1, 1073741824, 0x20},
        {"file", 5368709120ULL, false, 1, 1073741824, 0x21},
        {"directory", 0, true, 0, 0, 0x10},
        {"package", 4096, false, 0, 4096, 0x11},
    };
    const int64_t ticks = Didez::unixTimeToFileTime(Didez::parseIsoTime(modified));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.writable ? " writable" : " read-only"));
        auto node = child(inbox_, "x", c.type, c.size, c.writable);
        node->m_modTime = modified;
        Didez::CrFileItem item(nullptr, nullptr, nullptr, FALSE, node);
        WIN32_FIND_DATAW data;
        std::memset(&data, 0xAB, sizeof data);
        item.GetFindData(&data);
        EXPECT_EQ(c.high, data.nFileSizeHigh);
        EXPECT_EQ(c.low, data.nFileSizeLow);
        EXPECT_EQ(c.attributes, data.dwFileAttributes);
        EXPECT_EQ(u"n-x", std::u16string(data.cFileName));
        EXPECT_EQ(static_cast<DWORD>(ticks & 0xFFFFFFFF), data.ftLastWriteTime.dwLowDateTime);
        EXPECT_EQ(static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32), data.ftLastWriteTime.dwHighDateTime);
        EXPECT_EQ(0u, data.ftCreationTime.dwLowDateTime | data.ftLastAccessTime.dwLowDateTime);
    }
    // A date the reader refuses leaves the time zero and the rest in place.
    auto odd = child(inbox_, "y", "file", 7);
    odd->m_modTime = "yesterday at noon";
    Didez::CrFileItem item(nullptr, nullptr, nullptr, FALSE, odd);
    WIN32_FIND_DATAW data;
    item.GetFindData(&data);
    EXPECT_EQ(0u, data.ftLastWriteTime.dwLowDateTime | data.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(7u, data.nFileSizeLow);
    EXPECT_EQ(0x20u, data.dwFileAttributes);
}

TEST_F(CrItemsTest, OnlyTheWideIconInterfaceIsServed) {
    configure();
    // The icon cache as the extension's services register it.
    Tavela::Foundation::ServiceLocator::registerInstance<Didez::IconCache>(std::make_shared<Didez::IconCache>());
    Didez::CrFileItem file(nullptr, nullptr, nullptr, FALSE, child(inbox_, "f1", "file"));
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    for (CNseItem* item : {static_cast<CNseItem*>(&file), static_cast<CNseItem*>(&box)}) {
        void* icon = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_FAIL, item->GetExtractIcon(IID_IExtractIconA, &icon));
        EXPECT_EQ(nullptr, icon);
        ASSERT_EQ(S_OK, item->GetExtractIcon(IID_IExtractIconW, &icon)) << ::testing::PrintToString(promptTexts());
        ASSERT_NE(nullptr, icon);
        static_cast<IUnknown*>(icon)->Release();
    }
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

TEST_F(CrItemsTest, APropertyWriteStoresNothingAndTellsTheFolderItChanged) {
    configure();
    auto package = child(inbox_, "p1", "package");
    CShellFolder* folder = itemstest::makeShellFolder();
    {
        Didez::CrPackageItem item(folder, nullptr, nullptr, FALSE, package);
        PROPVARIANT value;
        ASSERT_EQ(S_OK, InitPropVariantFromString(u"new title", &value));
        EXPECT_EQ(S_OK, item.SetProperty(PKEY_ItemNameDisplay, value));
        PropVariantClear(&value);
        PROPVARIANT name;
        PropVariantInit(&name);
        ASSERT_EQ(S_OK, item.GetProperty(PKEY_ItemNameDisplay, &name));
        EXPECT_EQ("n-p1", tvshell::propVariantToUtf8(name));
        PropVariantClear(&name);
    }
    itemstest::releaseShellFolder(folder);
    EXPECT_EQ("n-p1", package->name());
    const auto notifications = tvshell::ScriptedShell::notifications();
    ASSERT_EQ(1u, notifications.size());
    EXPECT_EQ(SHCNE_UPDATEDIR, notifications[0].event);
}

TEST_F(CrItemsTest, AUserRefreshDropsTheCachedListingAndOtherReasonsDoNothing) {
    configure();
    auto cache = fileSystem()->cache();
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    EXPECT_EQ(S_OK, box.Refresh(2, 0, 0));
    EXPECT_FALSE(cache->getState(inbox_->idPath())->forceDirList);
    EXPECT_EQ(S_OK, box.Refresh(1, 0, 0));
    EXPECT_TRUE(cache->getState(inbox_->idPath())->forceDirList);
}

TEST_F(CrItemsTest, ChildrenAreFoundByNameAsTheirClass) {
    configure();
    tree_->setChildren(inbox_, {child(inbox_, "p1", "package"), child(inbox_, "l1", "link")});
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    CNseItem* found = nullptr;
    ASSERT_EQ(S_OK, box.GetChild(u"n-p1", SHGDN_FORPARSING, &found));
    std::unique_ptr<CNseItem> held(found);
    EXPECT_EQ(0xC6, found->GetItemType());
    BYTE kind = 0;
    std::string text;
    ASSERT_TRUE(Didez::readTextItemId(found->GetItemId(), &kind, &text));
    EXPECT_EQ(0xC2, kind);
    EXPECT_EQ("p1", text);
    EXPECT_EQ(E_FAIL, box.GetChild(u"n-l1", SHGDN_FORPARSING, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(E_FAIL, box.GetChild(u"missing", SHGDN_FORPARSING, &found));
    WIN32_FIND_DATAW data{};
    std::u16string(u"n-p1").copy(data.cFileName, 4);
    std::unique_ptr<CNseItem> fromFindData(box.GenerateChildFromFindData(nullptr, nullptr, data));
    ASSERT_TRUE(fromFindData);
    EXPECT_EQ(0xC6, fromFindData->GetItemType());
}

TEST_F(CrItemsTest, BoxesAnswerTheirNumberAndFixedAttributes) {
    configure();
    struct Case {
        const char* boxType;
        int32_t number;
    } cases[] = {{"sent", 2}, {"archived", 3}, {"inbox", 1}, {"", 1}, {"Sent", 1}};
    for (const auto& c : cases) {
        auto node = std::make_shared<Tavela::FileSystem::CrateoBoxFSItem>(account_, 1);
        node->setProp("box_type", c.boxType);
        Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, node);
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(S_OK, box.GetProperty(Didez::PKEY_SortRank, &value)) << c.boxType;
        EXPECT_EQ(VT_I4, value.vt);
        EXPECT_EQ(c.number, value.lVal) << c.boxType;
        EXPECT_EQ(0x38C40009u, box.GetSFGAOF(0xFFFFFFFF));
    }
    // A node that is not a mailbox has no box number.
    Didez::CrBoxItem plain(nullptr, nullptr, nullptr, FALSE, child(account_, "b9", "box"));
    EXPECT_EQ(0, plain.boxNumber());
}

TEST_F(CrItemsTest, PackagesAndFilesOfferWhatTheNodeAllows) {
    configure();
    struct Case {
        const char* type;
        bool valid, canDelete, writable;
        SFGAOF expected;
    } cases[] = {
        {"package", false, true, true, 0xB8C00109},  {"package", true, true, true, 0xB8C00139},
        {"package", true, false, false, 0xB8C40109}, {"package", true, false, true, 0xB8C00119},
        {"package", true, true, false, 0xB8C40129},  {"file", true, true, true, 0x400131},
        {"file", true, false, false, 0x440101},
    };
    for (const auto& c : cases) {
        auto node = child(inbox_, "x", c.type, 0, c.writable);
        node->m_valid = c.valid;
        node->m_finegrainAccess = true;
        node->m_accessLevels = {"read"};
        if (c.canDelete) node->m_accessLevels.push_back("delete");
        if (c.writable) node->m_accessLevels.push_back("write");
        std::unique_ptr<CNseItem> item;
        if (std::string(c.type) == "package")
            item.reset(new Didez::CrPackageItem(nullptr, nullptr, nullptr, FALSE, node));
        else
            item.reset(new Didez::CrFileItem(nullptr, nullptr, nullptr, FALSE, node));
        EXPECT_EQ(c.expected, item->GetSFGAOF(0xFFFFFFFF))
            << c.type << " valid " << c.valid << " delete " << c.canDelete << " write " << c.writable;
    }
}

TEST_F(CrItemsTest, NothingCanBeDroppedOnAnyOfThem) {
    configure();
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    Didez::CrPackageItem package(nullptr, nullptr, nullptr, FALSE, child(inbox_, "p1", "package"));
    Didez::CrFileItem file(nullptr, nullptr, nullptr, FALSE, child(inbox_, "f1", "file"));
    for (CNseItem* item :
         {static_cast<CNseItem*>(&box), static_cast<CNseItem*>(&package), static_cast<CNseItem*>(&file)}) {
        DWORD effect = 7;
        EXPECT_EQ(S_OK, item->GetDropEffect(nullptr, &effect));
        EXPECT_EQ(0u, effect);
    }
}

TEST_F(CrItemsTest, BoxesAndPackagesShowDetailsWithTheirColumns) {
    configure();
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    Didez::CrPackageItem package(nullptr, nullptr, nullptr, FALSE, child(inbox_, "p1", "package"));
    const SHCOLSTATEF boxStates[] = {0x102, 0x11, 0x81, 0x83, 0x13};
    NseColumnInfo info{};
    for (UINT i = 0; i < 5; ++i) {
        ASSERT_EQ(S_OK, box.GetColumnInfo(i, &info));
        EXPECT_EQ(boxStates[i], info.state) << i;
    }
    EXPECT_EQ(E_FAIL, box.GetColumnInfo(5, &info));
    const PROPERTYKEY packageKeys[] = {PKEY_ItemNameDisplay, PKEY_ItemPathDisplay, PKEY_DateCreated, PKEY_DateModified};
    for (UINT i = 0; i < 4; ++i) {
        ASSERT_EQ(S_OK, package.GetColumnInfo(i, &info));
        EXPECT_TRUE(info.key == packageKeys[i]) << i;
        EXPECT_EQ(boxStates[i + 1], info.state) << i;
    }
    EXPECT_EQ(E_FAIL, package.GetColumnInfo(4, &info));
    for (CNseItem* item : {static_cast<CNseItem*>(&box), static_cast<CNseItem*>(&package)}) {
        NseFolderViewSettings settings;
        std::memset(&settings, 0xAB, sizeof settings);
        item->GetFolderViewSettings(&settings);
        EXPECT_EQ(Didez::kViewDetails, settings.viewMode);
        EXPECT_EQ(32u, settings.iconSize);
    }
}

TEST_F(CrItemsTest, ThePreviewRecordCarriesTheIdPathAndAnEmptyPageForBoxesAndFiles) {
    configure();
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    Didez::CrFileItem file(nullptr, nullptr, nullptr, FALSE, child(inbox_, "f1", "file"));
    for (Didez::CrBaseItem* item : {static_cast<Didez::CrBaseItem*>(&box), static_cast<Didez::CrBaseItem*>(&file)}) {
        CNseFileStream* raw = nullptr;
        ASSERT_EQ(S_OK, item->GetStream(NseStreamRequest{}, &raw));
        std::unique_ptr<CNseFileStream> stream(raw);
        EXPECT_EQ("{\"context\":\"" + item->getFSItem()->idPath() + "\",\"html\":\"\"}", readAll(stream.get()));
    }
    // The preview handler for its interface only.
    void* handler = nullptr;
    ASSERT_EQ(S_OK, box.GetUIObject(IID_IPreviewHandler, &handler));
    ASSERT_NE(nullptr, handler);
    static_cast<IUnknown*>(handler)->Release();
    EXPECT_EQ(E_FAIL, box.GetUIObject(IID_IExtractIconW, &handler));
    EXPECT_EQ(nullptr, handler);
}

TEST_F(CrItemsTest, APackagesPreviewIsItsPageWithItsTextEscaped) {
    configure();
    auto package = std::make_shared<Tavela::Crateo::V2::CrateoPackage>();
    package->id = "p1";
    package->title = "<b>x</b>";
    package->updated = "2026-02-03T04:05:06";
    package->links["package"] = "drex://xfer@crateo.test/pkgs/1";
    auto node = std::make_shared<Tavela::FileSystem::CrateoPackageFSItem>(inbox_, package);
    Didez::CrPackageItem item(nullptr, nullptr, nullptr, FALSE, node);
    const std::string page = item.getPreviewHtml();
    EXPECT_EQ(Didez::crateoPackagePage(*package, node->name(), node->modTime()), page);
    EXPECT_NE(std::string::npos, page.find("&lt;b&gt;x&lt;/b&gt;"));
    EXPECT_EQ(std::string::npos, page.find("<b>x</b>"));
    CNseFileStream* raw = nullptr;
    ASSERT_EQ(S_OK, item.GetStream(NseStreamRequest{}, &raw));
    std::unique_ptr<CNseFileStream> stream(raw);
    auto record = Didez::fromJsonText<Didez::HtmlPreviewData>(readAll(stream.get()));
    ASSERT_TRUE(record);
    EXPECT_EQ(node->idPath(), record->context);
    EXPECT_EQ(page, record->html);
}

// The pane states follow the host program.
class CrPaneTest : public CrItemsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CrPaneTest, ABoxShowsThePreviewPaneOnlyInTheFileManager) {
    configure(GetParam());
    const bool explorer = std::string(GetParam()) == "explorer.exe";
    ASSERT_EQ(explorer, Didez::isExplorerHost());
    Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, inbox_);
    Didez::CrPackageItem package(nullptr, nullptr, nullptr, FALSE, child(inbox_, "p1", "package"));
    struct Case {
        CNseItem* item;
        GUID pane;
        EXPLORERPANESTATE expected;
    } cases[] = {
        {&box, EP_PreviewPane, explorer ? 0x20001u : 0x20002u},
        {&box, EP_DetailsPane, 0x20002},
        {&box, Didez::EP_CommandsPane, 5},  // left as the folder set it
        {&package, EP_PreviewPane, 0x20002},
        {&package, EP_DetailsPane, 0x20002},
        {&package, Didez::EP_CommandsPane, 5},
    };
    for (const auto& c : cases) {
        EXPLORERPANESTATE state = 5;
        EXPECT_EQ(S_OK, c.item->GetPaneState(c.pane, &state));
        EXPECT_EQ(c.expected, state) << (&c - cases);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, CrPaneTest, ::testing::Values("explorer.exe", "notepad.exe"));

}  // namespace
