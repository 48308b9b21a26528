// The session-side rule shared by the change monitors: which entries of a
// synchronised folder are the engine's own.
#include "sync_monitor.h"

namespace {

const char* const kPrivateDirs[] = {".private-tav", "~private-tav"};
const char kMonitorMetaSuffix[] = ".tavela-meta";

}  // namespace

bool Sync_monitor_is_private_path(const std::string& relative_path) {
    size_t start = 0;
    while (start <= relative_path.size()) {
        size_t end = relative_path.find('/', start);
        if (end == std::string::npos) end = relative_path.size();
        const size_t len = end - start;
        for (const char* dir : kPrivateDirs)
            if (relative_path.compare(start, len, dir) == 0) return true;
        start = end + 1;
    }
    const size_t suffix = sizeof kMonitorMetaSuffix - 1;
    return relative_path.size() >= suffix &&
           relative_path.compare(relative_path.size() - suffix, suffix, kMonitorMetaSuffix) == 0;
}
