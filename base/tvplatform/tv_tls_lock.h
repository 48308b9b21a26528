/* Locking callbacks for the TLS library: a table of mutexes behind the
 * library's numbered locks, started and ended with a reference count, never
 * replacing a locking function that another component installed, and
 * recording who holds each lock so that blocking and misuse can be logged.
 *
 * The TLS library on this platform locks internally and has no callback
 * slots, so its three slot functions (get, set, lock count) are provided here
 * by a small stand-in: what the start and end functions install is held in
 * tv_tls_slots_*, where a caller, or a test playing the library, finds it. */
#ifndef TV_TLS_LOCK_H
#define TV_TLS_LOCK_H

#include <stdint.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mode bit of the locking function: set to lock, clear to unlock. */
enum { TV_TLS_LOCK = 0x1, TV_TLS_UNLOCK = 0x2 };

/* The holder line of a lock that is not taken. */
#define TV_TLS_NOT_TAKEN 4293920073u

typedef void (*tv_tls_locking_fn)(int mode, int type, const char* file, int line);

/* Starts the locking, or counts another start: 0; TV_EINVAL when another locking
 * function is installed; TV_ENOMEM when the table cannot be allocated; a mutex's code
 * when one cannot be made. */
TV_NODISCARD tv_err_t tv_openssl_locking_init(void);

/* Ends one start; the last end removes the locking: 0, or TV_EEND when not
 * started. */
TV_NODISCARD tv_err_t tv_openssl_locking_fini(void);

/* --- the TLS library's callback slots (stand-in) --- */

/* The installed locking function, or null. */
tv_tls_locking_fn tv_tls_slots_get_locking(void);
/* Installs fn (null removes it). */
void tv_tls_slots_set_locking(tv_tls_locking_fn fn);
/* The number of locks the library asks for. */
int tv_tls_slots_num_locks(void);

#ifdef __cplusplus
}
#endif

#endif
