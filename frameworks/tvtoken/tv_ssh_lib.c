/* Start and end of the SSH library. */
#include "tv_ssh.h"

#include <libssh2.h>
#include <openssl/crypto.h>
#include <stdatomic.h>

#include "tvplatform/tv_log.h"
#include "tvplatform/tv_tls_lock.h"

static _Atomic tv_err_t g_init_fault;
/* Set when tv_ssh_init installed the runtime's TLS locking, so that
 * tv_ssh_fini ends exactly that start and no other component's. */
static atomic_int g_locking_started;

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
    libssh2_exit();
    if (atomic_exchange(&g_locking_started, 0))
        TV_IGNORE_RESULT(tv_openssl_locking_fini(), "tear-down: nothing is left to do if it fails");
    return TV_OK;
}
