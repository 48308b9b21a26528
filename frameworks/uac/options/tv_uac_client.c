/* The "client" option class: the security settings a node uses as a client
 * and the two activity-logging switches of the sync engine, with the
 * default SSH key's path expanded after every change. */
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"

/* Another class's object or the defaults are not ours to release. */
static void client_release(tv_uac_object* obj, int free_storage) {
    if (!obj || obj->is_defaults || !tv_uac_is_instance(obj, TV_UAC_CLASS_CLIENT)) return;
    tv_uac_object_release(obj, free_storage);
}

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
    .release = client_release,
    .ops =
        {
            .get_defaults = tv_uac_client_get_defaults,
            .check_consistency = client_check_consistency,
            .on_member_changed = client_on_member_changed,
        },
    .options = tv_uac_client_defs,
    .option_count = TV_UAC_CLIENT_OPTION_COUNT,
    .class_name = "client",
    .object_size = sizeof(tv_uac_client_options),
};

tv_uac_object* tv_uac_create_client_object(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                           int alternates, const tv_tree* vars) {
    tv_uac_client_options* c = tv_uac_client_create_common(storage, nodes, alternates, vars);
    if (!c) return NULL;
    const tv_uac_class_ops* ops = &c->base.cls->ops;
    if (ops->post_create) ops->post_create(&c->base, set, nodes, flags);
    client_on_member_changed(&c->base);
    return &c->base;
}

tv_uac_client_options* tv_uac_get_client_options(tv_uac_client_options* obj, struct tv_uac_conf_set* set) {
    tv_uac_node_set nodes = set ? tv_uac_alloc_root_node(set, tv_uac_tag_index("client"), TV_UAC_PATH_END) : NULL;
    tv_uac_object* o = tv_uac_create_client_object(obj, set, nodes, 0, 0, NULL);
    free(nodes);
    return (tv_uac_client_options*)o;
}
