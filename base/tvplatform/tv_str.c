/* Bounded text copies and appends, formatting and text encodings. */
#include "tv_str.h"

#include <string.h>

#include "tv_log.h"

tv_err_t tv_utf8_fix_tail(char* buf, size_t* len) {
    if (!buf) return TV_EINVAL;
    size_t n = len ? *len : strlen(buf);
    if (n == 0) return TV_OK;
    unsigned char last = (unsigned char)buf[n - 1];
    if (last < 0x80) return TV_OK;
    if (last >= 0xC0) {
        buf[--n] = '\0';
        if (len) *len = n;
        return TV_OK;
    }
    size_t i = n - 1;
    while (i > 0 && ((unsigned char)buf[i] & 0xC0) == 0x80) --i;
    unsigned char lead = (unsigned char)buf[i];
    if (lead < 0xC0) return TV_EINVAL;
    size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (want != n - i) {
        n = i;
        buf[n] = '\0';
    }
    if (len) *len = n;
    return TV_OK;
}

tv_err_t tv_str_to(char* buf, const char* src, unsigned size) {
    if (!buf || !src || size == 0) {
        tv_log_msg("Warning: tv_str_to failure, args %p %p %u %u '%s'", (void*)buf, (const void*)src, size, 0u,
                   src ? src : "(nil)");
        if (buf && size) buf[0] = '\0';
        return TV_EINVAL;
    }
    size_t len = strlen(src);
    if (len < size) {
        memcpy(buf, src, len + 1);
        return TV_OK;
    }
    size_t n = size - 1;
    memcpy(buf, src, n);
    buf[n] = '\0';
    tv_utf8_fix_tail(buf, &n);
    return TV_EBUFFER;
}
