// The node database's side of peer authentication (see sync_auth_store.h).
#include "sync_auth_store.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_url.h"

namespace {

// Building a std::string from a null pointer is undefined, and fields of a key record can be null.
const char* Or_empty(const char* text) { return text ? text : ""; }

// The node database's buffer for a storage location.
constexpr size_t k_uri_size = 4096;

// The storage location joined with a file's storage path (one more path
// below the location's own path), into out.
tv_err_t Join_uri_path(const std::string& uri, const char* path, std::string& out) {
    // Each step runs only if the ones before it succeeded, while the clear runs on every path. On
    // failure the caller's string is left unchanged.
    tv_url url;
    tv_url_init(&url);
    tv_err_t rc = tv_url_parse(&url, uri.c_str());
    if (!rc) rc = tv_url_append_path(&url, path, TV_URL_APPEND_ESCAPE);
    char joined[TV_PATH_MAX];
    if (!rc) rc = tv_url_to_buffer(joined, &url, sizeof joined);
    tv_url_clear(&url);
    if (!rc) out = joined;
    return rc;
}

}  // namespace

// Brings the record back to empty so that it can be filled again, which Parse_bearer_token relies
// on. The scope parts are owned here and released with free.
void Sync_bearer_info::Clear() {
    kiv_db_string_list_clear(&user.ids);
    user.full_access = 0;
    // The loop variable is a reference to the pointer, so the null lands in the array itself and a
    // second Clear frees nothing twice.
    for (char*& part : scope) {
        std::free(part);
        part = nullptr;
    }
    expiry = 0;
    // the signed text names the token's user and scope: wiped like the token
    if (!signed_text.empty()) OPENSSL_cleanse(&signed_text[0], signed_text.size());
    signed_text.clear();
    signature.clear();
}

// A constructor has no return code, so a database that does not open is only logged and the handle
// closed; a caller cannot learn of it from the construction.
Sync_auth_store::Sync_auth_store() : logger_(new Sync_logger("Sync_auth_store")) {
    static const int layers[] = {KIV_DB_LAYER_AUTH};
    const tv_err_t rc = kiv_db_lib_check_schema(&handle_, 0, 0, layers, 1);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to open auth database, error=" << tv_err_name(rc);
        kiv_db_lib_close(&handle_);
    }
}

Sync_auth_store::~Sync_auth_store() {
    const tv_err_t rc = kiv_db_lib_close(&handle_);
    if (rc) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to close auth database, error=" << tv_err_name(rc);
}

int32_t Sync_auth_store::Get_access_key(const std::string& access_key_id, Sync_access_key& key) {
    // Emptied before the read too, so nothing of an earlier key can mix with the new record.
    Sync_access_key::Clear(key);
    const tv_err_t rc = kiv_db_auth_get_access_key_by_key(handle_, access_key_id.c_str(), &key.key);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Unable to get access key, akid=" << access_key_id << " error=" << tv_err_name(rc);
        // a failed read may leave pieces behind: the record stays empty
        Sync_access_key::Clear(key);
    }
    return rc;
}

// Reads the record with the overload above and then sets the file id. The order matters because
// that overload clears the whole key, an id set earlier included.
int32_t Sync_auth_store::Get_access_key(const std::string& access_key_id, const std::string& file_id,
                                        Sync_access_key& key) {
    const int32_t rc = Get_access_key(access_key_id, key);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Sync_auth_store::Get_access_key: Unable to get access_key, akid=" << access_key_id
            << " error=" << tv_err_name(rc);
        return rc;
    }
    Sync_access_key::Set_file_nid(key, file_id);
    return 0;
}

// The library call answers yes or no, nonzero for a match. A wrong secret and any other refusal
// therefore look alike to the caller.
int32_t Sync_auth_store::Validate_secret(const std::string& access_key_id, const std::string& secret) {
    return kiv_db_auth_check_secret(handle_, access_key_id.c_str(), secret.c_str()) ? 0 : TV_EINVAL;
}

int32_t Sync_auth_store::Get_access_levels_for_file(const std::string& tenant_id, const std::string& file_id,
                                                    const Sync_access_key& key, const Sync_bearer_info& bearer,
                                                    int32_t& levels) {
    // The library writes to a local, so the caller's levels change only on success.
    int got = 0;
    const tv_err_t rc =
        kiv_db_fp_get_access_levels(handle_, tenant_id.c_str(), file_id.c_str(), &key.key, &bearer.user, &got, nullptr);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Sync_auth_store::Get_access_levels_for_file: Unable to get access levels for file, error="
            << tv_err_name(rc);
        return rc;
    }
    levels = got;
    return 0;
}

// Works in two steps: the storage location comes from the key record, the file's path below it
// from the database. Joined, they become the key's docroot, which is set only when both steps
// succeeded.
int32_t Sync_auth_store::Get_storage(Sync_access_key& key, std::string& error_text) {
    static const char* const op = "Sync_auth_store::Get_storage";
    const char* akid = Or_empty(key.key.access_key);
    // The location as the node database gives it: an empty one is no storage.
    char raw[k_uri_size] = "";
    // This buffer is only tested for being empty; the location used further on is the one
    // Storage_uri builds. An empty one skips that call and leaves uri empty.
    tv_err_t rc = kiv_db_auth_get_storage_uri(&key.key, raw, sizeof raw);
    std::string uri;
    if (!rc && raw[0]) rc = Sync_access_key::Storage_uri(key, uri);
    // An empty location can arrive with rc still 0. It is turned into TV_EINVAL, so that the
    // caller does not take it for success.
    if (rc || uri.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << ": Unable to get storage uri, akid=" << akid << " err=" << tv_err_name(rc ? rc : TV_EINVAL);
        return rc ? rc : TV_EINVAL;
    }

    const char* tenant = Or_empty(key.key.tenant_id);
    const char* file = Or_empty(key.key.file_id);
    char* path = nullptr;
    std::string text;
    std::string root;
    // Three outcomes are kept apart: a failed query, a query that worked but found no path, and a
    // path to be joined. Only the second prepares a text for the caller.
    rc = kiv_db_fp_get_storage_path(handle_, tenant, file, &path);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Error retrieving path for tenant_id=" << tenant << ", file_id=" << file << ", rc=" << rc << ".";
    } else if (!path) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Path is NULL for tenant_id=" << tenant << ", file_id=" << file << ".";
        text = "Failed to access storage - directory not found (file_id=" + std::string(file) + ")";
        rc = TV_EINVAL;
    } else {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "KIV storage_path=" << path;
        rc = Join_uri_path(uri, path, root);
        if (rc)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Error appending path for tenant_id=" << tenant << ", file_id=" << file << ", rc=" << rc << ".";
    }
    // Freed only after the join, which still reads it. Each branch passes here, and freeing null
    // does nothing.
    std::free(path);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << ": Unable to get storage root, akid=" << akid << " err=" << tv_err_name(rc);
        // The caller's text is replaced only when there is something better to say; after the
        // other failures it keeps what it held.
        if (!text.empty()) error_text = text;
        return rc;
    }
    Sync_access_key::Set_docroot(key, root);
    return 0;
}

// Takes the token without its scheme and only splits it up. Whether the signature holds is decided
// by Verify_bearer_token, so nothing in bearer is proven yet.
int32_t Sync_auth_store::Parse_bearer_token(const std::string& text, Sync_bearer_info& bearer) {
    bearer.Clear();
    char* body = nullptr;
    char* scope[4] = {nullptr, nullptr, nullptr, nullptr};
    time_t expiry = 0;
    // Sized for the longest signature and cut to the reported length below, since verification
    // passes the vector's size on.
    std::vector<unsigned char> signature(KIV_DB_SIG_MAX);
    size_t signature_len = 0;
    const tv_err_t rc = kiv_db_auth_parse_token(text.c_str(), text.size(), &body, &bearer.user, scope, &expiry,
                                                signature.data(), &signature_len);
    if (rc) return rc;
    // Ownership of the four texts moves to bearer, whose Clear frees them; they must not be freed
    // here.
    for (int i = 0; i < 4; i++) bearer.scope[i] = scope[i];
    bearer.expiry = expiry;
    bearer.signed_text = body;
    // The text is copied first, then the library's buffer is wiped and freed, which leaves bearer
    // with the only copy made here.
    OPENSSL_cleanse(body, std::strlen(body));
    std::free(body);
    signature.resize(signature_len);
    bearer.signature = std::move(signature);
    return 0;
}

// Checks the signed text, expiry and scope against the key. The message is overwritten in each
// case and is empty when the library gives none, so rc alone decides.
int32_t Sync_auth_store::Verify_bearer_token(const Sync_access_key& key, const Sync_bearer_info& bearer,
                                             std::string& message) {
    char* text = nullptr;
    const tv_err_t rc =
        kiv_db_auth_verify_token(&key.key, bearer.expiry, bearer.scope, bearer.signed_text.c_str(),
                                 bearer.signed_text.size(), bearer.signature.data(), bearer.signature.size(), &text);
    message = text ? text : "";
    std::free(text);
    return rc;
}
