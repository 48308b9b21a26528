// Identifiers and query values made safe for request URIs: one identifier is
// always exactly one path segment, and every common query value is encoded
// on its own.
#include <gtest/gtest.h>

#include <string>

#include "AppError.h"
#include "UriBuilder.h"
#include "UriEncoding.h"

using namespace Tavela::Http;

TEST(UriEncoding, OneIdentifierIsOneSegment) {
    struct Case {
        const char* id;
        const char* segment;
    } cases[] = {
        {"12", "12"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"../admin", "..%2Fadmin"},
        {"a b?c#d&e", "a%20b%3Fc%23d%26e"},
        {"%2E", "%252E"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.segment, encodePathSegment(c.id)) << c.id;

    // An empty identifier never addresses the collection by accident.
    UriBuilder builder("/files");
    try {
        builder.addPathComponent(encodePathSegment(""));
        ADD_FAILURE() << "an empty segment was accepted";
    } catch (const Tavela::Foundation::AppError& e) {
        EXPECT_EQ(22, e.code());
        EXPECT_STREQ("Cannot add empty path component.", e.what());
    }
}

TEST(UriEncoding, CommonQueryPartsAreEncodedValueByValue) {
    struct Probe : TavelaBaseQuery {
        std::string toUriString() const override { return std::string(); }
    };
    Probe q;
    q.itemId = "..";
    q.addEmbed("x&y");
    q.addInclude("a=b");
    q.addSort("a,b", true);
    q.addSort("c", false);
    q.page = 2;
    q.perPage = 10;
    UriBuilder builder("/files");
    appendEncodedCommon(q, builder);
    addEncodedParameter(builder, "file_id", "1&x=2");
    addEncodedParameter(builder, "empty", "");
    EXPECT_EQ("/files/%2E%2E?embed%5b%5d=x%26y&include%5b%5d=a%3Db&sort=a%2Cb,-c&page=2&per_page=10&file_id=1%26x%3D2",
              builder.build());
    // The caller's query keeps its plain values.
    EXPECT_EQ("..", q.itemId);
    EXPECT_EQ("x&y", q.embed.at(0));
}
