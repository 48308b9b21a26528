// Accepting, the peer check, dispatch by the longest registered prefix and
// the deletion sweep of finished connections.
#include "QkHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QTimer>
#include <QUrl>
#include <QVarLengthArray>

#include "Logger.h"
#include "plat_peer.h"

namespace Qk {
namespace Net {
namespace Http {

using namespace Qk::Core;

// Answered connections that wait for the event loop: they go when it
// deletes this, together. The loop level it was posted at is kept, since a
// deferred deletion waits for the loop that posted it; a connection that
// ends at another level gets a deletion of its own level, as its own
// deleteLater would have.
class EndedConnections : public QObject {
public:
    explicit EndedConnections(int loopLevel) : m_loopLevel(loopLevel) {}
    ~EndedConnections() override {
        for (HttpConnection* connection : m_connections) delete connection;
    }
    int loopLevel() const { return m_loopLevel; }
    void add(HttpConnection* connection) { m_connections.push_back(connection); }

private:
    const int m_loopLevel;
    std::vector<HttpConnection*> m_connections;
};

bool isPeerInSameSession(QAbstractSocket* socket) {
    if (!socket || socket->socketDescriptor() < 0) return false;
    // Fails closed: a peer whose owner cannot be told is refused.
    return plat_peer_check(static_cast<int>(socket->socketDescriptor())) == PLAT_PEER_SAME;
}

QVector<int> peerVerdicts(const QVector<HttpSocket*>& sockets, const std::vector<int>& serverEnds) {
    // Fails closed: a peer whose owner cannot be told is refused, and so is
    // a socket without a descriptor.
    QVector<int> verdicts(sockets.size(), PLAT_PEER_UNKNOWN);
    // A batch at a time, on the stack: lists the size of an accept batch
    // are each large enough for the allocator to tidy all its freed small
    // blocks first, once per list.
    constexpr int kBatch = 64;
    int fds[kBatch], at[kBatch], found[kBatch];
    // Both ends as the accept told them: asking again would cost two more
    // system calls each.
    sockaddr_storage own[kBatch], peer[kBatch];
    for (int from = 0; from < sockets.size(); from += kBatch) {
        size_t n = 0;
        for (int i = from; i < sockets.size() && i < from + kBatch; ++i) {
            if (!sockets[i] || sockets[i]->descriptor() < 0) continue;
            fds[n] = sockets[i]->descriptor();
            own[n] = sockets[i]->ownEnd();
            peer[n] = sockets[i]->peerEnd();
            found[n] = PLAT_PEER_UNKNOWN;
            at[n++] = i;
        }
        plat_peer_check_all_ends(fds, own, peer, found, n, serverEnds.data(), serverEnds.size());
        for (size_t k = 0; k < n; ++k) verdicts[at[k]] = found[k];
    }
    return verdicts;
}

HttpServer::HttpServer(QTcpServer* tcpServer) : m_errorFactory(new ErrorHandlerFactory()), m_tcpServer(tcpServer) {
    m_ownEnd.ss_family = AF_UNSPEC;
    if (m_sockets->descriptor() < 0)
        httpLog(LevelError, QStringLiteral("%1 server: no epoll descriptor (%2); connections are not served")
                                .arg(protocolName(), qt_error_string(errno)));
    startAccepting();
}

HttpServer::~HttpServer() {
    // Connections still open, or closed and not yet swept, end with the
    // server. Cut from it first: a socket closing in the deletion reports
    // back here. An exchange still open is cut off, not answered: its
    // handler never gave an answer. One whose handler still runs on a worker
    // thread is deleted there, once it has come back.
    const QList<HttpConnection*> left = m_active + m_awaitingDeletion;
    m_active.clear();
    m_awaitingDeletion.clear();
    for (HttpConnection* connection : left) {
        disconnect(connection, nullptr, this, nullptr);
        if (connection->thread() != thread()) {
            connection->deleteLater();
            continue;
        }
        connection->cutFromServer();
        if (!connection->isFinished() && connection->socket()) connection->socket()->abort();
        if (connection->isDispatching())
            connection->release();
        else
            delete connection;
    }
    stopAccepting();
    delete m_socketsReady;
    m_workerThreads->shutDown();
    if (!m_tcpServer->parent()) delete m_tcpServer;
    delete m_errorFactory;
    qDeleteAll(m_handlers);
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) {
    const bool ok = m_tcpServer->listen(address, port);
    if (ok) startAccepting();
    if (ok)
        httpLog(LevelDebug, QStringLiteral("%1 server listening on %2:%3.")
                                .arg(protocolName(), m_tcpServer->serverAddress().toString())
                                .arg(m_tcpServer->serverPort()));
    else
        httpLog(
            LevelError,
            QStringLiteral("%1 server failed to listen on %2:%3.").arg(protocolName(), address.toString()).arg(port));
    return ok;
}

void HttpServer::close() {
    const QList<HttpConnection*> open = m_active;
    m_active.clear();
    for (HttpConnection* connection : open) {
        // Cut first: a socket that closes at once reports back at once, and
        // the report would file the connection for a second deletion.
        disconnect(connection, nullptr, nullptr, nullptr);
        if (connection->thread() == thread()) connection->cutFromServer();
        // A connection whose handler still runs on a worker thread belongs to
        // that thread, and so does its socket: it is not touched from here.
        // It comes back to this thread when the handler returns, and its
        // deletion, posted below, ends the socket then.
        if (connection->thread() == thread() && connection->socket()) connection->socket()->disconnectFromHost();
        connection->release();
    }
    stopAccepting();
    m_tcpServer->close();
}

void HttpServer::startAccepting() {
    if (m_acceptReady || !m_tcpServer->isListening() || m_sockets->descriptor() < 0) return;
    // Made here, not with the server: an event loop may not exist before.
    if (!m_socketsReady) {
        m_socketsReady = new QSocketNotifier(m_sockets->descriptor(), QSocketNotifier::Read, this);
        connect(m_socketsReady, &QSocketNotifier::activated, this, [this] { m_sockets->dispatch(); });
    }
    m_tcpServer->pauseAccepting();
    m_addressText = m_tcpServer->serverAddress().toString();
    m_portText = QString::number(m_tcpServer->serverPort());
    const int listener = static_cast<int>(m_tcpServer->socketDescriptor());
    // Every connection's local end is the listener's own when it listens on
    // one address; on a wildcard the check asks each socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    m_ownEnd = sockaddr_storage{};
    m_ownEnd.ss_family = AF_UNSPEC;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        const bool one = (bound.ss_family == AF_INET &&
                          reinterpret_cast<sockaddr_in*>(&bound)->sin_addr.s_addr != htonl(INADDR_ANY)) ||
                         (bound.ss_family == AF_INET6 &&
                          !IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr));
        if (one) m_ownEnd = bound;
    }
    m_acceptReady = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(m_acceptReady, &QSocketNotifier::activated, this, &HttpServer::onNewConnection);
}

void HttpServer::stopAccepting() {
    // Before the listener closes: a notifier on a closed descriptor would
    // wake the loop without end.
    delete m_acceptReady;
    m_acceptReady = nullptr;
}

bool HttpServer::registerHandler(const QString& path, HandlerFactory* factory) {
    if (m_handlers.contains(path)) {
        httpLog(LevelWarning,
                QStringLiteral("An existing %1 handler is already registered for path: %2").arg(protocolName(), path));
        return false;
    }
    m_handlers.insert(path, factory);
    httpLog(LevelDebug, QStringLiteral("Registered %1 handler for path: %2").arg(protocolName(), path));
    return true;
}

QHostAddress HttpServer::serverAddress() const { return m_tcpServer->serverAddress(); }
quint16 HttpServer::serverPort() const { return m_tcpServer->serverPort(); }
QAbstractSocket::SocketError HttpServer::serverError() const { return m_tcpServer->serverError(); }
QString HttpServer::errorString() const { return m_tcpServer->errorString(); }

void HttpServer::refuse(HttpSocket* socket, quint16 status) {
    // Connected first: a disconnect without pending bytes is immediate.
    connect(socket, &HttpSocket::disconnected, socket, &QObject::deleteLater);
    auto* response = new HttpResponse(socket, socket);
    response->open(QIODevice::WriteOnly);
    response->setStatusCode(status);
    response->close();
    // Watched only for what the kernel did not take of the answer; the
    // peer's bytes are never read.
    socket->start(false);
}

void HttpServer::takeBacklog(QVector<HttpSocket*>& sockets) {
    if (!m_acceptReady) return;
    const int listener = static_cast<int>(m_tcpServer->socketDescriptor());
    while (sockets.size() < kBacklogBatch) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            ++m_acceptedCount;
            sockets.append(new HttpSocket(fd, peer, m_ownEnd, m_sockets, m_tcpServer));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;  // this one left already; the next may wait
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays queued; the listener would stay readable
            // and wake the loop on every pass until a descriptor is free.
            httpLog(LevelWarning,
                    QStringLiteral("%1 server cannot accept now: %2").arg(protocolName(), qt_error_string(errno)));
            m_acceptReady->setEnabled(false);
            QTimer::singleShot(kAcceptRestMs, this, [this] {
                if (m_acceptReady) m_acceptReady->setEnabled(true);
            });
        }
        return;  // none left
    }
}

void HttpServer::onNewConnection() {
    // Everything queued is taken, up to a batch, also after a refusal, so
    // none waits for the next connection to come; with the peer check,
    // their peers are checked together, which costs about what checking one
    // does.
    QVector<HttpSocket*> sockets;
    takeBacklog(sockets);
    if (sockets.isEmpty()) return;
    QVector<int> verdicts(sockets.size(), PLAT_PEER_SAME);
    if (m_sameSessionOnly) {
        // The sockets of connections still open are server ends too: the
        // check looks for client ends among this process's descriptors, and
        // looks at these last. Their numbers as accepted, so no socket on a
        // worker's thread is touched; one closed since is only looked at late.
        std::vector<int> serverEnds;
        serverEnds.reserve(static_cast<size_t>(m_active.size()));
        for (const HttpConnection* connection : qAsConst(m_active))
            serverEnds.push_back(connection->acceptedDescriptor());
        verdicts = peerVerdicts(sockets, serverEnds);
    }
    QVector<HttpConnection*> made;
    made.reserve(sockets.size());
    for (int i = 0; i < sockets.size(); ++i) {
        HttpSocket* socket = sockets[i];
        if (verdicts[i] != PLAT_PEER_SAME) {
            if (httpLogOn(LevelDebug))
                httpLog(LevelDebug, QStringLiteral("%1 server: connection is not from the same user %2:%3")
                                        .arg(protocolName(), socket->peerAddress().toString())
                                        .arg(socket->peerPort()));
            refuse(socket, 406);
            continue;
        }
        // Each connection holds memory and a descriptor: beyond the cap a
        // peer is told to come back later instead of being held.
        if (m_active.size() >= m_maxConnections) {
            httpLog(LevelWarning, QStringLiteral("%1 server: %2 connections open, refusing one more")
                                      .arg(protocolName())
                                      .arg(m_active.size()));
            refuse(socket, 503);
            continue;
        }
        if (httpLogOn(LevelTrace))
            httpLog(LevelTrace, QStringLiteral("%1 server: received connection from %2:%3.")
                                    .arg(protocolName(), socket->peerAddress().toString())
                                    .arg(socket->peerPort()));
        // It reports its end to onDisconnected itself.
        auto* connection = new HttpConnection(this, socket, m_requestTimeoutMs, m_maxContentLength);
        connection->request()->setHeadTimeout(m_headTimeoutMs);
        m_active.append(connection);
        made.append(connection);
    }
    // Served once the whole batch is counted and checked: a handler that
    // answers at once, or closes the server, then finds a settled list. A
    // connection the server closed meanwhile has no socket open to read.
    for (HttpConnection* connection : qAsConst(made)) connection->start();
}

IHandler* HttpServer::processRequest(AbstractHttpRequest* request, AbstractHttpResponse* response,
                                     HttpConnection* connection) {
    request->setAttribute(QStringLiteral("Server-Software"), m_serverSoftware);
    if (m_tcpServer->isListening()) {
        request->setAttribute(QStringLiteral("Server-Address"), m_addressText);
        request->setAttribute(QStringLiteral("Server-Port"), m_portText);
    }
    request->setAttribute(QStringLiteral("Protocol"), protocolName() + QLatin1Char('/') + request->protocolVersion());
    response->setProtocolVersion(request->protocolVersion());

    if (!request->isValid()) return runHere(m_errorFactory->create(), request, response, connection);

    // An origin-form target is cut at its query or fragment and decoded by
    // hand: read as a URL, "//v5//transfers/" would name a host "v5".
    QString target = request->uri();
    QString path;
    if (target.startsWith(QLatin1Char('/'))) {
        const auto cut = std::find_if(target.cbegin(), target.cend(),
                                      [](QChar c) { return c == QLatin1Char('?') || c == QLatin1Char('#'); });
        target.truncate(static_cast<int>(cut - target.cbegin()));
        // Without an escape the decoded path is the target itself.
        path = target.contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(target.toUtf8()) : target;
    } else {
        path = QUrl(target, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    }
    if (httpLogOn(LevelTrace))
        httpLog(LevelTrace, QStringLiteral("Processing %1 request for URI: %2").arg(protocolName(), path));
    // Runs of "/" count as one, so the cut below lines up with the prefix
    // that matched ("//v5//transfers/" under "/v5/transfers" gives "/").
    // Each part goes in after one "/", and ends[n] is where the prefix of
    // the first n parts ends (the empty part before the first "/" is part 1).
    QString collapsed;
    collapsed.reserve(path.size() + 1);
    QVarLengthArray<int, 16> ends;
    ends.append(0);
    ends.append(0);
    const QChar* chars = path.constData();
    for (int at = 0, size = path.size(); at < size;) {
        if (chars[at] == QLatin1Char('/')) {
            ++at;
            continue;
        }
        int end = at;
        while (end < size && chars[end] != QLatin1Char('/')) ++end;
        collapsed += QLatin1Char('/');
        collapsed.append(chars + at, end - at);
        ends.append(collapsed.size());
        at = end;
    }
    if (path.endsWith(QLatin1Char('/')) && !collapsed.endsWith(QLatin1Char('/'))) collapsed += QLatin1Char('/');
    const int partCount = ends.size() - 1;

    for (int n = partCount; n >= 1; --n) {
        QString candidate = n == 1 ? QStringLiteral("/") : collapsed.left(ends[n]);
        HandlerFactory* factory = m_handlers.value(candidate);
        if (!factory) continue;
        IHandler* handler = factory->create();
        if (!handler) return nullptr;
        request->setAttribute(QStringLiteral("Mount-Path"), candidate);
        // Fully decoded: handlers must check it before building a file path
        // or any other name from it.
        request->setAttribute(QStringLiteral("App-Path"), collapsed.mid(candidate.size()));
        if (handler->runsOnWorkerThread()) {
            auto* worker = new HttpWorker(connection, handler, m_workerThreads);
            // Started once the body is in, after the read that completed it
            // has returned: the request is never parsed on two threads.
            connect(connection, &QObject::destroyed, worker, &QObject::deleteLater);
            if (request->isComplete())
                QMetaObject::invokeMethod(worker, &HttpWorker::start, Qt::QueuedConnection);
            else
                connect(request, &AbstractHttpRequest::complete, worker, &HttpWorker::start, Qt::QueuedConnection);
            return handler;
        }
        return runHere(handler, request, response, connection);
    }

    httpLog(LevelError, QStringLiteral("No %1 handler found to service request for URI: %2").arg(protocolName(), path));
    response->setStatusCode(404);
    return runHere(m_errorFactory->create(), request, response, connection);
}

IHandler* HttpServer::runHere(IHandler* handler, AbstractHttpRequest* request, AbstractHttpResponse* response,
                              HttpConnection* connection) {
    if (connection) connection->adoptHandler(handler);
    runHandler(handler, request, response);
    return handler;
}

void HttpServer::onDisconnected(HttpConnection* connection) {
    m_active.removeAll(connection);
    if (m_awaitingDeletion.contains(connection)) return;
    // An exchange that was answered, or never reached a handler, is over:
    // it goes at once, so a busy server holds no more connections than are
    // open (thousands waiting for a sweep slow every allocation and every
    // deletion). A cancelled handler may still have work under way and
    // keeps the sweep's grace.
    if (connection->isFinished() && !connection->wasCancelled() && connection->thread() == thread()) {
        if (connection->isDispatching()) {
            connection->release();
            return;
        }
        connection->markForDeletion();
        deleteAnswered(connection);
        return;
    }
    // One sweep is pending exactly while connections await deletion: a
    // timer per closed connection would pile up thousands of timers under
    // load, and each timer operation walks them all.
    const bool sweepPending = !m_awaitingDeletion.isEmpty();
    m_awaitingDeletion.append(connection);
    if (!sweepPending) QTimer::singleShot(kDeleteSweepMs, this, &HttpServer::onDeleteConnectionsTimeout);
}

void HttpServer::deleteAnswered(HttpConnection* connection) {
    const int level = thread()->loopLevel();
    if (!m_ended || m_ended->loopLevel() != level) {
        m_ended = new EndedConnections(level);
        m_ended->deleteLater();
    }
    m_ended->add(connection);
}

void HttpServer::onDeleteConnectionsTimeout() {
    for (auto it = m_awaitingDeletion.begin(); it != m_awaitingDeletion.end();) {
        if ((*it)->isFinished()) {
            (*it)->release();
            it = m_awaitingDeletion.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_awaitingDeletion.isEmpty())
        QTimer::singleShot(kDeleteSweepMs, this, &HttpServer::onDeleteConnectionsTimeout);
}

}  // namespace Http
}  // namespace Net
}  // namespace Qk

#include "moc_QkHttpServer.cpp"
