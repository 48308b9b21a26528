// The URL record, the percent codec, the query joiners and the URI builder.
#include <gtest/gtest.h>

#include <string>

#include "AppError.h"
#include "HttpUrl.h"
#include "UriBuilder.h"

using namespace Tavela::Http;
using Tavela::Foundation::AppError;

TEST(HttpUrl, ParsesComponents) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* userInfo;
        const char* port;
        int portNumber;
        const char* path;
        const char* query;
    } cases[] = {
        {"https://example.com:8443/api/docs?x=1", "https", "example.com", "", "8443", 8443, "api/docs", "x=1"},
        {"http://u:p@h/a#frag", "http", "h", "u:p", "", 0, "a", ""},
        {"http://h", "http", "h", "", "", 0, "", ""},
        {"http://h:99999/x", "http", "h", "", "99999", 0, "x", ""},  // not a port: 0
        {"http://h:80a/x", "", "", "", "", 0, "", ""},               // not parsed: no components
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HttpUrl url(c.text);
        EXPECT_EQ(c.text, url.toString());
        EXPECT_EQ(c.scheme, url.getScheme());
        EXPECT_EQ(c.host, url.getHost());
        EXPECT_EQ(c.userInfo, url.getUserInfo());
        EXPECT_EQ(c.port, url.getPortText());
        EXPECT_EQ(c.portNumber, url.getPort());
        EXPECT_EQ(c.path, url.getPath());
        EXPECT_EQ(c.query, url.getQuery());
    }
}

TEST(HttpUrl, EmptyTextChangesNothingAndMissingPartsKeepTheirValues) {
    HttpUrl url("http://h/a?q=1");
    EXPECT_FALSE(url.parse(""));
    EXPECT_EQ("http://h/a?q=1", url.toString());
    EXPECT_TRUE(url.parse("http://other"));
    EXPECT_EQ("other", url.getHost());
    EXPECT_EQ("a", url.getPath());  // the new text has no path
    EXPECT_EQ("http://other", url.toString());
}

TEST(HttpUrl, SettersRebuildTheText) {
    struct Case {
        const char* start;
        const char* what;
        const char* value;
        const char* expected;
    } cases[] = {
        {"http://h:1/a?x=1", "host", "n.example", "http://n.example:1/a?x=1"},
        {"http://h:1/a?x=1", "port", "8080", "http://h:8080/a?x=1"},
        {"http://h:1/a?x=1", "port", "", "http://h/a?x=1"},
        {"http://h:1/a?x=1", "query", "y=2&z", "http://h:1/a?y=2&z"},
        {"http://h:1/a?x=1", "query", "", "http://h:1/a"},
        {"http://h/a/b?x=1", "path", "/nodes/5", "http://h/nodes/5?x=1"},
        {"http://h/a/b?x=1", "path", "", "http://h?x=1"},
        {"http://h/a/b/", "path", "c", "http://h/c"},
        {"http://h", "path", "//x", "http://h/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.what + "=" + c.value);
        HttpUrl url(c.start);
        std::string what = c.what;
        if (what == "host") url.setHost(c.value);
        if (what == "port") url.setPort(c.value);
        if (what == "query") url.setQuery(c.value);
        if (what == "path") url.setPath(c.value);
        EXPECT_EQ(c.expected, url.toString());
        HttpUrl reparsed(c.expected);
        EXPECT_EQ(reparsed.getHost(), url.getHost());
        EXPECT_EQ(reparsed.getPath(), url.getPath());
        EXPECT_EQ(reparsed.getQuery(), url.getQuery());
    }
}

TEST(HttpUrl, RebuildThatDoesNotFitKeepsTheText) {
    HttpUrl url("http://h/a");
    url.setQuery(std::string(3000, 'q'));
    EXPECT_EQ("http://h/a", url.toString());
}

TEST(HttpUrl, QueryItemsAreSplitButNotDecoded) {
    HttpUrl url("http://h/p?a=1&b=x%20y&flag&a=2&c=d=e");
    auto items = url.queryItems();
    EXPECT_EQ(4u, items.size());
    EXPECT_EQ("2", items["a"]);
    EXPECT_EQ("x%20y", items["b"]);
    EXPECT_EQ("", items["flag"]);
    EXPECT_EQ("d=e", items["c"]);
    EXPECT_TRUE(HttpUrl("http://h/p").queryItems().empty());
}

TEST(PercentCodec, EncodesAllButUnreservedAndDecodesBack) {
    struct Case {
        std::string plain;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/c?d&e=f", "a%20b%2Fc%3Fd%26e%3Df"},
        {"\xC3\xA9", "%C3%A9"},
        {"line\nbreak+", "line%0Abreak%2B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(c.encoded, percentEncode(c.plain));
        EXPECT_EQ(c.plain, percentDecode(c.encoded));
    }
    EXPECT_EQ("a+b", percentDecode("a+b"));
    EXPECT_EQ("x y", HttpUrl("http://h/x%20y").decodedPath());
}

TEST(PercentCodec, JoinsParameters) {
    std::unordered_map<std::string, std::string> one{{"q", "a b"}};
    EXPECT_EQ("q=a b", joinParameters(one));
    EXPECT_EQ("q=a%20b", joinEncodedParameters(one));
    EXPECT_EQ("", joinParameters({}));
    std::unordered_map<std::string, std::string> two{{"a", "1"}, {"b", "&"}};
    std::string joined = joinEncodedParameters(two);
    EXPECT_TRUE(joined == "a=1&b=%26" || joined == "b=%26&a=1") << joined;
}

TEST(UriBuilder, BuildsPathsAndQueries) {
    EXPECT_EQ(
        "/files/12?page=2&x",
        UriBuilder("/files").addPathComponent("12").addQueryParameterInt("page", 2).addQueryParameter("x", "").build());
    struct Case {
        std::vector<std::string> components;
        std::string expected;
    } cases[] = {
        {{"files"}, "/files"},           {{"/files/", "/12"}, "/files/12"},
        {{"files/", "12"}, "/files/12"}, {{"files", "/12/"}, "/files/12/"},
        {{"a", "b", "c"}, "/a/b/c"},
    };
    for (const auto& c : cases) {
        UriBuilder b;
        for (const auto& part : c.components) b.addPathComponent(part);
        EXPECT_EQ(c.expected, b.build());
    }
    UriBuilder q("/q");
    q.addQueryParameter("", "raw").addQueryParameterBool("on", true).addQueryParameterBool("off", false);
    EXPECT_EQ("/q?raw&on=true&off=false", q.build());
}

TEST(UriBuilder, RefusesEmptyParts) {
    struct Case {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[] { UriBuilder b(""); }, "Cannot add empty path component."},
        {[] { UriBuilder("/a").addPathComponent(""); }, "Cannot add empty path component."},
        {[] { UriBuilder("/a").addQueryParameter("", ""); }, "Both parameter key and value are empty."},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const AppError& e) {
            EXPECT_EQ(22, e.code());
            EXPECT_EQ(c.message, e.what());
        }
    }
}

namespace {
struct FilesQuery : TavelaBaseQuery {
    std::string toUriString() const override {
        UriBuilder b("/files");
        appendTo(b);
        b.addQueryParameter("q", "x");
        return b.build();
    }
};
}  // namespace

TEST(TavelaBaseQuery, RendersItsParametersInOrder) {
    FilesQuery q;
    EXPECT_EQ("/files?q=x", q.toUriString());
    q.itemId = "12";
    q.addEmbed("owner");
    q.addEmbed("owner");
    q.addEmbed("parent");
    q.addInclude("perm");
    q.addSort("name", true);
    q.addSort("created_at", false);
    q.page = 3;
    q.perPage = 50;
    EXPECT_EQ("/files/12?embed%5b%5d=owner,parent&include%5b%5d=perm&sort=name,-created_at&page=3&per_page=50&q=x",
              q.toUriString());
}
