/* The mark of a file that came from a server: the user extended attribute
 * "user.xdg.origin.url" holding the server's address without any user
 * information ("https://ann:pw@host/x" is marked "https://host/x"). Where
 * the file system takes no user attributes nothing is written and the mark
 * counts as done.
 *
 * Results are 0 or a POSIX errno value.
 * Thread rule: no state. */
#ifndef PLAT_ZONE_H
#define PLAT_ZONE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_ZONE_ATTR "user.xdg.origin.url"

/* The address without the user information of its authority. */
int plat_zone_strip_userinfo(const char* url, char* out, size_t size);
/* Marks path (following no symbolic link at its end) as coming from url. */
int plat_zone_mark(const char* path, const char* url);
/* The mark into out: ENODATA when the file has none. */
int plat_zone_read(const char* path, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
