// Marking cached folders for a refresh.
#include "FSCacheWorker.h"

#include "FSCache.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

FSCacheWorker::FSCacheWorker() : FSCacheWorker(Foundation::ServiceLocator::resolveNamed<FSCache>()) {}

FSCacheWorker::FSCacheWorker(std::shared_ptr<FSCache> cache) : m_cache(std::move(cache)) {}

FSCacheWorker::~FSCacheWorker() = default;

void FSCacheWorker::requestRefresh(const std::string& idPath) {
    if (tv_log_get_level() > 1) tv_log_dbg("FSCacheWroker::requestRefresh - %s", idPath.c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    auto state = m_cache->getState(idPath);
    if (state->id.empty()) return;
    state->forceDirList = true;
    state->expiresAt = 0;
    if (!m_cache->getItem(state->id)) tv_log_err("FSCacheWorker - Found state without corresponding item.");
}

}  // namespace FileSystem
}  // namespace Tavela
