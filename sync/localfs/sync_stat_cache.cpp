// The stat cache of a pair's local file system (see sync_stat_cache.h).
#include "sync_stat_cache.h"

#include "tvplatform/tv_log.h"

namespace {

// The cache's own lines are the runtime's most detailed ones.
bool Detail() { return tv_log_get_level() >= 2; }

}  // namespace

Sync_stat_cache::Sync_stat_cache(size_t limit) : limit_(limit) {}

bool Sync_stat_cache::Find(const std::string& path, tv_stat* out, uint64_t* ticket, const char* prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    *ticket = generation_;
    if (!Enabled()) return false;
    const auto it = map_.find(path);
    if (it == map_.end()) {
        if (Detail()) tv_log_dbg("%s stat-cache miss path=%s", prefix, path.c_str());
        ++misses_;
        return false;
    }
    if (Detail()) tv_log_dbg("%s stat-cache hit path=%s", prefix, path.c_str());
    ++hits_;
    *out = it->second;
    return true;
}

bool Sync_stat_cache::Store(const std::string& path, const tv_stat& st, uint64_t ticket, const char* prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Something was dropped while this stat ran: it may describe the path
    // as it was before the change.
    if (!Enabled() || ticket != generation_) return false;
    if (map_.size() >= limit_) {
        if (Detail()) tv_log_dbg("%s stat-cache clear", prefix);
        map_.clear();
    }
    if (Detail()) tv_log_dbg("%s stat-cache add path=%s", prefix, path.c_str());
    map_[path] = st;
    return true;
}

void Sync_stat_cache::Clear_path(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Enabled()) return;
    if (Detail()) tv_log_dbg("sync_stat_clear: stat-cache clear path=%s", path.c_str());
    ++generation_;
    map_.erase(path);
    // Everything below a directory: the keys that start with "path/" sit
    // side by side in the ordered map.
    std::string below = path;
    if (below.empty() || below.back() != '/') below += '/';
    auto it = map_.lower_bound(below);
    while (it != map_.end() && it->first.compare(0, below.size(), below) == 0) it = map_.erase(it);
}

void Sync_stat_cache::Clear_entry(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Enabled()) return;
    if (Detail()) tv_log_dbg("sync_stat_clear: stat-cache clear path=%s", path.c_str());
    ++generation_;
    map_.erase(path);
}

void Sync_stat_cache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Enabled()) return;
    if (Detail()) tv_log_dbg("sync_stat_clear: stat-cache clear");
    ++generation_;
    map_.clear();
}

uint64_t Sync_stat_cache::Hits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
}

uint64_t Sync_stat_cache::Misses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return misses_;
}

size_t Sync_stat_cache::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
}

std::string Sync_parent_dir(const std::string& path) {
    if (path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/') {
        // A network path: only the server, or the server and the share,
        // has nothing above it.
        const size_t host_end = path.find('/', 2);
        if (host_end == std::string::npos) return path;
        const size_t share_end = path.find('/', host_end + 1);
        if (share_end == std::string::npos || share_end + 1 == path.size()) return path;
    }
    if (path == "/") return path;
    std::string text = path;
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) return text;
    if (slash == 0) return "/";
    return text.substr(0, slash);
}
