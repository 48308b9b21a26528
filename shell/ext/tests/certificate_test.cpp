// The certificate prompts: HTTP requests of the extension's clients to the
// TLS stand-in (whose start-up certificate no system store trusts) ask the
// user through the prompt service; a Yes lets the request through with the
// certificate pinned and tells the desktop program (the loopback stand-in)
// both the decision and the pin; the host table follows the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "CoreApiFixture.h"
#include "DataFile.h"
#include "ExtTestSupport.h"
#include "HttpClient.h"
#include "HttpSecurityHandler.h"
#include "LogCapture.h"
#include "ShellUtils.h"

namespace {

using Didez::HttpSecurityHandler;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubRequest;

constexpr char kHost[] = "127.0.0.1";
constexpr char kSecurityCaption[] = "Security problem";
// Compared only as a prefix, because the rest of the text carries the transfer's own error
// description and the host.
constexpr char kQuestionStart[] = "There is a problem with the server's security certificate.";
constexpr UINT kQuestionStyle = MB_YESNO | MB_ICONHAND;

// The handler installed for every client of the process, the TLS stand-in as
// a server, and the loopback stand-in as the desktop program.
class CertificateTest : public shelltest::CoreApiFixture {
protected:
    // One TLS server for the suite: making its certificate takes seconds.
    static void SetUpTestSuite() { server_ = new ApiStub(true); }
    // Clearing the pointer after the delete keeps a later run of the suite in the same process
    // from seeing a dangling server.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The base class comes first, since stub_ and options() belong to it. The TLS server outlives
    // each test, so it is cleared and given its route again here. The handler is made anew for
    // each test, so no decision of an earlier test can answer for a later one; the CoreApi it
    // reports to is registered before it.
    void SetUp() override {
        CoreApiFixture::SetUp();
        programRuns();
        tvui::Prompts::reset();
        Tavela::Http::HttpClient::setCaBundlePath("");
        server_->clear();
        server_->route("GET", "/s", 200, "secure");
        stub_.route("POST", "/v5/settings/", 200, "{}");
        ServiceLocator::registerInstance<Didez::CoreApi>(std::make_shared<Didez::CoreApi>(options()));
        handler_ = std::make_shared<HttpSecurityHandler>();
        ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(handler_);
    }
    // The locator is shared by the whole process. Putting the plain verifying handler back keeps
    // tests that run later from getting this one, which would ask through the prompts and remember
    // hosts.
    void TearDown() override {
        ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
            std::make_shared<Tavela::Http::VerifyingHttpSecurityHandler>());
        tvui::Prompts::reset();
        CoreApiFixture::TearDown();
    }

    // Fetches /s with a new client on every call, so anything remembered between two calls comes
    // from the registered handler and not from the client. The status starts at -1, which tells a
    // 0 written by a refused request from a status that was not written at all.
    int32_t get() {
        Tavela::Http::HttpClient client;
        int32_t status = -1;
        std::string error;
        client.get(Tavela::Http::HttpRequest(server_->baseUrl() + "/s"), status, error);
        return status;
    }
    // Filters by method and path, so other calls the extension makes to the desktop program do not
    // disturb the counts.
    std::vector<StubRequest> settingsPosts() {
        std::vector<StubRequest> posts;
        for (const StubRequest& r : stub_.requests())
            if (r.method == "POST" && r.path == "/v5/settings/") posts.push_back(r);
        return posts;
    }
    // Text that does not parse gives default settings instead of a failure here; a typing error in
    // a test's JSON therefore shows up later as a missing trust.
    Didez::DriveSettings settingsOf(const std::string& json) {
        auto settings = Tavela::Foundation::fromJsonString<Didez::DriveSettings>(json);
        return settings ? *settings : Didez::DriveSettings();
    }

    static ApiStub* server_;
    std::shared_ptr<HttpSecurityHandler> handler_;
};

ApiStub* CertificateTest::server_ = nullptr;

TEST_F(CertificateTest, YesLetsTheRequestThroughAndSendsTheHostWithItsCertificate) {
    // The answer has to be queued before the request starts: the question is put and answered
    // inside get(), while the client waits for the handler.
    tvui::Prompts::answerNext(IDYES);
    EXPECT_EQ(200, get());
    const auto shown = tvui::Prompts::records();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(kSecurityCaption, shown[0].caption);
    EXPECT_EQ(kQuestionStyle, shown[0].flags);
    EXPECT_EQ(nullptr, shown[0].owner);
    EXPECT_EQ(0u, shown[0].text.find(kQuestionStart)) << shown[0].text;
    // 60 is libcurl's code for a peer certificate that could not be verified. It is the
    // recoverable kind of failure, the one that gets a Yes/No question.
    EXPECT_NE(std::string::npos, shown[0].text.find("\n\n(CURLCode: 60) ")) << shown[0].text;
    // The host closes the text, with no port after it. The last match must start exactly one tail
    // length before the end, so a tail followed by further text fails the check.
    const std::string tail = std::string("\nDo you wish to trust the following server? ") + kHost;
    EXPECT_EQ(shown[0].text.size() - tail.size(), shown[0].text.rfind(tail)) << shown[0].text;

    const auto posts = settingsPosts();
    ASSERT_EQ(1u, posts.size());
    // The body is parsed back into settings instead of being compared as text, so the order of its
    // keys does not matter. The two maps are then compared whole: a second host in either would
    // fail.
    auto sent = Tavela::Foundation::fromJsonString<Didez::DriveSettings>(posts[0].body);
    ASSERT_TRUE(sent) << posts[0].body;
    EXPECT_EQ((std::map<std::string, bool>{{kHost, true}}), sent->securityHostProfiles.entries);
    EXPECT_EQ((std::map<std::string, std::string>{{kHost, server_->certSha256()}}), sent->securityHostCertificates);

    // Trusted with this certificate: no second question, nothing sent again.
    EXPECT_EQ(200, get());
    // The status alone would prove little, because an unscripted question is answered Yes and
    // would also give 200. The unchanged counts of prompts and posts show that the stored pin
    // decided.
    EXPECT_EQ(1u, tvui::Prompts::records().size());
    EXPECT_EQ(1u, settingsPosts().size());
}

TEST_F(CertificateTest, NoRefusesEveryLaterRequestSilentlyAndIsNeverSent) {
    // Only one No is queued. Were the second request to ask again, the default Yes would let it
    // through with 200, so its 0 also shows that the stored refusal was used.
    tvui::Prompts::answerNext(IDNO);
    EXPECT_EQ(0, get());
    EXPECT_EQ(0, get());
    EXPECT_EQ(1u, tvui::Prompts::records().size());
    EXPECT_TRUE(settingsPosts().empty());
    // A refusal is an entry of its own: the host is known but not trusted, which differs from a
    // host that was not yet asked about.
    EXPECT_TRUE(handler_->isKnownHost(kHost));
    EXPECT_FALSE(handler_->isTrustedHost(kHost));
}

TEST_F(CertificateTest, ATrustedHostShowingAnotherCertificateIsAskedAgain) {
    // Needed only for the digest of its certificate; no request goes to it.
    ApiStub other(true);
    struct Case {
        const char* name;
        std::string pinned;
        int32_t status;
        size_t questions;
    };
    // Each case loads the host as trusted with a given pin, then makes one request. With the pin
    // of server_ the request passes unasked, giving 200 and 0 questions; with the pin of other the
    // question appears, the No is taken, and the result is 0 and 1 question.
    const Case cases[] = {
        {"the certificate accepted", server_->certSha256(), 200, 0},
        {"another certificate", other.certSha256(), 0, 1},
        {"trusted by name only", "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvui::Prompts::reset();
        // Removes the entry of the case before: a No given there is stored as a refusal for this
        // same host and must not decide the next case.
        handler_->forgetHost(kHost);
        handler_->loadHostProfiles(settingsOf(std::string(R"({"security.hostProfiles": {"127.0.0.1": true},
            "security.hostCertificates": {"127.0.0.1": ")") +
                                              c.pinned + R"("}})"));
        // Queued in the first case too, where no question is expected. If one came up after all,
        // the No would turn the expected 200 into 0.
        tvui::Prompts::answerNext(IDNO);
        EXPECT_EQ(c.status, get());
        EXPECT_EQ(c.questions, tvui::Prompts::records().size());
    }
}

TEST_F(CertificateTest, AnUnrecoverableFailureIsShownOnceAndRefusedForTheProcess) {
    // The last argument says whether the user may decide. With false there is only an OK box and
    // the host is refused at once, so the second call returns without a box. The third call passes
    // true, yet the refusal already stored for the host wins over the question.
    EXPECT_FALSE(handler_->confirmCertificate("files.example.org", "(CURLCode: 35) SSL connect error", false));
    EXPECT_FALSE(handler_->confirmCertificate("files.example.org", "(CURLCode: 35) SSL connect error", false));
    EXPECT_FALSE(handler_->confirmCertificate("files.example.org", "(CURLCode: 60) x", true));
    const auto shown = tvui::Prompts::records();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("An unrecoverable security error has occurred.\n\n(CURLCode: 35) SSL connect error", shown[0].text);
    EXPECT_EQ(kSecurityCaption, shown[0].caption);
    EXPECT_EQ(MB_OK | MB_ICONHAND, shown[0].flags);
    EXPECT_TRUE(handler_->isKnownHost("files.example.org"));
    EXPECT_FALSE(handler_->isTrustedHost("files.example.org"));
    EXPECT_TRUE(settingsPosts().empty());
}

TEST_F(CertificateTest, HostNamesDifferingInCaseAreDifferentEntries) {
    tvui::Prompts::answerNext(IDYES);
    // The stored pin is the digest passed in, here "aa", and it can be read back only under the
    // exact spelling "Host". The lower-case name therefore needs a question of its own below, and
    // its No does not touch the first entry.
    EXPECT_TRUE(handler_->confirmPresentedCertificate("Host", "(CURLCode: 60) x", true, "aa"));
    EXPECT_TRUE(handler_->isTrustedHost("Host"));
    EXPECT_FALSE(handler_->isKnownHost("host"));
    EXPECT_EQ("", handler_->acceptedCertificate("host"));
    EXPECT_EQ("aa", handler_->acceptedCertificate("Host"));
    // The problem text's own inserts stay as written.
    tvui::Prompts::answerNext(IDNO);
    EXPECT_FALSE(handler_->confirmPresentedCertificate("host", "odd %1 %2 text", true, "bb"));
    const auto shown = tvui::Prompts::records();
    ASSERT_EQ(2u, shown.size());
    // A formatter that scanned the text again after inserting the problem would take %1 and %2 for
    // its own places and replace them.
    EXPECT_NE(std::string::npos, shown[1].text.find("\n\nodd %1 %2 text\nDo you wish")) << shown[1].text;
}

TEST_F(CertificateTest, TheSettingsTrustHostsWithTheirCertificatesAndForgetStoredRefusals) {
    // Three starting states for the load: a trust the settings do not mention, a trust they store
    // as false, and a refusal they store as the text "FALSE".
    handler_->setHostTrusted("kept.example", true, "11");
    handler_->setHostTrusted("refused.example", true, "22");
    handler_->setHostTrusted("asked.example", false);
    handler_->loadHostProfiles(settingsOf(R"({"security.hostProfiles": {"new.example": true,
        "refused.example": false, "asked.example": "FALSE"},
        "security.hostCertificates": {"new.example": "33", "refused.example": "22"}})"));
    using Decision = HttpSecurityHandler::Decision;
    // The whole table is compared. kept.example stays with pin 11 because the settings are silent
    // about it, and new.example arrives with pin 33. The other two are gone altogether, not stored
    // as refusals, so the next request to them asks again; a certificate listed for
    // refused.example does not save it.
    EXPECT_EQ((std::map<std::string, Decision>{{"kept.example", {true, "11"}}, {"new.example", {true, "33"}}}),
              handler_->hostTable());
}

// The settings loader of the module hands the stored decisions to the
// handler: the next process trusts the accepted certificate without asking.
TEST_F(CertificateTest, ATrustStoredByTheProgramLetsTheNextProcessThroughWithoutAQuestion) {
    // The data file's folder has to exist before the table can be written into it.
    std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
    // Held in a named string because the row below takes only a pointer to its text.
    const std::string record = std::string(R"({"version": 2, "security.hostProfiles": {"127.0.0.1": true},
        "security.hostCertificates": {"127.0.0.1": ")") +
                               server_->certSha256() + R"("}})";
    ASSERT_TRUE(shelltest::writeTable(Didez::dataFilePath(), "settings", {{"user", record.c_str()}}));
    ServiceLocator::resolveNamed<Didez::CoreApi>()->loadSettings();
    // Checked before the request, so a failure tells a pin that was not loaded from a pin that was
    // loaded but not applied.
    EXPECT_EQ(server_->certSha256(), handler_->acceptedCertificate(kHost));
    EXPECT_EQ(200, get());
    EXPECT_TRUE(tvui::Prompts::records().empty());
    // A trust that came from the stored settings is not sent back to the program as if it were a
    // new decision.
    EXPECT_TRUE(settingsPosts().empty());
}

TEST_F(CertificateTest, EightThreadsOnUnknownHostsEachAskAndKeepTheirAnswer) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> trusted{0};
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the counter is shared by reference and outlives them through the joins. Every thread has its
    // own host and pin, such as h3.example with pin3, so a mixed-up entry shows as a wrong pin.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([this, i, &trusted] {
            const std::string host = "h" + std::to_string(i) + ".example";
            // Unscripted, the question answers Yes, its first button.
            if (handler_->confirmPresentedCertificate(host, "(CURLCode: 60) x", true, "pin" + std::to_string(i)))
                ++trusted;
            EXPECT_EQ("pin" + std::to_string(i), handler_->acceptedCertificate(host));
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kThreads, trusted.load());
    // Read right after the joins, without waiting: each question, table entry and post must be
    // complete when confirmPresentedCertificate returns. Eight of each means that no thread's
    // update was lost and none was done twice.
    EXPECT_EQ(static_cast<size_t>(kThreads), tvui::Prompts::records().size());
    EXPECT_EQ(static_cast<size_t>(kThreads), handler_->hostTable().size());
    EXPECT_EQ(static_cast<size_t>(kThreads), settingsPosts().size());
}

TEST_F(CertificateTest, TheClientsNeverSkipVerification) {
    // Stored through a URL with port and path, then found through one without the port: both are
    // reduced to the host, 127.0.0.1. The profile value 1 stands for trusted.
    handler_->setHostProfile("https://127.0.0.1:443/x", 1);
    EXPECT_TRUE(handler_->isTrusted("https://127.0.0.1/x"));
    // Even for a trusted host the handler does not let the client drop its checks; trust takes
    // effect through the accepted certificate instead.
    EXPECT_FALSE(handler_->skipVerification(kHost));
    handler_->removeTrust("https://127.0.0.1/x");
    EXPECT_FALSE(handler_->isKnownHost(kHost));
}

}  // namespace
