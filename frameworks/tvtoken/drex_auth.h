/* Transfer authorization helpers: node identifiers from a session's transfer
 * tags, the classification of an authorization value, the names of methods
 * and operations, the authorization record with its audit line, and the user
 * name of a transfer token.
 *
 * Texts returned through out-arguments are new copies for free(). No state
 * is kept between calls except the counted start of the configuration
 * library (drex_auth_initialize / drex_auth_release). */
#ifndef DREX_AUTH_H
#define DREX_AUTH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DREX_AUTH_NONE = 0,
    DREX_AUTH_TOKEN_BASIC = 1,
    DREX_AUTH_BEARER_TOKEN = 2,
    DREX_AUTH_CLIENT_FULL_ACCESS = 3,
    DREX_AUTH_CLIENT_NODE_USER = 4,
    DREX_AUTH_EXTERNAL_STORAGE = 5,
    DREX_AUTH_TOKEN_OPS = 6,
    DREX_AUTH_ACCESS_KEY_TOKEN_OPS = 7,
    DREX_AUTH_SERVER_SSH = 8
};

enum { DREX_OP_NONE = 0, DREX_OP_SEND = 1, DREX_OP_RECEIVE = 2, DREX_OP_CTRL = 3, DREX_OP_TEST = 4, DREX_OP_BIDI = 5 };

typedef struct drex_auth_record {
    uint32_t method;
    char* remoteUser;
    char* remoteHost;
    char* accessKey;
    char* systemUser;
    char* authorization;
    bool isServer;
    uint8_t operation;
    bool sessionAuthorized;
    bool sessionRootSet;
} drex_auth_record;

/* The token key of the session, as the sync side holds it. */
typedef struct drex_auth_key_ctx {
    const char* tokenKey;
} drex_auth_key_ctx;

/* Counted start of the configuration library for this unit: the first call
 * writes its debug line and starts the library, the last release ends it.
 * Callers run these explicitly (the order of static start-up across
 * libraries is not defined). */
tv_err_t drex_auth_initialize(void);
void drex_auth_release(void);

/* 0; 22 for tags that are not JSON; TV_ENOTPRESENT without tags or node
 * object. Outputs without a string member stay as they were. */
tv_err_t drex_auth_get_node_info_from_tags(const char* tags, char** accessKey, char** fileId);

/* A method code 1, 2, 5, 6 or 7, or 0. */
uint32_t drex_auth_classify(const char* authorization, const char* tags);

const char* drex_auth_method_name(uint32_t method);
const char* drex_auth_operation_name(unsigned operation);

/* 0; TV_ENOMEM; 22 for a method or operation not valid on this side. */
tv_err_t drex_auth_record_init(drex_auth_record* rec, uint32_t method, bool isServer, unsigned operation,
                               const char* authorization);
tv_err_t drex_auth_record_set_remote_user(drex_auth_record* rec, const char* text);
tv_err_t drex_auth_record_set_remote_host(drex_auth_record* rec, const char* text);
tv_err_t drex_auth_record_set_access_key(drex_auth_record* rec, const char* text);
tv_err_t drex_auth_record_set_system_user(drex_auth_record* rec, const char* text);
drex_auth_record* drex_auth_record_set_authorized(drex_auth_record* rec);
drex_auth_record* drex_auth_record_set_root(drex_auth_record* rec);

/* The audit line, bounded by size; returns buf. */
char* drex_auth_record_format(const drex_auth_record* rec, char* buf, size_t size);

/* Frees each of the five texts that is set and nulls it; never fails: 0. */
tv_err_t tv_xfer_auth_release(drex_auth_record* rec);

/* The user name of a head or master token, decoded with the context's key:
 * 0, or the token library's code. */
tv_err_t drex_auth_token_user(const drex_auth_key_ctx* ctx, const char* token, char** user);

#ifdef __cplusplus
}
#endif

#endif
