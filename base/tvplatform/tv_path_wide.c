/* The system's long wide form of a path: the "\\?\" prefixes, backslashes and
 * UTF-16, as long-path-aware system interfaces take it. */
#include <string.h>

#include "tv_path.h"
#include "tv_str.h"

/* Removes the dots that end any part of a "/"-separated path, in place. */
static void strip_part_dots(char* s) {
    size_t w = 0;
    for (size_t r = 0; s[r]; ++r) {
        if (s[r] == '.') {
            size_t e = r;
            while (s[e] == '.') ++e;
            if (s[e] == '/' || s[e] == '\0') {
                /* a part made only of dots ("." or "..") is kept as it is */
                int whole = w == 0 || s[w - 1] == '/';
                if (!whole) {
                    r = e - 1;
                    continue;
                }
            }
        }
        s[w++] = s[r];
    }
    s[w] = '\0';
}

tv_err_t tv_path_to_wide_long(const char* path, char16_t* out, size_t* size) {
    if (!path || !size) return TV_EINVAL;
    char norm[TV_PATH_MAX];
    if (tv_path_normalize(path, norm, sizeof norm) != 0) return TV_EINVAL;
    size_t len = strlen(norm);
    char form[TV_PATH_MAX + 16];
    const char* prefix = NULL;
    const char* body = norm;
    if (len > 10 && tv_path_is_unc(norm)) {
        prefix = "\\\\?\\UNC\\";
        body = norm + 2;
    } else if (len > 10 && !tv_path_is_relative(norm)) {
        prefix = "\\\\?\\";
    }
    if (prefix) {
        char tail[TV_PATH_MAX];
        strcpy(tail, body);
        strip_part_dots(tail);
        for (char* p = tail; *p; ++p)
            if (*p == '/') *p = '\\';
        strcpy(form, prefix);
        strcat(form, tail);
    } else {
        strcpy(form, norm);
    }
    return tv_utf8_to_wide(form, out, size);
}
