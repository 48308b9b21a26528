// The remote item: its JSON key order with "__type__" first when asked, the
// renames and id changes on the usual path shapes, the access checks with
// and without fine-grained levels, another user's lock making an item
// read-only, and reading unregistered types and odd property values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "AppError.h"
#include "FSItem.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::SerializationRegistry;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V3::FileLock;

namespace {

// The keys of the written object, in order.
std::vector<std::string> keysOf(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    std::vector<std::string> keys;
    // Text that does not parse as an object gives an empty list, which makes the comparison in the
    // test fail instead of reading members of a non-object.
    if (!doc.IsObject()) return keys;
    // RapidJSON keeps members in the order of the text, so this order is the one in which the item
    // wrote them.
    for (const auto& m : doc.GetObject()) keys.push_back(m.name.GetString());
    return keys;
}

// The static type asked for is FSItem; which class is built depends on the "__type__" value in the
// text. The result can be null, as for a text that is not an object.
std::shared_ptr<FSItem> readItem(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return SerializationRegistry::readPolymorphic<FSItem>(doc);
}

// Parses and writes again without whitespace. The member order stays, so a test can compare
// against one line whatever the indentation of the original.
std::string compact(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    doc.Accept(w);
    return sb.GetString();
}

// An item that knows who the user is, as the services' items do.
class OwnLockItem : public FSItem {
public:
    // The null check on the lock is needed because an item can be locked without a lock record:
    // reading "is_locked" with an unusable "filelock" gives just that.
    bool isLockedBySelf() const override { return isLocked() && fileLock() && fileLock()->createdById == "me"; }
};

std::shared_ptr<FileLock> lockBy(const std::string& user) {
    auto lock = std::make_shared<FileLock>();
    lock->createdById = user;
    return lock;
}

}  // namespace

TEST(FSItemJson, KeysInTheirOrderAndTypeFirstWhenAsked) {
    // Sets the optional strings and links so that their keys appear; an item leaves out those that
    // are empty.
    auto item = std::make_shared<FSItem>();
    item->m_parentFileSystem = "node";
    item->m_childFileSystem = "node";
    item->m_id = "7";
    item->m_idPath = "remote-view>acct>7";
    item->m_accountId = "acct";
    item->m_name = "a.txt";
    item->m_path = "/docs/a.txt";
    item->m_type = "file";
    item->m_modTime = "2026-01-01";
    item->m_size = 12;
    item->m_accessLevels = {"read"};
    item->m_target = std::make_shared<FSItem>();
    item->m_fileLockRestriction = "r";
    // Also turns on is_locked, which the end of this test reads back from the JSON.
    item->setFileLock(lockBy("u"));
    item->m_localItem = std::make_shared<FSItem>();
    // Set in reverse order on purpose, so that "a" coming first in the output shows sorting by key
    // and not the order of insertion.
    item->setProp("b", "2");
    item->setProp("a", "1");

    const std::vector<std::string> all = {"parent_filesystem",
                                          "child_filesystem",
                                          "id",
                                          "id_path",
                                          "account_id",
                                          "name",
                                          "path",
                                          "type",
                                          "mod_time",
                                          "size",
                                          "is_valid",
                                          "is_writable",
                                          "supports_previews",
                                          "supports_remote_move",
                                          "supports_finegrain_access",
                                          "access_levels",
                                          "target",
                                          "supports_filelocks",
                                          "is_locked",
                                          "filelock",
                                          "filelock_restriction",
                                          "localItem",
                                          "props"};
    EXPECT_EQ(all, keysOf(Tavela::Foundation::toJsonString(item, false)));

    std::vector<std::string> typed = all;
    typed.insert(typed.begin(), "__type__");
    const std::string withType = Tavela::Foundation::toJsonString(item, true);
    EXPECT_EQ(typed, keysOf(withType));
    rapidjson::Document doc;
    doc.Parse(withType.c_str());
    EXPECT_STREQ("class Tavela::FileSystem::FSItem", doc["__type__"].GetString());
    // Nested items never carry the type; properties come in key order.
    EXPECT_FALSE(doc["target"].HasMember("__type__"));
    EXPECT_EQ("a", std::string(doc["props"].MemberBegin()->name.GetString()));
    EXPECT_TRUE(doc["is_locked"].GetBool());
}

TEST(FSItemJson, EmptyLinksAreLeftOut) {
    auto item = std::make_shared<FSItem>();
    // Empty strings and null links vanish, while the size, the flags, access_levels and props are
    // written even when they are zero, false or empty.
    EXPECT_EQ(R"({"size":0,"is_valid":false,"is_writable":false,"supports_previews":false,)"
              R"("supports_remote_move":false,"supports_finegrain_access":false,"access_levels":[],)"
              R"("supports_filelocks":false,"is_locked":false,"props":{}})",
              compact(Tavela::Foundation::toJsonString(item, false)));
    // A null item becomes an empty text and not "null", so the result is not valid JSON in that
    // case.
    EXPECT_EQ("", Tavela::Foundation::toJsonString(std::shared_ptr<FSItem>(), true));
}

TEST(FSItemJson, ReadingFallsBackToAPlainItem) {
    const std::string body =
        R"("id":"7","id_path":"r>7","name":"n","size":5,"is_valid":true,"supports_finegrain_access":true,)"
        R"("access_levels":["read","write"],"is_locked":true,"filelock":{"file_id":"7","tags":{"uuid":"k"}},)"
        R"("target":{"id":"t","__type__":"class Nowhere"},"localItem":{"props":{"local_path":"/l"}},)"
        R"("props":{"s":"x","n":5,"o":{},"b":true},"extra":1)";
    // The same body is read twice, once without a type and once with an unregistered one. Both
    // have to give a plain item with the same content.
    for (const std::string& text : {"{" + body + "}", R"({"__type__":"class Unregistered::Item",)" + body + "}"}) {
        SCOPED_TRACE(text);
        auto item = readItem(text);
        ASSERT_TRUE(item);
        EXPECT_EQ("7", item->id());
        EXPECT_EQ("r>7", item->idPath());
        EXPECT_EQ(5u, item->size());
        EXPECT_TRUE(item->isValid());
        EXPECT_TRUE(item->isLocked());
        ASSERT_TRUE(item->fileLock() && item->fileLock()->tags);
        EXPECT_EQ("k", item->fileLock()->tags->uuid);
        ASSERT_TRUE(item->target());
        EXPECT_EQ("t", item->target()->id());
        // The path comes from the props of the nested local item; the outer item has no local_path
        // of its own.
        EXPECT_EQ("/l", item->localPath());
        EXPECT_EQ("x", item->getProp("s"));
        EXPECT_FALSE(item->hasProp("n"));  // odd values read as ""
        // The keys s, n, o and b are kept although three of their values are not strings. hasProp
        // says false for n because it treats an empty value like a missing one.
        EXPECT_EQ(4u, item->m_props.size());
        EXPECT_EQ("", item->m_props.at("o"));
        // Works because the body sets supports_finegrain_access; without that flag hasAccessLevel
        // throws.
        EXPECT_TRUE(item->hasAccessLevel("write"));
    }
    EXPECT_EQ(nullptr, readItem("[1]"));
    // Values of the wrong kind are ignored key by key and leave the defaults: "12" is not turned
    // into 12, and the item itself is still read.
    auto odd = readItem(R"({"size":"12","name":3,"target":"x","filelock":[],"props":"p","is_locked":true})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(0u, odd->size());
    EXPECT_EQ("", odd->name());
    EXPECT_EQ(nullptr, odd->target());
    EXPECT_EQ(nullptr, odd->fileLock());
    EXPECT_TRUE(odd->m_props.empty());
    EXPECT_TRUE(odd->isLocked());  // each key as it stands
}

TEST(FSItemJson, RegisteredTypesComeBackAsThemselves) {
    // Into the process's registry when there is one: a class is registered
    // once per process, so a fresh registry in its place would lack the
    // types other cases registered before.
    if (!ServiceLocator::isRegistered<SerializationRegistry>())
        ServiceLocator::registerInstance<SerializationRegistry>(std::make_shared<SerializationRegistry>());
    // FSItem is registered here in case no other test has done so, so that the first read goes
    // through the registry and the second one through the fallback for an unknown name.
    ServiceLocator::resolveNamed<SerializationRegistry>()->registerType<FSItem>();
    auto item = readItem(R"({"__type__":"class Tavela::FileSystem::FSItem","id":"1"})");
    ASSERT_TRUE(item);
    EXPECT_EQ("1", item->id());
    auto unknown = readItem(R"({"__type__":"class Elsewhere","id":"2"})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ("2", unknown->id());
    const std::string text = Tavela::Foundation::toJsonString(item, true);
    EXPECT_EQ("__type__", keysOf(text).at(0));
}

TEST(FSItemPaths, RenamesAndIdChanges) {
    struct Rename {
        const char* path;
        const char* name;
        const char* expected;
    } renames[] = {
        {"/a", "b", "/b"}, {"/x/a", "b", "/x/b"}, {"/x/a/", "b", "/x/b"}, {"/", "b", "/b"},
        {"a", "b", "a/b"}, {"", "b", "/b"},       {"/x//a", "b", "/x/b"},
    };
    // setName replaces the last component of the path after dropping trailing slashes: "/x/a/" is
    // treated as "/x/a" and becomes "/x/b". A path without a slash has no parent to cut to, so the
    // name is appended and "a" becomes "a/b".
    for (const auto& r : renames) {
        FSItem item;
        item.m_path = r.path;
        item.setName(r.name);
        EXPECT_EQ(r.expected, item.path()) << r.path;
        EXPECT_EQ(r.name, item.name());
    }

    struct IdChange {
        const char* idPath;
        const char* id;
        const char* expected;
    } ids[] = {
        {"remote-view>acct>old", "n", "remote-view>acct>n"},
        {"remote-view", "n", "remote-view>n"},
        {"", "n", ">n"},
        {"a>", "n", "a>n"},
    };
    // setId replaces what follows the last ">". Without a separator it appends instead:
    // "remote-view" becomes "remote-view>n", and an empty id path becomes ">n".
    for (const auto& c : ids) {
        FSItem item;
        item.m_idPath = c.idPath;
        item.setId(c.id);
        EXPECT_EQ(c.expected, item.idPath()) << c.idPath;
        EXPECT_EQ(c.id, item.id());
    }
    EXPECT_EQ("a>b", joinIdPath("a", "b"));
    EXPECT_EQ("a>b", parentIdPath("a>b>c"));
    // A path without a separator is its own parent. A loop that climbs with parentIdPath therefore
    // has to stop when the path no longer changes, not when it becomes empty.
    EXPECT_EQ("root", parentIdPath("root"));
}

TEST(FSItemAccess, WithoutFinegrainLevels) {
    for (bool writable : {false, true}) {
        SCOPED_TRACE(writable);
        FSItem item;
        item.setWritable(writable);
        item.m_accessLevels = {"read", "write", "delete", "mkdir", "rename"};  // ignored without the flag
        EXPECT_FALSE(item.canRead());
        EXPECT_FALSE(item.canDelete());
        EXPECT_FALSE(item.canMkdir());
        // Without fine-grained levels renaming follows the writable flag, while read, delete and
        // mkdir stay false whatever the flag says.
        EXPECT_EQ(writable, item.canRename());
        EXPECT_EQ(writable, item.isWritable());
        EXPECT_FALSE(item.supportsFileLocks());
        item.setSupportsFileLocks(true);
        // Asking for lock support is not enough: the item also has to be writable.
        EXPECT_EQ(writable, item.supportsFileLocks());
        EXPECT_TRUE(item.canBrowse());
        EXPECT_TRUE(item.isFolder());
        try {
            // Throws instead of answering false. The can... methods above returned without an
            // error on the same item, so they do not reach this check when the flag is off.
            item.hasAccessLevel("write");
            ADD_FAILURE() << "nothing thrown";
        } catch (const AppError& e) {
            EXPECT_EQ(22, e.code());
            EXPECT_STREQ("Item doesn't support fine grained access levels.", e.what());
        }
    }
}

TEST(FSItemAccess, WithFinegrainLevels) {
    struct Case {
        std::vector<std::string> levels;
        bool writableFlag;
        bool read, del, mkdir, rename, writable, locks;
    } cases[] = {
        {{}, false, false, false, false, false, false, false},
        {{}, true, false, false, false, true, true, false},
        {{"read", "write", "delete"}, false, true, true, false, true, true, true},
        {{"read", "delete"}, false, true, true, false, false, false, false},
        {{"write", "delete"}, false, false, true, false, true, true, false},
        {{"mkdir", "rename"}, false, false, false, true, true, false, false},
        {{"Read", "WRITE"}, false, false, false, false, false, false, false},
    };
    // An item is writable by its flag or by the "write" level, and renaming takes either of those
    // or the "rename" level. Locks need "read" as well as a writable item: {"write", "delete"} can
    // be written but not locked. Level names are case-sensitive, so "Read" and "WRITE" grant
    // nothing.
    for (const auto& c : cases) {
        FSItem item;
        item.m_finegrainAccess = true;
        item.m_accessLevels = c.levels;
        item.setWritable(c.writableFlag);
        // Turned on for each row, so that the locks column depends on the levels and the writable
        // flag alone.
        item.setSupportsFileLocks(true);
        SCOPED_TRACE(testing::PrintToString(c.levels));
        EXPECT_EQ(c.read, item.canRead());
        EXPECT_EQ(c.del, item.canDelete());
        EXPECT_EQ(c.mkdir, item.canMkdir());
        EXPECT_EQ(c.rename, item.canRename());
        EXPECT_EQ(c.writable, item.isWritable());
        EXPECT_EQ(c.locks, item.supportsFileLocks());
    }
}

TEST(FSItemAccess, AnotherUsersLockMakesTheItemReadOnly) {
    OwnLockItem item;
    item.m_finegrainAccess = true;
    item.m_accessLevels = {"read", "write", "delete"};
    item.setSupportsFileLocks(true);
    EXPECT_TRUE(item.isWritable());

    item.setFileLock(lockBy("someone"));
    EXPECT_TRUE(item.isLocked());
    // The "write" level is still there; a lock that is not the user's own overrides it.
    EXPECT_FALSE(item.isWritable());
    EXPECT_TRUE(item.canDelete());  // levels still answer for themselves

    item.setFileLock(lockBy("me"));
    EXPECT_TRUE(item.isWritable());

    // A null lock clears the locked state too, so no second call is needed to unlock the item.
    item.setFileLock(nullptr);
    EXPECT_FALSE(item.isLocked());
    EXPECT_TRUE(item.isWritable());

    // The base item counts every lock as the user's.
    FSItem plain;
    plain.setWritable(true);
    plain.setFileLock(lockBy("someone"));
    EXPECT_TRUE(plain.isLockedBySelf());
    EXPECT_TRUE(plain.isWritable());
}

TEST(FSItemProps, ParentCopyAndLookups) {
    auto parent = std::make_shared<FSItem>();
    parent->m_accountId = "acct";
    parent->setProp("self_id", "u1");
    parent->setProp("empty", "");
    // Takes over the account id and the properties of the parent. The later change to self_id
    // shows that the child has its own property map.
    FSItem child(parent);
    EXPECT_EQ("acct", child.accountId());
    EXPECT_EQ("u1", child.getProp("self_id"));
    child.setProp("self_id", "u2");
    EXPECT_EQ("u1", parent->getProp("self_id"));  // a copy, not shared

    EXPECT_FALSE(child.hasProp("empty"));
    EXPECT_EQ("", child.getProp("empty"));
    EXPECT_EQ("", child.getProp("missing"));  // a copy: the value may change on another thread

    // A null parent is allowed and leaves the account id empty. The braces matter: with
    // parentheses this line would declare a function instead of an item.
    FSItem orphan{std::shared_ptr<FSItem>()};
    EXPECT_EQ("", orphan.accountId());

    EXPECT_EQ("", child.localPath());
    child.setProp("local_path", "/cache/a.txt");
    EXPECT_EQ("/cache/a.txt", child.localPath());
    auto local = std::make_shared<FSItem>();
    local->setProp("local_path", "/cache/b.txt");
    // The local item's path now wins over the child's own local_path, which is still set to
    // /cache/a.txt.
    child.setLocalItem(local);
    EXPECT_TRUE(child.hasLocalItem());
    EXPECT_EQ("/cache/b.txt", child.localPath());

    child.setPreviewData({1, 2});
    // previewData returns a reference to the stored bytes, so the appended 3 is part of the item
    // afterwards.
    child.previewData().push_back(3);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), child.previewData());
}
