// The copy-hook marker in the per-user temporary folder.
#include "shell_paths.h"

#include <cerrno>

#include <sys/stat.h>

#include "plat_shellsvc.h"

namespace tvshell {

namespace {
// Room for the temporary folder's path.
constexpr size_t kPathMax = 4096;
}  // namespace

int copyHookMarkerPath(std::string* out) {
    char dir[kPathMax];
    const int rc = plat_shell_copy_dir(dir, sizeof dir);
    if (rc) return rc;
    *out = std::string(dir) + kPathSeparator + kCopyHookFolder;
    return 0;
}

int makeCopyHookMarker(std::string* out) {
    char dir[kPathMax];
    int rc = plat_shell_copy_dir(dir, sizeof dir);
    if (rc) return rc;
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) return errno;
    const std::string marker = std::string(dir) + kPathSeparator + kCopyHookFolder;
    if (mkdir(marker.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    *out = marker;
    return 0;
}

bool isCopyHookMarker(const std::string& path) {
    std::string marker;
    if (copyHookMarkerPath(&marker) != 0) return false;
    return path == marker || path == marker + kPathSeparator;
}

}  // namespace tvshell
