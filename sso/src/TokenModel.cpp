// The token record's JSON form and the shared JSON helpers.
#include "TokenModel.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "SsoText.h"

namespace Sso {

namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void writeString(Writer& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

TokenModel::TokenModel(std::string serviceUri, std::string user, Attributes attributes, int32_t hostType,
                       int64_t expirationTime)
    : m_serviceUri(std::move(serviceUri)),
      m_user(std::move(user)),
      m_attributes(std::move(attributes)),
      m_hostType(hostType),
      m_expirationTime(expirationTime) {}

std::string TokenModel::toJson() const {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key(Text::kServiceUri);
    writeString(writer, m_serviceUri);
    writer.Key(Text::kUser);
    writeString(writer, m_user);
    writer.Key(Text::kHostType);
    writer.Int(m_hostType);
    writer.Key(Text::kOauthToken);
    auto token = m_attributes.find(Text::kOauthToken);
    writeString(writer, token == m_attributes.end() ? std::string() : token->second);
    writer.Key(Text::kExpirationTime);
    writer.Int64(m_expirationTime);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void TokenModel::fromJson(const std::string& text) {
    rapidjson::Document document;
    if (!parseObject(text, document)) return;
    auto member = document.FindMember(Text::kServiceUri);
    if (member != document.MemberEnd() && member->value.IsString()) m_serviceUri = member->value.GetString();
    member = document.FindMember(Text::kUser);
    if (member != document.MemberEnd() && member->value.IsString()) m_user = member->value.GetString();
    member = document.FindMember(Text::kHostType);
    if (member != document.MemberEnd() && member->value.IsInt()) m_hostType = member->value.GetInt();
    member = document.FindMember(Text::kExpirationTime);
    if (member != document.MemberEnd() && member->value.IsInt64()) m_expirationTime = member->value.GetInt64();
    member = document.FindMember(Text::kOauthToken);
    if (member != document.MemberEnd() && member->value.IsString()) {
        m_attributes.clear();
        m_attributes[Text::kOauthToken] = member->value.GetString();
    }
}

std::string prettyStringObject(const std::vector<std::pair<const char*, std::string>>& members) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    for (const auto& member : members) {
        writer.Key(member.first);
        writeString(writer, member.second);
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool parseObject(const std::string& text, rapidjson::Document& document) {
    document.Parse(text.c_str(), text.size());
    return !document.HasParseError() && document.IsObject();
}

const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto member = object.FindMember(name);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

std::string stringMember(const rapidjson::Value& object, const char* name) {
    const rapidjson::Value* member = objectMember(object, name);
    if (!member || !member->IsString()) return std::string();
    return std::string(member->GetString(), member->GetStringLength());
}

}  // namespace Sso
