/* The TLS library's locking callbacks: a reference-counted table of mutexes,
 * one per numbered lock, with a record of the holder of each, and the
 * stand-in for the library's callback slots. */
#include "tv_tls_lock.h"

#include <stdlib.h>

#include "tv_log.h"
#include "tv_mutex.h"
#include "tv_str.h"

/* The lock count of the callback-era TLS library. */
#define TLS_NUM_LOCKS 41
#define HOLDER_MAX 520
/* A real holder line equal to the marker is stored as this, so the marker
 * only ever means "not taken". */
#define TLS_NOT_TAKEN_ALIAS 4293920072u

/* ---- the library's callback slots ------------------------------------- */

static tv_tls_locking_fn g_slot;

/* The acquire load pairs with the release store in the setter: a thread that reads locking_fn here
   also sees the table and count written before it was installed. */
tv_tls_locking_fn tv_tls_slots_get_locking(void) { return __atomic_load_n(&g_slot, __ATOMIC_ACQUIRE); }

void tv_tls_slots_set_locking(tv_tls_locking_fn fn) { __atomic_store_n(&g_slot, fn, __ATOMIC_RELEASE); }

int tv_tls_slots_num_locks(void) { return TLS_NUM_LOCKS; }

/* ---- the locking ------------------------------------------------------- */

typedef struct lock_rec {
    tv_mutex mutex;
    char holder[HOLDER_MAX]; /* source file of the holder, kept at log level above 1 */
    /* Accessed atomically, because seekers and releasers read it without first taking the mutex. */
    uint32_t holder_line;    /* TV_TLS_NOT_TAKEN when free */
} lock_rec;

/* Changed only at start-up and shutdown, on one thread. */
static unsigned g_starts;
static int g_count;
/* NULL while locking is not running; locking_fn tests for that before it indexes the table. */
static lock_rec* g_table;
/* Guards the holder texts: a seeker reads them while another thread holds
 * the lock itself, so they cannot live under the lock's own mutex. */
static tv_mutex g_holder_mutex;

static int log_level(void) { return tv_log_get_level(); }

static uint32_t load_line(const lock_rec* r) { return __atomic_load_n(&r->holder_line, __ATOMIC_ACQUIRE); }

static void store_line(lock_rec* r, uint32_t line) { __atomic_store_n(&r->holder_line, line, __ATOMIC_RELEASE); }

/* Called with the record's own mutex held, both on acquire and on release. g_holder_mutex is the
   inner lock: no record mutex is requested while it is held, so the two levels cannot deadlock. */
static void set_holder(lock_rec* r, const char* file) {
    TV_IGNORE_RESULT(tv_mutex_acquire(&g_holder_mutex), "locking an initialised default mutex cannot fail");
    TV_IGNORE_RESULT(tv_str_to(r->holder, file, sizeof r->holder), "an error or display text may be cut to its buffer");
    TV_IGNORE_RESULT(tv_mutex_release(&g_holder_mutex), "releasing a mutex this thread holds cannot fail");
}

/* Serves both directions: a mode with the TV_TLS_LOCK bit acquires lock number type, and any other
   mode releases it. It returns nothing, so bad calls and mutex failures are reported through the
   log alone. */
static void locking_fn(int mode, int type, const char* file, int line) {
    if (!file) file = "";
    if (!g_table) {
        if (log_level() > 0)
            tv_log_dbg("OpenSSL lock callback made before initialization (mode %X  type %d  file: %s  line %d)",
                       (unsigned)mode, type, file, line);
        return;
    }
    if (type < 0 || type >= g_count) {
        if (log_level() > 0)
            tv_log_dbg("OpenSSL lock callback made with invalid lock index (mode %X  type %d  file: %s  line %d)",
                       (unsigned)mode, type, file, line);
        return;
    }
    lock_rec* r = &g_table[type];

    if (mode & TV_TLS_LOCK) {
        int waited = 0;
        /* Purely diagnostic. The holder may release the lock between this look and the acquire
           below, so "will block" is a forecast. The holder text is empty or old if the log level
           was raised after the lock was taken. */
        if (log_level() > 1) {
            uint32_t held = load_line(r);
            if (held != TV_TLS_NOT_TAKEN) {
                char holder[HOLDER_MAX];
                TV_IGNORE_RESULT(tv_mutex_acquire(&g_holder_mutex), "locking an initialised default mutex cannot fail");
                /* Copied to a local buffer so that g_holder_mutex is not held while the message is
                   logged or while this thread waits for the lock. */
                TV_IGNORE_RESULT(tv_str_to(holder, r->holder, sizeof holder),
                                 "an error or display text may be cut to its buffer");
                TV_IGNORE_RESULT(tv_mutex_release(&g_holder_mutex), "releasing a mutex this thread holds cannot fail");
                tv_log_dbg("OpenSSL lock type %d will block.  Holder:  %s, %d  Seeker: %s, %d", type, holder, (int)held,
                           file, line);
                waited = 1;
            }
        }
        tv_err_t rc = tv_mutex_acquire(&r->mutex);
        if (rc != TV_OK) {
            if (log_level() > 0)
                tv_log_dbg("Unable to %s OpenSSL mutex %d (%d).  File %s, line %d", "acquire", type, rc, file, line);
            return;
        }
        /* Written once the mutex is held, so the record describes the actual owner and not a
           thread that is still waiting. */
        store_line(r, (uint32_t)line == TV_TLS_NOT_TAKEN ? TLS_NOT_TAKEN_ALIAS : (uint32_t)line);
        if (log_level() > 1) {
            set_holder(r, file);
            if (waited) tv_log_dbg("Lock acquired");
        }
        return;
    }

    /* The marker stands in for asking the mutex: releasing a lock that nobody has taken stops here
       and does not reach tv_mutex_release. */
    if (load_line(r) == TV_TLS_NOT_TAKEN) {
        if (log_level() > 0)
            tv_log_dbg("Attempt to release untaken OpenSSL mutex %d.  Ignoring.  File %s, line %d", type, file, line);
        return;
    }
    if (log_level() > 1) set_holder(r, "");
    /* The record is cleared while the mutex is still held. Done after the release, it could wipe
       the entry of the next owner, whose own release would then be ignored as untaken. */
    store_line(r, TV_TLS_NOT_TAKEN);
    tv_err_t rc = tv_mutex_release(&r->mutex);
    if (rc != TV_OK && log_level() > 0)
        tv_log_dbg("Unable to %s OpenSSL mutex %d (%d).  File %s, line %d", "release", type, rc, file, line);
}

tv_err_t tv_openssl_locking_init(void) {
    tv_tls_locking_fn current = tv_tls_slots_get_locking();
    /* A callback of someone else's is left in place, and the refused call is not counted, so it
       must not be paired with tv_openssl_locking_fini. Finding locking_fn here is normal for a
       repeated start. */
    if (current && current != locking_fn) {
        tv_log_msg("SSL locking callback already set elsewhere.  Skipping");
        return TV_EINVAL;
    }
    /* Each successful call needs one fini: after three starts, the first two fini calls just count
       down and the third tears down. The failure paths below take the count back, so a later call
       tries again from the beginning. */
    if (g_starts++ > 0) return TV_OK;

    int count = tv_tls_slots_num_locks();
    lock_rec* table = count > 0 ? calloc((size_t)count, sizeof *table) : NULL;
    if (!table) {
        if (log_level() > 0) tv_log_dbg("Unable to allocate memory for OpenSSL locking");
        g_starts--;
        return TV_ENOMEM;
    }
    for (int i = 0; i < count; i++) {
        table[i].holder[0] = '\0';
        table[i].holder_line = TV_TLS_NOT_TAKEN;
        tv_err_t rc = tv_mutex_init(&table[i].mutex);
        if (rc != TV_OK) {
            if (log_level() > 0) tv_log_dbg("Unable to create mutex #%d for OpenSSL locking (%d)", i, rc);
            /* Destroys the mutexes made before the failing one: if number 3 fails, this handles 2,
               1 and 0. */
            while (i-- > 0)
                TV_IGNORE_RESULT(tv_mutex_destroy(&table[i].mutex), "tear-down: nothing is left to do if it fails");
            free(table);
            g_starts--;
            return rc;
        }
    }
    TV_IGNORE_RESULT(tv_mutex_init(&g_holder_mutex), "a default mutex initialises without failure on this platform");
    /* Count and table are stored before the callback is installed, so a thread that finds the
       callback also finds a complete table. */
    g_count = count;
    g_table = table;
    tv_tls_slots_set_locking(locking_fn);
    if (log_level() > 0) tv_log_dbg("Open SSL locking successfully started (Lock count: %d)", count);
    return TV_OK;
}

tv_err_t tv_openssl_locking_fini(void) {
    if (g_starts == 0) {
        if (log_level() > 0) tv_log_dbg("Attempt made to stop OpenSSL locking before it has started");
        /* Nothing is changed here, so the unsigned count cannot drop below zero. */
        return TV_EEND;
    }
    if (--g_starts > 0) {
        if (log_level() > 1) tv_log_dbg("OpenSSL locking release waiting for %u more calls", g_starts);
        return TV_OK;
    }
    if (log_level() > 0) tv_log_dbg("Stopping OpenSSL locking");
    /* Taken out of the slot before the mutexes go, so the slot no longer offers the callback
       during teardown. No lock may be held or in use by another thread at this point. */
    tv_tls_slots_set_locking(NULL);
    for (int i = 0; i < g_count; i++) {
        if (tv_mutex_destroy(&g_table[i].mutex) != TV_OK && log_level() > 0)
            tv_log_dbg("Unable to release OpenSSL lock %d.  Memory corruption?", i);
    }
    free(g_table);
    /* With the table pointer cleared, a late call to locking_fn logs and returns, and a later init
       can build a new table. */
    g_table = NULL;
    g_count = 0;
    TV_IGNORE_RESULT(tv_mutex_destroy(&g_holder_mutex), "tear-down: nothing is left to do if it fails");
    if (log_level() > 0) tv_log_dbg("OpenSSL locking stopped");
    return TV_OK;
}
