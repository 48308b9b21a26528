// Drex URLs, one table: credentials, ports and their defaults, options and
// the flags they set, the encrypted scheme, invalid URLs, encoded separators
// that must stay data, and ports that are not numbers; then the JSON form
// and the password-free text.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "AppError.h"
#include "Attribute.h"
#include "DrexUrl.h"

using Tavela::Crateo::V2::DrexUrl;
using Tavela::Foundation::AppError;

namespace {

struct Expected {
    std::string user;
    std::string password;
    std::string host;
    int sshPort;
    int udpPort;
    std::string path;
    std::string lastSegment;
    bool tokenAuth;
    std::string cipher;
    bool fallback;
    std::map<std::string, std::string> query;
};

struct Case {
    const char* what;
    std::string text;
    Expected want;
};

}  // namespace

TEST(DrexUrlParse, FieldsOfValidUrls) {
    const std::string full = "//alice:s3cret@files.example.test:2222/data/report.txt?port=33002&auth=no&enc=yes";
    const std::vector<Case> cases = {
        {"everything set",
         "drex:" + full,
         {"alice",
          "s3cret",
          "files.example.test",
          2222,
          33002,
          "data/report.txt",
          "report.txt",
          true,
          "aes-128",
          false,
          {{"port", "33002"}, {"auth", "no"}, {"enc", "yes"}}}},
        {"encrypted scheme",
         "drexe:" + full,
         {"alice",
          "s3cret",
          "files.example.test",
          2222,
          33002,
          "data/report.txt",
          "report.txt",
          true,
          "aes-128",
          false,
          {{"port", "33002"}, {"auth", "no"}, {"enc", "yes"}}}},
        {"no query, no credentials, defaults",
         "drex://h.test/a/b/c.bin",
         {"", "", "h.test", 22, 33001, "a/b/c.bin", "c.bin", true, "", false, {}}},
        {"user without password",
         "drex://bob@h.test/x",
         {"bob", "", "h.test", 22, 33001, "x", "x", true, "", false, {}}},
        {"auth=yes without password is token auth",
         "drex://bob@h.test/x?auth=yes",
         {"bob", "", "h.test", 22, 33001, "x", "x", true, "", false, {{"auth", "yes"}}}},
        {"auth=yes with password is password auth",
         "drex://bob:pw@h.test/x?auth=yes",
         {"bob", "pw", "h.test", 22, 33001, "x", "x", false, "", false, {{"auth", "yes"}}}},
        {"auth=false",
         "drex://bob:pw@h.test/x?auth=false",
         {"bob", "pw", "h.test", 22, 33001, "x", "x", true, "", false, {{"auth", "false"}}}},
        {"password without auth option",
         "drex://bob:pw@h.test/x",
         {"bob", "pw", "h.test", 22, 33001, "x", "x", false, "", false, {}}},
        {"enc with hyphen is no cipher",
         "drex://h.test/x?enc=aes-128",
         {"", "", "h.test", 22, 33001, "x", "x", true, "none", false, {{"enc", "aes-128"}}}},
        {"enc=aes128",
         "drex://h.test/x?enc=aes128&fallback=true",
         {"", "", "h.test", 22, 33001, "x", "x", true, "aes-128", true, {{"enc", "aes128"}, {"fallback", "true"}}}},
        {"fallback=no",
         "drex://h.test/x?fallback=no",
         {"", "", "h.test", 22, 33001, "x", "x", true, "", false, {{"fallback", "no"}}}},
        {"option without value, repeated option",
         "drex://h.test/x?x&token=a&token=b",
         {"", "", "h.test", 22, 33001, "x", "x", true, "", false, {{"x", ""}, {"token", "b"}}}},
        {"empty path segments stay",
         "drex://h.test//d//f",
         {"", "", "h.test", 22, 33001, "/d//f", "f", true, "", false, {}}},
        {"empty last segment before a query",
         "drex://h.test/?token=t",
         {"", "", "h.test", 22, 33001, "", "", true, "", false, {{"token", "t"}}}},
        // Encoded separators are data: they never split the authority, a
        // segment or an option.
        {"encoded separators inside values",
         "drex://u%40corp:p%40ss%3Aw%2F@h.test:22/dir%2Fsub/f%3Fx%26y.txt?token=a%26b%3Dc&tag=%2F&k%3D1=v",
         {"u@corp",
          "p@ss:w/",
          "h.test",
          22,
          33001,
          "dir/sub/f?x&y.txt",
          "f?x&y.txt",
          false,
          "",
          false,
          {{"token", "a&b=c"}, {"tag", "/"}, {"k=1", "v"}}}},
        {"a plain slash inside an option value",
         "drex://h.test/d/f.txt?path=/a/b&port=4000",
         {"", "", "h.test", 22, 4000, "d/f.txt", "f.txt", true, "", false, {{"path", "/a/b"}, {"port", "4000"}}}},
        {"plus stays plus",
         "drex://h.test/a+b?t=x+y",
         {"", "", "h.test", 22, 33001, "a+b", "a+b", true, "", false, {{"t", "x+y"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrexUrl u(c.text);
        EXPECT_EQ(c.want.user, u.user);
        EXPECT_EQ(c.want.password, u.password);
        EXPECT_EQ(c.want.host, u.host);
        EXPECT_EQ(c.want.sshPort, u.sshPort);
        EXPECT_EQ(c.want.udpPort, u.udpPort);
        EXPECT_EQ(c.want.path, u.path);
        EXPECT_EQ(c.want.lastSegment, u.lastSegment);
        EXPECT_EQ(c.want.tokenAuth, u.tokenAuth);
        EXPECT_EQ(c.want.cipher, u.cipher);
        EXPECT_EQ(c.want.fallback, u.fallback);
        EXPECT_EQ(c.want.query, u.query);
        EXPECT_EQ(0u, u.url.rfind("drex://", 0)) << u.url;
    }
}

TEST(DrexUrlParse, InvalidUrlsAndPortsThatAreNotNumbers) {
    struct Bad {
        std::string text;
        int code;
        std::string message;
    };
    const std::vector<Bad> cases = {
        {"drex://h.test", 0, "Invalid url"},
        {"drex://h.test/", 0, "Invalid url"},
        {"drex://", 0, "Invalid url"},
        {"drex://h.test:abc/x", 22, "Invalid SSH port in drex url: 'abc'"},
        {"drex://h.test:/x", 22, "Invalid SSH port in drex url: ''"},
        {"drex://h.test:22x/x", 22, "Invalid SSH port in drex url: '22x'"},
        {"drex://h.test:-1/x", 22, "Invalid SSH port in drex url: '-1'"},
        {"drex://h.test:99999999999/x", 22, "Invalid SSH port in drex url: '99999999999'"},
        {"drex://h.test/x?port=fast", 22, "Invalid UDP port in drex url: 'fast'"},
        {"drex://h.test/x?port=", 22, "Invalid UDP port in drex url: ''"},
        {"drex://h.test/x?port=2147483648", 22, "Invalid UDP port in drex url: '2147483648'"},
        // far too many digits to hold: refused without reading them all
        {"drex://h.test:22228888888888888888/x", 22, "Invalid SSH port in drex url: '22228888888888888888'"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            DrexUrl u(c.text);
            ADD_FAILURE() << "parsed without error";
        } catch (const AppError& e) {
            EXPECT_EQ(c.code, e.code());
            EXPECT_EQ(c.message, e.what());
        }
    }
    // The largest 32-bit value is still a port number to the parser.
    EXPECT_EQ(2147483647, DrexUrl("drex://h.test/x?port=2147483647").udpPort);
}

TEST(DrexUrlParse, TextWithoutTheSchemeOnlySetsUrl) {
    DrexUrl u("drex://a:b@h.test:2200/p/q?port=1&fallback=yes");
    u.parse("https://other.test/file");
    EXPECT_EQ("https://other.test/file", u.url);
    EXPECT_EQ("a", u.user);
    EXPECT_EQ(2200, u.sshPort);
    EXPECT_TRUE(u.fallback);

    DrexUrl fresh("ftp://h.test/x");
    EXPECT_EQ("", fresh.host);
    EXPECT_EQ(22, fresh.sshPort);
    EXPECT_EQ(33001, fresh.udpPort);
    EXPECT_FALSE(fresh.tokenAuth);
    EXPECT_FALSE(fresh.fallback);
}

TEST(DrexUrlParse, ReparsingForgetsTheEarlierUrl) {
    DrexUrl u("drex://a:secret@h.test:2200/p/q?token=t&port=1");
    u.parse("drex://b@g.test/r");
    EXPECT_EQ("b", u.user);
    EXPECT_EQ("", u.password);
    EXPECT_EQ(22, u.sshPort);
    EXPECT_EQ(33001, u.udpPort);
    EXPECT_TRUE(u.query.empty());
    EXPECT_EQ("", u.queryValue("token"));
}

// The package records' parser decodes each part once: "%2541" is "%41"
// after one decoding (the transfer link's parser in the application decodes
// user, password and query values of "drex" once more, as its peers expect).
TEST(DrexUrlParse, EachPartIsDecodedOnce) {
    DrexUrl u("drex://us%2541er:p%2541ss@h.test/dir%2541/f%2541.txt?token=t%2541k");
    EXPECT_EQ("us%41er", u.user);
    EXPECT_EQ("p%41ss", u.password);
    EXPECT_EQ("dir%41/f%41.txt", u.path);
    EXPECT_EQ("f%41.txt", u.lastSegment);
    EXPECT_EQ("t%41k", u.queryValue("token"));
}

TEST(DrexUrlParse, QueryValue) {
    DrexUrl u("drex://h.test/f?x&token=abc");
    EXPECT_EQ("abc", u.queryValue("token"));
    EXPECT_EQ("", u.queryValue("x"));
    EXPECT_EQ(1u, u.query.count("x"));
    EXPECT_EQ("", u.queryValue("missing"));
    EXPECT_EQ("", u.queryValue("TOKEN"));
}

TEST(DrexUrlJson, OnlyTheUrlTravelsAndReparseRestoresTheRest) {
    auto u = std::make_shared<DrexUrl>("drexe://alice:pw@h.test:2222/d/f.txt?port=4000&enc=yes");
    EXPECT_EQ("{\n    \"url\": \"drex://alice:pw@h.test:2222/d/f.txt?port=4000&enc=yes\"\n}",
              Tavela::Foundation::toJsonString(u, false));

    auto back = Tavela::Foundation::fromJsonString<DrexUrl>(Tavela::Foundation::toJsonString(u, false));
    ASSERT_TRUE(back);
    EXPECT_EQ(u->url, back->url);
    EXPECT_EQ("", back->host);
    back->reparse();
    EXPECT_EQ("h.test", back->host);
    EXPECT_EQ(2222, back->sshPort);
    EXPECT_EQ(4000, back->udpPort);
    EXPECT_EQ("aes-128", back->cipher);
    EXPECT_EQ("d/f.txt", back->path);
}

TEST(DrexUrlJson, UrlWithoutPassword) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"drex://alice:pw@h.test:2222/d/f?token=t", "drex://alice@h.test:2222/d/f?token=t"},
        {"drex://alice:p%40w@h.test/d/f", "drex://alice@h.test/d/f"},
        {"drex://alice:@h.test/d/f", "drex://alice@h.test/d/f"},
        {"drex://alice@h.test/d/f", "drex://alice@h.test/d/f"},
        {"drex://h.test:22/d/f?x=a:b@c", "drex://h.test:22/d/f?x=a:b@c"},
        {"drex://h.test/d/u:p@f", "drex://h.test/d/u:p@f"},
        // the scheme later in the text: the password parse() read is the one hidden
        {"x:/y/u:secret@h.test:2/a/drex://v:pw@h/f", "x:/y/u@h.test:2/a/drex://v:pw@h/f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        DrexUrl u(c.first);
        EXPECT_EQ(c.second, u.urlWithoutPassword());
        EXPECT_EQ("", DrexUrl(u.urlWithoutPassword()).password);
    }
}
