// Paged listings from the cache, look-ups with negative entries, and the
// cache upkeep after mkdir, mkfile, del and move.
#include "CacheFSHandler.h"

#include <algorithm>

#include "AppError.h"
#include "ConfigProvider.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FSItem.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;

namespace {

constexpr int kCacheFSHandlerInvalidArgument = 22;
const std::string kListLimitSetting = "fs.list.limit";
const std::string kLinkType = "link";
const std::string kTargetIdProp = "target_id";

// Trace lines are built only when debug detail is asked for.
bool tracing() { return tv_log_get_level() > 1; }

}  // namespace

CacheFSHandler::CacheFSHandler()
    : m_cache(ServiceLocator::resolveNamed<FSCache>()), m_worker(ServiceLocator::resolveNamed<FSCacheWorker>()) {
    m_cache->loadFromDisk();
}

CacheFSHandler::~CacheFSHandler() = default;

int32_t CacheFSHandler::readListLimit() {
    if (ServiceLocator::isRegistered<Foundation::ConfigProvider>())
        m_listLimit =
            ServiceLocator::resolveNamed<Foundation::ConfigProvider>()->getInt(kListLimitSetting, kDefaultListLimit);
    return m_listLimit;
}

CacheFSHandler::ItemList CacheFSHandler::list(const ItemPtr& parent, ListOptions& options) {
    if (!parent) return ItemList();
    auto holder = m_keys.lock(parent->idPath());
    holder.lock();
    if (readListLimit() < options.offset) options.finished = true;
    return listPage(parent, options);
}

CacheFSHandler::ItemList CacheFSHandler::listPage(const ItemPtr& parent, ListOptions& options) {
    const std::string key = parent->idPath();
    const std::string path = parent->path();
    const uint64_t now = m_cache->now();
    auto state = m_cache->getState(key);

    if (!options.skipAccessCheck) {
        if (tracing()) tv_log_dbg("CacheFSHandler list[%s] path accessed", path.c_str());
        state->lastAccess = now;
        if (state->isExpired(now) && state->errorCount == 0) {
            if (tracing()) tv_log_dbg("CacheFSHandler [%s] list requested for expired dir", path.c_str());
            if (options.refreshIfExpired)
                options.forceRefresh = true;
            else
                m_worker->requestRefresh(key);
        }
    }
    if (state->lastAccess == 0) state->lastAccess = now;
    if (state->forceDirList) options.forceRefresh = true;
    if (options.forceRefresh) {
        if (tracing()) tv_log_dbg("CacheFSHandler list[%s] force refresh flag is set", path.c_str());
        return fetchPage(parent, options);
    }

    if (tracing()) tv_log_dbg("CacheFSHandler list[%s] force refresh flag is not set", path.c_str());
    if (options.page <= 1) options.total = state->expectedCachedChildren;
    ItemList page;
    int64_t start = 0;
    int64_t end = 0;
    if (options.page != 0 && options.perPage != 0) {
        // A negative offset or page size is read as none.
        start = std::max<int64_t>(0, options.offset);
        end = start + std::max<int64_t>(0, options.perPage);
        size_t cachedCount = 0;
        m_cache->getChildWindow(key, 0, 0, &cachedCount);
        const int64_t cached = static_cast<int64_t>(cachedCount);
        if (options.total != -1) {
            end = std::min<int64_t>(end, options.total);
            if (start >= options.total) {
                if (tracing())
                    tv_log_dbg("CacheFSHandler list[%s] starting offset[%d] > expected children[%d]", path.c_str(),
                               static_cast<int>(start), static_cast<int>(end));
                options.finished = true;
                return ItemList();
            }
            if (end == cached) {
                if (tracing()) tv_log_dbg("CacheFSHandler list[%s] reached last page", path.c_str());
                options.finished = true;
            }
        }
        if (end <= cached) {
            if (tracing())
                tv_log_dbg("CacheFSHandler list[%s] request for window[%d - %d] serviced by cache", path.c_str(),
                           static_cast<int>(start), static_cast<int>(end));
            page = m_cache->getChildWindow(key, static_cast<size_t>(start), static_cast<size_t>(end - start));
        }
    } else {
        ItemList all = m_cache->getChildren(key, 0);
        if (!all.empty()) {
            if (tracing()) tv_log_dbg("CacheFSHandler list[%s] non-paged request serviced by cache", path.c_str());
            options.offset += static_cast<int32_t>(all.size());
            options.finished = true;
            return all;
        }
    }

    if (page.empty() && !options.finished) {
        if (tracing())
            tv_log_dbg("CacheFSHandler list[%s] cache miss for window[%d - %d] expected[%d]", path.c_str(),
                       static_cast<int>(start), static_cast<int>(end), static_cast<int>(options.total));
        return fetchPage(parent, options);
    }
    options.offset += static_cast<int32_t>(page.size());
    return page;
}

CacheFSHandler::ItemList CacheFSHandler::fetchPage(const ItemPtr& parent, ListOptions& options) {
    const std::string key = parent->idPath();
    const std::string path = parent->path();
    auto state = m_cache->getState(key);
    if (options.page <= 1) {
        state->lastDirListAttempted = m_cache->now();
        state->expectedCachedChildren = -1;
        state->listedIds.clear();
    }
    ItemList fetched = next ? next->list(parent, options) : ItemList();
    state->lastDirListSucceeded = m_cache->now();
    if (state->errorCount != 0) {
        if (tracing()) tv_log_dbg("CacheFSHandler list[%s] resetting error count for", path.c_str());
        state->errorCount = 0;
    }

    const int32_t limit = readListLimit();
    const int64_t room = std::max<int64_t>(0, static_cast<int64_t>(limit) - options.offset);
    if (static_cast<int64_t>(fetched.size()) > room) fetched.resize(static_cast<size_t>(room));
    // A service that answers an empty slot has nothing to file there.
    fetched.erase(std::remove(fetched.begin(), fetched.end(), nullptr), fetched.end());
    // A server that ignores the page asked for answers the same children
    // again: they are returned once, and a page with nothing new ends the
    // listing.
    const bool answered = !fetched.empty();
    fetched.erase(std::remove_if(fetched.begin(), fetched.end(),
                                 [&](const ItemPtr& item) { return !state->listedIds.insert(item->id()).second; }),
                  fetched.end());
    if (answered && fetched.empty()) {
        tv_log_msg("CacheFSHandler list[%s] page %d brought no new child; the listing ends", path.c_str(),
                   static_cast<int>(options.page));
        options.finished = true;
    }
    for (const auto& item : fetched) {
        m_cache->addItem(item);
        m_cache->addChild(key, item->id());
        ++options.offset;
    }

    const double since = static_cast<double>(state->lastDirListAttempted);
    const int64_t count = static_cast<int64_t>(m_cache->countChildrenSince(key, since));
    if (options.total == -1 && options.finished) {
        if (tracing())
            tv_log_dbg("CacheFSHandler list[%s] finished flag is set, update num expected items", path.c_str());
        options.total = static_cast<int32_t>(count);
    }
    if (!options.finished) {
        if (count >= limit) {
            if (tracing()) tv_log_dbg("CacheFSHandler list[%s] max items reached, setting finish flag", path.c_str());
            options.finished = true;
        }
        if (!options.finished && options.total != -1 && count >= options.total) {
            if (tracing())
                tv_log_dbg("CacheFSHandler list[%s] expected number of items reached, setting finish flag",
                           path.c_str());
            options.finished = true;
        }
    }
    if (fetched.empty()) {
        if (tracing())
            tv_log_dbg("CacheFSHandler list[%s] server returned no results, setting finish flag", path.c_str());
        options.finished = true;
    }
    if (options.finished) {
        if (tracing()) tv_log_dbg("CacheFSHandler list[%s] finish flag is set, finalizing state", path.c_str());
        state->expectedCachedChildren = options.total;
        state->forceDirList = false;
        m_cache->removeStaleChildren(key, since);
    }
    return fetched;
}

void CacheFSHandler::listAll(const ItemPtr& parent) {
    ListOptions options;
    options.page = 1;
    options.perPage = kListAllPageSize;
    for (; options.page <= kListAllMaxPages; ++options.page) {
        listPage(parent, options);
        if (options.finished) break;
    }
}

template <class Ask>
CacheFSHandler::ItemPtr CacheFSHandler::askOrList(const ItemPtr& parent, const std::string& key, const ItemPtr& stale,
                                                  bool supported, Ask ask) {
    if (supported) return ask();
    // A stale child would be served again by a fresh listing of its folder.
    if (stale) m_cache->getState(parent->idPath())->forceDirList = true;
    listAll(parent);
    return m_cache->getItem(key);
}

CacheFSHandler::ItemPtr CacheFSHandler::getItemById(const ItemPtr& parent, const std::string& id) {
    if (!parent) return nullptr;
    const std::string key = joinIdPath(parent->idPath(), id);
    if (auto cached = m_cache->getItem(key)) {
        if (!m_cache->getState(key)->isExpired(m_cache->now())) return cached;
        if (tracing())
            tv_log_dbg("CacheFSHandler cached item is stale[%s]",
                       Foundation::joinPath(parent->path(), cached->name()).c_str());
    }

    auto holder = m_keys.lock(parent->idPath());
    holder.lock();
    ItemPtr cached = m_cache->getItem(key);
    auto state = m_cache->getState(key);
    const bool fresh = !state->isExpired(m_cache->now());
    if (state->nonExistent && fresh) return nullptr;
    if (cached && fresh) return cached;

    auto handler = ServiceLocator::resolveNamed<IFileSystemHandler>(parent->childFileSystem());
    ItemPtr answer = askOrList(parent, key, cached, handler->supportsGetItemById(), [&]() -> ItemPtr {
        if (tracing()) tv_log_dbg("CacheFSHandler getItemById[%s] id[%s]", parent->path().c_str(), id.c_str());
        ItemPtr found = next ? next->getItemById(parent, id) : nullptr;
        if (found && found->type() == kLinkType) {
            if (auto target = m_cache->getItem(joinIdPath(found->idPath(), found->getProp(kTargetIdProp))))
                found->setTarget(target);
        }
        return found;
    });
    if (!answer) {
        m_cache->reportNonExistingItem(key);
        return nullptr;
    }
    m_cache->addItem(answer);
    m_cache->addChild(parent->idPath(), answer->id());
    return answer;
}

CacheFSHandler::ItemPtr CacheFSHandler::getItemByName(const ItemPtr& parent, const std::string& name) {
    if (!parent) return nullptr;
    const std::string key = Foundation::joinPath(parent->path(), name);
    if (auto cached = m_cache->getItem(key)) {
        if (!m_cache->getState(cached->idPath())->isExpired(m_cache->now())) return cached;
        if (tracing()) tv_log_dbg("CacheFSHandler cached item is stale[%s]", key.c_str());
    }

    auto holder = m_keys.lock(parent->path());
    holder.lock();
    ItemPtr cached = m_cache->getItem(key);
    auto state = m_cache->getState(key);
    const bool fresh = !state->isExpired(m_cache->now());
    if (state->nonExistent && fresh) return nullptr;
    if (cached && fresh) return cached;
    if (parent->childFileSystem().empty()) return nullptr;

    auto handler = ServiceLocator::resolveNamed<IFileSystemHandler>(parent->childFileSystem());
    ItemPtr answer = askOrList(parent, key, cached, handler->supportsGetItemByName(), [&]() -> ItemPtr {
        if (tracing()) tv_log_dbg("CacheFSHandler getItemByName[%s] id[%s]", parent->path().c_str(), name.c_str());
        return next ? next->getItemByName(parent, name) : nullptr;
    });
    if (!answer) {
        m_cache->reportNonExistingItem(key);
        return nullptr;
    }
    m_cache->addItem(answer);
    m_cache->addChild(parent->idPath(), answer->id());
    return answer;
}

CacheFSHandler::ItemPtr CacheFSHandler::getItemByPath(const ItemPtr& parent, const std::string& path) {
    if (parent) {
        const std::string key = Foundation::joinPath(parent->path(), path);
        auto cached = m_cache->getItem(key);
        if (cached && !m_cache->getState(cached->idPath())->isExpired(m_cache->now())) return cached;
    }
    return next ? next->getItemByPath(parent, path) : nullptr;
}

CacheFSHandler::ItemPtr CacheFSHandler::mkentry(const ItemPtr& parent, const std::string& name, bool folder) {
    if (!parent) return nullptr;
    auto holder = m_keys.lock(parent->idPath());
    holder.lock();
    if (auto cached = m_cache->getItem(Foundation::joinPath(parent->path(), name))) return cached;
    if (tracing())
        tv_log_dbg(folder ? "CacheFSHandler mkdir[%s] name[%s]" : "CacheFSHandler mkfile[%s] name[%s]",
                   parent->path().c_str(), name.c_str());
    ItemPtr made = next ? (folder ? next->mkdir(parent, name) : next->mkfile(parent, name)) : nullptr;
    if (!made) return nullptr;
    auto state = m_cache->getState(parent->idPath());
    if (state->expectedCachedChildren != -1) ++state->expectedCachedChildren;
    m_cache->addItem(made);
    m_cache->addChild(parent->idPath(), made->id());
    return made;
}

CacheFSHandler::ItemPtr CacheFSHandler::mkdir(const ItemPtr& parent, const std::string& name) {
    return mkentry(parent, name, true);
}

CacheFSHandler::ItemPtr CacheFSHandler::mkfile(const ItemPtr& parent, const std::string& name) {
    return mkentry(parent, name, false);
}

CacheFSHandler::ItemPtr CacheFSHandler::getParent(const ItemPtr& item) {
    if (!item) return nullptr;
    return m_cache->getItem(parentIdPath(item->idPath()));
}

void CacheFSHandler::del(const ItemList& items) {
    if (items.empty()) return;
    const std::string folderKey = items.front() ? parentIdPath(items.front()->idPath()) : std::string();
    // The items leave the cache only once the server has deleted them. When
    // it refused some (or all), which ones went is not known here: the
    // folder's next listing asks the server.
    try {
        if (next) next->del(items);
    } catch (...) {
        m_cache->forceRefresh(folderKey);
        throw;
    }
    for (const auto& item : items)
        if (item) m_cache->clearChildren(item->idPath());
    auto holder = m_keys.lock(folderKey);
    holder.lock();
    int32_t removed = 0;
    for (const auto& item : items) {
        if (!item) continue;
        if (tracing()) tv_log_dbg("CacheFSHandler del[%s]", item->path().c_str());
        m_cache->removeItem(item->idPath());
        m_cache->reportNonExistingItem(item->idPath());
        m_cache->reportNonExistingItem(item->path());
        ++removed;
    }
    auto state = m_cache->getState(folderKey);
    if (state->expectedCachedChildren != -1)
        state->expectedCachedChildren = std::max<int32_t>(0, state->expectedCachedChildren - removed);
}

CacheFSHandler::ItemPtr CacheFSHandler::move(const ItemPtr& item, const ItemPtr& destination,
                                             const std::string& newName) {
    if (!item || !destination) throw AppError(kCacheFSHandlerInvalidArgument, "Invalid arguments");
    if (tracing())
        tv_log_dbg("CacheFSHandler move[%s] to [%s]", item->path().c_str(),
                   Foundation::joinPath(destination->path(), newName).c_str());
    auto holder = m_keys.lock(item->idPath());
    holder.lock();
    m_cache->clearChildren(item->idPath());
    m_cache->removeItem(item->idPath());
    ItemPtr moved = next ? next->move(item, destination, newName) : nullptr;
    if (moved) {
        m_cache->addItem(moved);
        m_cache->addChild(destination->idPath(), moved->id());
    }
    return moved;
}

}  // namespace FileSystem
}  // namespace Tavela
