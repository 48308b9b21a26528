// The copy-hook marker in the per-user temporary folder.
#include "shell_paths.h"

#include <algorithm>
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
    // The marker's two folder names, each a whole component of the path, one
    // right after the other, wherever they stand in it: the marker itself and
    // everything the shell copies out of it.
    const std::string parent = PLAT_SHELL_COPY_FOLDER;
    bool afterParent = false;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t end = std::min(path.find(kPathSeparator, at), path.size());
        const std::string component = path.substr(at, end - at);
        if (afterParent && component == kCopyHookFolder) return true;
        afterParent = component == parent;
        at = end + 1;
    }
    return false;
}

}  // namespace tvshell
