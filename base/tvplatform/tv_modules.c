/* Registry of loadable modules: built-in probes and the libraries of a folder. */
#include "tv_modules.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "tv_dir.h"
#include "tv_dll.h"
#include "tv_log.h"
#include "tv_path.h"
#include "tv_str.h"

/* Keeps a list of named implementations together with the libraries that supply them. Entries
   arrive as a linked list from a probe function, called directly or found in a library while a
   folder is read; both ways lead to tv_modules_insert, which filters each entry and keeps or frees
   it. Kept entries go to the front of the list, where look-ups start. A library stays loaded only
   if at least one of its entries was kept. tv_modules_init must come first because it clears the
   registry, and tv_modules_fini frees the entries before unloading the libraries their callbacks
   may live in. */
#define TV_MODULES_BUILTIN "BUILTIN"
#define TV_MODULES_NAME_MAX 520

/* The registry's own link around an entry. The node owns its copy of the group name, while the
   entry is released through its own callback. */
struct tv_module_node {
    tv_module_entry* entry;
    char* group; /* null for entries without a group */
    struct tv_module_node* next;
};

/* Keeps the handle of a loaded library until tv_modules_fini, since registered entries may point
   into its code and data. */
struct tv_module_lib {
    tv_lib lib;
    struct tv_module_lib* next;
};

/* Relies on the null terminator, so it also works on a partly filled copy. */
static void free_list(char** list) {
    if (!list) return;
    for (char** p = list; *p; ++p) free(*p);
    free(list);
}

static tv_err_t copy_list(const char* const* src, char*** out) {
    *out = NULL;
    if (!src || !src[0]) return TV_OK;
    size_t n = 0;
    while (src[n]) ++n;
    /* One extra slot for the terminator. calloc makes the unfilled slots null as well, so
       free_list stops at the first string that could not be copied. */
    char** copy = calloc(n + 1, sizeof *copy);
    if (!copy) return TV_ENOMEM;
    for (size_t i = 0; i < n; ++i) {
        copy[i] = strdup(src[i]);
        if (!copy[i]) {
            free_list(copy);
            return TV_ENOMEM;
        }
    }
    *out = copy;
    return TV_OK;
}

tv_err_t tv_modules_init(tv_modules* reg, const char* config, const char* const* whitelist,
                         const char* const* blacklist) {
    if (!reg) return TV_EINVAL;
    /* Clears accept and accept_user too, so a caller has to set the callback after this call. */
    memset(reg, 0, sizeof *reg);
    if (config && !(reg->config = strdup(config))) return TV_ENOMEM;
    if (copy_list(whitelist, &reg->whitelist) != TV_OK || copy_list(blacklist, &reg->blacklist) != TV_OK) {
        /* Only the white list can need freeing: copy_list leaves its output null on failure, and
           the black list is copied last. */
        free_list(reg->whitelist);
        free(reg->config);
        memset(reg, 0, sizeof *reg);
        return TV_ENOMEM;
    }
    return TV_OK;
}

static void free_entry(tv_module_entry* e) {
    /* An entry without a callback, such as a static one, is left alone. */
    if (e && e->free_fn) e->free_fn(e);
}

void tv_modules_fini(tv_modules* reg) {
    if (!reg) return;
    /* Entries go before libraries, because free_fn and the entry itself may lie in a library that
       is unloaded in the next loop. */
    while (reg->modules) {
        struct tv_module_node* n = reg->modules;
        reg->modules = n->next;
        free_entry(n->entry);
        free(n->group);
        free(n);
    }
    while (reg->libs) {
        struct tv_module_lib* l = reg->libs;
        reg->libs = l->next;
        TV_IGNORE_RESULT(tv_lib_unload(&l->lib), "releasing memory or a library: nothing to recover");
        free(l);
    }
    free_list(reg->whitelist);
    free_list(reg->blacklist);
    free(reg->config);
    memset(reg, 0, sizeof *reg);
}

/* 1 when the black and white lists let "group::name" through. */
static int passes_lists(const tv_modules* reg, const char* group, const char* name) {
    if (!reg->blacklist && !reg->whitelist) return 1;
    char text[2 * TV_MODULES_NAME_MAX];
    /* Without a group the text starts with the separator: a built-in entry "x" is matched as
       "::x", not as "BUILTIN::x". */
    tv_snprintf(text, sizeof text, "%s::%s", group ? group : "", name);
    /* The lists judge the whole name; a cut one could slip past a rule that
     * matches its end, so it is refused. */
    if (errno == ERANGE) {
        tv_log_dbg("Module \"%.64s...\" rejected: name too long for the lists", text);
        return 0;
    }
    /* The black list is tested first, so a name that matches both lists is refused. */
    if (reg->blacklist) {
        for (char** p = reg->blacklist; *p; ++p) {
            if (tv_wildcard_match(*p, text) == 0) {
                tv_log_dbg("Module \"%s\" rejected by blacklist rule \"%s\"", text, *p);
                return 0;
            }
        }
    }
    if (reg->whitelist) {
        for (char** p = reg->whitelist; *p; ++p)
            if (tv_wildcard_match(*p, text) == 0) return 1;
        /* With a white list present, a name that matches none of its rules is refused. */
        tv_log_dbg("Module \"%s\" rejected by whitelist", text);
        return 0;
    }
    return 1;
}

static int already_registered(const tv_modules* reg, const tv_module_entry* e) {
    for (const struct tv_module_node* n = reg->modules; n; n = n->next) {
        const tv_module_entry* o = n->entry;
        /* magic is compared as a pointer, so equal texts at different addresses do not count as
           duplicates. The group plays no part: the same entry under another group is still a
           duplicate. */
        if (o->magic == e->magic && strcmp(o->name, e->name) == 0 && strcmp(o->iface, e->iface) == 0) return 1;
    }
    return 0;
}

/* The name checks come first because the later steps use both strings without testing them. The
   callback sees an entry only after the lists have passed it, and before the duplicate test, so it
   can be asked about an entry that is then refused as a duplicate. */
static int accept_entry(tv_modules* reg, tv_module_entry* e, const char* group, int unique) {
    if (!e->iface || !e->iface[0]) {
        tv_log_err("tv_modules_insert() interface name cannot be empty.");
        return 0;
    }
    if (!e->name || !e->name[0]) {
        tv_log_err("tv_modules_insert() implementation name cannot be empty.");
        return 0;
    }
    if (!passes_lists(reg, group, e->name)) return 0;
    if (reg->accept && !reg->accept(reg->accept_user, e, group ? group : TV_MODULES_BUILTIN)) return 0;
    if (unique && already_registered(reg, e)) return 0;
    return 1;
}

/* Consumes the whole list: each entry ends up in a node or is handed to its free callback, even
   when the group name is unusable. The caller must not use the list afterwards. */
int tv_modules_insert(tv_modules* reg, tv_module_entry* list, const char* group, int unique) {
    if (!reg) return 0;
    int refuse_all = 0;
    if (group && strcmp(group, TV_MODULES_BUILTIN) == 0) {
        tv_log_err("tv_modules_insert() module group name \"BUILTIN\" is reserved.");
        refuse_all = 1;
    } else if (group && strstr(group, "::")) {
        /* The separator inside a group would make names ambiguous: group "a::b" with name "c" and
           group "a" with name "b::c" both read "a::b::c". */
        tv_log_err("tv_modules_insert() group name may not contain the string \"::\".");
        refuse_all = 1;
    }
    int added = 0;
    while (list) {
        tv_module_entry* e = list;
        /* The link is saved and cut first, since the entry may be freed below. */
        list = e->next;
        e->next = NULL;
        struct tv_module_node* node = NULL;
        if (!refuse_all && accept_entry(reg, e, group, unique)) {
            node = calloc(1, sizeof *node);
            if (node && group && !(node->group = strdup(group))) {
                free(node);
                node = NULL;
            }
        }
        /* Covers refusal and lack of memory alike; the remaining entries are still tried. */
        if (!node) {
            free_entry(e);
            continue;
        }
        if (!reg->accept)
            tv_log_dbg("Added module group:\"%s\" name:\"%s\", version:\"%s\" interface:\"%s\"",
                       group ? group : TV_MODULES_BUILTIN, e->name, e->version ? e->version : "", e->iface);
        node->entry = e;
        /* Inserting at the front means the last entry of a list is found first. It also lets the
           duplicate test see earlier entries of the same list. */
        node->next = reg->modules;
        reg->modules = node;
        ++added;
    }
    return added;
}

int tv_modules_add_builtin(tv_modules* reg, tv_modules_probe_fn probe, const char* group) {
    if (!reg || !probe) return 0;
    tv_module_entry* head = NULL;
    if (probe(&head, reg->config) != TV_OK) return 0;
    /* Passes 0 for unique, so probing twice can register the same entries twice. */
    return tv_modules_insert(reg, head, group, 0);
}

/* Loads one library file and registers its entries; 1 when it stays loaded. */
static int load_one(tv_modules* reg, struct tv_module_lib* rec, const char* path, const char* file, const char* group,
                    int unique, int* added) {
    if (tv_lib_load(&rec->lib, path) != TV_OK) {
        tv_log_err("tv_modules_readdir() Could not open library \"%s\"", path);
        return 0;
    }
    char symbol[TV_MODULES_NAME_MAX + sizeof TV_MODULES_PROBE_PREFIX];
    /* sizeof counts the terminating null, which stands in for the dot: for "tv_base.so" it is 10 -
       3 = 7, and the symbol becomes "tv_modules_probe_tv_base". */
    size_t stem = strlen(file) - (sizeof TV_MODULES_EXT); /* drop "." and the ending */
    tv_snprintf(symbol, sizeof symbol, "%s%.*s", TV_MODULES_PROBE_PREFIX, (int)stem, file);
    void* sym = NULL;
    tv_err_t rc = tv_lib_symbol(&rec->lib, symbol, &sym);
    if (rc != TV_OK || !sym) {
        tv_log_err("Could not load probe symbol from library \"%s\" err(%d)", path, rc);
        TV_IGNORE_RESULT(tv_lib_unload(&rec->lib), "releasing memory or a library: nothing to recover");
        return 0;
    }
    tv_modules_probe_fn probe;
    /* ISO C defines no conversion from an object pointer to a function pointer, so the bytes are
       copied instead. */
    memcpy(&probe, &sym, sizeof probe);
    tv_module_entry* head = NULL;
    int n = 0;
    if (probe(&head, reg->config) == TV_OK) n = tv_modules_insert(reg, head, group, unique);
    /* Nothing points into the library now: tv_modules_insert has already run the free callbacks of
       refused entries, which must happen while their code is still loaded. */
    if (n == 0) {
        tv_log_msg("Probed 0 entries from library \"%s\"", path);
        TV_IGNORE_RESULT(tv_lib_unload(&rec->lib), "releasing memory or a library: nothing to recover");
        return 0;
    }
    *added += n;
    return 1;
}

/* The path of a file in dir that names its folder: joining "." gives the bare
 * file name, which the loader would look for on its library path instead of
 * in this folder. 0 on success, -1 when it does not fit. */
static int join_in_folder(const char* dir, const char* name, char* out, size_t size) {
    if (tv_path_join(dir, name, out, size) != 0) return -1;
    if (strchr(out, '/')) return 0;
    size_t len = strlen(out);
    /* Two bytes for "./" and one for the terminator: "tv_base.so" with its 10 characters needs 13. */
    if (len + 3 > size) return -1;
    /* The ranges overlap, hence memmove; len + 1 takes the terminator along. */
    memmove(out + 2, out, len + 1);
    memcpy(out, "./", 2);
    return 0;
}

/* Files that do not match, have a bad group or fail to load are skipped, and the search goes on.
   Other errors end it, but what was registered until then stays and is still counted in *added. */
tv_err_t tv_modules_readdir(tv_modules* reg, const char* dir, const char* prefix, int unique, int* added) {
    if (added) *added = 0;
    if (!reg || !dir || !prefix) return TV_EINVAL;
    int count = 0;
    if (tv_log_get_level() > 0) tv_log_msg("Searching directory %s for loadable modules.", dir);
    char pattern[TV_MODULES_NAME_MAX];
    tv_err_t rc = tv_str_concat(pattern, sizeof pattern, NULL, prefix, "_*.", TV_MODULES_EXT, NULL);
    if (rc != TV_OK) {
        tv_log_err("tv_modules_readdir(): Error constructing glob.");
        return rc;
    }
    tv_dir d;
    TV_IGNORE_RESULT(tv_dir_init(&d), "fails only for a null argument, never passed here");
    rc = tv_dir_open(dir, &d);
    if (rc != TV_OK) return rc;

    size_t prefix_len = strlen(prefix) + 1; /* with the "_" */
    struct tv_module_lib* rec = NULL;
    tv_dir_entry ent;
    while ((rc = tv_dir_read(&d, &ent)) == TV_OK) {
        if (tv_wildcard_match(pattern, ent.name) != 0) continue;
        size_t len = strlen(ent.name);
        /* For prefix "tv" and file "tv_base.so" this is 10 - 3 - 3 = 4, the length of "base". */
        size_t group_len = len - prefix_len - (sizeof TV_MODULES_EXT);
        char group[TV_MODULES_NAME_MAX];
        /* The subtraction is unsigned, so a negative result would appear as a huge length and is
           skipped here too. */
        if (group_len >= sizeof group) continue;
        memcpy(group, ent.name + prefix_len, group_len);
        group[group_len] = '\0';
        if (group_len == 0) {
            tv_log_err("tv_modules_readdir() Invalid library name \"%s\". Group name cannot be empty string.",
                       ent.name);
            continue;
        }
        /* tv_modules_insert would refuse this group as well, but only after the library had been
           loaded and its probe run. */
        if (strcmp(group, TV_MODULES_BUILTIN) == 0) {
            tv_log_err("tv_modules_readdir() Invalid library name \"%s\". Group name \"BUILTIN\" is reserved.",
                       ent.name);
            continue;
        }
        tv_log_dbg("Trying loadable module file \"%s\"", ent.name);
        char path[TV_PATH_MAX];
        if (join_in_folder(dir, ent.name, path, sizeof path) != 0) {
            rc = TV_EINTERNAL1;
            break;
        }
        /* The record is reused until a library stays loaded, so failed files cost no new
           allocation. */
        if (!rec && !(rec = calloc(1, sizeof *rec))) {
            rc = TV_ENOMEM;
            break;
        }
        TV_IGNORE_RESULT(tv_lib_init(&rec->lib), "fails only for a null argument, never passed here");
        if (load_one(reg, rec, path, ent.name, group, unique, &count)) {
            rec->next = reg->libs;
            reg->libs = rec;
            /* The registry owns the record now; clearing the pointer makes the next file get a
               fresh one and keeps the free below off it. */
            rec = NULL;
        }
    }
    TV_IGNORE_RESULT(tv_dir_close(&d), "closing after use or on a failure path: nothing to recover");
    free(rec);
    if (added) *added = count;
    /* Reaching the end of the directory is the normal way out of the loop. */
    return rc == TV_EDIREND ? TV_OK : rc;
}

tv_err_t tv_modules_readdir_wrap(tv_modules* reg, const char* dir, const char* prefix) {
    return tv_modules_readdir(reg, dir, prefix, 1, NULL);
}

/* The name is given with its length and needs no terminator, so a caller can pass part of a longer
   string, such as the first 3 characters of "abc:def". */
tv_err_t tv_modules_lookup_n(tv_modules* reg, const char* iface, const char* name, size_t name_len, const char* magic,
                             void** value) {
    if (!reg || !iface || !name || !magic || !value) return TV_EINVAL;
    *value = NULL;
    for (struct tv_module_node* n = reg->modules; n; n = n->next) {
        tv_module_entry* e = n->entry;
        if (strlen(e->name) != name_len || strncmp(e->name, name, name_len) != 0) continue;
        if (strcmp(e->iface, iface) != 0) continue;
        /* Here magic is compared as text, unlike in the duplicate test. A mismatch does not end
           the search, so an older entry with the right magic can still be found behind a newer
           one. */
        if (e->magic && strcmp(e->magic, magic) == 0) {
            *value = e->value;
            return TV_OK;
        }
        tv_log_msg("Found interface:\"%s\", name:\"%s\" but magic mismatch \"%s\"!=\"%s\"%s", iface, e->name,
                   e->magic ? e->magic : "", magic, n->next ? ". Checking the next module..." : "");
    }
    return TV_ERANGE;
}

tv_err_t tv_modules_lookup(tv_modules* reg, const char* iface, const char* name, const char* magic, void** value) {
    /* Checked here because strlen needs it; the other arguments are checked by the called
       function. */
    if (!name) return TV_EINVAL;
    return tv_modules_lookup_n(reg, iface, name, strlen(name), magic, value);
}
