// The item types: round trips through "__type__" for every registered
// class, the capability rules of Node, shares2, checkout, local and
// package-exchange items (share roots and containers among them), and the
// package item that carries its package.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "Attribute.h"
#include "FSCache.h"
#include "FSItemTypes.h"
#include "FilesFSItem.h"
#include "fs_test_support.h"
#include "node/FileLock.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::fromJsonString;
using Tavela::Foundation::toJsonString;

namespace {

// Registers the item classes once before the first test. Reading needs this: without a registered
// name, fromJsonString gives a plain FSItem and the casts to the item classes would yield null.
class ItemTypes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerItemTypes(); }
};

// Writes and reads through the base type, so the class T can come back by way of the "__type__"
// value alone. The id and type are set to show that the base fields survive as well.
template <class T>
std::shared_ptr<FSItem> roundTrip() {
    auto made = std::make_shared<T>();
    made->m_id = "x";
    made->m_type = "folder";
    return fromJsonString<FSItem>(toJsonString<FSItem>(made, true));
}

}  // namespace

TEST_F(ItemTypes, EveryClassComesBackAsItselfThroughItsTypeName) {
    struct Case {
        std::string name;
        std::function<std::shared_ptr<FSItem>()> trip;
        std::function<bool(const std::shared_ptr<FSItem>&)> is;
    };
// #T turns the class name into text, so the expected type name and the class under test cannot
// drift apart. The cast would also accept a class derived from T; the comparison with
// runtimeTypeName in the loop is the exact check.
#define TYPE_CASE(T)                                                                                    \
    Case {                                                                                              \
        "class Tavela::FileSystem::" #T, roundTrip<T>,                                                  \
            [](const std::shared_ptr<FSItem>& i) { return std::dynamic_pointer_cast<T>(i) != nullptr; } \
    }
    const std::vector<Case> cases = {
        TYPE_CASE(AccountFSItem),        TYPE_CASE(CheckoutFSItem),          TYPE_CASE(RootFSItem),
        TYPE_CASE(CrateoBoxFSItem),      TYPE_CASE(CrateoFilesFSItem),       TYPE_CASE(CrateoPackageFSItem),
        TYPE_CASE(FilesContainerFSItem), TYPE_CASE(FilesWorkspaceFSItem),    TYPE_CASE(MyCheckoutsFSItem),
        TYPE_CASE(PackagesBoxFSItem),    TYPE_CASE(PackagesContainerFSItem), TYPE_CASE(NodeFSItem),
        TYPE_CASE(LocalFSItem),          TYPE_CASE(Shares2FSItem),           TYPE_CASE(FilesFSItem),
        TYPE_CASE(PackagesFSItem),
    };
#undef TYPE_CASE
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = std::make_shared<FSItem>();
        auto back = c.trip();
        ASSERT_TRUE(back);
        EXPECT_TRUE(c.is(back));
        EXPECT_EQ("x", back->id());
        EXPECT_EQ("folder", back->type());
        EXPECT_EQ(c.name, Tavela::Foundation::runtimeTypeName(*back));
    }
    // The text starts with the type name.
    auto node = std::make_shared<NodeFSItem>();
    // rfind with position 0 tests for a prefix without searching the rest of the text. The
    // expected text also fixes the line break and the indentation by four spaces.
    EXPECT_EQ(
        0u, toJsonString<FSItem>(node, true).rfind("{\n    \"__type__\": \"class Tavela::FileSystem::NodeFSItem\"", 0));

    // A name that is not registered, or none, reads as a plain item.
    for (const std::string& text :
         {std::string(R"({"__type__": "class Tavela::FileSystem::Nope", "id": "q"})"), std::string(R"({"id": "q"})")}) {
        auto plain = fromJsonString<FSItem>(text);
        ASSERT_TRUE(plain);
        EXPECT_EQ("class Tavela::FileSystem::FSItem", Tavela::Foundation::runtimeTypeName(*plain));
        EXPECT_EQ("q", plain->id());
    }

    // The cache state and the lock records are registered too.
    auto registry = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Foundation::SerializationRegistry>();
    // The names include the keyword, so CacheState is found under "struct" and the others under
    // "class".
    for (const char* name : {"struct Tavela::FileSystem::CacheState", "class Tavela::Node::V3::FileLock",
                             "class Tavela::Node::V3::FileLockTags", "class Tavela::FileSystem::FSItem"})
        EXPECT_TRUE(registry->typeEntry(name)) << name;
    // A second registration changes nothing.
    registerItemTypes();
    EXPECT_EQ(registry, Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Foundation::SerializationRegistry>());
}

TEST_F(ItemTypes, NodeItemRules) {
    struct Case {
        const char* what;
        std::string type;
        bool writable;
        std::string app;
        std::string path;
        bool browse, read, folder, mkdir, rename, del;
    };
    // The share-root rule needs both the app "shares" and a path of at most two components:
    // "/top/sub" cannot be renamed or deleted, "/top/sub/x" can. Creating folders is still allowed
    // there. Containers are fixed in the same way and cannot be read either. The type is compared
    // as a whole word, so "files" counts as a folder.
    const std::vector<Case> cases = {
        {"file", "file", true, "", "/a/b/f", false, true, false, false, true, true},
        {"folder", "folder", true, "", "/a/b/c", true, true, true, true, true, true},
        {"files is no file", "files", true, "", "/a/b/c", true, true, true, true, true, true},
        {"read-only folder", "folder", false, "", "/a/b/c", true, true, true, false, false, false},
        {"container", "container", true, "", "/a/b/c", true, false, true, true, false, false},
        {"share root one level", "folder", true, "shares", "/top", true, true, true, true, false, false},
        {"share root two levels", "folder", true, "shares", "/top/sub", true, true, true, true, false, false},
        {"below the share root", "folder", true, "shares", "/top/sub/x", true, true, true, true, true, true},
        {"shares, not writable", "folder", false, "shares", "/top/sub/x", true, true, true, false, false, false},
        {"not a shares account", "folder", true, "node", "/top", true, true, true, true, true, true},
        {"the account root", "folder", true, "shares", "/", true, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = fstest::item<NodeFSItem>("rv>acct", "x", c.path, "node", "node");
        item->m_type = c.type;
        item->m_writable = c.writable;
        // Set to true so that the check below shows a Node item refusing file locks in spite of
        // the flag.
        item->m_fileLocks = true;
        if (!c.app.empty()) item->setProp("app", c.app);
        // Read back from the cache's form, as most items are.
        auto back = std::dynamic_pointer_cast<NodeFSItem>(fromJsonString<FSItem>(toJsonString<FSItem>(item, true)));
        ASSERT_TRUE(back);
        // Runs the same checks on the item in memory and on the one read back, which shows that
        // the rules rest on fields that are saved, the app property among them.
        for (const auto& i : {std::static_pointer_cast<NodeFSItem>(item), back}) {
            EXPECT_EQ(c.browse, i->canBrowse());
            EXPECT_EQ(c.read, i->canRead());
            EXPECT_EQ(c.folder, i->isFolder());
            EXPECT_EQ(c.mkdir, i->canMkdir());
            EXPECT_EQ(c.rename, i->canRename());
            EXPECT_EQ(c.del, i->canDelete());
            EXPECT_FALSE(i->supportsFileLocks());
        }
    }
    // Not deletable in memory: nothing else changes.
    auto kept = fstest::item<NodeFSItem>("rv", "k", "/a/b/c");
    kept->m_type = "folder";
    kept->m_writable = true;
    kept->deletable = false;
    EXPECT_FALSE(kept->canDelete());
    EXPECT_TRUE(kept->canRename());
    // The deletable mark is not written to JSON: the item read back has the default, true. Code
    // that relies on the mark has to set it again after reading.
    EXPECT_TRUE(
        std::dynamic_pointer_cast<NodeFSItem>(fromJsonString<FSItem>(toJsonString<FSItem>(kept, true)))->deletable);
}

TEST_F(ItemTypes, BrowsingByAccessLevels) {
    struct Case {
        std::vector<std::string> levels;
        bool browse;
        bool rename;
    };
    // Either "list" or "view" opens a folder for browsing; "read" does not.
    const std::vector<Case> cases = {
        {{"list"}, true, false}, {{"view"}, true, false}, {{"read", "rename"}, false, true}, {{}, false, false}};
    for (const Case& c : cases) {
        auto node = fstest::item<NodeFSItem>("rv", "n", "/a/b/c");
        auto shares2 = fstest::item<Shares2FSItem>("rv", "s", "/a/b/c");
        // Plain pointers let both classes share one loop. The shared pointers declared above own
        // the items and outlive it.
        for (FSItem* i : {static_cast<FSItem*>(node.get()), static_cast<FSItem*>(shares2.get())}) {
            i->m_type = "folder";
            i->m_finegrainAccess = true;
            i->m_accessLevels = c.levels;
            i->m_writable = true;
            EXPECT_EQ(c.browse, i->canBrowse());
        }
        // The writable flag is true in each row, yet the result follows the "rename" level: a
        // shares2 item cannot be renamed without it.
        EXPECT_EQ(c.rename, shares2->canRename());
        EXPECT_FALSE(shares2->supportsFileLocks());
    }
    auto file = fstest::item<Shares2FSItem>("rv", "f", "/f");
    file->m_type = "file";
    EXPECT_FALSE(file->canBrowse());
    EXPECT_FALSE(file->isFolder());
    EXPECT_FALSE(file->canRename());  // writable alone does not let a shares2 item be renamed
}

TEST_F(ItemTypes, CheckoutLocalAccountAndMailboxRules) {
    auto checkout = std::make_shared<CheckoutFSItem>();
    EXPECT_FALSE(checkout->canBrowse());
    // A checkout supports locks straight after construction, with no flag set.
    EXPECT_TRUE(checkout->supportsFileLocks());

    auto local = std::make_shared<LocalFSItem>();
    // Local folders carry the type "directory", not "folder" as the remote items do.
    local->m_type = "directory";
    EXPECT_TRUE(local->canBrowse());
    local->m_type = "file";
    EXPECT_FALSE(local->canBrowse());
    EXPECT_FALSE(local->supportsFileLocks());
    local->m_fileLocks = true;
    EXPECT_TRUE(local->supportsFileLocks());
    // True although no local item was set: a local item counts as its own. Writing, deleting and
    // creating folders are likewise allowed without a flag.
    EXPECT_TRUE(local->hasLocalItem());
    EXPECT_TRUE(local->isWritable());
    EXPECT_FALSE(local->canRead());
    EXPECT_TRUE(local->canDelete());
    EXPECT_TRUE(local->canMkdir());

    auto account = std::make_shared<AccountFSItem>();
    account->m_finegrainAccess = true;
    account->m_accessLevels = {"mkdir"};
    // An account looks at the writable flag and not at the level: "mkdir" alone is refused, and
    // the flag alone is enough below.
    EXPECT_FALSE(account->canMkdir());
    account->m_writable = true;
    account->m_accessLevels = {};
    EXPECT_TRUE(account->canMkdir());

    auto container = std::make_shared<FilesContainerFSItem>();
    container->m_writable = true;
    // The writable flag lets folders be created in the container but does not make the container
    // itself deletable or renamable.
    EXPECT_FALSE(container->canDelete());
    EXPECT_TRUE(container->canMkdir());
    EXPECT_FALSE(container->canRename());

    auto box = std::make_shared<CrateoBoxFSItem>();
    box->m_writable = true;
    // The flag is set and still has no effect: the box reports itself as read-only.
    EXPECT_FALSE(box->isWritable());

    RootFSItem root("remote-view");
    EXPECT_EQ("remote-view", root.idPath());
    EXPECT_EQ("root", root.childFileSystem());
    EXPECT_EQ("25CB19F1-83E4-4B0F-B49C-3271DE4B53E8", MyCheckoutsFSItem::kId);
}

TEST_F(ItemTypes, PackageItemCarriesItsPackage) {
    auto package = std::make_shared<Tavela::Crateo::V2::CrateoPackage>();
    package->id = "pkg-9";
    package->title = "Figures";
    package->sequenceId = 18446744073709551615ull;
    auto recipient = std::make_shared<Tavela::Crateo::V2::PackageRecipient>();
    recipient->name = "Carol";
    recipient->email = "carol@crateo.test";
    package->recipients.push_back(recipient);
    package->metadata = {{"project", "Apollo"}};
    package->links = {{"alternate", "https://crateo.test/p/9"}};
    auto file = std::make_shared<Tavela::Crateo::V2::CrateoFile>();
    file->type = "text/plain";
    file->size = 42;
    file->drexUrl = std::make_shared<Tavela::Crateo::V2::DrexUrl>("drex://xfer@h.test/p/9/a.txt?token=t");
    package->files.push_back(file);

    auto item = fstest::item<CrateoPackageFSItem>("rv>acct>inbox", "pkg-9", "/Inbox/Figures", "crateo_files",
                                                  "crateo_packages");
    item->m_type = "package";
    item->m_writable = true;
    item->package = package;
    // The writable flag was set just above; a package item stays read-only all the same.
    EXPECT_FALSE(item->isWritable());
    EXPECT_TRUE(item->canRead());
    EXPECT_FALSE(item->isFolder());

    const std::string json = toJsonString<FSItem>(item, true);
    // The item's own keys first, then "package".
    EXPECT_LT(json.find("\"props\""), json.find("\"package\": {")) << json;
    EXPECT_NE(std::string::npos, json.find("\"package\": {")) << json;
    auto back = std::dynamic_pointer_cast<CrateoPackageFSItem>(fromJsonString<FSItem>(json));
    ASSERT_TRUE(back);
    // Built from the parent's id path and the package id, joined by ">".
    EXPECT_EQ("rv>acct>inbox>pkg-9", back->idPath());
    EXPECT_EQ("crateo_files", back->childFileSystem());
    ASSERT_TRUE(back->package);
    EXPECT_EQ("Figures", back->package->title);
    // The largest unsigned 64-bit value: it would change on its way through a double or a signed
    // integer, so it shows that the number is written and read as unsigned.
    EXPECT_EQ(18446744073709551615ull, back->package->sequenceId);
    ASSERT_EQ(1u, back->package->recipients.size());
    EXPECT_EQ("carol@crateo.test", back->package->recipients[0]->email);
    // Compares the whole map, so lost, added or changed entries would show.
    EXPECT_EQ(package->metadata, back->package->metadata);
    EXPECT_EQ(package->links, back->package->links);
    ASSERT_EQ(1u, back->package->files.size());
    EXPECT_EQ(42u, back->package->files[0]->size);
    EXPECT_EQ("text/plain", back->package->files[0]->type);
    EXPECT_EQ(file->drexUrl->url, back->package->files[0]->drexUrl->url);

    // Without a package object the package stays empty.
    auto bare = fromJsonString<FSItem>(R"({"__type__": "class Tavela::FileSystem::CrateoPackageFSItem",
                                           "id": "p", "package": "not an object"})");
    auto bareItem = std::dynamic_pointer_cast<CrateoPackageFSItem>(bare);
    ASSERT_TRUE(bareItem);
    // A "package" value of the wrong kind does not fail the read. The item comes back with a null
    // package, so code has to check the pointer before using it.
    EXPECT_FALSE(bareItem->package);

    // A file item read back keeps its id, not its file record.
    auto fileItem = std::make_shared<CrateoFilesFSItem>(item, 3, file);
    // The id is the index written as text, and the id path is that of the package item with ">3"
    // added.
    EXPECT_EQ("3", fileItem->id());
    EXPECT_EQ("rv>acct>inbox>pkg-9>3", fileItem->idPath());
    EXPECT_EQ(3, fileItem->index);
    EXPECT_FALSE(fileItem->canBrowse());
    EXPECT_TRUE(fileItem->canRead());
    EXPECT_FALSE(fileItem->isFolder());
    auto fileBack =
        std::dynamic_pointer_cast<CrateoFilesFSItem>(fromJsonString<FSItem>(toJsonString<FSItem>(fileItem, true)));
    ASSERT_TRUE(fileBack);
    EXPECT_EQ("3", fileBack->id());
    EXPECT_FALSE(fileBack->file);
    // The index falls back to 0 although the id is still "3". For an item read back, the position
    // has to be taken from the id.
    EXPECT_EQ(0, fileBack->index);
}
