// The process-wide entry point of the remote tree: owns the handler chain
// (the handler added last is asked first) and files root items in the
// file-system cache. Every handler operation on the facade goes to the head
// of the chain.
//
// Thread rule: the facade's mutex is held only inside addHandler and getRoot,
// never while a call travels the chain.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class FSCache;
class FSCacheWorker;

class FileSystem : public IFileSystemHandler {
public:
    // Takes the cache and the cache worker from the service container (empty
    // name); the container's error when either is missing.
    FileSystem();
    ~FileSystem() override;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Makes the handler the new head of the chain, its next the old head.
    // AppError 22 "Handler is null" for an empty handler.
    void addHandler(const std::shared_ptr<IFileSystemHandler>& handler);
    // The root item of that name from the cache; made and filed there on the
    // first call. Each name is a tree of its own.
    std::shared_ptr<FSItem> getRoot(const std::string& name);
    std::shared_ptr<FSCache> cache() const { return m_cache; }

private:
    std::mutex m_lock;  // guards the handler list, the head and root creation
    std::shared_ptr<FSCache> m_cache;
    std::shared_ptr<FSCacheWorker> m_worker;
    std::vector<std::shared_ptr<IFileSystemHandler>> m_handlers;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FileSystem)
