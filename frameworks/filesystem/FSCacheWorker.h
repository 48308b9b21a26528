// The refresh service of cached folders: marks a folder's cache state so
// that its next listing goes to the server. It runs no thread of its own;
// the caching handler asks it when a listing finds an expired folder that
// is not to be refreshed at once.
//
// Thread rule: callable from any thread; requestRefresh holds the worker's
// mutex while it changes a state.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class FSCache;

class FSCacheWorker {
public:
    // The cache from the service container (the container's error when it
    // has none).
    FSCacheWorker();
    explicit FSCacheWorker(std::shared_ptr<FSCache> cache);
    virtual ~FSCacheWorker();
    FSCacheWorker(const FSCacheWorker&) = delete;
    FSCacheWorker& operator=(const FSCacheWorker&) = delete;

    // The state under the id path gets "force_dir_list" and expires now,
    // unless it was made by a look-up before any item was filed under the
    // key (such a state carries no "id").
    virtual void requestRefresh(const std::string& idPath);

private:
    std::mutex m_lock;
    std::shared_ptr<FSCache> m_cache;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FSCacheWorker)
