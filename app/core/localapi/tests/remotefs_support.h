// What the file-locks and file-system API tests share: the remote file
// system's services in the container (configuration, a cache over a SQLite
// record store in the test's folder, the cache worker, a fresh facade) and
// a small tree handler at the end of the facade's chain, which keeps items
// by id path, records the calls that change it, and can be told to fail or
// to hold listings until several run at once.
#pragma once

#include <QElapsedTimer>

#include <algorithm>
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
#include "Db/SimpleDbSqlite.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "fs_test_support.h"

namespace remotefs {

using Tavela::FileSystem::FSItem;
using Tavela::FileSystem::IFileSystemHandler;

// An in-memory tree for the facade to call, scripted and inspected by the test from outside. Most
// handler calls go first through check, which records them and may throw, and then take m_lock
// again to read or change the two maps. Items sit in one map by id path, while child order sits in
// another as lists of id paths, so an item can be listed under several parents. Since m_lock is
// not recursive, no method may call check, add or del while holding it.
class TreeHandler : public IFileSystemHandler {
public:
    // An item below the parent's id path; folders get children lists.
    std::shared_ptr<FSItem> add(const std::string& parentKey, const std::string& id, const std::string& name,
                                const std::string& type, const std::string& path = std::string()) {
        // Without a path the item gets "/" plus its name whatever its parent, so tests that care
        // about paths of nested items must pass one.
        auto made = fstest::item(parentKey, id, path.empty() ? "/" + name : path, "tree", "tree");
        made->m_name = name;
        made->m_type = type;
        made->m_accountId = "acc";
        made->m_valid = true;
        std::lock_guard<std::mutex> guard(m_lock);
        // An id should be new under its parent: adding it again replaces the item here but lists
        // its id path a second time below.
        m_items[made->m_idPath] = made;
        auto& list = m_children[parentKey];
        list.push_back(made->m_idPath);
        return made;
    }
    // The item also listed under another parent (the same object).
    void alias(const std::string& parentKey, const std::shared_ptr<FSItem>& item) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_children[parentKey].push_back(item->m_idPath);
    }
    bool has(const std::string& idPath) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items.count(idPath) != 0;
    }
    // Returns a copy taken under the lock, so a test can compare it while other threads still add
    // calls.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override {
        check("getItemById " + parent->idPath() + " " + id);
        std::lock_guard<std::mutex> guard(m_lock);
        // The key is the parent's id path, ">" and the id, so an item is found only under the
        // parent it was added to, not under an alias.
        auto found = m_items.find(parent->idPath() + ">" + id);
        return found == m_items.end() ? nullptr : found->second;
    }
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override {
        check("getItemByName " + parent->idPath() + " " + name);
        std::lock_guard<std::mutex> guard(m_lock);
        return byName(parent->idPath(), name);
    }
    ItemPtr getItemByPath(const ItemPtr& start, const std::string& path) override {
        check("getItemByPath " + start->idPath() + " " + path);
        std::lock_guard<std::mutex> guard(m_lock);
        ItemPtr current = start;
        // Walks down one name at a time: "/docs/a.txt" looks for docs under the start, then a.txt
        // under docs. Empty parts are skipped, so "/" answers the start itself. It uses byName
        // because getItemByName would lock again and record extra calls.
        for (const std::string& part : Tavela::Foundation::splitString(path, '/')) {
            if (part.empty()) continue;
            if (!current) return nullptr;
            current = byName(current->idPath(), part);
        }
        return current;
    }
    // Neither recorded nor made to fail, as it does not go through check.
    ItemPtr getParent(const ItemPtr& item) override {
        if (!item) return nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_items.find(Tavela::FileSystem::parentIdPath(item->idPath()));
        return found == m_items.end() ? nullptr : found->second;
    }
    ItemList list(const ItemPtr& parent, Tavela::FileSystem::ListOptions&) override {
        check("list " + parent->idPath());
        // Waits before the lock is taken for reading, so the listing shows the tree as it is after
        // the hold.
        holdListing();
        std::lock_guard<std::mutex> guard(m_lock);
        ItemList out;
        // A parent with no list yet gets an empty one, so an unknown folder lists as empty.
        for (const auto& key : m_children[parent->idPath()]) out.push_back(m_items[key]);
        return out;
    }
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override {
        check("mkdir " + parent->idPath() + " " + name);
        // The id comes from the name: "docs" becomes "new-docs", which lets a test work out the
        // new item's id path beforehand.
        return add(parent->idPath(), "new-" + name, name, "folder");
    }
    ItemPtr mkfile(const ItemPtr& parent, const std::string& name) override {
        check("mkfile " + parent->idPath() + " " + name);
        return add(parent->idPath(), "new-" + name, name, "file");
    }
    void del(const ItemList& items) override {
        for (const auto& item : items) {
            check("del " + item->idPath());
            // The guard lives for one turn of the loop, so it is released before check locks again
            // for the next item.
            std::lock_guard<std::mutex> guard(m_lock);
            m_items.erase(item->idPath());
            auto& siblings = m_children[Tavela::FileSystem::parentIdPath(item->idPath())];
            siblings.erase(std::remove(siblings.begin(), siblings.end(), item->idPath()), siblings.end());
        }
    }
    ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) override {
        check("move " + item->idPath() + " " + destination->idPath() + " " + newName);
        // Goes through del, so a move leaves two records, "move ..." and then "del ...". The
        // result is a new object with the old id and type; pointers to the old one keep the old id
        // path.
        del({item});
        return add(destination->idPath(), item->id(), newName, item->type());
    }

    // The next calls throw this error instead of answering.
    void failWith(int code, const std::string& message) {
        // The message is the switch: an empty one ends the failing, whatever the code.
        std::lock_guard<std::mutex> guard(m_lock);
        m_failCode = code;
        m_failMessage = message;
    }
    // Listings wait until this many run at once (or a generous bound passes).
    void holdListingsUntil(int together) { m_together = together; }
    int mostListingsAtOnce() const { return m_most.load(); }
    std::vector<std::thread::id> listingThreads() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_listingThreads;
    }

private:
    // The caller must hold m_lock. Among children of the same name the first one added wins.
    ItemPtr byName(const std::string& parentKey, const std::string& name) {
        for (const auto& key : m_children[parentKey])
            if (m_items[key]->name() == name) return m_items[key];
        return nullptr;
    }
    void check(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded before the throw, so calls that were made to fail appear in calls() too.
        m_calls.push_back(call);
        if (!m_failMessage.empty()) throw Tavela::Foundation::AppError(m_failCode, m_failMessage);
    }
    // With holdListingsUntil(3), two listings wait here; the third raises m_most to 3 and wakes
    // them. The wait gives up m_lock, which is what lets the others get in. As m_most never falls,
    // later listings then pass at once.
    void holdListing() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_listingThreads.push_back(std::this_thread::get_id());
        const int now = ++m_inFlight;
        if (now > m_most) m_most = now;
        m_wake.notify_all();
        m_wake.wait_for(guard, std::chrono::seconds(20), [this] { return m_most.load() >= m_together.load(); });
        --m_inFlight;
    }

    // Guards everything below except the two atomics, which are also read or set without it.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<std::string, std::shared_ptr<FSItem>> m_items;
    std::map<std::string, std::vector<std::string>> m_children;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_listingThreads;
    int m_failCode = 0;
    std::string m_failMessage;
    // At 0 no listing waits, since m_most is at least 1 by the time it is compared.
    std::atomic<int> m_together{0};
    std::atomic<int> m_most{0};
    int m_inFlight = 0;
};

// The services a facade needs, registered anew for each test; the cache
// keeps its records in a SQLite file in the given folder.
struct RemoteServices {
    explicit RemoteServices(const std::string& folder) {
        using Tavela::Foundation::ServiceLocator;
        using namespace Tavela::FileSystem;
        // The order matters: the cache is built from the configuration and the store, and the tree
        // joins the facade only once that exists. The configuration is ready before this body
        // runs, through its member initializer.
        registerItemTypes();
        store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(folder + "/cache.db");
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config);
        ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);
        cache = std::make_shared<FSCache>(config, store);
        ServiceLocator::registerInstance<FSCache>(cache);
        ServiceLocator::registerInstance<FSCacheWorker>(std::make_shared<FSCacheWorker>());
        facade = std::make_shared<FileSystem>();
        ServiceLocator::registerInstance<FileSystem>(facade);
        tree = std::make_shared<TreeHandler>();
        facade->addHandler(tree);
    }
    std::shared_ptr<fstest::MapConfig> config = std::make_shared<fstest::MapConfig>();
    std::shared_ptr<Tavela::Foundation::SimpleDbSqlite> store;
    std::shared_ptr<Tavela::FileSystem::FSCache> cache;
    std::shared_ptr<Tavela::FileSystem::FileSystem> facade;
    // Kept beside the facade so that a test can fill the tree, make it fail and read its calls
    // directly.
    std::shared_ptr<TreeHandler> tree;
};

}  // namespace remotefs
