/* Data protection stand-in: seals small secrets so that only the same user
 * (or, in machine scope, any user of this machine who can read the machine
 * key) can open them again.
 *
 * A blob is AES-256-GCM over the plain bytes with a fresh random nonce:
 *   [version 1][scope 0|1][nonce 12][cipher text][tag 16]
 * The two header bytes are bound as associated data, so a blob moved to the
 * other scope, or changed in any byte, does not open.
 *
 * Keys are 32 random bytes in a key file created on first use:
 *   user scope:    $TV_DATAPROTECT_DIR/user.key when that variable is set,
 *                  otherwise $XDG_CONFIG_HOME/tavela/dataprotect/user.key
 *                  (~/.config/tavela/dataprotect when XDG_CONFIG_HOME is unset);
 *   machine scope: $TV_DATAPROTECT_MACHINE_DIR/machine.key, by default
 *                  /var/lib/tavela/dataprotect/machine.key.
 * Folders are created 0700, key files 0600 (atomically: written aside, then
 * linked into place). A key file that is a symbolic link, not a regular file,
 * owned by another user or open to group or others is refused.
 *
 * Results: 0; ERANGE when the output buffer is too small (*out_len then holds
 * the size needed); EINVAL for bad arguments; PLAT_DP_INVALID_DATA when a
 * blob does not open (wrong key, wrong scope, damaged, truncated, unknown
 * version); EPERM for a key file refused as unsafe or a key folder this
 * process may not use; another errno value when a key file cannot be read
 * or made. Nothing here logs; callers report. */
#ifndef PLAT_DATAPROTECT_H
#define PLAT_DATAPROTECT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The code for a blob that does not open, numbered as the system it stands in
 * for numbers "the data is invalid". */
#define PLAT_DP_INVALID_DATA 13

enum { PLAT_DP_SCOPE_USER = 0, PLAT_DP_SCOPE_MACHINE = 1 };

/* Bytes a blob adds to its plain text (header, nonce and tag). */
#define PLAT_DP_OVERHEAD 30

/* Seals in_len bytes. out null: only *out_len is set to the blob's size
 * (result 0). A short buffer: ERANGE with the size in *out_len. */
int plat_data_protect(const void* in, size_t in_len, int machine_scope, void* out, size_t* out_len);

/* Opens a blob made by plat_data_protect, in whichever scope it names.
 * out null: *out_len receives the plain size (0) for a blob of valid shape.
 * scope (optional) receives the blob's scope. */
int plat_data_unprotect(const void* blob, size_t blob_len, void* out, size_t* out_len, int* scope);

/* A key ring for many values in a row (a batch of the password store): each
 * scope's key is read once, and its cipher is set up with the key once, on
 * first use; every value still gets its own fresh nonce. A key that could
 * not be read is tried again on the next value. The ring keeps the keys it
 * read until it is freed (wiped then): use one for one batch, on one
 * thread. Null from plat_dp_ring_new when memory runs out. */
typedef struct plat_dp_ring plat_dp_ring;
plat_dp_ring* plat_dp_ring_new(void);
void plat_dp_ring_free(plat_dp_ring* ring);

/* plat_data_protect and plat_data_unprotect through a ring; a null ring
 * reads the key and sets up the cipher for this value alone. */
int plat_data_protect_in(plat_dp_ring* ring, const void* in, size_t in_len, int machine_scope, void* out,
                         size_t* out_len);
int plat_data_unprotect_in(plat_dp_ring* ring, const void* blob, size_t blob_len, void* out, size_t* out_len,
                           int* scope);

/* A text for a result of the functions above, into buf. */
const char* plat_data_protect_error_text(int code, char* buf, size_t size);

/* The key folder of a scope into out: 0, ERANGE, or ENOENT when no home
 * folder is known. */
int plat_data_protect_dir(int machine_scope, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
