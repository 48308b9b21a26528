/* The re-entrant option parser: short option clusters, long options with
 * unique-prefix matching, "-W name" long options and in-order non-options. */
#include "tv_getopt.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_log.h"

#define TV_GETOPT_MSG_MAX 1024

static const tv_getopt_state k_template = {
    tv_getopt_print_stderr, NULL, NULL, NULL, 1, 1, '?', -1, "",
};

static const char* const k_prefixes[] = {"-", "--", "-W "};

void tv_getopt_print_stderr(const char* text) {
    fputs(text, stderr);
    fputc('\n', stderr);
}

void tv_getopt_init(tv_getopt_state* state) {
    if (state) *state = k_template;
}

tv_getopt_printer_fn tv_getopt_set_printer(tv_getopt_printer_fn* slot, tv_getopt_printer_fn printer) {
    if (!slot) return NULL;
    tv_getopt_printer_fn old = *slot;
    *slot = printer;
    return old;
}

static void print_error(const tv_getopt_state* st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

static void print_error(const tv_getopt_state* st, const char* fmt, ...) {
    char text[TV_GETOPT_MSG_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (st->ctx_printer)
        st->ctx_printer(st->context, text);
    else if (st->printer)
        st->printer(text);
    else
        tv_log_msg("%s", text);
}

/* Parses the long option whose name (and possibly "=value") is in nextchar.
 * The argument holding it is at optind on entry. */
static int parse_long(tv_getopt_state* st, int argc, char* const argv[], const tv_getopt_option* longopts,
                      int* longindex, int prefix_kind, int colon_mode) {
    const char* prefix = k_prefixes[prefix_kind];
    const char* text = st->nextchar;
    const char* eq = strchr(text, '=');
    size_t name_len = eq ? (size_t)(eq - text) : strlen(text);
    int print = st->opterr && !colon_mode;
    int match = -1;
    int ambiguous = 0;

    st->prefix_kind = prefix_kind;
    st->nextchar = "";
    st->optind++;

    for (int i = 0; longopts[i].name; i++) {
        const tv_getopt_option* o = &longopts[i];
        if (strncmp(o->name, text, name_len) != 0) continue;
        if (strlen(o->name) == name_len) {
            match = i;
            ambiguous = 0;
            break;
        }
        if (match < 0) {
            match = i;
        } else {
            const tv_getopt_option* m = &longopts[match];
            if (m->has_arg != o->has_arg || m->flag != o->flag || m->val != o->val) ambiguous = 1;
        }
    }

    if (ambiguous) {
        if (print) print_error(st, "option `%s%.*s' is ambiguous", prefix, (int)name_len, text);
        st->optopt = 0;
        return '?';
    }
    if (match < 0) {
        if (print) print_error(st, "unrecognized option `%s%s'", prefix, text);
        st->optopt = 0;
        return '?';
    }

    const tv_getopt_option* o = &longopts[match];
    int err_opt = o->flag ? 0 : o->val;
    if (eq) {
        if (o->has_arg == TV_NO_ARGUMENT) {
            if (print) print_error(st, "option `%s%.*s' doesn't allow an argument", prefix, (int)name_len, text);
            st->optopt = err_opt;
            return '?';
        }
        st->optarg = (char*)(eq + 1);
    } else if (o->has_arg == TV_REQUIRED_ARGUMENT && st->optind < argc) {
        st->optarg = argv[st->optind++];
    }
    if (o->has_arg == TV_REQUIRED_ARGUMENT && !st->optarg) {
        if (print) print_error(st, "option `%s%s' requires an argument", prefix, text);
        st->optopt = err_opt;
        return colon_mode ? ':' : '?';
    }

    if (longindex) *longindex = match;
    if (o->flag) {
        *o->flag = o->val;
        return 0;
    }
    return o->val;
}

int tv_getopt_long(tv_getopt_state* st, int argc, char* const argv[], const char* optstring,
                   const tv_getopt_option* longopts, int* longindex) {
    if (!st || !optstring || !argv) return -1;
    int in_order = 0;
    if (*optstring == '-') {
        in_order = 1;
        optstring++;
    }
    int colon_mode = *optstring == ':';
    int print = st->opterr && !colon_mode;
    if (st->optind == 0) st->optind = 1;
    st->optarg = NULL;
    if (!st->nextchar) st->nextchar = "";

    if (*st->nextchar == '\0') {
        if (st->optind >= argc) return -1;
        char* arg = argv[st->optind];
        if (!arg) return -1;
        if (arg[0] != '-' || arg[1] == '\0') {
            if (!in_order) return -1;
            st->optarg = arg;
            st->optind++;
            return 1;
        }
        if (strcmp(arg, "--") == 0) {
            st->optind++;
            return -1;
        }
        st->nextchar = arg + 1;
    }

    if (longopts && *st->nextchar == '-') {
        st->nextchar++;
        return parse_long(st, argc, argv, longopts, longindex, TV_GETOPT_PREFIX_DASHDASH, colon_mode);
    }

    int c = (unsigned char)*st->nextchar++;
    int at_end = *st->nextchar == '\0';
    const char* spec = c == ':' ? NULL : strchr(optstring, c);
    if (c == '-' && at_end) {
        st->nextchar = "";
        return -1;
    }
    if (!spec || c == '-') {
        if (at_end) st->optind++;
        if (print) print_error(st, getenv("POSIXLY_CORRECT") ? "illegal option -- %c" : "invalid option -- %c", c);
        st->optopt = c;
        return '?';
    }

    if (c == 'W' && spec[1] == ';' && longopts) {
        if (at_end) {
            /* "-W name": the name is the next argument. */
            st->optind++;
            if (st->optind >= argc) {
                if (print) print_error(st, "option requires an argument -- %c", c);
                st->optopt = c;
                return colon_mode ? ':' : '?';
            }
            st->nextchar = argv[st->optind];
        }
        return parse_long(st, argc, argv, longopts, longindex, TV_GETOPT_PREFIX_W, colon_mode);
    }

    if (spec[1] == ':' && spec[2] == ':') {
        st->optarg = at_end ? NULL : (char*)st->nextchar;
        st->nextchar = "";
        st->optind++;
    } else if (spec[1] == ':') {
        const char* rest = st->nextchar;
        st->nextchar = "";
        st->optind++;
        if (!at_end) {
            st->optarg = (char*)rest;
        } else if (st->optind < argc) {
            st->optarg = argv[st->optind++];
        } else {
            if (print) print_error(st, "option requires an argument -- %c", c);
            st->optopt = c;
            return colon_mode ? ':' : '?';
        }
    } else if (at_end) {
        st->optind++;
    }
    return c;
}
