// The descriptor-level connection and the epoll set that watches them.
#include "QkHttpSocket.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QEvent>
#include <QThread>

#include <algorithm>
#include <cerrno>

namespace Qk {
namespace Net {
namespace Http {

namespace {

// Read per wake-up before others get their turn: a large body arrives over
// several, a head in one.
constexpr qint64 kReadPerWake = 256 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
// Sent bytes are cut from the front of what is kept only past this much,
// so a large answer is not moved once per partial send.
constexpr int kCompactAfter = 1024 * 1024;
// The epoll key of the set's wake-up descriptor; a socket's key holds its
// descriptor number below 2^32 and a serial from 1 above.
constexpr std::uint64_t kWakeKey = 0;

QAbstractSocket::SocketError errorFor(int code) {
    return code == ECONNRESET || code == EPIPE ? QAbstractSocket::RemoteHostClosedError : QAbstractSocket::NetworkError;
}

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

}  // namespace

// ---- HttpSocket

HttpSocket::HttpSocket(int fd, const sockaddr_storage& peer, const sockaddr_storage& own,
                       std::shared_ptr<SocketSet> set, QObject* parent)
    : QObject(parent), m_fd(fd), m_peer(peer), m_own(own), m_set(std::move(set)) {
    if (m_fd < 0) m_state = Unconnected;
}

void HttpSocket::start(bool readFirst) {
    m_started = true;
    // A read that finds nothing costs one system call; registering and
    // waking up for a request that is already there cost more.
    if (readFirst && m_state == Connected) readIn();
    watch();
}

HttpSocket::~HttpSocket() {
    if (m_set && thread() == m_set->thread()) m_set->forgetArrival(this);
    closeDescriptor();
}

QHostAddress HttpSocket::peerAddress() const { return QHostAddress(reinterpret_cast<const sockaddr*>(&m_peer)); }

QString HttpSocket::peerAddressText() const {
    // An IPv4 peer, as nearly every loopback one is, is written straight
    // from its four bytes: the same dotted text without building an address
    // object first.
    if (m_peer.ss_family == AF_INET) {
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(&m_peer)->sin_addr);
        char text[16];
        int size = 0;
        for (int i = 0; i < 4; ++i) {
            if (i > 0) text[size++] = '.';
            const unsigned byte = bytes[i];
            if (byte >= 100) text[size++] = static_cast<char>('0' + byte / 100);
            if (byte >= 10) text[size++] = static_cast<char>('0' + byte / 10 % 10);
            text[size++] = static_cast<char>('0' + byte % 10);
        }
        return QString::fromLatin1(text, size);
    }
    return peerAddress().toString();
}

quint16 HttpSocket::peerPort() const {
    if (m_peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&m_peer)->sin_port);
    if (m_peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_peer)->sin6_port);
    return 0;
}

QByteArray HttpSocket::readAll() {
    QByteArray bytes;
    bytes.swap(m_in);
    return bytes;
}

qint64 HttpSocket::bytesToWrite() const { return m_out.size() - m_outSent; }

qint64 HttpSocket::write(const char* data, qint64 size) {
    if (m_state != Connected) return -1;
    qint64 done = 0;
    // Straight to the kernel while nothing kept must leave first.
    while (bytesToWrite() == 0 && done < size) {
        const ssize_t n = ::send(m_fd, data + done, static_cast<size_t>(size - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && wouldBlock(errno)) break;
        // The peer is gone: the bytes are dropped, as they would be had they
        // been kept, and the set reports the failure from the event loop
        // (never from inside a writer).
        m_errno = n < 0 ? errno : EPIPE;
        return size;
    }
    if (done < size) {
        m_out.append(data + done, static_cast<int>(size - done));
        wantWrite(true);
    }
    return size;
}

int HttpSocket::sendPending() {
    while (bytesToWrite() > 0) {
        const ssize_t n =
            ::send(m_fd, m_out.constData() + m_outSent, static_cast<size_t>(bytesToWrite()), MSG_NOSIGNAL);
        if (n > 0) {
            m_outSent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? errno : EPIPE;
    }
    m_out.clear();
    m_outSent = 0;
    wantWrite(false);
    return 0;
}

void HttpSocket::flush() {
    if (m_state == Unconnected) return;
    // Full, or failed: the set sees either and goes on from there.
    sendPending();
}

bool HttpSocket::sendKept() {
    const int code = sendPending();
    if (wouldBlock(code)) {
        if (m_outSent > kCompactAfter && m_outSent > m_out.size() / 2) {
            m_out.remove(0, m_outSent);
            m_outSent = 0;
        }
        return true;
    }
    if (code != 0) {
        fail(errorFor(code), code);
        return false;
    }
    if (m_state == Closing) {
        closeDescriptor();
        tellDisconnected();
        return false;
    }
    return true;
}

void HttpSocket::disconnectFromHost() {
    if (m_state != Connected) return;
    if (bytesToWrite() > 0) {
        // What the peer still sends is no longer read: only the kept bytes
        // are waited for.
        m_state = Closing;
        if (m_watched) m_set->change(this, false, true);
        m_writeWatched = true;
        return;
    }
    closeDescriptor();
    tellDisconnected();
}

void HttpSocket::abort() {
    const bool open = m_state != Unconnected;
    closeDescriptor();
    if (open) tellDisconnected();
}

QString HttpSocket::errorString() const { return m_errno ? qt_error_string(m_errno) : QString(); }

bool HttpSocket::event(QEvent* event) {
    // Sent on the thread being left: out of its set now.
    if (event->type() == QEvent::ThreadChange && m_watched) {
        m_set->remove(this, true);
        m_watched = false;
    }
    return QObject::event(event);
}

void HttpSocket::moveTo(QThread* thread) {
    moveToThread(thread);
    if (!m_set || thread != m_set->thread()) return;
    // Handed over under the set's lock, not by a posted call: the set's
    // thread then sees everything this thread wrote here.
    if (QThread::currentThread() == thread)
        watch();
    else if (m_fd >= 0)
        m_set->arrive(this);
}

void HttpSocket::watch() {
    if (!m_started || m_fd < 0 || m_watched || !m_set || m_set->descriptor() < 0 || thread() != m_set->thread()) return;
    const bool write = bytesToWrite() > 0;
    m_watched = m_set->add(this, m_state == Connected, write);
    m_writeWatched = write;
}

void HttpSocket::wantWrite(bool on) {
    if (m_writeWatched == on) return;
    m_writeWatched = on;
    if (m_watched) m_set->change(this, m_state == Connected, on);
}

void HttpSocket::onEvents(std::uint32_t events) {
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && bytesToWrite() > 0) {
        if (!sendKept()) return;  // closed, and told
    }
    if (m_state == Connected && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) readIn();
}

void HttpSocket::readIn() {
    char chunk[kReadChunk];
    qint64 got = 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_in.append(chunk, static_cast<int>(n));
            got += n;
            // A short read took all there was: asking again would only
            // hear that nothing is left.
            if (static_cast<size_t>(n) < sizeof chunk || got >= kReadPerWake) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && wouldBlock(errno)) break;
        // The peer closed or the connection failed; what came before it is
        // delivered first.
        const int code = n < 0 ? errno : 0;
        if (got > 0) {
            tellReadyRead();
            if (m_state != Connected) return;
        }
        fail(code ? errorFor(code) : QAbstractSocket::RemoteHostClosedError, code);
        return;
    }
    if (got > 0) tellReadyRead();
}

void HttpSocket::fail(QAbstractSocket::SocketError error, int code) {
    if (code) m_errno = code;
    closeDescriptor();
    tellError(error);
    tellDisconnected();
}

void HttpSocket::tellReadyRead() {
    if (m_listener) m_listener->socketReadyRead();
    emit readyRead();
}

void HttpSocket::tellDisconnected() {
    if (m_listener) m_listener->socketDisconnected();
    emit disconnected();
}

void HttpSocket::tellError(QAbstractSocket::SocketError error) {
    if (m_listener) m_listener->socketError(error);
    emit errorOccurred(error);
}

void HttpSocket::closeDescriptor() {
    m_state = Unconnected;
    m_out.clear();
    m_outSent = 0;
    if (m_fd < 0) return;
    // Closing takes the descriptor out of the epoll set as well.
    if (m_watched) m_set->remove(this, false);
    m_watched = false;
    ::close(m_fd);
    m_fd = -1;
}

// ---- SocketSet

SocketSet::SocketSet()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_thread(QThread::currentThread()) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    // Without its wake-up a set could not take sockets back from workers.
    if (m_epoll >= 0 && (m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0)) {
        ::close(m_epoll);
        m_epoll = -1;
    }
}

SocketSet::~SocketSet() {
    if (m_epoll >= 0) ::close(m_epoll);
    if (m_wake >= 0) ::close(m_wake);
}

void SocketSet::arrive(HttpSocket* socket) {
    {
        std::lock_guard<std::mutex> hold(m_arrivalsLock);
        m_arrivals.push_back(socket);
    }
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_wake, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void SocketSet::forgetArrival(HttpSocket* socket) {
    std::lock_guard<std::mutex> hold(m_arrivalsLock);
    m_arrivals.erase(std::remove(m_arrivals.begin(), m_arrivals.end(), socket), m_arrivals.end());
}

bool SocketSet::add(HttpSocket* socket, bool read, bool write) {
    const int fd = socket->m_fd;
    epoll_event event{};
    event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    if (++m_serial == 0) ++m_serial;  // never the wake-up's key
    event.data.u64 = (static_cast<std::uint64_t>(m_serial) << 32) | static_cast<std::uint32_t>(fd);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    if (static_cast<size_t>(fd) >= m_entries.size()) m_entries.resize(static_cast<size_t>(fd) + 64);
    m_entries[static_cast<size_t>(fd)] = {socket, m_serial};
    return true;
}

bool SocketSet::change(HttpSocket* socket, bool read, bool write) {
    const int fd = socket->m_fd;
    epoll_event event{};
    event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    event.data.u64 =
        (static_cast<std::uint64_t>(m_entries[static_cast<size_t>(fd)].serial) << 32) | static_cast<std::uint32_t>(fd);
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

void SocketSet::remove(HttpSocket* socket, bool unregister) {
    const int fd = socket->m_fd;
    if (unregister) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    if (static_cast<size_t>(fd) < m_entries.size() && m_entries[static_cast<size_t>(fd)].socket == socket)
        m_entries[static_cast<size_t>(fd)] = Entry();
}

void SocketSet::dispatch() {
    if (m_epoll < 0) return;
    epoll_event events[kEventBatch];
    int count;
    do {
        count = ::epoll_wait(m_epoll, events, kEventBatch, 0);
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == kWakeKey) {
            std::uint64_t count;
            while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
            }
            std::vector<HttpSocket*> arrived;
            {
                std::lock_guard<std::mutex> hold(m_arrivalsLock);
                arrived.swap(m_arrivals);
            }
            for (HttpSocket* socket : arrived) socket->watch();
            continue;
        }
        const auto fd = static_cast<size_t>(events[i].data.u64 & 0xffffffffu);
        const auto serial = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
        // Looked up now, not before the batch: an earlier event's receiver
        // may have closed or deleted this one.
        if (fd >= m_entries.size() || !m_entries[fd].socket || m_entries[fd].serial != serial) continue;
        m_entries[fd].socket->onEvents(events[i].events);
    }
}

}  // namespace Http
}  // namespace Net
}  // namespace Qk

#include "moc_QkHttpSocket.cpp"
