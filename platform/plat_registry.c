/* Registry stand-in: file-backed keys and values (see plat_registry.h).
 *
 * File format, one file per root and view ("HKLM-64.reg" ...):
 *   [SOFTWARE\Tavela\DREX]
 *   InstallDir=sz:/opt/tavela
 *   Count=dword:5
 * Key paths, names and data are percent-escaped where a byte would break the
 * line structure. Readers take a shared lock on the folder's ".lock" file and
 * writers an exclusive one; a write replaces the file through a temp file and
 * a rename so a reader never sees half a file. */
#define _GNU_SOURCE
#include "plat_registry.h"
#include "plat_textfile.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define REG_PATH_MAX 4096

typedef struct {
    char* name;
    plat_reg_kind kind;
    char* text;      /* text kinds */
    uint64_t number; /* number kinds */
} reg_value;

typedef struct {
    char* path;
    reg_value* vals;
    size_t n, cap;
} reg_key;

typedef struct {
    reg_key* keys;
    size_t n, cap;
} reg_store;

/* ---- folder and files ---- */

int plat_reg_dir(char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    const char* env = getenv("TV_REGISTRY_DIR");
    int n;
    if (env && *env) {
        n = snprintf(out, size, "%s", env);
    } else {
        const char* xdg = getenv("XDG_CONFIG_HOME");
        const char* home = getenv("HOME");
        if (xdg && *xdg)
            n = snprintf(out, size, "%s/tavela/registry", xdg);
        else if (home && *home)
            n = snprintf(out, size, "%s/.config/tavela/registry", home);
        else
            return ENOENT;
    }
    if (n < 0 || (size_t)n >= size) return ERANGE;
    return 0;
}

static int file_path(plat_reg_root root, plat_reg_view view, char* out, size_t size, char* dir, size_t dsize) {
    if (root != PLAT_REG_LOCAL_MACHINE && root != PLAT_REG_CURRENT_USER) return EINVAL;
    if (view != PLAT_REG_VIEW_64 && view != PLAT_REG_VIEW_32) return EINVAL;
    int rc = plat_reg_dir(dir, dsize);
    if (rc) return rc;
    int n = snprintf(out, size, "%s/%s-%s.reg", dir, root == PLAT_REG_LOCAL_MACHINE ? "HKLM" : "HKCU",
                     view == PLAT_REG_VIEW_64 ? "64" : "32");
    return (n < 0 || (size_t)n >= size) ? ERANGE : 0;
}

/* Opens and locks the folder's lock file; returns the descriptor or -errno. */
static int lock_store(const char* dir, int exclusive) {
    char lp[REG_PATH_MAX];
    if (snprintf(lp, sizeof lp, "%s/.lock", dir) >= (int)sizeof lp) return -ERANGE;
    int fd = open(lp, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && !exclusive) return -ENOENT; /* no store yet: nothing to read */
    if (fd < 0) return -errno;
    while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            int e = errno;
            close(fd);
            return -e;
        }
    }
    return fd;
}

/* ---- escaping ---- */

static int needs_escape(unsigned char c, const char* extra) {
    return c < 0x20 || c == 0x7f || c == '%' || (extra && strchr(extra, c));
}

static void put_escaped(FILE* f, const char* s, const char* extra) {
    for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
        if (needs_escape(*p, extra) || (p == (const unsigned char*)s && *p == '['))
            fprintf(f, "%%%02X", *p);
        else
            fputc(*p, f);
    }
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Decodes n bytes of s into a new heap text. */
static char* unescape(const char* s, size_t n) {
    char* out = malloc(n + 1);
    if (!out) return NULL;
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '%' && i + 2 < n && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out[o++] = (char)(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
            continue;
        }
        out[o++] = s[i];
    }
    out[o] = '\0';
    return out;
}

/* ---- key paths ---- */

/* Copies subkey into out without leading, trailing or repeated "\". */
static int clean_subkey(const char* subkey, char* out, size_t size) {
    if (!subkey) return EINVAL;
    size_t o = 0;
    for (const char* p = subkey; *p; ++p) {
        if (*p == '\\' && (o == 0 || out[o - 1] == '\\')) continue;
        if (o + 1 >= size) return ERANGE;
        out[o++] = *p;
    }
    if (o > 0 && out[o - 1] == '\\') --o;
    out[o] = '\0';
    return 0;
}

/* 1 when child lies strictly below parent. */
static int is_below(const char* child, const char* parent) {
    size_t n = strlen(parent);
    if (n == 0) return *child != '\0';
    return strncasecmp(child, parent, n) == 0 && child[n] == '\\';
}

/* ---- the in-memory store ---- */

static void value_free(reg_value* v) {
    free(v->name);
    free(v->text);
}

static void store_free(reg_store* s) {
    for (size_t i = 0; i < s->n; ++i) {
        for (size_t j = 0; j < s->keys[i].n; ++j) value_free(&s->keys[i].vals[j]);
        free(s->keys[i].vals);
        free(s->keys[i].path);
    }
    free(s->keys);
    memset(s, 0, sizeof *s);
}

static reg_key* find_key(reg_store* s, const char* path) {
    for (size_t i = 0; i < s->n; ++i)
        if (strcasecmp(s->keys[i].path, path) == 0) return &s->keys[i];
    return NULL;
}

/* Adds a key; path is its plain (already decoded) text and is taken over. */
static reg_key* add_key(reg_store* s, char* path) {
    if (!path) return NULL;
    if (s->n == s->cap) {
        size_t cap = s->cap ? s->cap * 2 : 8;
        reg_key* k = realloc(s->keys, cap * sizeof *k);
        if (!k) {
            free(path);
            return NULL;
        }
        s->keys = k;
        s->cap = cap;
    }
    reg_key* k = &s->keys[s->n];
    memset(k, 0, sizeof *k);
    k->path = path;
    s->n++;
    return k;
}

static reg_value* find_value(reg_key* k, const char* name) {
    for (size_t i = 0; i < k->n; ++i)
        if (strcasecmp(k->vals[i].name, name) == 0) return &k->vals[i];
    return NULL;
}

static reg_value* add_value(reg_key* k) {
    if (k->n == k->cap) {
        size_t cap = k->cap ? k->cap * 2 : 4;
        reg_value* v = realloc(k->vals, cap * sizeof *v);
        if (!v) return NULL;
        k->vals = v;
        k->cap = cap;
    }
    reg_value* v = &k->vals[k->n++];
    memset(v, 0, sizeof *v);
    return v;
}

static const struct {
    const char* tag;
    plat_reg_kind kind;
} kinds[] = {
    {"sz", PLAT_REG_SZ}, {"expand_sz", PLAT_REG_EXPAND_SZ}, {"dword", PLAT_REG_DWORD}, {"qword", PLAT_REG_QWORD}};

static int is_text_kind(plat_reg_kind k) { return k == PLAT_REG_SZ || k == PLAT_REG_EXPAND_SZ; }

/* Parses one "name=kind:data" line into the key; malformed lines are skipped. */
static int parse_value(reg_key* k, const char* line, size_t len) {
    size_t eq = 0;
    while (eq < len && line[eq] != '=') ++eq;
    if (eq == len) return 0;
    const char* rest = line + eq + 1;
    size_t rlen = len - eq - 1;
    size_t colon = 0;
    while (colon < rlen && rest[colon] != ':') ++colon;
    if (colon == rlen) return 0;
    plat_reg_kind kind = PLAT_REG_NONE;
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
        if (strlen(kinds[i].tag) == colon && strncmp(rest, kinds[i].tag, colon) == 0) kind = kinds[i].kind;
    if (kind == PLAT_REG_NONE) return 0;
    reg_value* v = add_value(k);
    if (!v) return ENOMEM;
    v->kind = kind;
    v->name = unescape(line, eq);
    char* data = unescape(rest + colon + 1, rlen - colon - 1);
    if (!v->name || !data) {
        free(data);
        return ENOMEM;
    }
    if (is_text_kind(kind)) {
        v->text = data;
    } else {
        v->number = strtoull(data, NULL, 10);
        free(data);
    }
    return 0;
}

static int store_load(const char* file, reg_store* s) {
    memset(s, 0, sizeof *s);
    FILE* f = fopen(file, "re");
    if (!f) return errno == ENOENT ? 0 : errno;
    char* line = NULL;
    size_t cap = 0;
    ssize_t got;
    reg_key* cur = NULL;
    int rc = 0;
    while (rc == 0 && (got = getline(&line, &cap, f)) >= 0) {
        size_t len = (size_t)got;
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
        if (len == 0) continue;
        if (line[0] == '[' && line[len - 1] == ']') {
            cur = add_key(s, unescape(line + 1, len - 2));
            if (!cur) rc = ENOMEM;
        } else if (cur) {
            rc = parse_value(cur, line, len);
        }
    }
    free(line);
    fclose(f);
    if (rc) store_free(s);
    return rc;
}

static int store_save(const char* file, const reg_store* s) {
    char tmp[REG_PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", file) >= (int)sizeof tmp) return ERANGE;
    int fd = mkostemp(tmp, O_CLOEXEC); /* mkostemp creates the file with mode 0600 */
    if (fd < 0) return errno;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        int e = errno;
        close(fd);
        unlink(tmp);
        return e;
    }
    for (size_t i = 0; i < s->n; ++i) {
        const reg_key* k = &s->keys[i];
        fputc('[', f);
        put_escaped(f, k->path, "]");
        fputs("]\n", f);
        for (size_t j = 0; j < k->n; ++j) {
            const reg_value* v = &k->vals[j];
            put_escaped(f, v->name, "=");
            const char* tag = "sz";
            for (size_t t = 0; t < sizeof kinds / sizeof kinds[0]; ++t)
                if (kinds[t].kind == v->kind) tag = kinds[t].tag;
            fprintf(f, "=%s:", tag);
            if (is_text_kind(v->kind))
                put_escaped(f, v->text, NULL);
            else
                fprintf(f, "%" PRIu64, v->number);
            fputc('\n', f);
        }
    }
    int rc = 0;
    if (fflush(f) != 0 || fsync(fileno(f)) != 0) rc = errno;
    if (fclose(f) != 0 && rc == 0) rc = errno;
    if (rc == 0 && rename(tmp, file) != 0) rc = errno;
    if (rc) unlink(tmp);
    return rc;
}

/* ---- operations ---- */

typedef struct {
    char dir[REG_PATH_MAX];
    char file[REG_PATH_MAX];
    char key[REG_PATH_MAX];
    int lock_fd;
    reg_store store;
} reg_session;

/* Loads the store of root/view under a lock. A read of a store that does not
 * exist yet gives an empty store. */
static int session_open(reg_session* ss, plat_reg_root root, plat_reg_view view, const char* subkey, int write) {
    memset(&ss->store, 0, sizeof ss->store);
    ss->lock_fd = -1;
    int rc = clean_subkey(subkey, ss->key, sizeof ss->key);
    if (!rc) rc = file_path(root, view, ss->file, sizeof ss->file, ss->dir, sizeof ss->dir);
    if (rc) return rc;
    if (write && (rc = plat_make_dirs(ss->dir, 0700)) != 0) return rc;
    int fd = lock_store(ss->dir, write);
    if (fd == -ENOENT) return 0;
    if (fd < 0) return -fd;
    ss->lock_fd = fd;
    rc = store_load(ss->file, &ss->store);
    if (rc) {
        close(fd);
        ss->lock_fd = -1;
    }
    return rc;
}

static void session_close(reg_session* ss) {
    store_free(&ss->store);
    if (ss->lock_fd >= 0) close(ss->lock_fd);
    ss->lock_fd = -1;
}

static int key_present(reg_session* ss) {
    if (ss->key[0] == '\0') return 1;
    for (size_t i = 0; i < ss->store.n; ++i) {
        const char* p = ss->store.keys[i].path;
        if (strcasecmp(p, ss->key) == 0 || is_below(p, ss->key)) return 1;
    }
    return 0;
}

int plat_reg_key_exists(plat_reg_root root, plat_reg_view view, const char* subkey) {
    reg_session ss;
    int rc = session_open(&ss, root, view, subkey, 0);
    if (rc) return rc;
    rc = key_present(&ss) ? 0 : ENOENT;
    session_close(&ss);
    return rc;
}

int plat_reg_query(plat_reg_root root, plat_reg_view view, const char* subkey, const char* name, plat_reg_kind* kind,
                   void* data, size_t* len) {
    if (!len) return EINVAL;
    if (!name) name = "";
    reg_session ss;
    int rc = session_open(&ss, root, view, subkey, 0);
    if (rc) return rc;
    reg_key* k = find_key(&ss.store, ss.key);
    reg_value* v = k ? find_value(k, name) : NULL;
    if (!v) {
        rc = ENOENT;
    } else {
        if (kind) *kind = v->kind;
        size_t need;
        uint32_t dw = (uint32_t)v->number;
        const void* src;
        if (is_text_kind(v->kind)) {
            need = strlen(v->text) + 1;
            src = v->text;
        } else if (v->kind == PLAT_REG_DWORD) {
            need = sizeof dw;
            src = &dw;
        } else {
            need = sizeof v->number;
            src = &v->number;
        }
        if (data && *len < need)
            rc = ERANGE;
        else if (data)
            memcpy(data, src, need);
        *len = need;
    }
    session_close(&ss);
    return rc;
}

/* Runs a change under the exclusive lock and saves the result. */
typedef int (*reg_change_fn)(reg_session* ss, void* arg);

/* Per root, whether changes are allowed (index by root value). A flag, not
 * file modes: a process running as root ignores those. */
static _Atomic int g_read_only[3];

static int root_index(plat_reg_root root) { return root == PLAT_REG_LOCAL_MACHINE ? 1 : 2; }

void plat_reg_set_writable(plat_reg_root root, int writable) {
    if (root != PLAT_REG_LOCAL_MACHINE && root != PLAT_REG_CURRENT_USER) return;
    g_read_only[root_index(root)] = writable ? 0 : 1;
}

int plat_reg_is_writable(plat_reg_root root) {
    if (root != PLAT_REG_LOCAL_MACHINE && root != PLAT_REG_CURRENT_USER) return 0;
    return g_read_only[root_index(root)] ? 0 : 1;
}

static int change(plat_reg_root root, plat_reg_view view, const char* subkey, reg_change_fn fn, void* arg) {
    if (!plat_reg_is_writable(root)) return EACCES;
    reg_session ss;
    int rc = session_open(&ss, root, view, subkey, 1);
    if (rc == 0) rc = fn(&ss, arg);
    if (rc == 0) rc = store_save(ss.file, &ss.store);
    session_close(&ss);
    return rc;
}

static reg_key* ensure_key(reg_session* ss) {
    reg_key* k = find_key(&ss->store, ss->key);
    return k ? k : add_key(&ss->store, strdup(ss->key)); /* the caller's text, not file syntax */
}

typedef struct {
    const char* name;
    plat_reg_kind kind;
    const char* text;
    uint64_t number;
} set_arg;

static int do_set(reg_session* ss, void* arg) {
    set_arg* a = arg;
    if (ss->key[0] == '\0') return EINVAL; /* values live in keys, not in the root */
    reg_key* k = ensure_key(ss);
    if (!k) return ENOMEM;
    reg_value* v = find_value(k, a->name);
    char* text = NULL;
    if (is_text_kind(a->kind) && !(text = strdup(a->text))) return ENOMEM;
    if (!v) {
        if (!(v = add_value(k)) || !(v->name = strdup(a->name))) {
            free(text);
            if (v) k->n--;
            return ENOMEM;
        }
    } else {
        free(v->text);
        v->text = NULL;
    }
    v->kind = a->kind;
    v->text = text;
    v->number = a->number;
    return 0;
}

int plat_reg_set_string(plat_reg_root root, plat_reg_view view, const char* subkey, const char* name,
                        plat_reg_kind kind, const char* value) {
    if (!value || !is_text_kind(kind)) return EINVAL;
    set_arg a = {name ? name : "", kind, value, 0};
    return change(root, view, subkey, do_set, &a);
}

int plat_reg_set_number(plat_reg_root root, plat_reg_view view, const char* subkey, const char* name,
                        plat_reg_kind kind, uint64_t value) {
    if (kind != PLAT_REG_DWORD && kind != PLAT_REG_QWORD) return EINVAL;
    if (kind == PLAT_REG_DWORD && value > UINT32_MAX) return EINVAL;
    set_arg a = {name ? name : "", kind, NULL, value};
    return change(root, view, subkey, do_set, &a);
}

static int do_create(reg_session* ss, void* arg) {
    (void)arg;
    if (ss->key[0] == '\0') return 0;
    return ensure_key(ss) ? 0 : ENOMEM;
}

int plat_reg_create_key(plat_reg_root root, plat_reg_view view, const char* subkey) {
    return change(root, view, subkey, do_create, NULL);
}

static int do_delete_value(reg_session* ss, void* arg) {
    reg_key* k = find_key(&ss->store, ss->key);
    reg_value* v = k ? find_value(k, arg) : NULL;
    if (!v) return ENOENT;
    value_free(v);
    size_t i = (size_t)(v - k->vals);
    memmove(&k->vals[i], &k->vals[i + 1], (k->n - i - 1) * sizeof *v);
    k->n--;
    return 0;
}

int plat_reg_delete_value(plat_reg_root root, plat_reg_view view, const char* subkey, const char* name) {
    return change(root, view, subkey, do_delete_value, (void*)(name ? name : ""));
}

static int do_delete_key(reg_session* ss, void* arg) {
    (void)arg;
    if (ss->key[0] == '\0') return EINVAL;
    if (!key_present(ss)) return ENOENT;
    size_t o = 0;
    for (size_t i = 0; i < ss->store.n; ++i) {
        reg_key* k = &ss->store.keys[i];
        if (strcasecmp(k->path, ss->key) == 0 || is_below(k->path, ss->key)) {
            for (size_t j = 0; j < k->n; ++j) value_free(&k->vals[j]);
            free(k->vals);
            free(k->path);
        } else {
            ss->store.keys[o++] = *k;
        }
    }
    ss->store.n = o;
    return 0;
}

int plat_reg_delete_key(plat_reg_root root, plat_reg_view view, const char* subkey) {
    return change(root, view, subkey, do_delete_key, NULL);
}
