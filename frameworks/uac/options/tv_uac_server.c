/* The "server" option class: the node's service settings with the node
 * database's options, the database port rule, the consistency findings, the
 * companion lists built from the whole set and written back after the
 * server's own options, and the cached server object of the current set. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"

/* Index of db_port in the table. */
#define DB_PORT TV_UAC_SERVER_I_DB_PORT

static tv_uac_server_options* as_server(tv_uac_object* obj) {
    return tv_uac_is_instance(obj, TV_UAC_CLASS_SERVER) ? (tv_uac_server_options*)obj : NULL;
}

/* Another class's object or the defaults are not ours to release. */
static void server_release(tv_uac_object* obj, int free_storage) {
    if (!obj || obj->is_defaults || !tv_uac_is_instance(obj, TV_UAC_CLASS_SERVER)) return;
    tv_uac_object_release(obj, free_storage);
}

/* Findings between options; no value changes. */
static tv_err_t server_check_consistency(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    tv_uac_server_options* s = as_server(obj);
    if (!s || level < 0) return TV_OK;
    tv_err_t result = TV_OK;
    int severity = 3 - level;
    if (s->https_port == s->http_port)
        tv_uac_config_message(severity, &result, warnings, "HTTP and HTTPS port are the same (%u)", s->http_port);
    if (s->files_prefetch_count == 0)
        tv_uac_config_message(severity, &result, warnings, "files_prefetch_count must be greater than 0");
    if (s->files_max_count == 0)
        tv_uac_config_message(severity, &result, warnings, "files_max_count must be greater than 0");
    return result;
}

/* The database port follows the database type unless the configuration
 * gave it: a cluster store listens on its own default port. */
static tv_err_t server_on_member_changed(tv_uac_object* obj) {
    tv_uac_server_options* s = as_server(obj);
    if (!s || !obj->state) return TV_OK;
    if (obj->state[DB_PORT].found || s->db_port_given) return TV_OK;
    /* The rule's own change must not run the rule again. */
    int was = obj->in_hook;
    obj->in_hook = 1;
    if (s->db_type == 1) {
        tv_uac_set_member(obj, "db_port", "spankv default", NULL);
        if (tv_log_get_level() >= 2)
            tv_log_dbg("Automatically setting db_port to \"spankv default\" since FIELD(db_type)==1");
    } else {
        tv_uac_set_member(obj, "db_port", TV_UAC_NULL_TEXT, NULL);
    }
    obj->in_hook = was;
    return TV_OK;
}

static tv_err_t server_post_create(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags) {
    (void)nodes;
    (void)flags;
    tv_uac_server_options* s = as_server(obj);
    if (!s) return TV_OK;
    s->next = NULL;
    s->db_port_given = obj->state && obj->state[DB_PORT].found;
    /* The lists come from the whole set, not from the object's node set. */
    s->providers = tv_uac_get_provider_options(set, NULL, NULL);
    s->processes = tv_uac_get_process_options(set, NULL);
    s->rproxy_rules = tv_uac_get_rproxy_options(set, NULL);
    return TV_OK;
}

static void server_release_children(tv_uac_object* obj) {
    tv_uac_server_options* s = as_server(obj);
    if (!s) return;
    if (s->providers) tv_uac_object_free(&s->providers->base, 1);
    if (s->processes) tv_uac_object_free(&s->processes->base, 1);
    if (s->rproxy_rules) tv_uac_object_free(&s->rproxy_rules->base, 1);
    s->providers = NULL;
    s->processes = NULL;
    s->rproxy_rules = NULL;
}

/* The framework's copy, which reads no configuration: a port the original
 * held stays, as a copy made through the XML text would keep it. */
static tv_uac_object* server_duplicate(tv_uac_object* obj) {
    tv_uac_server_options* s = as_server(obj);
    if (!s) return NULL;
    tv_uac_object* copy = tv_uac_base_duplicate(obj);
    tv_uac_server_options* c = as_server(copy);
    if (!c) return copy;
    c->db_port_given = 1;
    c->db_port = s->db_port;
    if (copy->state && obj->state) copy->state[DB_PORT].is_set = obj->state[DB_PORT].is_set;
    return copy;
}

/* ---- XML text with the companion sections ---------------------------------------- */

/* A text that grows up to the server's limit; a text beyond it fails. */
typedef struct xml_text {
    char* buf;
    size_t len;
    size_t cap;
    int failed;
} xml_text;

static void text_add(xml_text* t, const char* s) {
    if (t->failed || !s) return;
    size_t n = strlen(s);
    if (t->len + n > TV_UAC_SERVER_XML_MAX) {
        t->failed = 1;
        return;
    }
    if (t->len + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap : 4096;
        while (cap < t->len + n + 1) cap *= 2;
        if (cap > TV_UAC_SERVER_XML_MAX + 1) cap = TV_UAC_SERVER_XML_MAX + 1;
        char* grown = realloc(t->buf, cap);
        if (!grown) {
            tv_log_err("Server option data: no memory for %zu bytes", cap);
            t->failed = 1;
            return;
        }
        t->buf = grown;
        t->cap = cap;
    }
    memcpy(t->buf + t->len, s, n + 1);
    t->len += n;
}

static void text_add3(xml_text* t, const char* a, const char* b, const char* c) {
    text_add(t, a);
    text_add(t, b);
    text_add(t, c);
}

/* The text of one list element written with the sub-prefix, then freed. */
static void text_add_element(xml_text* t, tv_uac_object* element, const char* sub_prefix, const char* indent, int all,
                             tv_uac_serialize_filter filter) {
    char* inner = tv_uac_serialize_to_xml(element, sub_prefix, indent, all, filter);
    if (!inner) {
        t->failed = 1;
        return;
    }
    text_add(t, inner);
    free(inner);
}

/* The caller's filter while the server's own options are written. */
static __thread tv_uac_serialize_filter t_caller_filter;

static int skip_rule_options(const tv_uac_option_desc* desc, char* value, char* comment, const char* prefix,
                             const char* indent, int path_length) {
    if (strncmp(desc->name, "rproxy_rules_rule_", sizeof "rproxy_rules_rule_" - 1) == 0) return -1;
    if (t_caller_filter) return t_caller_filter(desc, value, comment, prefix, indent, path_length);
    tv_uac_option_text(desc, value, 1);
    return 0;
}

char* tv_uac_server_serialize_to_xml(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                                     tv_uac_serialize_filter filter) {
    tv_uac_server_options* s = as_server(obj);
    if (!s) return NULL;
    if (!prefix) prefix = "";
    if (!indent) indent = "";
    char* base;
    if (s->rproxy_rules) {
        /* The rule section below writes every rule in full; the server's own
         * view of the first rule would add it a second time. */
        t_caller_filter = filter;
        base = tv_uac_base_serialize_to_xml(obj, prefix, indent, all, skip_rule_options);
        t_caller_filter = NULL;
    } else {
        base = tv_uac_base_serialize_to_xml(obj, prefix, indent, all, filter);
    }
    if (!base) return NULL;
    /* Without companion sections the text is the base text as it is. */
    if (!s->providers && !s->processes && !s->rproxy_rules) return base;
    xml_text t = {NULL, 0, 0, 0};
    text_add(&t, base);
    free(base);
    char sub_prefix[256];
    snprintf(sub_prefix, sizeof sub_prefix, "%s%s%s", indent, indent, prefix);
    if (s->providers) {
        text_add3(&t, prefix, "<authentication>\n", NULL);
        for (tv_uac_provider_options* p = s->providers; p && !t.failed; p = p->next) {
            text_add3(&t, prefix, indent, "<provider>\n");
            text_add_element(&t, &p->base, sub_prefix, indent, all, filter);
            text_add3(&t, prefix, indent, "</provider>\n");
        }
        text_add3(&t, prefix, "</authentication>\n", NULL);
    }
    if (s->processes) {
        text_add3(&t, prefix, "<initd>\n", NULL);
        text_add3(&t, prefix, indent, "<processes>\n");
        for (tv_uac_process_options* p = s->processes; p && !t.failed; p = p->next) {
            text_add3(&t, prefix, indent, indent);
            text_add(&t, "<process>\n");
            text_add_element(&t, &p->base, sub_prefix, indent, all, filter);
            text_add3(&t, prefix, indent, indent);
            text_add(&t, "</process>\n");
        }
        text_add3(&t, prefix, indent, "</processes>\n");
        text_add3(&t, prefix, "</initd>\n", NULL);
    }
    if (s->rproxy_rules) {
        text_add3(&t, prefix, "<rproxy>\n", NULL);
        text_add3(&t, prefix, indent, "<rules>\n");
        for (tv_uac_rproxy_options* r = s->rproxy_rules; r && !t.failed; r = r->next) {
            text_add3(&t, prefix, indent, indent);
            text_add(&t, "<rule>\n");
            text_add_element(&t, &r->base, sub_prefix, indent, all, filter);
            text_add3(&t, prefix, indent, indent);
            text_add(&t, "</rule>\n");
        }
        text_add3(&t, prefix, indent, "</rules>\n");
        text_add3(&t, prefix, "</rproxy>\n", NULL);
    }
    if (t.failed) {
        free(t.buf);
        return NULL;
    }
    char* out = TV_UAC_STRDUP(t.buf ? t.buf : "", "Server option data");
    free(t.buf);
    return out;
}

/* ---- the class and its entry points ------------------------------------------------ */

tv_uac_class tv_uac_server_class = {
    .flags = {TV_UAC_CLASS_SERVER, 0},
    .parent = &tv_uac_base_class,
    .release = server_release,
    .ops =
        {
            .serialize_to_xml = tv_uac_server_serialize_to_xml,
            .get_defaults = tv_uac_server_get_defaults,
            .check_consistency = server_check_consistency,
            .duplicate = server_duplicate,
            .post_create = server_post_create,
            .release_children = server_release_children,
            .on_member_changed = server_on_member_changed,
        },
    .options = tv_uac_server_defs,
    .option_count = TV_UAC_SERVER_OPTION_COUNT,
    .class_name = "server",
    .object_size = sizeof(tv_uac_server_options),
};

tv_uac_object* tv_uac_create_server_object(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                           int alternates, const tv_tree* vars) {
    tv_uac_server_options* s = tv_uac_server_create_common(storage, nodes, alternates, vars);
    if (!s) return NULL;
    server_post_create(&s->base, set, nodes, flags);
    server_on_member_changed(&s->base);
    return &s->base;
}

tv_uac_server_options* tv_uac_get_server_options(tv_uac_server_options* obj, struct tv_uac_conf_set* set) {
    tv_uac_node_set nodes = set ? tv_uac_alloc_root_node(set, tv_uac_tag_index("server"), TV_UAC_PATH_END) : NULL;
    tv_uac_object* o = tv_uac_create_server_object(obj, set, nodes, 0, 0, NULL);
    free(nodes);
    return (tv_uac_server_options*)o;
}

/* ---- the cached server object of the current set ---------------------------------- */

static pthread_mutex_t g_server_cache_lock = PTHREAD_MUTEX_INITIALIZER;
static tv_uac_server_options* g_server_cached;
static int g_cleanup_registered;

/* Drops the cached object: another set is being installed, or the set it
 * was read from is being released. */
static void drop_cached(void) {
    pthread_mutex_lock(&g_server_cache_lock);
    tv_uac_server_options* old = g_server_cached;
    __atomic_store_n(&g_server_cached, NULL, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_server_cache_lock);
    if (old) tv_uac_object_free(&old->base, 1);
}

static void drop_cached_at_end(void* arg) {
    (void)arg;
    pthread_mutex_lock(&g_server_cache_lock);
    g_cleanup_registered = 0;
    pthread_mutex_unlock(&g_server_cache_lock);
    drop_cached();
}

tv_uac_server_options* tv_uac_get_server_options_cached(void) {
    tv_uac_server_options* s = __atomic_load_n(&g_server_cached, __ATOMIC_ACQUIRE);
    if (s) return s;
    pthread_mutex_lock(&g_server_cache_lock);
    s = g_server_cached;
    if (!s) {
        /* Installing a set drops the object before the old set goes. */
        tv_uac_set_change_hook(drop_cached);
        if (!g_cleanup_registered) {
            tv_uac_register_cleanup(drop_cached_at_end, NULL);
            g_cleanup_registered = 1;
        }
        s = tv_uac_get_server_options(NULL, tv_uac_current_conf_set());
        __atomic_store_n(&g_server_cached, s, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_server_cache_lock);
    return s;
}
