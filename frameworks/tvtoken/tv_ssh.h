/* SSH sessions of the sync side over libssh2. The library is started once at
 * application start-up and ended once at shutdown. */
#ifndef TV_SSH_H
#define TV_SSH_H

#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the TLS library's tables, installs the runtime's TLS locking when no
 * other locking is installed, then libssh2 without its own crypto start:
 * 0, or TV_EINVAL (logged) when libssh2 refuses. */
tv_err_t tv_ssh_init(void);

/* Ends libssh2 and the locking that tv_ssh_init installed: 0. */
tv_err_t tv_ssh_fini(void);

/* Test seam: while code is non-zero, tv_ssh_init does nothing and returns it.
 * 0 restores the real start. */
void tv_ssh_set_init_fault(tv_err_t code);

#ifdef __cplusplus
}
#endif

#endif
