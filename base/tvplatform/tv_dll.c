/* Shared libraries loaded by path, with symbol look-up and unloading. */
#include "tv_dll.h"

#include <dlfcn.h>
#include <string.h>

#include "tv_log.h"
#include "tv_path.h"

tv_err_t tv_lib_init(tv_lib* lib) {
    if (lib) lib->handle = NULL;
    return TV_OK;
}

tv_err_t tv_lib_load(tv_lib* lib, const char* path) {
    if (!lib) return TV_EINVAL;
    lib->handle = NULL;
    if (!path || !*path) return TV_EINVAL;
    char sys[TV_PATH_MAX];
    if (tv_path_to_system(path, sys, sizeof sys) != TV_OK) return TV_EINVAL;
    /* "./x.so" normalises to "x.so", which the loader would search for
     * instead of opening the file in the current folder. */
    if (strchr(path, '/') && !strchr(sys, '/')) {
        if (strlen(sys) + 3 > sizeof sys) return TV_EPATHMAX;
        memmove(sys + 2, sys, strlen(sys) + 1);
        memcpy(sys, "./", 2);
    }
    void* h = dlopen(sys, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        tv_log_dbg("dlopen(%s): %s", sys, why ? why : "");
        /* A bare name is searched for; only a path can be checked for existence. */
        if (strchr(sys, '/') ? !tv_path_exists(sys) : (why && strstr(why, "No such file") != NULL)) return TV_ENOENT;
        return TV_ELIBERR;
    }
    lib->handle = h;
    return TV_OK;
}

int tv_lib_is_loaded(const tv_lib* lib) { return lib && lib->handle != NULL; }

tv_err_t tv_lib_symbol(tv_lib* lib, const char* name, void** out) {
    if (out) *out = NULL;
    if (!lib || !lib->handle || !name || !out) return TV_EINVAL;
    dlerror();
    void* sym = dlsym(lib->handle, name);
    if (!sym || dlerror() != NULL) {
        tv_log_err("Loading lib symbol [%s] failed", name);
        return TV_ENOENT;
    }
    *out = sym;
    return TV_OK;
}

tv_err_t tv_lib_unload(tv_lib* lib) {
    if (!lib || !lib->handle) return TV_OK;
    if (dlclose(lib->handle) != 0) {
        char desc[256];
        tv_log_err("%s, errno:%d, err desc:%s", "Lib unloading failed", TV_ELIBERR,
                   tv_err_desc(TV_ELIBERR, desc, sizeof desc));
    }
    lib->handle = NULL;
    return TV_OK;
}
