// What the pub-sub tests and the benchmark share: a plain local-socket
// client on the calling thread that reads while the Qt event loop runs, and
// a publisher that records what reached it.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Pubsub.h"

namespace pubsubtest {

class LocalClient {
public:
    explicit LocalClient(const QString& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = path.toLocal8Bit();
        std::memcpy(addr.sun_path, p.constData(), std::min<size_t>(p.size(), sizeof addr.sun_path - 1));
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~LocalClient() {
        if (m_fd >= 0) close(m_fd);
    }
    bool connected() const { return m_fd >= 0; }
    bool send(const QByteArray& bytes) {
        return m_fd >= 0 && ::send(m_fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    bool sendText(const QString& text) { return send(Core::PubsubWorker::buildFrame(text)); }

    // Runs the event loop until a whole frame arrived (its text), the peer
    // closed, or a generous bound passed.
    bool readFrame(QString* text, int boundMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (Core::PubsubWorker::takeFrame(m_buffer, text) == Core::PubsubWorker::FrameRead::Complete) return true;
            if (m_closed || clock.elapsed() > boundMs) return false;
            pump();
        }
    }
    // Runs the event loop for a while and tells whether the peer closed.
    bool waitClosed(int boundMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!m_closed && clock.elapsed() < boundMs) pump();
        return m_closed;
    }
    // Everything received and not yet taken as a frame.
    const QByteArray& pending() const { return m_buffer; }
    // Lets the event loop run about the given time, reading meanwhile.
    void idle(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) pump();
    }
    int fd() const { return m_fd; }

private:
    void pump() {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) return;
        char buf[65536];
        const ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            m_buffer.append(buf, static_cast<int>(n));
        else if (n == 0)
            m_closed = true;
    }

    int m_fd = -1;
    bool m_closed = false;
    QByteArray m_buffer;
};

// Answers every message with a plain response and keeps what it got.
class RecordingPublisher : public Core::Publisher {
public:
    std::shared_ptr<Core::PubsubMessage> onPubsubMessage(std::shared_ptr<Core::PubsubMessage> message) override {
        received.push_back(message);
        if (answerTooLong) {
            auto big = std::make_shared<Core::PubsubResponse>();
            big->data.assign(40000, 'x');
            return big;
        }
        return std::make_shared<Core::PubsubResponse>();
    }
    std::vector<std::shared_ptr<Core::PubsubMessage>> received;
    bool answerTooLong = false;
};

}  // namespace pubsubtest
