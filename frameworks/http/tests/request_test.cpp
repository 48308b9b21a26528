// The request value: verbs, headers from credentials, path appending and
// what equality compares.
#include <gtest/gtest.h>

#include "HttpConstants.h"
#include "HttpRequest.h"

using namespace Tavela::Http;

TEST(Verbs, CodesAndNames) {
    const char* names[] = {"GET", "POST", "PUT", "DELETE", "REVERT"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(names[i], verbName(i));
        EXPECT_EQ(i, verbFromName(names[i]));
    }
    EXPECT_EQ("", verbName(5));
    EXPECT_EQ("", verbName(-1));
    EXPECT_EQ(0, verbFromName("post"));
    EXPECT_EQ(0, verbFromName("PATCH"));
    HttpRequest r;
    r.setVerbName("DELETE");
    EXPECT_EQ(3, r.verb());
}

TEST(HttpRequest, BearerTokenAndAccessKeyHeaders) {
    struct Case {
        std::string token;
        std::string expected;
    } cases[] = {
        {"abc", "Bearer abc"},
        {"Bearer abc", "Bearer abc"},
        {"xBearery", "xBearery"},  // holds "Bearer" somewhere: sent as it is
        {"bearer abc", "Bearer bearer abc"},
    };
    for (const auto& c : cases) {
        HttpRequest r;
        r.setBearerToken(c.token);
        EXPECT_EQ(c.expected, r.headers().at("Authorization"));
        EXPECT_EQ(c.token, r.bearerToken());
    }
    HttpRequest r;
    r.setBearerToken("first");
    r.setBearerToken("");
    EXPECT_EQ("Bearer first", r.headers().at("Authorization"));
    EXPECT_EQ("", r.bearerToken());
    r.setAccessKey("");
    EXPECT_EQ(0u, r.headers().count("X-Tavela-AccessKey"));
    r.setAccessKey("key1");
    EXPECT_EQ("key1", r.headers().at("X-Tavela-AccessKey"));

    HttpRequest full(HttpUrl("https://n/api"), "u", "p", "tok", "ak");
    EXPECT_EQ("Bearer tok", full.headers().at("Authorization"));
    EXPECT_EQ("ak", full.headers().at("X-Tavela-AccessKey"));
    EXPECT_EQ("u", full.user());
    EXPECT_EQ("p", full.password());
}

TEST(HttpRequest, HeadersInsertOverwriteAndIgnoreEmptyNames) {
    HttpRequest r("http://h/");
    r.setHeader("", "x");
    EXPECT_TRUE(r.headers().empty());
    r.setHeader("A", "1");
    r.setHeaders({{"A", "2"}, {"B", "3"}});
    r.setHeader("a", "4");  // names are case-sensitive
    EXPECT_EQ((HttpRequest::HeaderMap{{"A", "2"}, {"B", "3"}, {"a", "4"}}), r.headers());
    r.setJsonHeaders();
    EXPECT_EQ("application/json", r.headers().at("Accept"));
    EXPECT_EQ("application/json", r.headers().at("Content-Type"));
}

TEST(HttpRequest, AppendPathUsesExactlyOneSlash) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        {"https://h/api", "files", "https://h/api/files"},    {"https://h/api/", "/files", "https://h/api/files"},
        {"https://h/api/", "files", "https://h/api/files"},   {"https://h/api", "/files/1", "https://h/api/files/1"},
        {"https://h/api//", "files", "https://h/api//files"},
    };
    for (const auto& c : cases) {
        HttpRequest r(c.base);
        r.appendPath(c.path);
        EXPECT_EQ(c.expected, r.url().toString());
    }
    HttpRequest r("https://h:8443/api");
    r.appendPath("files");
    EXPECT_EQ("api/files", r.url().getPath());
    EXPECT_EQ(8443, r.url().getPort());
}

TEST(HttpRequest, EqualityComparesIdentityNotPayload) {
    HttpRequest a(HttpUrl("http://h/x"), "u", "p1", "t", "k");
    HttpRequest b(HttpUrl("http://h/x"), "u", "p2", "t", "k");
    b.setBody("payload");
    b.setHeader("X", "y");
    ProxySettings proxy;
    proxy.httpUse = true;
    b.setProxy(proxy);
    EXPECT_EQ(a, b);
    HttpRequest c = a;
    c.setVerb(1);
    EXPECT_NE(a, c);
    HttpRequest d(HttpUrl("http://h/y"), "u", "p1", "t", "k");
    EXPECT_NE(a, d);
    HttpRequest e(HttpUrl("http://h/x"), "u", "p1", "t2", "k");
    EXPECT_NE(a, e);
}

TEST(HttpRequest, BodyAsTextAndBytes) {
    HttpRequest r;
    EXPECT_TRUE(r.body().empty());
    r.setBody(std::string("a\0b", 3));
    EXPECT_EQ(3u, r.body().size());
    EXPECT_EQ(std::string("a\0b", 3), r.bodyText());
    r.setBody(std::vector<uint8_t>{'x', 'y'});
    EXPECT_EQ("xy", r.bodyText());
}
