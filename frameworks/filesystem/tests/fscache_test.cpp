// The cache in memory: where items and links are filed, states made on
// demand, children lists and the removal of stale children, negative
// entries and their expiry under a hand-moved clock, a lifetime of 0, and
// persistent ids.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppError.h"
#include "FSCache.h"
#include "fs_test_support.h"

using Tavela::FileSystem::CacheState;
using Tavela::FileSystem::FSCache;
using Tavela::FileSystem::FSItem;
using Tavela::Foundation::AppError;

namespace {

class Cache : public ::testing::Test {
protected:
    std::shared_ptr<FSCache> makeCache(int ttl = 30) {
        auto config = std::make_shared<fstest::MapConfig>();
        config->setInt("fs.cache.ttl", ttl);
        return std::make_shared<FSCache>(config, nullptr, clock.function());
    }
    std::shared_ptr<FSItem> folder(FSCache& cache, const std::string& key, const std::string& path) {
        const size_t last = key.rfind('>');
        auto made = fstest::item(last == std::string::npos ? "" : key.substr(0, last),
                                 last == std::string::npos ? key : key.substr(last + 1), path);
        cache.addItem(made);
        return made;
    }
    std::shared_ptr<FSItem> child(FSCache& cache, const std::string& folderKey, const std::string& id,
                                  const std::string& path) {
        auto made = fstest::item(folderKey, id, path);
        cache.addItem(made);
        cache.addChild(folderKey, id);
        return made;
    }
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<FSItem>>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i->id());
        return out;
    }

    fstest::ManualClock clock;
};

}  // namespace

TEST_F(Cache, ItemsAreFiledUnderIdPathAndPathLinksUnderIdPathOnly) {
    auto cache = makeCache();
    auto target = fstest::item("rv>acct", "t", "/docs/report");
    cache->addItem(target);
    auto link = fstest::item("rv>acct>shared", "l", "/docs/report");
    link->m_linkTarget = true;
    cache->addItem(link);

    EXPECT_EQ(target, cache->getItem("rv>acct>t"));
    EXPECT_EQ(link, cache->getItem("rv>acct>shared>l"));
    // The path still leads to the target, and so does its state.
    EXPECT_EQ(target, cache->getItem("/docs/report"));
    EXPECT_EQ(cache->getState("rv>acct>t"), cache->getState("/docs/report"));
    EXPECT_NE(cache->getState("rv>acct>shared>l"), cache->getState("/docs/report"));

    // Removing the link leaves the target's entry under the path alone.
    cache->removeItem("rv>acct>shared>l");
    EXPECT_FALSE(cache->getItem("rv>acct>shared>l"));
    EXPECT_EQ(target, cache->getItem("/docs/report"));

    // Removing an ordinary item takes its path entry along, and leaves states.
    auto stateBefore = cache->getState("/docs/report");
    cache->removeItem("rv>acct>t");
    EXPECT_FALSE(cache->getItem("rv>acct>t"));
    EXPECT_FALSE(cache->getItem("/docs/report"));
    EXPECT_EQ(stateBefore, cache->getState("/docs/report"));

    // Two items on one path share its key: the later one is filed there,
    // and removing either removes the entry.
    auto a = fstest::item("", "remote-view", "/");
    auto b = fstest::item("", "drive_api", "/");
    cache->addItem(a);
    cache->addItem(b);
    EXPECT_EQ(b, cache->getItem("/"));
    cache->removeItem("remote-view");
    EXPECT_FALSE(cache->getItem("/"));
    EXPECT_EQ(b, cache->getItem("drive_api"));

    // A key with nothing filed: nothing happens, no error.
    cache->removeItem("nothing>here");
    cache->addItem(nullptr);
}

TEST_F(Cache, StatesAreMadeOnDemandAndShared) {
    auto cache = makeCache(30);
    auto fresh = cache->getState("rv>x");
    EXPECT_EQ("", fresh->id);
    EXPECT_EQ(-1, fresh->expectedCachedChildren);
    EXPECT_EQ(0u, fresh->fetchedAt);
    EXPECT_EQ(fresh, cache->getState("rv>x"));

    // addItem keeps an existing state and its id, and stamps it.
    cache->addItem(fstest::item("rv", "x", "/x"));
    EXPECT_EQ(fresh, cache->getState("rv>x"));
    EXPECT_EQ("", fresh->id);
    EXPECT_EQ(clock.now(), fresh->fetchedAt);
    EXPECT_EQ(clock.now() + 30, fresh->expiresAt);
    EXPECT_EQ(fresh, cache->getState("/x"));

    // A state made by addItem names the id path.
    cache->addItem(fstest::item("rv", "y", "/y"));
    EXPECT_EQ("rv>y", cache->getState("rv>y")->id);

    // Expiry follows the cache's clock.
    auto state = cache->getState("rv>y");
    EXPECT_FALSE(state->isExpired(cache->now()));
    clock.advance(29);
    EXPECT_FALSE(state->isExpired(cache->now()));
    clock.advance(1);
    EXPECT_TRUE(state->isExpired(cache->now()));

    cache->forceRefresh("rv>y");
    EXPECT_TRUE(state->forceDirList);
    EXPECT_EQ(0u, state->expiresAt);
    cache->forceRefresh("never>seen");
    EXPECT_TRUE(cache->getState("never>seen")->forceDirList);
}

TEST_F(Cache, ChildrenListsAndStaleChildren) {
    auto cache = makeCache();
    // Neither the folder nor the child is filed yet: nothing changes.
    cache->addChild("rv>f", "a");
    folder(*cache, "rv>f", "/f");
    cache->addChild("rv>f", "a");
    EXPECT_TRUE(cache->getChildren("rv>f", 0).empty());

    child(*cache, "rv>f", "b", "/f/b");
    child(*cache, "rv>f", "a", "/f/a");
    child(*cache, "rv>f", "b", "/f/b");  // again: no duplicate, first place kept
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), ids(cache->getChildren("rv>f", 0)));

    // A listing that starts now delivers "a" and "c" again; "b" is stale.
    clock.advance(10);
    const double listingStart = static_cast<double>(clock.now());
    child(*cache, "rv>f", "c", "/f/c");
    child(*cache, "rv>f", "a", "/f/a");
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), ids(cache->getChildren("rv>f", listingStart)));
    cache->removeStaleChildren("rv>f", listingStart);
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), ids(cache->getChildren("rv>f", 0)));
    EXPECT_FALSE(cache->getItem("rv>f>b"));
    EXPECT_FALSE(cache->getItem("/f/b"));

    // A child whose item went away is skipped, not returned empty.
    cache->removeItem("rv>f>a");
    EXPECT_EQ((std::vector<std::string>{"c"}), ids(cache->getChildren("rv>f", 0)));

    cache->clearChildren("rv>f");
    EXPECT_TRUE(cache->getChildren("rv>f", 0).empty());
    EXPECT_TRUE(cache->getItem("rv>f>c"));

    // A folder never listed: an empty list, kept from then on.
    const size_t lists = cache->childListCount();
    EXPECT_TRUE(cache->getChildren("rv>never", 0).empty());
    EXPECT_EQ(lists + 1, cache->childListCount());
    cache->removeStaleChildren("rv>unknown", 1e12);
}

TEST_F(Cache, NegativeEntriesAndTheirExpiry) {
    auto cache = makeCache(30);
    cache->reportNonExistingItem("rv>gone");
    auto state = cache->getState("rv>gone");
    EXPECT_TRUE(state->nonExistent);
    EXPECT_EQ("rv>gone", state->id);
    EXPECT_EQ(0u, state->fetchedAt);
    EXPECT_EQ(clock.now() + 30, state->expiresAt);
    EXPECT_FALSE(cache->getItem("rv>gone"));
    clock.advance(30);
    EXPECT_TRUE(state->isExpired(cache->now()));

    // A report replaces the state of that key only.
    cache->addItem(fstest::item("rv", "x", "/x"));
    auto itemState = cache->getState("rv>x");
    cache->reportNonExistingItem("/x");
    EXPECT_TRUE(cache->getState("/x")->nonExistent);
    EXPECT_FALSE(itemState->nonExistent);
    EXPECT_EQ(itemState, cache->getState("rv>x"));

    // An empty key changes nothing.
    const size_t states = cache->stateCount();
    cache->reportNonExistingItem("");
    EXPECT_EQ(states, cache->stateCount());
}

TEST_F(Cache, LifetimeOfZeroExpiresEverythingAtOnce) {
    auto cache = makeCache(0);
    EXPECT_EQ(0, cache->ttlSeconds());
    cache->addItem(fstest::item("rv", "x", "/x"));
    EXPECT_TRUE(cache->getState("rv>x")->isExpired(cache->now()));
    cache->reportNonExistingItem("rv>y");
    EXPECT_TRUE(cache->getState("rv>y")->isExpired(cache->now()));

    // Without a setting the lifetime is 30 seconds.
    FSCache plain(std::make_shared<fstest::MapConfig>(), nullptr, clock.function());
    EXPECT_EQ(30, plain.ttlSeconds());
}

TEST_F(Cache, PersistentIds) {
    auto cache = makeCache();
    EXPECT_EQ("1", cache->getPersistentId("/c/b"));
    EXPECT_EQ("1", cache->getPersistentId("/c/b"));
    EXPECT_EQ("2", cache->getPersistentId("/a/b"));
    EXPECT_EQ("3", cache->getPersistentId("/top"));

    // Moving a path keeps its id; /a/b now shares id 1 with /c/b's old place.
    cache->movePersistentId("/a/b", "/x/y");
    EXPECT_EQ("2", cache->getPersistentId("/x/y"));
    cache->movePersistentId("/not/there", "/z");
    EXPECT_EQ("4", cache->getPersistentId("/z"));

    struct Case {
        std::string folder;
        std::string id;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"/c", "1", "/c/b"}, {"/a", "1", ""},  {"/x", "2", "/x/y"},  {"/a", "2", ""},
        {"", "3", "/top"},   {"/", "3", ""},   {"/c", " 1", "/c/b"}, {"/c", "1abc", "/c/b"},
        {"/c", "x", ""},     {"/c", "99", ""}, {"/c", "-5", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, cache->getPathForPersistentId(c.folder, c.id)) << c.folder << " " << c.id;

    struct Bad {
        std::string id;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {"", "id cannot be empty"},
        {"4294967296", "Persistent id out of range: 4294967296"},
        {"99999999999999999999999", "Persistent id out of range: 99999999999999999999999"},
    };
    for (const Bad& b : bad) {
        try {
            cache->getPathForPersistentId("/c", b.id);
            ADD_FAILURE() << b.id;
        } catch (const AppError& e) {
            EXPECT_EQ(22, e.code());
            EXPECT_EQ(b.message, e.what());
        }
    }
}

TEST_F(Cache, PersistentIdLookUpUnderTheRightFolder) {
    auto cache = makeCache();
    // One id with two paths (the second filed by a move): the folder picks.
    EXPECT_EQ("1", cache->getPersistentId("/c/b"));
    cache->movePersistentId("/c/b", "/a/b");
    EXPECT_EQ("", cache->getPathForPersistentId("/c", "1"));
    EXPECT_EQ("/a/b", cache->getPathForPersistentId("/a", "1"));
}
