/* A registry of named implementations of named interfaces. Entries come from
 * built-in probe functions or from the shared libraries of one folder that the
 * program names; each library exports a probe function that hands back a list
 * of entries. A black list and a white list of wildcard patterns over
 * "group::name", and an optional acceptance callback, decide what is kept. */
#ifndef TV_MODULES_H
#define TV_MODULES_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The file-name ending of loadable module libraries on this platform. */
#define TV_MODULES_EXT "so"
/* The probe symbol is this prefix followed by the file name without its ending. */
#define TV_MODULES_PROBE_PREFIX "tv_modules_probe_"

typedef struct tv_module_entry {
    const char* iface;   /* interface name */
    const char* name;    /* implementation name */
    const char* version; /* may be null */
    const char* magic;   /* stands for the interface's version */
    void* value;         /* handed back by look-up, usually a table of functions */
    void (*free_fn)(struct tv_module_entry* entry);
    struct tv_module_entry* next;
} tv_module_entry;

/* Fills *head with a list of entries; the configuration text is the one given
 * to tv_modules_init. 0 on success. */
typedef tv_err_t (*tv_modules_probe_fn)(tv_module_entry** head, const char* config);

/* Non-zero accepts the entry. group is "BUILTIN" for entries without a group. */
typedef int (*tv_modules_accept_fn)(void* user, const tv_module_entry* entry, const char* group);

typedef struct tv_modules {
    struct tv_module_node* modules; /* newest first */
    struct tv_module_lib* libs;     /* libraries that stay loaded */
    char* config;
    char** whitelist; /* null-terminated, or null */
    char** blacklist;
    tv_modules_accept_fn accept;
    void* accept_user;
} tv_modules;

/* Copies the configuration text and both lists (a list whose first entry is
 * null counts as absent). TV_ENOMEM when a copy fails; TV_EINVAL for a null registry. */
TV_NODISCARD tv_err_t tv_modules_init(tv_modules* reg, const char* config, const char* const* whitelist,
                                      const char* const* blacklist);
/* Frees every entry through its free callback, unloads every library, frees
 * the lists and the text. */
void tv_modules_fini(tv_modules* reg);

/* Registers a list of entries under a group (null for none); with unique set
 * an entry equal to a registered one in name, interface and magic object is
 * refused. Refused entries are freed. Returns the number added. */
int tv_modules_insert(tv_modules* reg, tv_module_entry* list, const char* group, int unique);

/* Calls a built-in probe and inserts what it returns (not unique). Returns the
 * number added; 0 when the probe fails. */
int tv_modules_add_builtin(tv_modules* reg, tv_modules_probe_fn probe, const char* group);

/* Loads the libraries PREFIX_GROUP.so of a directory and registers their
 * entries under GROUP. *added (when given) receives the number added. */
TV_NODISCARD tv_err_t tv_modules_readdir(tv_modules* reg, const char* dir, const char* prefix, int unique, int* added);
/* tv_modules_readdir with unique set. */
TV_NODISCARD tv_err_t tv_modules_readdir_wrap(tv_modules* reg, const char* dir, const char* prefix);

/* The value of the newest entry of that interface, name and magic text;
 * TV_ERANGE when none fits. */
TV_NODISCARD tv_err_t tv_modules_lookup(tv_modules* reg, const char* iface, const char* name, const char* magic,
                                        void** value);
TV_NODISCARD tv_err_t tv_modules_lookup_n(tv_modules* reg, const char* iface, const char* name, size_t name_len,
                                          const char* magic, void** value);

#ifdef __cplusplus
}
#endif

#endif
