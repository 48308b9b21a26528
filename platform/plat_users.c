/* Users and domains stand-in (see plat_users.h). */
#define _GNU_SOURCE
#include "plat_users.h"

#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

typedef struct plat_account {
    struct plat_account* next;
    char* name;
    char** groups;
    size_t count;
} plat_account;

typedef struct plat_domain {
    struct plat_domain* next;
    char* name;
    char* flat;
    plat_account* accounts;
} plat_domain;

static pthread_mutex_t g_domains_lock = PTHREAD_MUTEX_INITIALIZER;
static plat_domain* g_domains;
static unsigned long g_lookups;
static unsigned long g_group_queries;

static int copy_out(const char* text, char* out, size_t size) {
    size_t len = strlen(text);
    if (len >= size) return ERANGE;
    memcpy(out, text, len + 1);
    return 0;
}

/* Runs getpwuid_r / getpwnam_r with a buffer that grows until the entry fits. */
static int lookup_passwd(const char* name, uid_t uid, struct passwd* pw, char** buf) {
    size_t size = 1024;
    for (;;) {
        char* grown = realloc(*buf, size);
        if (!grown) return ENOMEM;
        *buf = grown;
        struct passwd* found = NULL;
        int rc = name ? getpwnam_r(name, pw, *buf, size, &found) : getpwuid_r(uid, pw, *buf, size, &found);
        if (rc == ERANGE && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        if (rc != 0) return rc;
        return found ? 0 : ENOENT;
    }
}

int plat_user_owner_name(char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    out[0] = '\0';
    struct passwd pw;
    char* buf = NULL;
    int rc = lookup_passwd(NULL, geteuid(), &pw, &buf);
    if (rc == 0) rc = copy_out(pw.pw_name, out, size);
    free(buf);
    return rc;
}

int plat_user_home(const char* user, char* out, size_t size) {
    if (!user || !*user || !out || size == 0) return EINVAL;
    out[0] = '\0';
    struct passwd pw;
    char* buf = NULL;
    int rc = lookup_passwd(user, 0, &pw, &buf);
    if (rc == 0) rc = (pw.pw_dir && *pw.pw_dir) ? copy_out(pw.pw_dir, out, size) : ENOENT;
    free(buf);
    return rc;
}

int plat_domain_flat_name(const char* domain, char* out, size_t size) {
    if (!domain || !out || size == 0) return EINVAL;
    out[0] = '\0';
    int rc = ENOENT;
    pthread_mutex_lock(&g_domains_lock);
    g_lookups++;
    for (plat_domain* d = g_domains; d; d = d->next) {
        if (strcasecmp(d->name, domain) == 0) {
            rc = copy_out(d->flat, out, size);
            break;
        }
    }
    pthread_mutex_unlock(&g_domains_lock);
    return rc;
}

int plat_domain_add(const char* domain, const char* flat_name) {
    if (!domain || !*domain || !flat_name) return EINVAL;
    char* name = strdup(domain);
    char* flat = strdup(flat_name);
    if (!name || !flat) {
        free(name);
        free(flat);
        return ENOMEM;
    }
    pthread_mutex_lock(&g_domains_lock);
    for (plat_domain* d = g_domains; d; d = d->next) {
        if (strcasecmp(d->name, domain) == 0) {
            free(d->flat);
            d->flat = flat;
            pthread_mutex_unlock(&g_domains_lock);
            free(name);
            return 0;
        }
    }
    plat_domain* d = malloc(sizeof *d);
    if (!d) {
        pthread_mutex_unlock(&g_domains_lock);
        free(name);
        free(flat);
        return ENOMEM;
    }
    d->name = name;
    d->flat = flat;
    d->accounts = NULL;
    d->next = g_domains;
    g_domains = d;
    pthread_mutex_unlock(&g_domains_lock);
    return 0;
}

void plat_domain_groups_free(char** groups, size_t count) {
    for (size_t i = 0; groups && i < count; i++) free(groups[i]);
    free(groups);
}

static void free_accounts(plat_account* a) {
    while (a) {
        plat_account* next = a->next;
        plat_domain_groups_free(a->groups, a->count);
        free(a->name);
        free(a);
        a = next;
    }
}

static char** copy_groups(const char* const* groups, size_t count) {
    char** copy = calloc(count ? count : 1, sizeof *copy);
    if (!copy) return NULL;
    for (size_t i = 0; i < count; i++) {
        copy[i] = strdup(groups[i] ? groups[i] : "");
        if (!copy[i]) {
            plat_domain_groups_free(copy, i);
            return NULL;
        }
    }
    return copy;
}

static plat_domain* find_domain(const char* domain) {
    for (plat_domain* d = g_domains; d; d = d->next)
        if (strcasecmp(d->name, domain) == 0 || strcasecmp(d->flat, domain) == 0) return d;
    return NULL;
}

int plat_domain_set_account_groups(const char* domain, const char* account, const char* const* groups, size_t count) {
    if (!domain || !account || !*account || (count && !groups)) return EINVAL;
    char** copy = copy_groups(groups, count);
    char* name = strdup(account);
    plat_account* fresh = calloc(1, sizeof *fresh);
    if (!copy || !name || !fresh) {
        plat_domain_groups_free(copy, copy ? count : 0);
        free(name);
        free(fresh);
        return ENOMEM;
    }
    pthread_mutex_lock(&g_domains_lock);
    plat_domain* d = find_domain(domain);
    if (!d) {
        pthread_mutex_unlock(&g_domains_lock);
        plat_domain_groups_free(copy, count);
        free(name);
        free(fresh);
        return ENOENT;
    }
    for (plat_account* a = d->accounts; a; a = a->next) {
        if (strcasecmp(a->name, account) == 0) {
            char** old = a->groups;
            size_t old_count = a->count;
            a->groups = copy;
            a->count = count;
            pthread_mutex_unlock(&g_domains_lock);
            plat_domain_groups_free(old, old_count);
            free(name);
            free(fresh);
            return 0;
        }
    }
    fresh->name = name;
    fresh->groups = copy;
    fresh->count = count;
    fresh->next = d->accounts;
    d->accounts = fresh;
    pthread_mutex_unlock(&g_domains_lock);
    return 0;
}

int plat_domain_account_groups(const char* domain, const char* account, char*** groups, size_t* count) {
    if (!domain || !account || !groups || !count) return EINVAL;
    *groups = NULL;
    *count = 0;
    int rc = ENOENT;
    pthread_mutex_lock(&g_domains_lock);
    g_group_queries++;
    plat_domain* d = find_domain(domain);
    if (!d) rc = ESRCH;
    for (plat_account* a = d ? d->accounts : NULL; a; a = a->next) {
        if (strcasecmp(a->name, account) == 0) {
            *groups = copy_groups((const char* const*)a->groups, a->count);
            rc = *groups ? 0 : ENOMEM;
            if (rc == 0) *count = a->count;
            break;
        }
    }
    pthread_mutex_unlock(&g_domains_lock);
    return rc;
}

unsigned long plat_domain_group_query_count(void) {
    pthread_mutex_lock(&g_domains_lock);
    unsigned long n = g_group_queries;
    pthread_mutex_unlock(&g_domains_lock);
    return n;
}

void plat_domain_clear(void) {
    pthread_mutex_lock(&g_domains_lock);
    plat_domain* d = g_domains;
    g_domains = NULL;
    g_lookups = 0;
    g_group_queries = 0;
    pthread_mutex_unlock(&g_domains_lock);
    while (d) {
        plat_domain* next = d->next;
        free_accounts(d->accounts);
        free(d->name);
        free(d->flat);
        free(d);
        d = next;
    }
}

unsigned long plat_domain_lookup_count(void) {
    pthread_mutex_lock(&g_domains_lock);
    unsigned long n = g_lookups;
    pthread_mutex_unlock(&g_domains_lock);
    return n;
}
