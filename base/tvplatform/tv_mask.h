/* Redaction of secrets in text meant for a log line.
 *
 * Masks with "***":
 *   - JSON members whose name is secret (see tv_mask_is_secret_name), at any
 *     depth, the whole value for objects and arrays, also in JSON that is cut
 *     short or otherwise broken;
 *   - name=value pairs of form bodies and URL queries with a secret name;
 *   - the values of the headers "Authorization", "Proxy-Authorization",
 *     "X-Tavela-AccessKey", "Cookie" and "Set-Cookie" (any case), up to the
 *     end of the line or a closing double quote;
 *   - the password of a URL's user-info ("scheme://user:***@host").
 * Other text is copied unchanged. The same rules run in the C++ helper
 * Tavela::Foundation::maskSecrets, which calls this one. */
#ifndef TV_MASK_H
#define TV_MASK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TV_MASK_TEXT "***"

/* 1 when a key of that name holds a secret: one of its words (split at
 * punctuation and lower-to-upper case changes) is pass, passwd, password,
 * passphrase, token, cookie, secret, key, authorization, assertion or sshfp,
 * or, ignoring case and the characters "-" and "_", it contains password,
 * passphrase, token, secret, cookie, accesskey, proxyuri, authorization,
 * codeverifier or samlresponse. */
int tv_mask_is_secret_name(const char* name, size_t len);
/* 1 when a name=value pair of a form body or URL query of that name holds a
 * secret: a secret name, or the authorization "code" of a sign-in. */
int tv_mask_is_secret_pair_name(const char* name, size_t len);

/* A masked copy of len bytes of text, NUL-terminated, to be freed with free();
 * null when memory runs out. When cap is not 0 and the masked text is longer,
 * it is cut to at most cap bytes (not inside a UTF-8 sequence) and
 * "...(N bytes)" is appended with the masked length. out_len (optional)
 * receives the result's length. */
char* tv_mask_secrets(const char* text, size_t len, size_t cap, size_t* out_len);

#ifdef __cplusplus
}
#endif

#endif
