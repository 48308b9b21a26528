// Sso::TokenModel: one account's record in the token store (service URI,
// user, host type, expiration and the one attribute "oauth_token"), and its
// JSON text as the store keeps it. Also the JSON helpers the other parts of
// the library share: the pretty layout every record and SAML result is
// written in, and a strict parse to an object.
//
// Thread rule: a value type; one thread at a time per object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace Sso {

class TokenModel {
public:
    using Attributes = std::map<std::string, std::string>;

    TokenModel() = default;
    TokenModel(std::string serviceUri, std::string user, Attributes attributes, int32_t hostType,
               int64_t expirationTime);
    virtual ~TokenModel() = default;
    TokenModel(const TokenModel&) = default;
    TokenModel& operator=(const TokenModel&) = default;

    const std::string& getServiceUri() const { return m_serviceUri; }
    const std::string& getUser() const { return m_user; }
    int32_t getHostType() const { return m_hostType; }
    int64_t getExpirationTime() const { return m_expirationTime; }
    Attributes getAttributes() const { return m_attributes; }
    void clearAttributes() { m_attributes.clear(); }
    void setAttribute(const std::string& key, const std::string& value) { m_attributes[key] = value; }

    // Five members in the order service_uri, user, host_type, oauth_token,
    // expiration_time, pretty-printed with four blanks.
    std::string toJson() const;
    // Fills this record from the text: a text that is not a JSON object
    // changes nothing; otherwise each member present with the right type is
    // taken, and "oauth_token" replaces the whole map.
    void fromJson(const std::string& text);

private:
    std::string m_serviceUri;
    std::string m_user;
    Attributes m_attributes;
    int32_t m_hostType = 0;
    int64_t m_expirationTime = 0;
};

// {"key": "value", ...} in the given order, pretty-printed as a record is.
std::string prettyStringObject(const std::vector<std::pair<const char*, std::string>>& members);

// Parses the text; false unless it is a well-formed JSON object.
bool parseObject(const std::string& text, rapidjson::Document& document);

// The member's value, or null when the value is no object (RapidJSON's
// member lookups may only be asked of an object) or has no such member.
const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* name);
// The member's string, or "" when it is absent or not a string.
std::string stringMember(const rapidjson::Value& object, const char* name);

}  // namespace Sso
