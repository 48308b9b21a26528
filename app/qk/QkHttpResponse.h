// The answering side of the embedded HTTP server: the response device that
// writes status line, headers and body to a connection's socket, the reason
// phrases, and the status-class tests the HTTP clients share.
//
// Thread rule: a response is used on the thread that owns its connection.
#pragma once

#include <QIODevice>
#include <QMultiMap>
#include <QPointer>
#include <QString>

#include "QkHttpSocket.h"

namespace Qk {
namespace Net {
namespace Http {

class AbstractHttpResponse : public QIODevice {
    Q_OBJECT
public:
    using QIODevice::QIODevice;
    virtual void setProtocolVersion(const QString& version) = 0;
    virtual void setStatusCode(quint16 code) = 0;

public slots:
    virtual void addHeader(const QString& field, const QString& value) = 0;
    // Sets the status, writes the data as the body and closes.
    virtual void onResponseReceived(quint16 statusCode, const QByteArray& data);
};

// The connection that serves a response, told directly when the response
// closes, before its aboutToClose() goes out (see SocketListener).
class ResponseListener {
public:
    virtual void responseClosed() = 0;

protected:
    ~ResponseListener() = default;
};

class HttpResponse : public AbstractHttpResponse {
    Q_OBJECT
public:
    explicit HttpResponse(HttpSocket* socket, QObject* parent = nullptr);
    // Lives on this response's thread; null stops the call.
    void setListener(ResponseListener* listener) { m_listener = listener; }

    void setProtocolVersion(const QString& version) override;
    void setStatusCode(quint16 code) override { m_statusCode = code; }
    quint16 statusCode() const { return m_statusCode; }
    void addHeader(const QString& field, const QString& value) override;
    bool hasHeader(const QString& field) const { return m_headers.contains(field); }

    // Sends the header block when still pending (so no Content-Length),
    // disconnects the socket and announces the close.
    void close() override;

    // How long a write may wait for the peer to make room, per wait; 0 (the
    // default) never waits, and what the socket cannot take at once leaves
    // from the event loop. Only a thread of its own may wait: the server's
    // thread serves every other connection.
    void setPeerWaitMs(int ms) { m_peerWaitMs = ms; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QByteArray headerBlock() const;
    // Head then body, as one stream; false when the socket refused them.
    bool sendOut(const QByteArray& head, const char* body, qint64 size);
    // One part of it: to the kernel while *direct holds, the rest through
    // the socket's buffer (and *direct cleared).
    bool sendPart(const char* data, qint64 size, bool* direct);
    // What the kernel takes of the bytes now (or, with a peer wait, until
    // the peer stops reading); the count sent.
    qint64 sendDirect(const char* data, qint64 size);
    // Bodies up to this size are sent in one piece with their head.
    static constexpr qint64 kJoinedAnswerMax = 16 * 1024;

    QPointer<HttpSocket> m_socket;
    ResponseListener* m_listener = nullptr;
    bool m_headersPending = true;
    QString m_protocolVersion = QStringLiteral("1.0");
    quint16 m_statusCode = 200;
    int m_peerWaitMs = 0;
    QMultiMap<QString, QString> m_headers;  // names keep their case
};

// The phrase of the status in the user's language; empty for unknown codes.
QString reasonPhrase(int statusCode);
bool isNonServerErrorStatus(int code);  // 100 to 499
bool isSuccessStatus(int code);         // 200 to 299

// Logging helpers of the server's files: category "qk.net.http".
extern const char* const kHttpCategory;
void httpLog(int level, const QString& message);
// Whether httpLog writes the level: a message with values in it is built
// only then.
bool httpLogOn(int level);
// Request bytes as a log line may carry them: secrets masked, length capped.
QString forLog(const QByteArray& bytes);

}  // namespace Http
}  // namespace Net
}  // namespace Qk
