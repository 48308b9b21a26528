/* The storage-provider manager, provider contexts, path resolution against a
 * docroot and the front functions through which the engine reaches a
 * provider's table. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <openssl/crypto.h>

#include "kiv_db.h"
#include "raza.h"
#include "raza_priv.h"
#include "tv_uac.h"
#include "tv_uac_options.h"
#include "tvplatform/tv_crypt_filter.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mask.h"
#include "tvplatform/tv_url.h"

/* Turns a docroot text into a provider context, then stands between callers and that provider's
   table of operations. A look-up derives a scheme name from the docroot, finds the matching
   built-in row through the module registry and runs its init function on a fresh context, which
   owns its texts and channel until it is freed. Front functions that take a path resolve it by the
   context's path mode before calling the table entry. Listing, deletion and reading also deal with
   the companions of encrypted files. The manager has to be initialised before a look-up, and a
   directory handle is usable only between open and close. */
enum {
    LIST_RULES = 10,     /* white and black list rules kept */
    LOG_LINE_MAX = 4096, /* one provider log line */
    EAR_BLOCK = 128,     /* decryption starts on this boundary */
    EAR_META_MAX = 8192, /* room for an encrypted file's companion */
    EAR_PASSWORD_SIZE = 256
};

/* The validity mark of a directory handle. */
static const char k_dir_magic[] = "validity magic";

/* The result is a separate allocation that the caller frees; it can be NULL, as it is for NULL
   input. */
char* raza_mask(const char* text) {
    if (!text) return NULL;
    return tv_mask_secrets(text, strlen(text), 0, NULL);
}

/* OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
   freed. */
void raza_wipe(void* buf, size_t size) {
    if (buf && size) OPENSSL_cleanse(buf, size);
}

/* ---- the built-in providers ---- */

typedef struct builtin_row {
    /* Matched against the scheme taken from the docroot, so this text is what a user writes before
       "://". */
    const char* name;
    raza_init_fn init;
} builtin_row;

/* Not const: the registry hands the rows back through its entries' values. */
static builtin_row k_builtin[] = {
    {"stdio-tar", raza_stdio_tar_provider_init},
    {"stdio", raza_stdio_provider_init},
    {"file", raza_file_provider_init},
    {"faux", raza_faux_provider_init},
};

/* Frees the entry alone: its name and value point into static storage. */
static void builtin_entry_free(tv_module_entry* e) { free(e); }

/* Each row is put at the front, so the list comes out in reverse table order, with "faux" first
   and "stdio-tar" last. The caller's head is written only once the whole list exists. */
tv_err_t tv_modules_probe_raza_builtin(tv_module_entry** head, const char* config) {
    (void)config;
    if (!head) return TV_EINVAL;
    tv_module_entry* list = NULL;
    for (size_t i = 0; i < sizeof k_builtin / sizeof k_builtin[0]; i++) {
        tv_module_entry* e = calloc(1, sizeof *e);
        if (!e) {
            /* Releases the entries built so far; the caller's head has not been touched yet. */
            while (list) {
                tv_module_entry* next = list->next;
                free(list);
                list = next;
            }
            return TV_ENOMEM;
        }
        e->iface = RAZA_IFACE;
        e->name = k_builtin[i].name;
        e->version = RAZA_VERSION;
        e->magic = RAZA_MAGIC;
        /* the value handed back by a look-up: the row, whose init function
         * creates the provider */
        e->value = &k_builtin[i];
        e->free_fn = builtin_entry_free;
        e->next = list;
        list = e;
    }
    *head = list;
    return TV_OK;
}

/* ---- the manager ---- */

static tv_err_t read_side_file(void* provider, const char* path, uint64_t* size, void* buffer, uint64_t offset) {
    /* The reader takes a signed offset, and a value of 2^63 or more would turn negative in the
       cast below. */
    if (offset > INT64_MAX) return TV_ERANGE;
    return raza_file_contents((raza_ctx*)provider, path, size, buffer, (int64_t)offset);
}

/* Loads one rule list of the options into rules (LIST_RULES and the end). */
static tv_err_t load_rules(void* options, const char* option, const char* what, const char** rules) {
    /* Leaves an empty, terminated list behind even if the option cannot be read. */
    rules[0] = NULL;
    const char* list = NULL;
    tv_err_t rc = tv_uac_object_get_string_list((tv_uac_object*)options, option, &list);
    if (!rc) rc = tv_uac_string_list_item_to_array(list, rules, LIST_RULES + 1);
    /* Too many entries is a warning, not a failure: the manager goes on with the array as the
       conversion left it. */
    if (rc == TV_EBUFFER) {
        tv_log_err("WARN: raza %s limited to %u entries.", what, (unsigned)LIST_RULES);
        return TV_OK;
    }
    if (rc) tv_log_err("Error loading raza %s.", what);
    return rc;
}

tv_err_t raza_mgr_init2(raza_mgr* mgr, const char* exec_path, const char* extra_dir, void* options) {
    if (!mgr) return TV_EINVAL;
    /* Done before the first return that can follow, so after a failure the caller's structure
       holds NULL texts instead of stray pointers. */
    memset(mgr, 0, sizeof *mgr);
    /* One slot more than the rules kept, for the terminating NULL. */
    const char* white[LIST_RULES + 1] = {NULL};
    const char* black[LIST_RULES + 1] = {NULL};
    if (options) {
        /* A list that cannot be read would let through providers the
         * configuration meant to keep out: the manager stays empty. */
        tv_err_t rc = load_rules(options, "raza_whitelist", "whitelist", white);
        if (!rc) rc = load_rules(options, "raza_blacklist", "blacklist", black);
        if (rc) return rc;
    }
    if (!exec_path) return TV_EINVAL;
    mgr->exec_path = strdup(exec_path);
    /* The second copy is made only when a directory was given; a NULL extra_dir is valid and stays
       NULL. */
    if (!mgr->exec_path || (extra_dir && !(mgr->extra_dir = strdup(extra_dir)))) {
        raza_mgr_free(mgr);
        return TV_ENOMEM;
    }
    tv_err_t rc = tv_modules_init(&mgr->modules, exec_path, white, black);
    if (rc) {
        raza_mgr_free(mgr);
        return rc;
    }
    /* Only the providers built into the program: no folder is searched for
     * loadable ones, so nothing placed beside the program can take over a
     * scheme. */
    tv_modules_add_builtin(&mgr->modules, tv_modules_probe_raza_builtin, NULL);
    /* the file provider reads the node database's lock side files */
    kiv_db_fp_set_file_reader(read_side_file);
    return TV_OK;
}

void raza_mgr_free(raza_mgr* mgr) {
    if (!mgr) return;
    free(mgr->exec_path);
    free(mgr->extra_dir);
    /* Cleared so that a later free does not release the same texts twice. */
    mgr->exec_path = mgr->extra_dir = NULL;
    tv_modules_fini(&mgr->modules);
}

tv_err_t raza_docroot2name(char** name, const char* docroot) {
    if (!name) return TV_EINVAL;
    if (docroot && strstr(docroot, "://")) {
        tv_url url;
        tv_url_init(&url);
        tv_err_t rc = tv_url_parse(&url, docroot);
        if (!rc) rc = tv_url_normalize(&url, TV_URL_ALL);
        /* The scheme is a separate allocation, so it outlives the tv_url_clear() below and has to
           be freed on the error path. */
        char* scheme = rc ? NULL : tv_url_get_scheme(&url);
        if (!rc && (!scheme || !*scheme)) rc = TV_EINVAL;
        tv_url_clear(&url);
        if (rc) {
            free(scheme);
            tv_log_err("%s() error parsing docroot", "raza_docroot2name");
            /* Everything except lack of memory is reported as one code, whatever the URL parser
               returned. */
            return rc == TV_ENOMEM ? rc : TV_EINVAL;
        }
        *name = scheme;
        return TV_OK;
    }
    *name = strdup("file");
    return *name ? TV_OK : TV_ENOMEM;
}

/* Creates a context for the docroot; on success the caller owns it and releases it with
   raza_provider_free(). A NULL options leaves the optional parameters zero, and provider_init()
   then fills in the log defaults. */
tv_err_t raza_mgr_lookup(raza_mgr* mgr, raza_ctx** ctx, const char* docroot, const raza_lookup_options* options,
                         const char* config) {
    if (!mgr || !ctx) return TV_EINVAL;
    char* name = NULL;
    tv_err_t rc = raza_docroot2name(&name, docroot);
    if (rc) return rc;
    void* value = NULL;
    rc = tv_modules_lookup(&mgr->modules, RAZA_IFACE, name, RAZA_MAGIC, &value);
    if (rc || !value) {
        tv_log_err("%s() error finding raza implementation", "raza_mgr_lookup");
        free(name);
        /* A look-up can succeed and still yield no value; that case needs an error of its own, or
           the caller would take it for success. */
        return rc ? rc : TV_ERANGE;
    }
    raza_init_params p;
    memset(&p, 0, sizeof p);
    /* The parameters borrow their pointers from the manager, the docroot argument and the options;
       nothing is copied at this point. */
    p.exec_path = mgr->exec_path;
    p.docroot = docroot;
    if (options) {
        p.user = options->user;
        p.group = options->group;
        p.pass1 = options->pass1;
        p.pass2 = options->pass2;
        p.userinfo = options->userinfo;
        p.partial_suffix = options->partial_suffix;
        p.getenv_fn = options->getenv_fn;
        p.setopt_fn = options->setopt_fn;
        p.env = options->env;
        p.channel_value = options->channel_value;
        p.options = options->options;
        p.conf_set = options->conf_set;
        p.filters = options->filters;
        p.overrides = options->overrides;
        p.pass3 = options->pass3;
    }
    /* The cast relies on tv_modules_probe_raza_builtin() having stored a builtin_row as the value.
       An entry registered under the same interface with another kind of value would break it. */
    rc = raza_provider_create(ctx, ((const builtin_row*)value)->init, &p, config);
    if (rc) tv_log_err("%s() error initializing raza implementation for proto \"%s\"", "raza_mgr_lookup", name);
    free(name);
    return rc;
}

/* ---- contexts ---- */

static void default_log(raza_ctx* ctx, int level, const char* text) {
    (void)ctx;
    /* Zero and below are errors, 1 is an ordinary message and 2 or more is debug output. */
    if (level <= 0)
        tv_log_err("%s", text);
    else if (level == 1)
        tv_log_msg("%s", text);
    else
        tv_log_dbg("%s", text);
}

/* The log function handed to providers. It puts "raza:" and the scheme name before the text and
   passes one finished line to app_log; text beyond LOG_LINE_MAX is cut off. */
static void provider_log(raza_ctx* ctx, int level, const char* fmt, ...) {
    if (!ctx || !ctx->app_log) return;
    char line[LOG_LINE_MAX];
    int n = snprintf(line, sizeof line, "raza:%s ", ctx->name ? ctx->name : "");
    /* snprintf returns the length it wanted, not the length it wrote. Without this reset, a prefix
       that does not fit would make the remaining size below wrap around. */
    if (n < 0 || (size_t)n >= sizeof line) n = 0;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line + n, sizeof line - (size_t)n, fmt, ap);
    va_end(ap);
    ctx->app_log(ctx, level, line);
}

/* Clears the password before its memory goes back to the heap, and resets the pointers so that a
   second call frees nothing. */
static void ctx_release_texts(raza_ctx* ctx) {
    free(ctx->name);
    free(ctx->docroot);
    free(ctx->storage_user);
    if (ctx->storage_password) {
        raza_wipe(ctx->storage_password, strlen(ctx->storage_password));
        free(ctx->storage_password);
    }
    ctx->name = ctx->docroot = ctx->storage_user = ctx->storage_password = NULL;
}

/* Logs each missing mandatory entry; records the absent optional ones. */
static tv_err_t check_functions(raza_ctx* ctx) {
    const raza_ops* o = &ctx->ops;
    const struct {
        const void* fn;
        const char* name;
    } need[] = {
        {(const void*)o->dir_open, "dir_open"},
        {(const void*)o->dir_close, "dir_close"},
        {(const void*)o->dir_next, "dir_next"},
        {(const void*)o->dir_stat, "dir_stat"},
        {(const void*)o->dir_create, "dir_create"},
        {(const void*)o->item_delete, "item_delete"},
        {(const void*)o->file_stat, "file_stat"},
        {(const void*)o->file_create, "file_create"},
        {(const void*)o->file_contents, "file_contents"},
        {(const void*)o->browse_info, "browse_info"},
        {(const void*)o->browse_ls, "browse_ls"},
        {(const void*)o->browse_du, "browse_du"},
        {(const void*)o->item_copy, "item_copy"},
        {(const void*)o->item_rename, "item_rename"},
        {(const void*)o->openread, "openread"},
        {(const void*)o->startread, "startread"},
        {(const void*)o->openwrite, "openwrite"},
        {(const void*)o->startwrite, "startwrite"},
        {(const void*)o->close, "close"},
        {(const void*)o->write, "write"},
        {(const void*)o->read, "read"},
    };
    tv_err_t rc = TV_OK;
    for (size_t i = 0; i < sizeof need / sizeof need[0]; i++) {
        if (!need[i].fn) {
            tv_log_err("RAZA missing %s() function.", need[i].name);
            rc = TV_EINVAL;
        }
    }
    /* An absent optional entry only sets a capability bit and leaves the result alone. */
    if (!o->reserved2) ctx->caps |= RAZA_CAP_NO_RESERVED2;
    if (!o->reserved1) ctx->caps |= RAZA_CAP_NO_RESERVED1;
    return rc;
}

/* Fills a context in a fixed order: texts, log functions, channel, then the provider's own init.
   Each step runs only if the previous ones succeeded, and a failure at any point ends in the
   shared clean-up at the bottom. */
static tv_err_t provider_init(raza_ctx* ctx, raza_init_fn init, const raza_init_params* params, const char* config) {
    raza_init_params p;
    if (params)
        p = *params;
    else
        memset(&p, 0, sizeof p);
    /* The defaults go into a local copy, so the caller's parameters stay unchanged. */
    if (!p.log_fn) p.log_fn = default_log;
    /* Zero counts as "not set". The level is doubled to leave room for the debug flag: level 2
       with debug on gives 5, level 1 without it gives 2. */
    if (!p.log_level) p.log_level = 2 * tv_log_get_level() + (tv_log_get_debug() ? 1 : 0);
    if (!p.docroot) p.docroot = "";

    /* Masking allocates a copy for each variable, so the loop is skipped when the log level is
       below 2. */
    if (tv_log_get_level() >= 2) {
        for (const char* const* e = p.env; e && *e; e++) {
            /* an environment text may carry a credential */
            char* masked = raza_mask(*e);
            tv_log_dbg("RAZA_INIT ENV: %s", masked ? masked : "");
            free(masked);
        }
    }

    memset(ctx, 0, sizeof *ctx);
    tv_err_t rc = raza_docroot2name(&ctx->name, p.docroot);
    if (!rc && !(ctx->docroot = strdup(p.docroot))) rc = TV_ENOMEM;
    if (!rc && p.userinfo) rc = tv_url_userinfo_split(&ctx->storage_user, &ctx->storage_password, p.userinfo);
    if (!rc) {
        /* The log fields are set before the channel is created and init runs, so both find a
           working log function in the context. */
        ctx->log_level = p.log_level;
        ctx->app_log = p.log_fn;
        ctx->log = provider_log;
        rc = pvclntl_create(&ctx->channel, ctx, &p, config);
    }
    if (!rc) {
        /* what the provider may not replace */
        pvclntl* channel = ctx->channel;
        char* name = ctx->name;
        char* docroot = ctx->docroot;
        char* user = ctx->storage_user;
        char* password = ctx->storage_password;
        /* init gets the whole context and may write to any field. The saved pointers are put back
           afterwards, so that the clean-up frees exactly what was allocated here. */
        rc = init(ctx, sizeof *ctx, &p, config, config ? strlen(config) : 0);
        ctx->channel = channel;
        ctx->name = name;
        ctx->docroot = docroot;
        ctx->storage_user = user;
        ctx->storage_password = password;
        ctx->log_level = p.log_level;
        ctx->app_log = p.log_fn;
        ctx->log = provider_log;
        ctx->event = pvclntl_cb_handler;
        /* Runs even when init has failed, so that missing entries are logged too; the error from
           init still takes precedence. */
        tv_err_t crc = check_functions(ctx);
        if (!rc) rc = crc;
    }
    if (rc) {
        /* The order matters: the channel is closed while the provider's state still exists, then
           the provider is destroyed, and only then is the channel itself released. */
        if (ctx->channel) pvclntl_close_all(ctx->channel);
        if (ctx->destroy) ctx->destroy(ctx);
        ctx->destroy = NULL;
        pvclntl_destroy(&ctx->channel);
        ctx_release_texts(ctx);
    }
    return rc;
}

/* The output pointer is written only on success; after a failure nothing remains for the caller to
   free. */
tv_err_t raza_provider_create(raza_ctx** out, raza_init_fn init, const raza_init_params* params, const char* config) {
    if (!out || !init) return TV_EINVAL;
    raza_ctx* ctx = calloc(1, sizeof *ctx);
    if (!ctx) return TV_ENOMEM;
    tv_err_t rc = provider_init(ctx, init, params, config);
    if (rc) {
        free(ctx);
        return rc;
    }
    *out = ctx;
    return TV_OK;
}

/* Tears down in the same order as a failed provider_init(), then clears the caller's pointer, so
   that a repeated call does nothing. */
void raza_provider_free(raza_ctx** place) {
    if (!place || !*place) return;
    raza_ctx* ctx = *place;
    if (ctx->channel) pvclntl_close_all(ctx->channel);
    if (ctx->destroy) ctx->destroy(ctx);
    pvclntl_destroy(&ctx->channel);
    ctx_release_texts(ctx);
    free(ctx);
    *place = NULL;
}

/* ---- paths ---- */

tv_err_t raza_in_root(const char* root, const char* path) {
    /* An empty or NULL root means that no restriction applies. */
    if (!root || !*root) return TV_OK;
    /* The check compares leading bytes, which says nothing about location when the root is
       relative, so every path is refused. */
    if (tv_path_is_relative(root)) return TV_EDOCROOT;
    size_t r = strlen(root), p = strlen(path);
    /* A shorter path passes in one case only, when it is the root without its final slash: root
       "/srv/" accepts "/srv". */
    if (p < r) return (p + 1 == r && root[p] == '/' && strncmp(root, path, p) == 0) ? TV_OK : TV_EDOCROOT;
    if (strncmp(root, path, r) != 0) return TV_EDOCROOT;
    /* An equal prefix is not enough; it must end at a component boundary. Root "/srv/data" accepts
       "/srv/data/x" but refuses "/srv/database", where the byte after the prefix is 'b'. */
    if (p == r || root[r - 1] == '/' || path[r] == '/') return TV_OK;
    return TV_EDOCROOT;
}

/* Joins, collapses repeated "/" and checks containment. */
static tv_err_t join_checked(const char* docroot, const char* path, char* buf, size_t size, int log_it) {
    char desc[256];
    if (tv_path_join(docroot, path, buf, size) < 0) {
        /* raza_docroot_join() asks for these messages, raza_path_join() stays silent and leaves
           reporting to its caller. */
        if (log_it)
            tv_log_err("Error appending paths \"%s\" + \"%s\", errno:%d, err desc:%s", docroot ? docroot : "NULL", path,
                       TV_EBADPATHNAME, tv_err_desc(TV_EBADPATHNAME, desc, sizeof desc));
        return TV_EBADPATHNAME;
    }
    /* Has to come before the containment check, which compares bytes: "/srv//data/x" would not
       match the root "/srv/data". */
    tv_path_collapse_slashes(buf, strlen(buf));
    if (raza_in_root(docroot, buf) != TV_OK) {
        if (log_it)
            tv_log_err("Result out of docroot : \"%s\" + \"%s\" = \"%s\", errno:%d, err desc:%s", docroot, path, buf,
                       TV_EDOCROOT, tv_err_desc(TV_EDOCROOT, desc, sizeof desc));
        return TV_EDOCROOT;
    }
    return TV_OK;
}

tv_err_t raza_docroot_join(char* buf, size_t size, const char* docroot, const char* path) {
    if (!buf || !size || !path) return TV_EINVAL;
    char root[RAZA_PATH_SIZE] = "";
    char desc[256];
    if (docroot && strstr(docroot, "://")) {
        tv_url url;
        tv_url_init(&url);
        tv_err_t rc = tv_url_parse(&url, docroot);
        if (!rc) rc = tv_url_normalize(&url, TV_URL_ALL);
        if (rc) {
            tv_url_clear(&url);
            tv_log_err("Error parsing docroot \"%s\", errno:%d, err desc:%s", docroot, rc,
                       tv_err_desc(rc, desc, sizeof desc));
            /* The parser's own code appears only in the log; callers see a docroot error. */
            return TV_EDOCROOT;
        }
        if (tv_url_has_path(&url)) {
            char* part = tv_url_get_path(&url);
            if (!part) {
                tv_url_clear(&url);
                tv_log_err("Error extracting docroot path \"%s\", errno:%d, err desc:%s", docroot, TV_ENOMEM,
                           tv_err_desc(TV_ENOMEM, desc, sizeof desc));
                return TV_ENOMEM;
            }
            TV_IGNORE_RESULT(tv_url_unescape(part), "fails only for a null text, never passed here");
            /* Adds the leading slash if the URL path lacks one, because raza_in_root() refuses a
               relative root. */
            snprintf(root, sizeof root, "%s%s", part[0] == '/' ? "" : "/", part);
            free(part);
        }
        tv_url_clear(&url);
        docroot = root;
    }
    return join_checked(docroot ? docroot : "", path, buf, size, 1);
}

/* Unlike raza_docroot_join(), takes the docroot literally and does not parse URLs. A NULL path
   yields the docroot itself. */
tv_err_t raza_path_join(const char* docroot, const char* path, char* buf, size_t size) {
    if (!buf || !size) return TV_EINVAL;
    if (!docroot) docroot = "";
    if (!path) {
        /* Equality is refused too, since the terminating NUL needs a byte. */
        if (strlen(docroot) >= size) return TV_EBADPATHNAME;
        memcpy(buf, docroot, strlen(docroot) + 1);
        return TV_OK;
    }
    return join_checked(docroot, path, buf, size, 0);
}

/* In mode 0 the result is the caller's own path pointer, unchecked against the docroot. In mode 2
   it points into buf, so it is valid only as long as that buffer; callers therefore keep buf in
   the frame that uses the result. */
tv_err_t raza_resolve_path(raza_ctx* ctx, const char** out, char* buf, size_t size, const char* path, int mode) {
    if (!out) {
        char desc[256];
        tv_log_err("\"out\" argument must be non-NULL to accept result., errno:%d, err desc:%s", TV_EINVAL,
                   tv_err_desc(TV_EINVAL, desc, sizeof desc));
        return TV_EINVAL;
    }
    if (mode == 0) {
        *out = path;
        return TV_OK;
    }
    if (mode == 2) {
        tv_err_t rc = raza_docroot_join(buf, size, ctx ? ctx->docroot : NULL, path);
        if (!rc) *out = buf;
        return rc;
    }
    return TV_OK;
}

/* Sends the path and an empty path through the same join and compares the results, so different
   spellings of the root, such as doubled slashes, still match. It always joins with the docroot,
   whatever the context's path mode. */
int raza_is_docroot(raza_ctx* ctx, const char* path) {
    char a[RAZA_PATH_SIZE], b[RAZA_PATH_SIZE];
    const char* root = ctx && ctx->docroot ? ctx->docroot : "";
    if (raza_docroot_join(a, sizeof a, root, path) != TV_OK) return 0;
    if (raza_docroot_join(b, sizeof b, root, "") != TV_OK) return 0;
    if (strcmp(a, b) == 0) return 1;
    /* Without a docroot every absolute path is taken as given: the root of
     * the file system is never an item to delete. */
    return !*root && strcmp(a, "/") == 0;
}

/* ---- front functions ---- */

static tv_err_t no_impl(const char* fn) {
    tv_log_err("No raza implementation for %s()", fn);
    return TV_EUNIMPL;
}

/* Compares the address of the mark, not its text, so only a handle set up by raza_dir_open()
   passes. */
static int dir_valid(const raza_dir* dir) { return dir && dir->mark == k_dir_magic; }

/* Wraps the provider's handle in a raza_dir, which the caller gives back through raza_dir_close().
   The output is written only on success. */
tv_err_t raza_dir_open(raza_ctx* ctx, const char* path, raza_dir** out, int flags) {
    if (!ctx || !out) return TV_EINVAL;
    if (!ctx->ops.dir_open) return no_impl("raza_dir_open");
    char buf[RAZA_PATH_SIZE];
    const char* rpath = NULL;
    tv_err_t rc = raza_resolve_path(ctx, &rpath, buf, sizeof buf, path, ctx->path_mode);
    if (rc) return rc;
    raza_dir* dir = calloc(1, sizeof *dir);
    if (!dir) return TV_ENOMEM;
    rc = ctx->ops.dir_open(ctx, rpath, &dir->handle, flags);
    if (rc) {
        free(dir);
        /* A provider may fill the entry and still answer "unimplemented"; that is logged like a
           missing entry. */
        if (rc == TV_EUNIMPL) no_impl("raza_dir_open");
        return rc;
    }
    /* Set only after the provider has opened the directory, so a valid mark implies a usable
       handle. */
    dir->mark = k_dir_magic;
    *out = dir;
    return TV_OK;
}

/* An empty suffix matches nothing; otherwise it would match every name and hide the whole listing. */
static int has_suffix(const char* name, const char* suffix) {
    size_t n = strlen(name), s = strlen(suffix);
    return s && n >= s && strcmp(name + n - s, suffix) == 0;
}

/* Steps to the next visible entry, skipping companions and names that end in the channel's suffix.
   The end of the listing is TV_OK with a NULL or empty name, so callers must check the name as
   well as the result. */
tv_err_t raza_dir_next(raza_ctx* ctx, raza_dir* dir, const char** name) {
    if (!ctx || !name) return TV_EINVAL;
    if (!ctx->ops.dir_next) return TV_EUNIMPL;
    if (!dir_valid(dir)) return TV_EINVAL;
    const char* suffix = ctx->channel ? ctx->channel->suffix : NULL;
    /* one look-up per listing step, not per entry */
    int ear = -1;
    for (;;) {
        *name = NULL;
        tv_err_t rc = ctx->ops.dir_next(ctx, dir->handle, name);
        if (rc || !*name || !**name) return rc;
        if (has_suffix(*name, RAZA_EAR_META_SUFFIX)) {
            /* -1 means not asked yet. The first name with the companion suffix settles the
               question, and later ones in this call reuse the answer. If the answer is 0, such
               names are listed as ordinary files. */
            if (ear < 0) ear = raza_is_ear_meta(ctx, *name);
            if (ear) continue;
        }
        if (suffix && has_suffix(*name, suffix)) continue;
        return TV_OK;
    }
}

tv_err_t raza_dir_close(raza_ctx* ctx, raza_dir** place) {
    if (!ctx) return TV_EINVAL;
    if (!ctx->ops.dir_close) return no_impl("raza_dir_close");
    if (!place || !dir_valid(*place)) return TV_EINVAL;
    raza_dir* dir = *place;
    /* The handle is released whatever the provider returns, so a failed close must not be repeated
       with the same handle. */
    tv_err_t rc = ctx->ops.dir_close(ctx, dir->handle);
    dir->mark = NULL;
    free(dir);
    *place = NULL;
    if (rc == TV_EUNIMPL) return no_impl("raza_dir_close");
    return rc;
}

tv_err_t raza_dir_stat(raza_ctx* ctx, raza_dir* dir, tv_stat* st, int flags) {
    if (!ctx || !dir_valid(dir)) return TV_EINVAL;
    if (!ctx->ops.dir_stat) return TV_EUNIMPL;
    return ctx->ops.dir_stat(ctx, dir->handle, st, flags, NULL, 0, 0, NULL);
}

tv_err_t raza_dir_create(raza_ctx* ctx, const char* path, const int* mode, int flags, void* extra) {
    (void)extra;
    if (!ctx || !path) return TV_EINVAL;
    if (!ctx->ops.dir_create) return TV_EUNIMPL;
    char buf[RAZA_PATH_SIZE];
    const char* rpath = NULL;
    tv_err_t rc = raza_resolve_path(ctx, &rpath, buf, sizeof buf, path, ctx->path_mode);
    if (rc) return rc;
    return ctx->ops.dir_create(ctx, rpath, mode, flags);
}

/* Looks up an item and, if target is given, passes the provider a buffer and a stat for it as
   well. target also selects which function name appears in the log, because raza_file_stat() comes
   through here with NULL. */
tv_err_t raza_file_stat_ex(raza_ctx* ctx, const char* path, tv_stat* st, int flags, char* target, size_t target_size,
                           int target_flags, tv_stat* target_st, int option) {
    if (!path) {
        tv_log_err("%s(): Null pointer passed as path argument.", target ? "raza_file_stat_ex" : "raza_file_stat");
        return TV_EINVAL;
    }
    if (!ctx || !st) return TV_EINVAL;
    char buf[RAZA_PATH_SIZE];
    const char* rpath = NULL;
    tv_err_t rc = raza_resolve_path(ctx, &rpath, buf, sizeof buf, path, ctx->path_mode);
    if (rc) return rc;
    if (!ctx->ops.file_stat) return no_impl(target ? "raza_file_stat_ex" : "raza_file_stat");
    rc = ctx->ops.file_stat(ctx, rpath, st, flags, target, target_size, target_flags, target_st, option);
    if (rc == TV_EUNIMPL) no_impl(target ? "raza_file_stat_ex" : "raza_file_stat");
    return rc;
}

tv_err_t raza_file_stat(raza_ctx* ctx, const char* path, tv_stat* st, int flags, int option) {
    if (!path) {
        tv_log_err("%s(): Null pointer passed as path argument.", "raza_file_stat");
        return TV_EINVAL;
    }
    return raza_file_stat_ex(ctx, path, st, flags, NULL, 0, 0, NULL, option);
}

/* The resolved path of an item with the companion suffix appended. */
static tv_err_t mgr_companion_path(const char* path, char* buf, size_t size) {
    /* A cut-off name could denote a different file, so truncation is an error. */
    int n = snprintf(buf, size, "%s%s", path, RAZA_EAR_META_SUFFIX);
    return (n < 0 || (size_t)n >= size) ? TV_EBADPATHNAME : TV_OK;
}

/* Deletes an item and, where a password is configured for its path, its companion too. The docroot
   itself is refused before anything is resolved or removed. */
tv_err_t raza_item_delete(raza_ctx* ctx, const char* path, int flags) {
    if (!path) {
        tv_log_err("raza_item_delete(): NULL path argument.");
        return TV_EINVAL;
    }
    if (!ctx) return TV_EINVAL;
    if (raza_is_docroot(ctx, path)) {
        tv_log_err("raza_item_delete() Cannot delete raza docroot.");
        return TV_EINVAL;
    }
    char buf[RAZA_PATH_SIZE];
    const char* rpath = NULL;
    tv_err_t rc = raza_resolve_path(ctx, &rpath, buf, sizeof buf, path, ctx->path_mode);
    if (rc) return rc;
    if (!ctx->ops.item_delete) return TV_EUNIMPL;
    /* No password buffer is passed, since only the status matters here. */
    if (ctx->channel && raza_env_ear_password(&ctx->channel->env, rpath, NULL, NULL, 0) == TV_OK) {
        /* The suffix size includes its NUL, so any path resolved into buf fits. In path mode 0 the
           path is the caller's and may be longer, hence the check below. */
        char meta[RAZA_PATH_SIZE + sizeof RAZA_EAR_META_SUFFIX];
        /* The companion goes first and its result is ignored: a missing one must not stop the
           item's own deletion, whose result is returned. */
        if (mgr_companion_path(rpath, meta, sizeof meta) == TV_OK) ctx->ops.item_delete(ctx, meta, 0);
    }
    return ctx->ops.item_delete(ctx, rpath, flags);
}

/* On entry *size is the number of bytes wanted, on return the number delivered. Files without a
   password go straight to the provider; for others the read is widened to a block boundary,
   decrypted and trimmed back to the requested range. */
tv_err_t raza_file_contents(raza_ctx* ctx, const char* path, uint64_t* size, void* buf, int64_t offset) {
    if (!path || !*path) {
        tv_log_err("%s(): Empty string or NULL passed as path argument.", "raza_file_contents");
        return TV_EINVAL;
    }
    if (!ctx) return TV_EINVAL;
    if (!ctx->ops.file_contents) return no_impl("raza_file_contents");
    char pbuf[RAZA_PATH_SIZE];
    const char* rpath = NULL;
    tv_err_t rc = raza_resolve_path(ctx, &rpath, pbuf, sizeof pbuf, path, ctx->path_mode);
    if (rc) return rc;
    uint64_t zero = 0;
    /* Without a size the request is for zero bytes, which also rules out the decryption path
       below. */
    if (!size) size = &zero;
    uint64_t want = *size;
    char password[EAR_PASSWORD_SIZE];
    /* The tests run from left to right, so the password is fetched only for a non-empty read at a
       non-negative offset. */
    int encrypted = want && offset >= 0 && ctx->channel &&
                    raza_env_ear_password(&ctx->channel->env, rpath, NULL, password, sizeof password) == TV_OK;
    if (!encrypted) return ctx->ops.file_contents(ctx, rpath, size, buf, offset);

    /* decryption starts on a block boundary: read from there */
    uint64_t shift = (uint64_t)offset % EAR_BLOCK;
    uint64_t total = want + shift;
    /* An aligned read uses the caller's buffer for the raw bytes, which the decoded ones later
       overwrite. A shifted read needs more room than the caller provided, so it gets its own
       buffer. */
    unsigned char* data = shift ? malloc(total) : buf;
    unsigned char* plain = NULL;
    if (!data) {
        raza_wipe(password, sizeof password);
        return TV_ENOMEM;
    }
    uint64_t got = total;
    rc = ctx->ops.file_contents(ctx, rpath, &got, data, offset - (int64_t)shift);
    if (!rc && got > 0) {
        unsigned char meta[EAR_META_MAX];
        uint64_t meta_len = sizeof meta;
        char mpath[RAZA_PATH_SIZE + sizeof RAZA_EAR_META_SUFFIX];
        const char* pass = password;
        rc = mgr_companion_path(rpath, mpath, sizeof mpath);
        if (!rc) rc = ctx->ops.file_contents(ctx, mpath, &meta_len, meta, 0);
        /* A file without a companion is taken as stored in the clear. Clearing pass selects
           verbatim mode below, so the bytes are passed on unchanged. */
        if (rc == TV_ENOENT || rc == TV_ESRCH || rc == TV_ENOTDIR) {
            tv_log_dbg("%s not found (%d).  Leaving %s undecrypted.", mpath, rc, rpath);
            rc = TV_OK;
            pass = NULL;
            meta_len = 0;
        }
        size_t plain_len = (size_t)got;
        if (!rc && !(plain = malloc(plain_len))) rc = TV_ENOMEM;
        if (!rc)
            rc = tv_crypto_decode_buffer(pass ? TV_CRYPTO_DECRYPT : TV_CRYPTO_VERBATIM, (uint64_t)offset - shift, pass,
                                         data, (size_t)got, plain, &plain_len, meta, (size_t)meta_len);
        if (!rc) {
            /* Drops the bytes read only for alignment. With shift 44, a full 144 bytes leaves 100;
               a short read of 30 leaves 0 instead of wrapping below zero. */
            uint64_t n = plain_len > shift ? plain_len - shift : 0;
            if (n > want) n = want;
            memmove(buf, plain + shift, (size_t)n);
            *size = n;
        }
        raza_wipe(meta, sizeof meta);
    } else if (!rc) {
        *size = 0;
    }
    if (plain) {
        /* Decoded content is cleared before the memory is freed, on failure as well; got is the
           size it was allocated with. */
        raza_wipe(plain, (size_t)got);
        free(plain);
    }
    /* Only a shifted read allocated data; otherwise it is the caller's buffer. */
    if (data != buf) free(data);
    raza_wipe(password, sizeof password);
    return rc;
}
