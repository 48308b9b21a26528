// The peer connection: endpoints, the orderly close, the socket's peer
// address and the SSH client taken from the environment.
#include "connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sync_logger.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_thread.h"

namespace {

// The peer link carries small messages, each often answered by another:
// with Nagle's algorithm a message written while the previous one waits
// for its acknowledgement would wait for it too, and the far end delays
// that acknowledgement (up to 40 ms on Linux) when it has nothing to send.
// Other descriptors (pipes of a tunnel, a local socket) are left as they are.
void Send_without_delay(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        tv_log_err("The peer link's socket keeps Nagle's delay: errno %d", errno);
}

// The numeric text and host-order port of a socket address; false for a
// family that has no numeric address.
bool Address_text(const sockaddr_storage& address, std::string& text, int32_t* port) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        if (!inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer)) return false;
        if (port) *port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (!inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer)) return false;
        if (port) *port = ntohs(v6->sin6_port);
    } else {
        return false;
    }
    text = buffer;
    return true;
}

}  // namespace

size_t Peer_input::Take(uint8_t* out, size_t n) {
    const size_t taken = n < Size() ? n : Size();
    if (taken == 0) return 0;
    std::memcpy(out, Data(), taken);
    begin_ += taken;
    if (begin_ == end_) begin_ = end_ = 0;
    return taken;
}

int Peer_input::Read_from(tv_feed* feed, size_t& got) {
    got = 0;
    // The kept bytes move to the front, so that the read has the rest.
    if (begin_ > 0) {
        std::memmove(bytes_.get(), Data(), Size());
        end_ -= begin_;
        begin_ = 0;
    }
    const tv_err_t rc = tv_feed_read(feed, bytes_.get() + end_, kCapacity - end_, &got);
    if (rc == TV_OK) end_ += got;
    return rc;
}

bool Connection::Input_nonblocking() {
    if (input_nonblocking_ < 0) {
        const tv_feed* feed = Feed();
        const int mode = feed ? fcntl(feed->rd.fd, F_GETFL) : -1;
        input_nonblocking_ = mode >= 0 && (mode & O_NONBLOCK) != 0 ? 1 : 0;
    }
    return input_nonblocking_ == 1;
}

Connection::Connection(tv_sock sock, const Connection_endpoint& local, const Connection_endpoint& remote)
    : logger_(new Sync_logger("Connection")), local_(local), remote_(remote) {
    TV_IGNORE_RESULT(tv_feed_init_socket(&own_feed_, sock, sock), "fails only for a null feed, never passed here");
    feed_ = &own_feed_;
    owns_feed_ = true;
    Send_without_delay(sock.fd);
}

Connection::Connection(tv_feed* feed, const Connection_endpoint& remote)
    : logger_(new Sync_logger("Connection")), feed_(feed), remote_(remote) {
    if (!feed_) return;
    Send_without_delay(feed_->wr.fd);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // A channel over pipes has no socket address: the local end stays unknown.
    if (getsockname(feed_->rd.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        Address_text(address, local_.host, &local_.port);
}

Connection::~Connection() {
    if (state_ == STATE_OPEN) Close();
    if (owns_feed_) TV_IGNORE_RESULT(tv_feed_destroy(&own_feed_), "tear-down: nothing is left to do if it fails");
}

tv_feed* Connection::Feed() {
    if (owns_feed_ && own_feed_.rd.fd < 0) return nullptr;
    return feed_;
}

bool Connection::Is_usable() {
    const tv_feed* feed = Feed();
    return state_ == STATE_OPEN && feed && feed->rd.fd >= 0 && feed->wr.fd >= 0;
}

std::string Connection::Endpoint_text() const {
    return "[" + local_.host + "/" + std::to_string(local_.port) + "<-->" + remote_.host + "/" +
           std::to_string(remote_.port) + "]";
}

void Connection::Close() {
    if (state_ != STATE_OPEN) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Invalid socket state while closing connection";
        return;
    }
    tv_err_t rc = TV_EINVAL;
    if (feed_) {
        auto hold = Io_hold();
        rc = tv_feed_flush(feed_);
    }
    for (int attempt = 1; rc == TV_EWOULDBLOCK && attempt < kFlushAttempts; ++attempt) {
        TV_IGNORE_RESULT(tv_sleep_ms(kFlushRetryMs), "an interrupted sleep only shortens the wait");
        auto hold = Io_hold();
        rc = tv_feed_flush(feed_);
    }
    if (rc != TV_OK) {
        state_ = STATE_FLUSH_FAILED;
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
            << "peer connection may be already closed. " << Endpoint_text() << ": " << (feed_ ? feed_->err_text : "");
    } else {
        state_ = STATE_CLOSED;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Closed peer connection: " << Endpoint_text();
    }
    if (owns_feed_) {
        // One descriptor serves both directions: closing it once is enough.
        TV_IGNORE_RESULT(tv_sock_close(&own_feed_.rd), "closing after use or on a failure path: nothing to recover");
        own_feed_.wr.fd = -1;
    }
}

std::ostream& operator<<(std::ostream& out, const Connection& connection) { return out << connection.Endpoint_text(); }

int Get_peer_address(tv_sock sock, std::string& address) {
    address.clear();
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(sock.fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return tv_err_last();
    // A socket pair has a peer but no numeric address.
    if (!Address_text(peer, address, nullptr)) return TV_EAFNOSUPPORT;
    return 0;
}

int Get_ssh_client(std::string& address, int& port) {
    static const char* const kNames[] = {"SSH_CLIENT", "SSH2_CLIENT", "SSH_CONNECTION", "SSH2_CONNECTION"};
    const char* value = nullptr;
    for (const char* name : kNames) {
        value = getenv(name);
        if (value) break;
    }
    if (!value) return TV_ENOENT;
    tv_log_dbg("ssh client ipcharstr [%s]", value);
    const char* space = strchr(value, ' ');
    address.assign(value, space ? static_cast<size_t>(space - value) : strlen(value));
    port = space ? static_cast<int>(strtol(space + 1, nullptr, 10)) : 0;
    return 0;
}

bool To_tv_sockaddr(const sockaddr_storage& in, tv_sockaddr& out) {
    out = tv_sockaddr{};
    if (in.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&in);
        out.family = TV_AF_INET;
        out.port = v4->sin_port;
        out.ipv4 = v4->sin_addr.s_addr;
        return true;
    }
    if (in.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&in);
        out.family = TV_AF_INET6;
        out.port = v6->sin6_port;
        std::memcpy(out.ipv6, &v6->sin6_addr, sizeof out.ipv6);
        return true;
    }
    return false;
}
