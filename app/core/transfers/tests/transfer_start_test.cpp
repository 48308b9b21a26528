// Starting a transfer and what follows it: the state guard, the path check
// with its escape attempts, the tags a start stamps, resume with and
// without new credentials (also from another thread), the credential test
// without host or user, the token error texts, and the automatic retry run
// against the transfer program's stand-in failing with a retryable code.
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include "TransferTestSupport.h"

namespace {

using Core::Settings;
using Core::STransfer;
using Core::Transfer;
using transfertest::WorkerFixture;

// The protected slots a test drives directly.
class TestTransfer : public Transfer {
public:
    using Transfer::onTokenError;
    using Transfer::Transfer;
};

class TransferStart : public WorkerFixture {
protected:
    // A transfer whose mode has no worker: starts go as far as the worker.
    std::shared_ptr<TestTransfer> idle(const QVariantMap& more = {}) {
        QVariantMap v{{"id", "xfer-1"},
                      {"transfer_mode", "manual-only"},
                      {"host", "files.example.test"},
                      {"host_user", "bob"},
                      {"host_password", "pw-1"},
                      {"source_root", local("src")},
                      {"destination_root", "/inbox"}};
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        return std::make_shared<TestTransfer>(v);
    }
    // An upload run by the stand-in.
    STransfer live(const QString& id = "xfer-1") {
        writeLocal("src/a.txt", "hello");
        auto t = std::make_shared<Transfer>(upload({"a.txt"}, id));
        t->setRetryTimings(20, 10);
        return t;
    }
    static QStringList statesOf(QSignalSpy& spy) {
        QStringList out;
        for (const QList<QVariant>& call : spy) out << call.at(1).toString();
        return out;
    }
};

TEST_F(TransferStart, StartIsRefusedFromBusyAndFinalStates) {
    record();
    for (const char* s : {"finished", "running", "removed", "initializing", "measuring", "authenticating"}) {
        auto t = idle();
        t->properties()->setState(s);
        t->properties()->setErrorCode(13);
        t->start();
        EXPECT_EQ(t->state(), s);
        EXPECT_EQ(t->properties()->errorCode(), 13) << s;
        EXPECT_FALSE(t->properties()->tags().contains("tavela")) << s;
        EXPECT_TRUE(logged(QStringLiteral("Starting transfer xfer-1 from state %1 not allowed").arg(s))) << s;
    }
    for (const char* s : {"new", "queued", "failed", "stopped", "retrying", "stopping"}) {
        auto t = idle();
        t->properties()->setState(s);
        t->start();
        EXPECT_EQ(t->state(), "initializing") << s;
    }
}

TEST_F(TransferStart, SecurityCheckRefusesPathsThatLeaveTheirRoot) {
    struct Case {
        const char* sourceRoot;
        const char* destinationRoot;
        const char* source;
        const char* destination;
        const char* error;  // empty: accepted
    } cases[] = {
        {"/data/a", "/inbox", "f.txt", "", ""},
        {"/data/a", "/inbox", "sub/./f.txt", "out/f.txt", ""},
        {"/data/a", "/inbox", "/abs/f.txt", "", ""},
        {"/data/a", "/inbox", "...", "", ""},
        {"/data/a", "../inbox", "f.txt", "", "Destination root not allowed. Path begins with ../"},
        {"/data/../etc", "/inbox", "f.txt", "", "Source root not allowed. Path contains /../"},
        // Cleaned after joining, these would stay below "/" and pass.
        {"/data/a/b/c/d", "/inbox", "../../x", "", "Source path not allowed: Path begins with ../"},
        {"/data/a", "/inbox", "sub/../../x", "", "Source path not allowed: Path contains /../"},
        {"/data/a", "/inbox", "..\\..\\x", "", "Source path not allowed: Path begins with ../"},
        {"/data/a", "/inbox", "sub/..", "", "Source path not allowed: Path ends with /.."},
        {"/data/a", "/inbox", "..", "", "Source path not allowed: Path is .."},
        {"/data/a", "/inbox", "f.txt", "../../etc/passwd", "Destination path not allowed: Path begins with ../"},
        {"", "/inbox", "../f.txt", "", "Source path not allowed: Path begins with ../"},
    };
    for (const Case& c : cases) {
        auto t = idle({{"source_root", c.sourceRoot},
                       {"destination_root", c.destinationRoot},
                       {"paths", QVariantList{QVariantMap{{"source", c.source}, {"destination", c.destination}}}}});
        QString error;
        EXPECT_EQ(t->securityCheck(&error), QString(c.error).isEmpty()) << c.source << " " << c.destination;
        EXPECT_EQ(error, c.error) << c.source << " " << c.destination;
    }

    // A start with a refused path fails at once and reaches no worker.
    record();
    auto t = idle({{"paths", QVariantList{QVariantMap{{"source", "../../x"}}}}});
    t->start();
    EXPECT_EQ(t->state(), "failed");
    EXPECT_EQ(t->properties()->errorCode(), Core::TransferError::SecurityCheck);
    EXPECT_EQ(t->properties()->errorMessage(), "Source path not allowed: Path begins with ../");
    EXPECT_TRUE(logged("Transfer xfer-1 failed security check: Source path not allowed"));
}

TEST_F(TransferStart, StartStampsTheTransferIdAndTheRetryBudgetIntoTheTags) {
    Settings::setRetryAttempts(4);
    Settings::setRetryInterval(2);
    Settings::setRetryUnit(Settings::Minutes);
    auto t = idle();
    t->start();
    QVariantMap own = t->properties()->tags().value("tavela").toMap();
    EXPECT_EQ(own.value("xfer_id").toString(), "xfer-1");
    EXPECT_EQ(own.value("xfer_retry").toULongLong(), 4u * 120u);
    EXPECT_EQ(t->retryIntervalSeconds(), 120);

    // An id already there is kept; the retry budget follows the settings.
    auto kept = idle({{"tags", QVariantMap{{"tavela", QVariantMap{{"xfer_id", "keep-me"}, {"other", 1}}}}}});
    Settings::setRetryUnit(Settings::Hours);
    Settings::setRetryInterval(1);
    kept->start();
    own = kept->properties()->tags().value("tavela").toMap();
    EXPECT_EQ(own.value("xfer_id").toString(), "keep-me");
    EXPECT_EQ(own.value("other").toInt(), 1);
    EXPECT_EQ(own.value("xfer_retry").toULongLong(), 4u * 3600u);

    // Without automatic retries the budget is not written.
    Settings::setRetryEnable(false);
    auto plain = idle();
    plain->start();
    EXPECT_FALSE(plain->properties()->tags().value("tavela").toMap().contains("xfer_retry"));
}

TEST_F(TransferStart, ResumeAnswersWithTheRealOutcomeOfTheStart) {
    struct Case {
        const char* state;
        const char* error;
    } refused[] = {
        {"finished", "Transfer has already finished."},      {"stopping", "Transfer is stopping."},
        {"removed", "Transfer has already been removed."},   {"initializing", "Transfer has already started."},
        {"running", "Transfer has already started."},        {"measuring", "Transfer has already started."},
        {"authenticating", "Transfer has already started."},
    };
    for (const Case& c : refused) {
        auto t = idle();
        t->properties()->setState(c.state);
        QString error;
        EXPECT_FALSE(t->resume({}, &error)) << c.state;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(t->state(), c.state);
    }

    // No user, an empty user, or a user that is not a text: the stored
    // credentials stay.
    for (const QVariantMap& options : {QVariantMap{}, QVariantMap{{"host_user", ""}, {"host_password", "x"}},
                                       QVariantMap{{"host_user", 5}, {"host_password", "x"}}}) {
        auto t = idle();
        t->properties()->setState("stopped");
        QString error;
        EXPECT_TRUE(t->resume(options, &error)) << error.toStdString();
        EXPECT_EQ(t->state(), "initializing");
        EXPECT_EQ(t->properties()->hostUser(), "bob");
        EXPECT_EQ(t->properties()->hostPassword(), "pw-1");
    }
    auto t = idle();
    t->properties()->setState("failed");
    EXPECT_TRUE(t->resume({{"host_user", "carol"}, {"host_password", 7}}, nullptr));
    EXPECT_EQ(t->properties()->hostUser(), "carol");
    EXPECT_EQ(t->properties()->hostPassword(), "");

    // A start that fails its path check is not reported as a success.
    auto unsafe = idle({{"paths", QVariantList{QVariantMap{{"source", "a/../../b"}}}}});
    QString error;
    EXPECT_FALSE(unsafe->resume({}, &error));
    EXPECT_EQ(error, "Source path not allowed: Path contains /../");
    EXPECT_EQ(unsafe->state(), "failed");
}

TEST_F(TransferStart, ResumeFromARequestThreadRunsOnTheTransfersThread) {
    auto t = idle();
    t->properties()->setState("stopped");
    QThread* ranOn = nullptr;
    QObject::connect(t.get(), &Transfer::statusChanged, [&](QString, QString) { ranOn = QThread::currentThread(); });
    QString error;
    std::atomic<bool> done{false};
    bool result = false;
    std::thread request([&]() {
        result = t->resume({{"host_user", "dave"}}, &error);
        done = true;
    });
    const bool finished = waitUntil([&]() { return done.load(); });
    request.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, QThread::currentThread());
    EXPECT_EQ(t->properties()->hostUser(), "dave");
    EXPECT_EQ(t->state(), "initializing");
}

TEST_F(TransferStart, CredentialTestWithoutHostOrUserFailsWithCode19) {
    struct Case {
        const char* host;
        const char* user;
        const char* message;
    } cases[] = {
        {"", "bob", "Authentication failed.  Host is empty."},
        {"files.example.test", "", "User is empty."},
    };
    for (const Case& c : cases) {
        auto t = idle({{"host", c.host}, {"host_user", c.user}});
        t->testCredentials();
        EXPECT_EQ(t->state(), "failed");
        EXPECT_EQ(t->properties()->errorCode(), Core::TransferError::MissingHostOrUser);
        EXPECT_EQ(t->properties()->errorMessage(), c.message);
        EXPECT_EQ(t->errorText(), "Error: Authentication failed.");
    }

    auto t = idle();
    for (int i = 0; i < Transfer::kMaxCredentialAttempts; ++i) {
        EXPECT_TRUE(t->canRetryCredAttempt());
        t->incrementCredAttempt();
    }
    EXPECT_FALSE(t->canRetryCredAttempt());
    t->resetCredAttempts();
    EXPECT_TRUE(t->canRetryCredAttempt());
}

TEST_F(TransferStart, TokenErrorsAreClassifiedIntoFewTexts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Could not CONNECT to server", "Could not CONNECT to server"},
        {"Unknown Host", "Unknown Host"},
        {"Request not Authorized", "Request not Authorized"},
        {"Invalid credentials", "Authentication failure."},
        {"AUTHENTICATION required", "Authentication failure."},
        {"quota exceeded", "Server refused request."},
    };
    for (const Case& c : cases) {
        auto t = idle();
        t->properties()->setState("initializing");
        t->onTokenError(c.in);
        EXPECT_EQ(t->state(), "failed");
        EXPECT_EQ(t->properties()->errorCode(), Core::TransferError::NoToken);
        EXPECT_EQ(t->properties()->errorMessage(), c.out) << c.in;
    }
}

TEST_F(TransferStart, ProtectedUploadWithoutPassphraseNeverStarts) {
    auto t = idle({{"content_protection", true}, {"operation", "push"}});
    QString error;
    EXPECT_FALSE(t->resume({}, &error));
    EXPECT_EQ(error, "Passphrase required but none given.");
    EXPECT_EQ(t->state(), "failed");
    EXPECT_FALSE(t->canRetry());

    auto download = idle({{"content_protection", true}, {"operation", "pull"}});
    download->start();
    EXPECT_EQ(download->state(), "initializing");
}

// ---- the automatic retry, against the stand-in ----

TEST_F(TransferStart, RetryableFailureIsRetriedUntilTheBudgetIsSpent) {
    scenario("error-after-files 0 13 network down\n");
    Settings::setRetryAttempts(2);
    Settings::setRetryInterval(3);
    STransfer t = live();
    QSignalSpy states(t.get(), &Transfer::statusChanged);
    QSignalSpy ticks(t.get(), &Transfer::retryTimerTick);

    t->start();
    // The first run, then two retries; each run fails with the code.
    ASSERT_EQ(waitForRecord("xfer-1", 3).exitCode, 13);
    ASSERT_TRUE(waitUntil([&]() { return statesOf(states).count("failed") == 3; }));
    EXPECT_EQ(statesOf(states).count("retrying"), 2);
    EXPECT_EQ(t->properties()->errorCode(), 13);
    EXPECT_EQ(t->retriesLeft(), 0);
    EXPECT_FALSE(t->retryPending());
    // The count-down ticks in whole seconds down to 0, once per retry.
    QList<int> seconds;
    for (const QList<QVariant>& call : ticks) seconds << call.at(0).toInt();
    EXPECT_EQ(seconds, (QList<int>{2, 1, 0, 2, 1, 0}));

    // The next start by hand counts from the setting again.
    t->start();
    EXPECT_EQ(t->retriesLeft(), 2);
    ASSERT_EQ(waitForRecord("xfer-1", 4).exitCode, 13);
    ASSERT_TRUE(waitUntil([&]() { return t->retryPending(); }));
    t->stop();
}

TEST_F(TransferStart, OnlyRetryableCodesWithRetriesOnArmTheRetry) {
    struct Case {
        const char* scenarioLine;
        bool retryEnabled;
        int code;
        bool retried;
    } cases[] = {
        {"error-after-files 0 13 network down\n", true, 13, true},
        {"error-after-files 0 41 bad path\n", true, 41, false},
        {"error-after-files 0 19 refused\n", true, 19, false},
        {"error-after-files 0 13 network down\n", false, 13, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        scenario(c.scenarioLine);
        Settings::setRetryEnable(c.retryEnabled);
        const QString id = QStringLiteral("xfer-r%1").arg(++n);
        STransfer t = live(id);
        t->start();
        ASSERT_TRUE(waitUntil([&]() { return t->state() == "failed"; })) << c.code;
        EXPECT_EQ(t->properties()->errorCode(), c.code);
        // The retry is armed (or not) the moment the failure is written.
        EXPECT_EQ(t->retryPending(), c.retried) << c.code;
        t->stop();
        EXPECT_FALSE(t->retryPending());
    }
}

TEST_F(TransferStart, StopDuringTheWaitEndsThePendingRetry) {
    scenario("error-after-files 0 13 network down\n");
    STransfer t = live();
    t->start();
    ASSERT_TRUE(waitUntil([&]() { return t->retryPending(); }));
    t->stop();
    EXPECT_FALSE(t->retryPending());
    // Well past the retry delay and one count-down: nothing comes back.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(t->state(), "failed");
    EXPECT_EQ(tvcpharness::readRecord(folder.recordPath("xfer-1", 2)).exitCode, -1);

    // Stopped during the count-down ("retrying"): it ends stopped.
    STransfer counting = live("xfer-2");
    Settings::setRetryInterval(99);
    counting->start();
    ASSERT_TRUE(waitUntil([&]() { return counting->state() == "retrying"; }));
    EXPECT_GT(counting->retrySecondsRemaining(), 0);
    counting->stop();
    EXPECT_EQ(counting->state(), "stopped");
    EXPECT_EQ(counting->retrySecondsRemaining(), 0);
}

TEST_F(TransferStart, UserStartDuringTheWaitUsesOneRetry) {
    scenario("error-after-files 0 13 network down\n");
    Settings::setRetryAttempts(3);
    STransfer t = live();
    t->setRetryTimings(Transfer::kRetryDelayMs, 10);
    t->start();
    ASSERT_TRUE(waitUntil([&]() { return t->retryPending(); }));
    EXPECT_EQ(t->retriesLeft(), 3);
    t->start();
    EXPECT_EQ(t->retriesLeft(), 2);
    EXPECT_FALSE(t->retryPending());
    EXPECT_EQ(t->state(), "initializing");
    EXPECT_EQ(waitForRecord("xfer-1", 2).exitCode, 13);
    ASSERT_TRUE(waitUntil([&]() { return t->retryPending(); }));
    t->stop();
}

}  // namespace
