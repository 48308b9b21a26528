// Following the transfer program: a whole upload through the stand-in and
// the real management server, what each message changes (fed as the
// channel delivers them), the endings, cancelling and the rate messages.
#include <QSignalSpy>
#include <QThread>

#include <csignal>

#include "TransferTestSupport.h"

namespace {

using transfertest::TestWorker;
using transfertest::WorkerFixture;

// The fields of one recorded message.
QMap<QString, QString> fieldsOf(const std::string& bytes) {
    QMap<QString, QString> out;
    const QStringList lines = QString::fromStdString(bytes).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) out.insert(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
    return out;
}

std::vector<QMap<QString, QString>> received(const tvcpharness::Record& r, const QString& type) {
    std::vector<QMap<QString, QString>> out;
    for (const std::string& m : r.received)
        if (fieldsOf(m).value("Type") == type) out.push_back(fieldsOf(m));
    return out;
}

class TransferProgress : public WorkerFixture {
protected:
    // Collects every state the record takes.
    QStringList watchStates(Core::TransferProperties& p) {
        QObject::connect(&p, &Core::Properties::propertyChanged, [this](const QString& key, const QVariant& v) {
            if (key == "state") states << v.toString();
        });
        return states;
    }
    bool reaches(Core::TransferProperties& p, const QString& state) {
        return waitUntil([&]() { return p.state() == state; });
    }
    QStringList states;
};

TEST_F(TransferProgress, AnUploadRunsThroughItsStatesToFinished) {
    scenario("token tk-1\ncookie ck-1\nsession-id sess-42\nchunk-size 4\nelapsed-step-usec 1000000\n");
    writeLocal("src/a.txt", "hello");
    writeLocal("src/b.txt", "abc");
    auto p = upload({"a.txt", "b.txt"});
    p->setToken("tk-1");
    p->setValue("cookie", "ck-1");
    TestWorker worker(p);
    watchStates(*p);
    worker.requestStart();
    ASSERT_TRUE(reaches(*p, "finished")) << p->state().toStdString() << " " << p->errorMessage().toStdString();

    EXPECT_EQ(states, QStringList({"initializing", "authenticating", "running", "finished"}));
    EXPECT_EQ(readLocal("remote/inbox/a.txt"), "hello");
    EXPECT_EQ(readLocal("remote/inbox/b.txt"), "abc");
    EXPECT_EQ(p->value("drex_session_id").toString(), "sess-42");
    EXPECT_TRUE(p->inEncryptionMode());
    EXPECT_EQ(p->manifestFilePath(), local("data") + "/tvcp-manifest-sess-42.txt");
    EXPECT_EQ(p->bytesExpected(), 8u);
    EXPECT_EQ(p->bytesWritten(), 8u);
    EXPECT_FLOAT_EQ(p->progress(), 1.0f);
    EXPECT_EQ(p->currentFile(), local("src/b.txt"));
    // Each message is one second later: one byte moved between a.txt's two
    // chunks, three from its STOP to b.txt's chunk, none before DONE.
    EXPECT_EQ(worker.rateHistory(), (QList<quint64>{8, 24, 0}));
    EXPECT_EQ(p->bitRate(), 0u);
    EXPECT_EQ(p->errorCode(), 0);

    const tvcpharness::Record r = waitForRecord("xfer-1");
    EXPECT_EQ(r.exitCode, 0);
    // The password answer holds exactly these keys.
    const auto answers = received(r, "QUERYRSP");
    ASSERT_EQ(answers.size(), 1u);
    const QMap<QString, QString> expected{
        {"Type", "QUERYRSP"}, {"Query", "PASSWORD"}, {"Password", "pw-1"}, {"Token", "tk-1"}, {"Cookie", "ck-1"}};
    EXPECT_EQ(answers[0], expected);
    EXPECT_EQ(r.received[0].rfind("DREXMGR 2\n", 0), 0u);
}

TEST_F(TransferProgress, NotificationsSetPolicyPriorityRatesAndFirstMeasurements) {
    struct Case {
        const char* adaptive;
        const char* priority;
        const char* policy;
        int wantPriority;
    } cases[] = {
        {"Fixed", "1", "fixed", 1},     {"Adaptive", "", "fair", 2}, {"Adaptive", "1", "fair", 1},
        {"Trickle", "2", "trickle", 2}, {"Low", "3", "trickle", 2},  {"Burst", "", "fixed", 2},
    };
    auto p = upload({"a.txt"});
    p->setRatePolicy("fixed");
    p->setRatePriority(2);
    p->setState("running");
    TestWorker worker(p);
    for (const Case& c : cases) {
        p->setRatePolicy("fixed");
        p->setRatePriority(2);
        worker.feed("NOTIFICATION", {{"Adaptive", c.adaptive}, {"Priority", c.priority}});
        EXPECT_EQ(p->ratePolicy(), c.policy) << c.adaptive << c.priority;
        EXPECT_EQ(p->ratePriority(), c.wantPriority) << c.adaptive << c.priority;
    }

    QSignalSpy measured(&worker, &Core::TransferWorker::measuredBandwidth);
    p->setTargetRateIsPercentage(true);
    worker.feed("NOTIFICATION",
                {{"Rate", "4500"}, {"MinRate", "12x"}, {"PreTransferBytes", "800"}, {"BWMeasurement", "9000"}});
    EXPECT_EQ(p->targetRate(), 4500000u);
    EXPECT_EQ(p->minimumRate(), 0u);
    EXPECT_FALSE(p->targetRateIsPercentage());
    EXPECT_FALSE(p->inHttpFallbackMode());
    worker.feed(
        "NOTIFICATION",
        {{"Rate", "99999999999999999999"}, {"PreTransferBytes", "5"}, {"BWMeasurement", "7"}, {"Transport", "HTTP"}});
    // A rate too large for the record counts as none; the first
    // measurements stay.
    EXPECT_EQ(p->targetRate(), 0u);
    EXPECT_TRUE(p->inHttpFallbackMode());
    EXPECT_EQ(worker.bandwidthMeasurement(), 9000u);
    EXPECT_EQ(worker.bytesExpected(), 800u);
    ASSERT_EQ(measured.count(), 1);
    EXPECT_EQ(measured.at(0).at(0).toUInt(), 9000u);
}

TEST_F(TransferProgress, StatsFillCountersAndMeasureTheRate) {
    record();
    auto p = upload({"a.txt"});
    p->setState("initializing");
    TestWorker worker(p);
    // STATS before INIT already means data is moving.
    worker.feed("STATS", {{"File", "f1"},
                          {"Size", "100"},
                          {"Written", "10"},
                          {"TransferBytes", "1000"},
                          {"FileBytes", "10"},
                          {"Elapsedusec", "1000000"}});
    EXPECT_EQ(p->state(), "running");
    EXPECT_EQ(p->currentFile(), "f1");
    EXPECT_EQ(p->bytesWritten(), 10u);
    EXPECT_EQ(p->bytesExpected(), 100u);
    EXPECT_FLOAT_EQ(p->progress(), 0.1f);
    EXPECT_EQ(p->microSecondsElapsed(), 1000000u);
    EXPECT_EQ(p->bitRate(), 0u);

    // The same time again: no span, no rate, the samples stay.
    worker.feed(
        "STATS",
        {{"File", "f1"}, {"Size", "100"}, {"Written", "20"}, {"TransferBytes", "2000"}, {"Elapsedusec", "1000000"}});
    EXPECT_EQ(p->bitRate(), 0u);
    EXPECT_TRUE(worker.rateHistory().isEmpty());
    worker.feed(
        "STATS",
        {{"File", "f1"}, {"Size", "100"}, {"Written", "30"}, {"TransferBytes", "3000"}, {"Elapsedusec", "2000000"}});
    EXPECT_EQ(p->bitRate(), 16000u);  // 2000 bytes over one second
    EXPECT_EQ(worker.rateHistory(), QList<quint64>{16000});
    EXPECT_EQ(worker.secondsRemaining(), 0);  // 70 bytes at 16000 bits per second
    p->setBitRate(8);
    EXPECT_EQ(worker.secondsRemaining(), 70);

    // Counters that run backwards give no span, never a wrapped-around one.
    worker.feed("STATS",
                {{"File", "f1"}, {"Size", "100"}, {"Written", "40"}, {"TransferBytes", "500"}, {"Elapsedusec", "10"}});
    EXPECT_EQ(p->bitRate(), 8u);

    struct Case {
        const char* size;
        const char* written;
        quint64 wantWritten, wantExpected;
        const char* line;
    } cases[] = {
        {"100", "101", 0, 0, "Written: 101, is greater than Size: 100.  Resetting both to zero."},
        {"", "5", 0, 0, "Processing Drex Management Stats Message: Size field is empty."},
        {"1e3", "5", 0, 0, "Processing Drex Management Stats Message: Could not convert 1e3, to quint64."},
        {"100", "-1", 0, 100, "Processing Drex Management Stats Message: Could not convert -1, to quint64."},
        {"50", "25", 25, 50, ""},
    };
    for (const Case& c : cases) {
        lines.clear();
        worker.feed("STATS", {{"File", "f2"}, {"Size", c.size}, {"Written", c.written}, {"Elapsedusec", "x"}});
        EXPECT_EQ(p->bytesWritten(), c.wantWritten) << c.size << "/" << c.written;
        EXPECT_EQ(p->bytesExpected(), c.wantExpected) << c.size << "/" << c.written;
        if (*c.line) {
            EXPECT_TRUE(logged(c.line)) << c.line;
        }
        EXPECT_EQ(p->microSecondsElapsed(), 0u);
    }
    // A STATS without a file name starts a new file context each time.
    worker.feed("STATS", {{"Size", "10"}, {"Written", "4"}});
    EXPECT_EQ(p->currentFile(), "");
    EXPECT_FLOAT_EQ(p->progress(), 0.4f);
    // STOP completes the current file.
    worker.feed("STOP", {{"Size", "10"}, {"Written", "9"}});
    EXPECT_EQ(p->bytesWritten(), 10u);
}

TEST_F(TransferProgress, MessagesOutsideTheGuardedStatesEndTheProcess) {
    record();
    auto p = upload({"a.txt"});
    TestWorker worker(p);
    for (const char* state : {"retrying", "new", "queued", "stopped", "finished", "failed"}) {
        p->setValue("state", state);
        lines.clear();
        worker.feed("STATS", {{"File", "f"}, {"Size", "10"}, {"Written", "5"}});
        EXPECT_EQ(p->state(), state);
        EXPECT_EQ(p->bytesWritten(), 0u) << state;
        EXPECT_TRUE(logged(QString("TransferWorker::onMgmtMessageReceived - message received during state: ") + state));
    }
}

TEST_F(TransferProgress, ErrorsAndTheLostChannelEndTheTransfer) {
    struct Case {
        const char* state;
        QList<QPair<QString, QString>> error;  // empty: the channel closes
        const char* wantState;
        int wantCode;
        const char* wantMessage;
    } cases[] = {
        {"running", {{"Code", "28"}, {"Description", "Cancelled by user"}}, "stopped", 0, ""},
        {"stopping", {{"Code", "28"}}, "stopped", 0, ""},
        {"running", {{"Code", "44"}, {"Description", "Disk full"}}, "failed", 44, "Disk full"},
        {"measuring", {{"Code", "junk"}, {"Description", "odd"}}, "failed", 0, "odd"},
        {"running", {}, "failed", 1002, "DREX management terminated unexpectedly."},
        {"stopping", {}, "failed", 1002, "DREX management terminated unexpectedly."},
        // A program gone while it waits for its password: nothing else
        // would ever end the transfer.
        {"authenticating", {}, "failed", 1002, "DREX management terminated unexpectedly."},
        {"finished", {}, "finished", 0, ""},
        {"stopped", {}, "stopped", 0, ""},
    };
    for (const Case& c : cases) {
        auto p = upload({"a.txt"});
        p->setValue("state", c.state);
        TestWorker worker(p);
        if (c.error.isEmpty())
            worker.onMgmtDisconnected(nullptr);
        else
            worker.feed("ERROR", c.error);
        EXPECT_EQ(p->state(), c.wantState) << c.state;
        EXPECT_EQ(p->errorCode(), c.wantCode) << c.state;
        EXPECT_EQ(p->errorMessage(), c.wantMessage) << c.state;
    }
}

TEST_F(TransferProgress, EndingsOfARealProgram) {
    struct Case {
        const char* scenario;
        int wantCode;
        const char* wantMessage;
    } cases[] = {
        {"exit-before-connect 0\n", 1003, "DREX process failed to initialize."},
        {"close-after-files 1\n", 1002, "DREX management terminated unexpectedly."},
        {"abort-after-files 1\n", 1011, "DREX process crashed."},
        {"error-after-files 1 44 Disk full\n", 44, "Disk full"},
    };
    writeLocal("src/a.txt", "first");
    writeLocal("src/b.txt", "second");
    int run = 0;
    for (const Case& c : cases) {
        scenario(c.scenario);
        const QString id = QString("end-%1").arg(++run);
        auto p = upload({"a.txt", "b.txt"}, id);
        TestWorker worker(p);
        // The program that never connects is not waited for long.
        worker.setInitTimeout(c.wantCode == 1003 ? 200 : 60000);
        worker.requestStart();
        ASSERT_TRUE(waitUntil([&]() { return p->state() == "failed" && p->errorCode() == c.wantCode; }))
            << c.scenario << p->state().toStdString() << " " << p->errorCode();
        EXPECT_EQ(p->errorMessage(), c.wantMessage) << c.scenario;
    }
}

// A session whose files failed ends failed with the first file's error,
// never finished: one missing source, and one of two.
TEST_F(TransferProgress, FilesThatFailedEndTheTransferFailed) {
    struct Case {
        QStringList sources;
        const char* wantMessage;
        bool copied;  // whether b.txt reached the remote side
    } cases[] = {
        {{"missing.txt"}, "missing.txt: No such file or directory (files passed: 0, failed: 1)", false},
        {{"b.txt", "missing.txt"}, "missing.txt: No such file or directory (files passed: 1, failed: 1)", true},
    };
    writeLocal("src/b.txt", "second");
    int run = 0;
    for (const Case& c : cases) {
        scenario("");
        auto p = upload(c.sources, QString("fail-%1").arg(++run));
        TestWorker worker(p);
        worker.requestStart();
        ASSERT_TRUE(waitUntil([&]() { return p->state() == "failed" || p->state() == "finished"; }))
            << p->state().toStdString();
        EXPECT_EQ(p->state(), "failed");
        EXPECT_EQ(p->errorCode(), 4);
        EXPECT_TRUE(p->errorMessage().endsWith(c.wantMessage)) << p->errorMessage().toStdString();
        EXPECT_EQ(readLocal("remote/inbox/b.txt") == "second", c.copied);
    }
}

// A file the program could not write fails the transfer with the system's
// reason, never finished: a download below a plain file, and into a folder
// whose name is longer than a name may be.
TEST_F(TransferProgress, AFileThatCannotBeWrittenFailsTheTransferWithTheReason) {
    writeLocal("remote/srv/a.txt", "invoice");
    writeLocal("plain-file", "not a folder");
    const struct {
        QString destination;
        const char* reason;
    } cases[] = {
        {local("plain-file/Downloads"), "Not a directory"},
        {local(QString(300, 'L')), "File name too long"},
    };
    scenario("");
    int run = 0;
    for (const auto& c : cases) {
        auto p = download({"a.txt"}, c.destination, QString("unwritable-%1").arg(++run));
        TestWorker worker(p);
        worker.requestStart();
        ASSERT_TRUE(waitUntil([&]() { return p->state() == "failed" || p->state() == "finished"; }))
            << p->state().toStdString();
        EXPECT_EQ(p->state(), "failed") << c.reason;
        EXPECT_EQ(p->errorCode(), 36) << c.reason;
        EXPECT_EQ(p->errorMessage(), c.destination + "/a.txt: " + c.reason + " (files passed: 0, failed: 1)");
    }
}

// The program crashed after two of ten files: what it reported before its
// end counts, even when its end is handled before its last messages.
TEST_F(TransferProgress, ACrashKeepsTheProgressReportedBeforeIt) {
    QStringList sources;
    for (int i = 0; i < 10; ++i) {
        sources << QString("f%1.bin").arg(i);
        writeLocal("src/" + sources.last(), QByteArray(1000, 'f'));
    }
    // A pause after each chunk: the first one is read before the rest is sent.
    scenario("stats-delay-ms 200\nabort-after-files 2\n");
    auto p = upload(sources, "crash");
    TestWorker worker(p);
    worker.requestStart();
    ASSERT_TRUE(reaches(*p, "running"));
    // The program goes on and ends while nothing is read here.
    QElapsedTimer waited;
    waited.start();
    while (!tvcpharness::readRecord(folder.recordPath("crash")).hasNote("abort") && waited.elapsed() < 60000)
        QThread::msleep(10);
    worker.onProcessError(QProcess::Crashed);
    EXPECT_EQ(p->state(), "failed");
    EXPECT_EQ(p->errorCode(), 1011);
    EXPECT_EQ(p->errorMessage(), "DREX process crashed.");
    EXPECT_EQ(p->bytesWritten(), 2000u);
    EXPECT_EQ(p->bytesExpected(), 10000u);
    EXPECT_EQ(p->currentFile(), local("src/f1.bin"));
}

TEST_F(TransferProgress, CancelWhileRunningWaitsForTheProgramsAnswer) {
    scenario("chunk-size 1\nstats-delay-ms 60000\n");
    writeLocal("src/a.txt", QByteArray(200, 'x'));
    auto p = upload({"a.txt"});
    TestWorker worker(p);
    watchStates(*p);
    worker.requestStart();
    ASSERT_TRUE(reaches(*p, "running"));
    worker.cancel();
    EXPECT_EQ(p->state(), "stopping");
    ASSERT_TRUE(reaches(*p, "stopped"));
    EXPECT_EQ(p->errorCode(), 0);
    EXPECT_EQ(states.mid(states.size() - 3), QStringList({"running", "stopping", "stopped"}));
    const tvcpharness::Record r = waitForRecord("xfer-1");
    EXPECT_EQ(r.exitCode, 28);
    const auto cancels = received(r, "CANCEL");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0], (QMap<QString, QString>{{"Type", "CANCEL"}}));
    // Nothing short is left under the file's name.
    EXPECT_FALSE(QFile::exists(local("remote/inbox/a.txt")));
}

TEST_F(TransferProgress, CancelBeforeTheProgramAnswersEndsItAtOnce) {
    writeLocal("src/a.txt", QByteArray(200, 'x'));
    // While initializing.
    scenario("chunk-size 1\nstats-delay-ms 60000\n");
    {
        auto p = upload({"a.txt"}, "early");
        TestWorker worker(p);
        worker.requestStart();
        ASSERT_TRUE(waitUntil([&]() { return worker.processId() > 0; }));
        worker.cancel();
        EXPECT_EQ(p->state(), "stopped");
        EXPECT_FALSE(worker.hasProcess());
    }
    // While the program waits for its password.
    {
        auto p = upload({"a.txt"}, "asking");
        TestWorker worker(p);
        worker.holdPassword = true;
        worker.requestStart();
        ASSERT_TRUE(reaches(*p, "authenticating"));
        const qint64 pid = worker.processId();
        ASSERT_GT(pid, 0);
        worker.cancel();
        EXPECT_EQ(p->state(), "stopped");
        EXPECT_FALSE(worker.hasProcess());
        EXPECT_FALSE(worker.hasConnection());
        // Ended and reaped: no such process is left.
        EXPECT_TRUE(waitUntil([&]() { return ::kill(pid_t(pid), 0) != 0; }));
        EXPECT_TRUE(received(tvcpharness::readRecord(folder.recordPath("asking")), "QUERYRSP").empty());
    }
}

// A worker that has not read the program's statistics yet: the transfer
// stays in its start-up while the program writes.
class HeldStats : public TestWorker {
public:
    using TestWorker::TestWorker;

protected:
    void processStatsMessage(Core::TransferWorker::DrexmgrMessage*) override {}
    void postProcessStatsMessage(Core::TransferWorker::DrexmgrMessage*) override {}
};

// A cancel once the program may be writing (its password answered, its
// first chunk under the partial name, no statistics read yet), and a second
// cancel while the first one's answer is awaited (a stop, then a remove):
// each waits for the program's answer, so the partial file goes with it.
TEST_F(TransferProgress, ACancelOnceTheProgramMayWriteLeavesNoPartialFile) {
    struct Row {
        const char* name;
        int cancels;
    };
    const Row rows[] = {{"one cancel", 1}, {"a second cancel while stopping", 2}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scenario("chunk-size 1\nstats-delay-ms 60000\n");
        writeLocal("src/a.txt", QByteArray(200, 'x'));
        const std::string user = "partial" + std::to_string(++n);
        auto p = upload({"a.txt"}, QString::fromStdString(user));
        HeldStats worker(p);
        worker.requestStart();
        const QString partial = local("remote/inbox/a.txt.tvcp-partial");
        ASSERT_TRUE(waitUntil([&]() { return QFile::exists(partial); }));
        ASSERT_EQ(p->state(), "authenticating");
        for (int i = 0; i < row.cancels; ++i) worker.cancel();
        ASSERT_TRUE(reaches(*p, "stopped"));
        const tvcpharness::Record r = waitForRecord(user);
        EXPECT_EQ(r.exitCode, 28);
        EXPECT_FALSE(QFile::exists(partial));
        EXPECT_FALSE(QFile::exists(local("remote/inbox/a.txt")));
    }
}

TEST_F(TransferProgress, AProgramThatIgnoresTheCancelIsEndedAfterTheTimeout) {
    scenario("chunk-size 1\nstats-delay-ms 60000\nignore-cancel yes\n");
    writeLocal("src/a.txt", QByteArray(200, 'x'));
    auto p = upload({"a.txt"});
    TestWorker worker(p);
    worker.setCancelTimeout(100);
    worker.requestStart();
    ASSERT_TRUE(reaches(*p, "running"));
    worker.cancel();
    EXPECT_EQ(p->state(), "stopping");
    ASSERT_TRUE(reaches(*p, "stopped"));
    EXPECT_FALSE(worker.hasProcess());
    EXPECT_TRUE(tvcpharness::readRecord(folder.recordPath("xfer-1")).hasNote("cancel ignored"));
}

TEST_F(TransferProgress, NewRatesReachTheRunningProgramInKilobits) {
    scenario("chunk-size 1\nstats-delay-ms 60000\n");
    writeLocal("src/a.txt", QByteArray(200, 'x'));
    Core::Transfer transfer(upload({"a.txt"}));
    auto p = transfer.properties();
    transfer.worker()->requestStart();
    ASSERT_TRUE(reaches(*p, "running"));
    QString error;
    ASSERT_TRUE(transfer.setRateParameters(
        {{"rate_policy", "fixed"}, {"target_rate", "5000999"}, {"bandwidth_cap", "9000000"}}, &error))
        << error.toStdString();
    // The program echoes the new rate as a notification.
    ASSERT_TRUE(waitUntil([&]() { return p->targetRate() == 5000000u; }));
    transfer.worker()->cancel();
    ASSERT_TRUE(reaches(*p, "stopped"));
    const tvcpharness::Record r = waitForRecord("xfer-1");
    const auto rates = received(r, "RATE");
    ASSERT_EQ(rates.size(), 1u);
    const QMap<QString, QString> expected{
        {"Type", "RATE"}, {"Rate", "5000"}, {"MinRate", "0"}, {"Priority", "2"}, {"Adaptive", "Fixed"}};
    EXPECT_EQ(rates[0], expected);
}

}  // namespace
