// The identity records of the Files API version 2: users, the signed-in
// user's own record, contacts, and the OAuth2 token request and answer.
//
// Every Files V2 record is a plain class bound to JSON through its static
// schema(): reading never fails (wrong kinds leave defaults), writing leaves
// out empty and zero values, and the records with a catch-all field keep the
// members they do not declare and write them back after the declared ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"

namespace Tavela {
namespace Files {
namespace V2 {

class Workspace;

// The members User and Self share, in field-list order. Self is a class of
// its own, not derived from User, so both declare them through this list.
#define TAVELA_FILES_V2_USER_MEMBERS    \
    std::string createdAt;              \
    bool deactivated = false;           \
    std::string defaultWorkspaceChoice; \
    std::string defaultWorkspaceId;     \
    std::string email;                  \
    std::string firstName;              \
    std::string homeFileId;             \
    std::string homeNodeId;             \
    std::string id;                     \
    std::string lastLoginAt;            \
    std::string lastName;               \
    bool memberOfAnyWorkspace = false;  \
    std::string name;                   \
    bool organizationAdmin = false;     \
    std::string passwordUpdatedAt;      \
    bool provisioned = false;           \
    std::string readOnlyHomeFileId;     \
    std::string readOnlyHomeNodeId;     \
    uint64_t runningOperationCount = 0; \
    uint64_t stoppedOperationCount = 0; \
    bool supportUser = false;           \
    std::string updatedAt;              \
    std::string samlConfigurationId;

class User {
    TAVELA_JSON_RECORD(User)
    TAVELA_FILES_V2_USER_MEMBERS
    Foundation::JsonDocument undefined;
};

// The signed-in user: the fields of User in the same order, then the
// default workspace. A class of its own, not derived from User.
class Self {
    TAVELA_JSON_RECORD(Self)
    TAVELA_FILES_V2_USER_MEMBERS
    std::shared_ptr<Workspace> defaultWorkspace;
    Foundation::JsonDocument undefined;
};

#undef TAVELA_FILES_V2_USER_MEMBERS

// A user or group that can receive packages; also a drop box, with the
// type "dropbox".
class Contact {
    TAVELA_JSON_RECORD(Contact)
    bool directMember = false;
    std::string email;
    std::string id;
    bool member = false;
    std::string name;
    std::string sourceId;
    std::string sourceType;
    std::shared_ptr<User> source;
    std::string type;
    std::string currentWorkspaceId;
    Foundation::JsonDocument undefined;
};

// The answer of the token request.
class Token {
    TAVELA_JSON_RECORD(Token)
    std::string accessToken;
    std::string tokenType;
    uint64_t expiresIn = 0;
    std::string scope;
    Foundation::JsonDocument undefined;
};

// The body of the token request; only ever written.
class TokenQuery {
    TAVELA_JSON_RECORD(TokenQuery)
    std::string clientId;
    std::string grantType;
    std::string scope;
};

}  // namespace V2
}  // namespace Files
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Files::V2::User)
TAVELA_CLASS_NAME(Tavela::Files::V2::Self)
TAVELA_CLASS_NAME(Tavela::Files::V2::Contact)
TAVELA_CLASS_NAME(Tavela::Files::V2::Token)
TAVELA_CLASS_NAME(Tavela::Files::V2::TokenQuery)
