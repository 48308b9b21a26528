/* Registry stand-in: a file-backed store of keys and typed values.
 *
 * Two roots (local machine, current user), each with a 64-bit and a 32-bit
 * view, every root/view pair one owner-only text file in one folder. The
 * folder is $TV_REGISTRY_DIR when set (tests point it at a temp folder),
 * otherwise $XDG_CONFIG_HOME/tavela/registry or ~/.config/tavela/registry.
 * Key paths use "\" between parts and compare without regard to case, as the
 * system's registry does; value names compare the same way.
 *
 * Results are 0 or a POSIX errno value; callers above map them. */
#ifndef PLAT_REGISTRY_H
#define PLAT_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { PLAT_REG_LOCAL_MACHINE = 1, PLAT_REG_CURRENT_USER = 2 } plat_reg_root;
typedef enum { PLAT_REG_VIEW_64 = 0, PLAT_REG_VIEW_32 = 1 } plat_reg_view;

/* Value kinds, numbered as the system numbers them. */
typedef enum {
    PLAT_REG_NONE = 0,
    PLAT_REG_SZ = 1,
    PLAT_REG_EXPAND_SZ = 2,
    PLAT_REG_DWORD = 4,
    PLAT_REG_QWORD = 11
} plat_reg_kind;

/* The store's folder into out. ERANGE when it does not fit, ENOENT when no
 * home folder is known. */
int plat_reg_dir(char* out, size_t size);

/* 0 when the key exists, ENOENT when it does not, or the error of reading the store. */
int plat_reg_key_exists(plat_reg_root root, plat_reg_view view, const char* subkey);

/* Reads a value. kind (optional) receives its kind. Text values are UTF-8 with
 * a terminator, numbers are 4 (DWORD) or 8 (QWORD) bytes in host order. *len
 * holds the buffer size on entry and the value's size on return. ENOENT when
 * the key or the value is missing; ERANGE when data is given but too small
 * (*len then holds the size needed); data null is a size query (0). */
int plat_reg_query(plat_reg_root root, plat_reg_view view, const char* subkey, const char* name, plat_reg_kind* kind,
                   void* data, size_t* len);

/* Writes a text value (PLAT_REG_SZ or PLAT_REG_EXPAND_SZ), creating the key. */
int plat_reg_set_string(plat_reg_root root, plat_reg_view view, const char* subkey, const char* name,
                        plat_reg_kind kind, const char* value);

/* Writes a number value (PLAT_REG_DWORD or PLAT_REG_QWORD), creating the key. */
int plat_reg_set_number(plat_reg_root root, plat_reg_view view, const char* subkey, const char* name,
                        plat_reg_kind kind, uint64_t value);

/* Creates an empty key (no error when it exists). */
int plat_reg_create_key(plat_reg_root root, plat_reg_view view, const char* subkey);

/* Removes one value; ENOENT when it is not there. */
int plat_reg_delete_value(plat_reg_root root, plat_reg_view view, const char* subkey, const char* name);

/* Removes a key with its values and every key below it; ENOENT when missing. */
int plat_reg_delete_key(plat_reg_root root, plat_reg_view view, const char* subkey);

/* Whether changes under a root are allowed (1, the start) or refused with
 * EACCES (0), as for a machine root without administrator rights. Reads are
 * never refused. Process-wide; any thread. */
void plat_reg_set_writable(plat_reg_root root, int writable);
int plat_reg_is_writable(plat_reg_root root);

#ifdef __cplusplus
}
#endif

#endif
