// The responder's access to the node database for peer authentication: the
// access key of a request, the secret of a basic token, the access levels a
// bearer token's user holds on a file, and the storage root of an access key.
//
// Thread rule: a store belongs to the thread that validates one set-up
// request; each store opens its own connection when constructed and closes
// it when destroyed, so two validations never share a connection.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kiv_db.h"
#include "sync_access_key.h"
#include "sync_logger.h"

// What a bearer token says of itself: its user (the "access id") with the
// user's groups, its scope in four parts, its expiry, and the signed text
// with its signature. Filled by Sync_auth_store::Parse_bearer_token.
struct Sync_bearer_info {
    Sync_bearer_info() = default;
    ~Sync_bearer_info() { Clear(); }
    Sync_bearer_info(const Sync_bearer_info&) = delete;
    Sync_bearer_info& operator=(const Sync_bearer_info&) = delete;

    // Releases every text; the record is empty again.
    void Clear();
    // The token's user id, "" before a token was parsed.
    std::string Access_id() const { return user.ids.text ? user.ids.text : ""; }

    kiv_db_user user{};
    char* scope[4] = {nullptr, nullptr, nullptr, nullptr};
    time_t expiry = 0;
    std::string signed_text;
    std::vector<unsigned char> signature;
};

class Sync_auth_store {
public:
    // Connects to the node database and checks the access-key layer's schema;
    // a failure is logged and leaves the store without a connection, so that
    // every later call fails with the node database's code.
    Sync_auth_store();
    ~Sync_auth_store();
    Sync_auth_store(const Sync_auth_store&) = delete;
    Sync_auth_store& operator=(const Sync_auth_store&) = delete;

    bool Connected() const { return handle_ != nullptr; }

    // Reads the access key with this public id into key: 0 or a code.
    [[nodiscard]] int32_t Get_access_key(const std::string& access_key_id, Sync_access_key& key);
    // The same, then binds the record to file_id (none when it is empty).
    [[nodiscard]] int32_t Get_access_key(const std::string& access_key_id, const std::string& file_id,
                                         Sync_access_key& key);
    // 0 when the node database confirms the secret of the key, else 22.
    [[nodiscard]] int32_t Validate_secret(const std::string& access_key_id, const std::string& secret);
    // The access-level bits the key and the bearer's user hold on the file.
    [[nodiscard]] int32_t Get_access_levels_for_file(const std::string& tenant_id, const std::string& file_id,
                                                     const Sync_access_key& key, const Sync_bearer_info& bearer,
                                                     int32_t& levels);
    // Fills key.docroot with the key's storage location followed by the
    // storage path of the key's file; error_text gets the refusal reason
    // when the file has no storage path.
    [[nodiscard]] int32_t Get_storage(Sync_access_key& key, std::string& error_text);

    // Parses a bearer token's text (after "Bearer ") into bearer: 0 or the
    // node database's code. The token's text is never logged.
    [[nodiscard]] static int32_t Parse_bearer_token(const std::string& text, Sync_bearer_info& bearer);
    // Checks the token's signature, scope and expiry against the key: 0 or
    // the node database's code with its message in message.
    [[nodiscard]] static int32_t Verify_bearer_token(const Sync_access_key& key, const Sync_bearer_info& bearer,
                                                     std::string& message);

private:
    tv_db_ctx* handle_ = nullptr;
    std::unique_ptr<Sync_logger> logger_;
};
