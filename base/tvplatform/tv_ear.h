/* The encryption-at-rest passphrase of a docroot, handed out to code that
 * reads encrypted content. */
#ifndef TV_EAR_H
#define TV_EAR_H

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TV_EAR_PASSWORD_SIZE = 256, TV_EAR_ERROR_SIZE = 256 };

/* A docroot's encryption-at-rest settings as the configuration fills them. */
typedef struct tv_ear_settings {
    int required;           /* a passphrase must be configured */
    const char* passphrase; /* the configured passphrase, possibly empty or null */
} tv_ear_settings;

/* 0 with *password pointing into buffer (TV_EAR_PASSWORD_SIZE bytes).
 * TV_ENOENT (null *password) when no path is given or nothing is configured;
 * TV_EBUFFER with "Password is too long" when it had to be cut; TV_EINVAL with
 * "Empty password" when one is required but empty. */
TV_NODISCARD tv_err_t tv_ear_password_get(const tv_ear_settings* settings, const char* path, const char** password,
                                          char* buffer, char* error);

#ifdef __cplusplus
}
#endif

#endif
