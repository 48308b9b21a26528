// The transfer program's stand-in against the real management server: each
// desktop-worker mode runs once as a child process, is paired by its "-u"
// text, authenticates through the channel's writer and reports its files to
// a recording worker; a wrong pairing text, a cancel and carriage-return
// line ends show what the server does with a program that breaks the rules.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DrexManagementServer.h"
#include "DrexmgrTestSupport.h"
#include "TvcpHarness.h"
#include "tvplatform/tv_base64.h"

using Core::DrexManagementServer;
using drexmgrtest::RecordingWorker;
using drexmgrtest::waitFor;
using Tav::Drex::Mgr::DrexmgrMessage;
using tvcpharness::Child;
using tvcpharness::TvcpFolder;

namespace {

using tvcpharness::b64;
using tvcpharness::readFile;
using tvcpharness::writeFile;

const int kWaitSeconds = 60;

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "TAVELA_SCP_PASS=secret",
                                       "TAVELA_SCP_TOKEN=tok-1", "TAVELA_SCP_COOKIE=c-1"};

// The desktop worker's command line for one mode.
std::vector<std::string> desktopArgs(const TvcpFolder& f, quint16 port, const std::string& id, const std::string& mode,
                                     const std::string& sourcePrefix, const std::string& destination) {
    return {f.program(),
            "-L",
            f.file("log"),
            "-P",
            "33001",
            "--policy=fair",
            "-l",
            "10000",
            "-M",
            std::to_string(port),
            "-u",
            id,
            "--ignore-host-key",
            "--user=alice",
            "--host=files.example.test",
            "--mode=" + mode,
            "--dest64",
            "--file-manifest=text",
            "--file-manifest-path=" + f.file("data"),
            "--source-prefix64=" + b64(sourcePrefix),
            "--file-list=" + f.file("data/file-list.utf8"),
            b64(destination)};
}

class TvcpAgainstServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        drexmgrtest::ensureQtApp();
        server.initialize();
        ASSERT_NE(server.serverPort(), 0);
        ASSERT_TRUE(folder.ok());
        // The controller's part of the conversation: the credentials asked
        // for, and the end of the transfer.
        worker.onEach = [this](const DrexmgrMessage& m) {
            if (m.type() == QLatin1String("QUERY") && worker.connection) {
                DrexmgrMessage answer;
                answer.setType(QStringLiteral("QUERYRSP"));
                answer.setValue(QStringLiteral("Query"), m.value(QStringLiteral("Query")));
                answer.setValue(QStringLiteral("Password"), QStringLiteral("secret"));
                answer.setValue(QStringLiteral("Token"), QStringLiteral("tok-1"));
                answer.setValue(QStringLiteral("Cookie"), QStringLiteral("c-1"));
                worker.connection->sendMessage(answer);
            }
            if (m.type() == QLatin1String("DONE")) done = m.value(QStringLiteral("ManifestFile"));
            if (m.type() == QLatin1String("STOP")) stops << m.value(QStringLiteral("File"));
        };
        server.registerWorker(QStringLiteral("xfer-1"), &worker);
    }

    // Runs the event loop until the child has ended; its exit code or -1.
    int finish(Child& child) {
        int status = 0;
        int reaped = 0;
        waitFor(
            [&] {
                reaped = waitpid(child.pid(), &status, WNOHANG);
                return reaped != 0;
            },
            kWaitSeconds * 1000);
        if (reaped <= 0) return -1;
        child.wait(0);  // already gone; marks it reaped
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int count(const QString& type) const { return worker.types.count(type); }

    drexmgrtest::LogLines log;
    DrexManagementServer server;
    RecordingWorker worker;
    TvcpFolder folder;
    QString done;
    QStringList stops;
};

TEST_F(TvcpAgainstServerTest, SendModeUploadsAndReports) {
    folder.setScenario(
        "[default]\npassword secret\ntoken tok-1\ncookie c-1\nsession-id 42\nchunk-size 4\n"
        "[host files.example.test]\nremote-root " +
        folder.file("remote") + "\n");
    writeFile(folder.file("local/a.txt"), "hello");
    writeFile(folder.file("local/sub/b.bin"), std::string("\0\1\2", 3));
    writeFile(folder.file("data/file-list.utf8"), "a.txt\nsub/b.bin\n");
    Child child(desktopArgs(folder, server.serverPort(), "xfer-1", "send", folder.file("local") + "/", "/inbox"), kEnv);
    ASSERT_EQ(finish(child), 0);
    drexmgrtest::settle();

    ASSERT_EQ(worker.adoptions, 1);
    ASSERT_FALSE(worker.types.isEmpty());
    EXPECT_EQ(worker.types.first(), QStringLiteral("INIT"));
    EXPECT_TRUE(worker.messages.first().contains(QStringLiteral("UserStr=[xfer-1]")));
    EXPECT_TRUE(worker.messages.first().contains(QStringLiteral("Direction=[Send]")));
    EXPECT_TRUE(worker.messages.first().contains(QStringLiteral("SessionId=[42]")));
    EXPECT_EQ(count(QStringLiteral("QUERY")), 1);
    EXPECT_EQ(count(QStringLiteral("SESSION")), 1);
    EXPECT_EQ(count(QStringLiteral("NOTIFICATION")), 1);
    EXPECT_EQ(count(QStringLiteral("STATS")), 3);  // "hello" in chunks of 4, then the 3 bytes
    EXPECT_EQ(count(QStringLiteral("STOP")), 2);
    EXPECT_EQ(count(QStringLiteral("DONE")), 1);
    EXPECT_EQ(worker.types.last(), QStringLiteral("DONE"));
    EXPECT_EQ(readFile(folder.file("remote/inbox/a.txt")), "hello");
    EXPECT_EQ(readFile(folder.file("remote/inbox/b.bin")), std::string("\0\1\2", 3));
    EXPECT_EQ(readFile(done.toStdString()), "\"" + folder.file("local/a.txt") + "\" 5 completed\n\"" +
                                                folder.file("local/sub/b.bin") + "\" 3 completed\n");

    // The stand-in read this side's answer, keys in the map's order.
    tvcpharness::Record r = tvcpharness::readRecord(folder.recordPath("xfer-1"));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_NE(r.received[0].find("Password: secret\n"), std::string::npos);
    EXPECT_NE(r.received[0].find("Type: QUERYRSP\n"), std::string::npos);
    EXPECT_FALSE(r.hasNote("authentication failed"));
    EXPECT_FALSE(log.all().contains(QStringLiteral("secret")));
    EXPECT_FALSE(log.all().contains(QStringLiteral("tok-1")));
}

TEST_F(TvcpAgainstServerTest, RecvModeDownloadsAndReports) {
    folder.setScenario("password secret\ntoken tok-1\ncookie c-1\nsession-id 7\nremote-root " + folder.file("remote") +
                       "\n");
    writeFile(folder.file("remote/srv/one.txt"), "first file");
    writeFile(folder.file("remote/srv/two.txt"), "second");
    writeFile(folder.file("data/file-list.utf8"), "one.txt\ntwo.txt\n");
    std::filesystem::create_directories(folder.file("down"));
    Child child(desktopArgs(folder, server.serverPort(), "xfer-1", "recv", "/srv/", folder.file("down")), kEnv);
    ASSERT_EQ(finish(child), 0);
    drexmgrtest::settle();

    ASSERT_EQ(worker.adoptions, 1);
    EXPECT_TRUE(worker.messages.first().contains(QStringLiteral("Direction=[Receive]")));
    EXPECT_EQ(count(QStringLiteral("STOP")), 2);
    EXPECT_EQ(count(QStringLiteral("DONE")), 1);
    EXPECT_EQ(readFile(folder.file("down/one.txt")), "first file");
    EXPECT_EQ(readFile(folder.file("down/two.txt")), "second");
    EXPECT_EQ(readFile(done.toStdString()), "\"" + folder.file("down/one.txt") + "\" 10 completed\n\"" +
                                                folder.file("down/two.txt") + "\" 6 completed\n");
}

// The answer's "Type" line comes last, as the map's order may put it.
TEST_F(TvcpAgainstServerTest, StandInTakesTheTypeLineAnywhere) {
    folder.setScenario("password secret\ntoken tok-1\ncookie c-1\nremote-root " + folder.file("remote") + "\n");
    writeFile(folder.file("data/file-list.utf8"), "");
    worker.onEach = [this](const DrexmgrMessage& m) {
        if (m.type() == QLatin1String("QUERY") && worker.connection && worker.connection->socket())
            worker.connection->socket()->write(
                "DREXMGR 2\nQuery: PASSWORD\nPassword: secret\nToken: tok-1\nCookie: c-1\nType: QUERYRSP\n\n");
    };
    Child child(desktopArgs(folder, server.serverPort(), "xfer-1", "send", "/", "/"), kEnv);
    ASSERT_EQ(finish(child), 0);
    drexmgrtest::settle();
    EXPECT_EQ(count(QStringLiteral("SESSION")), 1);
    EXPECT_EQ(count(QStringLiteral("DONE")), 1);
    EXPECT_FALSE(tvcpharness::readRecord(folder.recordPath("xfer-1")).hasNote("authentication failed"));
}

TEST_F(TvcpAgainstServerTest, WrongPairingTextIsAnUnexpectedSession) {
    folder.setScenario("query-password no\nuserstr someone-else\nremote-root " + folder.file("remote") + "\n");
    writeFile(folder.file("data/file-list.utf8"), "");
    Child child(desktopArgs(folder, server.serverPort(), "xfer-1", "send", "/", "/"), kEnv);
    ASSERT_EQ(finish(child), 0);
    drexmgrtest::settle();
    EXPECT_EQ(worker.adoptions, 0);
    EXPECT_EQ(log.count(QStringLiteral("Unexpected session connected to DREX management.")), 1);
    EXPECT_TRUE(server.isRegistered(QStringLiteral("xfer-1")));
}

TEST_F(TvcpAgainstServerTest, CancelFromTheWorkerEndsTheProgramWithCode28) {
    // Slow mode: after each STATS the program waits for the controller.
    folder.setScenario("query-password no\nchunk-size 1\nstats-delay-ms 600000\nremote-root " + folder.file("remote") +
                       "\n");
    writeFile(folder.file("local/a.txt"), "abcdef");
    writeFile(folder.file("data/file-list.utf8"), "a.txt\n");
    auto base = worker.onEach;
    worker.onEach = [&](const DrexmgrMessage& m) {
        base(m);
        if (m.type() == QLatin1String("STATS") && worker.connection) {
            DrexmgrMessage cancel;
            cancel.setType(QStringLiteral("CANCEL"));
            worker.connection->sendMessage(cancel);
        }
    };
    Child child(desktopArgs(folder, server.serverPort(), "xfer-1", "send", folder.file("local") + "/", "/"), kEnv);
    EXPECT_EQ(finish(child), 28);
    drexmgrtest::settle();
    ASSERT_FALSE(worker.types.isEmpty());
    EXPECT_EQ(worker.types.last(), QStringLiteral("ERROR"));
    EXPECT_TRUE(worker.messages.last().contains(QStringLiteral("Code=[28]")));
    EXPECT_EQ(count(QStringLiteral("DONE")), 0);
}

TEST_F(TvcpAgainstServerTest, CarriageReturnLineEndsAreNeverPaired) {
    folder.setScenario("crlf yes\nremote-root " + folder.file("remote") + "\n");
    writeFile(folder.file("data/file-list.utf8"), "");
    Child child(desktopArgs(folder, server.serverPort(), "xfer-1", "send", "/", "/"), kEnv);
    // The program sends INIT and QUERY and then waits for an answer that
    // cannot come: its messages never complete on this side.
    ASSERT_TRUE(waitFor([&] {
        const auto r = tvcpharness::readRecord(folder.recordPath("xfer-1"));
        qint64 read = 0;
        for (auto* c : server.server()->connections()) read += c->bytesReceived();
        size_t sent = 0;
        for (const auto& bytes : r.sent) sent += bytes.size();
        return r.sent.size() == 2 && read == qint64(sent);
    }));
    EXPECT_EQ(worker.adoptions, 0);
    EXPECT_EQ(log.count(QStringLiteral("Unexpected session")), 0);
    EXPECT_EQ(log.count(QStringLiteral("invalid message")), 0);
    EXPECT_TRUE(server.isRegistered(QStringLiteral("xfer-1")));
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DrexmgrTestSupport.cpp"
