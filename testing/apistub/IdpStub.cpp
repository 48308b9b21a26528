// The identity-provider routes, sent to the stand-in as "idp" commands.
#include "IdpStub.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Tavela::Testing {

IdpStub::IdpStub(bool tls, const std::vector<std::string>& names) : m_stub(tls, names) {}

// Shared by the route methods below: each chooses a kind and passes its own values as fields.
// These become members of the same flat object as cmd, method, path and kind, so a field must not
// reuse one of those names.
void IdpStub::install(const std::string& method, const std::string& path, const std::string& kind,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("cmd");
    w.String("idp");
    w.Key("method");
    w.String(method.c_str());
    w.Key("path");
    w.String(path.c_str());
    w.Key("kind");
    w.String(kind.c_str());
    for (const auto& field : fields) {
        w.Key(field.first.c_str());
        // Every field is sent as a JSON string, with its length given so that embedded NUL bytes
        // survive.
        w.String(field.second.c_str(), static_cast<rapidjson::SizeType>(field.second.size()));
    }
    w.EndObject();
    // ApiStub::command() is private and reachable here through the friend declaration. It returns
    // once the child has replied; the reply itself is ignored.
    m_stub.command(sb.GetString());
}

void IdpStub::samlLogin(const std::string& path, const std::string& callback, const std::string& saml,
                        const std::string& relay, const std::string& title) {
    install("GET", path, "saml_login", {{"callback", callback}, {"saml", saml}, {"relay", relay}, {"title", title}});
}

void IdpStub::samlToken(const std::string& path, const std::string& assertion, const std::string& answer) {
    install("POST", path, "saml_token", {{"assertion", assertion}, {"answer", answer}});
}

void IdpStub::authorize(const std::string& path, const std::string& redirect, const std::string& code, bool office365,
                        const std::string& method) {
    // The flag travels as a style name, which selects between the two redirect forms described in
    // the header.
    install(method, path, "authorize",
            {{"redirect", redirect}, {"code", code}, {"style", office365 ? "office365" : "files"}});
}

void IdpStub::codeToken(const std::string& path, const std::string& code, const std::string& clientId,
                        const std::string& redirectUri, const std::string& basic, const std::string& answer) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"code", code}, {"client_id", clientId}, {"redirect_uri", redirectUri}, {"answer", answer}};
    // An empty credential is left out instead of being sent as "", so the field is present only
    // when there is a Basic credential to check.
    if (!basic.empty()) fields.emplace_back("basic", basic);
    install("POST", path, "code_token", fields);
}

void IdpStub::fragment(const std::string& path, const std::string& redirect, const std::string& fragment,
                       const std::string& method) {
    install(method, path, "fragment", {{"redirect", redirect}, {"fragment", fragment}});
}

void IdpStub::rotatingRefresh(const std::string& path, const std::string& first, bool held) {
    std::vector<std::pair<std::string, std::string>> fields = {{"first", first}};
    // Fields can carry only strings, so the flag is sent as "1" when set and is absent otherwise.
    if (held) fields.emplace_back("hold", "1");
    install("POST", path, "rotating_refresh", fields);
}

void IdpStub::user(const std::string& path, const std::string& token, const std::string& body) {
    install("GET", path, "user", {{"token", token}, {"body", body}});
}

// Builds its command directly instead of using install(), because a dead host applies to a host
// name and has no method, path or kind.
void IdpStub::deadHost(const std::string& host) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("cmd");
    w.String("dead_host");
    w.Key("host");
    w.String(host.c_str());
    w.EndObject();
    m_stub.command(sb.GetString());
}

}  // namespace Tavela::Testing
