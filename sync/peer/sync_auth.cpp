// Peer authentication of a set-up request (see sync_auth.h).
#include "sync_auth.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "authtoken.h"
#include "sync_config.h"
#include "sync_params.h"
#include "token_validator.h"
#include "tv_uac.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mask.h"

namespace {

// The schemes in front of the credentials of a basic and a bearer token.
constexpr size_t k_basic_prefix = 6;   // "Basic "
// Both prefixes are cut off by length and the scheme's text is not compared, so the token must
// already be known to be of that type.
constexpr size_t k_bearer_prefix = 7;  // "Bearer "
// Room of the decoded credentials of a basic token, and of the AUTH line.
constexpr size_t k_basic_size = 4096;
constexpr size_t k_auth_line_size = 4096;

// Access levels a bearer token's user needs (the node database's level bits).
constexpr int32_t k_levels_push = KIV_DB_LEVEL_WRITE | KIV_DB_LEVEL_DELETE | KIV_DB_LEVEL_MKDIR;
// A pull only reads this side's files. A bidirectional session needs the union of both sets, so a
// user who may only read or only write does not qualify for it.
constexpr int32_t k_levels_pull = KIV_DB_LEVEL_READ;
constexpr int32_t k_levels_bidi = k_levels_push | k_levels_pull;

// Tags may carry secrets of their own: lines get them masked.
std::string Masked(const std::string& text) {
    // The masked copy is a malloc'ed buffer owned by this function: it is copied into a string and
    // freed here. A null result gives an empty text, so the unmasked tags are never used as a
    // fallback.
    char* masked = tv_mask_secrets(text.c_str(), text.size(), 0, nullptr);
    if (!masked) return std::string();
    std::string out(masked);
    std::free(masked);
    return out;
}

// The credentials part of a token after its scheme ("" when there is none).
std::string After_scheme(const std::string& token, size_t prefix) {
    // The size test also keeps substr from throwing on a token shorter than its scheme. With
    // prefix 6, "Basic abcd" gives "abcd", while "Basic " and "Bas" both give "".
    return token.size() > prefix ? token.substr(prefix) : std::string();
}

// Overwrites a text that held credentials before it is released.
void Wipe(std::string& text) {
    // OPENSSL_cleanse is used because a plain memset just before the release may be optimised
    // away. Only this string's own characters are overwritten; copies made earlier have to be
    // wiped on their own.
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

}  // namespace

// A request without a token counts as authenticated by SSH. Otherwise the library classifies by
// token and tags together, and the result is what Auth_type_name and Auth_type_accepted take.
uint32_t Auth_type_of(const Sync_session_params& params) {
    if (params.token.empty()) return DREX_AUTH_SERVER_SSH;
    return drex_auth_classify(params.token.c_str(), params.tags.c_str());
}

// The library may have no name for a type. The substitute text keeps a null pointer out of streams
// and strings.
const char* Auth_type_name(uint32_t type) {
    const char* name = drex_auth_method_name(type);
    return name ? name : "NULL";
}

// A list of what is accepted, not of what is refused: a type added to the library later is turned
// down until it gets a case here.
bool Auth_type_accepted(uint32_t type) {
    switch (type) {
    case DREX_AUTH_TOKEN_BASIC:
    case DREX_AUTH_BEARER_TOKEN:
    case DREX_AUTH_TOKEN_OPS:
    case DREX_AUTH_ACCESS_KEY_TOKEN_OPS:
    case DREX_AUTH_SERVER_SSH: return true;
    default: return false;
    }
}

// Any direction other than the two one-way names asks for the full set, so an unknown text leads
// to the strictest demand and not to the weakest.
int32_t Required_access_levels(const std::string& direction) {
    if (direction == "push") return k_levels_push;
    if (direction == "pull") return k_levels_pull;
    return k_levels_bidi;
}

// Unlike Required_access_levels and Auth_operation, this one has no fallback: an unknown direction
// gives -1, which Validate_auth_token turns into TV_EINVAL before it opens a validator.
int Token_direction_code(const std::string& direction) {
    if (direction == "push") return AUTHTOKEN_ACTION_SYNC_PUSH;
    if (direction == "pull") return AUTHTOKEN_ACTION_SYNC_PULL;
    if (direction == "bidi") return AUTHTOKEN_ACTION_SYNC_BIDI;
    return -1;
}

// The direction is named from the peer's point of view, the operation from this side's: a peer
// that pushes makes this side receive.
unsigned Auth_operation(const std::string& direction) {
    if (direction == "push") return DREX_OP_RECEIVE;
    if (direction == "pull") return DREX_OP_SEND;
    return DREX_OP_BIDI;
}

Sync_auth::Sync_auth() : logger_(new Sync_logger("Sync_auth")) {}

Sync_auth::~Sync_auth() = default;

// Looks only at the storage flag of a record that is already filled in. It neither reads the
// database nor proves who the peer is; the callers do that with a secret or a signature.
int32_t Sync_auth::Validate_access_key(const Sync_access_key& key) {
    if (key.key.storage_enabled) return 0;
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
        << "Sync_auth::Validate_access_key: Access key does not have storage enabled";
    return TV_EINVAL;
}

// Decodes "user:secret" from the token, has the store check the secret, and only then loads the
// key record and its storage. The caller's key is therefore not touched until the secret has
// matched.
int32_t Sync_auth::Validate_basic_token(const Sync_session_params& params, Sync_access_key& key,
                                        std::string& error_text) {
    static const char* const op = "Sync_auth::Validate_basic_token: ";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Get info from basic_token";
    const std::string encoded = After_scheme(params.token, k_basic_prefix);
    // One byte more than the decoder is told about, so the zero at the end survives even a result
    // of the full 4096 bytes.
    std::vector<char> decoded(k_basic_size + 1, '\0');
    size_t decoded_len = 0;
    tv_err_t rc = tv_base64_decode_std(encoded.c_str(), encoded.size(), decoded.data(), k_basic_size, &decoded_len);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Basic auth incorrect encoding rc=" << tv_err_name(rc);
        return rc;
    }
    // The text is built from the decoded length, not up to the first zero byte. The raw buffer is
    // wiped at once, which leaves a single copy to take care of.
    std::string credentials(decoded.data(), decoded_len);
    OPENSSL_cleanse(decoded.data(), decoded.size());
    // The decoded text holds the secret: lines give its length, never the text.
    const size_t colon = credentials.find(':');
    // Only the first colon separates: "ak1:pa:ss" gives user "ak1" and secret "pa:ss". Without a
    // colon the whole text becomes the user and the secret stays empty, which the check below
    // refuses.
    std::string user = credentials.substr(0, colon);
    std::string secret = colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
    // Taken before the wipe, which also empties the string; the error line below would otherwise
    // report 0 bytes.
    const size_t credentials_len = credentials.size();
    Wipe(credentials);
    if (user.empty() || secret.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << (user.empty() ? "Basic auth missing user " : "Basic auth missing password ") << "("
            << credentials_len << " bytes decoded)";
        Wipe(secret);
        return TV_EINVAL;
    }

    Sync_auth_store store;
    rc = store.Validate_secret(user, secret);
    // Wiped before the result is looked at, so the secret is gone on the failure path as well.
    Wipe(secret);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Unable to validate access key secret from token: " << user;
        return TV_EINVAL;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << op << "Get access key - auth_user " << user;
    rc = store.Get_access_key(user, key);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to get access key, auth_user=" << user << " error=" << tv_err_name(rc);
        return rc;
    }
    rc = Validate_key_and_storage(store, key, error_text, op);
    if (rc) return rc;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Basic token is valid for transfer";
    return 0;
}

// The tags name the access key and the file, the token names the user. The key record has to be
// loaded before the token can be verified, because the signature is checked against it. The access
// levels are asked for only after that, since they rest on the user named in the token. Storage
// comes last, so the docroot is set only for a user who passed every step.
int32_t Sync_auth::Validate_bearer_token(const Sync_session_params& params, Sync_access_key& key,
                                         Sync_bearer_info& bearer, std::string& error_text) {
    static const char* const op = "Sync_auth::Validate_bearer_token: ";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Get node info from tags";
    char* akid_text = nullptr;
    char* fid_text = nullptr;
    tv_err_t rc = drex_auth_get_node_info_from_tags(params.tags.c_str(), &akid_text, &fid_text);
    // Both texts are copied and the library's buffers freed before the result is tested, so the
    // early return below leaks nothing. A null pointer becomes an empty text.
    const std::string akid = akid_text ? akid_text : "";
    const std::string fid = fid_text ? fid_text : "";
    std::free(akid_text);
    std::free(fid_text);
    if (rc || akid.empty() || fid.empty()) {
        // the lookup's own code for a node entry without both values
        if (!rc) rc = TV_ENOTPRESENT;
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to get node info from tags, tags=" << Masked(params.tags) << " error=" << tv_err_name(rc);
        return rc;
    }

    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Get info from token";
    std::string text = After_scheme(params.token, k_bearer_prefix);
    rc = Sync_auth_store::Parse_bearer_token(text, bearer);
    // Wipes the copy without its scheme, whether or not it could be parsed. The token in params is
    // const and stays as it is.
    Wipe(text);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to get bearer info from token, token=" << TV_MASK_TEXT << " error=" << tv_err_name(rc);
        return rc;
    }

    Sync_auth_store store;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Get access key";
    // This overload also puts the file id from the tags into the key; the level check and the
    // storage lookup below read the file from there.
    rc = store.Get_access_key(akid, fid, key);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to get access key, akid=" << akid << " fid=" << fid << " error=" << tv_err_name(rc);
        return rc;
    }

    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Validate bearer token";
    std::string message;
    rc = Sync_auth_store::Verify_bearer_token(key, bearer, message);
    if (rc) {
        // The library's explanation is optional, so the error code gets a line of its own in
        // either case.
        if (!message.empty()) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Token validation error: " << message;
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Unable to validate bearer token, error=" << tv_err_name(rc);
        return rc;
    }

    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Validate access key";
    rc = Validate_access_key(key);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to validate access key, ak=" << Sync_access_key::Dump(key) << " error=" << tv_err_name(rc);
        return rc;
    }

    const int32_t required = Required_access_levels(params.direction);
    int32_t levels = 0;
    const std::string tenant = key.key.tenant_id ? key.key.tenant_id : "";
    const std::string file = key.key.file_id ? key.key.file_id : "";
    rc = store.Get_access_levels_for_file(tenant, file, key, bearer, levels);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to get access levels for file, error=" << tv_err_name(rc);
        return rc;
    }
    // Every required bit must be present, not just one of them. A user with only the read level
    // who asks for "bidi" keeps the read bit after the mask, which differs from the full set, and
    // is refused.
    if ((levels & required) != required) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Access levels " << levels << " does not meet required access levels " << required;
        // Set for the caller besides the return code. The other failures before Get_storage leave
        // error_text as it was.
        error_text = "Failed to access storage - directory not found or access is denied (file_id=" + file + ")";
        return TV_EPERM;
    }

    rc = store.Get_storage(key, error_text);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Unable to get storage, error=" << tv_err_name(rc);
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Bearer token is valid for transfer";
    return 0;
}

// Checks the token twice through one validator: opening it tests direction and user, then the
// local directory is tested as a path. All three inputs must be non-empty.
int32_t Sync_auth::Validate_auth_token(const Sync_config& config, const Sync_session_params& params,
                                       const std::string& user) {
    static const char* const op = "Sync_auth::Validate_auth_token: ";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Validate parameters";
    if (user.empty() || params.localdir.empty() || params.token.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "invalid parameters";
        return TV_EINVAL;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Validate direction";
    const int code = Token_direction_code(params.direction);
    if (code < 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "invalid direction " << params.direction;
        return TV_EINVAL;
    }

    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Open token validator";
    drex_token_validator* validator = nullptr;
    // Receives the library's reason when the validator cannot be opened. It starts zeroed, so the
    // error line is well formed even if nothing was written.
    std::vector<char> why(DREX_TOKEN_ERROR_SIZE, '\0');
    tv_err_t rc = drex_open_token_validator(code, config.User_options(), params.token.c_str(), user.c_str(), &validator,
                                            why.data());
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Auth token invalid - " << why.data();
        return rc;
    }
    // The result is kept while the validator is closed and is examined only afterwards, so both
    // outcomes release it.
    rc = drex_token_validate_path(validator, params.localdir.c_str());
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Close token validator";
    TV_IGNORE_RESULT(drex_close_token_validator(&validator), "closing a validator after use: nothing to recover");
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Auth token invalid for path " << params.localdir;
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << op << "Auth token is valid for user=" << user
                                             << " direction=" << params.direction << " path=" << params.localdir;
    return 0;
}

// The access key id inside the token serves as the user: it is read out first, the token is
// validated for that id, and only then is the key record loaded.
int32_t Sync_auth::Validate_access_key_token(const Sync_config& config, const Sync_session_params& params,
                                             Sync_access_key& key) {
    static const char* const op = "Sync_auth::Validate_access_key_token: ";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Get access key id from token";
    const tv_uac_user_options* options = config.User_options();
    // Only borrows the encryption key from the configuration. Without user options the library
    // gets a null context, not a context holding a null key.
    drex_auth_key_ctx context{options ? options->token_encryption_key : nullptr};
    char* id = nullptr;
    tv_err_t rc = drex_auth_token_user(options ? &context : nullptr, params.token.c_str(), &id);
    const std::string akid = id ? id : "";
    std::free(id);
    if (rc || akid.empty()) {
        // the library reports success without an id when it could not copy it
        if (!rc) rc = TV_ENOMEM;
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to retrieve access key id from token, error=" << tv_err_name(rc);
        return rc;
    }

    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Validate auth token";
    rc = Validate_auth_token(config, params, akid);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to validate auth token access, error=" << tv_err_name(rc);
        return rc;
    }

    Sync_auth_store store;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Get access key";
    rc = store.Get_access_key(akid, key);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to get access key, akid=" << akid << " error=" << tv_err_name(rc);
        return rc;
    }
    // The set-up loads the docroot of the key's storage root, as for a basic
    // token: without it every access-key token would be refused there.
    std::string error_text;
    // The storage error text ends in this local string, as the method has no parameter to hand it
    // on; the caller sees the code alone.
    return Validate_key_and_storage(store, key, error_text, op);
}

// The common last steps of the basic and access-key token checks. The storage flag is tested
// first, so the storage lookup is skipped for a key without it; op puts the calling method's name
// in the lines.
int32_t Sync_auth::Validate_key_and_storage(Sync_auth_store& store, Sync_access_key& key, std::string& error_text,
                                            const char* op) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << "Validate access key";
    int32_t rc = Validate_access_key(key);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << op << "Unable to validate access key, ak=" << Sync_access_key::Dump(key) << " error=" << tv_err_name(rc);
        return rc;
    }
    rc = store.Get_storage(key, error_text);
    if (rc) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Unable to get storage, error=" << tv_err_name(rc);
        return rc;
    }
    return 0;
}

void Sync_auth::Log_auth(bool is_server, const std::string& system_user, uint32_t type,
                         const Sync_session_params& params, const Sync_access_key& key) {
    // Filled field by field, formatted into one line, then released. The record holds the token
    // text until the end, so each exit added here must pass the wipe and the release.
    drex_auth_record record;
    // A type or operation this side does not know is logged by the record's
    // own check; the line is written all the same.
    drex_auth_record_init(&record, type, is_server, Auth_operation(params.direction), params.token.c_str());
    drex_auth_record_set_access_key(&record, key.key.access_key);
    drex_auth_record_set_remote_user(&record, params.user.c_str());
    drex_auth_record_set_remote_host(&record, params.host.c_str());
    drex_auth_record_set_system_user(&record, system_user.c_str());
    drex_auth_record_set_authorized(&record);
    drex_auth_record_set_root(&record);
    std::vector<char> line(k_auth_line_size, '\0');
    drex_auth_record_format(&record, line.data(), line.size());
    tv_log_msg("AUTH %s", line.data());
    // Has to come after the formatting, which works from the record, and before the release, after
    // which the pointer is no longer valid.
    if (record.authorization) OPENSSL_cleanse(record.authorization, std::strlen(record.authorization));
    tv_xfer_auth_release(&record);
}
