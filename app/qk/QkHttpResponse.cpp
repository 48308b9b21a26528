// The response device, reason phrases and status classes.
#include "QkHttpResponse.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Localisation.h"
#include "Logger.h"
#include "tvmgmt/MaskSecrets.h"

namespace Qk {
namespace Net {
namespace Http {

using Qk::Core::Logger;

const char* const kHttpCategory = "qk.net.http";

namespace {
const QString& httpCategory() {
    static const QString category = QString::fromLatin1(kHttpCategory);
    return category;
}
}  // namespace

void httpLog(int level, const QString& message) { Logger::instance()->log(level, httpCategory(), message); }

bool httpLogOn(int level) { return Logger::instance()->isOn(level, httpCategory()); }

QString forLog(const QByteArray& bytes) {
    return QString::fromStdString(
        Tavela::Foundation::maskSecrets(bytes.toStdString(), Tavela::Foundation::kLogBodyCap));
}

void AbstractHttpResponse::onResponseReceived(quint16 statusCode, const QByteArray& data) {
    setStatusCode(statusCode);
    const qint64 written = write(data.constData(), data.size());
    if (!data.isEmpty() && written <= 0)
        Qk::Core::logError(QStringLiteral("AbstractHttpResponse::onResponseReceived() - error writing to socket:\n %1")
                               .arg(forLog(data)));
    close();
}

HttpResponse::HttpResponse(HttpSocket* socket, QObject* parent) : AbstractHttpResponse(parent), m_socket(socket) {}

void HttpResponse::setProtocolVersion(const QString& version) {
    if (!version.isEmpty()) m_protocolVersion = version;
}

namespace {
// The text with runs of white space as one blank and none at either end;
// the text itself (no copy) when it is so already, as handlers' names and
// values nearly always are.
QString simplifiedText(const QString& text) {
    const int size = text.size();
    const QChar* chars = text.constData();
    for (int i = 0; i < size; ++i) {
        const QChar c = chars[i];
        // Printable ASCII, as nearly every character here is, is no space.
        if ((c.unicode() > ' ' && c.unicode() < 0x7f) || !c.isSpace()) continue;
        if (c != QLatin1Char(' ') || i == 0 || i == size - 1 || chars[i - 1].isSpace()) return text.simplified();
    }
    return text;
}
}  // namespace

void HttpResponse::addHeader(const QString& field, const QString& value) {
    m_headers.insert(simplifiedText(field), simplifiedText(value));
}

qint64 HttpResponse::readData(char*, qint64) { return -1; }

qint64 HttpResponse::writeData(const char* data, qint64 maxSize) {
    if (httpLogOn(Qk::Core::LevelTrace)) {
        httpLog(Qk::Core::LevelTrace, QStringLiteral("HttpResponse::writeData()"));
        httpLog(Qk::Core::LevelTrace, QStringLiteral("  maxSize: %1").arg(maxSize));
    }
    // Only the first write's length goes out: the header block follows now.
    addHeader(QStringLiteral("Content-Length"), QString::number(maxSize));
    QByteArray head;
    if (m_headersPending) {
        m_headersPending = false;
        head = headerBlock();
    }
    if (!m_socket) {
        Qk::Core::logError(QStringLiteral("HttpResponse::writeData() device is NULL."));
        return -1;
    }
    return sendOut(head, data, maxSize) ? maxSize : -1;
}

namespace {
// UTF-8 takes at most this many bytes per UTF-16 unit.
constexpr int kUtf8PerUnit = 3;

// Writes the text as UTF-8 at out, which has room for kUtf8PerUnit bytes per
// unit, and moves out past it. ASCII, as names and values nearly always
// are, goes in byte by byte, without a converted copy of its own.
void putUtf8(char*& out, const QString& text) {
    const QChar* chars = text.constData();
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        if (c >= 0x80) {
            const QByteArray bytes = text.toUtf8();
            std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
            out += bytes.size();
            return;
        }
        out[i] = static_cast<char>(c);
    }
    out += size;
}

void put(char*& out, const char* text, size_t size) {
    std::memcpy(out, text, size);
    out += size;
}
}  // namespace

QByteArray HttpResponse::headerBlock() const {
    // Written piece by piece: the version comes from the peer, and a "%1" in
    // it must go out as sent, not as a place for the next value. The room
    // for the longest form of each piece is taken at once, and the block is
    // cut to what was written.
    const QString reason = reasonPhrase(m_statusCode);
    char status[8];
    const int statusSize = std::snprintf(status, sizeof status, "%u", static_cast<unsigned>(m_statusCode));
    static const char kVersionPrefix[] = "HTTP/";
    static const char kNameEnd[] = ": ";
    static const char kLineEnd[] = "\r\n";
    const int prefix = static_cast<int>(sizeof kVersionPrefix - 1);
    const int nameEnd = static_cast<int>(sizeof kNameEnd - 1);
    const int lineEnd = static_cast<int>(sizeof kLineEnd - 1);
    int room = prefix + kUtf8PerUnit * m_protocolVersion.size() + 1 + statusSize + 1 + kUtf8PerUnit * reason.size() +
               lineEnd + lineEnd;
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        room += kUtf8PerUnit * (it.key().size() + it.value().size()) + nameEnd + lineEnd;
    QByteArray block(room, Qt::Uninitialized);
    char* const begin = block.data();
    char* out = begin;
    put(out, kVersionPrefix, prefix);
    putUtf8(out, m_protocolVersion);
    *out++ = ' ';
    put(out, status, static_cast<size_t>(statusSize));
    *out++ = ' ';
    putUtf8(out, reason);
    put(out, kLineEnd, lineEnd);
    // Names in order, and the values of one name newest first.
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it) {
        putUtf8(out, it.key());
        put(out, kNameEnd, nameEnd);
        putUtf8(out, it.value());
        put(out, kLineEnd, lineEnd);
    }
    put(out, kLineEnd, lineEnd);
    block.truncate(static_cast<int>(out - begin));
    return block;
}

qint64 HttpResponse::sendDirect(const char* data, qint64 size) {
    const int fd = m_socket->descriptor();
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, static_cast<size_t>(size - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer: a worker thread waits for the peer to read
        // (each wait bounded), the server's thread never does.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && m_peerWaitMs > 0) {
            pollfd writable{fd, POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&writable, 1, m_peerWaitMs);
            } while (ready < 0 && errno == EINTR);
            if (ready > 0 && (writable.revents & POLLOUT)) continue;
        }
        // Anything else (a peer gone, a wait out) is left to the socket,
        // which meets the same condition and reports it as it always does.
        break;
    }
    return done;
}

bool HttpResponse::sendPart(const char* data, qint64 size, bool* direct) {
    qint64 done = 0;
    if (*direct) {
        done = sendDirect(data, size);
        *direct = done == size;
    }
    return done == size || m_socket->write(data + done, size - done) >= 0;
}

bool HttpResponse::sendOut(const QByteArray& head, const char* body, qint64 size) {
    // Sent from the caller's own buffers while the socket holds nothing of
    // its own that must leave first: a copy into the socket's buffer, and
    // the write notifier that would drain it, are paid only for the part
    // the kernel does not take now. Once a part is left to the socket, the
    // rest follows it there, in order.
    bool direct = m_socket->bytesToWrite() == 0 && m_socket->isConnected();
    // A short answer leaves with its head in one segment.
    if (size <= kJoinedAnswerMax) {
        QByteArray whole = head;
        if (size > 0) whole.append(body, static_cast<int>(size));
        return sendPart(whole.constData(), whole.size(), &direct);
    }
    return sendPart(head.constData(), head.size(), &direct) && sendPart(body, size, &direct);
}

void HttpResponse::close() {
    httpLog(Qk::Core::LevelTrace, QStringLiteral("HttpResponse::close()"));
    if (m_headersPending) {
        m_headersPending = false;
        if (!m_socket)
            Qk::Core::logError(QStringLiteral("HttpResponse::writeData() device is NULL."));
        else
            sendOut(headerBlock(), nullptr, 0);
    }
    // The exchange is over once the answer is out: closed first (which
    // emits aboutToClose() while open), so a peer whose disconnect is seen
    // at once finds it answered rather than still waiting for its handler.
    if (m_listener && isOpen()) m_listener->responseClosed();
    QIODevice::close();
    if (m_socket) m_socket->disconnectFromHost();
}

QString reasonPhrase(int statusCode) {
    std::string phrase;
    switch (statusCode) {
    case 100: phrase = TVLOCAL::text("Continue"); break;
    case 101: phrase = TVLOCAL::text("Switching Protocols"); break;
    case 200: phrase = TVLOCAL::text("OK"); break;
    case 201: phrase = TVLOCAL::text("Created"); break;
    case 202: phrase = TVLOCAL::text("Accepted"); break;
    case 203: phrase = TVLOCAL::text("Non-Authoritative Information"); break;
    case 204: phrase = TVLOCAL::text("No Content"); break;
    case 205: phrase = TVLOCAL::text("Reset Content"); break;
    case 206: phrase = TVLOCAL::text("Partial Content"); break;
    case 300: phrase = TVLOCAL::text("Multiple Choices"); break;
    case 301: phrase = TVLOCAL::text("Moved Permanently"); break;
    case 302: phrase = TVLOCAL::text("Found"); break;
    case 303: phrase = TVLOCAL::text("See Other"); break;
    case 304: phrase = TVLOCAL::text("Not Modified"); break;
    case 305: phrase = TVLOCAL::text("Use Proxy"); break;
    case 307: phrase = TVLOCAL::text("Temporary Redirect"); break;
    case 400: phrase = TVLOCAL::text("Bad Request"); break;
    case 401: phrase = TVLOCAL::text("Unauthorized"); break;
    case 402: phrase = TVLOCAL::text("Payment Required"); break;
    case 403: phrase = TVLOCAL::text("Forbidden"); break;
    case 404: phrase = TVLOCAL::text("Not Found"); break;
    case 405: phrase = TVLOCAL::text("Method Not Allowed"); break;
    case 406: phrase = TVLOCAL::text("Not Acceptable"); break;
    case 407: phrase = TVLOCAL::text("Proxy Authentication Required"); break;
    case 408: phrase = TVLOCAL::text("Request Time-out"); break;
    case 409: phrase = TVLOCAL::text("Conflict"); break;
    case 410: phrase = TVLOCAL::text("Gone"); break;
    case 411: phrase = TVLOCAL::text("Length Required"); break;
    case 412: phrase = TVLOCAL::text("Precondition Failed"); break;
    case 413: phrase = TVLOCAL::text("Request Entity Too Large"); break;
    case 414: phrase = TVLOCAL::text("Request-URI Too Large"); break;
    case 415: phrase = TVLOCAL::text("Unsupported Media Type"); break;
    case 416: phrase = TVLOCAL::text("Requested Range Not Satisfiable"); break;
    case 417: phrase = TVLOCAL::text("Expectation Failed"); break;
    case 500: phrase = TVLOCAL::text("Internal Server Error"); break;
    case 501: phrase = TVLOCAL::text("Not Implemented"); break;
    case 502: phrase = TVLOCAL::text("Bad Gateway"); break;
    case 503: phrase = TVLOCAL::text("Service Unavailable"); break;
    case 504: phrase = TVLOCAL::text("Gateway Time-out"); break;
    case 505: phrase = TVLOCAL::text("HTTP Version Not Supported"); break;
    case 900: phrase = TVLOCAL::text("Encryption At Rest Passphrase Required"); break;
    default: break;
    }
    return QString::fromStdString(phrase);
}

bool isNonServerErrorStatus(int code) { return code >= 100 && code <= 499; }
bool isSuccessStatus(int code) { return code >= 200 && code <= 299; }

}  // namespace Http
}  // namespace Net
}  // namespace Qk

#include "moc_QkHttpResponse.cpp"
