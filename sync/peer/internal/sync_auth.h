// Peer authentication of a set-up request on the responder: the checks of a
// basic token, a bearer token, a transfer token and an access-key transfer
// token, the check of an access key's state, the "AUTH" audit line, and the
// small functions that classify a request's authentication.
//
// No token, bearer text or decoded credential reaches a log line: lines name
// the authentication type and whether a token is present.
//
// Thread rule: a Sync_auth belongs to the thread that validates one set-up
// request and lives only as long as that validation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drex_auth.h"
#include "sync_access_key.h"
#include "sync_auth_store.h"
#include "sync_logger.h"

class Sync_config;
class Sync_session_params;

// The authentication type of a request: DREX_AUTH_SERVER_SSH when "token" is
// empty, else the classification of "token" and "tags".
uint32_t Auth_type_of(const Sync_session_params& params);
// The type's name ("NULL" when there is none, "auth_unknown" for others).
const char* Auth_type_name(uint32_t type);
// True for the types a responder accepts: 1, 2, 6, 7 and 8.
bool Auth_type_accepted(uint32_t type);
// The access levels a bearer token's user needs for a direction (the
// initiator's point of view): "push" 28, "pull" 2, anything else 30.
int32_t Required_access_levels(const std::string& direction);
// The transfer-token action of a direction: "push" 3, "pull" 2, "bidi" 4,
// anything else -1.
int Token_direction_code(const std::string& direction);
// The operation of the AUTH line: "push" 2, "pull" 1, anything else 5.
unsigned Auth_operation(const std::string& direction);

class Sync_auth_store;

class Sync_auth {
public:
    Sync_auth();
    ~Sync_auth();
    Sync_auth(const Sync_auth&) = delete;
    Sync_auth& operator=(const Sync_auth&) = delete;

    // A "Basic" token: its access key id and secret, the key's state and its
    // storage root (into key). 0 or a code; error_text gets the store's
    // refusal reason when it wrote one.
    [[nodiscard]] int32_t Validate_basic_token(const Sync_session_params& params, Sync_access_key& key,
                                               std::string& error_text);
    // A "Bearer" token bound to the node file of the request's tags: its
    // signature, scope and expiry, the key's state, the access levels for
    // the direction, and the storage root (into key). 0 or a code.
    [[nodiscard]] int32_t Validate_bearer_token(const Sync_session_params& params, Sync_access_key& key,
                                                Sync_bearer_info& bearer, std::string& error_text);
    // A transfer token for user: its path sets must cover the request's
    // localdir (wire form) in the request's direction. 0 or a code.
    [[nodiscard]] int32_t Validate_auth_token(const Sync_config& config, const Sync_session_params& params,
                                              const std::string& user);
    // A transfer token whose user is an access key: the token as above, then
    // the access key's record, state and storage root (into key). 0 or a code.
    [[nodiscard]] int32_t Validate_access_key_token(const Sync_config& config, const Sync_session_params& params,
                                                    Sync_access_key& key);
    // 0 when the key has storage enabled, else 22.
    [[nodiscard]] int32_t Validate_access_key(const Sync_access_key& key);
    // Writes the "AUTH" line of a request that passed.
    void Log_auth(bool is_server, const std::string& system_user, uint32_t type, const Sync_session_params& params,
                  const Sync_access_key& key);

private:
    // The steps after a key's record was read, for basic and access-key
    // tokens alike: the key's state, then its storage root. 0 or a code;
    // each failure is logged under op.
    [[nodiscard]] int32_t Validate_key_and_storage(Sync_auth_store& store, Sync_access_key& key,
                                                   std::string& error_text, const char* op);

    std::unique_ptr<Sync_logger> logger_;
};
