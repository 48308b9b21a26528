/* Environment variables read as UTF-8 into caller buffers. */
#include "tv_env.h"

#include <stdlib.h>

#include "tv_str.h"

tv_err_t tv_getenv(const char* name, char* buf, size_t size) {
    if (!name || !*name || !buf || size == 0) return TV_EINVAL;
    buf[0] = '\0';
    const char* v = getenv(name);
    if (!v || !*v) return TV_EINVAL;
    return tv_str_to(buf, v, (unsigned)(size > 0xffffffffu ? 0xffffffffu : size));
}
