/* Browsing operations of the local provider: the host and its roots, a
 * listing with name patterns, a disk-usage walk with exclusions, the space
 * of volumes and a file's MD5 digest. Paths browse_resolve below the provider's
 * docroot like every other operation. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "raza.h"
#include "raza_file_priv.h"
#include "raza_priv.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_sysinfo.h"

/* Valid once raza_file_provider_init has stored its raza_file_data in pdata; the browse and the
   file operations share that record. */
#define PD(ctx) ((raza_file_data*)(ctx)->pdata)

/* The system's table of mounted file systems. */
#define MOUNT_TABLE "/proc/self/mounts"

static tv_err_t browse_resolve(raza_ctx* ctx, const char* path, char* buf) {
    return raza_path_join(PD(ctx)->docroot, path, buf, RAZA_PATH_SIZE);
}

/* Name patterns: the platform's rules (case-sensitive here). */
static const char* match_any(const char* name, const char* const* patterns, uint32_t count) {
    /* Null entries are skipped and the first match in list order wins. The pattern is returned
       instead of a flag so that du_item can log what excluded an item. */
    for (uint32_t i = 0; i < count; i++)
        if (patterns[i] && fnmatch(patterns[i], name, 0) == 0) return patterns[i];
    return NULL;
}

/* ---- browse_info ---- */

static void host_info_free(raza_host_info* info) {
    /* Members that are still null are fine for free, so a record that file_browse_info filled in
       part is released here too. The memset then makes a second release of the same record
       harmless. */
    free(info->os);
    free(info->language);
    free(info->territory);
    free(info->codeset);
    for (uint32_t i = 0; i < info->root_count; i++) free(info->roots[i]);
    free(info->roots);
    memset(info, 0, sizeof *info);
}

/* Adds a copy of root unless the same text is already listed. mount_roots relies on this, because
   it adds "/" first and may meet it again in the mount table. */
static tv_err_t add_root(raza_host_info* info, const char* root) {
    for (uint32_t i = 0; i < info->root_count; i++)
        if (strcmp(info->roots[i], root) == 0) return TV_OK;
    char** grown = realloc(info->roots, (info->root_count + 1) * sizeof *grown);
    if (!grown) return TV_ENOMEM;
    info->roots = grown;
    /* The count grows after the copy has succeeded, so root_count does not cover an unset slot and
       host_info_free can free up to it. */
    if (!(info->roots[info->root_count] = strdup(root))) return TV_ENOMEM;
    info->root_count++;
    return TV_OK;
}

/* Every mounted file system that lives on a device, "/" first. */
static tv_err_t mount_roots(raza_host_info* info) {
    /* Added before the table is read, "/" comes first and is present even when the table cannot be
       opened; the host then shows that one root. */
    tv_err_t rc = add_root(info, "/");
    FILE* f = setmntent(MOUNT_TABLE, "r");
    if (!f) return rc;
    struct mntent ent;
    char buf[4096];
    while (!rc && getmntent_r(f, &ent, buf, sizeof buf)) {
        /* A source such as "/dev/sda1" begins with a slash, while "proc" or "tmpfs" does not and
           is passed over. */
        if (ent.mnt_fsname[0] != '/') continue;
        rc = add_root(info, ent.mnt_dir);
    }
    endmntent(f);
    return rc;
}

/* The strings belong to the caller, who releases them through raza_host_info_free. Each step runs
   while rc is still 0, and a failure after the memset ends in host_info_free, which leaves info
   all zero. */
static tv_err_t file_browse_info(raza_ctx* ctx, raza_host_info* info) {
    if (!info) return TV_EINVAL;
    memset(info, 0, sizeof *info);
    char os[TV_SYSINFO_TEXT_MAX];
    tv_err_t rc = tv_os_version_string(os, sizeof os);
    tv_locale loc;
    if (!rc) rc = tv_locale_info(&loc);
    if (!rc && (!(info->os = strdup(os)) || !(info->language = strdup(loc.language)) ||
                !(info->territory = strdup(loc.territory)) || !(info->codeset = strdup(loc.codeset))))
        rc = TV_ENOMEM;
    /* With a docroot, callers' paths are resolved below it, so the host's mount points would mean
       nothing to them and "/" stands for the docroot. */
    if (!rc) rc = PD(ctx)->docroot[0] ? add_root(info, "/") : mount_roots(info);
    if (rc) host_info_free(info);
    return rc;
}

/* ---- browse_ls ---- */

static raza_node* node_error(const char* name, tv_err_t code) {
    /* Stands in for an entry that could not be read: name and error are set, the other members
       stay zero from calloc, which node_free accepts. */
    raza_node* n = calloc(1, sizeof *n);
    if (!n) return NULL;
    n->name = strdup(name ? name : "");
    if (!n->name) {
        free(n);
        return NULL;
    }
    n->error = code;
    return n;
}

static void node_free(raza_node* n) {
    if (!n) return;
    free(n->name);
    free(n->owner);
    free(n->group);
    free(n->target);
    free(n);
}

/* A node of path with the given name; links are read once more without
 * following them. */
static tv_err_t node_make(const char* path, const char* name, int top, raza_node** out) {
    struct stat s, ls;
    /* stat fails on a dangling link, and lstat then describes the link itself. */
    if (stat(path, &s) != 0 && lstat(path, &s) != 0) return tv_err_last();
    if (lstat(path, &ls) != 0) return tv_err_last();
    raza_node* n = calloc(1, sizeof *n);
    if (!n) return TV_ENOMEM;
    tv_stat st;
    raza_stat_from_sys(&st, &s);
    /* The listed directory is named "." so that callers can tell it from its entries, which carry
       their own names. */
    n->name = strdup(top && S_ISDIR(s.st_mode) ? "." : name);
    n->owner = strdup("");
    n->group = strdup("");
    if (!n->name || !n->owner || !n->group) {
        node_free(n);
        return TV_ENOMEM;
    }
    n->type = S_ISLNK(ls.st_mode) && !top ? RAZA_TYPE_LINK : st.type;
    n->mode = st.mode;
    n->size = st.size;
    n->change_time = st.change_time;
    n->mod_time = st.mod_time;
    n->access_time = st.access_time;
    /* The top item may be a link and is then shown as what it points to. Another link ends here,
       and file_browse_ls turns the error into an error node or, with exit_on_error, into the end
       of the listing. */
    if (S_ISLNK(ls.st_mode) && !top) {
        /* reading a link's target is not offered on this platform */
        node_free(n);
        return TV_EINVAL;
    }
    *out = n;
    return TV_OK;
}

typedef struct node_list {
    raza_node** items;
    uint32_t count;
    uint32_t cap;
} node_list;

/* Takes over n in every case: it is stored, or freed when the array cannot grow. A null n is
   reported as TV_ENOMEM. The capacity goes 16, 32, 64 and so on. */
static tv_err_t list_add(node_list* l, raza_node* n) {
    if (!n) return TV_ENOMEM;
    if (l->count == l->cap) {
        uint32_t cap = l->cap ? l->cap * 2 : 16;
        raza_node** grown = realloc(l->items, cap * sizeof *grown);
        if (!grown) {
            node_free(n);
            return TV_ENOMEM;
        }
        l->items = grown;
        l->cap = cap;
    }
    l->items[l->count++] = n;
    return TV_OK;
}

static void list_free(node_list* l) {
    for (uint32_t i = 0; i < l->count; i++) node_free(l->items[i]);
    free(l->items);
    memset(l, 0, sizeof *l);
}

/* The array holds the item itself first and then, for a directory, its direct entries in readdir
   order, unsorted. The caller releases it with raza_nodes_free. */
static tv_err_t file_browse_ls(raza_ctx* ctx, const char* path, void* unused1, void* unused2,
                               const char* const* patterns, uint32_t pattern_count, raza_node*** nodes,
                               uint32_t* count) {
    (void)unused1;
    (void)unused2;
    if (!nodes || !count) return TV_EINVAL;
    *nodes = NULL;
    *count = 0;
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = browse_resolve(ctx, path, full);
    if (rc) return rc;
    const char* base = strrchr(full, '/');
    /* For "/data/docs" the name is "docs". When nothing follows the last slash, as in "/", the
       whole path serves as the name. */
    base = base && base[1] ? base + 1 : full;
    node_list list = {NULL, 0, 0};
    raza_node* top = NULL;
    rc = node_make(full, base, 1, &top);
    /* A missing or unreadable item does not fail the call: the list then holds one node that
       carries the error. */
    if (rc) top = node_error(base, rc);
    if (!top) return TV_ENOMEM;
    /* Patterns select among a directory's entries, so they are not applied to the directory
       itself. A file that matches none is reported as if it did not exist. */
    if (!top->error && top->type != 1 && patterns && pattern_count && !match_any(base, patterns, pattern_count)) {
        node_free(top);
        top = node_error(base, TV_ENOENT);
        if (!top) return TV_ENOMEM;
    }
    rc = list_add(&list, top);
    if (!rc && !top->error && top->type == 1) {
        DIR* dir = opendir(full);
        if (!dir) rc = tv_err_last();
        struct dirent* e;
        while (!rc && dir) {
            /* readdir returns null both at the end and on failure; clearing errno first tells the
               two apart. */
            errno = 0;
            if (!(e = readdir(dir))) {
                if (errno) rc = tv_err_last();
                break;
            }
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            if (patterns && pattern_count && !match_any(e->d_name, patterns, pattern_count)) continue;
            char child[RAZA_PATH_SIZE];
            if (snprintf(child, sizeof child, "%s/%s", full, e->d_name) >= (int)sizeof child) {
                rc = TV_EBUFFER;
                break;
            }
            raza_node* n = NULL;
            tv_err_t nrc = node_make(child, e->d_name, 0, &n);
            if (nrc) {
                if (PD(ctx)->exit_on_error) {
                    rc = nrc;
                    break;
                }
                n = node_error(e->d_name, nrc);
            }
            rc = list_add(&list, n);
        }
        if (dir) closedir(dir);
    }
    /* A failure drops the nodes collected so far, the top one included, so the caller gets no
       partial list. */
    if (rc) {
        list_free(&list);
        return rc;
    }
    *nodes = list.items;
    *count = list.count;
    return TV_OK;
}

/* ---- browse_du ---- */

typedef struct du_walk {
    raza_ctx* ctx;
    int no_follow;
    const char* const* patterns;
    uint32_t pattern_count;
    const char* suffix_a;
    const char* suffix_b;
    const char* restriction; /* joined to the docroot, or null */
    size_t restriction_len;
    int restriction_is_dir;
    /* Every du_item call of a walk adds to these counters. They are not reset here, so the caller
       sets the starting values. */
    raza_du* du;
} du_walk;

static int ends_with(const char* path, const char* suffix) {
    if (!suffix || !*suffix) return 0;
    size_t n = strlen(path), s = strlen(suffix);
    return s < n && strcmp(path + n - s, suffix) == 0;
}

/* With the restriction "/r/a/b" the directories "/r" and "/r/a" pass too, because the walk must go
   through them to reach it, while a file "/r/x" does not. */
static int inside_restriction(const du_walk* w, const char* p, int is_dir) {
    const char* r = w->restriction;
    if (!r) return 1;
    size_t lr = w->restriction_len, lp = strlen(p);
    if (lp <= lr) {
        if (is_dir) return strncmp(r, p, lp) == 0;
        return !w->restriction_is_dir && strcmp(p, r) == 0;
    }
    if (strncmp(p, r, lr) != 0) return 0;
    if (!w->restriction_is_dir) return 0;
    /* The match must end at a path boundary: "/r/a" takes in "/r/a/x" but not "/r/ab". */
    return r[lr - 1] == '/' || p[lr] == '/';
}

/* Counts one item and calls itself for the entries of a directory. A null name marks the starting
   item, whose path is parent unchanged. Errors are counted in du, and the level above stops for
   them if exit_on_error is set. */
static tv_err_t du_item(du_walk* w, const char* parent, const char* name, int depth) {
    char path[RAZA_PATH_SIZE];
    if (name) {
        while (*name == '/') name++;
        if (snprintf(path, sizeof path, "%s/%s", parent, name) >= (int)sizeof path) {
            w->du->errors++;
            return TV_EBUFFER;
        }
    } else {
        snprintf(path, sizeof path, "%s", parent);
    }
    struct stat s;
    if ((w->no_follow ? lstat(path, &s) : stat(path, &s)) != 0) {
        w->du->errors++;
        return tv_err_last();
    }
    /* A starting directory is not tested against the patterns; a starting file is tested by the
       last part of its path. */
    const char* test = name;
    if (!test && !S_ISDIR(s.st_mode)) {
        const char* slash = strrchr(path, '/');
        test = slash ? slash + 1 : path;
    }
    const char* hit = test ? match_any(test, w->patterns, w->pattern_count) : NULL;
    if (hit) {
        tv_log_dbg("Excluding %s which matches pattern %s", path, hit);
        w->du->excluded++;
        return TV_OK;
    }
    if (S_ISDIR(s.st_mode)) {
        /* The test comes before opendir, so a whole excluded subtree adds one to excluded. */
        if (!inside_restriction(w, path, 1)) {
            w->du->excluded++;
            return TV_OK;
        }
        w->du->dirs++;
        DIR* dir = opendir(path);
        if (!dir) {
            w->du->errors++;
            return tv_err_last();
        }
        tv_err_t rc = TV_OK;
        struct dirent* e;
        while ((e = readdir(dir))) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            tv_err_t erc = du_item(w, path, e->d_name, depth + 1);
            if (erc && PD(w->ctx)->exit_on_error) {
                rc = erc;
                break;
            }
        }
        closedir(dir);
        return rc;
    }
    if (S_ISREG(s.st_mode) || S_ISLNK(s.st_mode)) {
        /* At depth 0 the suffixes are ignored, so a file the caller names directly is counted
           whatever its ending. */
        if (depth > 0 && (ends_with(path, w->suffix_b) || ends_with(path, w->suffix_a))) {
            tv_log_dbg("Excluding %s which has special suffix (form)", path);
            w->du->excluded++;
            return TV_OK;
        }
        if (!inside_restriction(w, path, 0)) {
            w->du->excluded++;
            return TV_OK;
        }
        w->du->files++;
        w->du->bytes += (uint64_t)s.st_size;
        return TV_OK;
    }
    w->du->others++;
    return TV_OK;
}

static tv_err_t file_browse_du(raza_ctx* ctx, const char* path, void* unused1, void* unused2, int no_follow,
                               const char* const* patterns, uint32_t pattern_count, const char* suffix_a,
                               const char* suffix_b, const char* restriction, raza_du* du) {
    (void)unused1;
    (void)unused2;
    if (!du) return TV_EINVAL;
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = browse_resolve(ctx, path, full);
    if (rc) return rc;
    /* Null patterns get a count of 0, which keeps match_any away from the array. */
    du_walk w = {ctx, no_follow == 1, patterns, patterns ? pattern_count : 0, suffix_a, suffix_b, NULL, 0, 0, du};
    char rpath[RAZA_PATH_SIZE];
    if (restriction && *restriction) {
        rc = browse_resolve(ctx, restriction, rpath);
        if (rc) return rc;
        struct stat s;
        if (stat(rpath, &s) != 0) return tv_err_last();
        /* This points into rpath on this stack frame, which lasts until du_item has finished. */
        w.restriction = rpath;
        w.restriction_len = strlen(rpath);
        w.restriction_is_dir = S_ISDIR(s.st_mode);
    }
    return du_item(&w, full, NULL, 0);
}

/* ---- browse_df ---- */

static tv_err_t file_browse_df(raza_ctx* ctx, const char* path, raza_df** entries, uint32_t* count) {
    if (!entries || !count) return TV_EINVAL;
    *entries = NULL;
    *count = 0;
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = browse_resolve(ctx, path, full);
    if (rc) return rc;
    tv_disk_space* list = NULL;
    rc = tv_disk_space_list(&list, full[0] ? full : NULL);
    if (rc) return rc;
    uint32_t n = 0;
    for (tv_disk_space* d = list; d; d = d->next) n++;
    /* One element is allocated even for an empty list, because calloc may return null for size 0
       and that would look like lack of memory. */
    raza_df* out = calloc(n ? n : 1, sizeof *out);
    if (!out) {
        tv_disk_space_list_free(&list);
        return TV_ENOMEM;
    }
    uint32_t i = 0;
    for (tv_disk_space* d = list; d; d = d->next, i++) {
        snprintf(out[i].path, sizeof out[i].path, "%s", d->path);
        out[i].error = d->error;
        /* For a volume with an error the sizes stay 0 from calloc. */
        if (!d->error) {
            out[i].total_bytes = d->total_bytes;
            out[i].used_bytes = d->used_bytes;
            out[i].avail_bytes = d->avail_bytes;
        }
    }
    tv_disk_space_list_free(&list);
    *entries = out;
    *count = n;
    return TV_OK;
}

/* ---- file_md5 ---- */

static tv_err_t file_md5(raza_ctx* ctx, const char* path, int flag, char*** texts, uint32_t* count) {
    if (!texts || !count) return TV_EINVAL;
    *texts = NULL;
    *count = 0;
    if (flag) return TV_EINVAL;
    char full[RAZA_PATH_SIZE];
    tv_err_t rc = browse_resolve(ctx, path, full);
    if (rc) return rc;
    unsigned char result[TV_MD5SUM_SIZE];
    rc = md5sum(NULL, full, result);
    if (rc) return rc;
    char** out = calloc(1, sizeof *out);
    if (!out || !(out[0] = strdup((const char*)result + 17))) {
        free(out);
        return TV_ENOMEM;
    }
    *texts = out;
    *count = 1;
    return TV_OK;
}

void raza_file_browse_ops(raza_ops* o) {
    o->browse_info = file_browse_info;
    o->browse_ls = file_browse_ls;
    o->browse_du = file_browse_du;
    o->browse_df = file_browse_df;
    o->file_md5 = file_md5;
}

void raza_host_info_free(raza_host_info* info) {
    if (info) host_info_free(info);
}

/* Takes the array and count from browse_ls and releases the nodes, error nodes included, before
   the array. */
void raza_nodes_free(raza_node** nodes, uint32_t count) {
    if (!nodes) return;
    for (uint32_t i = 0; i < count; i++) node_free(nodes[i]);
    free(nodes);
}
