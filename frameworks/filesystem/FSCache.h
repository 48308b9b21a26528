// The process-wide cache of the remote tree: items filed by key (id path,
// and path unless the item is a link), a cache state per key with the times
// that decide staleness, the ordered children of each folder, and stable
// numeric ids for items that servers address by path. A passive store: the
// handlers fill and prune it; it never asks a server. It is written to the
// record store when it is destroyed and read back once at start-up
// (flushToDisk, loadFromDisk; FSCacheStorage.cpp).
//
// Thread rule: one recursive lock guards every table; every public operation
// holds it from start to end. The lock does not cover the fields of a state
// a caller holds and writes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Attribute.h"
#include "TypeName.h"

namespace Tavela {
namespace Foundation {
class ConfigProvider;
class SimpleDb;
}  // namespace Foundation

namespace FileSystem {

class FSItem;

// Seconds since 1970-01-01 UTC from the system clock, truncated.
uint64_t systemNow();

// The times and flags of one cache key. Handed out as the object itself: a
// state filed under two keys is one object.
struct CacheState {
    TAVELA_JSON_RECORD(CacheState)

    // now at or after "expires_at".
    bool isExpired(uint64_t now) const { return now >= expiresAt; }
    bool isExpired() const { return isExpired(systemNow()); }

    std::string id;                       // key of the item the state was made for
    uint64_t errorCount = 0;              // failed refreshes
    int32_t expectedCachedChildren = -1;  // children of the last complete listing; -1 unknown
    uint64_t expiresAt = 0;               // end of validity
    uint64_t fetchedAt = 0;               // when addItem last filed the item
    bool forceDirList = false;            // the next listing goes to the server
    uint64_t lastAccess = 0;              // last listing asked for
    uint64_t lastDirListAttempted = 0;    // start of the last server listing of page one
    uint64_t lastDirListSucceeded = 0;    // end of the last server listing
    bool nonExistent = false;             // negative entry; never stored
    // The children the running listing of the folder has returned so far,
    // by id (from its first page on); never stored.
    std::unordered_set<std::string> listedIds;
};

class FSCache {
public:
    using Clock = std::function<uint64_t()>;
    using ItemPtr = std::shared_ptr<FSItem>;
    using StatePtr = std::shared_ptr<CacheState>;

    static constexpr int kDefaultTtlSeconds = 30;

    // The configuration provider and the record store from the service
    // container (empty name); reads "fs.cache.ttl" once (default 30).
    FSCache();
    // The same with the services and the clock given; an empty store means
    // nothing is loaded or flushed.
    FSCache(std::shared_ptr<Foundation::ConfigProvider> config, std::shared_ptr<Foundation::SimpleDb> store,
            Clock clock = systemNow);
    // Flushes to the record store, then frees the tables.
    virtual ~FSCache();
    FSCache(const FSCache&) = delete;
    FSCache& operator=(const FSCache&) = delete;

    // The cache's "now" (seconds), for callers that test expiry.
    uint64_t now() const { return m_clock(); }
    int32_t ttlSeconds() const { return m_ttlSeconds; }

    // Files the item under its id path and, unless it is a link, its path;
    // its state gets "fetched_at" now and "expires_at" now plus the lifetime.
    void addItem(const ItemPtr& item);
    ItemPtr getItem(const std::string& key);
    // Never empty: a key without a state gets a new one, filed under it.
    StatePtr getState(const std::string& key);
    // A negative entry for the key, valid for the lifetime. Empty key: nothing.
    void reportNonExistingItem(const std::string& key);
    // The key's next listing goes to the server.
    void forceRefresh(const std::string& key);
    // Drops the item filed under the key, its children list, its id in its
    // parent's list and the entry under its path (for a link only when that
    // entry is the link itself). States stay.
    void removeItem(const std::string& key);
    // Appends the child's id to the folder's list when both are filed and
    // the list does not hold it yet.
    void addChild(const std::string& folderKey, const std::string& childId);
    // The filed children in list order; with a non-zero earliest fetch time
    // only those fetched at or after it.
    std::vector<ItemPtr> getChildren(const std::string& folderKey, double earliestFetch);
    // Positions start .. start+count-1 of the folder's list, without a
    // scan of the whole list: a page that follows the last one asked for
    // starts where that one ended. Ids without a filed item are skipped.
    // The list's length (all positions) goes to listLength when given.
    std::vector<ItemPtr> getChildWindow(const std::string& folderKey, size_t start, size_t count,
                                        size_t* listLength = nullptr);
    // How many filed children were fetched at or after the time.
    size_t countChildrenSince(const std::string& folderKey, double earliestFetch);
    void clearChildren(const std::string& folderKey);
    // Removes the children fetched before the cut-off.
    void removeStaleChildren(const std::string& folderKey, double cutoff);

    // The path's stable id as decimal text; a new path gets the next number.
    std::string getPersistentId(const std::string& path);
    // The path filed under the id whose folder is folderPath; "" when none.
    // AppError 22 "id cannot be empty"; AppError 22 for an id beyond 32 bits.
    std::string getPathForPersistentId(const std::string& folderPath, const std::string& idText);
    void movePersistentId(const std::string& oldPath, const std::string& newPath);

    // The record store (FSCacheStorage.cpp). Errors are logged, not thrown.
    void loadFromDisk();
    void flushToDisk();

    // Counts, for logs and tests.
    size_t itemCount();
    size_t stateCount();
    size_t childListCount();
    int32_t lastPersistentId();

private:
    // A folder's children in the order they were first added, with the
    // places of each id, so that membership and removal are look-ups rather
    // than scans. (A list read from storage may hold an id twice.)
    struct ChildList {
        ChildList() = default;
        // The places point into this list: never copied, only moved.
        ChildList(const ChildList&) = delete;
        ChildList& operator=(const ChildList&) = delete;
        // A moved list forgets its cursor (the end position does not move
        // with it).
        ChildList(ChildList&& other) noexcept : ids(std::move(other.ids)), places(std::move(other.places)) {}
        ChildList& operator=(ChildList&& other) noexcept {
            ids = std::move(other.ids);
            places = std::move(other.places);
            cursorValid = false;
            other.cursorValid = false;
            return *this;
        }

        std::list<std::string> ids;
        std::unordered_map<std::string, std::deque<std::list<std::string>::iterator>> places;
        // Where the last window ended, so that paging forward walks only
        // the page itself. Dropped by every removal.
        std::list<std::string>::const_iterator cursor;
        size_t cursorIndex = 0;
        bool cursorValid = false;

        void append(const std::string& id);
        void eraseFirst(const std::string& id);
        // The list position of the index (0 .. size).
        std::list<std::string>::const_iterator at(size_t index);
        bool holds(const std::string& id) const { return places.count(id) != 0; }
        std::vector<std::string> toVector() const { return std::vector<std::string>(ids.begin(), ids.end()); }
    };

    // Both assume the lock is held.
    ChildList& childList(const std::string& key);
    void removeChild(const std::string& folderKey, const std::string& childId);
    StatePtr stateLocked(const std::string& key);

    void flushLocked();
    void loadLocked();

    std::shared_ptr<Foundation::ConfigProvider> m_config;
    std::shared_ptr<Foundation::SimpleDb> m_store;
    Clock m_clock;
    std::recursive_mutex m_lock;
    std::map<std::string, ItemPtr> m_items;
    std::map<std::string, StatePtr> m_states;
    std::map<std::string, ChildList> m_children;
    std::map<std::string, int32_t> m_idsByPath;
    std::map<int32_t, std::vector<std::string>> m_pathsById;
    int32_t m_lastPersistentId = 0;
    int32_t m_ttlSeconds = kDefaultTtlSeconds;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_STRUCT_NAME(Tavela::FileSystem::CacheState)
TAVELA_CLASS_NAME(Tavela::FileSystem::FSCache)
