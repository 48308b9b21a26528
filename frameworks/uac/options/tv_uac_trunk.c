/* The trunk option class: one shared bandwidth pool of CONF/trunks, looked
 * up by its number for a user's incoming and outgoing transfers. Its member
 * table, readers and defaults are generated from tv_uac_trunk_options.opts.
 *
 * Threads: the class and its defaults are built once (see the generated
 * source); a trunk object belongs to one thread at a time. */
#include <stdio.h>
#include <stdlib.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_str.h"

static void trunk_release(tv_uac_object* obj, int free_storage);
static tv_err_t trunk_no_checks(tv_uac_object* obj, tv_uac_warning** warnings, int level);
static tv_err_t trunk_unchanged(tv_uac_object* obj);

tv_uac_class tv_uac_trunk_class = {
    .flags = {TV_UAC_CLASS_TRUNK, 0},
    .parent = &tv_uac_base_class,
    .release = trunk_release,
    .ops =
        {
            .get_defaults = tv_uac_trunk_get_defaults,
            .check_consistency = trunk_no_checks,
            .on_member_changed = trunk_unchanged,
        },
    .options = tv_uac_trunk_defs,
    .option_count = TV_UAC_TRUNK_OPTION_COUNT,
    .class_name = "trunk",
    .object_size = sizeof(tv_uac_trunk_options),
};

static void trunk_release(tv_uac_object* obj, int free_storage) {
    /* Another class's object or the defaults are not ours to free. */
    if (!obj || obj->is_defaults || !tv_uac_is_instance(obj, TV_UAC_CLASS_TRUNK)) return;
    tv_uac_object_release(obj, free_storage);
}

static tv_err_t trunk_no_checks(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    (void)obj;
    (void)warnings;
    (void)level;
    return TV_OK;
}

static tv_err_t trunk_unchanged(tv_uac_object* obj) {
    (void)obj;
    return TV_OK;
}

tv_uac_trunk_options* tv_uac_trunk_create(tv_uac_trunk_options* obj, tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                          int want_alternates, const tv_tree* vars) {
    obj = tv_uac_trunk_create_common(obj, nodes, want_alternates, vars);
    if (!obj) return NULL;
    tv_uac_class* cls = obj->base.cls;
    if (cls->ops.post_create) cls->ops.post_create(&obj->base, set, nodes, flags);
    if (cls->ops.on_member_changed) cls->ops.on_member_changed(&obj->base);
    return obj;
}

tv_uac_trunk_options* tv_uac_get_trunk_options(tv_uac_trunk_options* obj, tv_uac_conf_set* set, int32_t id) {
    char number[32];
    tv_snprintf(number, sizeof number, "%d", id);
    /* Every trunk whose id equals the number as a number: "0x10" is 16. */
    tv_uac_node_set nodes =
        tv_uac_alloc_root_node(set, tv_uac_tag_index("trunks"), tv_uac_tag_index("trunk"), TV_UAC_OP_NUMBER, number,
                               tv_uac_tag_index("id"), TV_UAC_TAG_UP, TV_UAC_PATH_END);
    tv_uac_trunk_options* t = tv_uac_trunk_create(obj, set, nodes, 0, 0, NULL);
    free(nodes);
    return t;
}
