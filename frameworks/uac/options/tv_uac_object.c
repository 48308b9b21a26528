/* The option object model: classes with inherited operation slots, the
 * defaults object of a class, the shared constructor that reads every option
 * of a class's descriptor table from a node set, setting options by name or
 * index (conditional overrides, "TV_NULL"), the generic form, typed reads,
 * reference counting, release and the direct copy of an object. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_vars.h"

static pthread_mutex_t g_class_lock = PTHREAD_MUTEX_INITIALIZER;

/* ---- classes ------------------------------------------------------------------- */

static void root_release(tv_uac_object* obj, int free_storage);

static tv_err_t base_check_member(tv_uac_object* obj, const char* name, const char* text, const char** reason,
                                  char* msg);
static tv_err_t base_render_member(tv_uac_object* obj, const char* name, const char* text, char* out);
static const int* base_member_path(tv_uac_object* obj, const char* name);
static int base_member_number(tv_uac_object* obj, const char* name);
static tv_uac_option_desc* base_generic_form(tv_uac_object* obj, size_t* count);
static tv_err_t base_set_member_by_index(tv_uac_object* obj, int index, const char* text, tv_uac_warning** warnings);
static tv_err_t base_member_description(tv_uac_object* obj, const char* name, const char** description,
                                        tv_uac_warning** warnings);
static tv_err_t base_validate(tv_uac_object* obj, tv_uac_warning** warnings);
static tv_err_t base_post_create(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags);
static void base_release_children(tv_uac_object* obj);

tv_uac_class tv_uac_root_class = {
    .flags = {TV_UAC_CLASS_ROOT, 0x80000000u},
    .release = root_release,
    .class_name = "root",
    .object_size = sizeof(tv_uac_object),
    .initialised = 1,
};

tv_uac_class tv_uac_base_class = {
    .flags = {TV_UAC_CLASS_BASE, 0},
    .parent = &tv_uac_root_class,
    .release = tv_uac_object_release,
    .ops =
        {
            .check_member = base_check_member,
            .render_member = base_render_member,
            .serialize_to_xml = tv_uac_base_serialize_to_xml,
            .member_path = base_member_path,
            .member_number = base_member_number,
            .get_generic_form = base_generic_form,
            .set_member = tv_uac_base_set_member,
            .set_member_by_index = base_set_member_by_index,
            .member_description = base_member_description,
            .validate = base_validate,
            .write_to_conf_d = tv_uac_base_write_to_conf_d,
            .duplicate = tv_uac_base_duplicate,
            .post_create = base_post_create,
            .release_children = base_release_children,
        },
    .class_name = "base",
    .object_size = sizeof(tv_uac_object),
};

void tv_uac_class_inherit(tv_uac_class* parent, tv_uac_class* cls) {
    if (!parent || !cls) return;
    /* Every operation slot is a function pointer of the same size: walk
     * them as an array of slots. */
    void (**dst)(void) = (void (**)(void))(void*)&cls->ops;
    void (*const* src)(void) = (void (*const*)(void))(const void*)&parent->ops;
    size_t slots = sizeof cls->ops / sizeof(void (*)(void));
    for (size_t i = 0; i < slots; i++)
        if (!dst[i]) dst[i] = src[i];
    if (!cls->release) cls->release = parent->release;
    if (!cls->options) {
        cls->options = parent->options;
        cls->option_count = parent->option_count;
    }
    if (!cls->class_name) cls->class_name = parent->class_name;
    if (cls->object_size < parent->object_size) cls->object_size = parent->object_size;
    cls->flags[0] |= parent->flags[0];
    cls->flags[1] |= parent->flags[1];
}

static void class_init_locked(tv_uac_class* cls) {
    if (!cls || __atomic_load_n(&cls->initialised, __ATOMIC_ACQUIRE)) return;
    if (cls->parent) class_init_locked(cls->parent);
    if (cls->class_init) cls->class_init(cls);
    tv_uac_class_inherit(cls->parent, cls);
    __atomic_store_n(&cls->initialised, 1, __ATOMIC_RELEASE);
}

void tv_uac_class_init(tv_uac_class* cls) {
    if (!cls || __atomic_load_n(&cls->initialised, __ATOMIC_ACQUIRE)) return;
    pthread_mutex_lock(&g_class_lock);
    class_init_locked(cls);
    pthread_mutex_unlock(&g_class_lock);
}

int tv_uac_is_instance(const tv_uac_object* obj, uint32_t class_bit) {
    return obj && obj->cls && (obj->cls->flags[0] & class_bit) == class_bit;
}

/* ---- option helpers ------------------------------------------------------------ */

static void* value_at(tv_uac_object* obj, const tv_uac_option_def* def) { return (char*)obj + def->offset; }

static const void* default_at(const tv_uac_object* defaults, const tv_uac_option_def* def) {
    return defaults ? (const char*)defaults + def->offset : NULL;
}

static int find_def(const tv_uac_object* obj, const char* name) {
    if (!obj || !obj->cls || !name) return -1;
    for (size_t i = 0; i < obj->cls->option_count; i++)
        if (strcmp(obj->cls->options[i].name, name) == 0) return (int)i;
    return -1;
}

int tv_uac_option_is_secret(const tv_uac_option_def* def) {
    static const char* const k_secret_names[] = {"password", "token_encryption_key",
                                                 "transfer_encryption_content_protection_secret"};
    if (!def) return 0;
    if (def->secret) return 1;
    for (size_t i = 0; i < sizeof k_secret_names / sizeof k_secret_names[0]; i++)
        if (strcmp(def->name, k_secret_names[i]) == 0) return 1;
    return 0;
}

tv_err_t tv_uac_expand_path(char* out, const char* path, tv_uac_object* obj) {
    if (!out || !path || !obj) return TV_EINVAL;
    char with_home[TV_PATH_MAX + 8];
    if (strncmp(path, "~/", 2) == 0)
        snprintf(with_home, sizeof with_home, "$(home)%s", path + 1);
    else
        snprintf(with_home, sizeof with_home, "%s", path);
    /* out is the option's expanded field, of its own fixed size */
    tv_err_t rc = tv_expand_variables(with_home, out, TV_UAC_EXPANDED_PATH, obj->vars, NULL);
    if (rc != TV_OK) tv_uac_report_error(&obj->warnings, rc, "Unable to parse path string");
    return rc;
}

/* Reads a text through an XML wrapper into the value ("string_list" and
 * "cron" texts are XML fragments). 0, 22 for a text that is no XML, or the
 * decoration's code. */
static tv_err_t xml_text_into(const tv_uac_option_def* def, const char* text, void* value, const void* def_value,
                              tv_uac_warning** warnings) {
    size_t n = strlen(text) + sizeof "<CONF></CONF>";
    char* wrapped = TV_UAC_MALLOC(n, "Override string workspace");
    if (!wrapped) return TV_ENOMEM;
    snprintf(wrapped, n, "<CONF>%s</CONF>", text);
    xmlDocPtr doc = NULL;
    tv_err_t rc = tv_uac_read_conf_file(wrapped, NULL, &doc);
    free(wrapped);
    xmlNodePtr root = rc == TV_OK ? xmlDocGetRootElement(doc) : NULL;
    if (!root) {
        if (doc) tv_uac_free_tree(doc);
        tv_uac_report_error(warnings, TV_EINVAL, "Override string \"%s\" breaks XML", text);
        return TV_EINVAL;
    }
    tv_uac_heap* heap = NULL;
    tv_uac_heap_create(&heap, NULL, NULL);
    parse_xml_tracker* tracker = NULL;
    rc = heap ? parse_xml_decorate_tree(root, &tracker, heap) : TV_ENOMEM;
    if (rc != TV_OK) {
        tv_uac_report_error(warnings, rc, "Unable to decorate XML tree");
    } else {
        tv_uac_read_element_into(def->type, root, def->values, def->item_index, value, def_value, warnings, NULL);
        parse_xml_undecorate_tree(root);
    }
    tv_uac_heap_destroy(&heap);
    tv_uac_free_tree(doc);
    return rc;
}

/* ---- defaults objects ------------------------------------------------------------ */

tv_err_t tv_uac_object_init(tv_uac_object* obj) {
    if (!obj) return TV_EINVAL;
    tv_uac_class_init(&tv_uac_base_class);
    obj->cls = &tv_uac_base_class;
    obj->warnings = NULL;
    obj->generic_form = NULL;
    obj->generic_count = 0;
    obj->vars = NULL;
    obj->child = NULL;
    return TV_OK;
}

tv_uac_object* tv_uac_class_defaults(tv_uac_class* cls) {
    if (!cls) return NULL;
    tv_uac_class_init(cls);
    tv_uac_object* d = __atomic_load_n(&cls->defaults, __ATOMIC_ACQUIRE);
    if (d) return d;
    pthread_mutex_lock(&g_class_lock);
    d = cls->defaults;
    if (!d) {
        d = TV_UAC_CALLOC(cls->object_size, "Defaults object.  Defaults will not be available");
        if (d) {
            tv_uac_object_init(d);
            d->cls = cls;
            d->is_defaults = 1;
            for (size_t i = 0; i < cls->option_count; i++) {
                const tv_uac_option_def* def = &cls->options[i];
                if (!def->default_text) continue;
                if (def->type == TV_UAC_CRON || def->type == TV_UAC_STRING_LIST)
                    xml_text_into(def, def->default_text, value_at(d, def), NULL, NULL);
                else
                    tv_uac_parse_text_into(def->type, def->default_text, def->name, def->values, def->item_index,
                                           value_at(d, def), NULL);
            }
            __atomic_store_n(&cls->defaults, d, __ATOMIC_RELEASE);
        }
    }
    pthread_mutex_unlock(&g_class_lock);
    return d;
}

/* ---- finding and reading options ----------------------------------------------------- */

xmlNodePtr tv_uac_find_option_node(const int* path, xmlNodePtr* nodes, xmlNodePtr* found, xmlNodePtr** alternates,
                                   const tv_tree* vars) {
    if (found) *found = NULL;
    if (alternates) *alternates = NULL;
    if (!nodes || !path) return NULL;
    xmlNodePtr hit = NULL;
    if (!vars || alternates) {
        parse_xml_search* h = NULL;
        hit = parse_xml_get_first_matching_node_array(nodes, &h, path, NULL, NULL, NULL);
        if (hit && alternates) {
            xmlNodePtr* alt = TV_UAC_CALLOC((TV_UAC_MAX_ALTERNATES + 1) * sizeof *alt, "UAC option alternate node set");
            size_t n = 0;
            for (xmlNodePtr m = hit; alt && m; m = parse_xml_get_next_matching_node(h, NULL)) {
                alt[n++] = m;
                if (n == TV_UAC_MAX_ALTERNATES) {
                    tv_log_err("Too many alternate config values.  Cutting off at %u.",
                               (unsigned)TV_UAC_MAX_ALTERNATES);
                    break;
                }
            }
            *alternates = alt;
        }
        if (h) parse_xml_free_search_handle(h);
    } else {
        hit = parse_xml_get_best_matching_node(nodes, path, vars, tv_uac_get_fitness_functions());
    }
    if (found) *found = hit;
    return hit;
}

/* Reads one option: the default, replaced from the element when one matches.
 * A secret option's element text never reaches a warning. */
static void read_option(int type, void* value, const void* def_value, const int* path, xmlNodePtr* nodes,
                        const char* values, int item_index, xmlNodePtr* found, tv_uac_warning** warnings,
                        xmlNodePtr** alternates, const tv_tree* vars, int secret) {
    size_t size = tv_uac_value_size(type);
    if (def_value)
        memcpy(value, def_value, size);
    else
        memset(value, 0, size);
    xmlNodePtr el = tv_uac_find_option_node(path, nodes, found, alternates, vars);
    if (!el) return;
    if (secret) tv_uac_mask_begin(tv_uac_xml_node_text(el));
    tv_uac_read_element_into(type, el, values, item_index, value, def_value, warnings, vars);
    if (secret) tv_uac_mask_end();
}

#define READER(fn, ctype, code)                                                                    \
    ctype fn(ctype def, const int* path, xmlNodePtr* nodes, const char* values, xmlNodePtr* found, \
             tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars) {            \
        ctype v;                                                                                   \
        read_option(code, &v, &def, path, nodes, values, 0, found, warnings, alternates, vars, 0); \
        return v;                                                                                  \
    }
READER(tv_uac_get_int_option, int32_t, TV_UAC_LOOKUP)
READER(tv_uac_get_boolean_option, int32_t, TV_UAC_BOOLEAN)
READER(tv_uac_get_int64_option, int64_t, TV_UAC_INT64)
READER(tv_uac_get_uint64_option, uint64_t, TV_UAC_UINT64)
READER(tv_uac_get_int32_option, int32_t, TV_UAC_INT32)
READER(tv_uac_get_uint32_option, uint32_t, TV_UAC_UINT32)
READER(tv_uac_get_octal_option, uint32_t, TV_UAC_OCTAL32)
READER(tv_uac_get_double_option, double, TV_UAC_DOUBLE)
READER(tv_uac_get_time_option, tv_uac_time, TV_UAC_TIME)
READER(tv_uac_get_bps_option, uint64_t, TV_UAC_BPS)
READER(tv_uac_get_char_ptr_option, char*, TV_UAC_CHAR_PTR)
READER(tv_uac_get_string_option, char*, TV_UAC_TRIMMED_CHAR_PTR)
READER(tv_uac_get_blankable_string_option, char*, TV_UAC_BLANKABLE_CHAR_PTR)
READER(tv_uac_get_cron_option, tv_uac_cron*, TV_UAC_CRON)
READER(tv_uac_get_range_option, tv_uac_range, TV_UAC_RANGE)
#undef READER

char* tv_uac_get_string_list_option(char* def, const int* path, xmlNodePtr* nodes, int item_index, xmlNodePtr* found,
                                    tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars) {
    char* v;
    read_option(TV_UAC_STRING_LIST, &v, &def, path, nodes, NULL, item_index, found, warnings, alternates, vars, 0);
    return v;
}

/* ---- construction and release ------------------------------------------------------- */

tv_uac_object* tv_uac_object_create(tv_uac_class* cls, void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes,
                                    int flags, int alternates, const tv_tree* vars) {
    if (!cls) return NULL;
    tv_uac_class_init(cls);
    tv_uac_object* defaults = tv_uac_class_defaults(cls);
    tv_uac_object* obj = storage;
    if (obj)
        memset(obj, 0, cls->object_size);
    else
        obj = TV_UAC_CALLOC(cls->object_size, "Config object will not be created");
    if (!obj) return NULL;
    tv_uac_object_init(obj);
    obj->state = TV_UAC_CALLOC((cls->option_count + 1) * sizeof *obj->state, "Config object will not be created");
    if (!obj->state) {
        if (!storage) free(obj);
        return NULL;
    }
    tv_err_t rc = tv_uac_copy_global_vars(&obj->vars);
    if (rc == TV_OK && vars) rc = tv_strtree_merge(obj->vars, vars);
    if (rc != TV_OK) {
        tv_log_err("Creating a local_class object: Unable to copy var tree");
        tv_uac_report_error(&obj->warnings, rc, "Unable to copy var tree");
    }
    obj->first_node = nodes ? nodes[0] : NULL;
    for (size_t i = 0; i < cls->option_count; i++) {
        const tv_uac_option_def* def = &cls->options[i];
        tv_uac_option_state* st = &obj->state[i];
        read_option(def->type, value_at(obj, def), default_at(defaults, def), def->path, nodes, def->values,
                    def->item_index, &st->found, &obj->warnings, alternates ? &st->alternates : NULL, obj->vars,
                    tv_uac_option_is_secret(def));
        st->is_set = st->found != NULL;
    }
    obj->cls = cls;
    if (cls->ops.post_create) cls->ops.post_create(obj, set, nodes, flags);
    if (cls->ops.on_member_changed) cls->ops.on_member_changed(obj);
    return obj;
}

tv_err_t tv_uac_object_make_counted(tv_uac_object* obj) {
    if (!obj || obj->counted) return TV_EINVAL;
    if (pthread_mutex_init(&obj->lock, NULL) != 0) return TV_ENOMEM;
    obj->counted = 1;
    obj->lock_count = 1;
    obj->finished = 0;
    return TV_OK;
}

tv_err_t tv_uac_object_retain(tv_uac_object* obj) {
    if (!obj || !obj->counted || obj->finished) return TV_EINVAL;
    pthread_mutex_lock(&obj->lock);
    obj->lock_count++;
    pthread_mutex_unlock(&obj->lock);
    return TV_OK;
}

int tv_uac_object_unref(tv_uac_object* obj) {
    if (!obj || obj->finished || !obj->counted) return 1;
    pthread_mutex_lock(&obj->lock);
    if (obj->lock_count <= 0) {
        tv_log_err("Invalid object lock count: %d", obj->lock_count);
        pthread_mutex_unlock(&obj->lock);
        return 1;
    }
    if (--obj->lock_count > 0) {
        pthread_mutex_unlock(&obj->lock);
        return 0;
    }
    obj->finished = 1; /* the lock stays held until the root release */
    return 1;
}

static void root_release(tv_uac_object* obj, int free_storage) {
    if (obj->counted && obj->finished) {
        pthread_mutex_unlock(&obj->lock);
        pthread_mutex_destroy(&obj->lock);
    }
    if (free_storage) {
        free(obj);
    } else {
        obj->cls = NULL;
        obj->counted = 0;
        obj->lock_count = 0;
        obj->finished = 0;
    }
}

static void free_generic_form(tv_uac_object* obj) {
    free(obj->generic_form); /* the rows and their texts are one block */
    obj->generic_form = NULL;
    obj->generic_count = 0;
}

void tv_uac_object_release(tv_uac_object* obj, int free_storage) {
    if (!obj || obj->is_defaults) return; /* a class's defaults live as long as the process */
    if (!tv_uac_object_unref(obj)) return;
    tv_uac_class* cls = obj->cls;
    if (cls && cls->ops.release_children) cls->ops.release_children(obj);
    tv_uac_object* defaults = cls ? cls->defaults : NULL;
    for (size_t i = 0; cls && obj->state && i < cls->option_count; i++) {
        const tv_uac_option_def* def = &cls->options[i];
        tv_uac_option_release_value(def->type, value_at(obj, def), default_at(defaults, def));
        free(obj->state[i].alternates);
    }
    free(obj->state);
    obj->state = NULL;
    free_generic_form(obj);
    tv_uac_free_warnings(&obj->warnings);
    if (obj->vars) TV_IGNORE_RESULT(tv_tree_free(obj->vars, NULL), "releasing memory or a library: nothing to recover");
    obj->vars = NULL;
    if (obj->child) tv_uac_object_free(obj->child, 1);
    obj->child = NULL;
    root_release(obj, free_storage);
}

void tv_uac_object_free(tv_uac_object* obj, int free_storage) {
    if (!obj || !obj->cls) return;
    if (obj->cls->release)
        obj->cls->release(obj, free_storage);
    else
        tv_uac_object_release(obj, free_storage);
}

tv_uac_warning* tv_uac_object_warnings(tv_uac_object* obj) { return obj ? obj->warnings : NULL; }

/* ---- the generic form ------------------------------------------------------------------ */

static tv_uac_option_desc* base_generic_form(tv_uac_object* obj, size_t* count) {
    if (!obj || !obj->cls) return NULL;
    tv_uac_class* cls = obj->cls;
    if (!obj->generic_form) {
        size_t n = cls->option_count;
        /* The rows, then the quoted value lists in the same block. */
        size_t text = 0;
        for (size_t i = 0; i < n; i++) {
            const tv_uac_option_def* def = &cls->options[i];
            text += (def->values ? strlen(def->values) : 0) + 32 + 8;
        }
        tv_uac_option_desc* form = TV_UAC_CALLOC((n + 1) * sizeof *form + text, "Generic form of a config object");
        if (!form) return NULL;
        char* w = (char*)(form + n + 1);
        tv_uac_object* defaults = cls->defaults;
        for (size_t i = 0; i < n; i++) {
            const tv_uac_option_def* def = &cls->options[i];
            tv_uac_option_desc* d = &form[i];
            d->type = def->type;
            d->name = def->name;
            d->values = def->values;
            d->quoted_values = w;
            if (def->type == TV_UAC_STRING_LIST) {
                const char* item = tv_uac_tag_name(def->item_index > 0 ? def->item_index : tv_uac_tag_index("item"));
                w += sprintf(w, "hcn_%.30s", item ? item : "item") + 1;
            } else if (def->values) {
                w += sprintf(w, "\"%s\"", def->values) + 1;
            } else {
                w += sprintf(w, "%s", TV_UAC_NULL_TEXT) + 1;
            }
            d->description = def->description ? def->description : "0";
            d->number = def->number;
            d->value_ptr = value_at(obj, def);
            d->default_ptr = default_at(defaults, def);
        }
        form[n].type = TV_UAC_TYPE_END;
        obj->generic_form = form;
        obj->generic_count = n;
    }
    for (size_t i = 0; i < obj->generic_count; i++) {
        tv_uac_option_desc* d = &obj->generic_form[i];
        d->found = obj->state[i].found;
        d->is_set = obj->state[i].is_set;
        d->alternates = obj->state[i].alternates;
        d->in_hook = obj->in_hook;
        size_t size = tv_uac_value_size(d->type);
        d->value = 0;
        memcpy(&d->value, d->value_ptr, size < sizeof d->value ? size : sizeof d->value);
    }
    if (count) *count = obj->generic_count;
    return obj->generic_form;
}

tv_err_t tv_uac_option_text(const tv_uac_option_desc* desc, char* out, int force) {
    if (!desc || (!desc->is_set && !force)) {
        strcpy(out, TV_UAC_NULL_TEXT);
        return TV_OK;
    }
    return tv_uac_option_to_text(desc->type, desc->value_ptr, 0, out, desc->values);
}

/* ---- base operations --------------------------------------------------------------------- */

static tv_err_t no_member(tv_uac_object* obj, const char* name, tv_uac_warning** warnings) {
    tv_uac_report_error(warnings, TV_EINVAL, "%s objects have no member named %s", obj->cls->class_name,
                        name ? name : "(null)");
    return TV_EINVAL;
}

/* Converts text into the option (after its old value was released). */
static tv_err_t convert_into(tv_uac_object* obj, const tv_uac_option_def* def, const char* text,
                             tv_uac_warning** warnings) {
    void* value = value_at(obj, def);
    const void* def_value = default_at(obj->cls->defaults, def);
    size_t size = tv_uac_value_size(def->type);
    if (!size) return TV_EINVAL;
    if (def_value)
        memcpy(value, def_value, size);
    else
        memset(value, 0, size);
    if (strcmp(text, TV_UAC_NULL_TEXT) == 0) return TV_OK;
    tv_uac_warning* before = warnings ? *warnings : NULL;
    int secret = tv_uac_option_is_secret(def);
    if (secret) tv_uac_mask_begin(text);
    tv_err_t rc = TV_OK;
    if (def->type == TV_UAC_CRON || def->type == TV_UAC_STRING_LIST)
        rc = xml_text_into(def, text, value, def_value, warnings);
    else
        /* Every other type takes the text as it is: markup in it is data. */
        tv_uac_parse_text_into(def->type, text, def->name, def->values, def->item_index, value, warnings);
    if (secret) tv_uac_mask_end();
    if (rc == TV_OK && warnings && *warnings != before) rc = (*warnings)->code;
    return rc;
}

tv_err_t tv_uac_base_set_member(tv_uac_object* obj, const char* name, const char* text, tv_uac_warning** warnings) {
    if (!obj || !obj->cls) return TV_EINVAL;
    int i = find_def(obj, name);
    if (i < 0) return no_member(obj, name, warnings);
    if (!text) text = TV_UAC_NULL_TEXT;
    const tv_uac_option_def* def = &obj->cls->options[i];
    if (text[0] == '?' && strchr(text, ':')) {
        int negate = text[1] == '!';
        const char* cond = text + 1 + negate;
        const char* colon = strchr(cond, ':');
        char* current = TV_UAC_MALLOC(TV_UAC_TEXT_MAX, "Current option text");
        if (!current) return TV_ENOMEM;
        tv_uac_option_to_text(def->type, value_at(obj, def), 0, current, def->values);
        size_t n = (size_t)(colon - cond);
        int equal = strlen(current) == n && strncmp(current, cond, n) == 0;
        if (equal == negate) {
            tv_log_dbg("Override rejected.  %s is the current value for %s.",
                       tv_uac_option_is_secret(def) ? "***" : current, def->name);
            free(current);
            return TV_OK;
        }
        free(current);
        text = colon + 1;
    }
    tv_uac_option_release_value(def->type, value_at(obj, def), default_at(obj->cls->defaults, def));
    tv_err_t rc = convert_into(obj, def, text, warnings);
    if (rc != TV_OK) return rc;
    obj->state[i].is_set = 1;
    if (obj->generic_form) base_generic_form(obj, NULL);
    if (obj->in_hook) return TV_OK;
    obj->in_hook = 1;
    rc = obj->cls->ops.on_member_changed ? obj->cls->ops.on_member_changed(obj) : TV_OK;
    obj->in_hook = 0;
    return rc;
}

static tv_err_t base_set_member_by_index(tv_uac_object* obj, int index, const char* text, tv_uac_warning** warnings) {
    /* A negative index is as much out of the table as one past its end. */
    if (index < 0 || (size_t)index >= obj->cls->option_count) {
        tv_uac_report_error(warnings, TV_EINVAL, "Option index %d is too high for a %s.  Can't be greater than %u.",
                            index, obj->cls->class_name, (unsigned)obj->cls->option_count);
        return TV_EINVAL;
    }
    return tv_uac_set_member(obj, obj->cls->options[index].name, text, warnings);
}

static tv_err_t base_member_description(tv_uac_object* obj, const char* name, const char** description,
                                        tv_uac_warning** warnings) {
    int i = find_def(obj, name);
    if (i < 0) return no_member(obj, name, warnings);
    if (description) *description = obj->cls->options[i].description ? obj->cls->options[i].description : "0";
    return TV_OK;
}

static const int* base_member_path(tv_uac_object* obj, const char* name) {
    int i = find_def(obj, name);
    return i < 0 ? NULL : obj->cls->options[i].path;
}

static int base_member_number(tv_uac_object* obj, const char* name) {
    int i = find_def(obj, name);
    return i < 0 ? 0 : obj->cls->options[i].number;
}

static tv_err_t base_check_member(tv_uac_object* obj, const char* name, const char* text, const char** reason,
                                  char* msg) {
    int i = find_def(obj, name);
    if (i < 0) return TV_EINVAL;
    if (text && strcmp(text, TV_UAC_NULL_TEXT) == 0) return TV_OK;
    const tv_uac_option_def* def = &obj->cls->options[i];
    return tv_uac_check_text(def->type, text, def->values, reason, msg);
}

static tv_err_t base_render_member(tv_uac_object* obj, const char* name, const char* text, char* out) {
    int i = find_def(obj, name);
    if (i < 0) return TV_OK;
    const tv_uac_option_def* def = &obj->cls->options[i];
    return tv_uac_render_text(def->type, text, out, def->values);
}

static tv_err_t base_validate(tv_uac_object* obj, tv_uac_warning** warnings) {
    return tv_uac_check_consistency(obj, warnings, 3);
}

static tv_err_t base_post_create(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags) {
    (void)obj;
    (void)set;
    (void)nodes;
    (void)flags;
    return TV_OK;
}

static void base_release_children(tv_uac_object* obj) { (void)obj; }

tv_uac_object* tv_uac_base_duplicate(tv_uac_object* obj) {
    if (!obj || !obj->cls) return NULL;
    tv_uac_class* cls = obj->cls;
    tv_uac_object* copy = tv_uac_object_create(cls, NULL, NULL, NULL, 0, 0, NULL);
    if (!copy) return NULL;
    for (size_t i = 0; i < cls->option_count; i++) {
        if (!obj->state[i].is_set) continue;
        const tv_uac_option_def* def = &cls->options[i];
        const void* def_value = default_at(cls->defaults, def);
        tv_uac_option_release_value(def->type, value_at(copy, def), def_value);
        if (tv_uac_value_copy(def->type, value_at(copy, def), value_at(obj, def), def_value) != TV_OK) {
            tv_uac_object_free(copy, 1);
            return NULL;
        }
        copy->state[i].is_set = 1;
    }
    if (cls->ops.on_member_changed) cls->ops.on_member_changed(copy);
    return copy;
}

/* ---- typed reads ---------------------------------------------------------------------------- */

static int storage_group(int type) {
    switch (type) {
    case TV_UAC_LOOKUP:
    case TV_UAC_BOOLEAN:
    case TV_UAC_INT32:
    case TV_UAC_UINT32:
    case TV_UAC_OCTAL32: return 0;
    case TV_UAC_INT64:
    case TV_UAC_UINT64:
    case TV_UAC_BPS: return 1;
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    case TV_UAC_BLANKABLE_CHAR_PTR: return 2;
    default: return 10 + type;
    }
}

static tv_err_t typed_read(tv_uac_object* obj, const char* name, int want, void* out) {
    int i = find_def(obj, name);
    if (i < 0) return TV_ENOENT;
    const tv_uac_option_def* def = &obj->cls->options[i];
    if (storage_group(def->type) != storage_group(want)) return TV_EINVAL;
    memcpy(out, value_at(obj, def), tv_uac_value_size(def->type));
    return TV_OK;
}

tv_err_t tv_uac_object_get_boolean(tv_uac_object* obj, const char* name, int32_t* out) {
    return typed_read(obj, name, TV_UAC_BOOLEAN, out);
}
tv_err_t tv_uac_object_get_int32(tv_uac_object* obj, const char* name, int32_t* out) {
    return typed_read(obj, name, TV_UAC_INT32, out);
}
tv_err_t tv_uac_object_get_uint32(tv_uac_object* obj, const char* name, uint32_t* out) {
    return typed_read(obj, name, TV_UAC_UINT32, out);
}
tv_err_t tv_uac_object_get_int64(tv_uac_object* obj, const char* name, int64_t* out) {
    return typed_read(obj, name, TV_UAC_INT64, out);
}
tv_err_t tv_uac_object_get_uint64(tv_uac_object* obj, const char* name, uint64_t* out) {
    return typed_read(obj, name, TV_UAC_UINT64, out);
}
tv_err_t tv_uac_object_get_double(tv_uac_object* obj, const char* name, double* out) {
    return typed_read(obj, name, TV_UAC_DOUBLE, out);
}
tv_err_t tv_uac_object_get_time(tv_uac_object* obj, const char* name, tv_uac_time* out) {
    return typed_read(obj, name, TV_UAC_TIME, out);
}
tv_err_t tv_uac_object_get_string(tv_uac_object* obj, const char* name, const char** out) {
    return typed_read(obj, name, TV_UAC_CHAR_PTR, out);
}

/* ---- dispatch through the object's class ------------------------------------------------------ */

#define OPS(obj) ((obj) && (obj)->cls ? &(obj)->cls->ops : NULL)

tv_err_t tv_uac_set_member(tv_uac_object* obj, const char* name, const char* text, tv_uac_warning** warnings) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->set_member ? ops->set_member(obj, name, text, warnings) : TV_EINVAL;
}
tv_err_t tv_uac_set_member_by_index(tv_uac_object* obj, int index, const char* text, tv_uac_warning** warnings) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->set_member_by_index ? ops->set_member_by_index(obj, index, text, warnings) : TV_EINVAL;
}
const int* tv_uac_member_path(tv_uac_object* obj, const char* name) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->member_path ? ops->member_path(obj, name) : NULL;
}
int tv_uac_member_number(tv_uac_object* obj, const char* name) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->member_number ? ops->member_number(obj, name) : 0;
}
tv_err_t tv_uac_member_description(tv_uac_object* obj, const char* name, const char** description,
                                   tv_uac_warning** warnings) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->member_description ? ops->member_description(obj, name, description, warnings) : TV_EINVAL;
}
tv_err_t tv_uac_check_member(tv_uac_object* obj, const char* name, const char* text, const char** reason, char* msg) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->check_member ? ops->check_member(obj, name, text, reason, msg) : TV_EINVAL;
}
tv_err_t tv_uac_render_member(tv_uac_object* obj, const char* name, const char* text, char* out) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->render_member ? ops->render_member(obj, name, text, out) : TV_EINVAL;
}
tv_uac_option_desc* tv_uac_get_generic_form(tv_uac_object* obj, size_t* count) {
    const tv_uac_class_ops* ops = OPS(obj);
    if (count) *count = 0;
    return ops && ops->get_generic_form ? ops->get_generic_form(obj, count) : NULL;
}
tv_err_t tv_uac_check_consistency(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    const tv_uac_class_ops* ops = OPS(obj);
    if (!ops) return TV_EINVAL;
    return ops->check_consistency ? ops->check_consistency(obj, warnings, level) : TV_OK;
}
tv_err_t tv_uac_validate(tv_uac_object* obj, tv_uac_warning** warnings) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->validate ? ops->validate(obj, warnings) : TV_EINVAL;
}
char* tv_uac_serialize_to_xml(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                              tv_uac_serialize_filter filter) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->serialize_to_xml ? ops->serialize_to_xml(obj, prefix, indent, all, filter) : NULL;
}
tv_err_t tv_uac_write_to_conf_d(tv_uac_object* obj, struct tv_uac_conf_set** set, tv_uac_warning** warnings,
                                const char* name, const char* text, const char* conf_path) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->write_to_conf_d ? ops->write_to_conf_d(obj, set, warnings, name, text, conf_path) : TV_EINVAL;
}
tv_uac_object* tv_uac_duplicate(tv_uac_object* obj) {
    const tv_uac_class_ops* ops = OPS(obj);
    return ops && ops->duplicate ? ops->duplicate(obj) : NULL;
}

tv_uac_object* tv_uac_finish_create(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post) {
    if (!obj) return NULL;
    const tv_uac_class_ops* ops = &obj->cls->ops;
    if (ops->post_create) ops->post_create(obj, set, nodes, post);
    if (ops->on_member_changed) ops->on_member_changed(obj);
    return obj;
}
