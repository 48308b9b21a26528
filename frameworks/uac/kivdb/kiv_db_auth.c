/* The access-key layer: access key records with their storage part, secret
 * checks, the storage location and its credentials, and the layer's version
 * check. Bearer tokens live in kiv_db_token.c. */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_url.h"

/* Turns the hashes of an access key into one kiv_db_access_key record, checks a presented secret
   against the stored one, and derives the storage location and credentials from a filled record. A
   lookup by key text first goes through the "aku" hash to get id and tenant, then reads the
   "<tenant>:akh:<id>" hash. A sub key takes its identity from its own hash and its settings and
   storage from its master's. Storage fields are driven by tables, so reading and freeing share the
   same member offsets. At the end stand the version check of the layer and its two upgrade steps. */
static const char k_layer[] = "kiv_db_auth";
/* Named in the log lines of internal_error, also when the inconsistency was found in read_sub. */
static const char k_get[] = "kiv_db_auth_get_access_key";

/* Key texts: "aku:<key>" at most 99 characters, "<t>:akh:<id>" at most 84. */
#define AKU_KEY_SIZE 100
/* The size counts the closing zero. Of the 84 characters ":akh:" takes 5, which leaves 79 for
   tenant and id together. */
#define AKH_KEY_SIZE 85
/* SHA-512 digest bytes and the hex SHA-1 text. */
#define SECRET_DIGEST_LEN 64
#define SHA1_HEX_LEN 40
/* Room of a user name or password, escaped, and of the two joined. */
#define CRED_PART_MAX 127
/* Two parts of full length just fit: 127 + 127 and one for a separator make 255. */
#define CRED_JOINED_MAX 255

/* ---- storage types and the fields each reads ---- */

typedef struct field_ref {
    /* Used both as the hash field asked for and, through the macro below, as the name of the
       struct member. */
    const char* name;
    size_t offset; /* of the char* in kiv_db_storage */
} field_ref;

/* Builds name and offset from one word, so a member of kiv_db_storage has to be spelled exactly
   like its hash field. A new member also has to go into k_all, or clearing the record leaks it. */
#define F(n) \
    { #n, offsetof(kiv_db_storage, n) }

/* Each type has a plain list and, apart from local, a credential list, read by separate HMGETs. A
   list of which no value is set fails the whole record, so moving a field from one list to the
   other changes which records can be read. */
static const field_ref k_local[] = {F(path)};
/* Shared by the aws_s3 and qrx-s3 rows of k_kinds; a change here affects both. */
static const field_ref k_s3[] = {F(path),
                                 F(endpoint),
                                 F(bucket),
                                 F(storage_class),
                                 F(server_side_encryption),
                                 F(server_side_encryption_aws_kms_key_id)};
static const field_ref k_s3_cred[] = {F(access_key_id), F(secret_access_key), F(assume_role_arn),
                                      F(assume_role_external_id), F(assume_role_session_name)};
static const field_ref k_swift[] = {F(path), F(container)};
static const field_ref k_swift_cred[] = {F(authentication_endpoint_uri), F(username), F(api_key)};
static const field_ref k_azure[] = {F(path), F(container)};
/* The endpoint is read together with the credentials here, while google-gcs has it in its plain
   list. */
static const field_ref k_azure_cred[] = {F(storage_endpoint), F(account), F(key)};
static const field_ref k_sas[] = {F(path)};
static const field_ref k_sas_cred[] = {F(shared_access_signature), F(formatted_user), F(formatted_pass),
                                       F(extracted_endpoint), F(extracted_path)};
static const field_ref k_custom[] = {F(uri)};
static const field_ref k_custom_cred[] = {F(user), F(password)};
static const field_ref k_gcs[] = {F(path), F(storage_endpoint), F(max_segments_per_compose)};
static const field_ref k_gcs_cred[] = {F(credential_type),
                                       F(project_id),
                                       F(private_key_id),
                                       F(private_key),
                                       F(client_email),
                                       F(client_id),
                                       F(auth_uri),
                                       F(token_uri),
                                       F(auth_provider_x509_cert_url),
                                       F(client_x509_cert_url)};
static const field_ref k_files[] = {F(path)};
static const field_ref k_files_cred[] = {F(file_service_endpoint), F(password)};

/* Every text member of kiv_db_storage, for freeing. */
static const field_ref k_all[] = {F(path),
                                  F(uri),
                                  F(endpoint),
                                  F(bucket),
                                  F(storage_class),
                                  F(server_side_encryption),
                                  F(server_side_encryption_aws_kms_key_id),
                                  F(container),
                                  F(storage_endpoint),
                                  F(max_segments_per_compose),
                                  F(access_key_id),
                                  F(secret_access_key),
                                  F(assume_role_arn),
                                  F(assume_role_external_id),
                                  F(assume_role_session_name),
                                  F(authentication_endpoint_uri),
                                  F(username),
                                  F(api_key),
                                  F(account),
                                  F(key),
                                  F(shared_access_signature),
                                  F(formatted_user),
                                  F(formatted_pass),
                                  F(extracted_endpoint),
                                  F(extracted_path),
                                  F(user),
                                  F(password),
                                  F(credential_type),
                                  F(project_id),
                                  F(private_key_id),
                                  F(private_key),
                                  F(client_email),
                                  F(client_id),
                                  F(auth_uri),
                                  F(token_uri),
                                  F(auth_provider_x509_cert_url),
                                  F(client_x509_cert_url),
                                  F(file_service_endpoint)};
#undef F
/* Works on true arrays; given a pointer it would divide the pointer's size instead. */
#define COUNT(a) ((uint32_t)(sizeof(a) / sizeof((a)[0])))

/* One row per storage type: the stored name, the number used in the code, and the two field lists
   read for it. */
typedef struct storage_kind {
    int type;
    const char* name;
    const field_ref* fields;
    uint32_t nfields;
    const field_ref* creds;
    uint32_t ncreds;
} storage_kind;

/* The names are compared exactly, with their mix of "_" and "-": "aws_s3" is found, "aws-s3" is
   not. Rows without fields are known names whose storage part cannot be read; read_storage answers
   them with TV_EUNIMPL. The order of the rows does not matter, since both lookups search by value. */
static const storage_kind k_kinds[] = {
    {KIV_DB_STORAGE_LOCAL, "local", k_local, COUNT(k_local), NULL, 0},
    {KIV_DB_STORAGE_AWS_S3, "aws_s3", k_s3, COUNT(k_s3), k_s3_cred, COUNT(k_s3_cred)},
    {KIV_DB_STORAGE_CUMULO_SWIFT, "cumulo_swift", k_swift, COUNT(k_swift), k_swift_cred, COUNT(k_swift_cred)},
    {KIV_DB_STORAGE_AZURE, "azure", k_azure, COUNT(k_azure), k_azure_cred, COUNT(k_azure_cred)},
    {KIV_DB_STORAGE_AZURE_SAS, "azure_sas", k_sas, COUNT(k_sas), k_sas_cred, COUNT(k_sas_cred)},
    {KIV_DB_STORAGE_CUSTOM, "custom", k_custom, COUNT(k_custom), k_custom_cred, COUNT(k_custom_cred)},
    {KIV_DB_STORAGE_GOOGLE_GCS, "google-gcs", k_gcs, COUNT(k_gcs), k_gcs_cred, COUNT(k_gcs_cred)},
    {KIV_DB_STORAGE_QRX_SWIFT, "qrx-swift", NULL, 0, NULL, 0},
    {KIV_DB_STORAGE_HDFS, "hdfs", NULL, 0, NULL, 0},
    {KIV_DB_STORAGE_QRX_S3, "qrx-s3", k_s3, COUNT(k_s3), k_s3_cred, COUNT(k_s3_cred)},
    {KIV_DB_STORAGE_AZURE_FILES, "azure-files", k_files, COUNT(k_files), k_files_cred, COUNT(k_files_cred)},
};

static const storage_kind* kind_of(int type) {
    for (uint32_t i = 0; i < COUNT(k_kinds); i++)
        if (k_kinds[i].type == type) return &k_kinds[i];
    return NULL;
}

/* An unknown name gives the same result as null. read_storage accepts that type, so such a record
   is still handed out, with an empty storage part. */
int kiv_db_auth_storage_type(const char* name) {
    if (!name) return KIV_DB_STORAGE_NONE;
    for (uint32_t i = 0; i < COUNT(k_kinds); i++)
        if (strcmp(k_kinds[i].name, name) == 0) return k_kinds[i].type;
    return KIV_DB_STORAGE_NONE;
}

/* The offset counts bytes, hence the step through char* before the cast back to a text slot. */
static char** member(kiv_db_storage* s, const field_ref* f) { return (char**)((char*)s + f->offset); }

/* Overwrites a text before freeing it. */
static void wipe_free(char** text) {
    if (*text) {
        /* OPENSSL_cleanse is used because a plain memset just before free may be dropped by the
           optimiser. The length is taken up to the first zero byte. */
        OPENSSL_cleanse(*text, strlen(*text));
        free(*text);
        *text = NULL;
    }
}

void kiv_db_auth_access_key_clear(kiv_db_access_key* rec) {
    if (!rec) return;
    /* Lists the record's texts that are freed without being overwritten. A new text member has to
       be added here or to the wiped ones below, since the final memset drops its pointer. */
    char** texts[] = {&rec->id,         &rec->tenant_id,   &rec->file_id,     &rec->path,
                      &rec->access_key, &rec->node_user,   &rec->system_user, &rec->token_verification_key,
                      &rec->uri,        &rec->master_aknid};
    for (uint32_t i = 0; i < COUNT(texts); i++) {
        free(*texts[i]);
        *texts[i] = NULL;
    }
    wipe_free(&rec->ssear_token_encryption_key);
    wipe_free(&rec->secret);
    /* every storage text may carry a credential: wipe them all */
    for (uint32_t i = 0; i < COUNT(k_all); i++) wipe_free(member(&rec->storage, &k_all[i]));
    /* Leaves null pointers behind, so clearing the same record twice does no harm. */
    memset(rec, 0, sizeof *rec);
}

/* ---- conversions ---- */

static int lookup(const char* text, const char* const* names, int count, int missing) {
    /* Null and an unknown text give the same result, so a caller that has to tell them apart tests
       for null first, as restriction_code does. */
    if (!text) return missing;
    for (int i = 0; i < count; i++)
        if (strcmp(text, names[i]) == 0) return i;
    return missing;
}

/* The code is the position in the list: "aes-192" gives 2, and a missing or unknown name gives 4.
   The token encryption type of the record uses the same codes. */
static int cipher_code(const char* text) {
    static const char* const names[] = {"none", "aes-128", "aes-192", "aes-256"};
    return lookup(text, names, 4, 4);
}

static int restriction_code(const char* text) {
    static const char* const names[] = {"none", "write", "all"};
    if (!text) return -1;
    int code = lookup(text, names, 3, -1);
    /* An unset restriction is normal and stays silent; an unknown text also gives -1 but is
       logged. */
    if (code < 0) kiv_db_log(TV_DB_LOG_ERR, k_layer, "Invalid lock_restriction('%s').", text);
    return code;
}

/* An unset or empty rate becomes UINT64_MAX, which keeps it apart from a stored "0". The empty
   text is caught here, since kiv_db_parse_u64 promises all ones just for null. */
static uint64_t rate(const char* text) { return text && *text ? kiv_db_parse_u64(text) : UINT64_MAX; }

/* The result has three values: -1 for an unset field, 0 and 1. Compare with 1 where unset must not
   count as on. */
static int flag(const char* text) { return kiv_db_bool_from_text(text); }

/* Moves a text out of a reply array. The slot becomes null, so freeing the array afterwards does
   not free the text that now belongs to the record. */
static char* take(char** slot) {
    char* v = *slot;
    *slot = NULL;
    return v;
}

/* A root path of a sub key may not climb out with "..". */
static int has_dotdot_component(const char* path) {
    /* Walks the path part by part, with "/" and "\" both ending a part. "a/../b" yields "a" and
       then "..", which is refused; "a..b" is one part of four characters and passes. */
    for (const char* p = path; *p;) {
        const char* end = p + strcspn(p, "/\\");
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return 1;
        /* Steps over the separator, but stays on the closing zero so that the loop ends there. */
        p = *end ? end + 1 : end;
    }
    return 0;
}

static uint32_t present(char** values, uint32_t n) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; i++) k += values[i] != NULL;
    return k;
}

/* One HMGET of a group of fields; 22 with the metadata lines when too few
 * values came back or none of them is set. On success *got is the number of
 * values, which the caller frees with the array. */
static tv_err_t read_group(tv_db_ctx* h, const char* key, const char* storage_name, const char** fields, uint32_t n,
                           char*** values, uint32_t* got_out) {
    uint32_t got = 0;
    *got_out = 0;
    tv_err_t rc = tv_db_hmget_copy(h, key, values, &got, n, fields);
    if (rc) return rc;
    /* Has to come before the values are looked at: present() reads n slots, and a short reply has
       fewer. */
    if (got < n) {
        kiv_db_log(TV_DB_LOG_ERR, k_layer, "Error retrieving metadata for key='%s', storage_type='%s'", key,
                   storage_name);
        kiv_db_log(TV_DB_LOG_ERR, k_layer, "expected_data_len=%u, got data_len=%u", n, got);
        tv_db_free_string_array(values, got);
        return TV_EINVAL;
    }
    /* HMGET answers a missing hash with a null for each field and not with an error, so this test
       is what notices an absent record. */
    if (!present(*values, n)) {
        kiv_db_log(TV_DB_LOG_ERR, k_layer, "No metadata found for key='%s', storage_type='%s'", key, storage_name);
        tv_db_free_string_array(values, got);
        return TV_EINVAL;
    }
    *got_out = got;
    return TV_OK;
}

static tv_err_t read_storage_fields(tv_db_ctx* h, const char* key, const storage_kind* kind, const field_ref* refs,
                                    uint32_t n, kiv_db_storage* s) {
    /* A type without credentials, such as local, gets here with n = 0. It has to leave early,
       because read_group treats a group with no value set as a failure. */
    if (!n) return TV_OK;
    /* Bounds the length of a field list; the longest, k_gcs_cred, has 10 entries. A list of more
       than 16 would write past the array. */
    const char* names[16];
    for (uint32_t i = 0; i < n; i++) names[i] = refs[i].name;
    char** values = NULL;
    uint32_t got = 0;
    tv_err_t rc = read_group(h, key, kind->name, names, n, &values, &got);
    if (rc) return rc;
    /* The old pointers are overwritten without being freed, so s has to be empty on entry. */
    for (uint32_t i = 0; i < n; i++) *member(s, &refs[i]) = take(&values[i]);
    tv_db_free_string_array(&values, got);
    return TV_OK;
}

static tv_err_t read_storage(tv_db_ctx* h, const char* key, int type, kiv_db_storage* s) {
    s->type = type;
    /* A type outside the known range, such as KIV_DB_STORAGE_NONE for an unknown name, is no
       error: the storage part keeps its type and no texts. */
    if (type < KIV_DB_STORAGE_LOCAL || type > KIV_DB_STORAGE_AZURE_FILES) return TV_OK;
    const storage_kind* kind = kind_of(type);
    /* Reached for qrx-swift and hdfs. The error goes up through kiv_db_auth_get_access_key, so for
       these types no record is handed out at all. */
    if (!kind || !kind->nfields) return TV_EUNIMPL;
    tv_err_t rc = read_storage_fields(h, key, kind, kind->fields, kind->nfields, s);
    if (!rc) rc = read_storage_fields(h, key, kind, kind->creds, kind->ncreds, s);
    if (!rc && s->server_side_encryption) {
        static const char* const sse[] = {"NONE", "AES256", "AWS_KMS"};
        /* An unknown text counts as "NONE" and gives 0; the text itself stays in the record. */
        s->server_side_encryption_code = lookup(s->server_side_encryption, sse, 3, 0);
    }
    return rc;
}

/* The 22 settings fields, in the order they are read. */
enum {
    /* These constants index the reply array, so they have to keep the order of k_settings. A name
       inserted in one list alone shifts the values behind it into the wrong members. */
    S_ID,
    S_TYPE,
    S_TENANT,
    S_FILE,
    S_ACCESS_KEY,
    S_NODE_USER,
    S_SYSTEM_USER,
    S_STORAGE_ENABLED,
    S_TVK,
    S_URI,
    S_MASTER_AKNID,
    S_LOCK_ENABLED,
    S_LOCK_RESTRICTION,
    S_CIPHER,
    S_POLICY,
    S_RATE,
    S_RATE_CAP,
    S_SSEAR,
    S_SSEAR_KEY,
    S_SSEAR_TYPE,
    S_PRESERVE,
    S_AGGRESSIVENESS,
    S_COUNT
};
static const char* const k_settings[S_COUNT] = {"id",
                                                "type",
                                                "tenant_id",
                                                "file_id",
                                                "access_key",
                                                "node_user",
                                                "system_user",
                                                "storage_enabled",
                                                "token_verification_key",
                                                "uri",
                                                "master_aknid",
                                                "files_filelock_enabled",
                                                "files_filelock_restriction",
                                                "cipher",
                                                "transfer_policy",
                                                "default_target_rate_kbps",
                                                "target_rate_cap_kbps",
                                                "server_side_encryption_at_rest",
                                                "ssear_token_encryption_key",
                                                "ssear_token_encryption_type",
                                                "preserve_file_timestamp",
                                                "aggressiveness"};

/* Returns the error code as well as logging, so that a check can assign its result to rc directly. */
static tv_err_t internal_error(const char* id, const char* what) {
    kiv_db_log(TV_DB_LOG_ERR, k_layer, "Internal error(%s): inconsistent access_key data for id='%s'. %s", k_get, id,
               what);
    return TV_EINVAL;
}

/* The sub key's own fields: id, access key, master, root path, root folder. */
static tv_err_t read_sub(tv_db_ctx* h, const char* key, const char* id, kiv_db_access_key* out) {
    /* The positions are used as v[0] to v[4] below; changing the order here means changing the
       indexes there. */
    static const char* const fields[] = {"id", "access_key", "master_aknid", "path", "file_id"};
    char** v = NULL;
    uint32_t got = 0;
    tv_err_t rc = tv_db_hmget_copy(h, key, &v, &got, 5, (const char**)fields);
    if (rc) return rc;
    /* The length test stands first because the tests after it read v[2] to v[4]. Path and
       master_aknid must be set and not empty, file_id must be set, and id and access_key are not
       checked. */
    if (got < 5)
        rc = TV_EINVAL;
    else if (!v[3] || !*v[3])
        rc = internal_error(id, "sub_access_key should have a valid path.");
    else if (has_dotdot_component(v[3]))
        rc = internal_error(id, "sub_access_key path cannot contain relative paths.");
    else if (!v[4])
        rc = internal_error(id, "file_nid for sub_access_key must exist.");
    else if (!v[2] || !*v[2])
        rc = internal_error(id, "sub_access_key should name its master_aknid.");
    /* Nothing is moved until the checks have passed, so on failure out is unchanged and the texts
       go away with the array. */
    if (!rc) {
        out->id = take(&v[0]);
        out->access_key = take(&v[1]);
        out->master_aknid = take(&v[2]);
        out->path = take(&v[3]);
        out->file_id = take(&v[4]);
    }
    tv_db_free_string_array(&v, got);
    return rc;
}

tv_err_t kiv_db_auth_get_access_key(tv_db_ctx* h, const char* tenant, const char* id, kiv_db_access_key* rec) {
    if (!h || !tenant || !id || !rec) return TV_EINVAL;
    /* Old contents are dropped, not freed: a record that still holds texts has to be cleared
       before it is passed in again. After this point a failure leaves rec all zero, since the work
       is done in a local copy. */
    memset(rec, 0, sizeof *rec);
    char key[AKH_KEY_SIZE];
    tv_err_t rc = kiv_db_key(key, sizeof key, "%s:akh:%s", tenant, id);
    if (rc) return rc;
    char* master = NULL;
    rc = tv_db_hget_str(h, key, "master", &master);
    if (rc) return rc;
    kiv_db_access_key out;
    memset(&out, 0, sizeof out);
    /* A missing "master" field gives -1 and therefore counts as a master; "false" and "0" alone
       make a sub key. */
    out.master = kiv_db_bool_from_text(master) != 0;
    free(master);

    const char* settings_key = key;
    char master_key[AKH_KEY_SIZE];
    if (!out.master) {
        rc = read_sub(h, key, id, &out);
        /* The master is looked up under the tenant passed in, with the master_aknid just read. For
           tenant 7 and master_aknid 12 the settings come from "7:akh:12". */
        if (!rc) rc = kiv_db_key(master_key, sizeof master_key, "%s:akh:%s", tenant, out.master_aknid);
        if (rc) {
            kiv_db_auth_access_key_clear(&out);
            return rc;
        }
        settings_key = master_key;
    }

    char** v = NULL;
    uint32_t got = 0;
    /* The storage type is one of the fields being read, so the log lines get "unset" as its name. */
    rc = read_group(h, settings_key, "unset", (const char**)k_settings, S_COUNT, &v, &got);
    if (rc) {
        kiv_db_auth_access_key_clear(&out);
        return rc;
    }
    if (out.master) {
        /* A missing master_aknid is accepted and filled in as "1" below; another value, such as
           "7", fails the call. The moves that follow still run in that case, and the clear at the
           end frees what they took. */
        if (v[S_MASTER_AKNID] && strcmp(v[S_MASTER_AKNID], "1") != 0)
            rc = internal_error(id, "access_key should have master numeric = 1.");
        /* For a sub key these four members were set by read_sub and must not be replaced by the
           master's. A master's path stays null, as it is not among the settings fields. */
        out.id = take(&v[S_ID]);
        out.access_key = take(&v[S_ACCESS_KEY]);
        out.file_id = take(&v[S_FILE]);
        out.master_aknid = v[S_MASTER_AKNID] ? take(&v[S_MASTER_AKNID]) : strdup("1");
        if (!out.master_aknid && !rc) rc = TV_ENOMEM;
    }
    if (!rc) {
        out.type = kiv_db_auth_storage_type(v[S_TYPE]);
        out.tenant_id = take(&v[S_TENANT]);
        out.node_user = take(&v[S_NODE_USER]);
        out.system_user = take(&v[S_SYSTEM_USER]);
        /* Only the text "on" enables storage here; "true" and "1" do not, unlike the fields read
           through flag(). */
        out.storage_enabled = v[S_STORAGE_ENABLED] && strcmp(v[S_STORAGE_ENABLED], "on") == 0;
        out.token_verification_key = take(&v[S_TVK]);
        out.uri = take(&v[S_URI]);
        out.files_filelock_enabled = flag(v[S_LOCK_ENABLED]);
        out.files_filelock_restriction = restriction_code(v[S_LOCK_RESTRICTION]);
        out.cipher = cipher_code(v[S_CIPHER]);
        static const char* const policies[] = {"fixed", "adaptive", "trickle"};
        out.transfer_policy = lookup(v[S_POLICY], policies, 3, 3);
        out.default_target_rate_kbps = rate(v[S_RATE]);
        out.target_rate_cap_kbps = rate(v[S_RATE_CAP]);
        out.server_side_encryption_at_rest = flag(v[S_SSEAR]);
        /* Tests for exactly 1 because an unset flag is -1. Otherwise the key text stays in the
           array and is wiped before the array is freed. */
        if (out.server_side_encryption_at_rest == 1) {
            out.ssear_token_encryption_type = cipher_code(v[S_SSEAR_TYPE]);
            out.ssear_token_encryption_key = take(&v[S_SSEAR_KEY]);
        }
        out.preserve_file_timestamp = flag(v[S_PRESERVE]);
        /* -1.0 marks an unset or empty value. A text that is not a number gives 0.0, as strtod
           reports no error here. */
        out.aggressiveness = v[S_AGGRESSIVENESS] && *v[S_AGGRESSIVENESS] ? strtod(v[S_AGGRESSIVENESS], NULL) : -1.0;
        /* Uses settings_key, so a sub key gets the storage fields and credentials of its master. */
        rc = read_storage(h, settings_key, out.type, &out.storage);
    }
    /* Has an effect when the key was not moved into the record; a moved one has left null in its
       slot. */
    if (v && v[S_SSEAR_KEY]) OPENSSL_cleanse(v[S_SSEAR_KEY], strlen(v[S_SSEAR_KEY]));
    tv_db_free_string_array(&v, got);
    if (rc) {
        kiv_db_auth_access_key_clear(&out);
        return rc;
    }
    *rec = out;
    return TV_OK;
}

/* id and tenant of an access key from its "aku" hash. */
static tv_err_t read_aku(tv_db_ctx* h, const char* key, char** id, char** tenant) {
    char aku[AKU_KEY_SIZE];
    tv_err_t rc = kiv_db_key(aku, sizeof aku, "aku:%s", key);
    if (rc) return rc;
    char** v = NULL;
    uint32_t got = 0;
    rc = tv_db_hmget(h, aku, &v, &got, 2, "id", "tenant_id");
    if (rc) return rc;
    /* Both values are needed to build the "akh" key, so half an entry is treated like a missing
       one. */
    if (got < 2 || !v[0] || !v[1]) {
        tv_db_free_string_array(&v, got);
        return TV_EINVAL;
    }
    *id = take(&v[0]);
    *tenant = take(&v[1]);
    tv_db_free_string_array(&v, got);
    return TV_OK;
}

/* When the "aku" lookup fails, rec is not touched at all. A caller that clears the record on each
   path has to zero it before the call. */
tv_err_t kiv_db_auth_get_access_key_by_key(tv_db_ctx* h, const char* key, kiv_db_access_key* rec) {
    if (!h || !key || !rec) return TV_EINVAL;
    char *id = NULL, *tenant = NULL;
    tv_err_t rc = read_aku(h, key, &id, &tenant);
    if (!rc) rc = kiv_db_auth_get_access_key(h, tenant, id, rec);
    free(id);
    free(tenant);
    return rc;
}

/* ---- secrets ---- */

/* Ids of keys already warned about their unsalted secret form (a few are
 * enough: the warning is a hint to re-hash, not an audit). */
#define WARNED_MAX 64
/* Copies of the ids, kept until the process ends. The array and its counter are read and written
   under s_warned_lock. */
static char* s_warned[WARNED_MAX];
static uint32_t s_nwarned;
static pthread_mutex_t s_warned_lock = PTHREAD_MUTEX_INITIALIZER;

static void warn_unsalted_once(const char* id) {
    pthread_mutex_lock(&s_warned_lock);
    int seen = 0;
    for (uint32_t i = 0; i < s_nwarned && !seen; i++) seen = strcmp(s_warned[i], id) == 0;
    /* Once 64 different ids are stored, further ids are no longer logged, which bounds both the
       memory and the log. */
    if (!seen && s_nwarned < WARNED_MAX) {
        s_warned[s_nwarned] = strdup(id);
        /* When strdup fails the counter stays, so the slot is used again and the same id may be
           logged once more. */
        if (s_warned[s_nwarned]) s_nwarned++;
        kiv_db_log(TV_DB_LOG_ERR, k_layer,
                   "access_key id='%s' keeps its secret as an unsalted SHA-1 digest; store it salted", id);
    }
    pthread_mutex_unlock(&s_warned_lock);
}

static int check_unsalted(const char* stored, const char* secret, const char* id) {
    warn_unsalted_once(id);
    /* The comparison below covers 40 characters, so a stored text of another length has to be
       turned away first. */
    if (strlen(stored) != SHA1_HEX_LEN) return 0;
    unsigned char digest[20];
    char hex[SHA1_HEX_LEN + 1];
    if (tv_sha1(digest, secret, strlen(secret))) return 0;
    tv_hex20(hex, digest);
    int ok = kiv_db_equal_ct(hex, stored, SHA1_HEX_LEN);
    OPENSSL_cleanse(digest, sizeof digest);
    OPENSSL_cleanse(hex, sizeof hex);
    return ok;
}

/* "$" algorithm "$" digest "$" salt: SHA-512 of secret and salt against the
 * decoded digest. */
static int check_salted(const char* stored, const char* algorithm_field, const char* secret) {
    /* Skips the leading "$" and splits the copy in place: "$alg$QUJD$xy" gives "alg", "QUJD" and
       "xy". Without the last "$" the salt stays null and the secret is hashed with a salt of
       length 0. */
    char* copy = strdup(stored + 1);
    if (!copy) return 0;
    char* alg = copy;
    char* digest = strchr(alg, '$');
    char* salt = NULL;
    if (digest) {
        *digest++ = '\0';
        salt = strchr(digest, '$');
        if (salt) *salt++ = '\0';
    }
    int ok = 0;
    if (!*alg || !digest || !*digest) {
        kiv_db_log(TV_DB_LOG_ERR, k_layer, "plaintext_secret is NULL or base64 is not allocated");
    } else if (algorithm_field && tv_checksum_name_equal(algorithm_field, alg) != 0) {
        ok = 0;
    } else {
        /* The spare room takes a digest that decodes to slightly more than 64 bytes; of those the
           first 64 are compared. */
        unsigned char want[SECRET_DIGEST_LEN + 8];
        size_t want_len = 0;
        unsigned char have[EVP_MAX_MD_SIZE];
        unsigned have_len = 0;
        char err[256];
        if (!tv_base64_decode_lenient(digest, strlen(digest), want, sizeof want, &want_len) &&
            want_len >= SECRET_DIGEST_LEN &&
            !tv_digest2(secret, strlen(secret), salt, salt ? strlen(salt) : 0, EVP_sha512(), have, &have_len, err,
                        sizeof err) &&
            have_len == SECRET_DIGEST_LEN)
            ok = kiv_db_equal_ct(have, want, SECRET_DIGEST_LEN);
        OPENSSL_cleanse(want, sizeof want);
        OPENSSL_cleanse(have, sizeof have);
    }
    /* The length comes from stored because the copy now has zeros where the separators were, and
       strlen(copy) would stop at the first. The copy lacks the leading "$" but has a closing zero,
       so its size is exactly strlen(stored). */
    OPENSSL_cleanse(copy, strlen(stored));
    free(copy);
    return ok;
}

/* Each failure, from an unknown key to a read error, gives 0, so a caller cannot tell a wrong
   secret from an unreachable database. */
int kiv_db_auth_check_secret(tv_db_ctx* h, const char* key, const char* secret) {
    if (!h || !key || !secret) return 0;
    char *id = NULL, *tenant = NULL;
    if (read_aku(h, key, &id, &tenant)) return 0;
    char akh[AKH_KEY_SIZE];
    char** v = NULL;
    uint32_t got = 0;
    int ok = 0;
    if (!kiv_db_key(akh, sizeof akh, "%s:akh:%s", tenant, id) &&
        !tv_db_hmget(h, akh, &v, &got, 2, "secret", "hash_algorithm") && got == 2) {
        const char* stored = v[0];
        if (!stored || !*stored)
            kiv_db_log(TV_DB_LOG_ERR, k_layer, "plaintext_secret is NULL or base64 is not allocated");
        else if (stored[0] != '$')
            ok = check_unsalted(stored, secret, id);
        else
            ok = check_salted(stored, v[1], secret);
    }
    /* The stored secret is overwritten before its array is freed; the tests on v and got cover the
       paths where the read never ran or returned nothing. */
    if (v && got && v[0]) OPENSSL_cleanse(v[0], strlen(v[0]));
    tv_db_free_string_array(&v, got);
    free(id);
    free(tenant);
    return ok;
}

/* ---- storage location and credentials ---- */

static void cred_names(int type, const kiv_db_storage* s, const char** user, const char** password) {
    *user = *password = NULL;
    /* The results point into the record and are not copies, so they live as long as it does. Types
       that fall to the default, google-gcs and azure-files among them, give two nulls even when
       their credential fields are set. */
    switch (type) {
    case KIV_DB_STORAGE_CUMULO_SWIFT:
        *user = s->username;
        *password = s->api_key;
        break;
    case KIV_DB_STORAGE_AZURE:
        *user = s->account;
        *password = s->key;
        break;
    case KIV_DB_STORAGE_AZURE_SAS:
        *user = s->formatted_user;
        *password = s->formatted_pass;
        break;
    case KIV_DB_STORAGE_CUSTOM:
        *user = s->user;
        *password = s->password;
        break;
    case KIV_DB_STORAGE_AWS_S3:
    case KIV_DB_STORAGE_QRX_S3:
        /* Half a pair counts as none for the S3 types, while the other types may give one null and
           one text. */
        if (s->access_key_id && s->secret_access_key) {
            *user = s->access_key_id;
            *password = s->secret_access_key;
        }
        break;
    default: break;
    }
}

static tv_err_t copy_text(const char* text, char* buf, size_t size) {
    size_t n = strlen(text);
    /* Needs room for the closing zero: a text of 10 characters fails with a size of 10 and fits
       with 11. */
    if (n >= size) return TV_EBUFFER;
    memcpy(buf, text, n + 1);
    return TV_OK;
}

tv_err_t kiv_db_auth_storage_url(const kiv_db_access_key* rec, char* buf, size_t size) {
    if (!rec || !buf || !size) return TV_EINVAL;
    /* A record read from the database has the same type in both places; the outer one is used when
       the storage part was never filled. */
    int type = rec->storage.type ? rec->storage.type : rec->type;
    if (type == KIV_DB_STORAGE_QRX_SWIFT || type == KIV_DB_STORAGE_HDFS) return TV_EUNIMPL;
    /* Local storage has no URI: its path is the location, and rec->uri is not looked at. */
    if (type == KIV_DB_STORAGE_LOCAL) return rec->storage.path ? copy_text(rec->storage.path, buf, size) : TV_EINVAL;
    if (!rec->uri) return TV_EINVAL;
    tv_url url;
    /* Comes before the parse so that tv_url_clear has a defined object to work on when parsing
       fails. */
    tv_url_init(&url);
    tv_err_t rc = tv_url_parse(&url, rec->uri);
    if (!rc && !url.scheme.first) rc = TV_EINVAL;
    if (rc) {
        tv_url_clear(&url);
        return rc;
    }
    if (type <= KIV_DB_STORAGE_NONE) {
        kiv_db_log(TV_DB_LOG_ERR, k_layer, "URI found, but wrong access_key (id=%s) type for URI to be present.",
                   rec->id ? rec->id : "");
        tv_url_clear(&url);
        return TV_OK;
    }
    const char *user, *password;
    cred_names(type, &rec->storage, &user, &password);
    if ((type == KIV_DB_STORAGE_AWS_S3 || type == KIV_DB_STORAGE_QRX_S3) && !user) {
        tv_url_clear(&url);
        return copy_text(rec->uri, buf, size);
    }
    /* the location alone: credentials are handed out apart */
    rc = tv_url_compose_into(buf, &url, size, TV_URL_ALL & ~(unsigned)TV_URL_USERINFO);
    tv_url_clear(&url);
    return rc;
}

tv_err_t kiv_db_auth_storage_credentials(const kiv_db_access_key* rec, char** user, char** password) {
    if (!rec || !user || !password) return TV_EINVAL;
    *user = *password = NULL;
    int type = rec->storage.type ? rec->storage.type : rec->type;
    if (type == KIV_DB_STORAGE_QRX_SWIFT || type == KIV_DB_STORAGE_HDFS) return TV_EUNIMPL;
    const char *u, *p;
    cred_names(type, &rec->storage, &u, &p);
    /* Having no credentials is a success with two nulls, so the caller has to test the pointers
       and not just the code. */
    if (!u && !p) return TV_OK;
    /* The limits are tested before anything is copied, so this failure leaves nothing to free. */
    if ((u && strlen(u) > CRED_PART_MAX) || (p && strlen(p) > CRED_PART_MAX) ||
        (u ? strlen(u) : 0) + (p ? strlen(p) : 0) + 1 > CRED_JOINED_MAX)
        return TV_EBUFFER;
    *user = u ? strdup(u) : NULL;
    *password = p ? strdup(p) : NULL;
    /* If one copy failed, the other is wiped and freed, so the caller gets either the complete
       result or two nulls. */
    if ((u && !*user) || (p && !*password)) {
        wipe_free(user);
        wipe_free(password);
        return TV_ENOMEM;
    }
    return TV_OK;
}

/* ---- version ---- */

static tv_err_t auth_1_to_2(tv_db_ctx* h);
/* Declared ahead because the step table in kiv_db_auth names both upgrade steps. */
static tv_err_t auth_2_to_3(tv_db_ctx* h);

tv_err_t kiv_db_auth(tv_db_ctx* h, const char* expected, int upgrade) {
    if (!h || !expected) return TV_EINVAL;
    char* found = NULL;
    tv_err_t rc = tv_db_get(h, "auth:ver:str", &found);
    if (rc) return rc;
    /* steps[0] leads from version 1 to 2 and steps[1] from 2 to 3. A new schema version needs a
       step at the end, a higher count and a new "3" in the call below. */
    static const kiv_db_step_fn steps[] = {auth_1_to_2, auth_2_to_3};
    rc = kiv_db_check_version(h, k_layer, "auth:ver:str", found, "3", expected, upgrade, steps, 2);
    free(found);
    return rc;
}

/* Every key from before sub keys existed is made a master, with the two values
   kiv_db_auth_get_access_key expects of one. */
static tv_err_t mark_master(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return tv_db_hmset_v(h, key, 2, "master", "true", "master_aknid", "1");
}

/* Has to run before the next step: it finds the keys by their leading "akh:", which they lose once
   the number is moved to the front. */
static tv_err_t auth_1_to_2(tv_db_ctx* h) { return kiv_db_scan_each(h, "akh:", mark_master, NULL); }

/* Fits kiv_db_key_reprefix to the callback type of the scan. An error returned here ends the scan
   with that code. */
static tv_err_t reprefix(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return kiv_db_key_reprefix(h, key);
}

/* Moves the tenant number to the front of the keys: "akh:7:abc" becomes "7:akh:abc", the form the
   getters build. Rewritten keys begin with a digit and no longer match the prefixes, so a repeated
   run picks up just those still in the old form. */
static tv_err_t auth_2_to_3(tv_db_ctx* h) {
    tv_err_t rc = tv_db_del(h, "tbl:auth:{set}");
    static const char* const families[] = {"akh:", "ak:id:incr:", "ak:tnid:aknid:{zset}:"};
    /* Stops at the first family that fails and returns its code; the families after it are then
       left as they were. */
    for (uint32_t i = 0; !rc && i < COUNT(families); i++) rc = kiv_db_scan_each(h, families[i], reprefix, NULL);
    return rc;
}
