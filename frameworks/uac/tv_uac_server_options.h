/* The "server" and "client" option classes with the server's companion lists
 * (authentication providers, init processes, reverse-proxy rules), the
 * catalogue classes "http_server", "database" and "central_server", and the
 * cached server object of the process's current configuration set.
 *
 * Threads: as for every option object, an object belongs to one thread at a
 * time. The cached server object is built once per installed set under its
 * own lock and may be read from several threads; it stays valid until
 * another set is installed with tv_uac_install_conf_set (or the process set
 * is released), which drops it together with the set it was read from. */
#ifndef TV_UAC_SERVER_OPTIONS_H
#define TV_UAC_SERVER_OPTIONS_H

#include "tv_uac_options.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tv_uac_conf_set;

/* Bytes of an expanded path. */
#define TV_UAC_EXPANDED_PATH 520
/* Longest XML text of a server object with its companion sections. */
#define TV_UAC_SERVER_XML_MAX 65535

/* ---- companion lists of the server ------------------------------------------ */

typedef struct tv_uac_provider_options {
    tv_uac_object base;
    struct tv_uac_provider_options* next;
    char* type;
    char* spec;
    char* squash_user;
} tv_uac_provider_options;

typedef struct tv_uac_process_options {
    tv_uac_object base;
    struct tv_uac_process_options* next;
    char* start;
    char* stop;
    char* status;
    char* setup;
} tv_uac_process_options;

typedef struct tv_uac_rproxy_options {
    tv_uac_object base;
    struct tv_uac_rproxy_options* next;
    uint32_t proxy_port;
    char* host;
    char* hosts; /* string list of the "host" items inside "hosts" */
    char* squash_user;
    char* keyfile;
    int32_t src_port_filtering;
    char* balancing;
} tv_uac_rproxy_options;

extern tv_uac_class tv_uac_provider_class;
extern tv_uac_class tv_uac_process_class;
extern tv_uac_class tv_uac_rproxy_class;

/* One object per element (a node set holding only it); "post" is unused. */
tv_uac_object* tv_uac_provider_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                      int alternates, const tv_tree* vars);
tv_uac_object* tv_uac_process_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                     int alternates, const tv_tree* vars);
tv_uac_object* tv_uac_rproxy_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                    int alternates, const tv_tree* vars);

/* The list builders: the first object of a new list in document order, or
 * null when nothing matches. With a type pattern only the providers whose
 * type matches it; when none does, one default provider of that type. With
 * variables the rule builder keeps only the best-fitting rule. */
tv_uac_provider_options* tv_uac_get_provider_options(struct tv_uac_conf_set* set, const tv_tree* vars,
                                                     const char* type_pattern);
tv_uac_process_options* tv_uac_get_process_options(struct tv_uac_conf_set* set, const tv_tree* vars);
tv_uac_rproxy_options* tv_uac_get_rproxy_options(struct tv_uac_conf_set* set, const tv_tree* vars);

/* ---- server ------------------------------------------------------------------- */

typedef struct tv_uac_server_options {
    tv_uac_object base;
    struct tv_uac_server_options* next; /* always null */
    tv_uac_provider_options* providers;
    tv_uac_process_options* processes;
    tv_uac_rproxy_options* rproxy_rules;
    /* identity, API listener and transfer defaults */
    char* server_name;
    char* sync_setup_server_name;
    uint32_t workers;
    char* preview_dir;
    uint32_t transfers_multi_session_default;
    tv_uac_time transfers_retry_duration;
    int32_t transfers_retry_all_failures;
    char* listen;
    uint32_t http_port;
    uint32_t https_port;
    int32_t enable_http;
    int32_t enable_https;
    char* node_id;
    char* cluster_id;
    char* cert_file;
    int32_t log_api_activity;
    char* ssh_host_key_fingerprint;
    char* ssh_host_key_path;
    uint32_t ssh_port;
    uint32_t max_response_entries;
    uint32_t max_response_time_sec;
    uint32_t max_request_file_create_size_kb;
    /* node database */
    char* db_dir;
    char* db_log_dir;
    char* db_host;
    uint32_t db_port;
    int32_t db_type;
    int32_t db_backup_mode;
    char* db_bind_ip_address;
    char* db_config_save;
    tv_uac_time db_connection_timeout;
    tv_uac_time db_load_timeout;
    /* cluster store */
    int32_t spankv_sstore_type;
    char* spankv_sstore_host;
    uint32_t spankv_sstore_port;
    int32_t spankv_instance_type;
    uint32_t spankv_npartitions;
    uint32_t spankv_nreplicas;
    uint64_t spankv_max_mem;
    uint32_t spankv_baseport;
    uint32_t spankv_autorecovery_delay_secs;
    uint32_t spankv_autorebalance_delay_secs;
    double spankv_autorebalance_sync_perc;
    char* spankv_instance_conf_redis_save;
    char* spankv_instance_conf_redis_appendonly;
    char* spankv_instance_conf_redis_appendfsync;
    uint32_t spankv_proxy_backlog;
    uint32_t spankv_proxy_memory_chunk_size;
    uint64_t spankv_proxy_memory_limit;
    /* activity records, file listings and storage root */
    int32_t activity_logging;
    int32_t activity_event_logging;
    tv_uac_time activity_retention;
    tv_uac_time activity_log_queue_timeout;
    tv_uac_time activity_bandwidth_retention;
    tv_uac_time activity_cleanup_interval;
    tv_uac_time activity_transfer_timeout;
    uint64_t activity_files_max;
    int32_t activity_bandwidth_logging;
    uint64_t activity_fnid_batch_allocate_increment;
    uint64_t files_prefetch_count;
    uint64_t files_max_count;
    tv_uac_time files_cache_ttl;
    tv_uac_time files_cleanup_interval;
    tv_uac_time files_recursive_counts_update_interval;
    uint32_t files_recursive_counts_workers;
    int32_t files_filelock_enabled;
    int32_t files_filelock_restriction;
    char* key_value_parameters;
    int32_t retain_storage_root;
    char* retain_storage_root_url;
    tv_uac_time retain_storage_root_expiration;
    int32_t content_protection_allowed;
    /* forward proxy and reverse proxy */
    int32_t proxy_enabled;
    int32_t proxy_authentication;
    char* proxy_bind_ip_address;
    char* proxy_bind_ip_netmask;
    uint32_t proxy_port_range_low;
    uint32_t proxy_port_range_high;
    uint32_t proxy_cleanup_interval;
    uint32_t proxy_keepalive_interval;
    uint32_t proxy_session_timeout;
    int32_t rproxy_enabled;
    uint32_t rproxy_log_level;
    char* rproxy_log_directory;
    uint32_t rproxy_rules_rule_proxy_port;
    char* rproxy_rules_rule_host;
    char* rproxy_rules_rule_bind_source_address;
    char* rproxy_rules_rule_squash_user;
    char* rproxy_rules_rule_keyfile;
    int32_t rproxy_rules_rule_src_port_filtering;
    int32_t rproxy_rules_rule_udp_port_reuse;
    /* init, run and watch daemons */
    char* initd_user;
    char* initd_db_dir;
    char* initd_db_log_dir;
    uint32_t initd_db_port;
    char* initd_log_dir;
    int32_t initd_log_level;
    char* rund_log_dir;
    int32_t rund_log_level;
    char* rund_db_spec;
    char* watch_log_dir;
    int32_t watch_log_level;
    char* watch_db_spec;
    uint32_t watchd_max_directories;
    uint32_t watchd_max_snapshots;
    tv_uac_time watchd_snapshot_min_interval;
    uint32_t watchd_snapshot_min_changes;
    tv_uac_time watchd_scan_period;
    int32_t watchfolderd_remote_tmpdir_conf;
    tv_uac_time watchfolderd_purge_drops_max_age;
    uint64_t watchfolderd_purge_drops_max_files;
    int32_t watchfolderd_raw_options;
    /* TLS and node behaviour */
    char* ssl_ciphers;
    char* drex_ciphers;
    char* drex_macs;
    int32_t allow_reload;
    int32_t force_usage_enabled;
    int32_t ssl_protocol;
    /* set when the configuration gave db_port (kept by a copy) */
    int db_port_given;
} tv_uac_server_options;

extern tv_uac_class tv_uac_server_class;

/* The number of server options. */
#define TV_UAC_SERVER_OPTION_COUNT 118

tv_uac_object* tv_uac_create_server_object(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                           int alternates, const tv_tree* vars);
/* From every "server" element of the set; a null set, or none, gives every
 * default. Null only when memory runs out. Release with tv_uac_object_free. */
tv_uac_server_options* tv_uac_get_server_options(tv_uac_server_options* obj, struct tv_uac_conf_set* set);
/* The base text, then the "authentication", "initd" and "rproxy" sections of
 * the lists that are not empty; null when it would need more than
 * TV_UAC_SERVER_XML_MAX characters. The caller frees the text. */
char* tv_uac_server_serialize_to_xml(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                                     tv_uac_serialize_filter filter);
/* The server object of the current configuration set, built on first use and
 * rebuilt after another set is installed; not to be released by the caller.
 * Null only when memory runs out. */
tv_uac_server_options* tv_uac_get_server_options_cached(void);

/* ---- client -------------------------------------------------------------------- */

typedef struct tv_uac_client_options {
    tv_uac_object base;
    char expanded_ssh_key[TV_UAC_EXPANDED_PATH];
    int32_t mirra_management_activity_logging;
    int32_t mirra_kvstore_activity_logging;
    char* ssl_ciphers;
    char* ssh_ciphers;
    char* ssh_macs;
    char* drex_ciphers;
    char* drex_macs;
    char* ssh_key;
    int32_t transport_cipher;
    int32_t ssl_protocol;
} tv_uac_client_options;

extern tv_uac_class tv_uac_client_class;

tv_uac_object* tv_uac_create_client_object(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                           int alternates, const tv_tree* vars);
/* From every "client" element of the set; a null set, or none, gives every
 * default. Null only when memory runs out. */
tv_uac_client_options* tv_uac_get_client_options(tv_uac_client_options* obj, struct tv_uac_conf_set* set);

/* ---- catalogue classes -------------------------------------------------------- */

typedef struct tv_uac_http_server_options {
    tv_uac_object base;
    char* cert_file;
    char* key_file;
    char* bind_address;
    char* mgmt_address;
    int32_t restartable_transfers;
    uint64_t session_activity_timeout;
    uint32_t http_port;
    uint32_t https_port;
    int32_t enable_http;
    int32_t enable_https;
    int32_t persistent_connection;
    int32_t listen_backlog;
} tv_uac_http_server_options;

typedef struct tv_uac_database_options {
    tv_uac_object base;
    char* adapter;
    char* server;
    uint32_t port;
    char* user;
    char* password; /* secret: masked, never serialised nor written to conf.d */
    char* database_name;
    uint32_t threads;
    int32_t exit_on_database_error;
    int32_t session_progress;
    uint64_t session_progress_interval;
    int32_t file_events;
    int32_t file_progress;
    int32_t file_errors;
    uint64_t file_progress_interval;
    uint64_t files_per_session;
    int32_t ignore_empty_files;
    int32_t ignore_skipped_files;
    int32_t ignore_no_transfer_files;
    int32_t rate_events;
    int32_t node_registration;
    uint32_t buffer_capacity;
} tv_uac_database_options;

typedef struct tv_uac_central_server_options {
    tv_uac_object base;
    char persistent_store_path_expanded[TV_UAC_EXPANDED_PATH];
    char transfer_list_path_expanded[TV_UAC_EXPANDED_PATH];
    char* address;
    uint32_t port;
    int32_t backlog;
    int32_t schema_validation;
    int32_t raw_options;
    int32_t mgmt_backlog;
    uint32_t mgmt_port;
    char* transfer_list_path;
    int32_t persistent_store;
    char* persistent_store_path;
    uint32_t persistent_store_max_age;
    int32_t persistent_store_on_error;
    uint32_t event_buffer_capacity;
    int32_t event_buffer_overrun;
    int32_t compact_on_startup;
    uint64_t files_per_session;
    int32_t file_errors;
    int32_t ignore_empty_files;
    int32_t ignore_skipped_files;
    int32_t ignore_no_transfer_files;
    int32_t db_synchronous;
    int32_t db_journal;
} tv_uac_central_server_options;

extern tv_uac_class tv_uac_http_server_class;
extern tv_uac_class tv_uac_database_class;
extern tv_uac_class tv_uac_central_server_class;

/* A null node set gives every default. */
tv_uac_object* tv_uac_http_server_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                         int alternates, const tv_tree* vars);
tv_uac_object* tv_uac_database_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                      int alternates, const tv_tree* vars);
/* path_vars (may be null) expands the variables of the two path options into
 * their "_expanded" buffers; vars is merged into the object's own tree. */
tv_uac_object* tv_uac_central_server_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes,
                                            const tv_tree* path_vars, int alternates, const tv_tree* vars);

#ifdef __cplusplus
}
#endif

#endif
