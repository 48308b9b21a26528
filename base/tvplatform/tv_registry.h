/* Text values of the registry (both views) and the transfer program's install
 * folder as recorded there. */
#ifndef TV_REGISTRY_H
#define TV_REGISTRY_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { TV_REG_LOCAL_MACHINE = 1, TV_REG_CURRENT_USER = 2 } tv_reg_root;

/* Reads a text value of root\subkey as UTF-8. The 64-bit view is asked first;
 * a 32-bit process on a 64-bit system also asks the 32-bit view when the key
 * is missing there. *len is the buffer size on entry and the text length
 * plus 1 on success. TV_ENOENT when the key or value is missing; TV_EINVAL for a value that
 * is not text; TV_EBUFFER when buf is too small, with *len set to the size needed
 * (as also when buf is null, which is a size query answered with 0). */
TV_NODISCARD tv_err_t tv_registry_get_string(tv_reg_root root, const char* subkey, const char* name, char* buf,
                                             size_t* len);

/* The transfer program's install folder: "InstallDir" of the first of the
 * local machine's product keys that has it. */
TV_NODISCARD tv_err_t tv_registry_install_dir(char* buf, size_t* len);

#ifdef __cplusplus
}
#endif

#endif
