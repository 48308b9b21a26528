// For the management channel's tests: the Qt application object, waiting on
// the event loop with a generous bound, the log lines of one test, a plain
// blocking loopback client that writes exact bytes, and a worker that
// records what the management server hands it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <string>

#include "DrexManagementServer.h"
#include "DrexmgrConnection.h"
#include "DrexmgrMessage.h"
#include "model/CoreServices.h"
#include "qk/Logger.h"
#include "qk/tests/LogLines.h"

namespace drexmgrtest {

// Long enough for any loaded machine; a test that needs it has failed anyway.
constexpr int kWaitMs = 30000;

inline QCoreApplication* ensureQtApp() {
    static int argc = 1;
    static char name[] = "drexmgr_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}

// Runs the event loop until the condition holds or the bound passes.
inline bool waitFor(const std::function<bool()>& done, int ms = kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Deletions asked for outside any event loop wait for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the event loop for a short while, for checks that nothing happens.
inline void settle(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The category logger's lines (the application log's too) at trace level,
// while the object lives.
class LogLines : public ::LogLines {
public:
    LogLines() : ::LogLines(Qk::Core::LevelTrace) { Core::setLogState(2, Qk::Core::LevelTrace); }
    ~LogLines() { Core::setLogState(-1, Qk::Core::LevelWarning); }
};

// A blocking loopback client that writes exactly the bytes it is given.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        int one = 1;
        if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool write(const QByteArray& bytes) {
        int done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += int(n);
        }
        return true;
    }
    // What the server sent, as far as it has arrived (no wait).
    QByteArray readAvailable() {
        QByteArray out;
        char buf[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) != 1) break;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                peerClosed_ = true;
                break;
            }
            out.append(buf, int(n));
        }
        return out;
    }
    // The server closed its end (seen by the last read).
    bool peerClosed() {
        readAvailable();
        return peerClosed_;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool peerClosed_ = false;
};

// A message as a test keeps it: the version and every key, sorted, values
// in brackets, so both readers' results compare as text.
inline QString summary(quint16 version, const QMap<QString, QString>& fields) {
    QStringList parts{QStringLiteral("v%1").arg(version)};
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        parts << QStringLiteral("%1=[%2]").arg(it.key(), it.value());
    return parts.join(QLatin1Char(' '));
}

inline QString summary(const Tav::Drex::Mgr::DrexmgrMessage& message) {
    QMap<QString, QString> fields;
    for (auto it = message.fields().constBegin(); it != message.fields().constEnd(); ++it)
        fields.insert(it.key(), it.value());
    return summary(message.version(), fields);
}

// A worker as the management server sees it: records the connection and the
// summary of the first message it is handed, and later messages on it.
class RecordingWorker : public QObject, public Core::IMgmtConnectionOwner {
    Q_OBJECT
public:
    using QObject::QObject;
    void setMgmtConnection(QPointer<Tav::Drex::Mgr::DrexmgrConnection> connection,
                           Tav::Drex::Mgr::DrexmgrMessage* message) override {
        ++adoptions;
        this->connection = connection;
        messages << summary(*message);
        types << message->type();
        if (connection)
            connect(connection.data(), &Tav::Drex::Mgr::DrexmgrConnection::messageReceived, this,
                    &RecordingWorker::onMessage);
        if (onEach) onEach(*message);
    }

    int adoptions = 0;
    QPointer<Tav::Drex::Mgr::DrexmgrConnection> connection;
    QStringList messages;
    QStringList types;
    // Called for every message, the first one included.
    std::function<void(const Tav::Drex::Mgr::DrexmgrMessage&)> onEach;

private slots:
    void onMessage(Tav::Drex::Mgr::DrexmgrConnection*, Tav::Drex::Mgr::DrexmgrMessage* message) {
        messages << summary(*message);
        types << message->type();
        if (onEach) onEach(*message);
    }
};

}  // namespace drexmgrtest
