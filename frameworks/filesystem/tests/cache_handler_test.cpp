// The caching handler over a real cache (hand-moved clock) in front of a
// scripted service: fresh folders and their pages from the cache, page 0,
// the list limit, expiry, stale children, negative entries, mkdir of a
// cached name, look-ups by id through a listing, the cache upkeep of del and
// move, the refresh service, and the per-folder lock under real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppError.h"
#include "CacheFSHandler.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "LogCapture.h"
#include "ServiceContainer.h"
#include "fs_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;

namespace {

const std::string kService = "scripted";

// A service behind the cache: folder contents by id path, paged like a
// server (total = the folder's size, finished on an empty or whole page),
// with the calls counted.
class ScriptedService : public IFileSystemHandler {
public:
    bool supportsGetItemById() override { return byId; }
    bool supportsGetItemByName() override { return byName; }

    ItemList list(const ItemPtr& parent, ListOptions& options) override {
        std::vector<ItemPtr> all;
        {
            std::lock_guard<std::mutex> guard(lock);
            ++listCalls[parent->idPath()];
            all = contents[parent->idPath()];
        }
        if (onList) onList(parent);
        const size_t start = std::min(all.size(), static_cast<size_t>(std::max(0, options.offset)));
        const size_t count = options.perPage > 0 ? static_cast<size_t>(options.perPage) : all.size();
        ItemList page(all.begin() + start, all.begin() + std::min(all.size(), start + count));
        options.total = static_cast<int32_t>(all.size());
        options.finished = page.empty() || all.empty() || page.size() == all.size();
        return page;
    }
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override {
        std::lock_guard<std::mutex> guard(lock);
        ++byIdCalls;
        for (const auto& child : contents[parent->idPath()])
            if (child->id() == id) return child;
        return nullptr;
    }
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override {
        std::lock_guard<std::mutex> guard(lock);
        ++byNameCalls;
        for (const auto& child : contents[parent->idPath()])
            if (child->name() == name) return child;
        return nullptr;
    }
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override {
        ++mkdirCalls;
        return add(parent, name);
    }
    void del(const ItemList& items) override { deleted.insert(deleted.end(), items.begin(), items.end()); }
    ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) override {
        auto moved = fstest::item(destination->idPath(), newName, destination->path() + "/" + newName, kService);
        moved->m_parentFileSystem = kService;
        (void)item;
        return moved;
    }

    // A child named as its id below the folder.
    ItemPtr add(const ItemPtr& folder, const std::string& id) {
        auto child = fstest::item(folder->idPath(), id, folder->path() + "/" + id, kService, kService);
        std::lock_guard<std::mutex> guard(lock);
        contents[folder->idPath()].push_back(child);
        return child;
    }
    int calls(const ItemPtr& folder) {
        std::lock_guard<std::mutex> guard(lock);
        return listCalls[folder->idPath()];
    }

    bool byId = false;
    bool byName = false;
    std::mutex lock;
    std::map<std::string, std::vector<ItemPtr>> contents;
    std::map<std::string, int> listCalls;
    std::atomic<int> byIdCalls{0};
    std::atomic<int> byNameCalls{0};
    std::atomic<int> mkdirCalls{0};
    ItemList deleted;
    std::function<void(const ItemPtr&)> onList;
};

class CacheHandler : public ::testing::Test {
protected:
    void SetUp() override {
        config->setInt("fs.cache.ttl", 30);
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config);
        cache = std::make_shared<FSCache>(config, nullptr, clock.function());
        ServiceLocator::registerInstance<FSCache>(cache);
        worker = std::make_shared<FSCacheWorker>();
        ServiceLocator::registerInstance<FSCacheWorker>(worker);
        service = std::make_shared<ScriptedService>();
        ServiceLocator::registerNamedInstance<IFileSystemHandler>(kService, service);
        handler = std::make_shared<CacheFSHandler>();
        handler->setNext(service);
        folder = fstest::item("root", "p", "/p", kService);
        cache->addItem(folder);
    }
    void fill(int n) {
        for (int i = 0; i < n; ++i) service->add(folder, "c" + std::to_string(i));
    }
    // Pages of the given size until finished; the ids in order.
    std::vector<std::string> listAll(int perPage, ListOptions options = ListOptions()) {
        options.perPage = perPage;
        std::vector<std::string> ids;
        for (options.page = 1; options.page < 100; ++options.page) {
            for (const auto& item : handler->list(folder, options)) ids.push_back(item->id());
            if (options.finished) break;
        }
        return ids;
    }
    static std::vector<std::string> names(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back("c" + std::to_string(i));
        return out;
    }

    fstest::ManualClock clock;
    std::shared_ptr<fstest::MapConfig> config = std::make_shared<fstest::MapConfig>();
    std::shared_ptr<FSCache> cache;
    std::shared_ptr<FSCacheWorker> worker;
    std::shared_ptr<ScriptedService> service;
    std::shared_ptr<CacheFSHandler> handler;
    std::shared_ptr<FSItem> folder;
};

}  // namespace

TEST_F(CacheHandler, AFreshFolderListedOnceIsServedFromTheCachePageByPage) {
    fill(5);
    EXPECT_EQ(names(5), listAll(2));
    EXPECT_EQ(3, service->calls(folder));
    EXPECT_EQ(5, cache->getState(folder->idPath())->expectedCachedChildren);

    // Every page from the cache; the page that reaches the last child ends it.
    ListOptions options;
    options.perPage = 2;
    std::vector<size_t> sizes;
    for (options.page = 1; !options.finished; ++options.page) sizes.push_back(handler->list(folder, options).size());
    EXPECT_EQ((std::vector<size_t>{2, 2, 1}), sizes);
    EXPECT_EQ(5, options.offset);
    EXPECT_EQ(5, options.total);
    EXPECT_EQ(3, service->calls(folder));

    // Asking past the end: an empty finished page, still no call.
    ListOptions past;
    past.page = 4;
    past.perPage = 2;
    past.offset = 6;
    past.total = 5;
    EXPECT_TRUE(handler->list(folder, past).empty());
    EXPECT_TRUE(past.finished);
    EXPECT_EQ(3, service->calls(folder));
}

TEST_F(CacheHandler, AnEmptyFolderListedOnceAnswersEmptyWithoutACall) {
    EXPECT_TRUE(listAll(25).empty());
    EXPECT_EQ(1, service->calls(folder));
    EXPECT_EQ(0, cache->getState(folder->idPath())->expectedCachedChildren);

    ListOptions options;
    EXPECT_TRUE(handler->list(folder, options).empty());
    EXPECT_TRUE(options.finished);
    EXPECT_EQ(0, options.total);
    EXPECT_EQ(1, service->calls(folder));
}

TEST_F(CacheHandler, PageZeroGivesEveryChildAtOnce) {
    // Nothing cached: one fetch.
    fill(4);
    ListOptions first;
    first.page = 0;
    first.perPage = 0;
    EXPECT_EQ(4u, handler->list(folder, first).size());
    EXPECT_EQ(1, service->calls(folder));
    EXPECT_TRUE(first.finished);

    // Cached: all of them, finished, no call.
    ListOptions again;
    again.page = 0;
    again.perPage = 0;
    auto all = handler->list(folder, again);
    EXPECT_EQ(4u, all.size());
    EXPECT_TRUE(again.finished);
    EXPECT_EQ(4, again.offset);
    EXPECT_EQ(1, service->calls(folder));
}

TEST_F(CacheHandler, TheListLimitCutsTheFetchedPageAndFinishes) {
    config->setInt("fs.list.limit", 3);
    fill(5);
    ListOptions options;
    auto page = handler->list(folder, options);
    EXPECT_EQ((std::vector<std::string>{"c0", "c1", "c2"}),
              (std::vector<std::string>{page[0]->id(), page[1]->id(), page[2]->id()}));
    EXPECT_EQ(3u, page.size());
    EXPECT_EQ(3, options.offset);
    EXPECT_TRUE(options.finished);
    EXPECT_FALSE(cache->getItem("root>p>c3"));
    EXPECT_EQ(3, handler->listLimit());

    // A caller already past the limit is finished before anything is asked.
    ListOptions beyond;
    beyond.page = 2;
    beyond.offset = 4;
    handler->list(folder, beyond);
    EXPECT_TRUE(beyond.finished);
}

TEST_F(CacheHandler, AnExpiredFolderIsFetchedAndStaleChildrenAreDropped) {
    fill(3);
    EXPECT_EQ(names(3), listAll(25));
    EXPECT_EQ(1, service->calls(folder));

    // The server loses c1; while the folder is fresh the cache still has it.
    service->contents[folder->idPath()].erase(service->contents[folder->idPath()].begin() + 1);
    EXPECT_EQ(names(3), listAll(25));
    EXPECT_EQ(1, service->calls(folder));

    // Once the folder's own entry has expired the listing goes to the server,
    // and the child it did not see leaves the cache.
    clock.advance(31);
    EXPECT_EQ((std::vector<std::string>{"c0", "c2"}), listAll(25));
    EXPECT_EQ(2, service->calls(folder));
    EXPECT_FALSE(cache->getItem("root>p>c1"));
    EXPECT_FALSE(cache->getItem("/p/c1"));
    EXPECT_EQ(2, cache->getState(folder->idPath())->expectedCachedChildren);

    // Listing does not renew the folder's own expiry: the next listing
    // fetches again.
    listAll(25);
    EXPECT_EQ(3, service->calls(folder));

    // An expired folder listed without refreshIfExpired is marked for a
    // refresh, which forces this listing all the same.
    ListOptions background;
    background.refreshIfExpired = false;
    handler->list(folder, background);
    EXPECT_EQ(4, service->calls(folder));
    EXPECT_FALSE(cache->getState(folder->idPath())->forceDirList);
}

TEST_F(CacheHandler, TheRefreshServiceMarksOnlyStatesMadeForItems) {
    auto state = cache->getState(folder->idPath());
    EXPECT_FALSE(state->forceDirList);
    worker->requestRefresh(folder->idPath());
    EXPECT_TRUE(state->forceDirList);
    EXPECT_EQ(0u, state->expiresAt);

    // A state a look-up made (no id) is left alone.
    auto lookedUp = cache->getState("root>q");
    worker->requestRefresh("root>q");
    EXPECT_FALSE(lookedUp->forceDirList);

    // A state whose item is gone is still marked, and the gap is logged.
    auto gone = fstest::item("root", "g", "/g");
    cache->addItem(gone);
    cache->removeItem("root>g");
    LogCapture log;
    worker->requestRefresh("root>g");
    EXPECT_TRUE(cache->getState("root>g")->forceDirList);
    EXPECT_TRUE(log.Has("FSCacheWorker - Found state without corresponding item."));
}

TEST_F(CacheHandler, LookupsByIdThroughAListingAndNegativeEntriesUntilTheirExpiry) {
    fill(3);
    service->byId = false;
    auto found = handler->getItemById(folder, "c1");
    ASSERT_TRUE(found);
    EXPECT_EQ("root>p>c1", found->idPath());
    EXPECT_EQ(1, service->calls(folder));
    EXPECT_EQ(0, service->byIdCalls.load());
    // Now cached and fresh.
    EXPECT_EQ(found, handler->getItemById(folder, "c1"));
    EXPECT_EQ(1, service->calls(folder));

    // A child the listing did not find is remembered as missing...
    EXPECT_FALSE(handler->getItemById(folder, "zz"));
    const int afterMiss = service->calls(folder);
    EXPECT_FALSE(handler->getItemById(folder, "zz"));
    EXPECT_EQ(afterMiss, service->calls(folder));
    // ...until the entry expires; then it is asked for again and found.
    service->add(folder, "zz");
    clock.advance(31);
    auto later = handler->getItemById(folder, "zz");
    ASSERT_TRUE(later);
    EXPECT_GT(service->calls(folder), afterMiss);
    EXPECT_FALSE(cache->getState("root>p>zz")->nonExistent);
}

TEST_F(CacheHandler, LookupsAskTheServiceWhenItCanAndLinksFindTheirTargets) {
    service->byId = true;
    service->byName = true;
    auto link = service->add(folder, "l");
    link->m_type = "link";
    link->setProp("target_id", "t");
    auto target = fstest::item("root>p>l", "t", "/p/l");
    cache->addItem(target);

    auto found = handler->getItemById(folder, "l");
    ASSERT_TRUE(found);
    EXPECT_EQ(target, found->target());
    EXPECT_EQ(1, service->byIdCalls.load());
    EXPECT_EQ(0, service->calls(folder));

    EXPECT_FALSE(handler->getItemById(folder, "missing"));
    EXPECT_FALSE(handler->getItemById(folder, "missing"));
    EXPECT_EQ(2, service->byIdCalls.load());

    // By name: keyed by path; a missing name is remembered under its path.
    auto named = service->add(folder, "n");
    EXPECT_EQ(named, handler->getItemByName(folder, "n"));
    EXPECT_EQ(named, handler->getItemByName(folder, "n"));
    EXPECT_EQ(1, service->byNameCalls.load());
    EXPECT_FALSE(handler->getItemByName(folder, "absent"));
    EXPECT_FALSE(handler->getItemByName(folder, "absent"));
    EXPECT_EQ(2, service->byNameCalls.load());
    EXPECT_TRUE(cache->getState("/p/absent")->nonExistent);

    // A folder without a child file system has nothing to look up.
    auto bare = fstest::item("root", "b", "/b");
    EXPECT_FALSE(handler->getItemByName(bare, "x"));
    EXPECT_FALSE(cache->getState("/b/x")->nonExistent);

    // By path: the cached item when fresh, else the next handler's answer.
    EXPECT_EQ(named, handler->getItemByPath(folder, "n"));
}

TEST_F(CacheHandler, MkdirOfACachedNameAnswersFromTheCache) {
    fill(2);
    listAll(25);
    auto cached = cache->getItem("/p/c0");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached, handler->mkdir(folder, "c0"));
    EXPECT_EQ(0, service->mkdirCalls.load());

    // A new folder is made and filed; the known child count grows.
    auto made = handler->mkdir(folder, "new");
    ASSERT_TRUE(made);
    EXPECT_EQ(1, service->mkdirCalls.load());
    EXPECT_EQ(made, cache->getItem("root>p>new"));
    EXPECT_EQ(3, cache->getState(folder->idPath())->expectedCachedChildren);

    // Under a folder whose count is unknown it stays unknown.
    auto other = fstest::item("root", "o", "/o", kService);
    cache->addItem(other);
    handler->mkdir(other, "x");
    EXPECT_EQ(-1, cache->getState(other->idPath())->expectedCachedChildren);
}

TEST_F(CacheHandler, DeleteAndMoveKeepTheCacheInStep) {
    fill(3);
    listAll(25);
    // An empty delete does nothing.
    handler->del({});
    EXPECT_TRUE(service->deleted.empty());

    auto c0 = cache->getItem("root>p>c0");
    auto c1 = cache->getItem("root>p>c1");
    handler->del({c0, c1});
    EXPECT_EQ(2u, service->deleted.size());
    EXPECT_FALSE(cache->getItem("root>p>c0"));
    EXPECT_TRUE(cache->getState("root>p>c0")->nonExistent);
    EXPECT_TRUE(cache->getState("/p/c1")->nonExistent);
    EXPECT_EQ(1, cache->getState(folder->idPath())->expectedCachedChildren);
    EXPECT_EQ(handler->getParent(cache->getItem("root>p>c2")), folder);

    // Move: the old entry goes, the answer is filed under the destination.
    auto dest = fstest::item("root", "d", "/d", kService);
    cache->addItem(dest);
    auto c2 = cache->getItem("root>p>c2");
    auto moved = handler->move(c2, dest, "renamed");
    ASSERT_TRUE(moved);
    EXPECT_FALSE(cache->getItem("root>p>c2"));
    EXPECT_EQ(moved, cache->getItem("root>d>renamed"));
    EXPECT_EQ(1u, cache->getChildren(dest->idPath(), 0).size());

    for (auto call : {std::function<void()>([&] { handler->move(nullptr, dest, "x"); }),
                      std::function<void()>([&] { handler->move(c2, nullptr, "x"); })}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(22, e.code());
            EXPECT_STREQ("Invalid arguments", e.what());
        }
    }
}

TEST_F(CacheHandler, OneFolderIsListedByOneThreadAtATimeAndTwoFoldersInParallel) {
    auto second = fstest::item("root", "q", "/q", kService);
    cache->addItem(second);
    service->add(folder, "a");
    service->add(second, "b");

    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> inside;
    std::map<std::string, int> remaining{{folder->idPath(), 2}, {second->idPath(), 2}};
    int mostInOneFolder = 0;
    bool sawOtherFolder = false;
    service->onList = [&](const std::shared_ptr<FSItem>& parent) {
        std::unique_lock<std::mutex> guard(lock);
        const int here = ++inside[parent->idPath()];
        mostInOneFolder = std::max(mostInOneFolder, here);
        changed.notify_all();
        // Stay inside until a call on the other folder arrives (the folders
        // do not wait for each other) or that folder is done; a second call
        // on this folder would be counted meanwhile.
        const std::string other = parent == folder ? second->idPath() : folder->idPath();
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return inside[other] > 0 || remaining[other] == 0; });
        if (inside[other] > 0) sawOtherFolder = true;
        changed.wait_for(guard, std::chrono::milliseconds(50));
        --inside[parent->idPath()];
        --remaining[parent->idPath()];
        changed.notify_all();
    };

    auto run = [&](const std::shared_ptr<FSItem>& which) {
        ListOptions options;
        options.forceRefresh = true;
        handler->list(which, options);
    };
    std::vector<std::thread> threads;
    threads.emplace_back(run, folder);
    threads.emplace_back(run, folder);
    threads.emplace_back(run, second);
    threads.emplace_back(run, second);
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, mostInOneFolder);
    EXPECT_TRUE(sawOtherFolder);
    EXPECT_EQ(2, service->calls(folder));
    EXPECT_EQ(2, service->calls(second));
}
