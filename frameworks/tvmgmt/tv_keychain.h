/* The password store: a small SQLite file ("logindata.db", table
 * "tvkeychain") mapping a text id to a value sealed with data protection
 * (platform/plat_dataprotect.h), per user or for the whole machine. Every
 * call opens the file, works and closes it; concurrent callers rely on
 * SQLite's file locking.
 *
 * Location, first rule that applies:
 *   config->folder given:  folder/file name;
 *   config->machine_wide:  the folder holding "tavela.conf" near the running
 *                          program (folder 0755, file 0600);
 *   otherwise:             $XDG_DATA_HOME/Tavela (default ~/.local/share/Tavela),
 *                          folder 0700, file 0600.
 * The file name is config->file_name, or "logindata.db" when empty or null.
 *
 * Results are tv_err_t codes: 0, TV_EINVAL, TV_ENOENT, TV_EBUFFER (the size
 * needed is written back), TV_EINTERNAL1, or a data-protection code.
 * Values are never logged; buffers that held plain values are wiped. */
#ifndef TV_KEYCHAIN_H
#define TV_KEYCHAIN_H

#include <stddef.h>

#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct evp_cipher_st EVP_CIPHER;

/* Null pointer: all defaults (the current user's store). */
typedef struct tv_keychain_config {
    int machine_wide;      /* the machine's store and machine-scope protection */
    const char* folder;    /* when not empty, the store lies in this folder */
    const char* file_name; /* empty or null: "logindata.db"; at most 520 characters */
} tv_keychain_config;

enum {
    TV_KEYCHAIN_ID_MAX = 255,     /* bytes of an id */
    TV_KEYCHAIN_VALUE_MAX = 1024, /* bytes of a value before protection */
    TV_KEYCHAIN_PATH_MAX = 520    /* characters of the file name and of the path */
};

#define TV_KEYCHAIN_TABLE "tvkeychain"
#define TV_KEYCHAIN_DEFAULT_FILE "logindata.db"

/* 1 when the store holds a value for the id. 0 for a null or too long id and
 * when the lookup finds nothing (no file, no table, no row, empty value);
 * any other lookup failure counts as present. */
int tv_keychain_has_password(const tv_keychain_config* config, const char* id);

/* Copies the value (no terminator) into buf and sets *len to its size. buf
 * null: only the size. *len shorter than the value: TV_EBUFFER with the size. */
tv_err_t tv_keychain_get_password(const tv_keychain_config* config, const char* id, void* buf, size_t* len);

/* Protects and stores 1..1024 bytes under the id, replacing an older value. */
tv_err_t tv_keychain_set_password(const tv_keychain_config* config, const char* id, const void* value, size_t size);

/* One value of a batch: an id and 1..1024 bytes. */
typedef struct tv_keychain_entry {
    const char* id;
    const void* value;
    size_t size;
} tv_keychain_entry;

/* Protects and stores every entry in one transaction of the file: all of
 * them or, on any failure (also a program killed half-way), none. Every
 * entry is checked first (TV_EINVAL as for one value); a later entry of
 * the same id wins. */
tv_err_t tv_keychain_set_passwords(const tv_keychain_config* config, const tv_keychain_entry* entries, size_t count);

/* Called with the position of an id in the list and its plain value; the
 * value is wiped after the call. */
typedef void (*tv_keychain_value_fn)(void* context, size_t index, const void* value, size_t size);

/* Reads the values of the ids in one read of the file: fn is called for
 * every id that has a value that opens (others are left out). 0, TV_ENOENT
 * when there is no store, or another code when reading fails. */
tv_err_t tv_keychain_get_passwords(const tv_keychain_config* config, const char* const* ids, size_t count,
                                   tv_keychain_value_fn fn, void* context);

/* Deletes the id's row: TV_ENOENT when there is none (no write access is
 * opened then). */
tv_err_t tv_keychain_remove_password(const tv_keychain_config* config, const char* id);

/* Deletes the rows of every id in one transaction of the file: all of them
 * or, on a failure, none. Ids without a row are skipped; every id is
 * checked first (TV_EINVAL as for one). 0 also when no store exists (none
 * is made then). */
tv_err_t tv_keychain_remove_passwords(const tv_keychain_config* config, const char* const* ids, size_t count);

/* Data protection of one buffer in the configuration's scope, with size
 * negotiation: out null sets *len and returns 0; a short *len returns
 * TV_EBUFFER with the size needed. */
tv_err_t tv_keychain_protect(const tv_keychain_config* config, void* out, size_t* len, const void* in, size_t size);
tv_err_t tv_keychain_unprotect(const tv_keychain_config* config, void* out, size_t* len, const void* in, size_t size);

/* Decrypts one buffer with cipher and key and no IV: standard block padding,
 * or none. Input size 0: *len 0 and 0. Needed size: input size plus one
 * block; out null sets *len to it (0), a shorter *len gives TV_EBUFFER.
 * On success *len is the number of plain bytes; TV_EINTERNAL1 when a cipher
 * step fails (each failing step is logged by name). */
tv_err_t tv_decrypt_buffer(const EVP_CIPHER* cipher, const unsigned char* key, void* out, size_t* len, const void* in,
                           size_t size);
tv_err_t tv_decrypt_buffer_nopad(const EVP_CIPHER* cipher, const unsigned char* key, void* out, size_t* len,
                                 const void* in, size_t size);
tv_err_t tv_decrypt_buffer_ex(const EVP_CIPHER* cipher, const unsigned char* key, void* out, size_t* len,
                              const void* in, size_t size, int no_padding);

/* The store's full path for the configuration into out: 0, TV_EINVAL for a
 * file name over 520 characters, TV_EINTERNAL1 when no folder can be found
 * or the path does not fit. */
tv_err_t tv_keychain_db_path(const tv_keychain_config* config, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
