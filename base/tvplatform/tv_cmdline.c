/* Splitting and quoting command lines (see tv_cmdline.h). */
#include "tv_cmdline.h"

#include <stdlib.h>
#include <string.h>

#include "tv_str.h"

static int cmdline_is_blank(char16_t c) { return c == ' ' || c == '\t'; }

void tv_cmdline_free(char** argv) {
    if (!argv) return;
    for (size_t i = 0; argv[i]; ++i) free(argv[i]);
    free(argv);
}

/* Reads one argument at *pp into arg (room for the whole line) and moves
 * *pp past it; returns its length in code units. */
static size_t read_arg(const char16_t** pp, char16_t* arg, int program) {
    const char16_t* p = *pp;
    size_t o = 0;
    if (program) {
        if (*p == '"') {
            for (++p; *p && *p != '"'; ++p) arg[o++] = *p;
            if (*p == '"') ++p;
        } else {
            while (*p && !cmdline_is_blank(*p)) arg[o++] = *p++;
        }
    } else {
        int inquote = 0;
        while (*p && (inquote || !cmdline_is_blank(*p))) {
            size_t slashes = 0;
            while (*p == '\\') ++slashes, ++p;
            if (*p == '"') {
                for (size_t i = 0; i < slashes / 2; ++i) arg[o++] = '\\';
                if (slashes % 2) {
                    arg[o++] = '"';
                } else if (inquote && p[1] == '"') {
                    arg[o++] = '"'; /* "" inside quotes is one quote */
                    ++p;
                } else {
                    inquote = !inquote;
                }
                ++p;
            } else {
                for (size_t i = 0; i < slashes; ++i) arg[o++] = '\\';
                if (*p && (inquote || !cmdline_is_blank(*p))) arg[o++] = *p++;
            }
        }
    }
    arg[o] = 0;
    *pp = p;
    return o;
}

char** tv_cmdline_split(const char16_t* cmd, int* argc, tv_err_t* err) {
    tv_err_t scratch;
    if (!err) err = &scratch;
    if (argc) *argc = 0;
    if (!cmd) {
        *err = TV_EINVAL;
        return NULL;
    }
    size_t cap = 8, n = 0, len = 0;
    while (cmd[len]) ++len;
    char** argv = calloc(cap, sizeof *argv);
    /* No argument is longer than the line it came from. */
    char16_t* arg = malloc((len + 1) * sizeof *arg);
    *err = TV_ENOMEM;
    if (!argv || !arg) goto fail;
    const char16_t* p = cmd;
    for (;;) {
        while (cmdline_is_blank(*p)) ++p;
        if (!*p) break;
        read_arg(&p, arg, n == 0);
        size_t need = 0;
        if (tv_wide_to_utf8(arg, NULL, &need) != TV_ERANGE) {
            *err = TV_EINVAL;
            goto fail;
        }
        if (n + 2 > cap) {
            char** bigger = realloc(argv, cap * 2 * sizeof *argv);
            if (!bigger) goto fail;
            memset(bigger + cap, 0, cap * sizeof *argv);
            argv = bigger;
            cap *= 2;
        }
        if (!(argv[n] = malloc(need)) || tv_wide_to_utf8(arg, argv[n], &need) != TV_OK) {
            *err = argv[n] ? TV_EINVAL : TV_ENOMEM;
            goto fail;
        }
        ++n;
    }
    free(arg);
    if (n == 0) {
        *err = TV_EINVAL;
        free(argv);
        return NULL;
    }
    *err = TV_OK;
    if (argc) *argc = (int)n;
    return argv;
fail:
    free(arg);
    tv_cmdline_free(argv);
    return NULL;
}

/* Whether the argument can go into the line as it is. */
static int is_plain(const char* arg, int program) {
    if (!*arg) return 0;
    if (program) return arg[0] != '"' && !strpbrk(arg, " \t");
    return !strpbrk(arg, " \t\"");
}

char* tv_cmdline_quote(const char* arg, int is_program, tv_err_t* err) {
    tv_err_t scratch;
    if (!err) err = &scratch;
    if (!arg) {
        *err = TV_EINVAL;
        return NULL;
    }
    size_t len = strlen(arg);
    if (is_plain(arg, is_program)) {
        char* out = strdup(arg);
        *err = out ? TV_OK : TV_ENOMEM;
        return out;
    }
    /* A program name ends at the first quote after the opening one. */
    if (is_program && strchr(arg, '"')) {
        *err = TV_EINVAL;
        return NULL;
    }
    /* At worst every character doubles (a quote after a backslash run, or a
     * run at the end), plus the two quotes and the terminator. */
    char* out = malloc(2 * len + 3);
    if (!out) {
        *err = TV_ENOMEM;
        return NULL;
    }
    size_t o = 0;
    out[o++] = '"';
    for (const char* p = arg;;) {
        size_t slashes = 0;
        while (*p == '\\') ++slashes, ++p;
        if (!*p) {
            /* Before the closing quote each backslash is doubled, or the
             * quote would be taken as a plain one. */
            if (!is_program) slashes *= 2;
            memset(out + o, '\\', slashes);
            o += slashes;
            break;
        }
        if (*p == '"') {
            /* Only reached for later arguments: the run doubled, then an
             * escaped quote. */
            memset(out + o, '\\', 2 * slashes + 1);
            o += 2 * slashes + 1;
        } else {
            memset(out + o, '\\', slashes);
            o += slashes;
        }
        out[o++] = *p++;
    }
    out[o++] = '"';
    out[o] = '\0';
    *err = TV_OK;
    return out;
}
