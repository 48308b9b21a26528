/* kiv_db: the node database. Node data (files and permissions, access keys
 * and their storage, administration data, sync activity, events, transfers)
 * kept in a redis-protocol key-value server and reached through tv_db_lib.
 *
 * The data is organised in schema layers, each owning a family of keys and a
 * version key. kiv_db_lib opens, repairs and checks a handle; the layers read
 * and check their own keys.
 *
 * Threads: the functions keep no state of their own apart from the process
 * settings set once before use (kiv_db_set_password, kiv_db_set_sleep_hook,
 * kiv_db_fp_set_file_reader); a handle serialises its requests under its own
 * mutex, and one handle pointer is opened or repaired by one thread at a
 * time. Everything handed out is malloc'ed and owned by the caller. */
#ifndef KIV_DB_H
#define KIV_DB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "tvdb/tv_db.h"
#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A leading text and a counted array of texts (for example a user's id and
 * group ids); all owned by the record. */
typedef struct kiv_db_string_list {
    char* text;
    char** items;
    uint32_t count, capacity;
} kiv_db_string_list;

/* Frees the leading text, every text of the array and the array; both
 * pointers become null and count and capacity 0. A null list is allowed. */
void kiv_db_string_list_clear(kiv_db_string_list* list);
/* Appends a copy of item (the array starts with room for 4 and doubles);
 * TV_EINVAL for a null list or item, TV_ENOMEM when memory runs out (the list
 * is then unchanged). */
tv_err_t kiv_db_string_list_add(kiv_db_string_list* list, const char* item);

/* ---- process settings ---- */

/* Every wait of the node database goes through this function (milliseconds);
 * null restores the real sleep. */
typedef void (*kiv_db_sleep_fn)(uint32_t ms);
void kiv_db_set_sleep_hook(kiv_db_sleep_fn fn);
/* The password sent with AUTH on every new connection; null or "" for none
 * (the default). A copy is kept; it is never logged. */
tv_err_t kiv_db_set_password(const char* password);

/* ---- number and flag texts ---- */

uint64_t kiv_db_parse_u64(const char* text);   /* null: all ones */
int64_t kiv_db_parse_i64(const char* text);    /* null: 0 */
uint32_t kiv_db_parse_count(const char* text); /* null: all ones */
int kiv_db_bool_from_text(const char* text);   /* null -1; "false", "0" 0; else 1 */
const char* kiv_db_bool_text(int flag);        /* "true" or "false" */

/* ---- opening, repairing, schema checks ---- */

/* Layer indexes of kiv_db_lib_check_schema (0 in a list is skipped). */
enum {
    KIV_DB_LAYER_ADMIN = 1,
    KIV_DB_LAYER_MIRRA = 2,
    KIV_DB_LAYER_AUTH = 3,
    KIV_DB_LAYER_EVENTS = 4,
    KIV_DB_LAYER_FP = 5,
    KIV_DB_LAYER_TRANSFERS = 6,
    KIV_DB_LAYER_COUNT = 7
};

/* Database options as the server configuration gives them. */
typedef struct kiv_db_options {
    int type; /* TV_DB_TYPE_* */
    char host[512];
    uint32_t port;
    uint32_t connection_timeout; /* seconds */
    uint32_t load_timeout;       /* seconds */
    char dir[520];
    char log_dir[520];
    char bind_ip_address[66];
    char config_save[512];
} kiv_db_options;

/* Reads the database options of the current configuration set. */
tv_err_t kiv_db_read_options(kiv_db_options* out);
/* The configuration's defaults of the options. */
void kiv_db_options_defaults(kiv_db_options* o);
/* Where the options come from instead of the server configuration (null:
 * the configuration again); the function gets the defaults to change. */
typedef tv_err_t (*kiv_db_options_fn)(kiv_db_options* o);
void kiv_db_set_options_source(kiv_db_options_fn fn);

/* Opens, repairs or replaces the handle in *h (flags widened by
 * TV_DB_CONNECT_MUTEX and TV_DB_CONNECT_LOG, and TV_DB_CONNECT_LOCAL when
 * may_start lets it start a local server). */
tv_err_t kiv_db_lib(tv_db_ctx** h, uint32_t flags, int may_start);
/* kiv_db_lib, then the version check of every listed layer (no upgrades). */
tv_err_t kiv_db_lib_check_schema(tv_db_ctx** h, uint32_t flags, int may_start, const int* layers, uint32_t count);
/* Disconnects and empties *h; 0 for a null pointer or handle. */
tv_err_t kiv_db_close(tv_db_ctx** h);

/* A layer's version check: (handle, expected version, upgrade flag). */
typedef tv_err_t (*kiv_db_layer_fn)(tv_db_ctx* h, const char* expected, int upgrade);
/* The layer of an index (name and check), null outside 1..6. */
const char* kiv_db_layer_name(int index);
const char* kiv_db_layer_version(int index);

tv_err_t kiv_db_admin(tv_db_ctx* h, const char* expected, int upgrade);
tv_err_t kiv_db_mirra(tv_db_ctx* h, const char* expected, int upgrade);
tv_err_t kiv_db_auth(tv_db_ctx* h, const char* expected, int upgrade);
tv_err_t kiv_db_events(tv_db_ctx* h, const char* expected, int upgrade);
tv_err_t kiv_db_fp(tv_db_ctx* h, const char* expected, int upgrade);
tv_err_t kiv_db_transfers(tv_db_ctx* h, const char* expected, int upgrade);

/* ---- key iteration ---- */

/* Called for one key; a non-zero result stops the iteration with that code. */
typedef tv_err_t (*kiv_db_key_fn)(tv_db_ctx* h, const char* key, void* arg);

tv_err_t kiv_db_scan_each(tv_db_ctx* h, const char* prefix, kiv_db_key_fn fn, void* arg);
tv_err_t kiv_db_scan_delete(tv_db_ctx* h, const char* prefix, kiv_db_key_fn before, kiv_db_key_fn after, void* arg);
tv_err_t kiv_db_scan_rename(tv_db_ctx* h, const char* old_prefix, const char* new_prefix, kiv_db_key_fn before,
                            kiv_db_key_fn after, void* arg);
tv_err_t kiv_db_scan_move(tv_db_ctx* h, const char* prefix, int32_t source_db, kiv_db_key_fn fn, void* arg);
tv_err_t kiv_db_move_key(tv_db_ctx* h, const char* key, int32_t source_db, kiv_db_key_fn fn, void* arg);
tv_err_t kiv_db_rename_if_exists(tv_db_ctx* h, const char* key, const char* new_key, kiv_db_key_fn before,
                                 kiv_db_key_fn after, void* arg);
/* a:b:7:c becomes 7:a:b:c; a key without a word that begins with a digit is
 * left alone. */
tv_err_t kiv_db_key_reprefix(tv_db_ctx* h, const char* key);

/* ---- access keys and bearer tokens ---- */

enum {
    KIV_DB_STORAGE_NONE = 0,
    KIV_DB_STORAGE_LOCAL = 2,
    KIV_DB_STORAGE_AWS_S3 = 3,
    KIV_DB_STORAGE_CUMULO_SWIFT = 4,
    KIV_DB_STORAGE_AZURE = 5,
    KIV_DB_STORAGE_AZURE_SAS = 6,
    KIV_DB_STORAGE_CUSTOM = 7,
    KIV_DB_STORAGE_GOOGLE_GCS = 8,
    KIV_DB_STORAGE_QRX_SWIFT = 9,
    KIV_DB_STORAGE_HDFS = 10,
    KIV_DB_STORAGE_QRX_S3 = 11,
    KIV_DB_STORAGE_AZURE_FILES = 12
};

enum { KIV_DB_LOCK_NONE = 0, KIV_DB_LOCK_WRITE = 1, KIV_DB_LOCK_ALL = 2 };

/* The storage part of an access key: the fields its type names (the others
 * stay null). */
typedef struct kiv_db_storage {
    int type; /* KIV_DB_STORAGE_* */
    char* path;
    char* uri;
    char* endpoint;
    char* bucket;
    char* storage_class;
    char* server_side_encryption;
    int server_side_encryption_code; /* "NONE" 0, "AES256" 1, "AWS_KMS" 2 */
    char* server_side_encryption_aws_kms_key_id;
    char* container;
    char* storage_endpoint;
    char* max_segments_per_compose;
    /* credentials (wiped when cleared) */
    char* access_key_id;
    char* secret_access_key;
    char* assume_role_arn;
    char* assume_role_external_id;
    char* assume_role_session_name;
    char* authentication_endpoint_uri;
    char* username;
    char* api_key;
    char* account;
    char* key;
    char* shared_access_signature;
    char* formatted_user;
    char* formatted_pass;
    char* extracted_endpoint;
    char* extracted_path;
    char* user;
    char* password;
    char* credential_type;
    char* project_id;
    char* private_key_id;
    char* private_key;
    char* client_email;
    char* client_id;
    char* auth_uri;
    char* token_uri;
    char* auth_provider_x509_cert_url;
    char* client_x509_cert_url;
    char* file_service_endpoint;
} kiv_db_storage;

/* An access key record. For a sub key, id, access_key, path (its root path)
 * and file_id (its root folder) are the sub key's own, master_aknid names the
 * master and the rest comes from the master's record. */
typedef struct kiv_db_access_key {
    char* id;
    char* tenant_id;
    char* file_id;
    char* path;
    char* access_key;
    char* node_user;
    char* system_user;
    char* token_verification_key;
    char* uri;
    char* master_aknid;
    char* ssear_token_encryption_key; /* wiped when cleared */
    char* secret;                     /* not read by the getters; wiped when cleared */
    int master;
    int type; /* KIV_DB_STORAGE_* of "type" */
    int storage_enabled;
    int files_filelock_enabled;
    int files_filelock_restriction; /* KIV_DB_LOCK_*, -1 unset or invalid */
    int cipher;                     /* "none" 0 .. "aes-256" 3, else 4 */
    int transfer_policy;            /* "fixed" 0, "adaptive" 1, "trickle" 2, else 3 */
    uint64_t default_target_rate_kbps;
    uint64_t target_rate_cap_kbps;
    int server_side_encryption_at_rest;
    int ssear_token_encryption_type;
    int preserve_file_timestamp;
    double aggressiveness;
    kiv_db_storage storage;
} kiv_db_access_key;

/* The user of a bearer token: ids.text the user id, ids.items its groups. */
typedef struct kiv_db_user {
    kiv_db_string_list ids;
    int full_access;
} kiv_db_user;

#define KIV_DB_TOKEN_MAX 4096
#define KIV_DB_SIG_MAX 4096
#define KIV_DB_ID_MAX 255

int kiv_db_auth_storage_type(const char* name);
tv_err_t kiv_db_auth_parse_time(const char* text, time_t* out);

tv_err_t kiv_db_auth_get_access_key(tv_db_ctx* h, const char* tenant, const char* id, kiv_db_access_key* rec);
tv_err_t kiv_db_auth_get_access_key_by_key(tv_db_ctx* h, const char* key, kiv_db_access_key* rec);
/* Frees every text (credentials and secret overwritten first) and zeroes the
 * record; a null record is allowed. */
void kiv_db_auth_access_key_clear(kiv_db_access_key* rec);
/* 1 when secret matches the stored secret of the access key, else 0. */
int kiv_db_auth_check_secret(tv_db_ctx* h, const char* key, const char* secret);

/* body: the signed text (malloc'ed); user filled (cleared by the caller with
 * kiv_db_string_list_clear); scope: four malloc'ed parts; sig: a buffer of
 * KIV_DB_SIG_MAX bytes. On failure nothing is handed out. */
tv_err_t kiv_db_auth_parse_token(const char* text, size_t len, char** body, kiv_db_user* user, char* scope[4],
                                 time_t* expiry, unsigned char* sig, size_t* sig_len);
/* 0, TV_EBADTOKEN or TV_EEXPIRED; *message is malloc'ed ("" on success). */
tv_err_t kiv_db_auth_verify_token(const kiv_db_access_key* rec, time_t expiry, char* const scope[4], const char* body,
                                  size_t body_len, const unsigned char* sig, size_t sig_len, char** message);
/* The storage location without user information. */
tv_err_t kiv_db_auth_storage_url(const kiv_db_access_key* rec, char* buf, size_t size);
/* The storage credentials of the record's type (malloc'ed, null when the
 * type has none); the caller wipes and frees them. */
tv_err_t kiv_db_auth_storage_credentials(const kiv_db_access_key* rec, char** user, char** password);

/* ---- files, permissions and locks ---- */

enum { KIV_DB_FILE_FILE = 1, KIV_DB_FILE_FOLDER = 2, KIV_DB_FILE_LINK = 3 };
enum { KIV_DB_ACCESS_USER = 1, KIV_DB_ACCESS_GROUP = 2 };
enum { KIV_DB_USER_NODE = 1, KIV_DB_USER_BEARER = 2 };
enum {
    KIV_DB_LEVEL_LIST = 1,
    KIV_DB_LEVEL_READ = 2,
    KIV_DB_LEVEL_WRITE = 4,
    KIV_DB_LEVEL_DELETE = 8,
    KIV_DB_LEVEL_MKDIR = 16,
    KIV_DB_LEVEL_RENAME = 32,
    KIV_DB_LEVEL_PREVIEW = 64,
    KIV_DB_LEVEL_ALL = 127
};
#define KIV_DB_PATH_MAX 519
#define KIV_DB_LOCK_FILE_MAX 4095

/* Who holds which levels. */
typedef struct kiv_db_principal {
    char* name;
    int kind; /* KIV_DB_ACCESS_* */
    int levels;
} kiv_db_principal;

void kiv_db_fp_principals_free(kiv_db_principal* list, uint32_t count);

/* Reads a small file through a storage provider: (provider, path, size in:
 * room of buffer, out: bytes read, buffer, offset). 2 or 3 for a missing
 * file. */
typedef tv_err_t (*kiv_db_file_reader_fn)(void* provider, const char* path, uint64_t* size, void* buffer,
                                          uint64_t offset);
void kiv_db_fp_set_file_reader(kiv_db_file_reader_fn fn);

tv_err_t kiv_db_fp_file_get(tv_db_ctx* h, const char* tenant, const char* file, char** parent, char** filename,
                            uint64_t* size, int* type, int64_t* mtime, char** target_nid, char** target_node_nid,
                            int* locked);
tv_err_t kiv_db_fp_path(tv_db_ctx* h, const char* tenant, const char* file, char** path);
/* The same path as a new copy: null (and 0) when the file has none. */
tv_err_t kiv_db_fp_get_storage_path(tv_db_ctx* h, const char* tenant, const char* file, char** path);
/* ancestors must be empty on entry; ids from the parent up to the topmost. */
tv_err_t kiv_db_fp_path_ancestors(tv_db_ctx* h, const char* tenant, const char* file, char** path,
                                  kiv_db_string_list* ancestors);
tv_err_t kiv_db_fp_perm_get(tv_db_ctx* h, const char* tenant, const char* perm, char** file_id, char** access_nid,
                            char** access_id, int* access_type, int32_t* access_levels, char** tags, char** created_by,
                            int64_t* created_at, char** last_updated_by, int64_t* last_updated_at);
tv_err_t kiv_db_fp_perm_levels(tv_db_ctx* h, const char* tenant, const char* perm, int* levels);
tv_err_t kiv_db_fp_node_id(tv_db_ctx* h, const char* tenant, int kind, const char* id, char** node);
tv_err_t kiv_db_fp_node_perm(tv_db_ctx* h, const char* tenant, const char* file, int kind, const char* id, char** perm,
                             char** node);
/* principals and nodeset_key may be null; a given *nodeset_key is reused,
 * one built here is handed out (the caller deletes it) or deleted. */
tv_err_t kiv_db_fp_access_levels(tv_db_ctx* h, const char* tenant, const char* file, const kiv_db_access_key* rec,
                                 const kiv_db_user* user, int* levels, kiv_db_principal** principals, uint32_t* count,
                                 char** nodeset_key);
tv_err_t kiv_db_fp_access_levels_of(tv_db_ctx* h, const char* tenant, const char* file, const kiv_db_access_key* rec,
                                    const kiv_db_user* user, int* levels, char** nodeset_key);
int kiv_db_fp_has_levels(int granted, int required);

tv_err_t kiv_db_fp_lock_read(tv_db_ctx* h, const char* tenant, void* provider, const char* file, const char* path,
                             int* owner_type, char** owner, int64_t* lock_time, char** comment);
tv_err_t kiv_db_fp_lock_mark(tv_db_ctx* h, const char* tenant, const char* file, const char* member, int add);
/* 0, TV_ELOCKED or TV_ELOCKINVAL (or a read failure). */
tv_err_t kiv_db_fp_lock_check(tv_db_ctx* h, const char* tenant, void* provider, const char* file, const char* path,
                              int user_type, const char* user, int required, int restriction, int* owner_type,
                              char** owner);

/* ---- the names other parts of the system know these functions by ---- */

static inline tv_err_t kiv_db_lib_close(tv_db_ctx** h) { return kiv_db_close(h); }
static inline void kiv_db_access_key_clear(kiv_db_access_key* rec) { kiv_db_auth_access_key_clear(rec); }
static inline tv_err_t kiv_db_access_key_storage_uri(const kiv_db_access_key* rec, char* buf, size_t size) {
    return kiv_db_auth_storage_url(rec, buf, size);
}
static inline tv_err_t kiv_db_auth_get_storage_uri(const kiv_db_access_key* rec, char* buf, size_t size) {
    return kiv_db_auth_storage_url(rec, buf, size);
}
static inline int kiv_db_levels_satisfy(int granted, int required) { return kiv_db_fp_has_levels(granted, required); }
static inline tv_err_t kiv_db_fp_get_access_levels(tv_db_ctx* h, const char* tenant, const char* file,
                                                   const kiv_db_access_key* rec, const kiv_db_user* user, int* levels,
                                                   char** nodeset_key) {
    return kiv_db_fp_access_levels_of(h, tenant, file, rec, user, levels, nodeset_key);
}
/* The lock check with the storage provider first, then tenant and file id. */
static inline tv_err_t kiv_db_filelock_check(tv_db_ctx* h, void* provider, const char* tenant, const char* file,
                                             const char* path, int user_type, const char* user, int required,
                                             int restriction, int* owner_type, char** owner) {
    return kiv_db_fp_lock_check(h, tenant, provider, file, path, user_type, user, required, restriction, owner_type,
                                owner);
}

#ifdef __cplusplus
}
#endif

#endif
