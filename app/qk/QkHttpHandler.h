// The handler interface of the embedded HTTP server, its factory, and the
// error handler that answers requests nobody else takes.
//
// Thread rule: a handler runs on its connection's thread (the server's, or a
// worker's when runsOnWorkerThread answers true).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include "QkHttpRequest.h"
#include "QkHttpResponse.h"

namespace Qk {
namespace Net {
namespace Http {

// A handler connects sendHeader to the response's addHeader and sendResponse
// (directly) to its onResponseReceived when process starts, answers through
// them, and emits processDone when the exchange is over. The body goes as
// the bytes that are sent: an answer written as UTF-8 is never decoded and
// encoded again on its way out. The request may
// still lack its body: test isComplete, else wait for complete(). After
// cancel (the peer left) it touches neither request nor response.
class IHandler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void process(AbstractHttpRequest* request, AbstractHttpResponse* response) = 0;
    virtual void cancel() = 0;
    virtual bool runsOnWorkerThread() const { return false; }

signals:
    void sendHeader(QString field, QString value);
    void sendResponse(quint16 errorCode, QByteArray response);
    void processDone();
};

class HandlerFactory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // A new handler for one request; the connection owns it from then on.
    virtual IHandler* create() = 0;
};

// Closes the response at once, with the status its caller set (404 for an
// unknown path, or the parse error's status), without waiting for a body. It
// never emits processDone: its exchange ends with the response's close.
class ErrorHandler : public IHandler {
    Q_OBJECT
public:
    using IHandler::IHandler;
    void process(AbstractHttpRequest* request, AbstractHttpResponse* response) override;
    void cancel() override;

public slots:
    void onComplete();

private:
    QPointer<AbstractHttpRequest> m_request;
    QPointer<AbstractHttpResponse> m_response;
};

class ErrorHandlerFactory : public HandlerFactory {
    Q_OBJECT
public:
    using HandlerFactory::HandlerFactory;
    IHandler* create() override { return new ErrorHandler(); }
};

}  // namespace Http
}  // namespace Net
}  // namespace Qk
