// The URL splitter: a table of texts and their parts, and the texts it
// refuses with a log line instead of an exception.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "Url.h"

namespace {

struct UrlCase {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* path;
    const char* query;
    bool logged;
};

class UrlSplitter : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlSplitter, SplitsIntoItsParts) {
    const UrlCase& c = GetParam();
    Didez::Url url;
    LogCapture log;
    EXPECT_NO_THROW(url.parse(c.text));
    EXPECT_EQ(c.scheme, url.scheme);
    EXPECT_EQ(c.user, url.user);
    EXPECT_EQ(c.password, url.password);
    EXPECT_EQ(c.host, url.host);
    EXPECT_EQ(c.port, url.port);
    EXPECT_EQ(c.path, url.path);
    EXPECT_EQ(c.query, url.query);
    EXPECT_EQ(c.logged, log.Has(std::string("Invalid URL: ") + c.text)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlSplitter,
    ::testing::Values(UrlCase{"http://127.0.0.1:53000", "http", "", "", "127.0.0.1", 53000, "", "", false},
                      UrlCase{"http://127.0.0.1:53000/", "http", "", "", "127.0.0.1", 53000, "/", "", false},
                      UrlCase{"https://h/a/b?x=1", "https", "", "", "h", 443, "/a/b", "x=1", false},
                      UrlCase{"ftp://h", "ftp", "", "", "h", 80, "", "", false},
                      UrlCase{"HTTPS://h", "HTTPS", "", "", "h", 80, "", "", false},
                      UrlCase{"http://h:80x/p", "http", "", "", "h", 80, "/p", "", false},
                      UrlCase{"http://u:p@h:8080/x", "http", "u", "p", "h", 8080, "/x", "", false},
                      UrlCase{"http:///x", "http", "", "", "", 80, "", "", false},
                      UrlCase{"http://:80", "http", "", "", "", 80, "", "", false},
                      UrlCase{"noscheme", "", "", "", "", 0, "", "", true},
                      UrlCase{"http://h:/", "http", "", "", "h", 0, "/", "", true},
                      UrlCase{"http://h:x/p", "http", "", "", "h", 0, "/p", "", true},
                      UrlCase{"http://h:65535", "http", "", "", "h", 65535, "", "", false},
                      UrlCase{"http://h:65536", "http", "", "", "h", 0, "", "", true},
                      UrlCase{"http://h:000080", "http", "", "", "h", 0, "", "", true},
                      UrlCase{"http://h:99999999999999999999/", "http", "", "", "h", 0, "/", "", true},
                      UrlCase{"http://h:-1/", "http", "", "", "h", 0, "/", "", true}));

TEST(Url, ParseStartsAfresh) {
    Didez::Url url;
    EXPECT_EQ(80, url.port);
    url.parse("http://u:p@h:8080/x?q");
    url.parse("http://other");
    EXPECT_EQ("other", url.host);
    EXPECT_EQ("", url.user);
    EXPECT_EQ("", url.query);
    EXPECT_EQ(80, url.port);
    EXPECT_EQ("http://other", url.url);
}

}  // namespace
