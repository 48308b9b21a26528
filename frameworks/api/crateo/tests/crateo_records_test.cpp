// The feed records: a mailbox feed read into packages, files and links;
// numbers from the feed that are not numbers; the package's JSON form and
// its round trip; the feed addresses of mailboxes and pages; discovery
// documents read into service maps.
#include <gtest/gtest.h>

#include <string>

#include "AppError.h"
#include "Attribute.h"
#include "CrateoApi.h"
#include "CrateoRecords.h"
#include "crateo_test_support.h"

using namespace Tavela::Crateo::V2;
using Tavela::Foundation::AppError;

TEST(CrateoFeed, EntriesBecomePackagesWithFilesAndLinks) {
    CrateoInbox inbox;
    inbox.parse(crateotest::feed("Inbox of alice", crateotest::fullEntry() + crateotest::bareEntry("pkg-2")));
    EXPECT_EQ("Inbox of alice", inbox.title);
    EXPECT_EQ("https://crateo.test/inbox.atom?page=2&count=25", inbox.link("next"));
    EXPECT_EQ("", inbox.link("previous"));
    ASSERT_EQ(2u, inbox.packages.size());

    const CrateoPackage& p = *inbox.packages[0];
    EXPECT_EQ("pkg-1", p.id);
    EXPECT_EQ(18446744073709551615ull, p.sequenceId);
    EXPECT_EQ("Quarterly & annual", p.title);
    EXPECT_EQ("See the figures", p.content);
    EXPECT_EQ("2026-01-02T03:04:05Z", p.published);
    EXPECT_EQ("2026-01-03T03:04:05Z", p.updated);
    EXPECT_EQ("2026-01-04T03:04:05Z", p.completed);
    EXPECT_EQ("package", p.type);
    EXPECT_EQ("Bob", p.authorName);
    EXPECT_EQ("bob@crateo.test", p.authorEmail);
    ASSERT_EQ(2u, p.recipients.size());
    EXPECT_EQ("Carol", p.recipients[1]->name);
    EXPECT_EQ("carol@crateo.test", p.recipients[1]->email);
    // The field without a name is skipped.
    EXPECT_EQ((std::map<std::string, std::string>{{"cost", "12"}, {"project", "Apollo"}}), p.metadata);
    // Two enclosures: two files, and one "enclosure" link, the later one.
    EXPECT_EQ("https://crateo.test/packages/1", p.link("alternate"));
    EXPECT_EQ("drex://xfer@crateo.test/pkgs/1/b.bin", p.link("enclosure"));
    ASSERT_EQ(2u, p.files.size());
    EXPECT_EQ("text/plain", p.files[0]->type);
    EXPECT_EQ(10u, p.files[0]->size);
    EXPECT_EQ("pkgs/1/a.txt", p.files[0]->drexUrl->path);
    EXPECT_EQ("T1", p.files[0]->drexUrl->queryValue("token"));
    EXPECT_EQ("aes-128", p.files[0]->drexUrl->cipher);
    EXPECT_EQ(0u, p.files[1]->size);
    EXPECT_EQ("b.bin", p.files[1]->drexUrl->lastSegment);
    EXPECT_EQ(0u, p.rawXml.rfind("<entry>", 0)) << p.rawXml;
    EXPECT_NE(std::string::npos, p.rawXml.find("<pkg:sequence_id>18446744073709551615</pkg:sequence_id>"));

    // An empty sequence number keeps the default.
    EXPECT_EQ("pkg-2", inbox.packages[1]->id);
    EXPECT_EQ(0u, inbox.packages[1]->sequenceId);
    EXPECT_TRUE(inbox.packages[1]->files.empty());
}

TEST(CrateoFeed, TextThatIsNotXmlOrHoldsBadValues) {
    struct Case {
        const char* what;
        std::string xml;
        int code;
        std::string message;
    };
    auto entry = [](const std::string& inner) { return crateotest::feed("t", "<entry>" + inner + "</entry>"); };
    const std::vector<Case> cases = {
        {"not XML", "this is not xml", 0, "failed to parse inbox xml"},
        {"empty", "", 0, "failed to parse inbox xml"},
        {"sequence id with letters", entry("<sequence_id>12a</sequence_id>"), 22,
         "Invalid sequence_id in package feed: '12a'"},
        {"negative sequence id", entry("<sequence_id>-1</sequence_id>"), 22,
         "Invalid sequence_id in package feed: '-1'"},
        {"sequence id past 64 bits", entry("<sequence_id>18446744073709551616</sequence_id>"), 22,
         "Invalid sequence_id in package feed: '18446744073709551616'"},
        {"size that is no number", entry("<link rel=\"enclosure\" href=\"drex://h/f\" size=\"ten\"/>"), 22,
         "Invalid size in package feed: 'ten'"},
        {"enclosure that is no drex URL with a path", entry("<link rel=\"enclosure\" href=\"drex://h\"/>"), 0,
         "Invalid url"},
        {"enclosure with a bad port", entry("<link rel=\"enclosure\" href=\"drex://h:x/f\"/>"), 22,
         "Invalid SSH port in drex url: 'x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrateoInbox inbox;
        try {
            inbox.parse(c.xml);
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(c.code, e.code());
            EXPECT_EQ(c.message, e.what());
        }
    }
}

TEST(CrateoFeed, LinksNeedBothRelAndHref) {
    CrateoInbox inbox;
    inbox.parse(crateotest::feed(
        "t", "<entry><link rel=\"alternate\"/><link href=\"drex://h/f\"/><link rel=\"enclosure\" href=\"\"/></entry>"));
    ASSERT_EQ(1u, inbox.packages.size());
    EXPECT_TRUE(inbox.packages[0]->links.empty());
    EXPECT_TRUE(inbox.packages[0]->files.empty());
}

TEST(CrateoPackageJson, KeysInOrderAndARoundTrip) {
    CrateoInbox inbox;
    inbox.parse(crateotest::feed("t", crateotest::fullEntry()));
    const std::shared_ptr<CrateoPackage>& p = inbox.packages[0];
    const std::string json = Tavela::Foundation::toJsonString(p, false);
    const char* keys[] = {"\"id\"",         "\"sequence_id\"", "\"title\"", "\"content\"",     "\"completed\"",
                          "\"published\"",  "\"updated\"",     "\"type\"",  "\"author_name\"", "\"author_email\"",
                          "\"recipients\"", "\"metadata\"",    "\"links\"", "\"files\""};
    size_t at = 0;
    for (const char* key : keys) {
        const size_t found = json.find(key, at);
        ASSERT_NE(std::string::npos, found) << key << " in order in\n" << json;
        at = found;
    }
    EXPECT_EQ(std::string::npos, json.find("__type__"));
    EXPECT_EQ(std::string::npos, json.find("rawXml"));
    EXPECT_NE(std::string::npos, json.find("\"drex_url\": {\n                \"url\": \"drex://xfer:pw@crateo.test"))
        << json;

    auto back = Tavela::Foundation::fromJsonString<CrateoPackage>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(p->sequenceId, back->sequenceId);
    EXPECT_EQ(p->title, back->title);
    EXPECT_EQ(p->metadata, back->metadata);
    EXPECT_EQ(p->links, back->links);
    ASSERT_EQ(2u, back->recipients.size());
    EXPECT_EQ("alice@crateo.test", back->recipients[0]->email);
    ASSERT_EQ(2u, back->files.size());
    EXPECT_EQ(10u, back->files[0]->size);
    EXPECT_EQ("text/plain", back->files[0]->type);
    EXPECT_EQ(p->files[1]->drexUrl->url, back->files[1]->drexUrl->url);
    EXPECT_EQ("", back->rawXml);

    // Every key is optional.
    auto empty = Tavela::Foundation::fromJsonString<CrateoPackage>("{\"title\": 5}");
    ASSERT_TRUE(empty);
    EXPECT_EQ("", empty->title);
    EXPECT_TRUE(empty->files.empty());
}

TEST(CrateoFeedUrl, MailboxesAndPages) {
    struct Case {
        int32_t mailbox;
        int32_t page;
        int32_t count;
        std::string address;
        std::string want;
    };
    const std::string inbox = "https://crateo.test/feeds/inbox.atom";
    const std::vector<Case> cases = {
        {1, 0, 0, inbox, inbox},
        {2, 0, 0, inbox, "https://crateo.test/feeds/sent.atom"},
        {3, 2, 50, inbox, "https://crateo.test/feeds/archive.atom?page=2&count=50"},
        {1, 1, 25, inbox, inbox + "?page=1&count=25"},
        {7, 0, 0, inbox, inbox},
        {3, 0, 0, "https://crateo.test/feeds/mine.atom", "https://crateo.test/feeds/mine.atom"},
        {2, -1, 5, inbox, "https://crateo.test/feeds/sent.atom"},
    };
    for (const Case& c : cases) {
        CrateoInboxRequest r;
        r.mailbox = c.mailbox;
        r.page = c.page;
        r.count = c.count;
        EXPECT_EQ(c.want, r.feedUrl(c.address)) << c.mailbox << " " << c.page;
    }
    CrateoInboxRequest fresh;
    EXPECT_EQ(1, fresh.mailbox);
    EXPECT_EQ(0, fresh.page);
    EXPECT_EQ(0, fresh.count);
}

TEST(CrateoMailboxes, NamesAndCodes) {
    EXPECT_EQ("inbox", CrateoApi::mailboxName(1));
    EXPECT_EQ("sent", CrateoApi::mailboxName(2));
    EXPECT_EQ("archived", CrateoApi::mailboxName(3));
    EXPECT_EQ("inbox", CrateoApi::mailboxName(0));
    EXPECT_EQ(2, CrateoApi::mailboxFromName("sent"));
    EXPECT_EQ(3, CrateoApi::mailboxFromName("archived"));
    EXPECT_EQ(1, CrateoApi::mailboxFromName("inbox"));
    EXPECT_EQ(1, CrateoApi::mailboxFromName("Sent"));
}

TEST(CrateoDiscoveryDocument, ServicesOfTheFirstXrd) {
    const std::string doc =
        "<XRDS><XRD><Status>ok</Status>"
        "<Service><Type>t1</Type><URI>https://a.test/x?a=1&amp;b=2</URI></Service>"
        "<Service><Type>t1</Type><URI>https://second.test/</URI></Service>"
        "<Service><Type>t2</Type></Service>"
        "<Other><Type>t3</Type><URI>u3</URI></Other>"
        "<Service><URI>u4</URI><Type>t4</Type></Service>"
        "</XRD><XRD><Service><Type>t5</Type><URI>u5</URI></Service></XRD></XRDS>";
    const ServiceMap services = CrateoApi::parseXrds(doc);
    EXPECT_EQ((ServiceMap{{"t1", "https://a.test/x?a=1&b=2"}, {"t4", "u4"}}), services);
    EXPECT_TRUE(CrateoApi::parseXrds("<not xml").empty());
    EXPECT_TRUE(CrateoApi::parseXrds("").empty());
    EXPECT_TRUE(CrateoApi::parseXrds("<XRDS/>").empty());
}
