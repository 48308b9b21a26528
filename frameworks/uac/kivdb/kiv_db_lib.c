/* Opening, repairing and checking the node database's handle: the database
 * options become a DB spec, the handle is opened or repaired (starting a
 * local server when allowed), a server that loads its data file is awaited
 * (at most the configured load time), and the listed layers' schema versions
 * are checked.
 *
 * Every wait goes through kiv_db_sleep_ms, so tests run the whole waiting
 * logic without waiting. */
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"
#include "tvdb/tv_db_server.h"
#include "tvplatform/tv_sock.h"

/* Turns the current options into a spec string and makes the caller's handle match it: a handle
   with another spec is closed, one with the same spec is repaired, and a missing one is connected,
   with a local server started if that is allowed. New connections are kept in a local variable
   until PING succeeds, so a caller with no handle never receives a half-ready one. The schema
   check runs this first and then tries each listed layer within one shared time budget. The sleep
   hook and the password are state of the whole process, and the password must be set before a
   connection that needs it. */
static const char k_name[] = "kiv_db_lib";
/* Connect time-out of the DB spec, and the room of the spec. */
#define SPEC_TIMEOUT 300
#define SPEC_SIZE 128
#define SECOND_MS 1000u
/* Longest single wait between schema checks, in seconds. */
#define SCHEMA_WAIT_MAX 5u

static kiv_db_sleep_fn s_sleep;
static char* s_password;

void kiv_db_set_sleep_hook(kiv_db_sleep_fn fn) { s_sleep = fn; }

void kiv_db_sleep_ms(uint32_t ms) {
    if (s_sleep) {
        s_sleep(ms);
        return;
    }
    /* Splits the time into whole seconds and nanoseconds: 2500 ms becomes 2 s and 500000000 ns. */
    struct timespec ts = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
    /* When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
       sleeps only the remainder. */
    while (nanosleep(&ts, &ts) != 0) {
    }
}

/* Null or an empty string clears the password. The copy is made before the old one is freed, so
   running out of memory keeps the old password, and passing the stored pointer itself also works. */
tv_err_t kiv_db_set_password(const char* password) {
    char* copy = NULL;
    if (password && *password) {
        copy = strdup(password);
        if (!copy) return TV_ENOMEM;
    }
    if (s_password) {
        /* A plain memset just before free may be optimised away; this call is not. */
        OPENSSL_cleanse(s_password, strlen(s_password));
        free(s_password);
    }
    s_password = copy;
    return TV_OK;
}

/* Returns the stored string itself, not a copy, so the pointer is dead after the next
   kiv_db_set_password. */
const char* kiv_db_password(void) { return s_password; }

/* The position in the table is the layer number callers pass, so reordering rows changes what
   their numbers mean. Row 0 is empty: its name and version read as null and the schema check skips
   it. */
static const struct {
    const char* name;
    const char* version;
    kiv_db_layer_fn check;
} k_layers[KIV_DB_LAYER_COUNT] = {{NULL, NULL, NULL},
                                  {"kiv_db_admin", "4", kiv_db_admin},
                                  {"kiv_db_mirra", "5", kiv_db_mirra},
                                  {"kiv_db_auth", "3", kiv_db_auth},
                                  {"kiv_db_events", "3", kiv_db_events},
                                  {"kiv_db_fp", "4", kiv_db_fp},
                                  {"kiv_db_transfers", "6", kiv_db_transfers}};

const char* kiv_db_layer_name(int index) {
    return index > 0 && index < KIV_DB_LAYER_COUNT ? k_layers[index].name : NULL;
}

const char* kiv_db_layer_version(int index) {
    return index > 0 && index < KIV_DB_LAYER_COUNT ? k_layers[index].version : NULL;
}

/* The handle is nulled even when the disconnect fails, so a second close does nothing and returns
   TV_OK. */
tv_err_t kiv_db_close(tv_db_ctx** h) {
    if (!h || !*h) return TV_OK;
    tv_err_t rc = tv_db_disconnect(*h);
    *h = NULL;
    return rc;
}

/* AUTH with the engine's password on a fresh or re-made connection. */
static tv_err_t authenticate(tv_db_ctx* h) {
    const char* pw = kiv_db_password();
    return pw ? tv_db_auth(h, pw) : TV_OK;
}

static tv_err_t ping_after_reconnect(tv_db_ctx* h) {
    tv_err_t rc = tv_db_reconnect(h);
    /* A new connection starts unauthenticated, and a server that demands a password would refuse
       the PING if AUTH did not come first. */
    if (!rc) rc = authenticate(h);
    return rc ? rc : tv_db_ping(h);
}

/* Repair of an open handle: PING, reconnect, then one attempt a second. */
static tv_err_t repair(tv_db_ctx* h, const char* spec, uint32_t budget) {
    if (!tv_db_ping(h) || !ping_after_reconnect(h)) return TV_OK;
    /* With a budget of 20 this makes up to 20 further tries, one second apart, after the immediate
       one above. A budget of 0 leaves just the immediate one. */
    for (uint32_t attempts = 0; attempts < budget;) {
        kiv_db_log(TV_DB_LOG_DBG1, k_name, "attempting to reconnect to DB with spec='%s'...", spec);
        kiv_db_sleep_ms(SECOND_MS);
        attempts++;
        if (!tv_db_ping(h) || !ping_after_reconnect(h)) return TV_OK;
    }
    int loading = 0;
    /* Tells a server still reading its data file (TV_ENOTREADY) from one that does not answer
       (TV_ETIMEDOUT). The handle stays open either way. */
    tv_err_t rc = tv_db_is_loading(h, &loading) == TV_OK && loading ? TV_ENOTREADY : TV_ETIMEDOUT;
    kiv_db_log(TV_DB_LOG_ERR, k_name, "could not reconnect to DB with spec='%s', errno=%d", spec, rc);
    return rc;
}

/* On failure *out is null, so the retry loop can call again with the same variable without leaking
   a connection. */
static tv_err_t connect_once(const char* spec, uint32_t flags, tv_db_ctx** out) {
    *out = NULL;
    tv_err_t rc = tv_db_connect(spec, kiv_db_password(), k_name, flags, out);
    if (rc && *out) {
        /* AUTH refused: the open connection is of no use */
        TV_IGNORE_RESULT(tv_db_disconnect(*out), "closing a connection: nothing to recover");
        *out = NULL;
    }
    return rc;
}

/* Starts a local server with the options; 0 when the program was started. */
static tv_err_t start_server(const kiv_db_options* o, const char* spec) {
    tv_err_t rc = TV_OK;
    if (o->dir[0] && (rc = tv_db_server_set_data_dir(o->dir)) != TV_OK) {
        kiv_db_log(TV_DB_LOG_ERR, k_name, "could not set DB dir='%s', errno=%d", o->dir, rc);
        return rc;
    }
    if (o->log_dir[0] && (rc = tv_db_server_set_log_file(o->log_dir, (int)o->port)) != TV_OK) {
        kiv_db_log(TV_DB_LOG_ERR, k_name, "could not set DB log_dir='%s', errno=%d", o->log_dir, rc);
        return rc;
    }
    if (o->config_save[0] && (rc = tv_db_server_set_save(o->config_save)) != TV_OK) {
        kiv_db_log(TV_DB_LOG_ERR, k_name, "could not set DB config_save='%s', errno=%d", o->config_save, rc);
        return rc;
    }
    /* The settings above must come first, because this call starts the server. Empty settings are
       skipped. */
    rc = tv_db_server_parse_spec(spec, o->bind_ip_address, NULL);
    if (rc) {
        kiv_db_log(TV_DB_LOG_ERR, k_name, "could not start DB server with spec='%s', errno=%d", spec, rc);
        return rc;
    }
    kiv_db_log(TV_DB_LOG_MSG, k_name, "started DB server with spec='%s'", spec);
    return TV_OK;
}

/* Waits for a connected server to answer PING; a server that loads its data
 * file is awaited apart from the connection budget, at most load_timeout. */
static tv_err_t await_ping(tv_db_ctx* h, const char* spec, const kiv_db_options* o, uint32_t* attempts) {
    tv_err_t rc = tv_db_ping(h);
    unsigned long long load_secs = 0;
    int was_loading = 0, loading_last = 0;
    /* Loading rounds do not count as attempts. loading_last forces another round after one, so the
       loop cannot end on the stale PING error from the loading phase. */
    while ((rc && *attempts < o->connection_timeout) || loading_last) {
        int loading = 0;
        if (tv_db_is_loading(h, &loading) == TV_OK && loading) {
            was_loading = loading_last = 1;
            /* load_secs is never reset, so several loading phases share one limit. With 600, the
               server gets 600 one-second waits; with 0, the first loading answer ends the wait. */
            if (load_secs >= o->load_timeout) {
                rc = TV_ENOTREADY;
                break;
            }
            kiv_db_log(TV_DB_LOG_DBG1, k_name,
                       "DB is loading with spec='%s'...  Waiting until complete.  Took %llu seconds", spec, load_secs);
            kiv_db_sleep_ms(SECOND_MS);
            load_secs++;
            continue;
        }
        loading_last = 0;
        kiv_db_log(TV_DB_LOG_MSG, k_name,
                   "checking the connection to DB with spec='%s'...  Waited %llu seconds.  Times out in %llu seconds.",
                   spec, (unsigned long long)*attempts, (unsigned long long)o->connection_timeout);
        kiv_db_sleep_ms(SECOND_MS);
        (*attempts)++;
        if (was_loading) {
            kiv_db_log(TV_DB_LOG_MSG, k_name, "finished loading RDB file in %llu seconds.", load_secs);
            was_loading = 0;
        }
        rc = tv_db_ping(h);
    }
    return rc;
}

tv_err_t kiv_db_lib(tv_db_ctx** h, uint32_t flags, int may_start) {
    if (!h) return TV_EINVAL;
    kiv_db_options o;
    tv_err_t rc = kiv_db_read_options(&o);
    if (rc) {
        kiv_db_log(TV_DB_LOG_ERR, k_name, "could not retrieve DB options, errno=%d", rc);
        return rc;
    }
    char spec[SPEC_SIZE];
    rc = tv_db_make_spec(spec, sizeof spec, o.type, o.host, (int)o.port, SPEC_TIMEOUT);
    if (rc) {
        kiv_db_log(TV_DB_LOG_ERR, k_name, "could not create DB spec, errno=%d", rc);
        return rc;
    }
    /* the client speaks no TLS: only a server on this machine is used */
    flags |= TV_DB_CONNECT_MUTEX | TV_DB_CONNECT_LOG | TV_DB_CONNECT_LOCAL;

    /* A handle without a spec cannot be compared and is treated as changed. */
    if (*h && (!(*h)->spec || strcmp((*h)->spec, spec) != 0)) {
        kiv_db_log(TV_DB_LOG_MSG, k_name, "DB options updated; attempting to connect to new DB...");
        kiv_db_close(h);
    }
    if (*h) return repair(*h, spec, o.connection_timeout);

    tv_db_ctx* fresh = NULL;
    uint32_t attempts = 0;
    rc = connect_once(spec, flags, &fresh);
    if (rc) {
        int local = 0;
        if (tv_host_is_local(o.host, &local) != TV_OK) {
            kiv_db_log(TV_DB_LOG_DBG2, k_name, "could not check if db_host='%s' is localhost", o.host);
            local = 0;
        }
        /* All three conditions must hold; otherwise start_rc stays 0 and the loop below merely
           retries the connection. */
        int start = may_start && o.type == TV_DB_TYPE_REDIS && local;
        tv_err_t start_rc = start ? start_server(&o, spec) : TV_OK;
        if (start_rc) {
            rc = start_rc;
        } else {
            const char* line = start ? "waiting for DB server with spec='%s' to come up..."
                                     : "attempting to connect to DB with spec='%s'...";
            /* Runs at least once, even with a time-out of 0. The attempts used here are taken from
               the budget await_ping gets. */
            do {
                kiv_db_log(TV_DB_LOG_DBG1, k_name, line, spec);
                kiv_db_sleep_ms(SECOND_MS);
                attempts++;
                rc = connect_once(spec, flags, &fresh);
            } while (rc && attempts < o.connection_timeout);
        }
    }
    if (!rc) rc = await_ping(fresh, spec, &o, &attempts);
    if (!rc) {
        *h = fresh;
        return TV_OK;
    }
    kiv_db_close(&fresh);
    kiv_db_log(TV_DB_LOG_ERR, k_name, "could not connect to DB with spec='%s', errno=%d", spec, rc);
    return rc;
}

tv_err_t kiv_db_lib_check_schema(tv_db_ctx** h, uint32_t flags, int may_start, const int* layers, uint32_t count) {
    /* An empty list may come with a null pointer; then only the connection is made. */
    if (!h || (count && !layers)) return TV_EINVAL;
    kiv_db_options o;
    tv_err_t rc = kiv_db_read_options(&o);
    if (rc) {
        kiv_db_log(TV_DB_LOG_ERR, k_name, "could not retrieve DB options, errno=%d", rc);
        return rc;
    }
    int was_empty = *h == NULL;
    tv_db_ctx* work = *h;
    rc = kiv_db_lib(&work, flags, may_start);
    if (rc) {
        /* the old handle may have been closed for changed options: never
         * leave the caller a pointer to a freed handle */
        *h = work;
        return rc;
    }
    /* Counted across all layers, not per layer: a slow first layer leaves less waiting time for
       the next ones. */
    uint32_t waited = 0;
    for (uint32_t i = 0; !rc && i < count; i++) {
        int index = layers[i];
        if (index == 0) continue;
        if (index < 0 || index >= KIV_DB_LAYER_COUNT) {
            rc = TV_EINVAL;
            break;
        }
        rc = k_layers[index].check(work, k_layers[index].version, 0);
        while (rc && waited < o.connection_timeout) {
            kiv_db_log(TV_DB_LOG_DBG1, k_name, "checking the DB %s schema version...", k_layers[index].name);
            /* The last wait is cut to what is left: a time-out of 12 gives waits of 5, 5 and 2
               seconds. */
            uint32_t step = o.connection_timeout - waited;
            if (step > SCHEMA_WAIT_MAX) step = SCHEMA_WAIT_MAX;
            kiv_db_sleep_ms(step * SECOND_MS);
            waited += step;
            rc = k_layers[index].check(work, k_layers[index].version, 0);
        }
    }
    if (rc) {
        kiv_db_log(TV_DB_LOG_ERR, k_name, "could not connect to out-of-date DB, errno=%d", rc);
        /* Only a connection opened by this call is closed, which also nulls work. A caller who
           came with a handle keeps an open one, possibly a new one if the options changed. */
        if (was_empty) kiv_db_close(&work);
        *h = work;
        return rc;
    }
    *h = work;
    return TV_OK;
}
