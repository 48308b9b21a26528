/* Transfer tokens: identification, splitting master tokens into a head token
 * and a chunk table, opening heads into a dechunking handle, cutting chunks
 * out as subchunk tokens and checking requested paths against them.
 *
 * A token is ASCII: a five-character header (three type letters, a version
 * digit, "_"), a body, and a footer that is the header reversed. The letters,
 * the kind tags of decrypted heads, the key-derivation salt and the two
 * block ciphers are fixed in authtoken_format.h and shared with the issuer.
 *
 * Results are tv_err_t codes; texts written into caller buffers are always
 * terminated. The only state is the process-wide cache of derived keys.
 * Thread rule: every function may run on any thread; a handle or chunk table
 * belongs to one thread at a time. */
#ifndef AUTHTOKEN_H
#define AUTHTOKEN_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/evp.h>

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_pathtree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Token kinds. */
enum {
    AUTHTOKEN_KIND_NONE = 0,
    AUTHTOKEN_KIND_MASTER = 2,
    AUTHTOKEN_KIND_HEAD = 3,
    AUTHTOKEN_KIND_SUBCHUNK = 4,
    AUTHTOKEN_KIND_AK_MASTER = 5,
    AUTHTOKEN_KIND_AK_HEAD = 6
};

/* Flags word of version-4 tokens. */
enum {
    AUTHTOKEN_FLAG_PUBKEY = 2,   /* heads and chunks RSA-encrypted by the issuer */
    AUTHTOKEN_FLAG_PATHLIST = 4, /* chunks hold path lists instead of digests */
    AUTHTOKEN_FLAG_CIPHER2 = 8,  /* the second block cipher */
    AUTHTOKEN_FLAG_DIGEST = 48,  /* 0 SHA-1, 16 SHA-256, 32 SHA-384, 48 SHA-512 */
    AUTHTOKEN_FLAG_SHA256 = 16,  /* added by the second kind tag of a family */
    AUTHTOKEN_FLAG_EXACT = 64    /* file counts must match, paths equal listed ones */
};

/* Actions of a head. */
enum {
    AUTHTOKEN_ACTION_DOWNLOAD = 0,
    AUTHTOKEN_ACTION_UPLOAD = 1,
    AUTHTOKEN_ACTION_SYNC_PULL = 2,
    AUTHTOKEN_ACTION_SYNC_PUSH = 3,
    AUTHTOKEN_ACTION_SYNC_BIDI = 4
};

/* Size class of an identification record: identify only, or also decode heads. */
enum { AUTHTOKEN_INFO_SHORT = 1, AUTHTOKEN_INFO_LONG = 2 };

#define AUTHTOKEN_MESSAGE_SIZE 256
#define AUTHTOKEN_USER_SIZE 1024
#define AUTHTOKEN_ROOT_SIZE 520
#define AUTHTOKEN_KEYSRC_SIZE 256
#define AUTHTOKEN_EXTRA_MAX 1024
#define AUTHTOKEN_CHUNK_KEY_SIZE 32
/* Path-list chunks inflate into at most this many bytes. */
#define AUTHTOKEN_INFLATE_MAX (1024u * 1024u)
/* Index past the chunk table. */
#define AUTHTOKEN_ERANGE TV_ERANGE

typedef struct authtoken_info {
    int size_class; /* set by the caller before use */
    int kind;
    char message[AUTHTOKEN_MESSAGE_SIZE];
    const char* hashName;
    const char* keyName;
    unsigned chunkCount;
    unsigned fileCount;
    /* long form: input */
    const char* passphrase;
    const char* keyFile;
    /* long form: output */
    char userName[AUTHTOKEN_USER_SIZE];
    uint32_t userValue;
    int action;
    uint32_t expiry;
    char sourceRoot[AUTHTOKEN_ROOT_SIZE];
    char chunkKeySource[AUTHTOKEN_KEYSRC_SIZE];
    unsigned extraLength;
    unsigned char extra[AUTHTOKEN_EXTRA_MAX];
} authtoken_info;

/* The decoded chunk table of a master token; opaque. */
typedef struct authtoken_chunks authtoken_chunks;

typedef struct authtoken_handle {
    char root[AUTHTOKEN_ROOT_SIZE];
    uint32_t flags;
    unsigned char chunkKey[AUTHTOKEN_CHUNK_KEY_SIZE];
    EVP_PKEY* publicKey;
    const EVP_MD* digest;
    tv_pathtree* pathTree;
    char verdict[AUTHTOKEN_MESSAGE_SIZE];
} authtoken_handle;

/* Identifies a token and, for the long form, decodes its head: 0, or 22 with
 * the reason in info->message and kind 0. */
tv_err_t authtoken_identify(const char* token, authtoken_info* info);

/* Writes the head token of a master token into head (size bytes) and returns
 * the decoded chunk table through *chunks (freed with authtoken_free_chunks):
 * 0; 22; TV_EBUFFER when the head does not fit; TV_ENOMEM. */
tv_err_t authtoken_start_token_split(const char* token, char* head, size_t size, authtoken_chunks** chunks);

/* Number of chunks of a table (0 for null). */
unsigned authtoken_chunk_count(const authtoken_chunks* chunks);
void authtoken_free_chunks(authtoken_chunks** chunks);

/* Opens a head token (or a version-4 plain master whose chunks hold path
 * lists) into a new handle in *handle: 0, or 22 / 8 with the reason in
 * message (AUTHTOKEN_MESSAGE_SIZE bytes). key or keyFile may be null, not
 * both; prefix and root may be null. */
tv_err_t authtoken_start_dechunking_token(const char* user, const char* key, const char* keyFile, const char* prefix,
                                          uint32_t userValue, int action, const char* root, const char* token,
                                          authtoken_handle** handle, char* message);

/* The file count of chunk index into *fileCount, and with a buffer its
 * subchunk token text: 0; AUTHTOKEN_ERANGE for an index past the table; the
 * append error when the text does not fit. */
tv_err_t authtoken_extract_chunk(const authtoken_chunks* chunks, unsigned index, unsigned* fileCount, char* buf,
                                 size_t size);

/* Checks paths (count -1: up to a null entry) against a subchunk token, or
 * with a null subchunk against the paths the handle already collected: 0
 * when covered; otherwise 22, 8 or TV_EBUFFER with the reason in
 * handle->verdict. */
tv_err_t authtoken_verify_chunk(authtoken_handle* handle, const char* subchunk, unsigned* fileCount,
                                const char* const* paths, int count);

/* Decrypts a Base64 text of len characters into out (*outLen: in 0, out the
 * bytes produced); out must hold len bytes. key is the key text (or PEM text
 * with flag 2 and no keyFile); keyFile is PEM text or a PEM file's path. The
 * RSA key read goes to *rsa when given (the caller frees it). 0; 8; 22 with
 * the reason in message (AUTHTOKEN_MESSAGE_SIZE bytes). */
tv_err_t authtoken_decrypt_token(const char* key, const char* keyFile, uint32_t flags, EVP_PKEY** rsa, const char* text,
                                 size_t len, unsigned char* out, size_t* outLen, char* message);

void authtoken_free_dechunking(authtoken_handle** handle);

const char* authtoken_action_name(int action);
const char* authtoken_hash_name(uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
