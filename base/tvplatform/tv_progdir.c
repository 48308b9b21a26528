/* Program and product folders, found from the running program's location. */
#include "tv_progdir.h"

#include <string.h>
#include <unistd.h>

#include "plat_sysinfo.h"
#include "tv_env.h"
#include "tv_path.h"
#include "tv_str.h"

#define MARKER_CONF "tavela.conf"
#define MARKER_ROOT "product-info.mf"

/* Filled on first use without a lock; the platform start fills it early so
 * later readers only read. */
static char g_module_path[TV_PATH_MAX];
static int g_module_len = -1;

/* Copies text into out when it fits: its length, or -1. */
static int put(const char* text, char* out, size_t size) {
    size_t n = strlen(text);
    if (!out || n >= size) return -1;
    memcpy(out, text, n + 1);
    return (int)n;
}

int tv_get_module_path(char* out, size_t size) {
    if (!out || size == 0) return -1;
    char raw[4096];
    if (plat_sys_exe_path(raw, sizeof raw) != 0) return -1;
    if (tv_path_normalize_local(raw, out, size) != 0) return -1;
    return (int)strlen(out);
}

int tv_get_module_path_cached(char* out, size_t size) {
    if (!out) return TV_EINVAL;
    if (g_module_len < 0) {
        int n = tv_get_module_path(g_module_path, sizeof g_module_path);
        if (n < 0) return -1;
        g_module_len = n;
    }
    return put(g_module_path, out, size);
}

int tv_get_module_dir(char* out, size_t size) {
    char path[TV_PATH_MAX];
    if (!out || tv_get_module_path_cached(path, sizeof path) < 0) return -1;
    return tv_path_parent_local(path, out, size);
}

int tv_find_in_dirs(const char* name, const char* const* dirs, char* out, size_t size) {
    if (!name || !*name || !dirs || !out || size == 0) return -1;
    for (size_t i = 0; dirs[i]; ++i) {
        if (tv_path_concat(dirs[i], name, out, size) != TV_OK) {
            out[0] = '\0';
            return -1;
        }
        if (tv_path_exists(out)) return 0;
    }
    out[0] = '\0';
    return -1;
}

int tv_path_resolve_in_dir(const char* name, const char* start, char* out, size_t size) {
    if (!name || !start || !out) return -1;
    char d[6][TV_PATH_MAX];
    if (tv_path_parent_local(start, d[0], TV_PATH_MAX) < 0 || tv_path_join_local(d[0], "etc", d[1], TV_PATH_MAX) != 0 ||
        tv_path_parent_local(d[0], d[2], TV_PATH_MAX) < 0 || tv_path_join_local(d[2], "etc", d[3], TV_PATH_MAX) != 0 ||
        tv_path_parent_local(d[2], d[4], TV_PATH_MAX) < 0 || tv_path_join_local(d[4], "etc", d[5], TV_PATH_MAX) != 0)
        return -1;
    const char* dirs[] = {d[0], d[1], d[2], d[3], d[4], d[5], NULL};
    if (tv_find_in_dirs(name, dirs, out, size) != 0) return -1;
    return (int)strlen(out);
}

int tv_install_root(const char* start, char* out, size_t size) {
    if (!start || !out) return -1;
    char d[3][TV_PATH_MAX];
    if (tv_path_parent_local(start, d[0], TV_PATH_MAX) < 0 || tv_path_parent_local(d[0], d[1], TV_PATH_MAX) < 0 ||
        tv_path_parent_local(d[1], d[2], TV_PATH_MAX) < 0)
        return -1;
    const char* dirs[] = {d[0], d[1], d[2], NULL};
    char found[TV_PATH_MAX];
    if (tv_find_in_dirs(MARKER_ROOT, dirs, found, sizeof found) == 0) {
        tv_path_cut_to_parent(found);
        return put(found, out, size);
    }
    return put(d[1], out, size); /* the program sits one folder below the root */
}

/* The folder holding the configuration file near start, or "" when none. */
static int conf_folder(const char* start, char* out, size_t size) {
    char found[TV_PATH_MAX];
    if (tv_path_resolve_in_dir(MARKER_CONF, start, found, sizeof found) < 0) {
        out[0] = '\0';
        return 0;
    }
    tv_path_cut_to_parent(found);
    return put(found, out, size) < 0 ? -1 : 1;
}

/* base + "/" + leaf into out: the length, or -1 when it leaves no room. */
static int with_leaf(const char* base, const char* leaf, char* out, size_t size) {
    if (!out || size == 0 || tv_path_concat(base, leaf, out, size) != TV_OK) return -1;
    return (int)strlen(out);
}

int tv_conf_file_path(const char* start, char* out, size_t size) {
    if (!start || !out) return -1;
    char dir[TV_PATH_MAX];
    int found = conf_folder(start, dir, sizeof dir);
    if (found < 0) return -1;
    if (found) return put(dir, out, size);
    if (tv_install_root(start, dir, sizeof dir) < 0) return -1;
    return with_leaf(dir, "etc", out, size);
}

int tv_lib_dir_path(const char* start, char* out, size_t size) {
    if (!start || !out) return -1;
    char dir[TV_PATH_MAX];
    int found = conf_folder(start, dir, sizeof dir);
    if (found < 0) return -1;
    if (found)
        tv_path_cut_to_parent(dir);
    else if (tv_install_root(start, dir, sizeof dir) < 0)
        return -1;
    return with_leaf(dir, "lib", out, size);
}

int tv_user_profile_dir(char* out, size_t size) {
    if (!out || size == 0) return -1;
    char raw[TV_PATH_MAX];
    /* No profile variable on this system: the home folder is the profile. */
    if (tv_getenv("USERPROFILE", raw, sizeof raw) != TV_OK && tv_getenv("HOME", raw, sizeof raw) != TV_OK) return -1;
    if (tv_path_normalize_local(raw, out, size) != 0) {
        out[0] = '\0';
        return -1;
    }
    return (int)strlen(out);
}

char* tv_getcwd(char* buf, size_t size) { return getcwd(buf, size); }

tv_err_t tv_progdir_log_dir(char* out, size_t size) {
    char program[TV_PATH_MAX], root[TV_PATH_MAX], logdir[TV_PATH_MAX];
    if (!out || size == 0) return TV_EINVAL;
    if (tv_get_module_path_cached(program, sizeof program) < 0) return TV_ENOENT;
    if (tv_install_root(program, root, sizeof root) >= 0 &&
        tv_path_concat(root, "var/log", logdir, sizeof logdir) == TV_OK && tv_path_is_dir(logdir))
        return tv_str_to(out, logdir, (unsigned)size);
    if (tv_path_parent_local(program, logdir, sizeof logdir) < 0) return TV_ERANGE;
    return tv_str_to(out, logdir, (unsigned)size);
}
