// The certificate questions end to end: real HTTP clients on worker threads
// (and on the main thread) against a TLS stand-in with a self-signed
// certificate, the question box answered on the main thread through the GUI
// utilities' answerer, decisions in the settings of a temporary home.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QSignalSpy>

#include <atomic>
#include <cstdio>
#include <thread>

#include "ApiStub.h"
#include "DriveGuiFixture.h"
#include "HttpClient.h"
#include "HttpSecurityHandler.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "StubClientServices.h"

using Coregui::HttpSecurityHandler;
using Tavela::Testing::ApiStub;

namespace {

// Registers the services once for the whole process, however many tests run. The flag has no lock,
// so this is to be called from the main thread, as SetUp() does.
void registerCurlOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    Tavela::Testing::registerStubHttpServices();
}

// A client meets the self-signed certificate and asks the installed handler, which signals the
// main thread; the notification opens the box, `answer` supplies `boxAnswer`, and the waiting
// client goes on or gives up. The main thread must therefore keep running its events while a
// worker has a request open.
class CertificateQuestions : public DriveGuiFixture {
protected:
    void SetUp() override {
        DriveGuiFixture::SetUp();
        registerCurlOnce();
        Tavela::Http::HttpClient::setCaBundlePath("");
        stub.route("GET", "/s", 200, "secure");
        fingerprint = QString::fromStdString(stub.certSha256());
        // A SHA-256 value has 32 bytes, written as 64 hex digits. A shorter text would make the
        // later comparisons meaningless, so the setup stops here.
        ASSERT_EQ(64, fingerprint.size());
        newHandler();
        // Reads `boxAnswer` when the question comes, so a test can change the answer without
        // replacing this function.
        answer = [this](const Coregui::ModalRequest& r) {
            Coregui::ModalAnswer a;
            a.result = r.kind == Coregui::ModalRequest::Question ? boxAnswer.load() : int(QDialog::Accepted);
            return a;
        };
    }
    void TearDown() override {
        // Decisions still queued for the settings land in this test's home.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        handler->shutdown();
        // The locator is shared by the whole process and would otherwise keep this test's handler
        // alive and in use by later clients.
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
            std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>());
        notification.reset();
        DriveGuiFixture::TearDown();
    }
    // A handler as the application object makes it: with its notification,
    // installed for every client.
    void newHandler() {
        handler = std::make_shared<HttpSecurityHandler>();
        notification.reset(new Coregui::BackgroundSecurityNotification());
        notification->setHandler(handler);
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(handler);
    }
    // One GET on a worker thread while the main thread runs its events.
    int32_t getOnWorker(const std::string& url) {
        std::atomic<bool> done{false};
        int32_t status = -1;
        std::thread worker([&] {
            Tavela::Http::HttpClient client;
            std::string error;
            client.get(Tavela::Http::HttpRequest(url), status, error);
            done = true;
        });
        waitUntil([&] { return done.load(); });
        worker.join();
        return status;
    }
    QVariantMap stored(const QString& key) { return Core::getSettings()->value(key).toMap(); }
    // Counts only the certificate questions, as other kinds of box are recorded in the same list.
    size_t questions() {
        std::lock_guard<std::mutex> hold(requestsLock);
        size_t n = 0;
        for (const auto& r : requests)
            if (r.kind == Coregui::ModalRequest::Question) ++n;
        return n;
    }

    ApiStub stub{true};
    QString fingerprint;
    std::shared_ptr<HttpSecurityHandler> handler;
    std::unique_ptr<Coregui::BackgroundSecurityNotification> notification;
    // Yes unless a test says otherwise, so tests that leave it alone accept the certificate.
    std::atomic<int> boxAnswer{HttpSecurityHandler::kYes};
};

}  // namespace

TEST_F(CertificateQuestions, AnswerDecidesRequestAndIsRememberedWithTheCertificate) {
    // `trusted` is the value expected in the settings. A refusal is stored as well, as false, and
    // a box closed in another way counts as No.
    struct Case {
        const char* name;
        int button;
        int32_t status;
        bool trusted;
    } cases[] = {
        {"Yes", HttpSecurityHandler::kYes, 200, true},
        {"No", HttpSecurityHandler::kNo, 0, false},
        {"closed otherwise", QMessageBox::Escape, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both maps are emptied and a new handler made, as a decision from the previous case in
        // either place would answer this one without a question.
        Core::getSettings()->setValue(QStringLiteral("security.hostProfiles"), QVariantMap());
        Core::getSettings()->setValue(HttpSecurityHandler::certificatesKey(), QVariantMap());
        newHandler();
        {
            std::lock_guard<std::mutex> hold(requestsLock);
            requests.clear();
        }
        boxAnswer = c.button;
        EXPECT_EQ(c.status, getOnWorker(stub.baseUrl() + "/s"));
        ASSERT_EQ(1u, questions());
        {
            std::lock_guard<std::mutex> hold(requestsLock);
            const Coregui::ModalRequest& box = requests.front();
            EXPECT_EQ(QStringLiteral("Security problem"), box.title);
            EXPECT_TRUE(box.text.startsWith(QStringLiteral("There is a problem with the server's security")));
            EXPECT_TRUE(box.text.endsWith(QStringLiteral("Do you wish to trust the following server? 127.0.0.1")));
            EXPECT_EQ(int(QMessageBox::Yes | QMessageBox::No), box.buttons);
            // No is the default, so pressing Enter without reading does not grant trust.
            EXPECT_EQ(int(QMessageBox::No), box.defaultButton);
            EXPECT_EQ(int(QMessageBox::Critical), box.icon);
        }
        // The settings follow on the main thread.
        waitUntil([&] { return stored(QStringLiteral("security.hostProfiles")).contains("127.0.0.1"); });
        EXPECT_EQ(c.trusted, stored(QStringLiteral("security.hostProfiles")).value("127.0.0.1").toBool());
        EXPECT_EQ(c.trusted ? fingerprint : QString(),
                  stored(HttpSecurityHandler::certificatesKey()).value("127.0.0.1").toString());
        // True after No as well: here it tells that the host has been decided, not that it was
        // accepted. isHostTrusted() is the one that gives the decision.
        EXPECT_TRUE(handler->isTrusted("127.0.0.1"));  // decided in this run

        // Decided: the next request is not asked about, whatever the answer was.
        EXPECT_EQ(c.status, getOnWorker(stub.baseUrl() + "/s"));
        EXPECT_EQ(1u, questions());
    }
}

TEST_F(CertificateQuestions, EarlierRunsTrustHoldsOnlyForItsCertificate) {
    // Serves only as the source of a second, different fingerprint; no request goes to it.
    ApiStub other(true);
    const QString otherFingerprint = QString::fromStdString(other.certSha256());
    struct Case {
        const char* name;
        QString pinned;
        int32_t status;
        size_t questions;
    } cases[] = {
        {"same certificate", fingerprint, 200, 0},
        {"another certificate", otherFingerprint, 0, 1},
        {"trusted without a certificate", QString(), 0, 1},
    };
    // With No as the answer, a 200 can come only from the stored trust, and a 0 shows that the
    // question was put again.
    boxAnswer = HttpSecurityHandler::kNo;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is marked as trusted in all three cases, so only the stored fingerprint makes
        // the difference. Trust without a fingerprint is not enough and leads to a question.
        QVariantMap profiles{{"127.0.0.1", true}};
        QVariantMap certificates;
        if (!c.pinned.isEmpty()) certificates.insert("127.0.0.1", c.pinned);
        Core::getSettings()->setValue(QStringLiteral("security.hostProfiles"), profiles);
        Core::getSettings()->setValue(HttpSecurityHandler::certificatesKey(), certificates);
        newHandler();  // a new run
        {
            std::lock_guard<std::mutex> hold(requestsLock);
            requests.clear();
        }
        EXPECT_EQ(c.status, getOnWorker(stub.baseUrl() + "/s"));
        EXPECT_EQ(c.questions, questions());
    }
}

TEST_F(CertificateQuestions, SecondThreadForTheSameHostGetsTheAnswerWithoutAQuestion) {
    QSignalSpy asked(handler.get(), &HttpSecurityHandler::securityFail);
    std::atomic<int> done{0};
    int32_t statuses[2] = {-1, -1};
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
        workers.emplace_back([&, i] {
            Tavela::Http::HttpClient client;
            std::string error;
            // Each worker writes its own array element, so the two need no lock between them.
            client.get(Tavela::Http::HttpRequest(stub.baseUrl() + "/s"), statuses[i], error);
            ++done;
        });
    waitUntil([&] { return done.load() == 2; });
    for (auto& w : workers) w.join();
    EXPECT_EQ(200, statuses[0]);
    EXPECT_EQ(200, statuses[1]);
    // Nothing forces the two requests to overlap. The second either waits for the first one's
    // question or arrives after the decision, and both ways end with one signal and one box.
    EXPECT_EQ(1, asked.count());
    EXPECT_EQ(1u, questions());
}

TEST_F(CertificateQuestions, MainThreadQuestionDoesNotDeadlock) {
    Tavela::Http::HttpClient client;
    int32_t status = 0;
    std::string error;
    // The thread that would answer is the one that asks. Queuing the question and waiting for it
    // would never end, so the box has to run within the call.
    EXPECT_EQ("secure", client.get(Tavela::Http::HttpRequest(stub.baseUrl() + "/s"), status, error));
    EXPECT_EQ(1u, questions());

    // Asked straight on the main thread for another host: the box runs
    // inside the call and its answer comes back.
    boxAnswer = HttpSecurityHandler::kNo;
    // Another host name, so the Yes just given for the stub does not apply; the question count
    // goes from 1 to 2.
    EXPECT_FALSE(handler->confirmPresentedCertificate("other.test", "problem", true, "ab"));
    EXPECT_EQ(2u, questions());
}

TEST_F(CertificateQuestions, ShutdownReleasesAWaiterWithNo) {
    // Nobody answers: the question only tells the main thread to shut down.
    notification->setHandler(nullptr);
    // With qApp as context the lambda runs on the main thread, although the signal comes from the
    // worker that is waiting. TearDown() calls shutdown() once more, so it has to bear being
    // called twice.
    QObject::connect(handler.get(), &HttpSecurityHandler::securityFail, qApp, [this](QString) { handler->shutdown(); });
    EXPECT_EQ(0, getOnWorker(stub.baseUrl() + "/s"));
    // Later questions are refused at once and nothing was stored.
    EXPECT_FALSE(handler->confirmPresentedCertificate("127.0.0.1", "problem", true, fingerprint.toStdString()));
    // The No given at shutdown is not a decision by the user, so the host has no entry at all, not
    // even false; a later run can ask again.
    EXPECT_FALSE(stored(QStringLiteral("security.hostProfiles")).contains("127.0.0.1"));
    EXPECT_EQ(0u, questions());
}

TEST_F(CertificateQuestions, QuestionWithoutHostStoresNothing) {
    QSignalSpy asked(handler.get(), &HttpSecurityHandler::securityFail);
    EXPECT_FALSE(handler->confirmPresentedCertificate("", "problem", true, "ab"));
    handler->setHostProfile("", 1);
    // An empty host is refused before any signal is sent, so no box could appear.
    EXPECT_EQ(0, asked.count());
    waitUntil([] { return true; });
    EXPECT_TRUE(stored(QStringLiteral("security.hostProfiles")).isEmpty());
    EXPECT_TRUE(stored(HttpSecurityHandler::certificatesKey()).isEmpty());
    EXPECT_FALSE(handler->isTrusted(""));
}

TEST_F(CertificateQuestions, ForgettingAndDecidingFollowTheRunsList) {
    // The host is taken out of a full address: scheme, port and path are dropped and letters
    // lowered, so it is found again as "host.test". 1 stands for trust, 0 below for refusal.
    handler->setHostProfile("https://Host.Test:8443/x", 1);
    EXPECT_TRUE(handler->isTrusted("host.test"));
    EXPECT_FALSE(handler->skipVerification("host.test"));  // verification stays on
    // The write is queued, so it is awaited before the trust is removed; the check after the
    // removal depends on the stored entry.
    waitUntil([&] { return stored(QStringLiteral("security.hostProfiles")).contains("host.test"); });
    handler->removeTrust("host.test");
    // Forgotten for the run; the settings still trust it.
    EXPECT_TRUE(handler->isTrusted("host.test"));
    // A new decision in this run outweighs the stored trust that still answered for the host just
    // above.
    handler->setHostProfile("host.test", 0);
    EXPECT_FALSE(handler->isHostTrusted("host.test"));
    EXPECT_EQ("", handler->acceptedCertificate("host.test"));
}
