// The feed loader and the credential test against the loopback stand-in:
// what the server receives, the success range at its edges, the texts of
// failed loads, documents that are not a complete feed, and bodies with
// secrets that must not reach the log in clear.
#include <gtest/gtest.h>

#include <QPointer>

#include "ApiStub.h"
#include "StubClientServices.h"
#include "frameworks/api/crateo/CrateoConstants.h"
#include "qk/syndication/AtomLoader.h"
#include "syndication_test_support.h"
#include "tvmgmt/MaskSecrets.h"

namespace {

using Qk::Syndication::AtomEntry;
using Qk::Syndication::AtomLoader;
using SyndicationTest::LogLines;
using Tavela::Testing::ApiStub;

const std::string kAtom = Tavela::Crateo::V2::kAtomNamespace;

std::string entry(const std::string& id, const std::string& extra = "") {
    return "<entry><id>" + id + "</id><title>Package " + id + "</title>" +
           "<link rel=\"enclosure\" href=\"drex://xfer@h.test/pkgs/" + id + "/a.bin\"/>" + extra + "</entry>";
}

std::string feed(const std::string& entries, const std::string& ns = kAtom) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"" + ns + "\"><title>Inbox</title>" + entries +
           "</feed>";
}

struct AtomLoaderTest : ::testing::Test {
    void SetUp() override {
        SyndicationTest::registerHttpServices();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
    }
    Tavela::Http::HttpRequest request(const std::string& path = "/feed") {
        Tavela::Http::HttpRequest r(Tavela::Http::HttpUrl(stub.baseUrl() + path), "ann", "pw", "", "");
        r.setHeader("X-Caller", "1");
        return r;
    }
    // Loads and keeps the entries for the test; they are freed afterwards.
    QList<AtomEntry*> load(const Tavela::Http::HttpRequest& r, int* status, QString* error) {
        QList<AtomEntry*> got = loader.loadBlocking(r, status, error);
        for (AtomEntry* e : got) owned.emplace_back(e);
        return got;
    }
    ~AtomLoaderTest() override {
        for (auto& e : owned) delete e.data();
    }
    ApiStub stub;
    AtomLoader loader;
    std::vector<QPointer<AtomEntry>> owned;
};

TEST_F(AtomLoaderTest, AFeedBecomesItsEntriesAndTheServerGetsTheAtomAccept) {
    stub.route("GET", "/feed", 200, feed(entry("1") + entry("2") + entry("3")));
    Tavela::Http::HttpRequest r = request();
    int status = -1;
    QString error = "old";
    const QList<AtomEntry*> entries = load(r, &status, &error);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(error, "");
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->id(), "1");
    EXPECT_EQ(entries[2]->title(), "Package 3");
    EXPECT_EQ(entries[1]->enclosures(), QStringList({"drex://xfer@h.test/pkgs/2/a.bin"}));
    EXPECT_EQ(entries[0]->parent(), nullptr);

    const auto received = stub.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].header("Accept"), "application/atom+xml");
    EXPECT_EQ(received[0].header("X-Caller"), "1");
    EXPECT_EQ(received[0].header("Authorization").rfind("Basic ", 0), 0u);
    // Only the loader's copy got the header.
    EXPECT_EQ(r.headers().count("Accept"), 0u);
    EXPECT_EQ(r.headers().at("X-Caller"), "1");
}

TEST_F(AtomLoaderTest, SuccessIs200To299) {
    const struct {
        int status;
        bool success;
        const char* error;
    } cases[] = {
        {200, true, ""},
        {201, true, ""},
        {299, true, ""},
        {300, false, "Server responded with status: 300"},
        {404, false, "Server responded with status: 404"},
        {500, false, "Server responded with status: 500"},
        {401, false, "Invalid credentials."},
        {403, false, "Server responded with status: 403"},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("GET", "/feed", c.status, feed(entry("x")));
        LogLines log;
        int status = 0;
        QString error;
        const QList<AtomEntry*> entries = load(request(), &status, &error);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error, c.error) << c.status;
        EXPECT_EQ(entries.size(), c.success ? 1 : 0) << c.status;
        const QStringList failed = log.starting("ERROR: AtomLoader - loadBlocking Response status ");
        if (c.success) {
            EXPECT_TRUE(failed.isEmpty()) << c.status;
            EXPECT_EQ(
                log.starting("INFO: \n----- Atom feed: " + QString::fromStdString(stub.baseUrl()) + "/feed -----\n")
                    .size(),
                1)
                << c.status;
        } else {
            ASSERT_EQ(failed.size(), 1) << c.status;
            // No blank between the status and "for", as the line has always been.
            EXPECT_TRUE(failed[0].startsWith(
                QStringLiteral("ERROR: AtomLoader - loadBlocking Response status %1for ann@%2/feed. proxy: . ")
                    .arg(c.status)
                    .arg(QString::fromStdString(stub.baseUrl()))))
                << failed[0].toStdString();
        }
    }
}

TEST_F(AtomLoaderTest, NoServerKeepsTheAdaptersText) {
    Tavela::Http::HttpRequest r(
        Tavela::Http::HttpUrl("http://127.0.0.1:" + std::to_string(Tavela::Testing::closedPort()) + "/feed"), "ann",
        "pw", "", "");
    int status = -1;
    QString error;
    EXPECT_TRUE(load(r, &status, &error).isEmpty());
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_NE(error, "Server responded with status: 0");
}

// A body that is no complete Atom feed: 404, the parse line, no entries; the
// adapter's text stays.
TEST_F(AtomLoaderTest, DocumentsThatAreNoCompleteFeed) {
    const std::string whole = feed(entry("1") + entry("2"));
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"another namespace", feed(entry("1"), "urn:not-atom")},
        {"no namespace", "<feed><entry><id>1</id></entry></feed>"},
        {"another root", "<rss xmlns=\"" + kAtom + "\"><entry/></rss>"},
        {"cut in the second entry", whole.substr(0, whole.find("<entry><id>2") + 14)},
        {"cut before the end tag", whole.substr(0, whole.size() - 7)},
        {"malformed", feed(entry("1") + "<entry><id>2</title></entry>")},
        {"not XML", "{\"feed\": []}"},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("GET", "/feed", 200, c.body);
        LogLines log;
        int status = 0;
        QString error = "x";
        EXPECT_TRUE(load(request(), &status, &error).isEmpty()) << c.what;
        EXPECT_EQ(status, 404) << c.what;
        EXPECT_EQ(error, "") << c.what;
        const QStringList parseLines =
            log.starting(QStringLiteral("ERROR: Could not parse feed from %1/feed for user ann:\n")
                             .arg(QString::fromStdString(stub.baseUrl())));
        ASSERT_EQ(parseLines.size(), 1) << c.what;
        EXPECT_TRUE(parseLines[0].endsWith(QString::fromStdString(c.body))) << c.what;
    }
    // The loader is reusable after failures.
    stub.clear();
    stub.route("GET", "/feed", 200, whole);
    int status = 0;
    QString error;
    EXPECT_EQ(load(request(), &status, &error).size(), 2);
    EXPECT_EQ(status, 200);
}

TEST_F(AtomLoaderTest, AnEmptyFeedAndAnEmptyBodyAreBothNoEntries) {
    for (const std::string& body : {feed(""), std::string()}) {
        stub.clear();
        stub.route("GET", "/feed", 200, body);
        LogLines log;
        int status = 0;
        QString error;
        EXPECT_TRUE(load(request(), &status, &error).isEmpty());
        EXPECT_EQ(status, 200);
        EXPECT_EQ(error, "");
        EXPECT_TRUE(log.starting("ERROR:").isEmpty()) << log.all().toStdString();
    }
}

TEST_F(AtomLoaderTest, SecretsInTheBodyNeverReachTheLogInClear) {
    const std::string secretEntry =
        entry("s", "<link rel=\"enclosure\" href=\"drex://xfer:Pa55-in-url@h.test/p?token=TOK-in-query&amp;x=1\"/>");
    // Large enough to be capped in the INFO line.
    std::string many;
    for (int i = 0; i < 60; ++i) many += entry(std::to_string(i));
    const struct {
        const char* what;
        int status;
        std::string body;
    } cases[] = {
        {"a feed", 200, feed(secretEntry + many)},
        {"an unreadable feed", 200, feed(secretEntry + many, "urn:other")},
        {"a refused load", 500, feed(secretEntry)},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("GET", "/feed", c.status, c.body);
        LogLines log;
        int status = 0;
        QString error;
        load(request(), &status, &error);
        const QString all = log.all();
        EXPECT_FALSE(all.contains("Pa55-in-url")) << c.what;
        EXPECT_FALSE(all.contains("TOK-in-query")) << c.what;
        EXPECT_TRUE(all.contains("xfer:***@h.test")) << c.what;
        for (const QString& line : log.lines()) {
            if (line.startsWith("TRACE:")) continue;  // the whole body, masked, only at trace level
            EXPECT_LT(static_cast<size_t>(line.size()), Tavela::Foundation::kLogBodyCap + 512) << c.what;
        }
    }
    // The whole feed is there at trace level, masked.
    stub.clear();
    stub.route("GET", "/feed", 200, feed(secretEntry + many));
    LogLines log;
    int status = 0;
    QString error;
    load(request(), &status, &error);
    const QStringList whole = log.starting("TRACE: \n----- Whole Atom feed: ");
    ASSERT_EQ(whole.size(), 1);
    EXPECT_TRUE(whole[0].contains("drex://xfer@h.test/pkgs/59/a.bin"));
    EXPECT_FALSE(whole[0].contains("Pa55-in-url"));
}

TEST_F(AtomLoaderTest, CredentialTest) {
    const struct {
        int status;
        const char* body;
        bool ok;
        const char* error;
    } cases[] = {
        {200, "<XRDS/>", true, ""},
        {200, "not a discovery document", true, ""},
        {299, "", true, ""},
        {300, "", false, "Server responded with status: 300"},
        {401, "denied", false, "Invalid credentials."},
        {403, "", false, "Server responded with status: 403"},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("GET", "/discovery", c.status, c.body);
        LogLines log;
        int status = -1;
        QString error = "old";
        const bool ok = AtomLoader::testCredentials(QUrl(QString::fromStdString(stub.baseUrl() + "/discovery")), "ann",
                                                    "pw", "", {{"User-Agent", "Setup/1"}}, &status, &error);
        EXPECT_EQ(ok, c.ok) << c.status;
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error, c.error) << c.status;
        EXPECT_EQ(log.starting("ERROR: AtomLoader - Test Credentials Response status ").size(), c.ok ? 0 : 1);
        const auto received = stub.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].header("Accept"), "application/xrds+xml");
        EXPECT_EQ(received[0].header("User-Agent"), "Setup/1");
        EXPECT_EQ(received[0].header("Authorization"), "Basic YW5uOnB3");  // ann:pw
    }
    // A bearer token instead of a password.
    stub.clear();
    stub.route("GET", "/discovery", 200, "");
    int status = 0;
    QString error;
    EXPECT_TRUE(AtomLoader::testCredentials(QUrl(QString::fromStdString(stub.baseUrl() + "/discovery")), "", "",
                                            "tok-1", {}, &status, &error));
    EXPECT_EQ(stub.requests()[0].header("Authorization"), "Bearer tok-1");
}

}  // namespace
