/* The catalogue classes "http_server", "database" and "central_server":
 * option classes whose elements the caller finds and hands over as a node
 * set. The central server expands the variables of its two paths. */
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"

/* Another class's object or a defaults object is not released here. */
#define CATALOGUE_RELEASE(fn, bit)                                             \
    static void fn(tv_uac_object* obj, int free_storage) {                     \
        if (!obj || obj->is_defaults || !tv_uac_is_instance(obj, bit)) return; \
        tv_uac_object_release(obj, free_storage);                              \
    }
CATALOGUE_RELEASE(http_release, TV_UAC_CLASS_HTTP_SERVER)
CATALOGUE_RELEASE(database_release, TV_UAC_CLASS_DATABASE)
CATALOGUE_RELEASE(central_release, TV_UAC_CLASS_CENTRAL_SERVER)
#undef CATALOGUE_RELEASE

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

tv_uac_class tv_uac_http_server_class = {
    .flags = {TV_UAC_CLASS_HTTP_SERVER, 0},
    .parent = &tv_uac_base_class,
    .release = http_release,
    .ops = {.get_defaults = tv_uac_http_server_get_defaults, .check_consistency = http_check_consistency},
    .options = tv_uac_http_server_defs,
    .option_count = TV_UAC_HTTP_SERVER_OPTION_COUNT,
    .class_name = "http_server",
    .object_size = sizeof(tv_uac_http_server_options),
};

tv_uac_class tv_uac_database_class = {
    .flags = {TV_UAC_CLASS_DATABASE, 0},
    .parent = &tv_uac_base_class,
    .release = database_release,
    .ops = {.get_defaults = tv_uac_database_get_defaults, .check_consistency = no_findings},
    .options = tv_uac_database_defs,
    .option_count = TV_UAC_DATABASE_OPTION_COUNT,
    .class_name = "database",
    .object_size = sizeof(tv_uac_database_options),
};

tv_uac_class tv_uac_central_server_class = {
    .flags = {TV_UAC_CLASS_CENTRAL_SERVER, 0},
    .parent = &tv_uac_base_class,
    .release = central_release,
    .ops = {.get_defaults = tv_uac_central_server_get_defaults, .check_consistency = no_findings},
    .options = tv_uac_central_server_defs,
    .option_count = TV_UAC_CENTRAL_SERVER_OPTION_COUNT,
    .class_name = "central_server",
    .object_size = sizeof(tv_uac_central_server_options),
};

tv_uac_object* tv_uac_http_server_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                         int alternates, const tv_tree* vars) {
    tv_uac_http_server_options* o = tv_uac_http_server_create_common(storage, nodes, alternates, vars);
    return tv_uac_finish_create(o ? &o->base : NULL, set, nodes, post);
}

tv_uac_object* tv_uac_database_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                      int alternates, const tv_tree* vars) {
    tv_uac_database_options* o = tv_uac_database_create_common(storage, nodes, alternates, vars);
    return tv_uac_finish_create(o ? &o->base : NULL, set, nodes, post);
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
    tv_uac_central_server_options* o = tv_uac_central_server_create_common(storage, nodes, alternates, vars);
    tv_uac_object* obj = tv_uac_finish_create(o ? &o->base : NULL, set, nodes, 0);
    if (!obj || !path_vars) return obj;
    tv_uac_central_server_options* c = (tv_uac_central_server_options*)obj;
    expand_into(c->persistent_store_path_expanded, c->persistent_store_path, path_vars, "persistent store");
    expand_into(c->transfer_list_path_expanded, c->transfer_list_path, path_vars, "transfer list");
    return obj;
}
