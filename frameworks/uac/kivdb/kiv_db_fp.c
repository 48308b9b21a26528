/* The file and permission layer: file records and their paths, permission
 * records, the node ids of users and groups, the effective access levels of
 * a user on a file, and the layer's version check. Locks live in
 * kiv_db_lock.c.
 *
 * Paths and ancestors are walked iteratively with a depth limit and a set of
 * visited ids, so a damaged tree (a parent cycle, an endless chain) ends with
 * TV_EINVAL instead of a hang. Temporary sorted sets carry a short expiry,
 * so a crash between creating and deleting one leaves nothing behind. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"
#include "tvplatform/tv_vars.h"

static const char k_fp_layer[] = "kiv_db_fp";
/* Deepest file tree walked. */
#define FP_DEPTH_MAX 256u
/* Seconds a temporary sorted set may outlive a crashed computation. */
#define FP_TEMP_TTL 300
#define COUNT(a) ((uint32_t)(sizeof(a) / sizeof((a)[0])))

static int type_code(const char* text, const char* const* names, const char* what) {
    if (!text) return 0;
    for (int i = 0; names[i]; i++)
        if (strcmp(text, names[i]) == 0) return i + 1;
    kiv_db_log(TV_DB_LOG_ERR, k_fp_layer, "Invalid %s('%s').", what, text);
    return 0;
}

static char* fp_take(char** slot) {
    char* v = *slot;
    *slot = NULL;
    return v;
}

tv_err_t kiv_db_fp_file_get(tv_db_ctx* h, const char* tenant, const char* file, char** parent, char** filename,
                            uint64_t* size, int* type, int64_t* mtime, char** target_nid, char** target_node_nid,
                            int* locked) {
    if (!h || !tenant || !file) return TV_EINVAL;
    char key[KIV_DB_KEY_SIZE];
    tv_err_t rc = kiv_db_key(key, sizeof key, "%s:ffs:%s", tenant, file);
    if (rc) return rc;
    char** v = NULL;
    uint32_t got = 0;
    rc = tv_db_hmget(h, key, &v, &got, 8, "parent_nid", "filename", "size", "type", "mtime", "target_nid",
                     "target_node_nid", "lock_created_by");
    if (rc) return rc;
    int any = 0;
    for (uint32_t i = 0; i < got; i++) any |= v[i] != NULL;
    if (got == 8 && any) {
        static const char* const types[] = {"file", "folder", "link", NULL};
        if (parent) *parent = fp_take(&v[0]);
        if (filename) *filename = fp_take(&v[1]);
        if (size) *size = kiv_db_parse_u64(v[2]);
        if (type) *type = type_code(v[3], types, "file_type");
        if (mtime) *mtime = kiv_db_parse_i64(v[4]);
        if (target_nid) *target_nid = fp_take(&v[5]);
        if (target_node_nid) *target_node_nid = fp_take(&v[6]);
        if (locked) *locked = v[7] != NULL;
    }
    tv_db_free_string_array(&v, got);
    return TV_OK;
}

/* A name within its parent: not empty, not "." or "..", no "/". */
static int name_ok(const char* name) {
    return *name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/');
}

static int seen(const kiv_db_string_list* list, const char* id) {
    for (uint32_t i = 0; i < list->count; i++)
        if (strcmp(list->items[i], id) == 0) return 1;
    return 0;
}

/* The path of file; with ancestors, also the ids from the parent up. No
 * path (null) when a record on the way lacks its parent or name. */
static tv_err_t walk_path(tv_db_ctx* h, const char* tenant, const char* file, char** path,
                          kiv_db_string_list* ancestors) {
    kiv_db_string_list names = {0};   /* names from the file upwards */
    kiv_db_string_list visited = {0}; /* ids walked */
    kiv_db_string_list ups = {0};     /* ancestor ids */
    char* cur = strdup(file);
    tv_err_t rc = cur ? TV_OK : TV_ENOMEM;
    int complete = 0;
    while (!rc && !complete) {
        if (visited.count >= FP_DEPTH_MAX || seen(&visited, cur)) {
            kiv_db_log(TV_DB_LOG_ERR, k_fp_layer, "file id='%s' of tenant='%s' has a parent cycle or too deep a tree",
                       file, tenant);
            rc = TV_EINVAL;
            break;
        }
        rc = kiv_db_string_list_add(&visited, cur);
        char *parent = NULL, *name = NULL;
        if (!rc) rc = kiv_db_fp_file_get(h, tenant, cur, &parent, &name, NULL, NULL, NULL, NULL, NULL, NULL);
        /* a record without parent or name has no path; an empty name is
         * refused below unless the record is a root */
        if (!rc && (!parent || !*parent || !name || (!*name && strcmp(parent, "(NULL)") == 0))) {
            free(parent);
            free(name);
            break; /* no path */
        }
        if (!rc && strcmp(parent, "(NULL)") == 0) {
            complete = 1;
        } else if (!rc) {
            if (!name_ok(name)) {
                kiv_db_log(TV_DB_LOG_ERR, k_fp_layer, "file id='%s' of tenant='%s' has an invalid filename", cur,
                           tenant);
                rc = TV_EINVAL;
            }
            if (!rc) rc = kiv_db_string_list_add(&names, name);
            if (!rc) rc = kiv_db_string_list_add(&ups, parent);
            if (!rc) {
                free(cur);
                cur = parent;
                parent = NULL;
            }
        }
        free(parent);
        free(name);
    }
    free(cur);
    if (!rc && complete) {
        char out[KIV_DB_PATH_MAX + 1] = "/";
        size_t len = 1;
        for (uint32_t i = names.count; !rc && i-- > 0;) {
            size_t n = strlen(names.items[i]);
            size_t sep = out[len - 1] == '/' ? 0 : 1;
            if (len + sep + n > KIV_DB_PATH_MAX) {
                rc = TV_EBUFFER;
                break;
            }
            if (sep) out[len++] = '/';
            memcpy(out + len, names.items[i], n + 1);
            len += n;
        }
        if (!rc) {
            *path = strdup(out);
            if (!*path) rc = TV_ENOMEM;
        }
        if (!rc && ancestors) {
            *ancestors = ups;
            memset(&ups, 0, sizeof ups);
        }
    }
    kiv_db_string_list_clear(&names);
    kiv_db_string_list_clear(&visited);
    kiv_db_string_list_clear(&ups);
    return rc;
}

tv_err_t kiv_db_fp_path(tv_db_ctx* h, const char* tenant, const char* file, char** path) {
    if (!h || !tenant || !file || !path) return TV_EINVAL;
    *path = NULL;
    return walk_path(h, tenant, file, path, NULL);
}

tv_err_t kiv_db_fp_get_storage_path(tv_db_ctx* h, const char* tenant, const char* file, char** path) {
    return kiv_db_fp_path(h, tenant, file, path);
}

tv_err_t kiv_db_fp_path_ancestors(tv_db_ctx* h, const char* tenant, const char* file, char** path,
                                  kiv_db_string_list* ancestors) {
    if (!h || !tenant || !file || !path || !ancestors || ancestors->count || ancestors->items) return TV_EINVAL;
    *path = NULL;
    return walk_path(h, tenant, file, path, ancestors);
}

tv_err_t kiv_db_fp_perm_get(tv_db_ctx* h, const char* tenant, const char* perm, char** file_id, char** access_nid,
                            char** access_id, int* access_type, int32_t* access_levels, char** tags, char** created_by,
                            int64_t* created_at, char** last_updated_by, int64_t* last_updated_at) {
    if (!h || !tenant || !perm) return TV_EINVAL;
    char key[KIV_DB_KEY_SIZE];
    tv_err_t rc = kiv_db_key(key, sizeof key, "%s:pps:%s", tenant, perm);
    if (rc) return rc;
    char** v = NULL;
    uint32_t got = 0;
    rc = tv_db_hmget(h, key, &v, &got, 10, "file_id", "access_nid", "access_id", "access_type", "access_levels", "tags",
                     "created_by", "created_at", "last_updated_by", "last_updated_at");
    if (rc) return rc;
    int any = 0;
    for (uint32_t i = 0; i < got; i++) any |= v[i] != NULL;
    if (got == 10 && any) {
        static const char* const kinds[] = {"user", "group", NULL};
        if (file_id) *file_id = fp_take(&v[0]);
        if (access_nid) *access_nid = fp_take(&v[1]);
        if (access_id) *access_id = fp_take(&v[2]);
        if (access_type) *access_type = type_code(v[3], kinds, "access_type");
        if (access_levels) *access_levels = v[4] ? (int32_t)kiv_db_parse_i64(v[4]) : INT32_MIN;
        if (tags) *tags = fp_take(&v[5]);
        if (created_by) *created_by = fp_take(&v[6]);
        if (created_at) *created_at = kiv_db_parse_i64(v[7]);
        if (last_updated_by) *last_updated_by = fp_take(&v[8]);
        if (last_updated_at) *last_updated_at = kiv_db_parse_i64(v[9]);
    }
    tv_db_free_string_array(&v, got);
    return TV_OK;
}

tv_err_t kiv_db_fp_perm_levels(tv_db_ctx* h, const char* tenant, const char* perm, int* levels) {
    if (!h || !tenant || !perm || !levels) return TV_EINVAL;
    char key[KIV_DB_KEY_SIZE];
    tv_err_t rc = kiv_db_key(key, sizeof key, "%s:pps:%s", tenant, perm);
    char* v = NULL;
    if (!rc) rc = tv_db_hget_str(h, key, "access_levels", &v);
    if (!rc) *levels = v ? (int)kiv_db_parse_i64(v) : 0;
    free(v);
    return rc;
}

static char kind_char(int kind) { return kind == KIV_DB_ACCESS_GROUP ? 'g' : 'u'; }

tv_err_t kiv_db_fp_node_id(tv_db_ctx* h, const char* tenant, int kind, const char* id, char** node) {
    if (!h || !tenant || !id || !node) return TV_EINVAL;
    *node = NULL;
    char key[KIV_DB_LONG_KEY_SIZE];
    tv_err_t rc = kiv_db_key(key, sizeof key, "%s:pugug:%c:%s", tenant, kind_char(kind), id);
    return rc ? rc : tv_db_get(h, key, node);
}

tv_err_t kiv_db_fp_node_perm(tv_db_ctx* h, const char* tenant, const char* file, int kind, const char* id, char** perm,
                             char** node) {
    if (!h || !tenant || !file || !id || !perm) return TV_EINVAL;
    *perm = NULL;
    char* n = NULL;
    tv_err_t rc = kiv_db_fp_node_id(h, tenant, kind, id, &n);
    if (!rc && n) {
        char key[KIV_DB_LONG_KEY_SIZE];
        rc = kiv_db_key(key, sizeof key, "%s:pfugp:%s:%s", tenant, file, n);
        if (!rc) rc = tv_db_get(h, key, perm);
    }
    if (node && !rc)
        *node = n;
    else
        free(n);
    return rc;
}

int kiv_db_fp_has_levels(int granted, int required) { return (granted & required) == required; }

void kiv_db_fp_principals_free(kiv_db_principal* list, uint32_t count) {
    for (uint32_t i = 0; list && i < count; i++) free(list[i].name);
    free(list);
}

/* ---- access levels ---- */

typedef struct levels_state {
    int levels;
    kiv_db_principal* principals; /* null when not asked for */
    uint32_t count;
} levels_state;

static int all_done(const levels_state* s) {
    if (s->levels != KIV_DB_LEVEL_ALL) return 0;
    for (uint32_t i = 0; i < s->count; i++)
        if (s->principals[i].levels != KIV_DB_LEVEL_ALL) return 0;
    return 1;
}

static void credit(levels_state* s, const char* name, int kind, int levels) {
    for (uint32_t i = 0; name && i < s->count; i++)
        if (s->principals[i].kind == kind && strcmp(s->principals[i].name, name) == 0)
            s->principals[i].levels |= levels;
}

static tv_err_t build_principals(const kiv_db_user* user, levels_state* s) {
    uint32_t n = 1 + user->ids.count;
    s->principals = (kiv_db_principal*)calloc(n, sizeof(kiv_db_principal));
    if (!s->principals) return TV_ENOMEM;
    for (uint32_t i = 0; i < n; i++) {
        const char* name = i ? user->ids.items[i - 1] : user->ids.text;
        s->principals[i].name = strdup(name ? name : "");
        s->principals[i].kind = i ? KIV_DB_ACCESS_GROUP : KIV_DB_ACCESS_USER;
        if (!s->principals[i].name) {
            s->count = i;
            return TV_ENOMEM;
        }
    }
    s->count = n;
    return TV_OK;
}

static tv_err_t temp_key(tv_db_ctx* h, const char* tenant, char* key, size_t size) {
    char counter[KIV_DB_KEY_SIZE];
    int64_t n = 0;
    tv_err_t rc = kiv_db_key(counter, sizeof counter, "%s:fp:mstore:incr", tenant);
    if (!rc) rc = tv_db_incr(h, counter, &n, NULL);
    if (!rc) rc = kiv_db_key(key, size, "%s:fp:temp:{zset}:%lld", tenant, (long long)n);
    return rc;
}

static tv_err_t expire_soon(tv_db_ctx* h, const char* key) {
    char ttl[16];
    snprintf(ttl, sizeof ttl, "%d", FP_TEMP_TTL);
    return tv_db_command(h, "EXPIRE %s %s", key, ttl);
}

/* Levels the node set holds on one file. */
static tv_err_t file_levels(tv_db_ctx* h, const char* tenant, const char* nodeset, const char* file, levels_state* s) {
    char temp[KIV_DB_KEY_SIZE], perms[KIV_DB_KEY_SIZE];
    tv_err_t rc = kiv_db_key(perms, sizeof perms, "%s:perm:fnid:pnid:{zset}:%s", tenant, file);
    if (!rc) rc = temp_key(h, tenant, temp, sizeof temp);
    if (rc) return rc;
    int64_t size = 0;
    rc = tv_db_zinterstore(h, temp, TV_DB_AGGR_MIN, &size, 2, nodeset, perms);
    if (rc || size <= 0) return rc;
    char** ids = NULL;
    uint32_t n = 0;
    rc = expire_soon(h, temp);
    if (!rc) rc = tv_db_zrange(h, temp, 0, 0, 1, 1, &ids, NULL, &n);
    for (uint32_t i = 0; !rc && i < n && !all_done(s); i++) {
        char key[KIV_DB_KEY_SIZE];
        char** v = NULL;
        uint32_t got = 0;
        tv_err_t read = kiv_db_key(key, sizeof key, "%s:pps:%s", tenant, ids[i]);
        if (!read) read = tv_db_hmget(h, key, &v, &got, 3, "access_levels", "access_id", "access_type");
        if (!read && got == 3) {
            int levels = v[0] ? (int)kiv_db_parse_i64(v[0]) : 0;
            if (levels > 0) {
                static const char* const kinds[] = {"user", "group", NULL};
                credit(s, v[1], type_code(v[2], kinds, "access_type"), levels);
                s->levels |= levels & KIV_DB_LEVEL_ALL;
            }
        }
        tv_db_free_string_array(&v, got);
        if (read && s->principals) rc = read;
    }
    tv_db_free_string_array(&ids, n);
    tv_err_t del = tv_db_del(h, temp);
    return rc ? rc : del;
}

/* The union of the user's and its groups' permission sets, or no key. */
static tv_err_t node_set(tv_db_ctx* h, const char* tenant, const kiv_db_user* user, char** key) {
    *key = NULL;
    kiv_db_string_list sets = {0};
    tv_err_t rc = TV_OK;
    for (uint32_t i = 0; !rc && i <= user->ids.count; i++) {
        const char* id = i ? user->ids.items[i - 1] : user->ids.text;
        if (!id) continue;
        char* node = NULL;
        rc = kiv_db_fp_node_id(h, tenant, i ? KIV_DB_ACCESS_GROUP : KIV_DB_ACCESS_USER, id, &node);
        if (!rc && node) {
            char set[KIV_DB_KEY_SIZE];
            rc = kiv_db_key(set, sizeof set, "%s:perm:ugnid:pnid:{zset}:%s", tenant, node);
            if (!rc) rc = kiv_db_string_list_add(&sets, set);
        }
        free(node);
    }
    char temp[KIV_DB_KEY_SIZE];
    int64_t size = 0;
    if (!rc && sets.count) {
        rc = temp_key(h, tenant, temp, sizeof temp);
        if (!rc) rc = tv_db_zunionstore(h, temp, (const char**)sets.items, sets.count, TV_DB_AGGR_MIN, &size);
        if (!rc && size > 0) rc = expire_soon(h, temp);
        if (!rc && size > 0) {
            *key = strdup(temp);
            if (!*key) {
                TV_IGNORE_RESULT(tv_db_del(h, temp), "a temporary key that expires on its own");
                rc = TV_ENOMEM;
            }
        }
    }
    kiv_db_string_list_clear(&sets);
    return rc;
}

/* Levels on the root folder "1" for a master key. */
static tv_err_t root_levels(tv_db_ctx* h, const char* tenant, const kiv_db_user* user, levels_state* s) {
    if (user->full_access) {
        s->levels = KIV_DB_LEVEL_ALL;
        if (s->count) s->principals[0].levels = KIV_DB_LEVEL_ALL;
        return TV_OK;
    }
    tv_err_t rc = TV_OK;
    for (uint32_t i = 0; !rc && i <= user->ids.count && !all_done(s); i++) {
        const char* id = i ? user->ids.items[i - 1] : user->ids.text;
        if (!id) continue;
        int kind = i ? KIV_DB_ACCESS_GROUP : KIV_DB_ACCESS_USER;
        char* perm = NULL;
        rc = kiv_db_fp_node_perm(h, tenant, "1", kind, id, &perm, NULL);
        int levels = 0;
        if (!rc && perm) rc = kiv_db_fp_perm_levels(h, tenant, perm, &levels);
        if (!rc && levels > 0) {
            s->levels |= levels & KIV_DB_LEVEL_ALL;
            credit(s, id, kind, levels & KIV_DB_LEVEL_ALL);
        }
        free(perm);
    }
    return rc;
}

tv_err_t kiv_db_fp_access_levels(tv_db_ctx* h, const char* tenant, const char* file, const kiv_db_access_key* rec,
                                 const kiv_db_user* user, int* levels, kiv_db_principal** principals, uint32_t* count,
                                 char** nodeset_key) {
    if (!h || !tenant || !file || !rec || !user || !levels || (principals && !count)) return TV_EINVAL;
    *levels = 0;
    levels_state s = {0, NULL, 0};
    tv_err_t rc = principals ? build_principals(user, &s) : TV_OK;
    char* path = NULL;
    kiv_db_string_list ups = {0};
    char* built = NULL;
    int done = 0;
    if (!rc && rec->master) {
        rc = root_levels(h, tenant, user, &s);
        done = !rc && all_done(&s);
    }
    if (!rc && !done) rc = kiv_db_fp_path_ancestors(h, tenant, file, &path, &ups);
    if (!rc && !done && !rec->master) {
        /* a sub key reaches only below its root, at a component boundary */
        if (!path || !rec->path || tv_path_in_docroot(rec->path, path) != TV_OK) {
            s.levels = 0;
            for (uint32_t i = 0; i < s.count; i++) s.principals[i].levels = 0;
            done = 1;
        }
    }
    if (!rc && !done && user->full_access) {
        s.levels = KIV_DB_LEVEL_ALL;
        for (uint32_t i = 0; i < s.count; i++) s.principals[i].levels = KIV_DB_LEVEL_ALL;
        done = 1;
    }
    const char* set = NULL;
    if (!rc && !done) {
        if (nodeset_key && *nodeset_key) {
            set = *nodeset_key;
        } else {
            rc = node_set(h, tenant, user, &built);
            set = built;
        }
    }
    if (!rc && !done && set) {
        rc = file_levels(h, tenant, set, file, &s);
        for (uint32_t i = 0; !rc && i < ups.count && !all_done(&s); i++)
            rc = file_levels(h, tenant, set, ups.items[i], &s);
    }
    if (built) {
        if (!rc && nodeset_key) {
            *nodeset_key = built;
        } else {
            TV_IGNORE_RESULT(tv_db_del(h, built), "a temporary key that expires on its own");
            free(built);
        }
    }
    free(path);
    kiv_db_string_list_clear(&ups);
    if (rc) {
        kiv_db_fp_principals_free(s.principals, s.count);
        return rc;
    }
    *levels = s.levels;
    if (principals) {
        *principals = s.principals;
        *count = s.count;
    }
    return TV_OK;
}

tv_err_t kiv_db_fp_access_levels_of(tv_db_ctx* h, const char* tenant, const char* file, const kiv_db_access_key* rec,
                                    const kiv_db_user* user, int* levels, char** nodeset_key) {
    return kiv_db_fp_access_levels(h, tenant, file, rec, user, levels, NULL, NULL, nodeset_key);
}

/* ---- version ---- */

static tv_err_t delete_prefixes(tv_db_ctx* h, const char* const* prefixes, uint32_t n) {
    tv_err_t rc = TV_OK;
    for (uint32_t i = 0; !rc && i < n; i++) rc = kiv_db_scan_delete(h, prefixes[i], NULL, NULL, NULL);
    return rc;
}

static tv_err_t fp_1_to_2(tv_db_ctx* h) {
    static const char* const old[] = {"file:rcnid", "fcs:", "fpc:", "ffc:"};
    return delete_prefixes(h, old, COUNT(old));
}

static tv_err_t fp_2_to_3(tv_db_ctx* h) {
    static const char* const old[] = {"ffl:"};
    return delete_prefixes(h, old, COUNT(old));
}

/* "access_level" "view"/"edit" becomes "access_levels" 67/127. */
static tv_err_t convert_level(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    char* old = NULL;
    tv_err_t rc = tv_db_hget_str(h, key, "access_level", &old);
    if (rc || !old || strcmp(old, "(NULL)") == 0) {
        free(old);
        return rc;
    }
    int levels = strcmp(old, "view") == 0   ? (KIV_DB_LEVEL_PREVIEW | KIV_DB_LEVEL_READ | KIV_DB_LEVEL_LIST)
                 : strcmp(old, "edit") == 0 ? KIV_DB_LEVEL_ALL
                                            : 0;
    free(old);
    rc = tv_db_hdel(h, key, "access_level");
    if (!rc && levels) {
        char text[16];
        snprintf(text, sizeof text, "%d", levels);
        rc = tv_db_hset(h, key, "access_levels", text);
    }
    return rc;
}

static tv_err_t fp_reprefix(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return kiv_db_key_reprefix(h, key);
}

static tv_err_t fp_3_to_4(tv_db_ctx* h) {
    tv_err_t rc = tv_db_del(h, "tbl:fp:{set}");
    if (!rc) rc = kiv_db_scan_each(h, "pps:", convert_level, NULL);
    if (!rc) rc = kiv_db_scan_delete(h, "perm:ugnid:fnid:{zset}:", NULL, NULL, NULL);
    /* the layer's own families, not every key that shares a first letter */
    static const char* const families[] = {
        "ffs:", "pps:", "perm:", "pugug:", "pfugp:", "file:locked:", "fp:mstore:", "fp:temp:"};
    for (uint32_t i = 0; !rc && i < COUNT(families); i++) rc = kiv_db_scan_each(h, families[i], fp_reprefix, NULL);
    return rc;
}

tv_err_t kiv_db_fp(tv_db_ctx* h, const char* expected, int upgrade) {
    if (!h || !expected) return TV_EINVAL;
    char* found = NULL;
    tv_err_t rc = tv_db_get(h, "fp:ver:str", &found);
    if (rc) return rc;
    static const kiv_db_step_fn steps[] = {fp_1_to_2, fp_2_to_3, fp_3_to_4};
    rc = kiv_db_check_version(h, k_fp_layer, "fp:ver:str", found, "4", expected, upgrade, steps, COUNT(steps));
    free(found);
    return rc;
}
