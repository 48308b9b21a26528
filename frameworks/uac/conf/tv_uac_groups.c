/* Group lookup providers: the built-in provider answers a user's local
 * groups from the system's group database and the groups of "DOMAIN\user"
 * from the domain directory, keeps every answer in a process-wide cache,
 * and marks the configured groups the user belongs to. Plug-in libraries
 * ("*.tveu" beside the executable) may add providers of their own; they are
 * loaded only from a folder and files that no one but root or this user can
 * change, and never through a symbolic link. */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_users.h"
#include "tv_uac_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_progdir.h"
#include "tvplatform/tv_str.h"

#define PLUGIN_SUFFIX ".tveu"
/* Longest "DOMAIN\group" text; longer ones are skipped. */
#define DOMAIN_GROUP_MAX 520
#define NAME_CHARS 511
#define MAX_LOCAL_GROUPS 4096

/* ---- the lookup cache: one record per user name, never freed ---- */

typedef struct cache_record {
    struct cache_record* next;
    char* user;
    char** groups;
    size_t count;
} cache_record;

static pthread_mutex_t g_cache_lock = PTHREAD_MUTEX_INITIALIZER;
static cache_record* g_cache;
static cache_record** g_cache_tail = &g_cache;

typedef struct name_list {
    char** items;
    size_t count;
    size_t cap;
} name_list;

static void list_add(name_list* l, const char* name) {
    if (l->count == l->cap) {
        size_t cap = l->cap ? l->cap * 2 : 16;
        char** grown = realloc(l->items, cap * sizeof *grown);
        if (!grown) return;
        l->items = grown;
        l->cap = cap;
    }
    char* copy = strdup(name);
    if (copy) l->items[l->count++] = copy;
}

static int sorted_compare(const void* a, const void* b) {
    return strcasecmp(((const tv_uac_group_sorted*)a)->name, ((const tv_uac_group_sorted*)b)->name);
}

int tv_uac_group_search(const char* name, const tv_uac_group_sorted* sorted, uint32_t count) {
    if (!name || !sorted) return -1;
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = strcasecmp(name, sorted[mid].name);
        if (c == 0) return sorted[mid].number;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

void tv_uac_windows_groups_load(const tv_uac_group_table* groups, tv_uac_group_provider* self) {
    if (!self) return;
    free(self->sorted_groups);
    self->sorted_groups = NULL;
    self->sorted_count = 0;
    self->groups = groups;
    if (!groups || groups->count == 0) return;
    tv_uac_group_sorted* sorted = TV_UAC_MALLOC(groups->count * sizeof *sorted,
                                                "Group list allocation.  Users will not be associated with "
                                                "their windows groups");
    if (!sorted) return;
    for (uint32_t i = 0; i < groups->count; i++) {
        sorted[i].number = (int)i;
        /* the entry's name is read within its own bytes */
        size_t len = strnlen(groups->entries[i].name, sizeof groups->entries[i].name);
        if (len > NAME_CHARS) len = NAME_CHARS;
        memcpy(sorted[i].name, groups->entries[i].name, len);
        sorted[i].name[len] = '\0';
        sorted[i].entry = &groups->entries[i];
    }
    qsort(sorted, groups->count, sizeof *sorted, sorted_compare);
    self->sorted_groups = sorted;
    self->sorted_count = groups->count;
}

static int mark(tv_uac_group_provider* self, const char* name, uint32_t* bits) {
    int i = tv_uac_group_search(name, self->sorted_groups, self->sorted_count);
    if (i < 0) return 0;
    bits[i / 32] |= 1u << (i % 32);
    return 1;
}

static void local_groups(const char* user, name_list* names) {
    struct passwd pw, *found = NULL;
    char buf[16384];
    if (getpwnam_r(user, &pw, buf, sizeof buf, &found) != 0 || !found) return;
    int n = 64;
    gid_t* gids = NULL;
    for (;;) {
        gid_t* grown = realloc(gids, (size_t)n * sizeof *gids);
        if (!grown) break;
        gids = grown;
        int want = n;
        if (getgrouplist(user, pw.pw_gid, gids, &want) >= 0) {
            n = want;
            for (int i = 0; i < n; i++) {
                struct group gr, *g = NULL;
                char gbuf[16384];
                if (getgrgid_r(gids[i], &gr, gbuf, sizeof gbuf, &g) == 0 && g) list_add(names, g->gr_name);
            }
            break;
        }
        if (want <= n || want > MAX_LOCAL_GROUPS) break;
        n = want;
    }
    free(gids);
}

static void domain_groups(const char* domain, const char* account, name_list* names) {
    char** groups = NULL;
    size_t count = 0;
    int rc = plat_domain_account_groups(domain, account, &groups, &count);
    if (rc == ESRCH) {
        tv_log_dbg("Unable to get server name!");
        return;
    }
    tv_log_dbg("Checking for groups in domain %s, user %s", domain, account);
    if (rc == 0) {
        tv_log_dbg("user %s is a member of %u groups", account, (unsigned)count);
        for (size_t i = 0; i < count; i++) {
            char full[DOMAIN_GROUP_MAX];
            if ((size_t)tv_snprintf(NULL, 0, "%s\\%s", domain, groups[i]) >= sizeof full) {
                tv_log_dbg("Group %s\\%s is too long; skipped", domain, groups[i]);
                continue;
            }
            tv_snprintf(full, sizeof full, "%s\\%s", domain, groups[i]);
            tv_log_dbg("user %s is a member of %s", account, full);
            tv_log_dbg("Checking for existence of group %s", full);
            list_add(names, full);
        }
    }
    tv_log_dbg("Result: %u", (unsigned)rc);
    plat_domain_groups_free(groups, count);
}

int _uac_windows_groups_find_user_groups(void* reserved, const char* user, uint32_t* bits,
                                         tv_uac_group_provider* self) {
    (void)reserved;
    if (!self || !user || !bits || !self->groups || !self->sorted_groups || self->sorted_count == 0) return 0;
    char name[NAME_CHARS + 1];
    /* A name cut to the buffer would be another account's name, and would be
     * given that account's groups: a name this long is a member of none. */
    if (tv_str_to(name, user, sizeof name) != TV_OK) {
        tv_log_dbg("User name of %u characters is too long for a group lookup", (unsigned)strlen(user));
        return 0;
    }
    int any = 0;
    pthread_mutex_lock(&g_cache_lock);
    for (cache_record* r = g_cache; r; r = r->next) {
        if (strcmp(r->user, name) != 0) continue;
        for (size_t i = 0; i < r->count; i++) any |= mark(self, r->groups[i], bits);
        pthread_mutex_unlock(&g_cache_lock);
        return any;
    }
    pthread_mutex_unlock(&g_cache_lock);
    name_list names = {NULL, 0, 0};
    const char* slash = strchr(name, '\\');
    if (slash) {
        char domain[NAME_CHARS + 1];
        memcpy(domain, name, (size_t)(slash - name));
        domain[slash - name] = '\0';
        local_groups(name, &names);
        domain_groups(domain, slash + 1, &names);
    } else {
        local_groups(name, &names);
    }
    for (size_t i = 0; i < names.count; i++) any |= mark(self, names.items[i], bits);
    cache_record* rec = calloc(1, sizeof *rec);
    if (rec) rec->user = strdup(name);
    if (rec && rec->user) {
        rec->groups = names.items;
        rec->count = names.count;
        pthread_mutex_lock(&g_cache_lock);
        *g_cache_tail = rec;
        g_cache_tail = &rec->next;
        pthread_mutex_unlock(&g_cache_lock);
    } else {
        free(rec);
        for (size_t i = 0; i < names.count; i++) free(names.items[i]);
        free(names.items);
    }
    return any;
}

void tv_uac_windows_groups_free(tv_uac_group_provider* self) {
    if (!self) return;
    for (int i = 0; i < self->module_count; i++)
        if (self->modules[i]) dlclose(self->modules[i]);
    free(self->sorted_groups);
    free(self);
}

void tv_uac_free_group_providers(tv_uac_group_provider** head) {
    if (!head) return;
    tv_uac_group_provider* p = *head;
    *head = NULL;
    while (p) {
        tv_uac_group_provider* next = p->next;
        if (p->free) p->free(p);
        p = next;
    }
}

/* ---- plug-ins ---- */

/* Only root or the effective user may own it, and no one else may write it. */
static const char* unsafe_owner(const struct stat* st) {
    if (st->st_uid != 0 && st->st_uid != geteuid()) return "owned by another user";
    if (st->st_mode & (S_IWGRP | S_IWOTH)) return "writable by others";
    return NULL;
}

static int by_name(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

static void load_plugins(tv_uac_group_provider* self, tv_uac_group_provider*** tail, const char* folder) {
    struct stat st;
    if (!folder || lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const char* why = unsafe_owner(&st);
    DIR* dir = opendir(folder);
    if (!dir) return;
    char** names = NULL;
    size_t count = 0, cap = 0;
    struct dirent* e;
    while ((e = readdir(dir)) != NULL) {
        size_t len = strlen(e->d_name);
        if (len <= strlen(PLUGIN_SUFFIX) || strcmp(e->d_name + len - strlen(PLUGIN_SUFFIX), PLUGIN_SUFFIX) != 0)
            continue;
        if (count == cap) {
            size_t grown_cap = cap ? cap * 2 : 16;
            char** grown = realloc(names, grown_cap * sizeof *grown);
            if (!grown) break;
            names = grown;
            cap = grown_cap;
        }
        names[count] = strdup(e->d_name);
        if (names[count]) count++;
    }
    closedir(dir);
    if (count) qsort(names, count, sizeof *names, by_name);
    for (size_t i = 0; i < count; i++) {
        char path[TV_PATH_MAX];
        if (tv_path_concat(folder, names[i], path, sizeof path) != TV_OK) continue;
        if (why) {
            tv_log_err("Group plug-in %s refused: its folder is %s", path, why);
            continue;
        }
        if (self->module_count == TV_UAC_MAX_GROUP_MODULES) break;
        struct stat fst;
        const char* file_why = NULL;
        if (lstat(path, &fst) != 0)
            file_why = "it cannot be examined";
        else if (S_ISLNK(fst.st_mode))
            file_why = "it is a symbolic link";
        else if (!S_ISREG(fst.st_mode))
            file_why = "it is not a regular file";
        else
            file_why = unsafe_owner(&fst);
        if (file_why) {
            tv_log_err("Group plug-in %s refused: %s", path, file_why);
            continue;
        }
        void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* err = dlerror();
            tv_log_err("Group plug-in %s refused: %s", path, err ? err : "it does not load");
            continue;
        }
        tv_uac_group_plugin_fn entry = NULL;
        void* sym = dlsym(module, TV_UAC_GROUP_PLUGIN_ENTRY);
        memcpy(&entry, &sym, sizeof entry);
        if (!entry) {
            tv_log_dbg("Group plug-in %s has no %s; unloaded", path, TV_UAC_GROUP_PLUGIN_ENTRY);
            dlclose(module);
            continue;
        }
        entry(*tail);
        while (**tail) *tail = &(**tail)->next;
        self->modules[self->module_count++] = module;
    }
    for (size_t i = 0; i < count; i++) free(names[i]);
    free(names);
}

void tv_uac_install_groups_from(tv_uac_group_provider** tail, const char* folder) {
    if (!tail) return;
    while (*tail) tail = &(*tail)->next;
    tv_uac_group_provider* self =
        TV_UAC_CALLOC(sizeof *self,
                      "Group enumerator allocation.  Users will not be associated with their windows "
                      "groups.");
    if (!self) return;
    self->load = tv_uac_windows_groups_load;
    self->find = _uac_windows_groups_find_user_groups;
    self->free = tv_uac_windows_groups_free;
    load_plugins(self, &tail, folder);
    *tail = self;
}

void tv_uac_install_windows_groups(tv_uac_group_provider** tail) {
    char folder[TV_PATH_MAX];
    /* The executable's own folder, from the system: never a path from the
     * environment. */
    tv_uac_install_groups_from(tail, tv_get_module_dir(folder, sizeof folder) >= 0 ? folder : NULL);
}
