#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "ChildProcess.h"
#include "sync_engine.h"
#include "sync_pair.h"

namespace Tavela::Testing {

int32_t SyncPair::Stop_session() {
    static const char kNoReason[] = "";
    return sync_stop(instance_, session_, 0, kNoReason, 0);
}

size_t SyncPair::Count_of(int32_t type) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = report_counts_.find(type);
    return found == report_counts_.end() ? 0 : found->second;
}

bool SyncPair::Wait_for_count(int32_t type, size_t n, int bound_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cond_.wait_for(hold, std::chrono::milliseconds(bound_ms), [&] {
        const auto found = report_counts_.find(type);
        return found != report_counts_.end() && found->second >= n;
    });
}

bool SyncPair::Wait_until(const std::function<bool()>& done, int bound_ms) { return tvtest::waitFor(done, bound_ms); }

uint64_t SyncPair::Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

uint64_t SyncPair::Device(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

}  // namespace Tavela::Testing
