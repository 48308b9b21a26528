// The facade: the chain's head and the root items.
#include "FileSystem.h"

#include "AppError.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FSItemTypes.h"
#include "ServiceContainer.h"

namespace Tavela {
namespace FileSystem {

namespace {
constexpr int kFileSystemInvalidArgument = 22;
}

FileSystem::FileSystem()
    : m_cache(Foundation::ServiceLocator::resolveNamed<FSCache>()),
      m_worker(Foundation::ServiceLocator::resolveNamed<FSCacheWorker>()) {}

FileSystem::~FileSystem() = default;

void FileSystem::addHandler(const std::shared_ptr<IFileSystemHandler>& handler) {
    if (!handler) throw Foundation::AppError(kFileSystemInvalidArgument, "Handler is null");
    std::lock_guard<std::mutex> guard(m_lock);
    m_handlers.push_back(handler);
    handler->setNext(next);
    next = handler;
}

std::shared_ptr<FSItem> FileSystem::getRoot(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (auto cached = m_cache->getItem(name)) return cached;
    auto root = std::make_shared<RootFSItem>(name);
    m_cache->addItem(root);
    return root;
}

}  // namespace FileSystem
}  // namespace Tavela
