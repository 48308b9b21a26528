/* Bounded text placement at a running position. */
#include "tv_buf.h"

#include <string.h>

#include "tv_str.h"

tv_err_t tv_buf_put_at(char* buf, const char* text, size_t len, size_t cap, size_t* pos) {
    if (!buf) return TV_EINVAL;
    size_t at = pos ? *pos : 0;
    if (!text || at >= cap) {
        if (cap > 0) buf[0] = '\0';
        return TV_EINVAL;
    }
    size_t room = cap - at - 1;
    size_t n = len <= room ? len : room;
    memcpy(buf + at, text, n);
    buf[at + n] = '\0';
    tv_err_t rc = TV_OK;
    if (n < len) {
        TV_IGNORE_RESULT(tv_utf8_fix_tail(buf + at, &n),
                         "only trims a cut sequence; the cut is reported by the caller");
        rc = TV_EBUFFER;
    }
    if (pos) *pos = at + n;
    return rc;
}
