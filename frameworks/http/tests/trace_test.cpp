// The masking of secret values in trace and log lines, with bodies built to
// slip past it: blanks and line breaks in form bodies, escaped or encoded
// names, secrets holding arrays or objects, JSON cut short or wrapped in text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTrace.h"

using Tavela::Http::detail::maskSecrets;

TEST(MaskSecrets, NoSecretSurvivesWhateverTheShapeOrSpacing) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> kept;  // texts that must stay
    } cases[] = {
        {"form, blank in the value", "user=u&password=p SEC1&x=1", {"user=u&password=***&x=1"}},
        {"form, line break in the value", "user=u&password=p\nSEC1&x=1", {"user=u&password=***&x=1"}},
        {"form, pairs on lines", "user=u\r\npassword=SEC1", {"user=u\r\npassword=***"}},
        {"form, blanks around the sign", "user=u & password = SEC1", {"user=u & password =***"}},
        {"form, encoded name",
         "user=u&pass%77ord=SEC1&Client+Secret=SEC2",
         {"user=u&pass%77ord=***&Client+Secret=***"}},
        {"form, pairs in a sentence", "bad request x=1 token=SEC1", {"bad request x=1 token=***"}},
        {"form, empty secret then more", "token=&user=u", {"token=***&user=u"}},
        {"json, secret array", R"({"tokens":["SEC1","SEC2"],"n":1})", {R"({"tokens":"***","n":1})"}},
        {"json, secret object", R"({"secret":{"a":"SEC1","b":[1,"SEC2"]},"n":1})", {R"({"secret":"***","n":1})"}},
        {"cut json, secret array", R"({"user":"u","tokens":["SEC1","SEC2")", {R"("user":"u")"}},
        {"cut json, secret object", R"({"user":"u","password":{"v":"SEC1","w":{"x":"SEC2"})", {R"("user":"u")"}},
        {"cut json, brackets inside strings",
         R"({"password":["a]b}","SEC1"],"user":"u","cookie":["SEC2)",
         {R"("user":"u")"}},
        {"cut json, array closed then more",
         R"({"password":["SEC1"],"user":"u","x":)",
         {R"({"password":"***","user":"u","x":)"}},
        {"cut json, escaped name", R"({"pass\u0077ord":"SEC1","user":"u",)", {R"("user":"u")"}},
        {"cut json, spread over lines",
         "{\n  \"user\" : \"u\",\n  \"password\"\n  :\n  [\"SEC1\",\n \"SEC2\"]\n,",
         {"\"user\" : \"u\""}},
        {"json after stray bytes", R"({"a":1} {"token":{"v":"SEC1"}})", {R"({"a":1})"}},
        {"json inside a message", R"(upstream said: {"refresh_token": ["SEC1"]})", {"upstream said: "}},
        {"json, string holding form pairs, cut", R"({"q":"x=1&token=SEC1&y=2",)", {"y=2"}},
        {"json, key in a storage address",
         R"({"storage_root":"azu://acct:SEC1@blob.example/box","n":1})",
         {R"("azu://acct:***@blob.example/box")"}},
        {"json, keys and authorizations by name",
         R"({"authorization_key":"SEC1","apiKey":"SEC2","Authorization":"SEC3","n":1})",
         {R"("n":1)"}},
        {"form, access key", "user=u&access_key=SEC1", {"user=u&access_key=***"}},
        {"json, node token scope",
         R"({"client_id":"c","scope":"node.SEC1:user:all","other":{"scope":"user:all"}})",
         {R"("scope":"node.***:user:all")", R"("other":{"scope":"user:all"})", R"("client_id":"c")"}},
        {"form, sign-on code exchange",
         "client_id=c&code=SEC1&code_verifier=SEC2&client_secret=SEC3&redirect_uri=r",
         {"client_id=c&code=***&code_verifier=***&client_secret=***&redirect_uri=r"}},
        {"form, sign-on tokens and SAML",
         "refresh_token=SEC1&access_token=SEC2&id_token=SEC3&assertion=SEC4&SAMLResponse=SEC5&password=SEC6",
         {"assertion=***&SAMLResponse=***"}},
        {"json, sign-on answer",
         R"({"access_token":"SEC1","id_token":"SEC2","refresh_token":"SEC3","code_verifier":"SEC4","code":7})",
         {R"("code":7)"}},
        {"text, key in an address",
         "root azu://acct:SEC1@host/x and http://h:80/p@q",
         {"azu://acct:***@host/x", "http://h:80/p@q"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string masked = maskSecrets(c.body);
        EXPECT_EQ(std::string::npos, masked.find("SEC")) << masked;
        EXPECT_NE(std::string::npos, masked.find("***")) << masked;
        for (const auto& text : c.kept) EXPECT_NE(std::string::npos, masked.find(text)) << masked;
    }
}

TEST(MaskSecrets, TextWithoutSecretsIsUnchanged) {
    const char* bodies[] = {
        "a=1&b=two words&c=3",
        "plain text = no pairs of note",
        "<html><body>tokenless</body></html>",
        R"({"name":"a b","size":1)",  // cut short, nothing secret
        "",
        "   ",
        "see https://host:8443/path?a=b and mailto:user@example.com",
    };
    for (const char* body : bodies) EXPECT_EQ(body, maskSecrets(body));
    // A whole document is written compactly, as before.
    EXPECT_EQ(R"({"name":"a","list":[1,2]})", maskSecrets("{ \"name\" : \"a\", \"list\" : [1, 2] }"));
}

TEST(MaskUrl, SecretParametersAndPasswordsWhateverTheirPlace) {
    using Tavela::Http::detail::maskUrl;
    struct Case {
        const char* url;
        const char* traced;
    } cases[] = {
        {"https://h/p?a=1&token=SEC1&b=2", "https://h/p?a=1&token=***&b=2"},
        {"https://h/p?access_token=SEC1", "https://h/p?access_token=***"},
        {"https://h/p?api%5Fkey=SEC1&Client+Secret=SEC2", "https://h/p?api%5Fkey=***&Client+Secret=***"},
        {"https://h/cb#id_token=SEC1&state=s", "https://h/cb#id_token=***&state=s"},
        {"https://cb/cb?code=SEC1&state=s", "https://cb/cb?code=***&state=s"},
        {"https://h/acs?SAMLResponse=SEC1&RelayState=r", "https://h/acs?SAMLResponse=***&RelayState=r"},
        {"https://u:SEC1@h:8443/p?q=1", "https://u:***@h:8443/p?q=1"},
        {"azu://acct:SEC1@blob.example/box?key=SEC2", "azu://acct:***@blob.example/box?key=***"},
        // Nothing secret: the URL as it is.
        {"https://u@h/p?page=3&name=n", "https://u@h/p?page=3&name=n"},
        {"http://127.0.0.1:8080/v5/files", "http://127.0.0.1:8080/v5/files"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.traced, maskUrl(c.url)) << c.url;
}
