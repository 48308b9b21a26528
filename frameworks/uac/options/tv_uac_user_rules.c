/* The user and transfer option class's rules: the derived storage chunk
 * size, the cross-option consistency checks at their levels, and the copy
 * of an object's set options through its XML text. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"

/* "Unlimited" as the rate options store it: the label's value times the
 * value list's scale of 1000. */
#define RATE_UNLIMITED (0xFFFFFFFFFFFFFull * 1000ull)

tv_err_t tv_uac_user_on_member_changed(tv_uac_object* obj) {
    tv_uac_user_options* u = (tv_uac_user_options*)obj;
    if (!u || !u->base.state) return TV_EINVAL;
    /* The storage chunk size follows the transfer chunk size unless the
     * configuration gave it itself. */
    if (!u->base.state[TV_UAC_USER_I_RAZA_CHUNK_SIZE].found)
        u->raza_chunk_size = u->transfer_protocol_options_chunk_size;
    return TV_OK;
}

static int text_set(const char* s) { return s && *s; }

tv_err_t tv_uac_user_check_consistency(tv_uac_object* obj, tv_uac_warning** warnings, int level) {
    tv_uac_user_options* u = (tv_uac_user_options*)obj;
    tv_err_t result = TV_OK;
    if (!u) return TV_EINVAL;
    if (level >= 0) {
        struct rule {
            int severity;
            int found;
            const char* message;
        } rules[] = {
            {3, u->token_encryption_keyfile || u->token_encryption_type == -1,
             "Private key token encryption is currently disabled"},
            {3, u->token_filename_hash == 2, "md5 token filename hash is no longer supported.  Please switch to sha1"},
            {3, u->transfer_out_bandwidth_flow_target_rate_default > u->transfer_out_bandwidth_flow_target_rate_cap,
             "Output bandwidth cap is less than the default"},
            {3, u->transfer_in_bandwidth_flow_target_rate_default > u->transfer_in_bandwidth_flow_target_rate_cap,
             "Input bandwidth cap is less than the default"},
            {3, u->transfer_out_bandwidth_flow_min_rate_default > u->transfer_out_bandwidth_flow_min_rate_cap,
             "Output minimum rate cap is less than the default"},
            {3, u->transfer_in_bandwidth_flow_min_rate_default > u->transfer_in_bandwidth_flow_min_rate_cap,
             "Input minimum rate cap is less than the default"},
            {3, u->transfer_in_bandwidth_flow_policy_default == 0 && u->transfer_in_bandwidth_flow_policy_allowed == 5,
             "Input bandwidth policy default is more permissive than allowed"},
            {3, u->compression_method == 0, "Input compression algorithm is not allowed"},
            {3,
             u->transfer_out_bandwidth_flow_policy_default == 0 && u->transfer_out_bandwidth_flow_policy_allowed == 5,
             "Output bandwidth policy default is more permissive than allowed"},
            /* A comparison that also catches a cap that is not a number. */
            {3,
             !(u->transfer_in_bandwidth_flow_aggressiveness_cap >=
               u->transfer_in_bandwidth_flow_aggressiveness_default),
             "Aggressiveness cap is less than the default"},
            {3,
             u->transfer_protocol_options_max_sock_buffer != 0 &&
                 u->transfer_protocol_options_min_sock_buffer > u->transfer_protocol_options_max_sock_buffer,
             "Minimum socket buffer is greater than the maximum"},
            {0, u->max_file_cache_buffer != 0 && !u->use_file_cache,
             "Max file cache buffer is set even though the file cache is off"},
            {3,
             u->transfer_out_bandwidth_flow_min_rate_cap != RATE_UNLIMITED &&
                 u->transfer_out_bandwidth_flow_min_rate_cap > u->transfer_out_bandwidth_flow_target_rate_cap,
             "Output bandwidth cap is less than the minimum"},
            {3,
             u->transfer_in_bandwidth_flow_min_rate_cap != RATE_UNLIMITED &&
                 u->transfer_in_bandwidth_flow_min_rate_cap > u->transfer_in_bandwidth_flow_target_rate_cap,
             "Input bandwidth cap is less than the minimum"},
            {3,
             text_set(u->partial_file_suffix) && text_set(u->resume_suffix) &&
                 strcmp(u->partial_file_suffix, u->resume_suffix) == 0,
             "Partial file suffix can not be the same as the resume suffix"},
            {3, u->old_preserve_mac_xattr_storage != NULL,
             "preserve_mac_xattr_storage is no longer supported and can not be specified."},
            {3, u->old_preserve_mac_xattr != NULL,
             "preserve_mac_xattr is no longer supported and can not be specified."},
        };
        for (size_t i = 0; i < sizeof rules / sizeof rules[0]; i++)
            if (rules[i].found)
                tv_uac_config_message(rules[i].severity - level, &result, warnings, "%s", rules[i].message);
    } else if (level == -1 && u->transfer_encryption_content_protection_required) {
        tv_uac_config_message(0, &result, warnings, "Content protection can not be required");
    }
    return result;
}

/* 1 for an option the XML text cannot carry: a secret, an internal option,
 * one whose element lies above the entry. */
static int not_serialized(const tv_uac_option_def* def) {
    if (tv_uac_option_is_secret(def)) return 1;
    size_t n = strlen(def->name);
    if (n >= 9 && strcmp(def->name + n - 9, "_INTERNAL") == 0) return 1;
    for (const int* p = def->path; p && *p != TV_UAC_PATH_END; p++)
        if (*p == TV_UAC_TAG_UP) return 1;
    return 0;
}

tv_uac_object* tv_uac_user_duplicate(tv_uac_object* obj) {
    if (!obj || !obj->state || !tv_uac_is_instance(obj, TV_UAC_CLASS_USER)) return NULL;
    char* xml = tv_uac_serialize_to_xml(obj, "", "", 0, NULL);
    if (!xml) return NULL;
    /* Sized to the text, so a large object is copied whole rather than cut. */
    static const char k_head[] = "<CONF version=\"2\">", k_tail[] = "</CONF>";
    size_t n = sizeof k_head + strlen(xml) + sizeof k_tail;
    char* text = TV_UAC_MALLOC(n, "Copy of a user option object");
    if (!text) {
        free(xml);
        return NULL;
    }
    snprintf(text, n, "%s%s%s", k_head, xml, k_tail);
    free(xml);
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(text, TV_UAC_LOAD_NO_CONFD);
    free(text);
    if (!set) return NULL;
    tv_uac_node_set nodes = tv_uac_alloc_root_node(set, TV_UAC_PATH_END);
    tv_uac_user_options* copy = tv_uac_user_create(NULL, set, nodes, NULL, 0, NULL);
    free(nodes);
    if (!copy) {
        tv_uac_release_conf_file_set(set);
        return NULL;
    }
    /* The copy keeps its small configuration, so what it was read from
     * stays valid as long as it lives. */
    copy->duplicate_set = set;
    const tv_uac_object* defaults = tv_uac_user_get_defaults();
    for (size_t i = 0; i < TV_UAC_USER_OPTION_COUNT; i++) {
        tv_uac_option_state* st = &copy->base.state[i];
        const tv_uac_option_def* def = &tv_uac_user_defs[i];
        if (!obj->state[i].is_set || !not_serialized(def)) continue;
        /* What the text cannot carry is copied directly: a set secret must
         * not be lost in the copy. */
        void* to = (char*)copy + def->offset;
        const void* def_value = defaults ? (const char*)defaults + def->offset : NULL;
        tv_uac_option_release_value(def->type, to, def_value);
        if (tv_uac_value_copy(def->type, to, (const char*)obj + def->offset, def_value) != TV_OK) {
            tv_uac_object_free(&copy->base, 1);
            return NULL;
        }
        st->is_set = 1;
    }
    tv_uac_user_on_member_changed(&copy->base);
    return &copy->base;
}
