/* The catalogue classes "http_server", "database" and "central_server":
 * option classes whose elements the caller finds and hands over as a node
 * set. The central server expands the variables of its two paths. */
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tv_uac_rows.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"

#define H(field, type, def) \
    { #field, type, "", def, NULL, offsetof(tv_uac_http_server_options, field) }
#define D(field, type, def, values) \
    { #field, type, "", def, values, offsetof(tv_uac_database_options, field) }
#define Z(field, type, def, values) \
    { #field, type, "", def, values, offsetof(tv_uac_central_server_options, field) }

#define UNLIMITED "0;Unlimited:0xFFFFFFFF"
#define SWITCH "disable:0;enable:1"

static const tv_uac_row k_http_rows[] = {
    H(cert_file, TV_UAC_TRIMMED_CHAR_PTR, NULL),
    H(key_file, TV_UAC_TRIMMED_CHAR_PTR, NULL),
    H(bind_address, TV_UAC_TRIMMED_CHAR_PTR, "0.0.0.0"),
    H(mgmt_address, TV_UAC_TRIMMED_CHAR_PTR, NULL),
    H(restartable_transfers, TV_UAC_BOOLEAN, "true"),
    H(session_activity_timeout, TV_UAC_UINT64, "20"),
    H(http_port, TV_UAC_UINT32, "8080"),
    H(https_port, TV_UAC_UINT32, "8443"),
    H(enable_http, TV_UAC_BOOLEAN, "false"),
    H(enable_https, TV_UAC_BOOLEAN, "false"),
    H(persistent_connection, TV_UAC_BOOLEAN, "false"),
    H(listen_backlog, TV_UAC_INT32, "20"),
};

static const tv_uac_row k_database_rows[] = {
    D(adapter, TV_UAC_TRIMMED_CHAR_PTR, "mysql", NULL),
    D(server, TV_UAC_TRIMMED_CHAR_PTR, "127.0.0.1", NULL),
    D(port, TV_UAC_UINT32, "4406", NULL),
    D(user, TV_UAC_TRIMMED_CHAR_PTR, NULL, NULL),
    D(password, TV_UAC_TRIMMED_CHAR_PTR, NULL, NULL),
    D(database_name, TV_UAC_TRIMMED_CHAR_PTR, NULL, NULL),
    D(threads, TV_UAC_UINT32, "1", NULL),
    D(exit_on_database_error, TV_UAC_BOOLEAN, "false", NULL),
    D(session_progress, TV_UAC_BOOLEAN, "true", NULL),
    D(session_progress_interval, TV_UAC_UINT64, "1", NULL),
    D(file_events, TV_UAC_BOOLEAN, "true", NULL),
    D(file_progress, TV_UAC_BOOLEAN, "true", NULL),
    D(file_errors, TV_UAC_BOOLEAN, "true", NULL),
    D(file_progress_interval, TV_UAC_UINT64, "1", NULL),
    D(files_per_session, TV_UAC_UINT64, "0", NULL),
    D(ignore_empty_files, TV_UAC_BOOLEAN, "false", NULL),
    D(ignore_skipped_files, TV_UAC_BOOLEAN, "false", NULL),
    D(ignore_no_transfer_files, TV_UAC_BOOLEAN, "false", NULL),
    D(rate_events, TV_UAC_BOOLEAN, "true", NULL),
    D(node_registration, TV_UAC_BOOLEAN, "true", NULL),
    D(buffer_capacity, TV_UAC_UINT32, "150000", UNLIMITED),
};

static const tv_uac_row k_central_rows[] = {
    Z(address, TV_UAC_TRIMMED_CHAR_PTR, "127.0.0.1", NULL),
    Z(port, TV_UAC_UINT32, "40001", NULL),
    Z(backlog, TV_UAC_INT32, "200", NULL),
    Z(schema_validation, TV_UAC_LOOKUP, "enable", SWITCH),
    Z(raw_options, TV_UAC_LOOKUP, "disable", SWITCH),
    Z(mgmt_backlog, TV_UAC_INT32, "200", NULL),
    Z(mgmt_port, TV_UAC_UINT32, "0", NULL),
    Z(transfer_list_path, TV_UAC_TRIMMED_CHAR_PTR, "", NULL),
    Z(persistent_store, TV_UAC_LOOKUP, "enable", SWITCH),
    Z(persistent_store_path, TV_UAC_TRIMMED_CHAR_PTR, "", NULL),
    Z(persistent_store_max_age, TV_UAC_UINT32, "86400", UNLIMITED),
    Z(persistent_store_on_error, TV_UAC_LOOKUP, "ignore", "ignore:0;exit:1"),
    Z(event_buffer_capacity, TV_UAC_UINT32, "1000", NULL),
    Z(event_buffer_overrun, TV_UAC_LOOKUP, "block", "drop:0;block:1"),
    Z(compact_on_startup, TV_UAC_LOOKUP, "enable", SWITCH),
    Z(files_per_session, TV_UAC_UINT64, "1000000", NULL),
    Z(file_errors, TV_UAC_BOOLEAN, "true", NULL),
    Z(ignore_empty_files, TV_UAC_BOOLEAN, "true", NULL),
    Z(ignore_skipped_files, TV_UAC_BOOLEAN, "true", NULL),
    Z(ignore_no_transfer_files, TV_UAC_BOOLEAN, "true", NULL),
    Z(db_synchronous, TV_UAC_LOOKUP, "off", "off:0;normal:1;full:2"),
    Z(db_journal, TV_UAC_LOOKUP, "wal", "wal:0;delete:1;truncate:2;persist:3;memory:4"),
};

#define COUNT(rows) (sizeof rows / sizeof rows[0])
#define PATHS(rows) (COUNT(rows) * (TV_UAC_ROW_PATH_MAX + 1))

static tv_uac_option_def g_http_defs[COUNT(k_http_rows)];
static int g_http_paths[PATHS(k_http_rows)];
static tv_uac_option_def g_database_defs[COUNT(k_database_rows)];
static int g_database_paths[PATHS(k_database_rows)];
static tv_uac_option_def g_central_defs[COUNT(k_central_rows)];
static int g_central_paths[PATHS(k_central_rows)];

static void http_class_init(tv_uac_class* cls) {
    tv_uac_rows_to_defs(k_http_rows, COUNT(k_http_rows), 367, g_http_defs, g_http_paths);
    cls->options = g_http_defs;
    cls->option_count = COUNT(k_http_rows);
}

static void database_class_init(tv_uac_class* cls) {
    tv_uac_rows_to_defs(k_database_rows, COUNT(k_database_rows), 215, g_database_defs, g_database_paths);
    cls->options = g_database_defs;
    cls->option_count = COUNT(k_database_rows);
}

static void central_class_init(tv_uac_class* cls) {
    tv_uac_rows_to_defs(k_central_rows, COUNT(k_central_rows), 193, g_central_defs, g_central_paths);
    cls->options = g_central_defs;
    cls->option_count = COUNT(k_central_rows);
}

/* "HTTP and HTTPS port are the same (%u)", whatever the two switches say. */
static tv_err_t http_check_consistency(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    if (level < 0 || !tv_uac_is_instance(obj, TV_UAC_CLASS_HTTP_SERVER)) return TV_OK;
    tv_uac_http_server_options* h = (tv_uac_http_server_options*)obj;
    tv_err_t result = TV_OK;
    if (h->http_port == h->https_port)
        tv_uac_config_message(3 - level, &result, warnings, "HTTP and HTTPS port are the same (%u)", h->http_port);
    return result;
}

static tv_err_t no_findings(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    (void)obj;
    (void)warnings;
    (void)level;
    return TV_OK;
}

static tv_uac_object* http_get_defaults(void);
static tv_uac_object* database_get_defaults(void);
static tv_uac_object* central_get_defaults(void);

tv_uac_class tv_uac_http_server_class = {
    .flags = {TV_UAC_CLASS_HTTP_SERVER, 0},
    .parent = &tv_uac_base_class,
    .class_init = http_class_init,
    .ops = {.get_defaults = http_get_defaults, .check_consistency = http_check_consistency},
    .class_name = "http_server",
    .object_size = sizeof(tv_uac_http_server_options),
};

tv_uac_class tv_uac_database_class = {
    .flags = {TV_UAC_CLASS_DATABASE, 0},
    .parent = &tv_uac_base_class,
    .class_init = database_class_init,
    .ops = {.get_defaults = database_get_defaults, .check_consistency = no_findings},
    .class_name = "database",
    .object_size = sizeof(tv_uac_database_options),
};

tv_uac_class tv_uac_central_server_class = {
    .flags = {TV_UAC_CLASS_CENTRAL_SERVER, 0},
    .parent = &tv_uac_base_class,
    .class_init = central_class_init,
    .ops = {.get_defaults = central_get_defaults, .check_consistency = no_findings},
    .class_name = "central_server",
    .object_size = sizeof(tv_uac_central_server_options),
};

static tv_uac_object* http_get_defaults(void) { return tv_uac_class_defaults(&tv_uac_http_server_class); }
static tv_uac_object* database_get_defaults(void) { return tv_uac_class_defaults(&tv_uac_database_class); }
static int g_central_defaults_done;
static tv_uac_object* central_get_defaults(void) {
    return tv_uac_rows_defaults(&tv_uac_central_server_class, &g_central_defaults_done);
}

tv_uac_object* tv_uac_http_server_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                         int alternates, const tv_tree* vars) {
    return tv_uac_object_create(&tv_uac_http_server_class, storage, set, nodes, post, alternates, vars);
}

tv_uac_object* tv_uac_database_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                      int alternates, const tv_tree* vars) {
    return tv_uac_object_create(&tv_uac_database_class, storage, set, nodes, post, alternates, vars);
}

/* One path into its expanded buffer; a failure is logged with the text as
 * configured and leaves the buffer as it was. */
static void expand_into(char* out, const char* path, const tv_tree* vars, const char* what) {
    char expanded[TV_UAC_EXPANDED_PATH];
    if (tv_expand_variables(path ? path : "", expanded, sizeof expanded, vars, NULL) == TV_OK)
        memcpy(out, expanded, sizeof expanded);
    else
        tv_log_err("Unable to parse %s path %s.", what, path ? path : "");
}

tv_uac_object* tv_uac_central_server_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes,
                                            const tv_tree* path_vars, int alternates, const tv_tree* vars) {
    central_get_defaults();
    tv_uac_object* obj = tv_uac_object_create(&tv_uac_central_server_class, storage, set, nodes, 0, alternates, vars);
    if (!obj || !path_vars) return obj;
    tv_uac_central_server_options* c = (tv_uac_central_server_options*)obj;
    expand_into(c->persistent_store_path_expanded, c->persistent_store_path, path_vars, "persistent store");
    expand_into(c->transfer_list_path_expanded, c->transfer_list_path, path_vars, "transfer list");
    return obj;
}
