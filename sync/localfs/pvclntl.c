/* The callback channel of a provider context: the resolved configuration,
 * the provider environment, the events a provider raises and the registry of
 * open virtual I/O handles.
 *
 * Thread rule: the channel mutex guards the open list, the chunk list, the
 * counters and every completion record; a vio's own lock is taken inside it
 * (channel mutex first). The environment and the configuration record are
 * written during creation and by the setopt event only. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "raza.h"
#include "raza_priv.h"
#include "tv_uac.h"
#include "tv_uac_options.h"
#include "tvplatform/tv_crash.h"
#include "tvplatform/tv_ear.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_time.h"
#include "tvplatform/tv_tree.h"
#include "tvplatform/tv_url.h"

/* The text limit applies to each name and each value separately. BOOL_TEXT_SIZE leaves ample room
   for the longest accepted word, "false". */
enum { DEFAULT_CHUNK_SIZE = 1048576, MEGABYTE = 1048576, ENV_TEXT_MAX = 4096, BOOL_TEXT_SIZE = 16 };

/* Indexed by event number, so the order must follow the event enum: index 0 is the invalid event,
   9 to 16 are the typed options and 17 is the partial file suffix. A new event needs its name at
   the same position. */
static const char* const k_event_names[] = {"pvclp_cb_invalid",
                                            "pvclp_cb_write_complete",
                                            "pvclp_cb_write_flushed",
                                            "pvclp_cb_openread",
                                            "pvclp_cb_openwrite",
                                            "pvclp_cb_close",
                                            "pvclp_cb_getenv",
                                            "pvclp_cb_name",
                                            "pvclp_cb_setopt",
                                            "e_pvclp_cb_conf_bool_by_name",
                                            "e_pvclp_cb_conf_double_by_name",
                                            "e_pvclp_cb_conf_int32_by_name",
                                            "e_pvclp_cb_conf_uint32_by_name",
                                            "e_pvclp_cb_conf_int64_by_name",
                                            "e_pvclp_cb_conf_uint64_by_name",
                                            "e_pvclp_cb_conf_str_by_name",
                                            "e_pvclp_cb_conf_timeval_by_name",
                                            "e_pvclp_cb_partial_file_suffix"};

/* Accepts any number, so log calls can use it before an event has been checked. Event 0 has a name
   here although pvclntl_cb_handler refuses it. */
const char* pvclntl_event_name(int event) {
    if (event < 0 || event > e_pvclp_cb_partial_file_suffix) return "pvclp_cb_UNKNOWN";
    return k_event_names[event];
}

static void log_err_code(const char* fn, const char* what, tv_err_t rc) {
    char desc[256];
    tv_log_err("%s(): %s, errno:%d, err desc:%s", fn, what, rc, tv_err_desc(rc, desc, sizeof desc));
}

/* ---- configuration ---- */

static tv_err_t make_filter_tree(tv_tree** out, const raza_init_params* params) {
    static const char* const fn = "_pvclntl_conf_resolve_uos";
    char desc[256];
    char* name = NULL;
    tv_err_t rc = raza_docroot2name(&name, params->docroot);
    if (rc) {
        tv_log_err("%s(): Error determining raza name., errno:%d, err desc:%s", fn, rc,
                   tv_err_desc(rc, desc, sizeof desc));
        return rc;
    }
    tv_tree* tree = NULL;
    /* The filter list ends at the entry with a null name, and a null value is stored as empty
       text. The first failure skips the remaining entries, and *out is written on success only. */
    rc = tv_strtree_create(&tree);
    for (const raza_pair* p = params->filters; !rc && p && p->name; p++)
        rc = tv_strtree_set(tree, p->name, p->value ? p->value : "");
    if (!rc) rc = tv_strtree_set(tree, "raza_provider", name);
    free(name);
    if (rc) {
        tv_log_err("%s(): Error creating filter strings, errno:%d, err desc:%s", fn, rc,
                   tv_err_desc(rc, desc, sizeof desc));
        if (tree) TV_IGNORE_RESULT(tv_tree_free(tree, NULL), "releasing memory or a library: nothing to recover");
        return rc;
    }
    *out = tree;
    return TV_OK;
}

/* The user options this provider works with: the caller's object (cloned),
 * or the configuration file set narrowed by the filters, or the defaults;
 * then the overrides in order. */
static tv_err_t resolve_uos(tv_uac_object** out, const raza_init_params* params) {
    static const char* const fn = "_pvclntl_conf_resolve_uos";
    tv_uac_object* obj = NULL;
    if (params->options) {
        /* a direct copy of every option that is set: the options travel
         * whole, string lists and secrets included */
        obj = tv_uac_base_duplicate((tv_uac_object*)params->options);
        /* The copy belongs to this function until it is handed over in *out, so the overrides
           below change the copy and leave the caller's object alone. */
        if (!obj) return TV_ENOMEM;
    } else if (params->conf_set) {
        tv_tree* tree = NULL;
        tv_err_t rc = make_filter_tree(&tree, params);
        if (rc) return rc;
        tv_uac_user_options* u =
            tv_uac_get_user_options_ex(NULL, (tv_uac_conf_set*)params->conf_set, params->user, NULL, 0, tree);
        TV_IGNORE_RESULT(tv_tree_free(tree, NULL), "releasing memory or a library: nothing to recover");
        /* A failed narrowing is logged but is no error: obj stays null and the defaults below take
           its place. */
        if (!u) tv_log_err("%s(): Error narrowing config file set.", fn);
        obj = u ? (tv_uac_object*)u : NULL;
    }
    if (!obj) {
        tv_uac_user_options* d = tv_uac_get_user_options(NULL, NULL, NULL, NULL);
        if (!d) return TV_ENOMEM;
        obj = (tv_uac_object*)d;
    }
    /* An override without a value counts as TV_EINVAL. One failing override gives up the whole
       object, so a configuration with only some overrides applied is never returned. */
    for (const raza_pair* p = params->overrides; p && p->name; p++) {
        tv_err_t rc = p->value ? tv_uac_set_member(obj, p->name, p->value, NULL) : TV_EINVAL;
        if (rc) {
            char desc[256];
            tv_log_err("%s(): Error applying override %s=%s., errno:%d, err desc:%s", fn, p->name ? p->name : "UNSET",
                       p->value ? p->value : "UNSET", rc, tv_err_desc(rc, desc, sizeof desc));
            tv_uac_object_free(obj, 1);
            return rc;
        }
    }
    *out = obj;
    return TV_OK;
}

tv_err_t pvclntl_conf_init(pvclntl_conf* conf, const raza_init_params* params) {
    if (!conf || !params) {
        tv_log_err("Bad parameter to %s()", "pvclntl_conf_init");
        return TV_EINVAL;
    }
    /* Cleared before anything can fail, so after an error options is null and the numbers are 0. */
    memset(conf, 0, sizeof *conf);
    tv_uac_object* obj = NULL;
    tv_err_t rc = resolve_uos(&obj, params);
    if (rc) return rc;
    conf->options = obj;
    conf->self = conf;
    uint32_t chunk = 0, wfd = 0, mem = 0;
    tv_uac_object_get_uint32(obj, "raza_chunk_size", &chunk);
    /* A chunk size that reads as 0 gives way to the default of 1048576 bytes, and the src field
       records which of the two was used. The two limits below have no such default: a 0 is kept as
       read. */
    if (chunk) {
        conf->chunk_size = chunk;
        conf->chunk_size_src = PVCLNTL_SRC_CONF;
    } else {
        conf->chunk_size = DEFAULT_CHUNK_SIZE;
        conf->chunk_size_src = PVCLNTL_SRC_DEFAULT;
    }
    tv_uac_object_get_uint32(obj, "raza_max_wfd", &wfd);
    conf->max_wfiles = wfd;
    conf->max_wfiles_src = PVCLNTL_SRC_CONF;
    tv_uac_object_get_uint32(obj, "raza_max_mem", &mem);
    conf->max_mem = mem;
    conf->max_mem_src = PVCLNTL_SRC_CONF;
    return TV_OK;
}

/* Clears the pointer after freeing, so a second call finds nothing to free. */
static void conf_free(pvclntl_conf* conf) {
    if (conf->options) tv_uac_object_free((tv_uac_object*)conf->options, 1);
    conf->options = NULL;
}

/* ---- environment ---- */

/* Puts name=value into the table; a later value of a name replaces the
 * earlier one. Takes the two texts. */
static tv_err_t env_put(raza_env* env, char* name, char* value) {
    /* Names are compared exactly, upper and lower case being different. Both texts belong to the
       table from the call on, whatever the outcome, so the caller must not free them even after
       TV_ENOMEM. The value may be null, for a name given without "=". */
    for (size_t i = 0; i < env->count; i++) {
        if (strcmp(env->entries[i].name, name) == 0) {
            free(name);
            free(env->entries[i].value);
            env->entries[i].value = value;
            return TV_OK;
        }
    }
    if (env->count == env->cap) {
        /* Capacity goes 8, 16, 32 and so on. The result of realloc is held apart first, so the old
           entries are still reachable, and freed later by raza_env_free, if growing fails. */
        size_t cap = env->cap ? env->cap * 2 : 8;
        raza_env_entry* grown = realloc(env->entries, cap * sizeof *grown);
        if (!grown) {
            free(name);
            free(value);
            return TV_ENOMEM;
        }
        env->entries = grown;
        env->cap = cap;
    }
    env->entries[env->count].name = name;
    env->entries[env->count].value = value;
    env->count++;
    return TV_OK;
}

/* A text of at most ENV_TEXT_MAX characters, URL-unescaped; null on failure. */
static char* unescaped_copy(const char* text, size_t len) {
    /* The limit counts characters as received, before unescaping: "a%20b" counts as five and ends
       up as the three characters "a b". Unescaping works in place in the copy. */
    if (len > ENV_TEXT_MAX) len = ENV_TEXT_MAX;
    char* out = malloc(len + 1);
    if (!out) return NULL;
    memcpy(out, text, len);
    out[len] = '\0';
    TV_IGNORE_RESULT(tv_url_unescape(out), "fails only for a null text, never passed here");
    return out;
}

static tv_err_t env_put_text(raza_env* env, const char* text) {
    /* Splits at the first "=" and before unescaping, so "key=a=b" gives the value "a=b" and an
       escaped "%3D" in a name does not split it. "key=" stores empty text, while "key" alone
       stores a null value; the eq test below keeps that apart from a failed allocation. */
    const char* eq = strchr(text, '=');
    size_t nlen = eq ? (size_t)(eq - text) : strlen(text);
    char* name = unescaped_copy(text, nlen);
    char* value = eq ? unescaped_copy(eq + 1, strlen(eq + 1)) : NULL;
    if (!name || (eq && !value)) {
        free(name);
        free(value);
        return TV_ENOMEM;
    }
    return env_put(env, name, value);
}

/* Pairs of a query text, separated by "&" or ";"; names and values are
 * URL-unescaped. */
static tv_err_t env_put_query(raza_env* env, const char* text) {
    /* A text with "://" is taken as a URL, of which only the part after the first "?" counts;
       without a "?" it adds nothing. Other text is read as pairs from its start. */
    const char* q = strchr(text, '?');
    if (strstr(text, "://")) {
        if (!q) return TV_OK;
        text = q + 1;
    }
    tv_err_t rc = TV_OK;
    while (!rc && *text) {
        /* For "a=1;;b=2" this gives 3, then 0, then 3: the empty piece between the separators is
           stepped over and two pairs are stored. The step past a separator is taken only if one is
           there, so the loop stops on the terminator. */
        size_t n = strcspn(text, "&;");
        if (n) {
            char* pair = strndup(text, n);
            if (!pair) return TV_ENOMEM;
            rc = env_put_text(env, pair);
            free(pair);
        }
        text += n;
        if (*text) text++;
    }
    return rc;
}

/* Leaves an empty table behind, so calling it twice does no harm; the ctx, conf and getenv_fn
   fields stay as they are. */
void raza_env_free(raza_env* env) {
    if (!env) return;
    for (size_t i = 0; i < env->count; i++) {
        free(env->entries[i].name);
        free(env->entries[i].value);
    }
    free(env->entries);
    env->entries = NULL;
    env->count = env->cap = 0;
}

/* Each setting is logged through the secret mask: a value may carry a
 * password (a storage key, a user's credentials). */
static void env_log(const raza_env* env) {
    if (!tv_log_get_debug()) return;
    if (!env->count) {
        tv_log_dbg("RAZA Opts:%s", " NONE");
        return;
    }
    tv_log_dbg("RAZA Opts:%s", "");
    for (size_t i = 0; i < env->count; i++) {
        /* Room for a name and a value of 4096 characters each, the "=" and the terminator: 8194
           bytes. */
        char line[2 * ENV_TEXT_MAX + 2];
        snprintf(line, sizeof line, "%s=%s", env->entries[i].name, env->entries[i].value ? env->entries[i].value : "");
        char* masked = raza_mask(line);
        /* If masking fails an empty line is logged, so the unmasked text does not reach the log. */
        tv_log_dbg("\t%s", masked ? masked : "");
        free(masked);
    }
    tv_log_dbg("%s", "");
}

/* Fills the table from three sources in rising order of weight: the raza_params option, the config
   text, then the query of a URL docroot. With region=a, region=b and region=c in that order,
   env_put keeps c. The application's getenv_fn is not part of the table and is asked at lookup
   time. */
tv_err_t raza_env_init(raza_env* env, raza_ctx* ctx, pvclntl_conf* conf, const raza_init_params* params,
                       const char* config) {
    if (!env) return TV_EINVAL;
    memset(env, 0, sizeof *env);
    env->ctx = ctx;
    env->conf = conf;
    env->getenv_fn = params ? params->getenv_fn : NULL;
    tv_err_t rc = TV_OK;
    const char* list = NULL;
    if (conf && conf->options && tv_uac_object_get_string_list((tv_uac_object*)conf->options, "raza_params", &list))
        list = NULL;
    for (const char* item = list; item; item = tv_uac_string_list_next(item)) {
        /* An item of the option list that cannot be stored is logged and passed over, whereas a
           failure in the config text or the docroot below drops the whole table. */
        if (env_put_text(env, item)) tv_log_err("%s() Error inserting to conf setting to hash table.", "raza_env_init");
    }
    if (config && *config) rc = env_put_query(env, config);
    const char* docroot = params ? params->docroot : NULL;
    if (!rc && docroot && strstr(docroot, "://") && strchr(docroot, '?')) rc = env_put_query(env, docroot);
    if (rc) {
        char desc[256];
        tv_log_err("%s() Error building hash table., errno:%d, err desc:%s", "raza_env_init", rc,
                   tv_err_desc(rc, desc, sizeof desc));
        raza_env_free(env);
        return rc;
    }
    env_log(env);
    return TV_OK;
}

/* Asks the application first and the table second. The value is appended to what buf holds, so buf
   must be a terminated text, an empty one if only the value is wanted. TV_ERANGE means that
   neither source knows the name. */
tv_err_t raza_env_get_to(raza_env* env, raza_vio* vio, const char* name, char* buf, size_t size, size_t* len) {
    if (!env || !name || !buf) {
        tv_log_err("raza_env_get_to() called with bad paramter.");
        return TV_EINVAL;
    }
    if (env->getenv_fn) {
        tv_err_t rc = env->getenv_fn(env->ctx, vio, name, buf, size, len);
        if (rc == TV_OK) return TV_OK;
        /* TV_ERANGE is the application's way to say that it does not know the name, so it is not
           logged. Other errors are, but the table is still searched after them. */
        if (rc != TV_ERANGE) {
            char desc[256];
            tv_log_err("%s() Application returned bad error code from getenv function. , errno:%d, err desc:%s",
                       "raza_env_get_to", rc, tv_err_desc(rc, desc, sizeof desc));
        }
    }
    for (size_t i = 0; i < env->count; i++) {
        if (strcmp(env->entries[i].name, name) != 0) continue;
        const char* value = env->entries[i].value;
        /* A name that was given without a value counts as found, with buf and *len left untouched. */
        if (!value) return TV_OK;
        /* appended within the buffer's size */
        size_t have = strnlen(buf, size);
        size_t n = strlen(value);
        if (size && have < size - 1) {
            /* One byte is kept for the terminator. With size 16, "ab" in buf and a value of 20
               characters, room is 13, so 13 characters are added and *len becomes 15. A buffer
               that is already full stays as it is. */
            size_t room = size - 1 - have;
            size_t take = n < room ? n : room;
            memcpy(buf + have, value, take);
            buf[have + take] = '\0';
            if (len) *len = have + take;
        }
        return TV_OK;
    }
    return TV_ERANGE;
}

tv_err_t raza_env_bool(raza_ctx* ctx, const char* name, int* flag) {
    if (!ctx || !ctx->event || !name || !flag) return TV_EINVAL;
    char text[BOOL_TEXT_SIZE] = "";
    size_t len = 0;
    /* Goes through the event function, so the application's getenv_fn and the table are both
       consulted. text starts empty because the lookup appends to it. */
    tv_err_t rc = ctx->event(ctx, pvclp_cb_getenv, 0, NULL, NULL, name, text, sizeof text, &len);
    /* On an unknown name *flag is not written, so a default the caller put there survives. */
    if (rc) return rc;
    static const char* const no[] = {"false", "f", "0", "no", "n"};
    static const char* const yes[] = {"true", "t", "1", "yes", "y"};
    for (size_t i = 0; i < sizeof no / sizeof no[0]; i++) {
        /* One index walks both lists, so they must keep the same length. Case is ignored, and
           empty text, as from a name without a value, matches no word and ends in TV_EINVAL. */
        if (strcasecmp(text, no[i]) == 0) return *flag = 0, TV_OK;
        if (strcasecmp(text, yes[i]) == 0) return *flag = 1, TV_OK;
    }
    if (ctx->log) ctx->log(ctx, 0, "Unrecognized boolean string value for variable \"%s\":\"%s\"", name, text);
    return TV_EINVAL;
}

/* The encryption-at-rest settings of the resolved options: the content
 * protection secret and whether one is required. */
static tv_err_t ear_lookup(raza_env* env, const char* path, char* buffer, const char** password, char* error) {
    /* Starts as "not required, no passphrase"; each option changes this only if it can be read. A
       null environment or one without options therefore still gets a proper answer from the
       lookup. */
    tv_ear_settings settings = {0, NULL};
    tv_uac_object* obj = env && env->conf ? (tv_uac_object*)env->conf->options : NULL;
    if (obj) {
        int32_t required = 0;
        const char* secret = NULL;
        if (tv_uac_object_get_boolean(obj, "transfer_encryption_content_protection_required", &required) == TV_OK)
            settings.required = required;
        if (tv_uac_object_get_string(obj, "transfer_encryption_content_protection_secret", &secret) == TV_OK)
            settings.passphrase = secret;
    }
    return tv_ear_password_get(&settings, path ? path : "", password, buffer, error);
}

/* With a null buf nothing is copied and the result only tells whether a password can be had, which
   is how raza_is_ear_meta uses it. */
tv_err_t raza_env_ear_password(raza_env* env, const char* path, void* unused, char* buf, size_t size) {
    (void)unused;
    char buffer[TV_EAR_PASSWORD_SIZE];
    char error[TV_EAR_ERROR_SIZE] = "";
    const char* password = NULL;
    tv_err_t rc = ear_lookup(env, path, buffer, &password, error);
    if (rc == TV_OK && buf) {
        size_t n = strlen(password);
        /* The terminator needs a byte as well: a password of 16 characters requires a size of at
           least 17. A password that does not fit is refused whole, never cut. */
        if (n >= size) {
            rc = TV_EBUFFER;
            snprintf(error, sizeof error, "%s", "Password is too long");
        } else {
            memcpy(buf, password, n + 1);
        }
    }
    /* Wiped on success and failure alike, and only after the copy above, as the lookup was given
       buffer to work in. */
    raza_wipe(buffer, sizeof buffer);
    /* TV_ENOENT is returned without a log line, so having no password does not fill the log with
       errors. */
    if (rc && rc != TV_ENOENT) log_err_code("raza_env_ear_password", "Error retrieving EAR password.", rc);
    return rc;
}

/* Both conditions must hold: the name ends in the suffix and a password is available for it. The
   cheap suffix test comes first, so ordinary names cost no password lookup. */
int raza_is_ear_meta(raza_ctx* ctx, const char* name) {
    if (!ctx || !ctx->channel || !name) return 0;
    size_t n = strlen(name), s = strlen(RAZA_EAR_META_SUFFIX);
    if (n < s || strcmp(name + n - s, RAZA_EAR_META_SUFFIX) != 0) return 0;
    return raza_env_ear_password(&ctx->channel->env, name, NULL, NULL, 0) == TV_OK;
}

/* ---- options by name (events 9 to 16) ---- */

static tv_err_t conf_by_name(pvclntl* ch, int event, const char* name, void* out) {
    /* The event number decides what out points to, and nothing can check it here: the provider
       must pass a variable of exactly the matching type. */
    tv_uac_object* obj = ch ? (tv_uac_object*)ch->conf.options : NULL;
    if (!obj || !name || !out) return TV_EINVAL;
    switch (event) {
    case e_pvclp_cb_conf_bool_by_name: {
        /* The option is read into a full int32_t and then narrowed, because the provider's
           variable for this event is a single byte. */
        int32_t v = 0;
        tv_err_t rc = tv_uac_object_get_boolean(obj, name, &v);
        if (!rc) *(unsigned char*)out = v ? 1 : 0;
        return rc;
    }
    case e_pvclp_cb_conf_double_by_name: return tv_uac_object_get_double(obj, name, (double*)out);
    case e_pvclp_cb_conf_int32_by_name: return tv_uac_object_get_int32(obj, name, (int32_t*)out);
    case e_pvclp_cb_conf_uint32_by_name: return tv_uac_object_get_uint32(obj, name, (uint32_t*)out);
    case e_pvclp_cb_conf_int64_by_name: return tv_uac_object_get_int64(obj, name, (int64_t*)out);
    case e_pvclp_cb_conf_uint64_by_name: return tv_uac_object_get_uint64(obj, name, (uint64_t*)out);
    case e_pvclp_cb_conf_str_by_name: return tv_uac_object_get_string(obj, name, (const char**)out);
    case e_pvclp_cb_conf_timeval_by_name: return tv_uac_object_get_time(obj, name, (tv_uac_time*)out);
    default: return TV_EINVAL;
    }
}

/* For the two limits known here value points to a uint32_t. Other names, and these two with a null
   value, go to the application's setopt_fn, or end in TV_EUNIMPL if there is none. */
tv_err_t pvclntl_setopt(raza_ctx* ctx, const char* name, void* value) {
    if (!ctx || !ctx->channel || !name) return TV_EINVAL;
    pvclntl* ch = ctx->channel;
    if (strcmp(name, "MAX_MB") == 0 && value) {
        uint32_t mb = *(const uint32_t*)value;
        tv_log_dbg("Received updated maximum memory from provider: %uMB", mb);
        /* Widened to 64 bits before the multiplication: 4096 MB is 4294967296 bytes, which would
           wrap to 0 in 32 bits. */
        ch->conf.max_mem = (uint64_t)mb * MEGABYTE;
        ch->conf.max_mem_src = PVCLNTL_SRC_PROVIDER;
        return TV_OK;
    }
    if (strcmp(name, "MAX_WFILES") == 0 && value) {
        uint32_t n = *(const uint32_t*)value;
        tv_log_dbg("Received updated maximum write file limit from provider: %u", n);
        ch->conf.max_wfiles = n;
        ch->conf.max_wfiles_src = PVCLNTL_SRC_PROVIDER;
        return TV_OK;
    }
    if (ch->setopt_fn) return ch->setopt_fn(ctx, name, value);
    tv_log_err("Unhandled setopt('%s') from provider.", name);
    return TV_EUNIMPL;
}

/* ---- vio handles ---- */

static void vio_free(raza_vio* vio) {
    /* Call it only once the vio is off the open list, nobody waits on it and its lock is free, as
       the lock and the condition are destroyed here. The provider's handle and the user pointer
       are not released. */
    if (!vio) return;
    TV_IGNORE_RESULT(tv_cond_destroy(&vio->cond), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_mutex_destroy(&vio->lock), "tear-down: nothing is left to do if it fails");
    free(vio->name);
    free(vio->error_text);
    free(vio);
}

/* Unlinks vio from the open list; the caller holds the channel mutex. */
static void vio_unlink(pvclntl* ch, raza_vio* vio) {
    /* Walks the links themselves, so the head needs no special case. A vio that is no longer
       listed changes nothing, not even the writer count, so a vio that a failed open has already
       taken out may come through here again. */
    for (raza_vio** p = &ch->vios; *p; p = &(*p)->next) {
        if (*p == vio) {
            *p = vio->next;
            vio->next = NULL;
            if (vio->direction == RAZA_VIO_WRITE && ch->writers) ch->writers--;
            return;
        }
    }
}

/* A null text keeps the message stored earlier, a new one replaces it. */
static void keep_text(raza_vio* vio, const char* text) {
    if (!text) return;
    free(vio->error_text);
    vio->error_text = strdup(text);
}

/* Registers a handle in the open list with one reference; the provider's own open function is not
   called here. *out is set only on success, and each failing step undoes those before it. */
tv_err_t vio_open(pvclntl* ch, raza_vio** out, const char* name, int direction, void* handle, void* user) {
    if (!ch || !out || !name) return TV_EINVAL;
    raza_vio* vio = calloc(1, sizeof *vio);
    if (!vio) return TV_ENOMEM;
    vio->name = strdup(name);
    if (!vio->name || tv_mutex_init(&vio->lock) != TV_OK) {
        free(vio->name);
        free(vio);
        return TV_ENOMEM;
    }
    /* The condition is tied to the channel mutex and not to the vio's own lock, so waiting for
       done and setting it both happen under the channel mutex. */
    if (tv_cond_init(&vio->cond, &ch->mutex) != TV_OK) {
        TV_IGNORE_RESULT(tv_mutex_destroy(&vio->lock), "tear-down: nothing is left to do if it fails");
        free(vio->name);
        free(vio);
        return TV_ENOMEM;
    }
    vio->ctx = ch->ctx;
    vio->handle = handle;
    vio->user = user;
    vio->refs = 1;
    vio->direction = direction;
    TV_IGNORE_RESULT(tv_mutex_acquire(&ch->mutex), "locking an initialised default mutex cannot fail");
    vio->next = ch->vios;
    ch->vios = vio;
    if (direction == RAZA_VIO_WRITE) ch->writers++;
    TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");
    *out = vio;
    return TV_OK;
}

/* Drops the pending chunks of a closing vio, handing each back to the
 * provider with the discard flag; the caller holds both locks. */
static void discard_chunks(pvclntl* ch, raza_vio* vio) {
    raza_ctx* ctx = ch->ctx;
    /* A chunk sits on two lists, the vio's through next and the channel's through ch_next, and has
       to leave both before it is freed. */
    while (vio->chunks) {
        raza_chunk* c = vio->chunks;
        vio->chunks = c->next;
        for (raza_chunk** p = &ch->chunks; *p; p = &(*p)->ch_next) {
            if (*p == c) {
                *p = c->ch_next;
                break;
            }
        }
        if (ch->chunk_count) ch->chunk_count--;
        /* Stops at 0 instead of wrapping round. It must come before len is cleared, since len is
           the amount to take off. */
        ch->chunk_bytes = ch->chunk_bytes >= c->buf.len ? ch->chunk_bytes - c->buf.len : 0;
        c->buf.len = 0;
        /* The provider gets an empty buffer with the original offset, through the function that
           matches the direction and only if its capabilities allow it. It runs with both locks
           held, so it must not wait for a thread that needs either of them. */
        if (vio->direction == RAZA_VIO_WRITE) {
            if (!(ctx->caps & RAZA_CAP_NO_RESERVED1) && ctx->ops.write)
                ctx->ops.write(ctx, vio, vio->handle, 1, c->offset, &c->buf);
        } else if (vio->direction == RAZA_VIO_READ) {
            if (!(ctx->caps & RAZA_CAP_NO_RESERVED2) && ctx->ops.read)
                ctx->ops.read(ctx, vio, vio->handle, 1, c->offset, 0, &c->buf);
        } else {
            tv_log_err("Invalid direction when discarding chunk.");
        }
        free(c);
    }
}

/* Drops one reference and closes the handle for real at the last one, or at once with
   RAZA_VIO_FORCE. After a real close the vio is gone or belongs to close_cb, so the caller must
   not use it again; TV_EINPROGRESS says that the result will come as an event. */
tv_err_t vio_close(pvclntl* ch, raza_vio* vio, int flags) {
    if (!ch || !vio) return TV_EINVAL;
    raza_ctx* ctx = ch->ctx;
    TV_IGNORE_RESULT(tv_mutex_acquire(&ch->mutex), "locking an initialised default mutex cannot fail");
    TV_IGNORE_RESULT(tv_mutex_acquire(&vio->lock), "locking an initialised default mutex cannot fail");
    if (vio->refs <= 0) {
        tv_log_err("Attempt to double-close!");
        TV_IGNORE_RESULT(tv_mutex_release(&vio->lock), "releasing a mutex this thread holds cannot fail");
        TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");
        return TV_EINVAL;
    }
    vio->refs--;
    int closed = vio->refs == 0 || (flags & RAZA_VIO_FORCE);
    if (closed) {
        if (tv_log_get_level() > 0) tv_log_msg("vio_close() \"%s\"", vio->name);
        discard_chunks(ch, vio);
        vio_unlink(ch, vio);
        /* A forced close may leave references over, so the count is set to 0 and a further close
           arriving while the provider is still at work is refused above. */
        vio->refs = 0;
    }
    TV_IGNORE_RESULT(tv_mutex_release(&vio->lock), "releasing a mutex this thread holds cannot fail");
    if (!closed) {
        TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");
        return TV_OK;
    }
    /* Without a completion function nobody could be told of a later result, so the call then waits
       whatever the flags say. */
    int wait = (flags & RAZA_VIO_WAIT) || !ch->complete;
    int notify = !(flags & (RAZA_VIO_NO_EVENT | RAZA_VIO_FORCE)) && ch->complete;
    /* Both are set before the provider's close is called, because close_cb may run on another
       thread before that call returns and decides by them who frees the vio. */
    vio->waiting = wait;
    vio->notify = notify;
    TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");

    /* Called with no lock held, as a provider may raise the close event from inside its close
       function and close_cb takes the channel mutex. */
    tv_err_t rc = ctx->ops.close ? ctx->ops.close(ctx, vio, vio->handle) : TV_OK;
    if (rc == TV_EINPROGRESS) {
        /* From here on the vio belongs to close_cb, which frees it, perhaps already before this
           line; it must not be touched again. */
        if (!wait) return TV_EINPROGRESS;
        TV_IGNORE_RESULT(tv_mutex_acquire(&ch->mutex), "locking an initialised default mutex cannot fail");
        while (!vio->done) TV_IGNORE_RESULT(tv_cond_wait(&vio->cond), "a failed wait only repeats the loop's check");
        /* Set by close_cb before it marks the vio done, and read under the same mutex. */
        rc = vio->result;
        TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");
    } else if (!wait && rc == TV_OK && notify) {
        /* The provider finished at once, so the completion is raised here in place of close_cb. A
           close that failed at once is reported by the return value alone. */
        ch->complete(ctx, pvclp_cb_close, rc, NULL, vio->user);
    }
    vio_free(vio);
    return rc;
}

static void write_flushed(raza_ctx* ctx, tv_err_t err, const char* text, raza_vio* vio) {
    const char* name = vio && vio->name ? vio->name : "";
    tv_log_dbg("write_flushed() \"%s\"", name);
    /* Unlike the open and close events, this one takes no lock and leaves no result in the vio; it
       is only passed on to the application. */
    if (ctx->channel->complete && vio) ctx->channel->complete(ctx, pvclp_cb_write_flushed, err, text, vio->user);
    tv_log_dbg("write_flushed() \"%s\"", name);
}

static void open_cb(raza_ctx* ctx, int event, tv_err_t err, const char* text, raza_vio* vio) {
    pvclntl* ch = ctx->channel;
    if (!vio) return;
    tv_log_dbg(event == pvclp_cb_openread ? "openread_cb() \"%s\"" : "openwrite_cb() \"%s\"", vio->name);
    TV_IGNORE_RESULT(tv_mutex_acquire(&ch->mutex), "locking an initialised default mutex cannot fail");
    int free_it = 0;
    /* A failed open takes the vio off the list. If a thread waits for the result, that thread
       still needs the vio, so it is freed here only when none does. */
    if (err) {
        vio_unlink(ch, vio);
        keep_text(vio, text);
        free_it = !vio->waiting;
    }
    vio->result = err;
    vio->done = 1;
    /* The application's function runs under the channel mutex here and in close_cb, so it must not
       wait for another thread that needs the channel. */
    if (vio->notify && ch->complete) ch->complete(ctx, event, err, text, vio->user);
    TV_IGNORE_RESULT(tv_cond_broadcast(&vio->cond), "waking waiters on a live object cannot fail");
    TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");
    /* Done after the release, since a waiter or another event may have been queued on the channel
       mutex until then and the local flag no longer needs the vio's fields. */
    if (free_it) vio_free(vio);
}

static void close_cb(raza_ctx* ctx, tv_err_t err, const char* text, raza_vio* vio) {
    pvclntl* ch = ctx->channel;
    if (!vio) return;
    tv_log_dbg("close_cb() \"%s\"", vio->name);
    TV_IGNORE_RESULT(tv_mutex_acquire(&ch->mutex), "locking an initialised default mutex cannot fail");
    /* Copied while the mutex is held: once it is released, a waiting vio_close may free the vio at
       any moment, so the final decision must not read vio->waiting. */
    int waited = vio->waiting;
    vio->result = err;
    if (waited) keep_text(vio, text);
    vio->done = 1;
    TV_IGNORE_RESULT(tv_cond_broadcast(&vio->cond), "waking waiters on a live object cannot fail");
    if (vio->notify && ch->complete) ch->complete(ctx, pvclp_cb_close, err, text, vio->user);
    TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");
    /* Either the waiting vio_close frees the vio or this function does, never both. */
    if (!waited) vio_free(vio);
}

/* ---- events ---- */

tv_err_t pvclntl_cb_handler(raza_ctx* ctx, int event, tv_err_t err, const char* text, ...) {
    /* The lower bound is event 1, so the invalid event 0 is refused with the rest. The backtrace
       shows which call in the provider raised the bad number. */
    if (event < pvclp_cb_write_complete || event > e_pvclp_cb_partial_file_suffix) {
        tv_log_err("pvclntl_cb_handler() called with invalid event");
        tv_print_backtrace();
        return TV_ERANGE;
    }
    if (!ctx || !ctx->channel) return TV_EINVAL;
    /* An error passed in by the provider is logged and handed on to the event's function, but it
       does not become the return value; rc tells only how the handling went. */
    if (err)
        tv_log_err("pvclntl_cb_handler() %s ERROR %d %s", pvclntl_event_name(event), err, text ? text : "");
    else
        tv_log_dbg("pvclntl_cb_handler() %s", pvclntl_event_name(event));
    pvclntl* ch = ctx->channel;
    va_list ap;
    /* Number, order and types of the further arguments depend on the event and are not checked. A
       size, for example, has to be passed as size_t. */
    va_start(ap, text);
    tv_err_t rc = TV_OK;
    switch (event) {
    case pvclp_cb_write_complete: tv_log_err("unhandled event %s", pvclntl_event_name(event)); break;
    case pvclp_cb_write_flushed: write_flushed(ctx, err, text, va_arg(ap, raza_vio*)); break;
    case pvclp_cb_openread: open_cb(ctx, event, err, text, va_arg(ap, raza_vio*)); break;
    case pvclp_cb_openwrite: open_cb(ctx, event, err, text, va_arg(ap, raza_vio*)); break;
    case pvclp_cb_close: close_cb(ctx, err, text, va_arg(ap, raza_vio*)); break;
    case pvclp_cb_getenv: {
        /* Each argument is fetched in a statement of its own, because the order in which the
           arguments of one call are evaluated is not fixed in C. */
        raza_vio* vio = va_arg(ap, raza_vio*);
        const char* name = va_arg(ap, const char*);
        char* buf = va_arg(ap, char*);
        size_t size = va_arg(ap, size_t);
        size_t* len = va_arg(ap, size_t*);
        rc = raza_env_get_to(&ch->env, vio, name, buf, size, len);
        break;
    }
    case pvclp_cb_name: {
        raza_vio* vio = va_arg(ap, raza_vio*);
        const char** place = va_arg(ap, const char**);
        if (!vio || !place) {
            tv_log_err("Provider requested vio name with bad argument.");
            rc = TV_EINVAL;
        } else {
            *place = vio->name;
        }
        break;
    }
    case pvclp_cb_setopt: {
        const char* name = va_arg(ap, const char*);
        void* value = va_arg(ap, void*);
        rc = pvclntl_setopt(ctx, name, value);
        break;
    }
    case e_pvclp_cb_partial_file_suffix: {
        const char** place = va_arg(ap, const char**);
        /* The provider gets the channel's own pointer, not a copy, and null if no suffix was
           configured. It must not free it or use it after pvclntl_destroy. */
        if (place) *place = ch->suffix;
        break;
    }
    /* Only the typed options, events 9 to 16, arrive here: the range check above and the other
       cases take care of the rest. */
    default: {
        const char* name = va_arg(ap, const char*);
        void* out = va_arg(ap, void*);
        rc = conf_by_name(ch, event, name, out);
        break;
    }
    }
    va_end(ap);
    return rc;
}

/* ---- the channel ---- */

void pvclntl_close_all(pvclntl* ch) {
    if (!ch) return;
    TV_IGNORE_RESULT(tv_mutex_acquire(&ch->mutex), "locking an initialised default mutex cannot fail");
    /* Set and announced before the first handle is closed, so threads waiting on the channel learn
       of the shutdown first. */
    ch->closing = 1;
    TV_IGNORE_RESULT(tv_cond_broadcast(&ch->cond), "waking waiters on a live object cannot fail");
    TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");
    for (;;) {
        TV_IGNORE_RESULT(tv_mutex_acquire(&ch->mutex), "locking an initialised default mutex cannot fail");
        /* The head is read anew each round, since vio_close unlinks the vio it is given. The mutex
           is released in between because vio_close takes it itself. Waiting for each close means
           the handle is finished before the next one starts, and the force flag keeps close events
           from the application. */
        raza_vio* vio = ch->vios;
        TV_IGNORE_RESULT(tv_mutex_release(&ch->mutex), "releasing a mutex this thread holds cannot fail");
        if (!vio) break;
        /* forced: the vio leaves the open list whatever its count */
        TV_IGNORE_RESULT(vio_close(ch, vio, RAZA_VIO_FORCE | RAZA_VIO_WAIT),
                         "a forced close on tear-down: nothing is left to do if it fails");
    }
}

tv_err_t pvclntl_create(pvclntl** out, raza_ctx* ctx, const raza_init_params* params, const char* config) {
    if (!out) return TV_EINVAL;
    /* An empty parameter set replaces a null one, so the code below can read params without
       testing it. */
    raza_init_params none;
    if (!params) {
        memset(&none, 0, sizeof none);
        params = &none;
    }
    /* Matched by one tv_uac_deinitialize on each failing path here, or by the one in
       pvclntl_destroy for a channel that was made. */
    tv_uac_initialize();
    pvclntl* ch = calloc(1, sizeof *ch);
    if (!ch) {
        tv_uac_deinitialize();
        return TV_ENOMEM;
    }
    ch->ctx = ctx;
    ch->value = params->channel_value;
    ch->self = ch;
    ch->setopt_fn = params->setopt_fn;
    tv_err_t rc = TV_OK;
    if (params->partial_suffix && *params->partial_suffix && !(ch->suffix = strdup(params->partial_suffix)))
        rc = TV_ENOMEM;
    /* Each step runs only if rc is still clear, and these flags note what was really set up, so
       the cleanup below undoes just that, in reverse order. */
    int have_mutex = 0, have_cond = 0, have_conf = 0;
    if (!rc && !(rc = tv_mutex_init(&ch->mutex))) have_mutex = 1;
    if (!rc && !(rc = tv_cond_init(&ch->cond, &ch->mutex))) have_cond = 1;
    if (!rc && !(rc = pvclntl_conf_init(&ch->conf, params))) have_conf = 1;
    ch->conf_ref = &ch->conf;
    /* Needs the resolved configuration, so it comes last. On failure it empties its own table,
       which is why the cleanup below does not mention the environment. */
    if (!rc) rc = raza_env_init(&ch->env, ctx, &ch->conf, params, config);
    ch->env_ref = &ch->env;
    if (rc) {
        if (have_conf) conf_free(&ch->conf);
        if (have_cond) TV_IGNORE_RESULT(tv_cond_destroy(&ch->cond), "tear-down: nothing is left to do if it fails");
        if (have_mutex) TV_IGNORE_RESULT(tv_mutex_destroy(&ch->mutex), "tear-down: nothing is left to do if it fails");
        free(ch->suffix);
        free(ch);
        tv_uac_deinitialize();
        return rc;
    }
    /* Hooked up only once nothing can fail any more. ctx->channel is not set here, and
       pvclntl_cb_handler answers TV_EINVAL until it is. */
    if (ctx) ctx->event = pvclntl_cb_handler;
    tv_timeval now;
    TV_IGNORE_RESULT(tv_clock_get_usec(&now), "the monotonic clock does not fail on this platform");
    /* All stopwatches start at the same moment, in microseconds: 2 seconds and 5 microseconds
       become 2000005. The cast makes the multiplication 64 bits wide. */
    for (int i = 0; i < PVCLNTL_STOPWATCHES; i++) ch->watch_start[i] = (uint64_t)now.tv_sec * 1000000u + now.tv_usec;
    *out = ch;
    return TV_OK;
}

void pvclntl_destroy(pvclntl** place) {
    if (!place || !*place) return;
    pvclntl* ch = *place;
    /* Comes first, because closing handles calls the provider, whose events still need the
       environment, the configuration and the mutex. */
    pvclntl_close_all(ch);
    raza_env_free(&ch->env);
    conf_free(&ch->conf);
    free(ch->suffix);
    TV_IGNORE_RESULT(tv_cond_destroy(&ch->cond), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_mutex_destroy(&ch->mutex), "tear-down: nothing is left to do if it fails");
    free(ch);
    *place = NULL;
    /* Comes after conf_free, so the options object is released while the option library is still
       initialised. */
    tv_uac_deinitialize();
}
