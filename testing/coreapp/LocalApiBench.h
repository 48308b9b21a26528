// Client ends shared by the benchmarks of the local API: one HTTP request on
// a fresh loopback connection, a connection to the pub-sub socket and one
// frame's round trip over it, and the median of a sample. Blocking calls,
// for the benchmark's own client threads.
#pragma once

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Pubsub.h"

namespace Tavela::Testing {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One request on a fresh loopback connection to port: the size of the
// whole answer when it is a 200, else 0.
inline size_t httpRequestOnce(quint16 port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t size = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[8192];
        std::string got;
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        if (got.compare(0, 12, "HTTP/1.1 200") == 0) size = got.size();
    }
    close(fd);
    return size;
}

// A connected local socket, or -1.
inline int connectLocal(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    std::strncpy(addr.sun_path, p.constData(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends one pub-sub frame and reads one whole frame back.
inline bool roundTrip(int fd, const QByteArray& frame) {
    if (send(fd, frame.constData(), frame.size(), MSG_NOSIGNAL) != frame.size()) return false;
    QByteArray buffer;
    char chunk[65536];
    for (;;) {
        if (Core::PubsubWorker::takeFrame(buffer, nullptr) == Core::PubsubWorker::FrameRead::Complete) return true;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<int>(n));
    }
}

}  // namespace Tavela::Testing
