/* Encryption-at-rest passphrase look-up. */
#include "tv_ear.h"

#include <string.h>

#include "tv_str.h"

/* Checks a docroot's passphrase settings and copies the passphrase into the caller's buffer, which
   *password then points to. The required check comes before the path check, so a missing mandatory
   passphrase is TV_EINVAL even without a path. */
tv_err_t tv_ear_password_get(const tv_ear_settings* settings, const char* path, const char** password, char* buffer,
                             char* error) {
    if (!settings || !password || !buffer) return TV_EINVAL;
    *password = NULL;
    int configured = settings->passphrase && settings->passphrase[0];
    if (settings->required && !configured) {
        if (error)
            TV_IGNORE_RESULT(tv_str_to(error, "Empty password", TV_EAR_ERROR_SIZE),
                             "an error or display text may be cut to its buffer");
        return TV_EINVAL;
    }
    if (!path || !configured) return TV_ENOENT;
    /* A plain byte copy: a passphrase is bytes, and a cut one is refused. */
    size_t len = strlen(settings->passphrase);
    /* One byte is kept for the NUL: a 300-byte passphrase gives n = 255 and ends in TV_EBUFFER,
       with *password already set to the cut copy. */
    size_t n = len < TV_EAR_PASSWORD_SIZE - 1 ? len : TV_EAR_PASSWORD_SIZE - 1;
    memcpy(buffer, settings->passphrase, n);
    buffer[n] = '\0';
    *password = buffer;
    if (n < len) {
        if (error)
            TV_IGNORE_RESULT(tv_str_to(error, "Password is too long", TV_EAR_ERROR_SIZE),
                             "an error or display text may be cut to its buffer");
        return TV_EBUFFER;
    }
    return TV_OK;
}
