/* Shared libraries loaded by path, with symbol look-up and unloading. */
#ifndef TV_DLL_H
#define TV_DLL_H

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One loaded library; handle is null when none is loaded. */
typedef struct tv_lib {
    void* handle;
} tv_lib;

/* Clears the record (no library). Returns 0. */
TV_NODISCARD tv_err_t tv_lib_init(tv_lib* lib);

/* Loads the library at path (a bare file name is searched for the system's
 * way). TV_ENOENT when the file is not there, TV_ELIBERR when it is not a
 * loadable library; the record then holds no library. */
TV_NODISCARD tv_err_t tv_lib_load(tv_lib* lib, const char* path);

int tv_lib_is_loaded(const tv_lib* lib);

/* The address of the symbol name. A missing symbol logs "Loading lib symbol
 * [name] failed" and gives TV_ENOENT with *out null; TV_EINVAL without a library. */
TV_NODISCARD tv_err_t tv_lib_symbol(tv_lib* lib, const char* name, void** out);

/* Frees the library when one is loaded (a failure is logged) and clears the
 * record. Returns 0. */
TV_NODISCARD tv_err_t tv_lib_unload(tv_lib* lib);

#ifdef __cplusplus
}
#endif

#endif
