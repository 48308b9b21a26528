// Redaction of log text: one table of inputs through the plain-C helper, the
// cut of a long text and the names that count as secret.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tvplatform/tv_mask.h"

namespace {

std::string cMask(const std::string& in, size_t cap = 0) {
    size_t len = 0;
    char* out = tv_mask_secrets(in.data(), in.size(), cap, &len);
    std::string s(out, len);
    free(out);
    return s;
}

struct Case {
    const char* what;
    std::string in;
    std::string want;
};

const Case kCases[] = {
    {"json flat", R"({"user":"u","password":"p1","n":1})", R"({"user":"u","password":"***","n":1})"},
    {"json deep", R"({"a":{"b":[{"access_token":"t","x":"y"}]}})", R"({"a":{"b":[{"access_token":"***","x":"y"}]}})"},
    {"json secret object", R"({"token":{"v":"abc"},"k2":2})", R"({"token":"***","k2":2})"},
    {"json secret array", R"({"cookie":["a","b"],"z":0})", R"({"cookie":"***","z":0})"},
    {"json number and blanks", "{ \"passphrase\" : 1234 , \"ok\": true }",
     "{ \"passphrase\" : \"***\" , \"ok\": true }"},
    {"json escaped quote", R"({"secret":"a\"b","n":"v"})", R"({"secret":"***","n":"v"})"},
    {"json cut short", R"({"name":"x","host_password":"abcd)", R"({"name":"x","host_password":"***")"},
    {"json cut in object", R"([{"ssh_private_key":{"a":"b)", R"([{"ssh_private_key":"***")"},
    {"json camel", R"({"apiKey":"k","monkey":"m","bypass":"b"})", R"({"apiKey":"***","monkey":"m","bypass":"b"})"},
    {"json names", R"({"access_key":"a","proxy_uri":"p","sshfp":"f","Authorization":"z"})",
     R"({"access_key":"***","proxy_uri":"***","sshfp":"***","Authorization":"***"})"},
    {"json values untouched", R"({"note":"password"})", R"({"note":"password"})"},
    {"form", "user=u&password=p%20q&pass=x&keep=1", "user=u&password=***&pass=***&keep=1"},
    {"header", "Authorization: Bearer abc.def", "Authorization: ***"},
    {"header any case", "proxy-authorization: Basic dTpw\nAccept: */*", "proxy-authorization: ***\nAccept: */*"},
    {"header in trace", " -H \"X-Tavela-AccessKey: k1\" -H \"Accept: json\"",
     " -H \"X-Tavela-AccessKey: ***\" -H \"Accept: json\""},
    {"cookie header", "Cookie: sid=123", "Cookie: ***"},
    {"url user info", "GET https://bob:s3cret@host:443/p?x=1", "GET https://bob:***@host:443/p?x=1"},
    {"url user only", "drex://bob@host/path", "drex://bob@host/path"},
    {"url query", "https://h/api?token=abc&page=2#frag", "https://h/api?token=***&page=2#frag"},
    {"url in json string", R"({"url":"drex://u:pw@h/?cookie=c1&port=33001"})",
     R"({"url":"drex://u:***@h/?cookie=***&port=33001"})"},
    {"sign-on code exchange", "client_id=c&code=AC1&code_verifier=V1&grant_type=authorization_code",
     "client_id=c&code=***&code_verifier=***&grant_type=authorization_code"},
    {"sign-on redirect", "https://cb/cb?code=AC2&state=S", "https://cb/cb?code=***&state=S"},
    {"sign-on secrets in a form", "client_secret=s&id_token=i&assertion=a&SAMLResponse=PHN&password=p",
     "client_secret=***&id_token=***&assertion=***&SAMLResponse=***&password=***"},
    {"json SAML and verifier", R"({"SAMLResponse":"PHN","code_verifier":"v","code":22})",
     R"({"SAMLResponse":"***","code_verifier":"***","code":22})"},
    {"plain text", "nothing secret here: a=b", "nothing secret here: a=b"},
    {"empty", "", ""},
};

TEST(Mask, Table) {
    for (const auto& c : kCases) EXPECT_EQ(cMask(c.in), c.want) << c.what;
}

TEST(Mask, CapCutsAfterMaskingOnACharacterBoundary) {
    std::string body = R"({"password":"p","data":")" + std::string(100, 'x') + "\"}";
    std::string out = cMask(body, 20);
    EXPECT_EQ(out.rfind(R"({"password":"***","d)", 0), 0u) << out;
    EXPECT_NE(out.find("...("), std::string::npos);
    EXPECT_EQ(out.find("\"p\""), std::string::npos);
    // A cut never splits a multi-byte character.
    std::string utf = "\xC3\xA9\xC3\xA9\xC3\xA9";
    std::string cut = cMask(utf, 3);
    EXPECT_EQ(cut.substr(0, 2), "\xC3\xA9");
    EXPECT_EQ(cut[2], '.');
    EXPECT_EQ(cMask("short", 100), "short");
}

TEST(Mask, SecretNames) {
    auto isSecretName = [](const std::string& name) { return tv_mask_is_secret_name(name.data(), name.size()) != 0; };
    for (const char* name : {"pass", "password", "host_password", "passphrase", "token", "refresh_token", "cookie",
                             "secret", "key", "api-key", "authorization", "access_key", "proxy_uri", "sshfp"})
        EXPECT_TRUE(isSecretName(name)) << name;
    for (const char* name : {"user", "passive", "bypass", "monkey", "keyboard", "tags64", "host", ""})
        EXPECT_FALSE(isSecretName(name)) << name;
}

}  // namespace
