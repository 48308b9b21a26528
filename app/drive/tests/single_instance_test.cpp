// One instance per user across real processes: a second start sees the
// first and hands it a text that arrives exactly once; a first instance
// killed with SIGKILL leaves a lock and a socket that the next start takes
// over; the folder is the user's alone; a peer of another uid (the peer
// credentials replaced by a fake) is refused; a frame with a bad count and
// identifiers that are no file name change nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "SingleInstanceChannel.h"
#include "TempDir.h"
#include "plat_localsock.h"

namespace {

constexpr int kBoundMs = 20000;  // generous: the children start a Qt application each

QCoreApplication* qtApp() {
    static int argc = 1;
    static char name[] = "drive_single_instance_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}

bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kBoundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

int otherUser(int, unsigned* uid) {
    *uid = static_cast<unsigned>(geteuid()) + 1;
    return 0;
}

// Puts the kernel's answer back even when a test fails half-way.
struct ResolverGuard {
    explicit ResolverGuard(int (*fn)(int, unsigned*)) { plat_localsock_set_uid_resolver(fn); }
    ~ResolverGuard() { plat_localsock_set_uid_resolver(nullptr); }
};

// A helper process and the lines it printed.
class Child {
public:
    explicit Child(const QStringList& args) {
        m_process.setProgram(QStringLiteral(HELPER_PATH));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kBoundMs);
        }
    }
    // Reads lines until one equals `line`; false when the child ends first.
    bool waitFor(const QString& line) {
        QElapsedTimer clock;
        clock.start();
        while (!m_lines.contains(line)) {
            if (clock.elapsed() > kBoundMs) return false;
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(200) &&
                m_process.state() == QProcess::NotRunning && !m_process.canReadLine())
                return false;
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).remove(QLatin1Char('\n')));
        }
        return true;
    }
    // Takes the lines printed so far without waiting: whether `line` is
    // among them.
    bool poll(const QString& line) {
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).remove(QLatin1Char('\n')));
        return m_lines.contains(line);
    }
    // Runs to the end and returns every line.
    QStringList finish() {
        m_process.waitForFinished(kBoundMs);
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).remove(QLatin1Char('\n')));
        return m_lines;
    }
    QStringList lines() const { return m_lines; }
    qint64 pid() const { return m_process.processId(); }
    void sigkill() {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(kBoundMs);
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

mode_t modeOf(const QString& path) {
    struct stat st {};
    return lstat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }

    QString folder() const { return QString::fromStdString(tmp.path()) + QStringLiteral("/run/tavela"); }

    const QString id = QStringLiteral("drive-test");
    TempDir tmp{"drive_single"};
    // The children inherit it: the one per-user folder of this test.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path() + "/run"};
};

}  // namespace

TEST_F(SingleInstanceTest, SecondStartSeesTheFirstAndItsTextArrivesOnce) {
    Child first({QStringLiteral("serve"), id});
    ASSERT_TRUE(first.waitFor(QStringLiteral("primary")));

    Coregui::SingleInstanceChannel here(id);
    EXPECT_TRUE(here.isRunning());
    EXPECT_FALSE(here.listen());

    // A second start of the program, with the blanks of its command line.
    Child second({QStringLiteral("send"), id, QStringLiteral("a b "), QStringLiteral("1000")});
    EXPECT_EQ((QStringList{QStringLiteral("running"), QStringLiteral("sent:1")}), second.finish());

    // A last message marks the end of what the first received.
    EXPECT_TRUE(here.sendMessage(QStringLiteral("end"), 5000));
    ASSERT_TRUE(first.waitFor(QStringLiteral("got:end")));
    EXPECT_EQ((QStringList{QStringLiteral("primary"), QStringLiteral("got:a b "), QStringLiteral("got:end")}),
              first.lines());

    // The lock and the socket lie in the user's own folder.
    EXPECT_EQ(folder() + QStringLiteral("/drive-test"), here.socketPath());
    EXPECT_EQ(folder() + QStringLiteral("/drive-test.lock"), here.lockPath());
    EXPECT_EQ(0700u, modeOf(folder()));
}

TEST_F(SingleInstanceTest, AKilledFirstInstanceLeavesNothingThatStopsTheNext) {
    {
        Child first({QStringLiteral("serve"), id});
        ASSERT_TRUE(first.waitFor(QStringLiteral("primary")));
        first.sigkill();
    }
    // The dead process's lock and socket are still there.
    ASSERT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/drive-test.lock")));
    ASSERT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/drive-test")));

    Coregui::SingleInstanceChannel here(id);
    QSignalSpy received(&here, &Coregui::SingleInstanceChannel::messageReceived);
    EXPECT_FALSE(here.isRunning());
    ASSERT_TRUE(here.listen());
    // Its own start does not count as another instance.
    EXPECT_FALSE(here.isRunning());
    EXPECT_FALSE(here.sendMessage(QStringLiteral("to myself"), 1000));

    Child second({QStringLiteral("send"), id, QStringLiteral("--protocol drex://x"), QStringLiteral("5000")});
    // The child blocks until the event loop here acknowledges.
    ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
    EXPECT_EQ((QStringList{QStringLiteral("running"), QStringLiteral("sent:1")}), second.finish());
    EXPECT_EQ(QStringLiteral("--protocol drex://x"), received.at(0).at(0).toString());
    EXPECT_EQ(1, received.count());
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
    Coregui::SingleInstanceChannel here(id);
    QSignalSpy received(&here, &Coregui::SingleInstanceChannel::messageReceived);
    ASSERT_TRUE(here.listen());
    {
        ResolverGuard foreign(&otherUser);
        Child stranger({QStringLiteral("send"), id, QStringLiteral("from elsewhere"), QStringLiteral("5000")});
        // The child waits for its answer while the event loop here accepts
        // the connection and closes it.
        ASSERT_TRUE(spinUntil([&] { return stranger.poll(QStringLiteral("sent:0")); }));
        EXPECT_EQ((QStringList{QStringLiteral("running"), QStringLiteral("sent:0")}), stranger.finish());
    }
    // Served in order: the message after it is the first that arrives.
    Child friendly({QStringLiteral("send"), id, QStringLiteral("from here"), QStringLiteral("5000")});
    ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(QStringLiteral("from here"), received.at(0).at(0).toString());
}

TEST_F(SingleInstanceTest, AFrameWithABadCountIsDroppedAndTheNextServed) {
    Coregui::SingleInstanceChannel here(id);
    QSignalSpy received(&here, &Coregui::SingleInstanceChannel::messageReceived);
    ASSERT_TRUE(here.listen());
    struct Case {
        const char* what;
        qint32 count;
    };
    const Case cases[] = {{"negative", -1}, {"over the limit", Coregui::SingleInstanceChannel::kMaxMessageBytes + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLocalSocket raw;
        raw.connectToServer(here.socketPath());
        ASSERT_TRUE(raw.waitForConnected(kBoundMs));
        QByteArray header(4, '\0');
        qToBigEndian<qint32>(c.count, reinterpret_cast<uchar*>(header.data()));
        raw.write(header + QByteArray("xyz"));
        raw.flush();
        // The listener closes the connection without an acknowledgement.
        ASSERT_TRUE(spinUntil([&] { return raw.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(0, raw.bytesAvailable());
    }
    Child sender({QStringLiteral("send"), id, QStringLiteral("after"), QStringLiteral("5000")});
    ASSERT_TRUE(spinUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(QStringLiteral("after"), received.at(0).at(0).toString());
}

TEST_F(SingleInstanceTest, AnIdentifierThatIsNoFileNameGetsNoChannel) {
    for (const QString& bad : {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(".")}) {
        SCOPED_TRACE(bad.toStdString());
        Coregui::SingleInstanceChannel channel(bad);
        EXPECT_FALSE(channel.isRunning());
        EXPECT_FALSE(channel.listen());
        EXPECT_FALSE(channel.sendMessage(QStringLiteral("x"), 1000));
        EXPECT_FALSE(channel.errorString().isEmpty());
    }
}
