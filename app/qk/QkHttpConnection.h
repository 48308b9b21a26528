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
#include <QTcpSocket>
#include <QThread>

#include "QkHttpHandler.h"
#include "QkHttpRequest.h"
#include "QkHttpResponse.h"

namespace Qk {
namespace Net {
namespace Http {

class HttpServer;

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(HttpServer* server, QTcpSocket* socket, int timeoutMs = HttpRequest::kDefaultTimeoutMs,
                   qint64 maxContentLength = HttpRequest::kDefaultMaxContentLength);
    ~HttpConnection() override;

    bool isFinished() const { return m_finished; }
    // The peer left before the handler answered; the handler may still
    // have work of its own under way.
    bool wasCancelled() const { return m_cancelled; }
    HttpRequest* request() { return &m_request; }
    HttpResponse* response() { return &m_response; }
    QTcpSocket* socket() const { return m_socket; }
    // Takes the socket from its parent and moves it, request, response and
    // this connection to the thread.
    void moveToThread(QThread* thread);

    // Status answered for a parse error.
    static quint16 statusFor(HttpRequest::ParseError code);

signals:
    void disconnected(Qk::Net::Http::HttpConnection* connection);

public slots:
    void onRequestReceived();
    void onRequestError(Qk::Net::Http::HttpRequest::ParseError code);
    void onResponseClosed();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError socketError);

private:
    QPointer<HttpServer> m_server;
    QPointer<QTcpSocket> m_socket;
    QElapsedTimer m_clock;
    HttpRequest m_request;
    HttpResponse m_response;
    QPointer<IHandler> m_handler;
    bool m_finished = false;
    bool m_cancelled = false;
};

// Runs one handler's process on a new thread, then hands the connection and
// the handler back to the thread that started it and quits.
class HttpWorker : public QObject {
    Q_OBJECT
public:
    HttpWorker(HttpConnection* connection, IHandler* handler);
    void start();

signals:
    void finished();

public slots:
    void process();

private:
    QPointer<HttpConnection> m_connection;
    QPointer<IHandler> m_handler;
    QThread* m_home;
};

// Runs a handler's process; an exception that escapes becomes a 500 answer
// and one error line, never the end of the program.
void runHandler(IHandler* handler, AbstractHttpRequest* request, AbstractHttpResponse* response);

}  // namespace Http
}  // namespace Net
}  // namespace Qk
