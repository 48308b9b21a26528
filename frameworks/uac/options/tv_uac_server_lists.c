/* The server's repeated elements as lists of option objects in document
 * order: authentication providers, init processes and reverse-proxy rules.
 * Each element is read from a node set holding only it; releasing the first
 * object of a list releases the rest along "next". */
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"

/* Every list class keeps "next" first after the common part. */
typedef struct list_object {
    tv_uac_object base;
    struct list_object* next;
} list_object;

/* Releases the rest of the list one element at a time, so a long list
 * never deepens the stack. */
static void release_next(tv_uac_object* obj) {
    list_object* o = (list_object*)obj;
    list_object* n = o->next;
    o->next = NULL;
    while (n) {
        list_object* following = n->next;
        n->next = NULL;
        tv_uac_object_free(&n->base, 1);
        n = following;
    }
}

/* "if load balancing is off then host has to be valid" */
static tv_err_t rproxy_check_consistency(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    if (level < 0 || !tv_uac_is_instance(obj, TV_UAC_CLASS_RPROXY)) return TV_OK;
    tv_uac_rproxy_options* r = (tv_uac_rproxy_options*)obj;
    tv_err_t result = TV_OK;
    if (!r->host && !(r->balancing && r->hosts))
        tv_uac_config_message(3 - level, &result, warnings, "if load balancing is off then host has to be valid");
    return result;
}

/* The caller's filter while a rule is written. */
static __thread tv_uac_serialize_filter t_rule_caller;

/* The host list goes out as the "host" items it was read from. */
static int rule_option_text(const tv_uac_option_desc* desc, char* value, char* comment, const char* prefix,
                            const char* indent, int path_length) {
    if (t_rule_caller && t_rule_caller(desc, value, comment, prefix, indent, path_length) == -1) return -1;
    if (desc->type == TV_UAC_STRING_LIST) {
        const char* list = *(char* const*)desc->value_ptr;
        if (!list) {
            strcpy(value, TV_UAC_NULL_TEXT);
            return 0;
        }
        /* A list too long for one value is left out rather than cut. */
        return tv_uac_string_list_to_xml(list, value, tv_uac_tag_index(desc->values)) == TV_OK ? 0 : -1;
    }
    if (!t_rule_caller) tv_uac_option_text(desc, value, 1);
    return 0;
}

static char* rproxy_serialize_to_xml(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                                     tv_uac_serialize_filter filter) {
    t_rule_caller = filter;
    char* text = tv_uac_base_serialize_to_xml(obj, prefix, indent, all, rule_option_text);
    t_rule_caller = NULL;
    return text;
}

/* A copy of one element alone: the rest of its list is not copied. */
static tv_uac_object* list_duplicate(tv_uac_object* obj) {
    tv_uac_object* copy = tv_uac_base_duplicate(obj);
    if (copy) ((list_object*)copy)->next = NULL;
    return copy;
}

/* Another class's object or a defaults object is not released here. */
#define LIST_RELEASE(fn, bit)                                                  \
    static void fn(tv_uac_object* obj, int free_storage) {                     \
        if (!obj || obj->is_defaults || !tv_uac_is_instance(obj, bit)) return; \
        tv_uac_object_release(obj, free_storage);                              \
    }
LIST_RELEASE(provider_release, TV_UAC_CLASS_PROVIDER)
LIST_RELEASE(process_release, TV_UAC_CLASS_PROCESS)
LIST_RELEASE(rproxy_release, TV_UAC_CLASS_RPROXY)
#undef LIST_RELEASE

tv_uac_class tv_uac_provider_class = {
    .flags = {TV_UAC_CLASS_PROVIDER, 0},
    .parent = &tv_uac_base_class,
    .release = provider_release,
    .ops = {.get_defaults = tv_uac_provider_get_defaults,
            .duplicate = list_duplicate,
            .release_children = release_next},
    .options = tv_uac_provider_defs,
    .option_count = TV_UAC_PROVIDER_OPTION_COUNT,
    .class_name = "provider",
    .object_size = sizeof(tv_uac_provider_options),
};

tv_uac_class tv_uac_process_class = {
    .flags = {TV_UAC_CLASS_PROCESS, 0},
    .parent = &tv_uac_base_class,
    .release = process_release,
    .ops = {.get_defaults = tv_uac_process_get_defaults, .duplicate = list_duplicate, .release_children = release_next},
    .options = tv_uac_process_defs,
    .option_count = TV_UAC_PROCESS_OPTION_COUNT,
    .class_name = "process",
    .object_size = sizeof(tv_uac_process_options),
};

tv_uac_class tv_uac_rproxy_class = {
    .flags = {TV_UAC_CLASS_RPROXY, 0},
    .parent = &tv_uac_base_class,
    .release = rproxy_release,
    .ops = {.serialize_to_xml = rproxy_serialize_to_xml,
            .get_defaults = tv_uac_rproxy_get_defaults,
            .check_consistency = rproxy_check_consistency,
            .duplicate = list_duplicate,
            .release_children = release_next},
    .options = tv_uac_rproxy_defs,
    .option_count = TV_UAC_RPROXY_OPTION_COUNT,
    .class_name = "rproxy",
    .object_size = sizeof(tv_uac_rproxy_options),
};

tv_uac_object* tv_uac_provider_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                      int alternates, const tv_tree* vars) {
    tv_uac_provider_options* o = tv_uac_provider_create_common(storage, nodes, alternates, vars);
    return tv_uac_finish_create(o ? &o->base : NULL, set, nodes, post);
}

tv_uac_object* tv_uac_process_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                     int alternates, const tv_tree* vars) {
    tv_uac_process_options* o = tv_uac_process_create_common(storage, nodes, alternates, vars);
    return tv_uac_finish_create(o ? &o->base : NULL, set, nodes, post);
}

tv_uac_object* tv_uac_rproxy_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                    int alternates, const tv_tree* vars) {
    tv_uac_rproxy_options* o = tv_uac_rproxy_create_common(storage, nodes, alternates, vars);
    return tv_uac_finish_create(o ? &o->base : NULL, set, nodes, post);
}

typedef tv_uac_object* (*create_fn)(void*, struct tv_uac_conf_set*, xmlNodePtr*, int, int, const tv_tree*);

/* Appends one object made from the element; an element whose object cannot
 * be had is left out and the list goes on. */
static void lists_append(list_object** head, list_object** tail, create_fn create, struct tv_uac_conf_set* set,
                         xmlNodePtr element, const tv_tree* vars) {
    xmlNodePtr one[2] = {element, NULL};
    list_object* o = (list_object*)create(NULL, set, one, 0, 0, vars);
    if (!o) return;
    o->next = NULL;
    if (*tail)
        (*tail)->next = o;
    else
        *head = o;
    *tail = o;
}

/* Every element of the search in document order. */
static list_object* build_all(struct tv_uac_conf_set* set, const int* path, create_fn create, const tv_tree* vars) {
    list_object *head = NULL, *tail = NULL;
    if (!set) return NULL;
    parse_xml_search* h = NULL;
    for (xmlNodePtr el = parse_xml_get_first_matching_node_array(set->roots, &h, path, NULL, NULL, NULL); el;
         el = parse_xml_get_next_matching_node(h, NULL))
        lists_append(&head, &tail, create, set, el, vars);
    if (h) parse_xml_free_search_handle(h);
    return head;
}

#define TAG(name) tv_uac_tag_index(name)

tv_uac_provider_options* tv_uac_get_provider_options(struct tv_uac_conf_set* set, const tv_tree* vars,
                                                     const char* type_pattern) {
    if (!type_pattern) {
        int path[] = {TAG("server"), TAG("authentication"), TAG("provider"), TV_UAC_PATH_END};
        return (tv_uac_provider_options*)build_all(set, path, tv_uac_provider_create, vars);
    }
    list_object *head = NULL, *tail = NULL;
    if (set) {
        parse_xml_search* h = NULL;
        for (xmlNodePtr el = tv_uac_conf_find_first(set, &h, TAG("server"), TAG("authentication"), TAG("provider"),
                                                    TV_UAC_OP_PATTERN_ARG, type_pattern, TAG("type"), TV_UAC_TAG_UP,
                                                    TV_UAC_PATH_END);
             el; el = tv_uac_conf_find_next(h))
            lists_append(&head, &tail, tv_uac_provider_create, set, el, vars);
        if (h) parse_xml_free_search_handle(h);
    }
    if (head) return (tv_uac_provider_options*)head;
    /* No provider of that type is configured: the caller still gets one. */
    tv_uac_object* o = tv_uac_provider_create(NULL, set, NULL, 0, 0, vars);
    if (o) tv_uac_set_member(o, "type", type_pattern, &o->warnings);
    return (tv_uac_provider_options*)o;
}

tv_uac_process_options* tv_uac_get_process_options(struct tv_uac_conf_set* set, const tv_tree* vars) {
    int path[] = {TAG("server"), TAG("initd"), TAG("processes"), TAG("process"), TV_UAC_PATH_END};
    return (tv_uac_process_options*)build_all(set, path, tv_uac_process_create, vars);
}

tv_uac_rproxy_options* tv_uac_get_rproxy_options(struct tv_uac_conf_set* set, const tv_tree* vars) {
    int path[] = {TAG("server"), TAG("rproxy"), TAG("rules"), TAG("rule"), TV_UAC_PATH_END};
    if (!vars) return (tv_uac_rproxy_options*)build_all(set, path, tv_uac_rproxy_create, vars);
    if (!set) return NULL;
    /* With variables only the best-fitting rule (the earliest among equals). */
    xmlNodePtr best = parse_xml_get_best_matching_node(set->roots, path, vars, tv_uac_get_fitness_functions());
    list_object *head = NULL, *tail = NULL;
    if (best) lists_append(&head, &tail, tv_uac_rproxy_create, set, best, vars);
    return (tv_uac_rproxy_options*)head;
}
