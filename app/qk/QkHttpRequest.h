// The request side of the embedded HTTP server: the device that parses a
// socket's bytes incrementally (request line, header lines, a body of
// Content-Length bytes) under size limits, a body cap and an idle time-out.
//
// Thread rule: a request lives on the thread of its connection and is fed
// there, by its connection, as its socket's bytes arrive.
#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QIODevice>
#include <QMap>
#include <QMultiMap>
#include <QPointer>
#include <QString>

#include "QkHttpSocket.h"

namespace Qk {
namespace Net {
namespace Http {

class AbstractHttpRequest : public QIODevice {
    Q_OBJECT
public:
    using QIODevice::QIODevice;
    virtual bool isValid() const = 0;
    virtual bool isComplete() const = 0;
    virtual QString protocolVersion() const = 0;
    virtual QString uri() const = 0;
    virtual QString method() const = 0;
    // The most recent value of the (case-insensitive) name, or "".
    virtual QString header(const QString& name) const;
    virtual QMultiMap<QString, QString> headers() const = 0;
    // Every value of the name, newest first.
    virtual QStringList headerValues(const QString& name) const;
    virtual QString body() const = 0;
    virtual QString attribute(const QString& name) const = 0;
    virtual void setAttribute(const QString& name, const QString& value) = 0;

signals:
    // The head is in; when the body came with it the request is already
    // complete here, and complete() does not follow.
    void received();
    // The body came in after received().
    void complete(QString method, QString path, QString request);
};

class RequestListener;

class HttpRequest : public AbstractHttpRequest {
    Q_OBJECT
public:
    enum ParseError {
        NoError = 0,
        BadRequest = 1,
        HeaderTooLarge = 2,
        RequestLineTooLong = 3,
        VersionNotSupported = 4,
        RequestTimeout = 5,
        ContentTooLarge = 6,  // a Content-Length above the body cap
    };
    Q_ENUM(ParseError)

    static constexpr int kRequestLineLimit = 2048;
    static constexpr int kHeaderSectionLimit = 16384;
    // A connection that sends nothing for this long is answered 408 and
    // closed; a body above the cap is refused from its head.
    static constexpr int kDefaultTimeoutMs = 30000;
    // The whole head (request line and header lines) must be in within this
    // long of the connection's start, whatever trickles meanwhile: a byte
    // now and then restarts the idle time-out, never this one.
    static constexpr int kDefaultHeadTimeoutMs = 10000;
    static constexpr qint64 kDefaultMaxContentLength = 16 * 1024 * 1024;

    // Reads the socket's bytes when onReadyRead() is called: the socket's
    // owner calls it (a connection does, as the socket's listener).
    explicit HttpRequest(HttpSocket* socket, int timeoutMs = kDefaultTimeoutMs,
                         qint64 maxContentLength = kDefaultMaxContentLength, QObject* parent = nullptr);
    // Told of received() and error() directly, before the signals go out;
    // it lives on this request's thread. Null stops the calls.
    void setListener(RequestListener* listener) { m_listener = listener; }
    // Before awaitRest(): the bound of the whole head.
    void setHeadTimeout(int ms) { m_headTimeoutMs = ms; }
    // Called once the socket has handed over what came with the connection:
    // the idle timer starts unless the request is in already (or the
    // exchange over), so a peer that never sends a byte is timed out too.
    void awaitRest();

    bool isValid() const override { return m_state != StateFailed; }
    bool isComplete() const override { return m_complete; }
    QString protocolVersion() const override { return m_protocolVersion; }
    QString uri() const override { return m_uri; }
    QString method() const override { return m_method; }
    QMultiMap<QString, QString> headers() const override { return m_headers; }
    // The newest value, as the base gives it, without listing the others.
    QString header(const QString& name) const override;
    QString body() const override { return m_body; }
    QString attribute(const QString& name) const override { return m_attributes.value(name); }
    void setAttribute(const QString& name, const QString& value) override { m_attributes.insert(name, value); }
    ParseError parseError() const { return m_error; }
    // Once the exchange has been answered: later bytes are read and dropped,
    // and the idle timer stops.
    void discardInput();
    // 0 when absent or not a number (or the head is not in yet).
    qint64 contentLength() const { return m_contentLength; }
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

signals:
    void error(Qk::Net::Http::HttpRequest::ParseError code);

public slots:
    void onReadyRead();
    void onTimeOut();

protected:
    void timerEvent(QTimerEvent* event) override;
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum State { StateRequestLine, StateFailed, StateHeaders, StateHeadersComplete, StateBody };
    void parse();
    void parseRequestLine();
    void parseHeaders();
    void fail(ParseError code);
    // Completes the request when all of its body is in; true when it did.
    bool takeBodyIfIn();
    bool awaitsBytes() const { return !m_complete && !m_discarding && m_state != StateFailed; }
    bool headAwaited() const { return m_state == StateRequestLine || m_state == StateHeaders; }
    // The listener, then the signal.
    void tellReceived();
    void tellError(ParseError code);

    QPointer<HttpSocket> m_socket;
    RequestListener* m_listener = nullptr;
    QByteArray m_buffer;
    qint64 m_pending = 0;  // bytes appended minus bytes consumed by line parsing
    bool m_complete = false;
    bool m_discarding = false;
    QString m_protocolVersion;
    QString m_uri;
    QString m_method;
    QString m_body;
    QMultiMap<QString, QString> m_headers;  // lower-case names
    QMap<QString, QString> m_attributes;
    State m_state = StateRequestLine;
    ParseError m_error = NoError;
    qint64 m_contentLength = 0;  // read once the header lines are in
    QBasicTimer m_timer;         // the idle time-out, running only while bytes are awaited
    QBasicTimer m_headTimer;     // the head's own bound, from the start until the head is in
    int m_timeoutMs;
    int m_headTimeoutMs = kDefaultHeadTimeoutMs;
    qint64 m_maxContentLength;
};

// The connection that serves a request, told of it by direct calls (see
// SocketListener).
class RequestListener {
public:
    virtual void requestReceived() = 0;
    virtual void requestFailed(HttpRequest::ParseError code) = 0;

protected:
    ~RequestListener() = default;
};

}  // namespace Http
}  // namespace Net
}  // namespace Qk
