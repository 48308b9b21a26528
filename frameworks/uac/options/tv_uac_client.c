/* The "client" option class: the security settings a node uses as a client
 * and the two activity-logging switches of the sync engine, with the
 * default SSH key's path expanded after every change. */
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tv_uac_rows.h"

#define C(field, type, path, def, values) \
    { #field, type, path, def, values, offsetof(tv_uac_client_options, field) }

#define CIPHERS "ECDH+AESGCM:DH+AESGCM:ECDH+AES256:DH+AES256:ECDH+AES128:DH+AES:RSA+AESGCM:RSA+AES:!aNULL:!MD5:!DSS"

static const tv_uac_row k_rows[] = {
    C(mirra_management_activity_logging, TV_UAC_BOOLEAN, "", "true", NULL),
    C(mirra_kvstore_activity_logging, TV_UAC_BOOLEAN, "", "false", NULL),
    C(ssl_ciphers, TV_UAC_TRIMMED_CHAR_PTR, "", CIPHERS, NULL),
    C(ssh_ciphers, TV_UAC_TRIMMED_CHAR_PTR, "", NULL, NULL),
    C(ssh_macs, TV_UAC_TRIMMED_CHAR_PTR, "", NULL, NULL),
    C(drex_ciphers, TV_UAC_TRIMMED_CHAR_PTR, "", NULL, NULL),
    C(drex_macs, TV_UAC_TRIMMED_CHAR_PTR, "", NULL, NULL),
    C(ssh_key, TV_UAC_TRIMMED_CHAR_PTR, "default_ssh_key", NULL, NULL),
    C(transport_cipher, TV_UAC_LOOKUP, "encryption_cipher", "aes-128", "none:0;aes-128:1;aes-192:2;aes-256:3"),
    /* TLS 1.2 is the default protocol */
    C(ssl_protocol, TV_UAC_LOOKUP, "", "tlsv1.2", "tlsv1:3;tlsv1.1:4;tlsv1.2:5;"),
};

#define ROW_COUNT (sizeof k_rows / sizeof k_rows[0])

static tv_uac_option_def g_defs[ROW_COUNT];
static int g_paths[ROW_COUNT * (TV_UAC_ROW_PATH_MAX + 1)];

static void client_class_init(tv_uac_class* cls) {
    tv_uac_rows_to_defs(k_rows, ROW_COUNT, 354, g_defs, g_paths);
    cls->options = g_defs;
    cls->option_count = ROW_COUNT;
}

static tv_uac_object* client_get_defaults(void) { return tv_uac_class_defaults(&tv_uac_client_class); }

static tv_err_t client_check_consistency(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    (void)obj;
    (void)warnings;
    (void)level;
    return TV_OK;
}

/* The default key's path: "~/" is the home folder, $(name) variables come
 * from the object's tree. A path that cannot be expanded leaves the
 * previous expansion and a warning. */
static tv_err_t client_on_member_changed(tv_uac_object* obj) {
    if (!tv_uac_is_instance(obj, TV_UAC_CLASS_CLIENT)) return TV_OK;
    tv_uac_client_options* c = (tv_uac_client_options*)obj;
    if (!c->ssh_key) {
        c->expanded_ssh_key[0] = '\0';
        return TV_OK;
    }
    char expanded[TV_UAC_EXPANDED_PATH];
    if (tv_uac_expand_path(expanded, c->ssh_key, obj) == TV_OK) {
        memcpy(c->expanded_ssh_key, expanded, sizeof expanded);
        c->expanded_ssh_key[sizeof c->expanded_ssh_key - 1] = '\0';
    }
    return TV_OK;
}

tv_uac_class tv_uac_client_class = {
    .flags = {TV_UAC_CLASS_CLIENT, 0},
    .parent = &tv_uac_base_class,
    .class_init = client_class_init,
    .ops =
        {
            .get_defaults = client_get_defaults,
            .check_consistency = client_check_consistency,
            .on_member_changed = client_on_member_changed,
        },
    .class_name = "client",
    .object_size = sizeof(tv_uac_client_options),
};

tv_uac_object* tv_uac_create_client_object(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                           int alternates, const tv_tree* vars) {
    return tv_uac_object_create(&tv_uac_client_class, storage, set, nodes, flags, alternates, vars);
}

tv_uac_client_options* tv_uac_get_client_options(tv_uac_client_options* obj, struct tv_uac_conf_set* set) {
    tv_uac_node_set nodes = set ? tv_uac_alloc_root_node(set, tv_uac_tag_index("client"), TV_UAC_PATH_END) : NULL;
    tv_uac_object* o = tv_uac_create_client_object(obj, set, nodes, 0, 0, NULL);
    free(nodes);
    return (tv_uac_client_options*)o;
}
