/* Users, domains and the platform start (see tv_user.h).
 *
 * Accounts and domains come from the platform layer (plat_users.h): the
 * system's user database for local accounts, a domain directory for flat
 * names. */
#define _GNU_SOURCE
#include "tv_user.h"

#include <ctype.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "plat_users.h"
#include "tv_env.h"
#include "tv_log.h"
#include "tv_path.h"
#include "tv_progdir.h"
#include "tv_str.h"
#include "tv_sysinfo.h"

#define TV_USER_NAME_MAX 520

typedef struct domain_entry {
    uint64_t stamp; /* 0: empty */
    char* domain;
    char* flat;
} domain_entry;

/* Both locks are static so that a look-up that starts the platform on its own
 * cannot race with another thread doing the same. */
static pthread_mutex_t g_start_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_cache_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_user_starts;
static domain_entry g_cache[TV_DOMAIN_CACHE_SIZE];
static uint64_t g_next_stamp = 1;
static int g_domain_mode = TV_USER_DOMAIN_CACHED;

static void cache_free_locked(void) {
    for (int i = 0; i < TV_DOMAIN_CACHE_SIZE; i++) {
        free(g_cache[i].domain);
        free(g_cache[i].flat);
        memset(&g_cache[i], 0, sizeof g_cache[i]);
    }
    g_next_stamp = 1;
}

tv_err_t tv_platform_init(void) {
    pthread_mutex_lock(&g_start_lock);
    if (g_user_starts++ == 0) {
        pthread_mutex_lock(&g_cache_lock);
        cache_free_locked();
        pthread_mutex_unlock(&g_cache_lock);
        char path[TV_PATH_MAX];
        (void)tv_get_module_path_cached(path, sizeof path);
    }
    pthread_mutex_unlock(&g_start_lock);
    return TV_OK;
}

tv_err_t tv_platform_fini(void) {
    pthread_mutex_lock(&g_start_lock);
    if (g_user_starts <= 0) {
        pthread_mutex_unlock(&g_start_lock);
        return TV_EINVAL;
    }
    if (--g_user_starts == 0) {
        pthread_mutex_lock(&g_cache_lock);
        cache_free_locked();
        pthread_mutex_unlock(&g_cache_lock);
    }
    pthread_mutex_unlock(&g_start_lock);
    return TV_OK;
}

static int platform_started(void) {
    pthread_mutex_lock(&g_start_lock);
    int started = g_user_starts > 0;
    pthread_mutex_unlock(&g_start_lock);
    return started;
}

tv_err_t tv_domain_flat_name(const char* domain, char* out, size_t size) {
    if (!domain || !out || size == 0) return TV_EINVAL;
    out[0] = '\0';
    if (!platform_started()) {
        if (tv_log_get_level() > 0)
            tv_log_dbg("Nobody called tv_platform_init(). Resources may be leaked at program exit.");
        TV_IGNORE_RESULT(tv_platform_init(), "a late start-up: the runtime works on without its extras");
    }
    pthread_mutex_lock(&g_cache_lock);
    domain_entry* victim = NULL;
    for (int i = 0; i < TV_DOMAIN_CACHE_SIZE; i++) {
        domain_entry* e = &g_cache[i];
        if (e->stamp && strcasecmp(e->domain, domain) == 0) {
            e->stamp = g_next_stamp++;
            tv_err_t rc = tv_str_to(out, e->flat, (unsigned)size);
            pthread_mutex_unlock(&g_cache_lock);
            return rc;
        }
        if (!victim || (victim->stamp && (!e->stamp || e->stamp < victim->stamp))) victim = e;
    }
    char flat[TV_USER_NAME_MAX];
    if (plat_domain_flat_name(domain, flat, sizeof flat) != 0) {
        pthread_mutex_unlock(&g_cache_lock);
        return TV_ENOENT;
    }
    char* d = strdup(domain);
    char* f = strdup(flat);
    if (!d || !f) {
        free(d);
        free(f);
        pthread_mutex_unlock(&g_cache_lock);
        return TV_ENOMEM;
    }
    free(victim->domain);
    free(victim->flat);
    victim->domain = d;
    victim->flat = f;
    victim->stamp = g_next_stamp++;
    tv_err_t rc = tv_str_to(out, f, (unsigned)size);
    pthread_mutex_unlock(&g_cache_lock);
    return rc;
}

static void ascii_case(char* text, int upper) {
    for (; *text; text++) {
        unsigned char c = (unsigned char)*text;
        if (c < 0x80) *text = (char)(upper ? toupper(c) : tolower(c));
    }
}

tv_err_t tv_user_name_normalize(char* name, size_t size, int mode) {
    if (!name || size == 0) return TV_EINVAL;
    if (mode == TV_USER_DOMAIN_NONE) return TV_OK;

    char user[TV_USER_NAME_MAX];
    char domain[TV_USER_NAME_MAX];
    domain[0] = '\0';
    const char* at = strchr(name, '@');
    const char* sep = strpbrk(name, "\\/");
    tv_err_t rc;
    if (at) {
        size_t ulen = (size_t)(at - name);
        if (ulen >= sizeof user) return TV_EBUFFER;
        memcpy(user, name, ulen);
        user[ulen] = '\0';
        rc = tv_str_to(domain, at + 1, sizeof domain);
    } else if (sep) {
        size_t dlen = (size_t)(sep - name);
        if (dlen >= sizeof domain) return TV_EBUFFER;
        memcpy(domain, name, dlen);
        domain[dlen] = '\0';
        rc = tv_str_to(user, sep + 1, sizeof user);
    } else {
        rc = tv_str_to(user, name, sizeof user);
    }
    if (rc) return rc;
    ascii_case(user, 0);

    const char* host = NULL;
    if (strcmp(domain, ".") == 0 || (tv_hostname_ptr(&host) == 0 && host && strcasecmp(domain, host) == 0))
        domain[0] = '\0';

    if (domain[0]) {
        char flat[TV_USER_NAME_MAX];
        int found = 1;
        if (mode == TV_USER_DOMAIN_LOOKUP)
            found = plat_domain_flat_name(domain, flat, sizeof flat) == 0;
        else if (mode == TV_USER_DOMAIN_CACHED)
            found = tv_domain_flat_name(domain, flat, sizeof flat) == 0;
        if (mode == TV_USER_DOMAIN_LOOKUP || mode == TV_USER_DOMAIN_CACHED) {
            if (found)
                TV_IGNORE_RESULT(tv_str_to(domain, flat, sizeof domain), "flat has the size of domain");
            else
                tv_log_msg("Unable to locate domain %s.  Leaving name as is.", domain);
        }
        ascii_case(domain, 1);
        unsigned pos = 0;
        return tv_str_concat(name, (unsigned)size, &pos, domain, "\\", user, (const char*)NULL);
    }
    return tv_str_to(name, user, (unsigned)size);
}

void tv_user_set_domain_mode(int mode) { __atomic_store_n(&g_domain_mode, mode, __ATOMIC_RELAXED); }

int tv_user_get_domain_mode(void) { return __atomic_load_n(&g_domain_mode, __ATOMIC_RELAXED); }

tv_err_t tv_user_name_normalize_default(char* name, size_t size) {
    return tv_user_name_normalize(name, size, tv_user_get_domain_mode());
}

/* The environment's idea of the user, in the order the variables are read:
 * 0 with from_username set when "USERNAME" answered, or the code that ended
 * the search. */
static tv_err_t env_user_name(char* buf, size_t size, int* from_username) {
    *from_username = 0;
    tv_err_t rc = tv_getenv("USER", buf, size);
    if (rc == TV_EINVAL) rc = tv_getenv("LOGNAME", buf, size);
    if (rc == TV_EINVAL) {
        rc = tv_getenv("USERNAME", buf, size);
        if (rc == TV_OK) *from_username = 1;
    }
    return rc;
}

static void log_resolve_failure(tv_err_t rc) {
    char desc[256];
    tv_log_err("Failed to resolve user name, errno:%d, err desc:%s", rc, tv_err_desc(rc, desc, sizeof desc));
}

/* Appends "@" and the environment's domain, when one is set, and normalises
 * without a look-up. */
static tv_err_t add_env_domain(char* name, size_t size) {
    char domain[TV_USER_NAME_MAX];
    tv_err_t rc = tv_getenv("USERDOMAIN", domain, sizeof domain);
    if (rc) rc = tv_getenv("DOMAINNAME", domain, sizeof domain);
    if (rc == TV_OK) {
        unsigned pos = (unsigned)strlen(name);
        rc = tv_str_concat(name, (unsigned)size, &pos, "@", domain, (const char*)NULL);
        if (rc) return rc;
    }
    return tv_user_name_normalize(name, size, TV_USER_DOMAIN_KEEP);
}

tv_err_t tv_get_user_name(char* buf, size_t size) {
    if (!buf || size == 0) return TV_EINVAL;
    buf[0] = '\0';

    char owner[TV_USER_NAME_MAX];
    int have_owner = plat_user_owner_name(owner, sizeof owner) == 0 && owner[0];

    char env[TV_USER_NAME_MAX];
    int from_username = 0;
    /* Without an owner the environment's name is the answer, so it must fit the
     * caller's buffer; with one it is only compared. */
    size_t env_size = (!have_owner && size < sizeof env) ? size : sizeof env;
    tv_err_t env_rc = env_user_name(env, env_size, &from_username);

    if (!have_owner) {
        /* Only the environment can say who we are. */
        if (env_rc) {
            log_resolve_failure(env_rc);
            return env_rc;
        }
        tv_err_t rc = tv_str_to(buf, env, (unsigned)size);
        if (rc == TV_OK && from_username) rc = add_env_domain(buf, size);
        return rc;
    }

    if (env_rc == TV_OK && strcmp(env, owner) != 0)
        tv_log_msg("Process owner and %%USER%% name mismatch, using process owner name");
    tv_err_t rc = tv_str_to(buf, owner, (unsigned)size);
    if (rc == TV_OK && env_rc == TV_OK && from_username) rc = add_env_domain(buf, size);
    return rc;
}

tv_err_t tv_user_home_dir(const char* user, char* out, size_t size) {
    if (!user || !*user || !out || size == 0) return TV_EINVAL;
    out[0] = '\0';
    const char* account = user;
    const char* sep = strchr(user, '\\');
    if (sep) {
        char domain[TV_USER_NAME_MAX];
        size_t dlen = (size_t)(sep - user);
        if (dlen >= sizeof domain) return TV_EINVAL;
        memcpy(domain, user, dlen);
        domain[dlen] = '\0';
        char flat[TV_USER_NAME_MAX];
        int rc = plat_domain_flat_name(domain, flat, sizeof flat);
        if (rc) return tv_err_from_errno(rc);
        account = sep + 1;
    }
    int rc = plat_user_home(account, out, size);
    if (rc) {
        out[0] = '\0';
        return tv_err_from_errno(rc);
    }
    return TV_OK;
}

tv_err_t tv_id_to_name(int id, char* buf, int clear) {
    (void)id;
    if (buf && clear) buf[0] = '\0';
    return TV_OK;
}
