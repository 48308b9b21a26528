/* The user and transfer option class: one user's view of the configuration
 * (the user's entries over its groups' entries over the defaults, option by
 * option), with the user's variables, docroot list, trunks and logging
 * settings. The member table, the readers and the defaults object are
 * generated from tv_uac_user_options.opts; the cross-option rules and the
 * copy live in tv_uac_user_rules.c.
 *
 * Threads: the class, its defaults object and the converted defaults are
 * built once under a guard, so several threads may create user objects at
 * the same time; one object belongs to one thread at a time. */
#include <stdlib.h>
#include <string.h>

#include "tv_uac.h"
#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_user.h"

/* Longest domain part of a user name ("DOMAIN\user"), in characters. */
#define DOMAIN_MAX 519
/* Longest text of a "variable" element ("name=value"). */
#define VARIABLE_TEXT_MAX 1022

static void user_release(tv_uac_object* obj, int free_storage);
static tv_err_t user_post_create_op(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags);
static void user_release_children(tv_uac_object* obj);

tv_uac_class tv_uac_user_class = {
    .flags = {TV_UAC_CLASS_USER, 0},
    .parent = &tv_uac_base_class,
    .release = user_release,
    .ops =
        {
            .get_defaults = tv_uac_user_get_defaults,
            .check_consistency = tv_uac_user_check_consistency,
            .duplicate = tv_uac_user_duplicate,
            .post_create = user_post_create_op,
            .release_children = user_release_children,
            .on_member_changed = tv_uac_user_on_member_changed,
        },
    .options = tv_uac_user_defs,
    .option_count = TV_UAC_USER_OPTION_COUNT,
    .class_name = "user",
    .object_size = sizeof(tv_uac_user_options),
};

static void user_release(tv_uac_object* obj, int free_storage) {
    /* Another class's object or the defaults are not ours to free. */
    if (!obj || obj->is_defaults || !tv_uac_is_instance(obj, TV_UAC_CLASS_USER)) return;
    tv_uac_object_release(obj, free_storage); /* runs release_children first */
}

static void release_trunks(tv_uac_user_options* u) {
    if (u->in_trunk) tv_uac_object_free(&u->in_trunk->base, 1);
    if (u->out_trunk) tv_uac_object_free(&u->out_trunk->base, 1);
    u->in_trunk = u->out_trunk = NULL;
}

static void user_release_children(tv_uac_object* obj) {
    tv_uac_user_options* u = (tv_uac_user_options*)obj;
    if (u->logging_options) tv_uac_object_free(&u->logging_options->base, 1);
    u->logging_options = NULL;
    if (u->docroots) tv_uac_object_free(&u->docroots->base, 1);
    u->docroots = NULL;
    release_trunks(u);
    if (u->duplicate_set) tv_uac_release_conf_file_set(u->duplicate_set);
    u->duplicate_set = NULL;
}

/* Copies every warning of from into to as format's text (oldest first, so
 * the copies keep their order), with code and severity. */
static void copy_warnings(tv_uac_warning** to, const tv_uac_warning* from, const char* prefix) {
    size_t n = tv_uac_warning_count(from);
    for (size_t k = n; k > 0; k--) {
        const tv_uac_warning* w = from;
        for (size_t i = 1; i < k; i++) w = w->next;
        tv_uac_add_warning(to, w->code, w->severity, "%s%s", prefix, w->text);
    }
}

tv_err_t tv_uac_user_set_variables(tv_tree* vars, const char* user, const char* domain, const char* realm) {
    if (!vars) return TV_EINVAL;
    tv_err_t rc = tv_strtree_set(vars, "realm", realm ? realm : "Unknown");
    static const char* const k_user_names[] = {"name", "user", "NAME", "USER"};
    for (size_t i = 0; rc == TV_OK && i < sizeof k_user_names / sizeof k_user_names[0]; i++)
        rc = tv_strtree_set(vars, k_user_names[i], user ? user : "");
    if (rc == TV_OK && domain) rc = tv_strtree_set(vars, "domain", domain);
    if (rc == TV_OK && domain) rc = tv_strtree_set(vars, "DOMAIN", domain);
    return rc;
}

/* The "variable" elements directly under the node set's elements: each
 * "name=value" adds a variable the tree has no value for yet. */
static void add_variable_elements(tv_tree* vars, xmlNodePtr* nodes) {
    for (xmlNodePtr* n = nodes; n && *n; n++) {
        for (xmlNodePtr c = (*n)->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || strcmp((const char*)c->name, "variable") != 0) continue;
            const char* text = tv_uac_xml_node_text(c);
            /* Only "name=value" texts within the limit count. */
            if (!text || strlen(text) > VARIABLE_TEXT_MAX) continue;
            const char* eq = strchr(text, '=');
            if (!eq || eq == text) continue;
            char name[VARIABLE_TEXT_MAX + 1];
            memcpy(name, text, (size_t)(eq - text));
            name[eq - text] = '\0';
            const char* old = NULL;
            if (tv_strtree_get(vars, name, &old) == TV_OK) continue; /* never overrides */
            TV_IGNORE_RESULT(tv_strtree_set(vars, name, eq + 1),
                             "a variable that cannot be stored is simply not expanded");
        }
    }
}

/* "$(home)" is answered by the tree, then by the account's home folder;
 * for a name without an account on this system the process's HOME stands
 * in, so a path naming $(home) still expands. */
static void home_fallback(tv_tree* vars, const char* user) {
    const char* have = NULL;
    if (tv_strtree_get(vars, "home", &have) == TV_OK) return;
    char folder[TV_PATH_MAX];
    if (tv_user_home_dir(user, folder, sizeof folder) == TV_OK) return;
    const char* env = getenv("HOME");
    if (env && *env)
        TV_IGNORE_RESULT(tv_strtree_set(vars, "home", env), "a variable that cannot be stored is simply not expanded");
}

/* The trunk of one number, or the trunk defaults when none can be had. */
static tv_uac_trunk_options* user_trunk(tv_uac_conf_set* set, uint32_t id, tv_uac_warning** warnings,
                                        const char* prefix) {
    tv_uac_trunk_options* t = tv_uac_get_trunk_options(NULL, set, (int32_t)id);
    if (!t) return (tv_uac_trunk_options*)tv_uac_trunk_get_defaults();
    copy_warnings(warnings, t->base.warnings, prefix);
    return t;
}

tv_err_t tv_uac_user_post_create(tv_uac_user_options* u, tv_uac_conf_set* set, xmlNodePtr* nodes,
                                 const tv_uac_user_identity* identity) {
    if (!u) return TV_EINVAL;
    tv_uac_warning** warnings = &u->base.warnings;
    if (!u->base.vars) {
        tv_err_t rc = tv_strtree_create(&u->base.vars);
        if (rc != TV_OK) {
            tv_log_err("User settings: Unable to allocate var tree");
            tv_uac_report_error(warnings, rc, "Unable to allocate var tree");
        }
    }
    const char* user = identity && identity->user_name ? identity->user_name : u->name;
    if (!user) user = "Unknown";
    if (u->token_encryption_key && u->token_encryption_type != 16 && u->token_encryption_type != 24 &&
        u->token_encryption_type != 32 && u->token_encryption_type != -1)
        tv_log_err("User settings: Invalid token encryption type for user %s!", user); /* never the key */
    TV_IGNORE_RESULT(tv_str_to(u->user_name, user, sizeof u->user_name),
                     "an error or display text may be cut to its buffer");

    const char* slash = strchr(user, '\\');
    const char* bare = slash ? slash + 1 : user;
    char domain[DOMAIN_MAX + 1] = "";
    int domain_ok = 1;
    if (slash) {
        size_t n = (size_t)(slash - user);
        if (n > DOMAIN_MAX) {
            /* Refused rather than cut: a cut domain would name another one. */
            domain_ok = 0;
            tv_uac_add_warning(warnings, TV_EINVAL, 1, "User name domain part too long");
        } else {
            memcpy(domain, user, n);
            domain[n] = '\0';
        }
    }
    if (u->base.vars) {
        tv_uac_user_set_variables(u->base.vars, bare, domain_ok ? domain : NULL, u->realm ? u->realm : "Unknown");
        if (nodes) add_variable_elements(u->base.vars, nodes);
        home_fallback(u->base.vars, user);
    }

    release_trunks(u);
    u->in_trunk = user_trunk(set, u->transfer_in_bandwidth_aggregate_trunk_id, warnings, "(In Trunk) ");
    u->out_trunk = user_trunk(set, u->transfer_out_bandwidth_aggregate_trunk_id, warnings, "(Out Trunk) ");

    if (nodes) {
        if (u->docroots) tv_uac_object_free(&u->docroots->base, 1);
        u->docroots = tv_uac_get_docroot_list(NULL, nodes, u->base.vars, identity ? identity->caller_vars : NULL);
        int position = 1, has_root = 0;
        for (tv_uac_docroot* d = u->docroots; d; d = d->next, position++) {
            char prefix[32];
            tv_snprintf(prefix, sizeof prefix, "(Docroot %d) ", position);
            copy_warnings(warnings, d->base.warnings, prefix);
            if (strcmp(d->expanded_show_as, "/") == 0) has_root = 1;
        }
        if (u->docroots && !has_root)
            tv_uac_add_warning(warnings, TV_EDOCROOT, 1, "Docroot for %s has no root (\"/\") show_as member",
                               u->name ? u->name : "nameless");
    }

    if (u->logging_options) tv_uac_object_free(&u->logging_options->base, 1);
    u->logging_options = tv_uac_get_logging_options(set, u->logging_class, u->base.vars, nodes);
    return TV_OK;
}

static tv_err_t user_post_create_op(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags) {
    (void)flags;
    return tv_uac_user_post_create((tv_uac_user_options*)obj, set, nodes, NULL);
}

/* The defaults object's own user part: the name "Unknown", the trunk
 * defaults, no docroots, the logging settings chosen from nothing. */
void tv_uac_user_defaults_finish(tv_uac_object* defaults) {
    tv_uac_user_post_create((tv_uac_user_options*)defaults, NULL, NULL, NULL);
}

tv_uac_user_options* tv_uac_user_create(tv_uac_user_options* obj, tv_uac_conf_set* set, xmlNodePtr* nodes,
                                        const tv_uac_user_identity* identity, int want_alternates,
                                        const tv_tree* caller_vars) {
    obj = tv_uac_user_create_common(obj, nodes, want_alternates, caller_vars);
    if (!obj) return NULL;
    tv_uac_user_post_create(obj, set, nodes, identity);
    tv_uac_user_on_member_changed(&obj->base);
    return obj;
}

tv_uac_user_options* tv_uac_get_user_options_ex(tv_uac_user_options* obj, tv_uac_conf_set* set, const char* user,
                                                const char* realm, int want_alternates, const tv_tree* caller_vars) {
    tv_uac_node_set nodes = tv_uac_get_user(set, user, realm, 0);
    /* A user that matches nothing still gets an (empty) node set. */
    xmlNodePtr empty[1] = {NULL};
    tv_uac_user_identity identity = {user, caller_vars};
    tv_uac_user_options* u =
        tv_uac_user_create(obj, set, nodes ? nodes : empty, &identity, want_alternates, caller_vars);
    free(nodes);
    return u;
}

tv_uac_user_options* tv_uac_get_user_options(tv_uac_user_options* obj, tv_uac_conf_set* set, const char* user,
                                             const char* realm) {
    tv_uac_node_set nodes = tv_uac_get_user(set, user, realm, 0);
    xmlNodePtr empty[1] = {NULL};
    tv_uac_user_identity identity = {user, NULL};
    tv_uac_user_options* u = tv_uac_user_create(obj, set, nodes ? nodes : empty, &identity, 0, NULL);
    free(nodes);
    return u;
}

tv_uac_user_options* tv_uac_get_user_options_from_nodes(tv_uac_user_options* obj, tv_uac_conf_set* set,
                                                        xmlNodePtr* nodes, const char* user) {
    tv_uac_user_identity identity = {user, NULL};
    return tv_uac_user_create(obj, set, nodes, &identity, 0, NULL);
}

tv_err_t tv_uac_object_get_string_list(tv_uac_object* obj, const char* name, const char** out) {
    if (!obj || !obj->cls || !name || !out) return TV_EINVAL;
    for (size_t i = 0; i < obj->cls->option_count; i++) {
        const tv_uac_option_def* def = &obj->cls->options[i];
        if (strcmp(def->name, name) != 0) continue;
        if (def->type != TV_UAC_STRING_LIST) return TV_EINVAL;
        *out = *(char* const*)((const char*)obj + def->offset);
        return TV_OK;
    }
    return TV_ENOENT;
}
