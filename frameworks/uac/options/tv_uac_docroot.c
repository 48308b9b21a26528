/* The docroot option class and a user's docroot list: one object per
 * file_system/access/paths/path element, with its paths expanded and
 * normalised, ordered longest shown path first. The member table, readers
 * and defaults are generated from tv_uac_docroot_options.opts.
 *
 * Threads: the class and its defaults are built once (see the generated
 * source); a docroot list belongs to one thread at a time. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_vars.h"

/* Bytes of the expanded paths and of the filter work buffer. */
#define DOCROOT_PATH_MAX 520

static void docroot_release(tv_uac_object* obj, int free_storage);
static tv_err_t docroot_post_create_op(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags);
static tv_uac_object* docroot_duplicate(tv_uac_object* obj);
static void docroot_release_children(tv_uac_object* obj);
static tv_err_t docroot_no_checks(tv_uac_object* obj, tv_uac_warning** warnings, int level);
static tv_err_t docroot_unchanged(tv_uac_object* obj);

tv_uac_class tv_uac_docroot_class = {
    .flags = {TV_UAC_CLASS_DOCROOT, 0},
    .parent = &tv_uac_base_class,
    .release = docroot_release,
    .ops =
        {
            .get_defaults = tv_uac_docroot_get_defaults,
            .check_consistency = docroot_no_checks,
            .post_create = docroot_post_create_op,
            .duplicate = docroot_duplicate,
            .release_children = docroot_release_children,
            .on_member_changed = docroot_unchanged,
        },
    .options = tv_uac_docroot_defs,
    .option_count = TV_UAC_DOCROOT_OPTION_COUNT,
    .class_name = "docroot",
    .object_size = sizeof(tv_uac_docroot),
};

static void docroot_release(tv_uac_object* obj, int free_storage) {
    /* Another class's object or the defaults are not ours to free. */
    if (!obj || obj->is_defaults || !tv_uac_is_instance(obj, TV_UAC_CLASS_DOCROOT)) return;
    tv_uac_object_release(obj, free_storage); /* runs release_children first */
}

static void docroot_release_children(tv_uac_object* obj) {
    tv_uac_docroot* d = (tv_uac_docroot*)obj;
    /* Released one by one rather than recursively, so a long list cannot
     * exhaust the stack. */
    tv_uac_docroot* next = d->next;
    d->next = NULL;
    while (next) {
        tv_uac_docroot* after = next->next;
        next->next = NULL;
        tv_uac_object_free(&next->base, 1);
        next = after;
    }
    free(d->filter_copy);
    d->filter_copy = NULL;
}

static tv_err_t docroot_no_checks(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    (void)obj;
    (void)warnings;
    (void)level;
    return TV_OK;
}

static tv_err_t docroot_unchanged(tv_uac_object* obj) {
    (void)obj;
    return TV_OK;
}

/* Normalises a path in place; a URI keeps its scheme, "://" and the one "/"
 * after them untouched. A path that does not normalise stays as it is. */
static void normalize_in_place(char* path) {
    char* rest = path;
    const char* sep = strstr(path, "://");
    if (sep && sep > path && isalpha((unsigned char)path[0])) {
        const char* c = path + 1;
        while (c < sep && (isalnum((unsigned char)*c) || *c == '+' || *c == '-' || *c == '.')) c++;
        if (c == sep) {
            rest = path + (sep - path) + 3;
            if (*rest == '/') rest++;
        }
    }
    char out[DOCROOT_PATH_MAX];
    if (tv_path_normalize(rest, out, sizeof out) == 0)
        TV_IGNORE_RESULT(tv_str_to(rest, out, DOCROOT_PATH_MAX - (size_t)(rest - path)),
                         "an error or display text may be cut to its buffer");
}

tv_err_t tv_uac_docroot_post_create(tv_uac_docroot* d, const tv_tree* expand_vars) {
    if (!d) return TV_EINVAL;
    const char* absolute = d->absolute ? d->absolute : "";
    const char* show_as = d->show_as ? d->show_as : "";
    /* The rule of the family's other platform, kept so configurations stay
     * portable: "//server/share" is accepted. */
    if (absolute[0] == '/' && absolute[1] != '/')
        tv_uac_add_warning(&d->base.warnings, TV_EDOCROOT, 1, "Windows does not allow docroots that start with a '/'.");
    if (expand_vars &&
        tv_expand_variables(absolute, d->expanded_absolute, sizeof d->expanded_absolute, expand_vars, NULL) != TV_OK)
        tv_log_err("Unable to parse docroot absolute path %s.", absolute);
    normalize_in_place(d->expanded_absolute);
    if (expand_vars &&
        tv_expand_variables(show_as, d->expanded_show_as, sizeof d->expanded_show_as, expand_vars, NULL) != TV_OK)
        tv_log_err("Unable to parse docroot show as path %s.", show_as);
    char shown[DOCROOT_PATH_MAX];
    if (tv_uac_normalize_path(d->expanded_show_as, shown, sizeof shown) == 0)
        TV_IGNORE_RESULT(tv_str_to(d->expanded_show_as, shown, sizeof d->expanded_show_as),
                         "an error or display text may be cut to its buffer");
    TV_IGNORE_RESULT(
        tv_str_to(d->root_separator, tv_path_is_relative(d->expanded_absolute) ? "" : "/", sizeof d->root_separator),
        "an error or display text may be cut to its buffer");
    free(d->filter_copy);
    d->filter_copy = NULL;
    d->filter_parts = 0;
    if (d->filter) {
        char work[DOCROOT_PATH_MAX];
        size_t n = strlen(d->filter);
        if (n > sizeof work - 1) n = sizeof work - 1; /* a longer filter is counted on its head */
        memcpy(work, d->filter, n);
        work[n] = '\0';
        d->filter_parts = 1;
        if (d->filter_scope == 1)
            for (size_t i = 1; i < n; i++)
                if (work[i] == '/') d->filter_parts++;
        d->filter_copy = TV_UAC_STRDUP(work, "Docroot filter copy");
    }
    if (d->file_restriction)
        for (char* item = d->file_restriction; item; item = (char*)tv_uac_string_list_next(item))
            for (char* c = item; *c && *c != TV_UAC_LIST_END; c++) *c = (char)tolower((unsigned char)*c);
    d->next = NULL;
    return TV_OK;
}

static tv_err_t docroot_post_create_op(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags) {
    (void)set;
    (void)nodes;
    /* The flags cannot carry a pointer here; the variables the generic
     * create was given are the object's own tree (the caller's merged over
     * the global ones), and the paths are expanded against it. */
    (void)flags;
    return tv_uac_docroot_post_create((tv_uac_docroot*)obj, obj->vars);
}

/* The generic copy of the options, then the derived paths of the original:
 * the copy is made from no element, so its own would be empty. */
static tv_uac_object* docroot_duplicate(tv_uac_object* obj) {
    tv_uac_object* copy = tv_uac_base_duplicate(obj);
    if (!copy) return NULL;
    const tv_uac_docroot* from = (const tv_uac_docroot*)obj;
    tv_uac_docroot* to = (tv_uac_docroot*)copy;
    memcpy(to->expanded_absolute, from->expanded_absolute, sizeof to->expanded_absolute);
    memcpy(to->expanded_show_as, from->expanded_show_as, sizeof to->expanded_show_as);
    memcpy(to->root_separator, from->root_separator, sizeof to->root_separator);
    free(to->filter_copy);
    to->filter_copy = from->filter_copy ? TV_UAC_STRDUP(from->filter_copy, "Docroot filter copy") : NULL;
    to->filter_parts = from->filter_parts;
    return copy;
}

tv_uac_docroot* tv_uac_create_docroot_object(tv_uac_docroot* obj, tv_uac_conf_set* set, xmlNodePtr* nodes,
                                             const tv_tree* expand_vars, int want_alternates, const tv_tree* vars) {
    (void)set;
    obj = tv_uac_docroot_create_common(obj, nodes, want_alternates, vars);
    if (!obj) return NULL;
    tv_uac_docroot_post_create(obj, expand_vars);
    return obj;
}

tv_uac_docroot* tv_uac_get_docroot_list(tv_uac_docroot* obj, xmlNodePtr* nodes, const tv_tree* expand_vars,
                                        const tv_tree* match_vars) {
    if (!nodes) return NULL;
    const int path[] = {tv_uac_tag_index("file_system"), tv_uac_tag_index("access"), tv_uac_tag_index("paths"),
                        tv_uac_tag_index("path"), TV_UAC_PATH_END};
    tv_uac_docroot* head = NULL;
    parse_xml_search* h = NULL;
    int total = 0;
    tv_uac_fitness_function* registry = match_vars ? tv_uac_get_fitness_functions() : NULL;
    for (xmlNodePtr el = parse_xml_get_first_matching_node_array(nodes, &h, path, match_vars, registry, &total); el;
         el = parse_xml_get_next_matching_node(h, &total)) {
        /* A path whose fitness rules refuse the caller's variables is not
         * one of this caller's docroots. */
        if (total < 0) continue;
        xmlNodePtr one[2] = {el, NULL};
        tv_uac_docroot* d = tv_uac_create_docroot_object(obj, NULL, one, expand_vars, 0, expand_vars);
        obj = NULL;
        if (!d) continue;
        size_t len = strlen(d->expanded_show_as);
        tv_uac_docroot** at = &head;
        int duplicate = 0;
        for (tv_uac_docroot* e = head; e; e = e->next)
            if (strcasecmp(e->expanded_show_as, d->expanded_show_as) == 0) duplicate = 1;
        if (duplicate) { /* the earlier docroot wins */
            tv_uac_object_free(&d->base, 1);
            continue;
        }
        while (*at && strlen((*at)->expanded_show_as) >= len) at = &(*at)->next;
        d->next = *at;
        *at = d;
    }
    if (h) parse_xml_free_search_handle(h);
    if (head) {
        int has_root = 0;
        for (tv_uac_docroot* e = head; e; e = e->next)
            if (strcmp(e->expanded_show_as, "/") == 0) has_root = 1;
        if (!has_root)
            tv_uac_add_warning(&head->base.warnings, TV_ESRCH, 1, "Docroot list has no root (\"/\") show_as member.");
    }
    return head;
}
