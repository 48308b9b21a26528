/* Variable substitution and docroot containment (see tv_vars.h). */
#define _GNU_SOURCE
#include "tv_vars.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tv_log.h"
#include "tv_path.h"
#include "tv_progdir.h"
#include "tv_user.h"

typedef struct out_buf {
    char* text;
    size_t size;
    size_t len;
} out_buf;

static tv_err_t put_char(out_buf* o, char c) {
    if (o->len + 1 >= o->size) {
        tv_log_err("Unable to parse variable string.  Dest too small.");
        return TV_ERANGE;
    }
    o->text[o->len++] = c;
    return TV_OK;
}

static tv_err_t put_text(out_buf* o, const char* text) {
    size_t n = strlen(text);
    if (o->len + n >= o->size) {
        tv_log_err("Unable to parse variable string.  Dest too small.");
        return TV_ERANGE;
    }
    memcpy(o->text + o->len, text, n);
    o->len += n;
    return TV_OK;
}

/* The value of a variable into value (TV_PATH_MAX bytes) or *found pointing
 * into the tree: 0, or the code that leaves it unmatched. */
static tv_err_t vars_lookup(const tv_tree* vars, const char* name, const char** found, char* value) {
    tv_err_t rc = TV_ENOENT;
    if (vars) rc = tv_strtree_get(vars, name, found);
    if (rc == TV_OK) return TV_OK;
    if (strcasecmp(name, "home") != 0) return rc;

    const char* user = NULL;
    tv_err_t urc = vars ? tv_strtree_get(vars, "user", &user) : TV_ENOENT;
    if (urc == TV_OK) {
        if (tv_user_home_dir(user, value, TV_PATH_MAX) != TV_OK) return TV_ENOENT;
    } else if (urc == TV_ENOENT) {
        if (tv_user_profile_dir(value, TV_PATH_MAX) < 0) return TV_ENOENT;
    } else {
        return urc;
    }
    *found = value;
    return TV_OK;
}

/* One pass over source into o; *substituted tells whether a value went in. */
static tv_err_t expand_pass(const char* source, out_buf* o, const tv_tree* vars, int* substituted) {
    char* name = malloc(strlen(source) + 1);
    char* value = malloc(TV_PATH_MAX);
    tv_err_t rc = TV_OK;
    if (!name || !value) {
        rc = TV_ENOMEM;
        goto done;
    }
    *substituted = 0;
    for (const char* p = source; *p && rc == TV_OK;) {
        if (p[0] == '|' && p[1]) {
            rc = put_char(o, p[1]);
            p += 2;
            continue;
        }
        if (p[0] != '$' || p[1] != '(') {
            rc = put_char(o, *p++);
            continue;
        }
        const char* start = p + 2;
        const char* q = start;
        size_t n = 0;
        while (*q && *q != ')') {
            if (*q == '|' && q[1]) q++;
            name[n++] = *q++;
        }
        if (*q != ')') {
            tv_log_err("Unterminated internal string var: \"%s\"", start);
            rc = TV_EINVAL;
            break;
        }
        name[n] = '\0';
        const char* found = NULL;
        rc = vars_lookup(vars, name, &found, value);
        if (rc) {
            if (tv_log_get_level() > 0) tv_log_dbg("Unmatched var in string translation: %s.", name);
            break;
        }
        rc = put_text(o, found);
        *substituted = 1;
        p = q + 1;
    }
done:
    free(name);
    free(value);
    return rc;
}

tv_err_t tv_parse_variables_into_string(const char* source, char* dest, size_t dest_size, const tv_tree* vars,
                                        int depth, size_t* length) {
    if (!source || !dest || dest_size == 0) return TV_EINVAL;
    /* Work on a copy: source and dest may be the same buffer. */
    char* input = strdup(source);
    out_buf o = {malloc(dest_size), dest_size, 0};
    tv_err_t rc = TV_OK;
    if (!input || !o.text) {
        rc = TV_ENOMEM;
        goto done;
    }
    for (;;) {
        int substituted = 0;
        o.len = 0;
        rc = expand_pass(input, &o, vars, &substituted);
        if (rc) break;
        o.text[o.len] = '\0';
        if (!substituted) {
            memcpy(dest, o.text, o.len + 1);
            if (length) *length = o.len + 1;
            break;
        }
        if (depth >= TV_VARS_MAX_DEPTH) {
            tv_log_err("Possible uncontrolled recursion in tv_parse_variables_into_string.  5 recursions exceeded");
            rc = TV_EINVAL;
            break;
        }
        depth++;
        char* next = strdup(o.text);
        if (!next) {
            rc = TV_ENOMEM;
            break;
        }
        free(input);
        input = next;
    }
done:
    free(input);
    free(o.text);
    return rc;
}

tv_err_t tv_expand_variables(const char* source, char* dest, size_t size, const tv_tree* vars, size_t* length) {
    return tv_parse_variables_into_string(source, dest, size, vars, 0, length);
}

/* Follows the segments of rest (the part of a path after the docroot's text):
 * 1 when a ".." climbs above where rest starts. */
static int climbs_out(const char* rest) {
    long depth = 0;
    const char* p = rest;
    while (*p) {
        while (*p == '/') p++;
        const char* seg = p;
        while (*p && *p != '/') p++;
        size_t n = (size_t)(p - seg);
        if (n == 0 || (n == 1 && seg[0] == '.')) continue;
        if (n == 2 && seg[0] == '.' && seg[1] == '.') {
            if (--depth < 0) return 1;
        } else {
            depth++;
        }
    }
    return 0;
}

/* The text test on two paths already in one separator form. */
static tv_err_t text_inside(const char* docroot, const char* path) {
    size_t dlen = strlen(docroot);
    size_t plen = strlen(path);
    if (plen < dlen) {
        /* The docroot without its closing "/" is the docroot; an empty path
         * is relative, never the root "/". */
        if (plen > 0 && plen + 1 == dlen && docroot[dlen - 1] == '/' && strncmp(path, docroot, plen) == 0) return TV_OK;
        return TV_EDOCROOT;
    }
    if (strncmp(path, docroot, dlen) != 0) return TV_EDOCROOT;
    if (plen != dlen && docroot[dlen - 1] != '/' && path[dlen] != '/') return TV_EDOCROOT;
    return climbs_out(path + dlen) ? TV_EDOCROOT : TV_OK;
}

tv_err_t tv_path_in_docroot(const char* docroot, const char* path) {
    if (!docroot || !*docroot) return TV_OK;
    if (tv_path_is_relative(docroot) || !path) return TV_EDOCROOT;
    /* A path the file layer cannot open is not let through either. */
    if (strlen(docroot) >= TV_PATH_MAX || strlen(path) >= TV_PATH_MAX) return TV_EDOCROOT;
    /* A reader in the other platform's form takes "\" for "/": the text
     * test reads it so, and a ".." written with either one is followed. */
    char root[TV_PATH_MAX], target[TV_PATH_MAX];
    strcpy(root, docroot);
    strcpy(target, path);
    tv_path_to_slashes(root);
    tv_path_to_slashes(target);
    if (text_inside(root, target) != TV_OK) return TV_EDOCROOT;
    /* That reader must also be able to name both paths at all. */
    if (tv_path_normalize(docroot, root, sizeof root) != 0 || tv_path_normalize(path, target, sizeof target) != 0)
        return TV_EDOCROOT;
    /* And the form the file layer opens, where "\" is a character of a
     * name, must lie inside the docroot's too: a path is let through only
     * when both readings keep it inside. */
    if (tv_path_to_system(docroot, root, sizeof root) != TV_OK ||
        tv_path_to_system(path, target, sizeof target) != TV_OK)
        return TV_EDOCROOT;
    return text_inside(root, target);
}
