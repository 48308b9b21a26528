/* Start and end of the SSH library. */
#include "tv_ssh.h"
#include "tv_ssh_priv.h"

#include <errno.h>
#include <libssh2.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <stdatomic.h>
#include <time.h>

#include "tvplatform/tv_log.h"
#include "tvplatform/tv_tls_lock.h"

static _Atomic tv_err_t g_init_fault;
/* Set when tv_ssh_init installed the runtime's TLS locking, so that
 * tv_ssh_fini ends exactly that start and no other component's. */
static atomic_int g_locking_started;

/* How long tv_ssh_fini waits for sessions still closing on their teardown
 * threads. Each of them ends within its socket's time-outs; past this the
 * libraries are left running rather than freed under a live thread. */
#define TEARDOWN_DRAIN_SECONDS 30

static pthread_mutex_t g_teardown_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_teardown_done = PTHREAD_COND_INITIALIZER;
static int g_teardowns;

void tv_ssh_teardown_began(void) {
    pthread_mutex_lock(&g_teardown_lock);
    ++g_teardowns;
    pthread_mutex_unlock(&g_teardown_lock);
}

void tv_ssh_teardown_ended(void) {
    pthread_mutex_lock(&g_teardown_lock);
    if (--g_teardowns == 0) pthread_cond_broadcast(&g_teardown_done);
    pthread_mutex_unlock(&g_teardown_lock);
}

int tv_ssh_teardowns_running(void) {
    pthread_mutex_lock(&g_teardown_lock);
    const int running = g_teardowns;
    pthread_mutex_unlock(&g_teardown_lock);
    return running;
}

/* Waits until no teardown thread runs: 1, or 0 with some still running
 * after the drain time. */
static int drain_teardowns(void) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += TEARDOWN_DRAIN_SECONDS;
    pthread_mutex_lock(&g_teardown_lock);
    int rc = 0;
    while (g_teardowns > 0 && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&g_teardown_done, &g_teardown_lock, &until);
    const int left = g_teardowns;
    pthread_mutex_unlock(&g_teardown_lock);
    if (left > 0) tv_log_err("tv_ssh_fini: %d session(s) still closing; the SSH library stays started", left);
    return left == 0;
}

void tv_ssh_set_init_fault(tv_err_t code) { atomic_store(&g_init_fault, code); }

tv_err_t tv_ssh_init(void) {
    tv_err_t fault = atomic_load(&g_init_fault);
    if (fault != TV_OK) return fault;

    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        NULL);
    if (tv_tls_slots_get_locking() == NULL && tv_openssl_locking_init() == TV_OK) atomic_store(&g_locking_started, 1);

    int rc = libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
    if (rc != 0) {
        tv_log_err("tv_ssh_init: Failed to initialize libssh2 (error %d)", rc);
        return TV_EINVAL;
    }
    return TV_OK;
}

tv_err_t tv_ssh_fini(void) {
    /* A teardown thread still inside libssh2 or the TLS library would run on
     * freed state. */
    if (!drain_teardowns()) return TV_OK;
    libssh2_exit();
    if (atomic_exchange(&g_locking_started, 0))
        TV_IGNORE_RESULT(tv_openssl_locking_fini(), "tear-down: nothing is left to do if it fails");
    return TV_OK;
}
