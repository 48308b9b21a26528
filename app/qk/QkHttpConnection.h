// One accepted socket of the embedded HTTP server: its request and response,
// the handler that serves the one exchange, and the worker that runs a
// handler on a thread of its own.
//
// Thread rule: a connection lives on the server's thread; only while a
// worker runs its handler does it (with socket, request and response) live
// on the worker's thread, and it comes back when the handler returns.
#pragma once

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "QkHttpHandler.h"
#include "QkHttpRequest.h"
#include "QkHttpResponse.h"
#include "QkHttpSocket.h"

namespace Qk {
namespace Net {
namespace Http {

class HttpServer;

// What its socket, request and response do reaches a connection by direct
// calls (their listener), and its end reaches the server the same way,
// while the connection has never left the server's thread. One that goes
// to a worker is linked by signals when it goes (socket to connection,
// connection to server), so what crosses threads is queued.
class HttpConnection : public QObject, private SocketListener, private RequestListener, private ResponseListener {
    Q_OBJECT
public:
    HttpConnection(HttpServer* server, HttpSocket* socket, int timeoutMs = HttpRequest::kDefaultTimeoutMs,
                   qint64 maxContentLength = HttpRequest::kDefaultMaxContentLength);
    ~HttpConnection() override;

    // Serves what came with the connection, if anything did, then waits
    // for the rest. Called once, after the owner has connected to
    // disconnected(), which may already be emitted in here.
    void start();

    bool isFinished() const { return m_finished; }
    // The peer left before the handler answered; the handler may still
    // have work of its own under way.
    bool wasCancelled() const { return m_cancelled; }
    HttpRequest* request() { return &m_request; }
    HttpResponse* response() { return &m_response; }
    HttpSocket* socket() const { return m_socket; }
    // The socket's descriptor when the connection was made; any thread may
    // read it, and it may be closed since.
    int acceptedDescriptor() const { return m_acceptedDescriptor; }
    // Takes the socket from its parent and moves it, request, response and
    // this connection to the thread.
    void moveToThread(QThread* thread);

    // Status answered for a parse error.
    static quint16 statusFor(HttpRequest::ParseError code);
    // Set by the server before it deletes this connection later, from its
    // event loop, after an exchange that ended answered: socket and handler
    // then go with it at once, instead of each by a deletion of its own.
    void markForDeletion() { m_markedForDeletion = true; }
    // The server hears no more of this connection; called on the server's
    // thread while this is there (one on a worker is cut by its link).
    void cutFromServer() { m_serverCut = true; }
    int timeoutMs() const { return m_timeoutMs; }
    // Whether a handler is being run for this connection on this thread
    // right now. Such a handler may run an event loop of its own (a modal
    // dialog does) in which the peer leaves or the server closes: it still
    // holds request and response, so the connection must outlive the run.
    bool isDispatching() const { return m_dispatching; }
    // The handler that serves this exchange, known before it runs, so a
    // peer that leaves while it runs cancels it.
    void adoptHandler(IHandler* handler) { m_handler = handler; }
    // Deleted from the event loop; while a handler runs for it, once the
    // handler has returned.
    void release();

signals:
    void disconnected(Qk::Net::Http::HttpConnection* connection);

public slots:
    void onRequestReceived();
    void onRequestError(Qk::Net::Http::HttpRequest::ParseError code);
    void onResponseClosed();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError socketError);

private:
    void socketReadyRead() override;
    void socketDisconnected() override;
    void socketError(QAbstractSocket::SocketError error) override;
    void requestReceived() override;
    void requestFailed(HttpRequest::ParseError code) override;
    void responseClosed() override;

    QPointer<HttpServer> m_server;
    QPointer<HttpSocket> m_socket;
    QElapsedTimer m_clock;
    HttpRequest m_request;
    HttpResponse m_response;
    QPointer<IHandler> m_handler;
    int m_timeoutMs;
    const int m_acceptedDescriptor;
    bool m_finished = false;
    bool m_cancelled = false;
    bool m_markedForDeletion = false;
    // Set on the server's thread before the first move to a worker, and
    // read only after it: socket and server are linked by signals then.
    bool m_linkedBySignals = false;
    bool m_serverCut = false;
    bool m_dispatching = false;
    bool m_releaseAfterDispatch = false;
    // Stored by moveToThread just before this moves, read by the destructor
    // (which runs after the last move). Qt's event queue already orders the
    // two, but the race checker cannot see inside Qt: this states the same
    // order where it can.
    std::atomic<bool> m_moved{false};
};

// The threads that run worker handlers, kept between requests: a thread
// of its own per request paid for its start, its stack and its heap's
// first pages every time. A thread is lent for one handler and given back
// when the handler returns; a few stay parked, the rest end.
//
// Thread rule: any thread may take and give back; shutDown is called once,
// by the owner, on its own thread.
class WorkerThreads {
public:
    static constexpr int kMaxParked = 4;

    // A parked thread, or a new running one.
    QThread* take();
    // Parks the thread, or ends it when enough are parked or the pool is
    // shut down; called on the thread itself or any other.
    void giveBack(QThread* thread);
    // Ends the parked threads and waits for them; a lent thread ends when
    // it is given back.
    void shutDown();
    // Threads parked now (for tests).
    int parked();

private:
    std::mutex m_lock;
    std::vector<QThread*> m_parked;
    bool m_shut = false;
};

// Runs one handler's process on a thread of the pool, then hands the
// connection and the handler back to the thread that started it and gives
// the thread back.
class HttpWorker : public QObject {
    Q_OBJECT
public:
    HttpWorker(HttpConnection* connection, IHandler* handler, std::shared_ptr<WorkerThreads> threads);
    void start();

signals:
    void finished();

public slots:
    void process();

private:
    QPointer<HttpConnection> m_connection;
    QPointer<IHandler> m_handler;
    QThread* m_home;
    std::shared_ptr<WorkerThreads> m_threads;
    // Set once start() has moved everything over. Qt's event queue already
    // orders the hand-over, but the race checker cannot see inside Qt: this
    // states the same order where it can.
    std::atomic<bool> m_handedOver{false};
};

// Runs a handler's process; an exception that escapes becomes a 500 answer
// and one error line, never the end of the program.
void runHandler(IHandler* handler, AbstractHttpRequest* request, AbstractHttpResponse* response);

}  // namespace Http
}  // namespace Net
}  // namespace Qk
