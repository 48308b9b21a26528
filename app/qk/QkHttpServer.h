// The embedded HTTP/1.x server of the local API: accepts loopback
// connections, refuses peers of another user or login session, and hands
// each parsed request to the factory registered under the longest prefix of
// its path, else to the error handler (404). The TCP server given only
// listens: connections are accepted from its descriptor and served at the
// descriptor level (QkHttpSocket.h), which costs a fraction of a Qt socket
// per connection.
//
// Thread rule: the server, its TCP server and its connections live on one
// thread (the program's main thread), driven by Qt signals and timers.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVector>

#include <memory>
#include <vector>

#include "QkHttpConnection.h"
#include "QkHttpHandler.h"
#include "QkHttpSocket.h"

namespace Qk {
namespace Net {
namespace Http {

class EndedConnections;

// True only when the peer of the connected socket runs for this user (and,
// where readable, in this login session); an undecidable peer is refused.
bool isPeerInSameSession(QAbstractSocket* socket);
// The peer check of several sockets at once (PLAT_PEER_* of plat_peer.h per
// socket), in about the time of one. serverEnds: descriptors of the
// caller's other accepted sockets, which the check looks at last.
QVector<int> peerVerdicts(const QVector<HttpSocket*>& sockets, const std::vector<int>& serverEnds = {});

class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(QTcpServer* tcpServer);
    ~HttpServer() override;

    virtual bool listen(const QHostAddress& address, quint16 port);
    virtual void close();
    // The server owns the factory once this answers true; a path already
    // taken keeps its factory and the new one stays the caller's.
    virtual bool registerHandler(const QString& path, HandlerFactory* factory);
    virtual IHandler* processRequest(AbstractHttpRequest* request, AbstractHttpResponse* response,
                                     HttpConnection* connection);
    virtual QHostAddress serverAddress() const;
    virtual quint16 serverPort() const;
    virtual void setServerSoftware(const QString& text) { m_serverSoftware = text; }
    virtual QAbstractSocket::SocketError serverError() const;
    virtual QString errorString() const;
    virtual void setSameSessionOnly(bool on) { m_sameSessionOnly = on; }
    virtual QString protocolName() const { return QStringLiteral("HTTP"); }

    // Idle time-out of each new connection's request (30 s by default).
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    // The time a new connection's whole request head may take, however it
    // trickles in (10 s by default).
    void setHeadTimeout(int ms) { m_headTimeoutMs = ms; }
    // Largest Content-Length accepted; above it a request is answered 413.
    void setMaxContentLength(qint64 bytes) { m_maxContentLength = bytes; }
    // Connections served at once; one more is answered 503 and closed.
    void setMaxConnections(int count) { m_maxConnections = count; }
    static constexpr int kDefaultMaxConnections = 256;

    // The sweep interval for closed connections whose handler was cancelled
    // or still runs on its worker thread; answered ones go at once.
    static constexpr int kDeleteSweepMs = 10000;

    // The threads worker handlers run on (for tests).
    WorkerThreads* workerThreads() const { return m_workerThreads.get(); }
    // Connections accepted so far, refused ones too (for tests).
    int acceptedCount() const { return m_acceptedCount; }

public slots:
    virtual void onNewConnection();
    virtual void onDisconnected(Qk::Net::Http::HttpConnection* connection);
    virtual void onDeleteConnectionsTimeout();

private:
    // Answers the status on a socket that gets no connection, and ends it.
    void refuse(HttpSocket* socket, quint16 status);
    // Accepts what waits in the listener's queue, up to kBacklogBatch, so
    // their peers are checked in one go.
    void takeBacklog(QVector<HttpSocket*>& sockets);
    static constexpr int kBacklogBatch = 64;
    // A listener out of descriptors (or memory) rests this long before it
    // accepts again, instead of waking the loop for nothing meanwhile.
    static constexpr int kAcceptRestMs = 250;
    // Takes over accepting from the TCP server once it listens.
    void startAccepting();
    void stopAccepting();
    // Deletes the answered connection from the event loop, with the others
    // that end before the loop gets there: one deferred deletion (and one
    // wake-up of the loop) for them all.
    void deleteAnswered(HttpConnection* connection);
    // Runs the handler on this thread for the connection, which knows it
    // from the start (see HttpConnection::adoptHandler).
    IHandler* runHere(IHandler* handler, AbstractHttpRequest* request, AbstractHttpResponse* response,
                      HttpConnection* connection);

    QMap<QString, HandlerFactory*> m_handlers;
    ErrorHandlerFactory* m_errorFactory;
    QTcpServer* m_tcpServer;
    std::shared_ptr<SocketSet> m_sockets = std::make_shared<SocketSet>();
    QSocketNotifier* m_socketsReady = nullptr;  // on the set's descriptor
    QSocketNotifier* m_acceptReady = nullptr;   // on the listener's
    sockaddr_storage m_ownEnd{};                // AF_UNSPEC unless the listener has one address
    int m_acceptedCount = 0;
    QList<HttpConnection*> m_active;
    QList<HttpConnection*> m_awaitingDeletion;
    QPointer<EndedConnections> m_ended;  // the pending deletion answered ones join
    QString m_serverSoftware;
    // Where the listener is, as each request's attributes give it.
    QString m_addressText;
    QString m_portText;
    bool m_sameSessionOnly = true;
    int m_requestTimeoutMs = HttpRequest::kDefaultTimeoutMs;
    int m_headTimeoutMs = HttpRequest::kDefaultHeadTimeoutMs;
    qint64 m_maxContentLength = HttpRequest::kDefaultMaxContentLength;
    int m_maxConnections = kDefaultMaxConnections;
    std::shared_ptr<WorkerThreads> m_workerThreads = std::make_shared<WorkerThreads>();
};

}  // namespace Http
}  // namespace Net
}  // namespace Qk
