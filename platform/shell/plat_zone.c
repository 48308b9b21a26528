/* The origin mark of downloaded files (see plat_zone.h). */
#define _GNU_SOURCE
#include "plat_zone.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

#include "plat_shellfile.h"

int plat_zone_strip_userinfo(const char* url, char* out, size_t size) {
    if (!url || !out || size == 0) return EINVAL;
    const char* scheme_end = strstr(url, "://");
    if (!scheme_end) return shellfile_fit(snprintf(out, size, "%s", url), size);
    const char* authority = scheme_end + 3;
    size_t authority_len = strcspn(authority, "/?#");
    /* The last "@" of the authority ends the user information: a password
     * may hold "@" itself only percent-encoded, but be lenient. */
    const char* host = authority;
    for (const char* p = authority; p < authority + authority_len; ++p)
        if (*p == '@') host = p + 1;
    return shellfile_fit(snprintf(out, size, "%.*s%s", (int)(authority - url), url, host), size);
}

int plat_zone_mark(const char* path, const char* url) {
    if (!path || !*path || !url) return EINVAL;
    char value[8192];
    int rc = plat_zone_strip_userinfo(url, value, sizeof value);
    if (rc) return rc;
    if (lsetxattr(path, PLAT_ZONE_ATTR, value, strlen(value), 0) == 0) return 0;
    /* No user attributes here (or none on this kind of file): no mark. */
    if (errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM) return 0;
    return errno;
}

int plat_zone_read(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return EINVAL;
    ssize_t n = lgetxattr(path, PLAT_ZONE_ATTR, out, size - 1);
    if (n < 0) {
        out[0] = '\0';
        return errno == ENOTSUP ? ENODATA : errno;
    }
    out[n] = '\0';
    return 0;
}
