// The local HTTP server: the published files (content, modes, removal), the
// port reader and the probe, the listen retry and its end, handler
// registration, and the Host and peer checks in front of the handlers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

#include "InfoHttpHandler.h"
#include "Settings.h"
#include "StderrCapture.h"
#include "localapi_support.h"
#include "plat_peer.h"
#include "qk/Logger.h"

using localapi::ServerFixture;

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

void writeText(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The probe on a thread of its own while this thread serves: a server of
// the test answers only while the event loop runs.
bool probeWhileServing(int timeoutMs = Core::HttpServer::kProbeTimeoutMs) {
    std::atomic<int> answer{-1};
    std::thread probe([&answer, timeoutMs] { answer = Core::HttpServer::isOtherInstanceRunning(timeoutMs) ? 1 : 0; });
    localapi::spinUntil([&answer] { return answer.load() >= 0; });
    probe.join();
    return answer.load() == 1;
}

class HttpServerFiles : public AppFixture {
protected:
    QString runDir() const { return dataRoot() + QStringLiteral("/var/run"); }
    QString uriFile() const { return runDir() + QStringLiteral("/http.uri"); }
    QString pidFile() const { return runDir() + QStringLiteral("/process.pid"); }
};

}  // namespace

TEST_F(HttpServerFiles, PublishesExactContentWithPrivateModes) {
    // A looser folder and a longer stale file from an earlier run are made
    // private and truncated.
    writeText(uriFile(), QByteArray("http://127.0.0.1:1\nstale-key-that-is-much-longer-than-any-real-key-text\n"));
    ::chmod(QFile::encodeName(runDir()).constData(), 0755);
    ::chmod(QFile::encodeName(uriFile()).constData(), 0644);

    Core::HttpServer server;
    server.listen(0);
    ASSERT_NE(0, server.serverPort());
    EXPECT_EQ(runDir(), Core::HttpServer::locationDirectory());

    const QString key = app->authorizationKey();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(key)
                    .hasMatch())
        << key.toStdString();
    EXPECT_EQ(QStringLiteral("http://127.0.0.1:%1\n%2").arg(server.serverPort()).arg(key), readAll(uriFile()));
    EXPECT_EQ(QString::number(QCoreApplication::applicationPid()), readAll(pidFile()));
    EXPECT_EQ(0700u, modeOf(runDir()));
    EXPECT_EQ(0600u, modeOf(uriFile()));
    EXPECT_EQ(0644u, modeOf(pidFile()));
    EXPECT_EQ(server.serverPort(), Core::HttpServer::readPublishedPort());
    server.close();
}

TEST_F(HttpServerFiles, EachStartPublishesANewKey) {
    QStringList keys;
    for (int run = 0; run < 2; ++run) {
        if (run) app.reset(new Tavela::Testing::CoreTestApplication(0, nullptr));
        Core::HttpServer server;
        server.listen(0);
        const QStringList lines = readAll(uriFile()).split(QLatin1Char('\n'));
        ASSERT_EQ(2, lines.size());
        EXPECT_EQ(app->authorizationKey(), lines.at(1));
        keys.append(lines.at(1));
        server.close();
    }
    EXPECT_NE(keys.at(0), keys.at(1));
}

TEST_F(HttpServerFiles, CloseRemovesTheFilesButASecondInstanceLeavesThem) {
    Core::HttpServer first;
    first.listen(0);
    first.registerHandler(QStringLiteral("/v5/core"), new Core::InfoHttpHandlerFactory());
    const QString published = readAll(uriFile());

    // The second start finds the first, never listens, and ends.
    ASSERT_TRUE(probeWhileServing());
    {
        Core::HttpServer second;
        EXPECT_TRUE(second.unpublishOnClose());
        second.setUnpublishOnClose(false);
        second.close();
    }
    EXPECT_EQ(published, readAll(uriFile()));
    EXPECT_TRUE(QFile::exists(pidFile()));

    first.close();
    EXPECT_FALSE(QFile::exists(uriFile()));
    EXPECT_FALSE(QFile::exists(pidFile()));
    // Removing files that are gone is no error.
    first.unpublish();
}

TEST_F(HttpServerFiles, TheProcessWideInstanceLivesUntilDestroyed) {
    Core::HttpServer* server = Core::HttpServer::instance();
    EXPECT_EQ(server, Core::HttpServer::instance());
    server->setUnpublishOnClose(false);
    Core::HttpServer::destroyInstance();
    // A new one starts over.
    EXPECT_TRUE(Core::HttpServer::instance()->unpublishOnClose());
    Core::HttpServer::destroyInstance();
}

TEST_F(HttpServerFiles, ReadsThePublishedPortOrZero) {
    record();
    struct Case {
        const char* content;  // null: no file
        quint16 port;
        const char* line;  // a line logged, or null
    } cases[] = {
        {"http://127.0.0.1:51234\nkey", 51234, "Found existing port: 51234"},
        {"http://127.0.0.1:51234\r\nkey", 51234, nullptr},
        {"http://127.0.0.1:443", 443, nullptr},
        {"http://127.0.0.1\nkey", 0, "HTTP server location file is not the expected format."},
        {"", 0, "HTTP server location file is not the expected format."},
        {"http://127.0.0.1:port\nkey", 0, nullptr},
        {"http://127.0.0.1:70000\nkey", 0, nullptr},
        {"http://127.0.0.1:-5\nkey", 0, nullptr},
        {nullptr, 0, "HTTP server location file does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "<none>");
        lines.clear();
        QFile::remove(uriFile());
        if (c.content) writeText(uriFile(), QByteArray(c.content));
        EXPECT_EQ(c.port, Core::HttpServer::readPublishedPort());
        if (c.line) {
            EXPECT_TRUE(logged(QString::fromLatin1(c.line))) << lines.join(QLatin1Char('\n')).toStdString();
        }
    }
    // A missing file is no error.
    lines.clear();
    EXPECT_EQ(0, Core::HttpServer::readPublishedPort());
    EXPECT_EQ(0, count(QStringLiteral("ERROR")));
}

TEST_F(HttpServerFiles, ProbeCountsOnlyAListenerThatAnswersAsThisProgram) {
    EXPECT_FALSE(Core::HttpServer::isOtherInstanceRunning());

    // Whoever holds the published port; the file names it.
    enum Holder { Program, OtherHttpServer, SilentListener, Nobody };
    const struct Case {
        const char* name;
        Holder holder;
        bool running;
    } cases[] = {
        {"this program's server", Program, true},
        {"another HTTP server answering JSON", OtherHttpServer, false},
        {"a listener that never answers", SilentListener, false},
        {"nobody: the file of a run that was killed", Nobody, false},
    };
    constexpr int kShortProbeMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::HttpServer server;
        QTcpServer silent;
        quint16 port = 0;
        if (c.holder == Program || c.holder == OtherHttpServer) {
            server.listen(0);
            if (c.holder == Program)
                server.registerHandler(QStringLiteral("/v5/core"), new Core::InfoHttpHandlerFactory());
            else
                server.registerHandler(QStringLiteral("/v5/core"),
                                       new localapi::TestFactory(std::make_shared<localapi::Seen>()));
            port = server.serverPort();
        } else {
            // The kernel completes the connection; nobody reads or answers.
            ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
            port = silent.serverPort();
            if (c.holder == Nobody) silent.close();
        }
        writeText(uriFile(), QStringLiteral("http://127.0.0.1:%1\nkey").arg(port).toUtf8());
        EXPECT_EQ(c.running,
                  probeWhileServing(c.holder == SilentListener ? kShortProbeMs : Core::HttpServer::kProbeTimeoutMs));
        server.close();
    }
}

TEST_F(HttpServerFiles, TakenFixedPortMovesUpAndPublishesTheBoundOne) {
    record();
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = taken.serverPort();
    if (busy >= Core::HttpServer::kHighestPort - 20) GTEST_SKIP() << "no room above the system's port";

    Core::HttpServer server;
    server.listen(busy);
    EXPECT_GT(server.serverPort(), busy);
    EXPECT_TRUE(logged(QStringLiteral("Port in use %1").arg(busy)));
    EXPECT_EQ(server.serverPort(), Core::HttpServer::readPublishedPort());
    server.close();
}

TEST_F(HttpServerFiles, PublishingWithoutAFolderWritesNothing) {
    record();
    // A plain file where the folder should be.
    writeText(dataRoot() + QStringLiteral("/var/run"), QByteArray("not a folder"));
    Core::HttpServer server;
    StderrCapture err;
    server.listen(0);
    const std::string said = err.Take();
    EXPECT_NE(0, server.serverPort());
    EXPECT_TRUE(logged(QStringLiteral("Failed to create path for HTTP server location file.")));
    EXPECT_FALSE(logged(QStringLiteral("Publishing HTTP server location")));
    // The user is told which folder cannot be made, and why.
    EXPECT_NE(std::string::npos, said.find("Cannot write " + runDir().toStdString() + ": ")) << said;
    server.close();
}

// A location file that cannot be written is named on standard error with
// the reason, as the user who started the program needs it.
TEST_F(HttpServerFiles, ALocationFileThatCannotBeWrittenIsNamedOnStandardError) {
    ASSERT_TRUE(QDir().mkpath(uriFile()));  // a folder where the file goes
    Core::HttpServer server;
    StderrCapture err;
    server.listen(0);
    const std::string said = err.Take();
    EXPECT_NE(0, server.serverPort());
    EXPECT_NE(std::string::npos, said.find("Cannot write " + uriFile().toStdString() + ": ")) << said;
    server.close();
}

using HttpServerDeathTest = HttpServerFiles;

// Writes the category logger's lines to standard error, where a death
// test can match them.
class StderrAppender : public Qk::Core::Appender {
public:
    void append(const QString& line) override { fprintf(stderr, "%s\n", line.toUtf8().constData()); }
};

// The last port taken: the search ends there instead of wrapping to 0.
void listenWithTheLastPortTaken() {
    QTcpServer taken;
    // Taken by us, or already by someone else: either way taken.
    (void)taken.listen(QHostAddress::LocalHost, Core::HttpServer::kHighestPort);
    Qk::Core::Logger::instance()->setAppender(new StderrAppender());
    Core::HttpServer server;
    server.listen(Core::HttpServer::kHighestPort);
}

// The descriptor limit of the dying child before it was lowered.
struct rlimit g_descriptorLimit;

// Any failure but a taken port: here no descriptor is left for a socket.
// Only the soft limit drops, and the child's exit raises it again: a
// sanitizer build reads the process's threads through descriptors at exit.
// A sanitizer build also checks the dynamic type of the object of each member
// call, and its first check of a type needs a descriptor: the calls of the
// failing path are made once before the limit.
void listenWithoutDescriptors() {
    Qk::Core::Logger::instance()->setAppender(new StderrAppender());
    Core::HttpServer server;
    server.setSameSessionOnly(true);
    Qk::Core::logWarning(QStringLiteral("Listening with no descriptor left"));
    getrlimit(RLIMIT_NOFILE, &g_descriptorLimit);
    atexit([] { setrlimit(RLIMIT_NOFILE, &g_descriptorLimit); });
    struct rlimit none = {0, g_descriptorLimit.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
    server.listen(0);
}

// The dying child's own frame made a temporary folder that its exit would
// leave behind: no destructor runs. Registered before the way to die, so
// that it runs after that way's own exit handlers.
std::string g_childFolder;
void removeFolderAtExit(const std::string& folder) {
    g_childFolder = folder;
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_childFolder, ignored);
    });
}

TEST_F(HttpServerDeathTest, ListenFailuresEndTheProcessWithCodeOne) {
    // Run in a fresh copy of this program: the frame has threads.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((removeFolderAtExit(tmp.path()), listenWithTheLastPortTaken()), ::testing::ExitedWithCode(1),
                "Could not initialize http server.  Quitting.");
    EXPECT_EXIT((removeFolderAtExit(tmp.path()), listenWithoutDescriptors()), ::testing::ExitedWithCode(1),
                "Could not initialize http server.  Quitting.");
    GTEST_FLAG_SET(death_test_style, style);
}

// ---- over loopback

using HttpServerRequests = ServerFixture;

TEST_F(HttpServerRequests, RegisteringAPathTwiceKeepsTheFirstFactory) {
    auto other = std::make_shared<localapi::Seen>();
    auto* second = new localapi::TestFactory(other);
    EXPECT_FALSE(server->registerHandler(QStringLiteral("/t"), second));
    delete second;  // refused: still ours
    const localapi::Answer answer = exchange(request("GET", "/t/ping"));
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(1, seen->processed);
    EXPECT_EQ(0, other->processed);
}

TEST_F(HttpServerRequests, RefusesForeignHostNamesBeforeAnyHandler) {
    const std::string p = std::to_string(port());
    const std::string other = std::to_string(port() == 65535 ? 1 : port() + 1);
    struct Case {
        std::string headers;  // the Host lines
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:" + p + "\r\n", 200},
        {"Host: localhost:" + p + "\r\n", 200},
        {"Host: LocalHost:" + p + "\r\n", 200},
        {"Host: attacker.example:" + p + "\r\n", 403},
        {"Host: attacker.example\r\n", 403},
        {"Host: 127.0.0.1:" + other + "\r\n", 403},
        {"Host: 127.0.0.1\r\n", 403},
        {"Host: localhost.attacker.example:" + p + "\r\n", 403},
        {"Host: [::1]:" + p + "\r\n", 403},
        {"", 403},
        {"Host: 127.0.0.1:" + p + "\r\nHost: attacker.example:" + p + "\r\n", 403},
    };
    int reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        const localapi::Answer answer = exchange("GET /t/ping HTTP/1.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(c.status, answer.status);
        // A refusal too answers in the request's version.
        EXPECT_EQ(QStringLiteral("HTTP/1.1"), answer.version);
        if (c.status == 200) ++reached;
        EXPECT_EQ(reached, seen->processed);
        if (c.status == 403) {
            const QJsonObject error = answer.json().value(QStringLiteral("error")).toObject();
            EXPECT_EQ(403, error.value(QStringLiteral("code")).toInt());
            EXPECT_EQ(QStringLiteral("Forbidden"), error.value(QStringLiteral("internal_message")).toString());
            EXPECT_FALSE(answer.has("access-control-allow-origin"));
        }
    }
}

TEST_F(HttpServerRequests, RefusesPeersOfAnotherUser) {
    struct Restore {
        ~Restore() { plat_peer_set_resolver(nullptr); }
    } restore;
    plat_peer_set_resolver([](int) { return static_cast<int>(PLAT_PEER_OTHER); });
    EXPECT_EQ(406, exchange(request("GET", "/t/ping")).status);
    plat_peer_set_resolver([](int) { return static_cast<int>(PLAT_PEER_UNKNOWN); });
    EXPECT_EQ(406, exchange(request("GET", "/t/ping")).status);
    EXPECT_EQ(0, seen->processed);
    plat_peer_set_resolver(nullptr);
    EXPECT_EQ(200, exchange(request("GET", "/t/ping")).status);
}

// ---- what one peer can make the server hold

namespace {

// A connected loopback socket that sends nothing.
int idleSocket(quint16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what has arrived without waiting; true once the server has closed.
bool drain(int fd, std::string* received) {
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received->append(buf, static_cast<size_t>(n));
            continue;
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

}  // namespace

// Method, path and the body's size are judged from the head: the answer
// comes while the announced body has not been sent.
TEST_F(HttpServerRequests, HeadsAreJudgedBeforeTheirBodies) {
    const std::string tenMegabytes = "Content-Length: 10000000\r\n";
    struct Case {
        const char* name;
        std::string head;
        int status;
    } cases[] = {
        {"wrong method", "GET /t/keyed HTTP/1.1\r\n" + hostLine() + tenMegabytes + "\r\n", 405},
        {"unknown path", "POST /t/nothing HTTP/1.1\r\n" + hostLine() + tenMegabytes + "\r\n", 404},
        {"unregistered prefix", "POST /elsewhere HTTP/1.1\r\n" + hostLine() + tenMegabytes + "\r\n", 404},
        {"over 16 MiB", "POST /t/keyed HTTP/1.1\r\n" + hostLine() + "Content-Length: 16777217\r\n\r\n", 413},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, exchange(c.head).status) << c.name;
    EXPECT_EQ(0, seen->processed);

    // The cap is a setting.
    Core::Settings::setLocalApiMaxBodyBytes(4096);
    server->close();
    server.reset(new Core::HttpServer());
    server->applyLimitSettings();
    server->listen(0);
    server->registerHandler(QStringLiteral("/t"), new localapi::TestFactory(seen));
    const std::string auth = "Authorization: Bearer " + key() + "\r\n";
    EXPECT_EQ(413, exchange("POST /t/keyed HTTP/1.1\r\n" + hostLine() + auth + "Content-Length: 4097\r\n\r\n").status);
    EXPECT_EQ(200, exchange(request("POST", "/t/keyed", std::string(4000, ' '), auth)).status);
    EXPECT_EQ(1, seen->processed);
}

// A silent connection is closed after the idle time, and beyond the cap a
// new connection is answered "busy" at once; a ping then answers again.
TEST_F(HttpServerRequests, IdleConnectionsCloseAndTheCapRefusesTheRest) {
    constexpr int kCap = 20;
    constexpr int kOpened = 30;
    Core::Settings::setLocalApiIdleSeconds(1);
    Core::Settings::setLocalApiMaxConnections(kCap);
    server->close();
    server.reset(new Core::HttpServer());
    server->applyLimitSettings();
    server->listen(0);
    server->registerHandler(QStringLiteral("/t"), new localapi::TestFactory(seen));

    std::vector<int> fds;
    std::vector<std::string> received(kOpened);
    for (int i = 0; i < kOpened; ++i) {
        fds.push_back(idleSocket(port()));
        ASSERT_GE(fds.back(), 0);
    }
    std::vector<bool> closed(kOpened, false);
    ASSERT_TRUE(localapi::spinUntil([&] {
        for (int i = 0; i < kOpened; ++i)
            if (!closed[i]) closed[i] = drain(fds[i], &received[i]);
        return std::count(closed.begin(), closed.end(), true) == kOpened;
    }));
    int busy = 0;
    int timedOut = 0;
    for (int i = 0; i < kOpened; ++i) {
        close(fds[i]);
        const int status = localapi::parseAnswer(received[i]).status;
        if (status == 503) ++busy;
        if (status == 408) ++timedOut;
    }
    EXPECT_EQ(kOpened - kCap, busy);
    EXPECT_EQ(kCap, timedOut);
    EXPECT_EQ(200, exchange(request("GET", "/t/ping")).status);
}
