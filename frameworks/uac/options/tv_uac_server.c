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
#include "tv_uac_rows.h"
#include "tvplatform/tv_log.h"

#define S(field, type, path, def, values) \
    { #field, type, path, def, values, offsetof(tv_uac_server_options, field) }

#define LOG_LEVELS "disable:0;log:1;dbg1:2;dbg2:3"
#define CIPHERS "ECDH+AESGCM:DH+AESGCM:ECDH+AES256:DH+AES256:ECDH+AES128:DH+AES:RSA+AESGCM:RSA+AES:!aNULL:!MD5:!DSS"
#define TLS_PROTOCOLS "tlsv1:3;tlsv1.1:4;tlsv1.2:5;"

/* Option numbers of the class, in table order. */
#define SERVER_FIRST_NUMBER 236

enum {
    T_LOOKUP = TV_UAC_LOOKUP,
    T_BOOL = TV_UAC_BOOLEAN,
    T_U64 = TV_UAC_UINT64,
    T_U32 = TV_UAC_UINT32,
    T_DOUBLE = TV_UAC_DOUBLE,
    T_TIME = TV_UAC_TIME,
    T_TEXT = TV_UAC_TRIMMED_CHAR_PTR,
    T_BLANK = TV_UAC_BLANKABLE_CHAR_PTR
};

static const tv_uac_row k_rows[] = {
    /* identity, API listener and transfer defaults */
    S(server_name, T_TEXT, "", NULL, NULL),
    S(sync_setup_server_name, T_TEXT, "", NULL, NULL),
    S(workers, T_U32, "", "20", NULL),
    S(preview_dir, T_TEXT, "", NULL, NULL),
    S(transfers_multi_session_default, T_U32, "", "1", NULL),
    S(transfers_retry_duration, T_TIME, "", "20M", NULL),
    S(transfers_retry_all_failures, T_BOOL, "", "false", NULL),
    S(listen, T_TEXT, "", NULL, NULL),
    S(http_port, T_U32, "", "9091", NULL),
    S(https_port, T_U32, "", "9092", NULL),
    S(enable_http, T_BOOL, "", "false", NULL),
    S(enable_https, T_BOOL, "", "true", NULL),
    S(node_id, T_TEXT, "", NULL, NULL),
    S(cluster_id, T_TEXT, "", NULL, NULL),
    S(cert_file, T_TEXT, "", NULL, NULL),
    S(log_api_activity, T_BOOL, "", "false", NULL),
    S(ssh_host_key_fingerprint, T_TEXT, "", NULL, NULL),
    S(ssh_host_key_path, T_TEXT, "", NULL, NULL),
    S(ssh_port, T_U32, "", "33001", NULL),
    S(max_response_entries, T_U32, "", "1000", NULL),
    S(max_response_time_sec, T_U32, "", "10", NULL),
    S(max_request_file_create_size_kb, T_U32, "", "1024", NULL),
    /* node database */
    S(db_dir, T_TEXT, "", NULL, NULL),
    S(db_log_dir, T_TEXT, "", "", NULL),
    S(db_host, T_TEXT, "", "localhost", NULL),
    S(db_port, T_U32, "", "redis default", "0;redis default:31415;spankv default:36001;spandb default:36001"),
    S(db_type, T_LOOKUP, "", "redis", "redis:0;spankv:1;spandb:1"),
    S(db_backup_mode, T_LOOKUP, "", "deflt", "deflt:0"),
    S(db_bind_ip_address, T_TEXT, "", "127.0.0.1", NULL),
    S(db_config_save, T_TEXT, "", "900 1", NULL),
    S(db_connection_timeout, T_TIME, "", "20S", NULL),
    S(db_load_timeout, T_TIME, "", "10M", NULL),
    /* cluster store */
    S(spankv_sstore_type, T_LOOKUP, "spankv/sstore/type", "redis", "redis:0;consul:1;others:2"),
    S(spankv_sstore_host, T_TEXT, "spankv/sstore/host", "127.0.0.1", NULL),
    S(spankv_sstore_port, T_U32, "spankv/sstore/port", "31415", NULL),
    S(spankv_instance_type, T_LOOKUP, "spankv/instance_type", "redis", "redis:0;others:1"),
    S(spankv_npartitions, T_U32, "spankv/npartitions", "0", NULL),
    S(spankv_nreplicas, T_U32, "spankv/nreplicas", "0", NULL),
    S(spankv_max_mem, T_U64, "spankv/max_mem", "0", NULL),
    S(spankv_baseport, T_U32, "spankv/baseport", "43001", NULL),
    S(spankv_autorecovery_delay_secs, T_U32, "spankv/autorecovery_delay_secs", "0", NULL),
    S(spankv_autorebalance_delay_secs, T_U32, "spankv/autorebalance/delay_secs", "0", NULL),
    S(spankv_autorebalance_sync_perc, T_DOUBLE, "spankv/autorebalance/sync_perc", "0", NULL),
    S(spankv_instance_conf_redis_save, T_BLANK, "spankv/instance_conf/redis/save", "", NULL),
    S(spankv_instance_conf_redis_appendonly, T_TEXT, "spankv/instance_conf/redis/appendonly", "no", NULL),
    S(spankv_instance_conf_redis_appendfsync, T_TEXT, "spankv/instance_conf/redis/appendfsync", "everysec", NULL),
    S(spankv_proxy_backlog, T_U32, "spankv/proxy_backlog", "512", NULL),
    S(spankv_proxy_memory_chunk_size, T_U32, "spankv/proxy_memory_chunk_size", "16384", NULL),
    S(spankv_proxy_memory_limit, T_U64, "spankv/proxy_memory_limit", "0", NULL),
    /* activity records, file listings and storage root */
    S(activity_logging, T_BOOL, "", "false", NULL),
    S(activity_event_logging, T_BOOL, "", "false", NULL),
    S(activity_retention, T_TIME, "", "36H", NULL),
    S(activity_log_queue_timeout, T_TIME, "", "5M", NULL),
    S(activity_bandwidth_retention, T_TIME, "", "15M", NULL),
    S(activity_cleanup_interval, T_TIME, "", "1H", NULL),
    S(activity_transfer_timeout, T_TIME, "", "15M", NULL),
    S(activity_files_max, T_U64, "", "100000", NULL),
    S(activity_bandwidth_logging, T_BOOL, "", "false", NULL),
    S(activity_fnid_batch_allocate_increment, T_U64, "", "1000", NULL),
    S(files_prefetch_count, T_U64, "", "10000", NULL),
    S(files_max_count, T_U64, "", "100000", NULL),
    S(files_cache_ttl, T_TIME, "", "5M", NULL),
    S(files_cleanup_interval, T_TIME, "", "6H", NULL),
    S(files_recursive_counts_update_interval, T_TIME, "", "1H", NULL),
    S(files_recursive_counts_workers, T_U32, "", "0", NULL),
    S(files_filelock_enabled, T_BOOL, "", "false", NULL),
    S(files_filelock_restriction, T_LOOKUP, "", "none", "none:0;write:1"),
    S(key_value_parameters, T_TEXT, "", NULL, NULL),
    S(retain_storage_root, T_BOOL, "", "false", NULL),
    S(retain_storage_root_url, T_TEXT, "", NULL, NULL),
    S(retain_storage_root_expiration, T_TIME, "", "120m", NULL),
    S(content_protection_allowed, T_BOOL, "", "false", NULL),
    /* forward proxy and reverse proxy */
    S(proxy_enabled, T_BOOL, "proxy/enabled", "false", NULL),
    S(proxy_authentication, T_BOOL, "proxy/authentication", "false", NULL),
    S(proxy_bind_ip_address, T_TEXT, "proxy/bind_ip_address", "0.0.0.0", NULL),
    S(proxy_bind_ip_netmask, T_TEXT, "proxy/bind_ip_netmask", NULL, NULL),
    S(proxy_port_range_low, T_U32, "proxy/port_range_low", "5000", NULL),
    S(proxy_port_range_high, T_U32, "proxy/port_range_high", "10000", NULL),
    S(proxy_cleanup_interval, T_U32, "proxy/cleanup_interval", "0", NULL),
    S(proxy_keepalive_interval, T_U32, "proxy/keepalive_interval", "0", NULL),
    S(proxy_session_timeout, T_U32, "proxy/session_timeout", "0", NULL),
    S(rproxy_enabled, T_BOOL, "rproxy/enabled", "false", NULL),
    S(rproxy_log_level, T_U32, "rproxy/log_level", "0", NULL),
    S(rproxy_log_directory, T_TEXT, "rproxy/log_directory", NULL, NULL),
    S(rproxy_rules_rule_proxy_port, T_U32, "rproxy/rules/rule/proxy_port", "33001", NULL),
    S(rproxy_rules_rule_host, T_TEXT, "rproxy/rules/rule/host", NULL, NULL),
    S(rproxy_rules_rule_bind_source_address, T_TEXT, "rproxy/rules/rule/bind_source_address", NULL, NULL),
    S(rproxy_rules_rule_squash_user, T_TEXT, "rproxy/rules/rule/squash_user", NULL, NULL),
    S(rproxy_rules_rule_keyfile, T_TEXT, "rproxy/rules/rule/keyfile", NULL, NULL),
    S(rproxy_rules_rule_src_port_filtering, T_BOOL, "rproxy/rules/rule/src_port_filtering", "false", NULL),
    S(rproxy_rules_rule_udp_port_reuse, T_BOOL, "rproxy/rules/rule/udp_port_reuse", "true", NULL),
    /* init, run and watch daemons */
    S(initd_user, T_TEXT, "initd/user", NULL, NULL),
    S(initd_db_dir, T_TEXT, "initd/db_dir", NULL, NULL),
    S(initd_db_log_dir, T_TEXT, "initd/db_log_dir", NULL, NULL),
    S(initd_db_port, T_U32, "initd/db_port", "31416", NULL),
    S(initd_log_dir, T_TEXT, "initd/log_directory", NULL, NULL),
    S(initd_log_level, T_LOOKUP, "initd/log_level", "log", LOG_LEVELS),
    S(rund_log_dir, T_TEXT, "rund/log_directory", NULL, NULL),
    S(rund_log_level, T_LOOKUP, "rund/log_level", "log", LOG_LEVELS),
    S(rund_db_spec, T_TEXT, "rund/db_spec", "redis:127.0.0.1:31415", NULL),
    S(watch_log_dir, T_TEXT, "watch/log_directory", NULL, NULL),
    S(watch_log_level, T_LOOKUP, "watch/log_level", "log", LOG_LEVELS),
    S(watch_db_spec, T_TEXT, "watch/db_spec", "redis:127.0.0.1:31415", NULL),
    S(watchd_max_directories, T_U32, "watch/watchd/max_directories", "1000000", NULL),
    S(watchd_max_snapshots, T_U32, "watch/watchd/max_snapshots", "10000", NULL),
    S(watchd_snapshot_min_interval, T_TIME, "watch/watchd/snapshot_min_interval", "3S", NULL),
    S(watchd_snapshot_min_changes, T_U32, "watch/watchd/snapshot_min_changes", "100", NULL),
    S(watchd_scan_period, T_TIME, "watch/watchd/scan_period", "30M", NULL),
    S(watchfolderd_remote_tmpdir_conf, T_LOOKUP, "watch/watchfolderd/remote_tmpdir_conf", "hide", "hide:0;show:1"),
    S(watchfolderd_purge_drops_max_age, T_TIME, "watch/watchfolderd/purge_drops_max_age", "24H", NULL),
    S(watchfolderd_purge_drops_max_files, T_U64, "watch/watchfolderd/purge_drops_max_files", "0x7FFFFFFFFFFFFFFF",
      NULL),
    S(watchfolderd_raw_options, T_LOOKUP, "watch/watchfolderd/raw_options", "disable", "disable:0;enable:1"),
    /* TLS and node behaviour; TLS 1.2 is the default protocol */
    S(ssl_ciphers, T_TEXT, "", CIPHERS, NULL),
    S(drex_ciphers, T_TEXT, "", NULL, NULL),
    S(drex_macs, T_TEXT, "", NULL, NULL),
    S(allow_reload, T_BOOL, "", "true", NULL),
    S(force_usage_enabled, T_BOOL, "", "false", NULL),
    S(ssl_protocol, T_LOOKUP, "", "tlsv1.2", TLS_PROTOCOLS),
};

#define ROW_COUNT (sizeof k_rows / sizeof k_rows[0])
_Static_assert(ROW_COUNT == TV_UAC_SERVER_OPTION_COUNT, "the server class has 118 options");

static tv_uac_option_def g_defs[ROW_COUNT];
static int g_paths[ROW_COUNT * (TV_UAC_ROW_PATH_MAX + 1)];
static int g_db_port = -1;

static void server_class_init(tv_uac_class* cls) {
    tv_uac_rows_to_defs(k_rows, ROW_COUNT, SERVER_FIRST_NUMBER, g_defs, g_paths);
    cls->options = g_defs;
    cls->option_count = ROW_COUNT;
    g_db_port = tv_uac_def_index(cls, "db_port");
}

static tv_uac_server_options* as_server(tv_uac_object* obj) {
    return tv_uac_is_instance(obj, TV_UAC_CLASS_SERVER) ? (tv_uac_server_options*)obj : NULL;
}

static int g_defaults_done;

static tv_uac_object* server_get_defaults(void) { return tv_uac_rows_defaults(&tv_uac_server_class, &g_defaults_done); }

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
    if (!s || g_db_port < 0 || !obj->state) return TV_OK;
    if (obj->state[g_db_port].found || s->db_port_given) return TV_OK;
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
    s->db_port_given = g_db_port >= 0 && obj->state && obj->state[g_db_port].found;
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
    if (copy->state && g_db_port >= 0) copy->state[g_db_port].is_set = obj->state[g_db_port].is_set;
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
    if (!s->providers && !s->processes && !s->rproxy_rules) {
        if (strlen(base) > TV_UAC_SERVER_XML_MAX) {
            free(base);
            return NULL;
        }
        return base;
    }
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
    .class_init = server_class_init,
    .ops =
        {
            .serialize_to_xml = tv_uac_server_serialize_to_xml,
            .get_defaults = server_get_defaults,
            .check_consistency = server_check_consistency,
            .duplicate = server_duplicate,
            .post_create = server_post_create,
            .release_children = server_release_children,
            .on_member_changed = server_on_member_changed,
        },
    .class_name = "server",
    .object_size = sizeof(tv_uac_server_options),
};

tv_uac_object* tv_uac_create_server_object(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                           int alternates, const tv_tree* vars) {
    server_get_defaults();
    return tv_uac_object_create(&tv_uac_server_class, storage, set, nodes, flags, alternates, vars);
}

tv_uac_server_options* tv_uac_get_server_options(tv_uac_server_options* obj, struct tv_uac_conf_set* set) {
    tv_uac_node_set nodes = set ? tv_uac_alloc_root_node(set, tv_uac_tag_index("server"), TV_UAC_PATH_END) : NULL;
    tv_uac_object* o = tv_uac_create_server_object(obj, set, nodes, 0, 0, NULL);
    free(nodes);
    return (tv_uac_server_options*)o;
}

/* ---- the cached server object of the current set ---------------------------------- */

static pthread_mutex_t g_cache_lock = PTHREAD_MUTEX_INITIALIZER;
static tv_uac_server_options* g_cached;
static int g_cleanup_registered;

/* Drops the cached object: another set is being installed, or the set it
 * was read from is being released. */
static void drop_cached(void) {
    pthread_mutex_lock(&g_cache_lock);
    tv_uac_server_options* old = g_cached;
    __atomic_store_n(&g_cached, NULL, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_cache_lock);
    if (old) tv_uac_object_free(&old->base, 1);
}

static void drop_cached_at_end(void* arg) {
    (void)arg;
    pthread_mutex_lock(&g_cache_lock);
    g_cleanup_registered = 0;
    pthread_mutex_unlock(&g_cache_lock);
    drop_cached();
}

tv_uac_server_options* tv_uac_get_server_options_cached(void) {
    tv_uac_server_options* s = __atomic_load_n(&g_cached, __ATOMIC_ACQUIRE);
    if (s) return s;
    pthread_mutex_lock(&g_cache_lock);
    s = g_cached;
    if (!s) {
        /* Installing a set drops the object before the old set goes. */
        tv_uac_set_change_hook(drop_cached);
        if (!g_cleanup_registered) {
            tv_uac_register_cleanup(drop_cached_at_end, NULL);
            g_cleanup_registered = 1;
        }
        s = tv_uac_get_server_options(NULL, tv_uac_current_conf_set());
        __atomic_store_n(&g_cached, s, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_cache_lock);
    return s;
}
