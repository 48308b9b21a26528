// The cache's tables in memory: items, states, children and persistent ids.
#include "FSCache.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "AppError.h"
#include "ConfigProvider.h"
#include "Db/SimpleDb.h"
#include "FSItem.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;

namespace {

constexpr int kFSCacheInvalidArgument = 22;
const std::string kTtlSetting = "fs.cache.ttl";

// Debug lines are built only when someone will read them.
bool fsCacheTracing() { return tv_log_get_level() > 1; }

}  // namespace

uint64_t systemNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

const FieldList& CacheState::schema() {
    static const FieldList list{
        field<CacheState>(&CacheState::id, JsonAttrib("id")),
        field<CacheState>(&CacheState::errorCount, JsonAttrib("error_count")),
        field<CacheState>(&CacheState::expectedCachedChildren, JsonAttrib("expected_cached_children")),
        field<CacheState>(&CacheState::expiresAt, JsonAttrib("expires_at")),
        field<CacheState>(&CacheState::fetchedAt, JsonAttrib("fetched_at")),
        field<CacheState>(&CacheState::forceDirList, JsonAttrib("force_dir_list")),
        field<CacheState>(&CacheState::lastAccess, JsonAttrib("last_access")),
        field<CacheState>(&CacheState::lastDirListAttempted, JsonAttrib("last_dir_list_attempted")),
        field<CacheState>(&CacheState::lastDirListSucceeded, JsonAttrib("last_dir_list_succeeded")),
        field<CacheState>(&CacheState::nonExistent, JsonAttrib("non_existent")),
    };
    return list;
}

void FSCache::ChildList::append(const std::string& id) {
    // A cursor at the end would now stand before the new id.
    if (cursorValid && cursor == ids.end()) cursorValid = false;
    places[id].push_back(ids.insert(ids.end(), id));
}

std::list<std::string>::const_iterator FSCache::ChildList::at(size_t index) {
    if (index >= ids.size()) return ids.end();
    std::list<std::string>::const_iterator position = ids.begin();
    size_t from = 0;
    if (cursorValid && cursorIndex <= index) {
        position = cursor;
        from = cursorIndex;
    }
    std::advance(position, static_cast<std::ptrdiff_t>(index - from));
    return position;
}

void FSCache::ChildList::eraseFirst(const std::string& id) {
    auto found = places.find(id);
    if (found == places.end()) return;
    cursorValid = false;
    // Ids are only ever appended, so the earliest place is the first one.
    ids.erase(found->second.front());
    found->second.pop_front();
    if (found->second.empty()) places.erase(found);
}

FSCache::FSCache()
    : FSCache(Foundation::ServiceLocator::resolveNamed<Foundation::ConfigProvider>(),
              Foundation::ServiceLocator::resolveNamed<Foundation::SimpleDb>()) {}

FSCache::FSCache(std::shared_ptr<Foundation::ConfigProvider> config, std::shared_ptr<Foundation::SimpleDb> store,
                 Clock clock)
    : m_config(std::move(config)), m_store(std::move(store)), m_clock(clock ? std::move(clock) : Clock(systemNow)) {
    // Read once: a changed setting takes effect in the next process. No
    // range check: 0 or less makes every entry expire at once.
    if (m_config) m_ttlSeconds = m_config->getInt(kTtlSetting, kDefaultTtlSeconds);
}

FSCache::~FSCache() { flushToDisk(); }

void FSCache::addItem(const ItemPtr& item) {
    if (!item) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::string idPath = item->idPath();
    const std::string path = item->path();
    if (fsCacheTracing()) tv_log_dbg("FSCache::addItem[%s]", path.c_str());
    // A link carries its target's path; filing it there would hide the target.
    const bool link = item->isLinkTarget();
    m_items[idPath] = item;
    if (!link) m_items[path] = item;
    StatePtr state;
    auto found = m_states.find(idPath);
    if (found != m_states.end() && found->second) {
        state = found->second;
    } else {
        state = std::make_shared<CacheState>();
        state->id = idPath;
    }
    const uint64_t now = m_clock();
    // A key once reported missing exists again.
    state->nonExistent = false;
    state->fetchedAt = now;
    state->expiresAt = static_cast<uint64_t>(static_cast<int64_t>(now) + m_ttlSeconds);
    m_states[idPath] = state;
    if (!link) m_states[path] = state;
}

FSCache::ItemPtr FSCache::getItem(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_items.find(key);
    return found == m_items.end() ? nullptr : found->second;
}

FSCache::StatePtr FSCache::stateLocked(const std::string& key) {
    StatePtr& state = m_states[key];
    if (!state) state = std::make_shared<CacheState>();
    return state;
}

FSCache::StatePtr FSCache::getState(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return stateLocked(key);
}

void FSCache::reportNonExistingItem(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (fsCacheTracing()) tv_log_dbg("FSCache non-existing item reported: %s", key.c_str());
    if (key.empty()) return;
    auto state = std::make_shared<CacheState>();
    state->id = key;
    state->nonExistent = true;
    state->expiresAt = static_cast<uint64_t>(static_cast<int64_t>(m_clock()) + m_ttlSeconds);
    m_states[key] = state;
}

void FSCache::forceRefresh(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    StatePtr state = stateLocked(key);
    state->forceDirList = true;
    state->expiresAt = 0;
    if (fsCacheTracing()) tv_log_dbg("FSCache::forceRefresh path[%s]", key.c_str());
}

void FSCache::removeItem(const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_items.find(key);
    if (found == m_items.end()) return;
    const ItemPtr item = found->second;
    const std::string path = item ? item->path() : std::string();
    if (fsCacheTracing()) tv_log_dbg("FSCache::removeItem[%s] path[%s]", key.c_str(), path.c_str());
    m_children.erase(key);
    const std::string parent = parentIdPath(key);
    if (item && parent != key) removeChild(parent, item->id());
    m_items.erase(key);
    if (path.empty()) return;
    auto underPath = m_items.find(path);
    if (underPath == m_items.end()) return;
    // A link was never filed under its path: the entry there is its target's
    // and stays.
    if (item->isLinkTarget() && underPath->second != item) return;
    m_items.erase(underPath);
}

FSCache::ChildList& FSCache::childList(const std::string& key) { return m_children[key]; }

void FSCache::removeChild(const std::string& folderKey, const std::string& childId) {
    childList(folderKey).eraseFirst(childId);
}

void FSCache::addChild(const std::string& folderKey, const std::string& childId) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_items.find(folderKey) == m_items.end()) return;
    if (m_items.find(joinIdPath(folderKey, childId)) == m_items.end()) return;
    ChildList& list = childList(folderKey);
    if (!list.holds(childId)) list.append(childId);
}

std::vector<FSCache::ItemPtr> FSCache::getChildren(const std::string& folderKey, double earliestFetch) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<ItemPtr> result;
    const ChildList& list = childList(folderKey);
    result.reserve(list.ids.size());
    for (const std::string& id : list.ids) {
        const std::string key = joinIdPath(folderKey, id);
        if (earliestFetch != 0 && earliestFetch > static_cast<double>(stateLocked(key)->fetchedAt)) continue;
        auto found = m_items.find(key);
        if (found != m_items.end() && found->second) result.push_back(found->second);
    }
    return result;
}

std::vector<FSCache::ItemPtr> FSCache::getChildWindow(const std::string& folderKey, size_t start, size_t count,
                                                      size_t* listLength) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<ItemPtr> result;
    ChildList& list = childList(folderKey);
    if (listLength) *listLength = list.ids.size();
    if (start >= list.ids.size() || count == 0) return result;
    auto position = list.at(start);
    size_t index = start;
    result.reserve(std::min(count, list.ids.size() - start));
    for (; position != list.ids.end() && index < start + count; ++position, ++index) {
        auto found = m_items.find(joinIdPath(folderKey, *position));
        if (found != m_items.end() && found->second) result.push_back(found->second);
    }
    list.cursor = position;
    list.cursorIndex = index;
    list.cursorValid = true;
    return result;
}

size_t FSCache::countChildrenSince(const std::string& folderKey, double earliestFetch) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto listed = m_children.find(folderKey);
    if (listed == m_children.end()) return 0;
    size_t n = 0;
    for (const std::string& id : listed->second.ids) {
        const std::string key = joinIdPath(folderKey, id);
        if (m_items.find(key) == m_items.end()) continue;
        if (earliestFetch != 0) {
            auto state = m_states.find(key);
            const double fetched =
                state == m_states.end() || !state->second ? 0.0 : static_cast<double>(state->second->fetchedAt);
            if (earliestFetch > fetched) continue;
        }
        ++n;
    }
    return n;
}

void FSCache::clearChildren(const std::string& folderKey) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_children.erase(folderKey);
}

void FSCache::removeStaleChildren(const std::string& folderKey, double cutoff) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_children.find(folderKey);
    if (found == m_children.end()) return;
    // Collected first: each removal shortens the list being walked.
    std::vector<std::string> stale;
    for (const std::string& id : found->second.ids) {
        const std::string key = joinIdPath(folderKey, id);
        if (cutoff > static_cast<double>(stateLocked(key)->fetchedAt)) stale.push_back(key);
    }
    for (const std::string& key : stale) removeItem(key);
}

std::string FSCache::getPersistentId(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_idsByPath.find(path);
    if (found != m_idsByPath.end()) return std::to_string(found->second);
    const int32_t id = ++m_lastPersistentId;
    m_idsByPath[path] = id;
    m_pathsById[id].push_back(path);
    return std::to_string(id);
}

std::string FSCache::getPathForPersistentId(const std::string& folderPath, const std::string& idText) {
    if (idText.empty()) throw Foundation::AppError(kFSCacheInvalidArgument, "id cannot be empty");
    // The decimal conversion of the standard library: leading blanks
    // skipped, trailing text ignored, no number at all is no path.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(idText.c_str(), &end, 10);
    if (end == idText.c_str()) return std::string();
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw Foundation::AppError(kFSCacheInvalidArgument, "Persistent id out of range: " + idText);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const std::string& path : m_pathsById[static_cast<int32_t>(value)]) {
        const size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        if (!folder.empty()) folder.pop_back();
        if (folder == folderPath) return path;
    }
    return std::string();
}

void FSCache::movePersistentId(const std::string& oldPath, const std::string& newPath) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_idsByPath.find(oldPath);
    if (found == m_idsByPath.end()) return;
    const int32_t id = found->second;
    m_idsByPath.erase(found);
    m_idsByPath[newPath] = id;
    std::vector<std::string>& paths = m_pathsById[id];
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        if (*it != oldPath) continue;
        paths.erase(it);
        break;
    }
    paths.push_back(newPath);
}

size_t FSCache::itemCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_items.size();
}

size_t FSCache::stateCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_states.size();
}

size_t FSCache::childListCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_children.size();
}

int32_t FSCache::lastPersistentId() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_lastPersistentId;
}

}  // namespace FileSystem
}  // namespace Tavela
