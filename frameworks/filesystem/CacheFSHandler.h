// The caching handler of the chain: answers look-ups and folder pages from
// the file-system cache while they are fresh, passes them on when they are
// missing or stale and files what comes back, serves later pages of a
// listing as windows of the cached child list, and keeps the cache in step
// when folders and files are made, items deleted or moved.
//
// A folder's listing state lives in its CacheState: a listing from the
// server starts with page 1 ("last_dir_list_attempted" set, the expected
// child count unknown) and ends with the page that sets `finished` (the
// count fixed, the forced flag cleared, children the listing did not see
// dropped).
//
// Thread rule: callable from any thread. A keyed lock serialises the work on
// one folder: list, getItemById, mkdir and mkfile lock the parent's id
// path, getItemByName the parent's path, del the first item's parent id
// path, move the moved item's id path; getItemByPath and getParent take no
// lock. No key is locked twice on one thread (listAll runs the page steps
// itself for that reason). The cache guards each of its own operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "IFileSystemHandler.h"
#include "MultiMutex.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class FSCache;
class FSCacheWorker;

class CacheFSHandler : public IFileSystemHandler {
public:
    static constexpr int32_t kDefaultListLimit = 1000;
    // The pages of listAll, and how many it takes at most.
    static constexpr int32_t kListAllPageSize = 1000;
    static constexpr int32_t kListAllMaxPages = 99;

    // The cache and the refresh service from the service container (the
    // container's error when one is missing); loads the cache from disk.
    CacheFSHandler();
    ~CacheFSHandler() override;

    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override;
    // The cached item when fresh, else the next handler's answer (not filed).
    ItemPtr getItemByPath(const ItemPtr& parent, const std::string& path) override;
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    // A name already cached in the folder is answered from the cache.
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override;
    ItemPtr mkfile(const ItemPtr& parent, const std::string& name) override;
    // From the cache only.
    ItemPtr getParent(const ItemPtr& item) override;
    // The cache is changed first; a failure behind leaves it changed.
    void del(const ItemList& items) override;
    // AppError 22 "Invalid arguments" without an item or a destination.
    ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) override;

    int32_t listLimit() const { return m_listLimit.load(); }

private:
    // One page: access and expiry, the cached window, or a fetch. Called
    // with the folder's key locked.
    ItemList listPage(const ItemPtr& parent, ListOptions& options);
    ItemList fetchPage(const ItemPtr& parent, ListOptions& options);
    // Every page of the folder into the cache (pages discarded).
    void listAll(const ItemPtr& parent);
    // "fs.list.limit" when a configuration provider is registered.
    int32_t readListLimit();
    ItemPtr mkentry(const ItemPtr& parent, const std::string& name, bool folder);
    // The next handler's answer for a look-up whose freshness failed.
    template <class Ask>
    ItemPtr askOrList(const ItemPtr& parent, const std::string& key, const ItemPtr& stale, bool supported, Ask ask);

    Foundation::MultiMutex m_keys;
    std::shared_ptr<FSCache> m_cache;
    std::shared_ptr<FSCacheWorker> m_worker;
    std::atomic<int32_t> m_listLimit{kDefaultListLimit};
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::CacheFSHandler)
