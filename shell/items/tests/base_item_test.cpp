// The remote item base on real file-system items: names and properties as
// a table over flags and keys, the host rule for local copies, and the
// tree changes: new folder names from the cache, delete confirmation and
// deletion of the chosen children by id, delete of the item itself (never a
// same-named child), rename onto a cached sibling, errors reported with a
// refresh of the folder.
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "ItemsFixture.h"
#include "NdBaseItem.h"
#include "node/FileLock.h"
#include "shell_prop.h"

namespace {

using itemstest::ItemPtr;
using itemstest::makeItem;

// A Node folder or file that records the tree changes it is asked for.
class RecordingItem : public Didez::NdBaseItem {
public:
    RecordingItem(CShellFolder* folder, ItemPtr item) : NdBaseItem(folder, nullptr, nullptr, FALSE, std::move(item)) {}
    BYTE GetItemType() override { return 0xC3; }
    void makeFolder(const std::string& name) override {
        if (failWith) throw Tavela::Foundation::AppError(5, failWith);
        madeFolders.push_back(name);
    }
    void renameItem(const std::string& name) override { renamedTo.push_back(name); }
    HRESULT GetChild(LPCWSTR name, SHGDNF, CNseItem** child) override {
        foundChildren.push_back(tvcom::utf16ToUtf8(name));
        *child = new RecordingItem(nullptr, m_item);
        return S_OK;
    }
    std::vector<std::string> madeFolders;
    std::vector<std::string> renamedTo;
    std::vector<std::string> foundChildren;
    const char* failWith = nullptr;
};

std::string text(const PROPVARIANT& value) { return tvshell::propVariantToUtf8(value); }

class BaseItemTest : public itemstest::ItemsFixture {
protected:
    void SetUp() override {
        ItemsFixture::SetUp();
        configureIn("explorer.exe");
        account_ = account("a1", "node");
        folder_ = makeItem("f1", "docs", "folder", account_);
        // The cache is the process's: the folder's listing starts with only
        // the children this case files.
        fileSystem()->cache()->clearChildren(folder_->idPath());
    }
    // A child of the folder, filed in the cache under it.
    ItemPtr cachedChild(const std::string& id, const std::string& name) {
        auto child = makeItem(id, name, "folder", folder_);
        auto cache = fileSystem()->cache();
        cache->addItem(folder_);
        cache->addItem(child);
        cache->addChild(folder_->idPath(), id);
        return child;
    }
    std::shared_ptr<Tavela::FileSystem::AccountFSItem> account_;
    ItemPtr folder_;
};

TEST_F(BaseItemTest, PropertiesAnswerFromTheFileSystemItem) {
    auto file = makeItem("x", "report.final.TXT", "file", folder_);
    file->m_size = 0x123456789ULL;
    file->m_modTime = "2026-03-04T05:06:07";
    auto link = makeItem("l", "shortcut", "link", folder_);
    link->m_modTime = "2026-03-04T05:06:07";
    auto undated = makeItem("u", "undated", "folder", folder_);
    auto checkedOut = makeItem("c", "locked.doc", "file", folder_);
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
    lock->tags->ownerName = "Ada";
    checkedOut->setFileLock(lock);
    auto kept = makeItem("k", "kept.doc", "file", folder_);
    kept->setProp("is_local", "true");

    struct Case {
        const char* what;
        ItemPtr item;
        PROPERTYKEY key;
        VARTYPE type;
        std::string value;  // texts only
    };
    const Case cases[] = {
        {"name", file, PKEY_ItemNameDisplay, VT_LPWSTR, "report.final.TXT"},
        {"parsing name", file, PKEY_ParsingName, VT_LPWSTR, "report.final.TXT"},
        {"path display", file, PKEY_ItemPathDisplay, VT_LPWSTR, "report.final.TXT"},
        {"extension from the last dot", file, PKEY_FileExtension, VT_LPWSTR, ".TXT"},
        {"no dot", undated, PKEY_FileExtension, VT_LPWSTR, ".dir"},
        {"file type", file, PKEY_ItemType, VT_LPWSTR, "TXT File"},
        {"folder type", undated, PKEY_ItemType, VT_LPWSTR, "folder"},
        {"type text", undated, PKEY_ItemTypeText, VT_LPWSTR, "File folder"},
        {"size", file, PKEY_Size, VT_I8, ""},
        {"modified", file, PKEY_DateModified, VT_FILETIME, ""},
        {"link has no date", link, PKEY_DateModified, VT_LPWSTR, ""},
        {"empty mod_time", undated, PKEY_DateModified, VT_LPWSTR, ""},
        {"checked out", checkedOut, PKEY_Status, VT_LPWSTR, "Checked out"},
        {"local file", kept, PKEY_Status, VT_LPWSTR, "Local file"},
        {"plain status", file, PKEY_Status, VT_LPWSTR, ""},
        {"owner", checkedOut, PKEY_FileOwner, VT_LPWSTR, "Ada"},
        {"no owner", file, PKEY_FileOwner, VT_LPWSTR, ""},
        {"tile",
         file,
         {{0xC9944A21, 0xA406, 0x48FE, {0x82, 0x25, 0xAE, 0xC7, 0xE2, 0x4C, 0x21, 0x1B}}, 3},
         VT_LPWSTR,
         "prop:System.ItemTypeText;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingItem item(nullptr, c.item);
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(S_OK, item.GetProperty(c.key, &value));
        EXPECT_EQ(c.type, value.vt);
        if (c.type == VT_LPWSTR) {
            EXPECT_EQ(c.value, text(value));
        }
        if (c.type == VT_I8) {
            EXPECT_EQ(0x123456789LL, value.hVal);
        }
        PropVariantClear(&value);
    }
}

TEST_F(BaseItemTest, AnInvalidItemAnswersTheFrameworksDefaults) {
    auto file = makeItem("x", "kept.doc", "file", folder_);
    file->setProp("is_local", "true");
    file->m_size = 77;
    file->setValid(false);
    RecordingItem item(nullptr, file);
    for (const PROPERTYKEY& key :
         {PKEY_Status, PKEY_FileExtension, PKEY_Size, PKEY_ItemTypeText, PKEY_ItemNameDisplay}) {
        PROPVARIANT value;
        PROPVARIANT expected;
        PropVariantInit(&value);
        PropVariantInit(&expected);
        EXPECT_EQ(item.CNseBaseItem::GetProperty(key, &expected), item.GetProperty(key, &value));
        EXPECT_EQ(expected.vt, value.vt);
        EXPECT_EQ(text(expected), text(value));
        PropVariantClear(&value);
        PropVariantClear(&expected);
    }
}

TEST_F(BaseItemTest, NamesInTheFolderUseTheItemsName) {
    auto file = makeItem("x", "a.txt", "file", folder_);
    RecordingItem item(nullptr, file);
    for (SHGDNF flags :
         {SHGDN_NORMAL, SHGDN_INFOLDER, SHGDN_FORPARSING | SHGDN_INFOLDER, SHGDN_FOREDITING | SHGDN_INFOLDER}) {
        LPWSTR name = nullptr;
        ASSERT_EQ(S_OK, item.GetDisplayNameOf(flags, &name)) << flags;
        EXPECT_EQ("a.txt", tvcom::utf16ToUtf8(name)) << flags;
        CoTaskMemFree(name);
    }
}

TEST_F(BaseItemTest, NewFolderTakesTheFirstFreeNumberedName) {
    cachedChild("n1", "New Folder");
    cachedChild("n2", "New Folder (2)");
    cachedChild("n4", "New Folder (4)");
    folder_->m_finegrainAccess = true;
    folder_->m_accessLevels = {"mkdir"};
    RecordingItem item(nullptr, folder_);
    EXPECT_EQ("New Folder (3)", item.createNewFolder());
    EXPECT_EQ(S_OK, item.onNewFolder(nullptr));
    EXPECT_EQ(std::vector<std::string>{"New Folder (3)"}, item.madeFolders);
    EXPECT_EQ(std::vector<std::string>{"New Folder (3)"}, item.foundChildren);
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

TEST_F(BaseItemTest, NewFolderWithoutMkdirFailsAndShowsNothing) {
    folder_->m_finegrainAccess = true;
    folder_->m_accessLevels = {"read", "write"};
    RecordingItem item(nullptr, folder_);
    EXPECT_EQ(E_FAIL, item.onNewFolder(nullptr));
    EXPECT_TRUE(item.madeFolders.empty());
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

TEST_F(BaseItemTest, AFailedTreeChangeIsReportedAndTheFolderRefreshed) {
    folder_->m_finegrainAccess = true;
    folder_->m_accessLevels = {"mkdir"};
    CShellFolder* shellFolder = itemstest::makeShellFolder();
    {
        RecordingItem item(shellFolder, folder_);
        item.failWith = "server refused";
        EXPECT_EQ(E_FAIL, item.onNewFolder(nullptr));
    }
    itemstest::releaseShellFolder(shellFolder);
    const auto texts = promptTexts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("server refused")) << texts[0];
    bool updated = false;
    for (const auto& n : tvshell::ScriptedShell::notifications()) updated |= n.event == SHCNE_UPDATEDIR;
    EXPECT_TRUE(updated);
}

// Each chosen child is known by its id: a sibling of the same name, as a
// listing may hold (two files of one name), stays.
TEST_F(BaseItemTest, DeletingASelectionAsksOnceAndDeletesOnlyTheChosenChildren) {
    auto one = cachedChild("c1", "one");
    auto two = cachedChild("c2", "two");
    cachedChild("c3", "three");
    auto dup = cachedChild("305", "dup.txt");
    auto twin = cachedChild("306", "dup.txt");
    struct Case {
        Didez::BaseItem::FSItemList chosen;
        int answer;
        const char* question;
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {{one}, IDNO, "Are you sure you want to permanently delete this file?", {}},
        {{one}, IDYES, "Are you sure you want to permanently delete this file?", {one->idPath()}},
        {{one, two}, IDYES, "Are you sure you want to permanently delete these files?", {one->idPath(), two->idPath()}},
        {{dup}, IDYES, "Are you sure you want to permanently delete this file?", {dup->idPath()}},
        {{twin}, IDYES, "Are you sure you want to permanently delete this file?", {twin->idPath()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.size());
        tvui::Prompts::reset();
        tree_->deleted.clear();
        tvui::Prompts::answerNext(c.answer);
        RecordingItem item(nullptr, folder_);
        EXPECT_EQ(S_OK, item.deleteItems(nullptr, c.chosen));
        const auto records = tvui::Prompts::records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ("Delete Files", records[0].caption);
        EXPECT_EQ(c.question, records[0].text);
        EXPECT_EQ(c.deleted, tree_->deleted);
    }
}

TEST_F(BaseItemTest, DeletingAnItemRemovesItselfNeverAChildOfTheSameName) {
    // A folder "docs" holding its own "docs": deleting the outer one must
    // not take the inner one instead.
    cachedChild("inner", "docs");
    RecordingItem item(nullptr, folder_);
    EXPECT_EQ(S_OK, item.Delete());
    EXPECT_EQ(std::vector<std::string>{folder_->idPath()}, tree_->deleted);
}

TEST_F(BaseItemTest, RenamingOntoACachedSiblingIsRefusedAndSendsNothing) {
    auto file = cachedChild("x", "a.txt");
    cachedChild("y", "taken.txt");
    RecordingItem item(nullptr, file);
    WCHAR buffer[MAX_PATH] = {};
    EXPECT_EQ(HRESULT(0x80004004), item.Rename(u"taken.txt", buffer));
    EXPECT_TRUE(item.renamedTo.empty());
    const auto records = tvui::Prompts::records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Rename Error", records[0].caption);
    EXPECT_EQ("The destination already has an item with the same file name.", records[0].text);
    // A name the cache does not hold goes to the server.
    EXPECT_EQ(S_OK, item.Rename(u"free.txt", buffer));
    EXPECT_EQ(std::vector<std::string>{"free.txt"}, item.renamedTo);
}

TEST_F(BaseItemTest, ChildIdsBecomeItemsInOrderAndForeignOnesAreSkipped) {
    auto chosenOne = makeItem("a", "one", "file", folder_);
    auto chosenTwo = makeItem("c", "two", "file", folder_);
    auto selected = Didez::BaseItem::selectByIds(
        {cachedChild("a", "one"), cachedChild("b", "one"), cachedChild("c", "two"), cachedChild("d", "three")},
        {chosenOne, chosenTwo});
    ASSERT_EQ(2u, selected.size());
    EXPECT_EQ("a", selected[0]->id());
    EXPECT_EQ("c", selected[1]->id());
}

class LocalCopyNameTest : public itemstest::ItemsFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(LocalCopyNameTest, OnlyAnotherProgramsDialogGetsTheLocalCopysPath) {
    configureIn(GetParam());
    auto file = makeItem("x", "a.txt", "file", account("a1", "node"));
    file->setProp("is_local", "true");
    file->setProp("local_path", "/home/u/.tavela/localcache/acc/a.txt");
    RecordingItem item(nullptr, file);
    LPWSTR name = nullptr;
    const HRESULT hr = item.GetDisplayNameOf(SHGDN_FORPARSING, &name);
    if (std::string(GetParam()) == "explorer.exe") {
        // The file manager names the remote item (its folder's name first,
        // which an item without a folder cannot give).
        EXPECT_EQ(E_FAIL, hr);
    } else {
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ("/home/u/.tavela/localcache/acc/a.txt", tvcom::utf16ToUtf8(name));
    }
    CoTaskMemFree(name);
}

INSTANTIATE_TEST_SUITE_P(Hosts, LocalCopyNameTest, ::testing::Values("explorer.exe", "app.exe"));

}  // namespace
