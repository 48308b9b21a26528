/* Transfer authorization helpers (see drex_auth.h). */
#include "drex_auth.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "authtoken.h"
#include "tv_uac.h"
#include "tvplatform/tv_json.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_str.h"

/* Counted start of the configuration library */

static pthread_mutex_t g_init_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_init_count;

tv_err_t drex_auth_initialize(void) {
    tv_err_t rc = TV_OK;
    pthread_mutex_lock(&g_init_lock);
    if (g_init_count == 0) {
        if (tv_log_get_level() > 0) tv_log_dbg("tv_uac_mgr: tv_uac_initialize");
        rc = tv_uac_initialize();
    }
    if (rc == TV_OK) g_init_count++;
    pthread_mutex_unlock(&g_init_lock);
    return rc;
}

void drex_auth_release(void) {
    pthread_mutex_lock(&g_init_lock);
    if (g_init_count > 0 && --g_init_count == 0) tv_uac_mgr();
    pthread_mutex_unlock(&g_init_lock);
}

/* Node information from transfer tags */

static const char* string_at(tv_json_value* root, const char** path) {
    tv_json_value* v = yajl_tree_get(root, path, yajl_t_string);
    return v ? YAJL_GET_STRING(v) : NULL;
}

tv_err_t drex_auth_get_node_info_from_tags(const char* tags, char** accessKey, char** fileId) {
    if (!tags || !*tags) {
        if (tv_log_get_level() > 0) tv_log_dbg("drex_auth_get_node_info_from_tags: No tags");
        return TV_ENOTPRESENT;
    }
    tv_json_value* root = NULL;
    if (tv_json_parse(tags, NULL, 0, &root) != TV_OK) {
        if (tv_log_get_level() > 0) tv_log_dbg("drex_auth_get_node_info_from_tags: Malformed tags");
        return TV_EINVAL;
    }
    const char* node_path[] = {"tavela", "node", NULL};
    if (!yajl_tree_get(root, node_path, yajl_t_object)) {
        if (tv_log_get_level() > 0) tv_log_dbg("drex_auth_get_node_info_from_tags: Missing node tag");
        tv_json_free(root);
        return TV_ENOTPRESENT;
    }
    const char* key_path[] = {"tavela", "node", "access_key", NULL};
    const char* fid_path[] = {"tavela", "node", "file_id", NULL};
    const char* key = string_at(root, key_path);
    const char* fid = string_at(root, fid_path);
    tv_err_t rc = TV_OK;
    if (key && accessKey) {
        char* copy = strdup(key);
        if (copy) {
            free(*accessKey);
            *accessKey = copy;
        } else {
            rc = TV_ENOMEM;
        }
    }
    if (fid && fileId && rc == TV_OK) {
        char* copy = strdup(fid);
        if (copy) {
            free(*fileId);
            *fileId = copy;
        } else {
            rc = TV_ENOMEM;
        }
    }
    if (tv_log_get_level() > 0)
        tv_log_dbg("drex_auth_get_node_info_from_tags: akid='%s', fid='%s'", accessKey && *accessKey ? *accessKey : "",
                   fileId && *fileId ? *fileId : "");
    tv_json_free(root);
    return rc;
}

/* Classification and names */

uint32_t drex_auth_classify(const char* authorization, const char* tags) {
    if (!authorization) return DREX_AUTH_NONE;
    if (strncasecmp(authorization, "Basic", 5) == 0) return DREX_AUTH_TOKEN_BASIC;
    if (strncasecmp(authorization, "Bearer", 6) == 0) return DREX_AUTH_BEARER_TOKEN;
    authtoken_info info;
    memset(&info, 0, sizeof info);
    info.size_class = AUTHTOKEN_INFO_SHORT;
    if (authtoken_identify(authorization, &info) != TV_OK) return DREX_AUTH_NONE;
    switch (info.kind) {
    case AUTHTOKEN_KIND_MASTER:
    case AUTHTOKEN_KIND_HEAD:
    case AUTHTOKEN_KIND_SUBCHUNK: {
        uint32_t method = DREX_AUTH_TOKEN_OPS;
        tv_json_value* root = NULL;
        if (tags && *tags && tv_json_parse(tags, NULL, 0, &root) == TV_OK) {
            const char* path[] = {"tavela", "storage_root", NULL};
            if (string_at(root, path)) method = DREX_AUTH_EXTERNAL_STORAGE;
            tv_json_free(root);
        }
        return method;
    }
    case AUTHTOKEN_KIND_AK_MASTER:
    case AUTHTOKEN_KIND_AK_HEAD: return DREX_AUTH_ACCESS_KEY_TOKEN_OPS;
    default: return DREX_AUTH_NONE;
    }
}

const char* drex_auth_method_name(uint32_t method) {
    static const char* const names[] = {"auth_unknown",       "token_basic",          "bearer_token",
                                        "client_full_access", "client_node_user",     "external_storage",
                                        "token_ops",          "access_key_token_ops", "server_ssh"};
    return method >= 1 && method <= DREX_AUTH_SERVER_SSH ? names[method] : "auth_unknown";
}

const char* drex_auth_operation_name(unsigned operation) {
    static const char* const names[] = {"none", "send", "receive", "ctrl", "test", "bidi"};
    unsigned op = operation & 0xFFu;
    return op <= DREX_OP_BIDI ? names[op] : "unknown";
}

/* The record */

tv_err_t tv_xfer_auth_release(drex_auth_record* rec) {
    if (!rec) return TV_OK;
    char** fields[] = {&rec->remoteUser, &rec->remoteHost, &rec->accessKey, &rec->systemUser, &rec->authorization};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
        if (*fields[i]) {
            free(*fields[i]);
            *fields[i] = NULL;
        }
    }
    return TV_OK;
}

tv_err_t drex_auth_record_init(drex_auth_record* rec, uint32_t method, bool isServer, unsigned operation,
                               const char* authorization) {
    if (!rec) return TV_EINVAL;
    memset(rec, 0, sizeof *rec);
    rec->method = method;
    rec->isServer = isServer;
    if (authorization) {
        rec->authorization = strdup(authorization);
        if (!rec->authorization) return TV_ENOMEM;
    }
    int valid = isServer ? (method >= 1 && method <= 8 && method != DREX_AUTH_CLIENT_NODE_USER)
                         : (method >= 1 && method <= DREX_AUTH_CLIENT_NODE_USER);
    if (!valid) {
        tv_log_err("Internal error: invalid auth type %d", (int)method);
        tv_xfer_auth_release(rec);
        return TV_EINVAL;
    }
    if (operation != DREX_OP_SEND && operation != DREX_OP_RECEIVE && operation != DREX_OP_CTRL &&
        operation != DREX_OP_BIDI) {
        tv_log_err("Internal error: invalid transfer operation type %d", (int)operation);
        tv_xfer_auth_release(rec);
        return TV_EINVAL;
    }
    rec->operation = (uint8_t)operation;
    return TV_OK;
}

/* Replaces a text field; an empty or null text leaves it empty. */
static tv_err_t set_text(char** field, const char* text) {
    free(*field);
    *field = NULL;
    if (!text || !*text) return TV_OK;
    *field = strdup(text);
    return *field ? TV_OK : TV_ENOMEM;
}

tv_err_t drex_auth_record_set_remote_user(drex_auth_record* rec, const char* text) {
    return rec ? set_text(&rec->remoteUser, text) : TV_EINVAL;
}
tv_err_t drex_auth_record_set_remote_host(drex_auth_record* rec, const char* text) {
    return rec ? set_text(&rec->remoteHost, text) : TV_EINVAL;
}
tv_err_t drex_auth_record_set_access_key(drex_auth_record* rec, const char* text) {
    return rec ? set_text(&rec->accessKey, text) : TV_EINVAL;
}
tv_err_t drex_auth_record_set_system_user(drex_auth_record* rec, const char* text) {
    return rec ? set_text(&rec->systemUser, text) : TV_EINVAL;
}

drex_auth_record* drex_auth_record_set_authorized(drex_auth_record* rec) {
    if (rec) rec->sessionAuthorized = true;
    return rec;
}

drex_auth_record* drex_auth_record_set_root(drex_auth_record* rec) {
    if (rec) rec->sessionRootSet = true;
    return rec;
}

static const char* or_none(const char* text) { return text ? text : "NONE"; }

char* drex_auth_record_format(const drex_auth_record* rec, char* buf, size_t size) {
    if (!buf || size == 0) return buf;
    if (!rec) {
        buf[0] = '\0';
        return buf;
    }
    tv_snprintf(buf, size,
                "[%s] op=%s auth_method=%s sess_auth=%s sess_root=%s access_key=%s remote_user=%s remote_host=%s "
                "system_user=%s",
                rec->isServer ? "SERVER" : "CLIENT", drex_auth_operation_name(rec->operation),
                drex_auth_method_name(rec->method), rec->sessionAuthorized ? "pass" : "fail",
                rec->sessionRootSet ? "set" : "unset", or_none(rec->accessKey), or_none(rec->remoteUser),
                or_none(rec->remoteHost), or_none(rec->systemUser));
    return buf;
}

/* The user name of a token */

tv_err_t drex_auth_token_user(const drex_auth_key_ctx* ctx, const char* token, char** user) {
    if (!ctx) {
        tv_log_err("No user loaded to decrypt token with");
        return TV_EINVAL;
    }
    if (!token) {
        tv_log_err("No token to extract user from");
        return TV_EINVAL;
    }
    authtoken_info* info = calloc(1, sizeof *info);
    if (!info) return TV_ENOMEM;
    info->size_class = AUTHTOKEN_INFO_LONG;
    info->passphrase = ctx->tokenKey;
    tv_err_t rc = authtoken_identify(token, info);
    if (rc != TV_OK) {
        tv_log_err("Failed[%d] to identify token: %s", rc, info->message);
    } else if (user) {
        char* copy = strdup(info->userName);
        if (!copy) {
            tv_log_err("Failed to dup user '%s'", info->userName);
        } else {
            free(*user);
            *user = copy;
        }
    }
    memset(info->chunkKeySource, 0, sizeof info->chunkKeySource);
    free(info);
    return rc;
}
