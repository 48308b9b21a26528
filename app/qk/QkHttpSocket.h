// One accepted connection of the embedded HTTP server, read and written at
// its descriptor, and the set that watches a server's connections through
// one epoll descriptor. A connection then costs its accept, one epoll_ctl,
// its reads and writes and its close: nothing is registered with the event
// loop per connection, and nothing is asked of the kernel that the accept
// already told.
//
// Thread rule: a socket is used on the thread it lives on. It is watched
// only while it lives on its set's thread; on another (a worker's) it is
// written directly, and what the kernel does not take then leaves once it is
// back. A set is changed only on the thread that made it, except that any
// thread may hand it a socket that came back (under its lock); any thread
// may hold it.
#pragma once

#include <sys/socket.h>

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace Qk {
namespace Net {
namespace Http {

class SocketSet;

// The one object that serves a socket, told of what happens on it by direct
// calls: a signal link each would cost more than the rest of a connection's
// set-up. It is told first; the socket's signals then go out to any other
// receiver. Its calls never delete the socket.
class SocketListener {
public:
    virtual void socketReadyRead() = 0;
    virtual void socketDisconnected() = 0;
    virtual void socketError(QAbstractSocket::SocketError error) = 0;

protected:
    ~SocketListener() = default;
};

class HttpSocket : public QObject {
    Q_OBJECT
public:
    // Takes the connected descriptor (non-blocking) and closes it at the
    // end. own is the local end, AF_UNSPEC when the caller does not know it.
    // Nothing is read or watched before start().
    HttpSocket(int fd, const sockaddr_storage& peer, const sockaddr_storage& own, std::shared_ptr<SocketSet> set,
               QObject* parent = nullptr);
    ~HttpSocket() override;

    // Called once the owner listens to the signals. With readFirst, what
    // already arrived is read at once (a request usually comes with its
    // connection, and is then served without the descriptor ever joining
    // the set); the set then watches what is still open.
    void start(bool readFirst);

    // -1 once closed.
    int descriptor() const { return m_fd; }
    bool isConnected() const { return m_state == Connected; }
    const sockaddr_storage& peerEnd() const { return m_peer; }
    const sockaddr_storage& ownEnd() const { return m_own; }
    QHostAddress peerAddress() const;
    QString peerAddressText() const;  // as peerAddress().toString() gives it
    quint16 peerPort() const;

    // What arrived and was not taken yet.
    qint64 bytesAvailable() const { return m_in.size(); }
    QByteArray readAll();
    // Sends what the kernel takes now and keeps the rest, in order, for
    // when the peer has read; -1 when not connected.
    qint64 write(const char* data, qint64 size);
    qint64 bytesToWrite() const;
    // Sends what the kernel takes of the kept bytes now, never waiting.
    void flush();
    // Closes once the kept bytes are out (at once when there are none) and
    // then emits disconnected(); what the peer still sends is not read.
    void disconnectFromHost();
    // Closes at once, dropping kept bytes; disconnected() when it was open.
    void abort();
    QString errorString() const;
    // Moves this to the thread; back on its set's thread it is watched
    // again, from that thread's loop when another thread moves it.
    void moveTo(QThread* thread);
    // The listener lives on this socket's thread and moves with it; null
    // stops the calls.
    void setListener(SocketListener* listener) { m_listener = listener; }

signals:
    // Bytes arrived; readAll takes them.
    void readyRead();
    void disconnected();
    // Before disconnected() when the peer closed or the connection failed.
    void errorOccurred(QAbstractSocket::SocketError error);

protected:
    bool event(QEvent* event) override;

private:
    friend class SocketSet;
    enum State { Connected, Closing, Unconnected };
    // What the set saw on the descriptor.
    void onEvents(std::uint32_t events);
    // Joins the set when started and living on its thread.
    void watch();
    void readIn();
    // Sends kept bytes until none are left (0) or the kernel takes no more
    // (the error number: EAGAIN when full).
    int sendPending();
    // Sends kept bytes; false after a failure that ended the connection.
    bool sendKept();
    void wantWrite(bool on);
    void closeDescriptor();
    // Ends the connection after a failure or the peer's close.
    void fail(QAbstractSocket::SocketError error, int code);
    // The listener, then the signal.
    void tellReadyRead();
    void tellDisconnected();
    void tellError(QAbstractSocket::SocketError error);

    int m_fd;
    State m_state = Connected;
    sockaddr_storage m_peer;
    sockaddr_storage m_own;
    std::shared_ptr<SocketSet> m_set;
    SocketListener* m_listener = nullptr;
    bool m_started = false;
    bool m_watched = false;
    bool m_writeWatched = false;
    int m_errno = 0;
    QByteArray m_in;
    QByteArray m_out;
    int m_outSent = 0;  // of m_out, already sent
};

// The sockets of one thread under one epoll descriptor; its owner watches
// descriptor() for reading and calls dispatch().
class SocketSet {
public:
    SocketSet();
    ~SocketSet();
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    // -1 when the kernel gave none: sockets are then never watched.
    int descriptor() const { return m_epoll; }
    QThread* thread() const { return m_thread; }
    // Delivers what is ready, a bounded batch per call.
    void dispatch();

private:
    friend class HttpSocket;
    // A socket moved back to this set's thread by another thread: watched
    // from the set's next dispatch, which the wake-up descriptor brings.
    void arrive(HttpSocket* socket);
    // Forgets a socket that arrived and goes before it was watched.
    void forgetArrival(HttpSocket* socket);
    bool add(HttpSocket* socket, bool read, bool write);
    bool change(HttpSocket* socket, bool read, bool write);
    // Out of the set; unregister is false when the descriptor is about to
    // close (which leaves the epoll set by itself).
    void remove(HttpSocket* socket, bool unregister);
    static constexpr int kEventBatch = 64;

    struct Entry {
        HttpSocket* socket = nullptr;
        std::uint32_t serial = 0;
    };
    int m_epoll;
    int m_wake;  // eventfd in the epoll set, written by arrive()
    QThread* const m_thread;
    std::mutex m_arrivalsLock;
    std::vector<HttpSocket*> m_arrivals;
    std::uint32_t m_serial = 0;
    // By descriptor number: the serial tells a descriptor reused within a
    // batch from the one the event was for.
    std::vector<Entry> m_entries;
};

}  // namespace Http
}  // namespace Net
}  // namespace Qk
