/* Paths at the system boundary: the form handed to this platform's system
 * calls and the existence tests. */
#include <string.h>
#include <sys/stat.h>

#include "tv_path.h"

tv_err_t tv_path_to_system(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return TV_EINVAL;
    return tv_path_normalize_local(path, out, size) == 0 ? TV_OK : TV_EINVAL;
}

int tv_path_exists(const char* path) {
    char sys[TV_PATH_MAX];
    struct stat st;
    if (tv_path_to_system(path, sys, sizeof sys) != TV_OK) return 0;
    return stat(sys, &st) == 0;
}

int tv_path_is_dir(const char* path) {
    char sys[TV_PATH_MAX];
    struct stat st;
    if (tv_path_to_system(path, sys, sizeof sys) != TV_OK) return 0;
    return stat(sys, &st) == 0 && S_ISDIR(st.st_mode);
}
