/* The logging option class and the logging list of one application: every
 * user "logging" element and global "log_setting" element whose classes
 * match the application's class name, merged into one object. The member
 * table, readers and defaults are generated from tv_uac_logging_options.opts.
 *
 * Threads: the class and its defaults are built once (see the generated
 * source); a logging object belongs to one thread at a time. */
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_str.h"

static void logging_release(tv_uac_object* obj, int free_storage);
static tv_err_t logging_no_checks(tv_uac_object* obj, tv_uac_warning** warnings, int level);
static tv_err_t logging_unchanged(tv_uac_object* obj);

tv_uac_class tv_uac_logging_class = {
    .flags = {TV_UAC_CLASS_LOGGING, 0},
    .parent = &tv_uac_base_class,
    .release = logging_release,
    .ops =
        {
            .get_defaults = tv_uac_logging_get_defaults,
            .check_consistency = logging_no_checks,
            .on_member_changed = logging_unchanged,
        },
    .options = tv_uac_logging_defs,
    .option_count = TV_UAC_LOGGING_OPTION_COUNT,
    .class_name = "logging",
    .object_size = sizeof(tv_uac_logging_options),
};

static void logging_release(tv_uac_object* obj, int free_storage) {
    /* Another class's object or the defaults are not ours to free. */
    if (!obj || obj->is_defaults || !tv_uac_is_instance(obj, TV_UAC_CLASS_LOGGING)) return;
    tv_uac_object_release(obj, free_storage);
}

static tv_err_t logging_no_checks(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    (void)obj;
    (void)warnings;
    (void)level;
    return TV_OK;
}

static tv_err_t logging_unchanged(tv_uac_object* obj) {
    (void)obj;
    return TV_OK;
}

tv_uac_logging_options* tv_uac_logging_create(tv_uac_logging_options* obj, tv_uac_conf_set* set, xmlNodePtr* nodes,
                                              int flags, int want_alternates, const tv_tree* vars) {
    obj = tv_uac_logging_create_common(obj, nodes, want_alternates, vars);
    if (!obj) return NULL;
    tv_uac_finish_create(&obj->base, set, nodes, flags);
    return obj;
}

/* 1 when one of the ";"-separated patterns of classes matches name. */
static int classes_match(const char* classes, const char* name) {
    char* copy = TV_UAC_STRDUP(classes, "Logging application list.  This one will be ignored.");
    if (!copy) return 0;
    int match = 0;
    for (char *item = copy, *end; !match; item = end + 1) {
        end = strchr(item, ';');
        if (end) *end = '\0';
        match = tv_wildcard_match(item, name) == 0;
        if (!end) break;
    }
    free(copy);
    return match;
}

/* Appends to list (count so far in *n) the elements of one search whose
 * classes match name, while fewer than TV_UAC_LOGGING_LIST_MAX are held. */
static void logging_collect(xmlNodePtr* start, const int* path, tv_uac_conf_set* set, const char* name,
                            const tv_tree* vars, xmlNodePtr* list, size_t* n) {
    if (!start || *n >= TV_UAC_LOGGING_LIST_MAX) return;
    parse_xml_search* h = NULL;
    int total = 0;
    tv_uac_fitness_function* registry = vars ? tv_uac_get_fitness_functions() : NULL;
    for (xmlNodePtr el = parse_xml_get_first_matching_node_array(start, &h, path, vars, registry, &total);
         el && *n < TV_UAC_LOGGING_LIST_MAX; el = parse_xml_get_next_matching_node(h, &total)) {
        /* A setting whose fitness rules refuse the caller's variables does
         * not apply to it. */
        if (total < 0) continue;
        xmlNodePtr one[2] = {el, NULL};
        tv_uac_logging_options* tmp = tv_uac_logging_create(NULL, set, one, 0, 0, vars);
        if (!tmp) continue;
        if (tmp->classes && classes_match(tmp->classes, name)) list[(*n)++] = el;
        tv_uac_object_free(&tmp->base, 1);
    }
    if (h) parse_xml_free_search_handle(h);
}

tv_uac_logging_options* tv_uac_get_logging_options(tv_uac_conf_set* set, const char* class_name, const tv_tree* vars,
                                                   xmlNodePtr* user_nodes) {
    const char* name = class_name;
    if (!name && (!vars || tv_strtree_get(vars, "logging_class", &name) != TV_OK)) name = NULL;
    if (!name) name = "";
    xmlNodePtr list[TV_UAC_LOGGING_LIST_MAX + 1] = {0};
    size_t n = 0;
    const int user_path[] = {tv_uac_tag_index("logging"), TV_UAC_PATH_END};
    const int global_path[] = {tv_uac_tag_index("logging"), tv_uac_tag_index("log_setting"), TV_UAC_PATH_END};
    logging_collect(user_nodes, user_path, set, name, vars, list, &n);
    logging_collect(set ? set->roots : NULL, global_path, set, name, vars, list, &n);
    list[n] = NULL;
    return tv_uac_logging_create(NULL, set, list, 0, 0, vars);
}
