/* Who runs the program and under which domain: the user name (the process
 * owner, with the environment filling in what the system cannot say), the
 * normalised "DOMAIN\user" form with the domain's flat name from a small
 * least-recently-used cache, users' home folders, and the process-wide
 * platform start and end that own that cache. */
#ifndef TV_USER_H
#define TV_USER_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of the domain cache. */
#define TV_DOMAIN_CACHE_SIZE 20

/* Domain modes of tv_user_name_normalize. */
enum {
    TV_USER_DOMAIN_NONE = 0,   /* leave the name as it is */
    TV_USER_DOMAIN_KEEP = 1,   /* normalise, keep the domain as written */
    TV_USER_DOMAIN_LOOKUP = 2, /* normalise, ask the directory for the flat name */
    TV_USER_DOMAIN_CACHED = 3  /* normalise, flat name through the cache */
};

/* The first call sets up the domain cache and the cached program path; later
 * calls only count. Always 0. */
TV_NODISCARD tv_err_t tv_platform_init(void);
/* TV_EINVAL when not started; the last of as many calls as starts frees the cache. */
TV_NODISCARD tv_err_t tv_platform_fini(void);

/* The user running the program. The name is the process owner's; the
 * environment ("USER", then "LOGNAME", then "USERNAME" with "USERDOMAIN" or
 * "DOMAINNAME") is cross-checked against it and supplies the domain, and is
 * used alone only when the system cannot name the owner. */
TV_NODISCARD tv_err_t tv_get_user_name(char* buf, size_t size);

/* Rewrites name in place as "DOMAIN\user" or "user" (user part in lower
 * case, domain in upper case, the computer's own name and "." dropped). */
TV_NODISCARD tv_err_t tv_user_name_normalize(char* name, size_t size, int mode);
/* The same with the process-wide mode (TV_USER_DOMAIN_CACHED unless set). */
TV_NODISCARD tv_err_t tv_user_name_normalize_default(char* name, size_t size);
void tv_user_set_domain_mode(int mode);
int tv_user_get_domain_mode(void);

/* The domain's flat name through the cache: TV_OK; TV_ENOENT when the directory does not
 * know the domain; TV_ENOMEM when memory is short; TV_EBUFFER when cut. */
TV_NODISCARD tv_err_t tv_domain_flat_name(const char* domain, char* out, size_t size);

/* The home folder of a local user, or of "DOMAIN\user" when the domain is
 * known: TV_OK, TV_ENOENT for an unknown account or domain, TV_ERANGE when it does not fit. */
TV_NODISCARD tv_err_t tv_user_home_dir(const char* user, char* out, size_t size);

/* User and group ids have no names in this library's model: always 0, and
 * the buffer is emptied when clear is set. */
TV_NODISCARD tv_err_t tv_id_to_name(int id, char* buf, int clear);

#ifdef __cplusplus
}
#endif

#endif
