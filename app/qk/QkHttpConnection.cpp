// The connection of one exchange, the error handler, the worker and the
// guard that turns a failing handler into a 500 answer.
#include "QkHttpConnection.h"

#include <exception>

#include "Logger.h"
#include "QkHttpServer.h"

namespace Qk {
namespace Net {
namespace Http {

using namespace Qk::Core;

void runHandler(IHandler* handler, AbstractHttpRequest* request, AbstractHttpResponse* response) {
    QString what;
    try {
        handler->process(request, response);
        return;
    } catch (const std::exception& e) {
        what = QString::fromUtf8(e.what());
    } catch (...) {
        what = QStringLiteral("unknown exception");
    }
    logError(QStringLiteral("HTTP handler failed, answering 500: %1").arg(forLog(what.toUtf8())));
    if (response && response->isOpen()) {
        response->setStatusCode(500);
        response->close();
    }
}

// ---- ErrorHandler

void ErrorHandler::process(AbstractHttpRequest* request, AbstractHttpResponse* response) {
    httpLog(LevelTrace, QStringLiteral("ErrorHandler::process()"));
    m_request = request;
    m_response = response;
    // The head decides this answer: a body still on its way is never read.
    onComplete();
}

void ErrorHandler::onComplete() {
    httpLog(LevelTrace, QStringLiteral("ErrorHandler::onComplete()"));
    if (m_request && m_response) m_response->close();
}

void ErrorHandler::cancel() {
    httpLog(LevelTrace, QStringLiteral("ErrorHandler::cancel()"));
    m_request = nullptr;
    m_response = nullptr;
}

// ---- HttpConnection

HttpConnection::HttpConnection(HttpServer* server, HttpSocket* socket, int timeoutMs, qint64 maxContentLength)
    : m_server(server),
      m_socket(socket),
      // Members, moved along by moveToThread: as children each would cost
      // a child event at either end.
      m_request(socket, timeoutMs, maxContentLength),
      m_response(socket),
      m_timeoutMs(timeoutMs),
      m_acceptedDescriptor(socket ? socket->descriptor() : -1) {
    m_request.setListener(this);
    m_response.setListener(this);
    if (socket) socket->setListener(this);
    m_request.open(QIODevice::ReadOnly);
    m_response.open(QIODevice::WriteOnly);
}

void HttpConnection::start() {
    if (m_socket) m_socket->start(true);
    m_request.awaitRest();
}

HttpConnection::~HttpConnection() {
    m_moved.load(std::memory_order_acquire);  // see m_moved
    httpLog(LevelTrace, QStringLiteral("HttpConnection::~HttpConnection()"));
    // Nothing reaches this from here on.
    m_request.setListener(nullptr);
    m_response.setListener(nullptr);
    if (m_socket) m_socket->setListener(nullptr);
    m_request.close();
    m_response.close();
    // Marked, this runs from the server's deferred deletion, back in the
    // event loop, after the exchange was answered: neither handler nor
    // socket is on the stack any more.
    const bool now = m_markedForDeletion && !m_cancelled;
    // Deleted now, each takes its links along; deleted later, each is cut
    // from what goes with this first.
    if (m_handler) {
        if (now && m_handler->thread() == QThread::currentThread()) {
            delete m_handler;
        } else {
            disconnect(m_handler, &IHandler::processDone, this, &HttpConnection::onResponseClosed);
            m_handler->deleteLater();
        }
    }
    if (m_socket) {
        m_socket->flush();
        m_socket->disconnectFromHost();
        if (now && m_socket->thread() == QThread::currentThread()) {
            delete m_socket;
        } else {
            disconnect(m_socket, nullptr, nullptr, nullptr);
            m_socket->deleteLater();
        }
    }
}

void HttpConnection::moveToThread(QThread* thread) {
    // Leaving the server's thread for the first time: from now on the end
    // is reported by signal, queued while this is away. The socket is heard
    // by signal too: coming back, it is home before this is, and what it
    // says meanwhile must wait for this.
    if (!m_linkedBySignals && thread != (m_server ? m_server->thread() : this->thread())) {
        if (m_server && !m_serverCut)
            connect(this, &HttpConnection::disconnected, m_server.data(), &HttpServer::onDisconnected);
        if (m_socket) {
            m_socket->setListener(nullptr);
            connect(m_socket, &HttpSocket::readyRead, &m_request, &HttpRequest::onReadyRead);
            connect(m_socket, &HttpSocket::disconnected, this, &HttpConnection::onDisconnected);
            connect(m_socket, &HttpSocket::errorOccurred, this, &HttpConnection::onError, Qt::DirectConnection);
        }
        m_linkedBySignals = true;
    }
    // The socket goes first: once this has moved, its new thread may
    // delete it (and the socket) at any time.
    if (m_socket) {
        m_socket->setParent(nullptr);
        m_socket->moveTo(thread);
    }
    m_request.moveToThread(thread);
    m_response.moveToThread(thread);
    m_moved.store(true, std::memory_order_release);
    QObject::moveToThread(thread);
}

quint16 HttpConnection::statusFor(HttpRequest::ParseError code) {
    switch (code) {
    case HttpRequest::BadRequest: return 400;
    case HttpRequest::HeaderTooLarge: return 413;
    case HttpRequest::RequestLineTooLong: return 414;
    case HttpRequest::VersionNotSupported: return 505;
    case HttpRequest::RequestTimeout: return 408;
    case HttpRequest::ContentTooLarge: return 413;
    default: return 400;
    }
}

void HttpConnection::onRequestReceived() {
    logDebug(QStringLiteral("HttpConnection::onRequestReceived()"));
    if (!m_server) return;
    m_clock.start();
    if (m_socket) m_request.setAttribute(QStringLiteral("Remote-Address"), m_socket->peerAddressText());
    m_response.addHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    // Nothing deletes this while the handler runs (see isDispatching).
    m_dispatching = true;
    IHandler* handler = m_server->processRequest(&m_request, &m_response, this);
    m_dispatching = false;
    m_handler = handler;
    if (m_releaseAfterDispatch) {
        // The exchange ended while the handler ran; it is off the stack now.
        m_markedForDeletion = true;
        deleteLater();
        return;
    }
    // On the same thread the end of the exchange is noted at once; a
    // handler that ends on a thread of its own reports it queued. An
    // exchange already answered has nothing left to hear of.
    if (m_handler && !m_finished) connect(m_handler, &IHandler::processDone, this, &HttpConnection::onResponseClosed);
}

void HttpConnection::release() {
    if (m_dispatching) {
        m_releaseAfterDispatch = true;
        return;
    }
    deleteLater();
}

void HttpConnection::onRequestError(HttpRequest::ParseError code) {
    logWarning(QStringLiteral("Connection received request error"));
    if (!m_server) return;
    if (m_socket) m_request.setAttribute(QStringLiteral("Remote-Address"), m_socket->peerAddressText());
    const quint16 status = statusFor(code);
    logWarning(QStringLiteral("Request Error: %1").arg(status));
    m_response.setStatusCode(status);
    // A time-out after dispatch finds the header already there: once is enough.
    if (!m_response.hasHeader(QStringLiteral("Connection")))
        m_response.addHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    m_response.close();
}

void HttpConnection::onResponseClosed() {
    if (Logger::instance()->isOn(LevelDebug))
        logDebug(QStringLiteral("HttpConnection::onResponseClosed() - elapsed time: %1ms")
                     .arg(m_clock.isValid() ? m_clock.elapsed() : 0));
    m_finished = true;
    // The exchange is over: whatever the peer still sends is dropped, never
    // buffered.
    m_request.discardInput();
}

void HttpConnection::onDisconnected() {
    httpLog(LevelTrace, QStringLiteral("HttpConnection::onDisconnected()"));
    httpLog(LevelDebug, QStringLiteral("HTTP connection disconnected."));
    // A cancelled handler touches nothing again, and a peer that left
    // before its request was dispatched has none: either way the exchange
    // is over and the connection may go.
    if (m_handler && !m_finished) {
        m_handler->cancel();
        m_cancelled = true;
    }
    m_finished = true;
    if (!m_linkedBySignals && !m_serverCut && m_server) m_server->onDisconnected(this);
    emit disconnected(this);
}

void HttpConnection::onError(QAbstractSocket::SocketError socketError) {
    if (socketError == QAbstractSocket::RemoteHostClosedError) return;
    httpLog(LevelWarning, QStringLiteral("HTTP connection encountered socket error: %1 (type: %2)")
                              .arg(m_socket ? m_socket->errorString() : QString())
                              .arg(static_cast<int>(socketError)));
}

void HttpConnection::socketReadyRead() { m_request.onReadyRead(); }
void HttpConnection::socketDisconnected() { onDisconnected(); }
void HttpConnection::socketError(QAbstractSocket::SocketError error) { onError(error); }
void HttpConnection::requestReceived() { onRequestReceived(); }
void HttpConnection::requestFailed(HttpRequest::ParseError code) { onRequestError(code); }
void HttpConnection::responseClosed() { onResponseClosed(); }

// ---- WorkerThreads

QThread* WorkerThreads::take() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_parked.empty()) {
            QThread* thread = m_parked.back();
            m_parked.pop_back();
            return thread;
        }
    }
    auto* thread = new QThread();
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    return thread;
}

void WorkerThreads::giveBack(QThread* thread) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_shut && static_cast<int>(m_parked.size()) < kMaxParked) {
            m_parked.push_back(thread);
            return;
        }
    }
    thread->quit();
}

void WorkerThreads::shutDown() {
    std::vector<QThread*> parked;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_shut = true;
        parked.swap(m_parked);
    }
    for (QThread* thread : parked) {
        // Parked threads run nothing but their event loop: they end at once.
        QObject::disconnect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->quit();
        thread->wait();
        delete thread;
    }
}

int WorkerThreads::parked() {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_parked.size());
}

// ---- HttpWorker

HttpWorker::HttpWorker(HttpConnection* connection, IHandler* handler, std::shared_ptr<WorkerThreads> threads)
    : m_connection(connection), m_handler(handler), m_home(QThread::currentThread()), m_threads(std::move(threads)) {}

void HttpWorker::start() {
    httpLog(LevelTrace, QStringLiteral("HttpWorker::start()"));
    QThread* thread = m_threads->take();
    moveToThread(thread);
    if (m_connection) m_connection->moveToThread(thread);
    if (m_handler) m_handler->moveToThread(thread);
    connect(this, &HttpWorker::finished, this, &QObject::deleteLater);
    m_handedOver.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(this, &HttpWorker::process, Qt::QueuedConnection);
}

void HttpWorker::process() {
    httpLog(LevelTrace, QStringLiteral("HttpWorker::process()"));
    m_handedOver.load(std::memory_order_acquire);  // see m_handedOver
    if (m_connection && m_handler) {
        // This thread is the handler's own: an answer larger than the
        // socket takes at once is written out here, not handed to the
        // server's thread to copy and drain.
        HttpResponse* response = m_connection->response();
        response->setPeerWaitMs(m_connection->timeoutMs());
        runHandler(m_handler, m_connection->request(), response);
        response->setPeerWaitMs(0);
    }
    // Back to the server's thread: whatever the socket does later (its
    // disconnect, the deletion sweep) is handled there.
    if (m_handler) m_handler->moveToThread(m_home);
    if (m_connection) m_connection->moveToThread(m_home);
    emit finished();
    m_threads->giveBack(QThread::currentThread());
}

}  // namespace Http
}  // namespace Net
}  // namespace Qk

#include "moc_QkHttpConnection.cpp"
