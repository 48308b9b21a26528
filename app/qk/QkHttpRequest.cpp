// The incremental request parser.
#include "QkHttpRequest.h"

#include <string.h>

#include <QTextCodec>
#include <QTimerEvent>

#include "Logger.h"
#include "QkHttpResponse.h"

namespace Qk {
namespace Net {
namespace Http {

namespace {
const QByteArray kCrLf("\r\n");
const QByteArray kEndOfHeaders("\r\n\r\n");

// Where the bytes of `what` first occur in `bytes`, -1 when nowhere: the C
// library's scan, cheaper than the toolkit's search on patterns this short.
int find(const QByteArray& bytes, const QByteArray& what) {
    const void* at = ::memmem(bytes.constData(), static_cast<size_t>(bytes.size()), what.constData(),
                              static_cast<size_t>(what.size()));
    return at ? static_cast<int>(static_cast<const char*>(at) - bytes.constData()) : -1;
}

// Header names are kept and looked up in lower case. An ASCII name, as
// every name a handler asks for is, is lowered into `room` and looked up in
// place there, without text of its own; a name already in lower case is
// taken as it is, and any other is lowered as text.
template <int N>
QString lowered(const QString& name, QChar (&room)[N]) {
    const int size = name.size();
    const QChar* chars = name.constData();
    bool upper = false;
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        if (c >= 0x80) return name.toLower();
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (!upper) return name;
    if (size > N) return name.toLower();
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        room[i] = QChar(c >= 'A' && c <= 'Z' ? static_cast<ushort>(c + ('a' - 'A')) : c);
    }
    return QString::fromRawData(room, size);
}

constexpr int kNameRoom = 64;
// The IANA number of UTF-8.
constexpr int kUtf8Mib = 106;

bool isUtf8(const QByteArray& bytes) {
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(kUtf8Mib)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Digits only: no sign, no blank, no other character.
bool isPlainNumber(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// A header line's name as it is kept: trimmed and in lower case. An ASCII
// name, as every real one is, is lowered as it is copied.
QString headerName(const char* bytes, int size) {
    for (int i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return QString::fromUtf8(bytes, size).trimmed().toLower();
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (size > 0 && blank(bytes[0])) {
        ++bytes;
        --size;
    }
    while (size > 0 && blank(bytes[size - 1])) --size;
    QString name(size, Qt::Uninitialized);
    QChar* out = name.data();
    for (int i = 0; i < size; ++i) {
        const char c = bytes[i];
        out[i] = QLatin1Char(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    }
    return name;
}
}  // namespace

QString AbstractHttpRequest::header(const QString& name) const {
    const QStringList values = headerValues(name);
    return values.isEmpty() ? QString() : values.first();
}

QStringList AbstractHttpRequest::headerValues(const QString& name) const {
    QChar room[kNameRoom];
    return headers().values(lowered(name, room));
}

QString HttpRequest::header(const QString& name) const {
    QChar room[kNameRoom];
    return m_headers.value(lowered(name, room));
}

HttpRequest::HttpRequest(HttpSocket* socket, int timeoutMs, qint64 maxContentLength, QObject* parent)
    : AbstractHttpRequest(parent), m_socket(socket), m_timeoutMs(timeoutMs), m_maxContentLength(maxContentLength) {}

void HttpRequest::tellReceived() {
    if (m_listener) m_listener->requestReceived();
    emit received();
}

void HttpRequest::tellError(ParseError code) {
    if (m_listener) m_listener->requestFailed(code);
    emit error(code);
}

void HttpRequest::awaitRest() {
    if (!awaitsBytes() || !m_socket || !m_socket->isConnected()) return;
    if (!m_timer.isActive()) m_timer.start(m_timeoutMs, this);
    if (headAwaited() && !m_headTimer.isActive()) m_headTimer.start(m_headTimeoutMs, this);
}

void HttpRequest::timerEvent(QTimerEvent* event) {
    // The timers are this object's, so they move with the request to a
    // worker thread and back.
    if (event->timerId() == m_timer.timerId()) {
        onTimeOut();
    } else if (event->timerId() == m_headTimer.timerId()) {
        m_headTimer.stop();
        // A head still open after its bound: one byte at a time must not
        // hold a connection for as long as the peer likes.
        if (!headAwaited() || !awaitsBytes()) return;
        Qk::Core::logError(QStringLiteral("Request head not in within %1ms, emitting error").arg(m_headTimeoutMs));
        fail(RequestTimeout);
        tellError(RequestTimeout);
    } else {
        AbstractHttpRequest::timerEvent(event);
    }
}

qint64 HttpRequest::bytesAvailable() const {
    httpLog(Qk::Core::LevelTrace, QStringLiteral("HttpRequest::bytesAvailable()"));
    return m_buffer.size() + QIODevice::bytesAvailable();
}

qint64 HttpRequest::readData(char* data, qint64 maxSize) {
    if (m_buffer.isEmpty()) return m_complete ? -1 : 0;
    const qint64 n = qMin<qint64>(maxSize, m_buffer.size());
    memcpy(data, m_buffer.constData(), static_cast<size_t>(n));
    m_buffer.remove(0, static_cast<int>(n));
    return n;
}

void HttpRequest::onReadyRead() {
    Qk::Core::logDebug(QStringLiteral("HttpRequest::onReadyRead()"));
    if (!m_socket) return;
    // What has arrived, taken whole (no copy).
    const QByteArray bytes = m_socket->readAll();
    // A completed or answered request keeps later bytes unparsed.
    if (m_complete || m_discarding || m_state == StateFailed) return;
    m_buffer.append(bytes);
    m_pending += bytes.size();
    const bool headWasIn = m_state == StateBody;
    parse();
    if (!headAwaited()) m_headTimer.stop();
    if (m_state == StateBody && !headWasIn) {
        // The head is announced only now, with the body when that came in
        // the same read: the handler then finds the request complete and
        // answers at once, instead of one event-loop pass later. A body
        // refused there is answered without any handler.
        const bool whole = takeBodyIfIn();
        if (m_state != StateFailed) {
            tellReceived();
            if (whole) return;
        }
    }
    if (m_state == StateBody && !m_complete && takeBodyIfIn()) {
        emit complete(m_method, attribute(QStringLiteral("App-Path")), m_body);
        return;
    }
    if (m_state == StateFailed) {
        tellError(m_error);
        return;
    }
    // Still incomplete: the idle time counts from these bytes. A request
    // that arrives whole never starts the timer.
    if (!bytes.isEmpty() && awaitsBytes()) m_timer.start(m_timeoutMs, this);
}

bool HttpRequest::takeBodyIfIn() {
    if (m_pending < contentLength()) return false;
    const QByteArray body = read(bytesAvailable());
    // Every body is text, and text is UTF-8: bytes that are not would be
    // stored as replacement characters, never as what the peer sent.
    if (!isUtf8(body)) {
        fail(BadRequest);
        return false;
    }
    m_body = QString::fromUtf8(body);
    m_timer.stop();
    m_complete = true;
    return true;
}

void HttpRequest::discardInput() {
    m_discarding = true;
    m_timer.stop();
    m_headTimer.stop();
    m_buffer.clear();
    m_pending = 0;
}

void HttpRequest::onTimeOut() {
    Qk::Core::logDebug(QStringLiteral("HttpRequest::onTimeOut() %1ms").arg(m_timeoutMs));
    if (m_complete || m_discarding || m_state == StateFailed) {
        m_timer.stop();
        return;
    }
    Qk::Core::logError(QStringLiteral("Request timeout of %1ms before completion, emitting error").arg(m_timeoutMs));
    m_timer.stop();
    m_headTimer.stop();
    m_state = StateFailed;
    m_error = RequestTimeout;
    tellError(RequestTimeout);
}

void HttpRequest::fail(ParseError code) {
    m_state = StateFailed;
    m_error = code;
    m_timer.stop();
    m_headTimer.stop();
}

void HttpRequest::parse() {
    if (m_state == StateRequestLine) parseRequestLine();
    if (m_state == StateHeaders) parseHeaders();
    if (m_state == StateHeadersComplete) m_state = StateBody;
}

void HttpRequest::parseRequestLine() {
    const int end = find(m_buffer, kCrLf);
    if (end < 0) {
        // Only a line still open is measured; one that arrived whole passes.
        if (m_buffer.size() > kRequestLineLimit) fail(RequestLineTooLong);
        return;
    }
    // The parts are read in place in the line.
    const QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 2);
    m_pending -= end + 2;

    const char* at = line.constData();
    const char* const stop = at + line.size();
    const char* blank = static_cast<const char*>(::memchr(at, ' ', static_cast<size_t>(stop - at)));
    if (!blank) return fail(BadRequest);
    m_method = QString::fromUtf8(at, static_cast<int>(blank - at)).toUpper();
    at = blank + 1;
    blank = static_cast<const char*>(::memchr(at, ' ', static_cast<size_t>(stop - at)));
    if (!blank) return fail(BadRequest);
    m_uri = QString::fromUtf8(at, static_cast<int>(blank - at));
    at = blank + 1;
    static const char kVersionPrefix[] = "HTTP/";
    const int prefix = static_cast<int>(sizeof kVersionPrefix - 1);
    if (stop - at < prefix || ::memcmp(at, kVersionPrefix, static_cast<size_t>(prefix)) != 0) {
        Qk::Core::logDebug(QStringLiteral("Bad request: %1").arg(forLog(m_buffer)));
        return fail(BadRequest);
    }
    m_protocolVersion = QString::fromUtf8(at + prefix, static_cast<int>(stop - at) - prefix);
    if (!m_protocolVersion.startsWith(QStringLiteral("1."))) return fail(VersionNotSupported);
    m_state = StateHeaders;
}

void HttpRequest::parseHeaders() {
    if (!m_buffer.startsWith(kCrLf) && find(m_buffer, kEndOfHeaders) < 0) {
        if (m_buffer.size() > kHeaderSectionLimit) fail(HeaderTooLarge);
        return;
    }
    // The lines are read in place, up to the blank one (which is there, as
    // seen above); what they took is cut from the buffer once.
    const char* const bytes = m_buffer.constData();
    const int size = m_buffer.size();
    int at = 0;
    bool ended = false;
    while (at < size && !ended) {
        const void* lineEnd = ::memmem(bytes + at, static_cast<size_t>(size - at), kCrLf.constData(), 2);
        if (!lineEnd) break;
        const int start = at;
        const int end = static_cast<int>(static_cast<const char*>(lineEnd) - bytes);
        at = end + 2;
        if (end == start) {
            ended = true;
            break;
        }
        const void* colonAt = ::memchr(bytes + start, ':', static_cast<size_t>(end - start));
        if (!colonAt) continue;  // not a header line: ignored
        const int colon = static_cast<int>(static_cast<const char*>(colonAt) - bytes);
        m_headers.insert(headerName(bytes + start, colon - start),
                         QString::fromUtf8(bytes + colon + 1, end - colon - 1).trimmed());
    }
    m_buffer.remove(0, at);
    m_pending -= at;
    if (!ended) return;
    // The body's length must be one the peer and this side cannot read
    // differently (a request smuggled past a front that reads it the
    // other way): one plain number, however often it is repeated, and no
    // Transfer-Encoding beside it.
    const QStringList lengths = m_headers.values(QStringLiteral("content-length"));
    if (!lengths.isEmpty()) {
        if (m_headers.contains(QStringLiteral("transfer-encoding"))) return fail(BadRequest);
        for (const QString& length : lengths)
            if (length != lengths.first() || !isPlainNumber(length)) return fail(BadRequest);
    }
    bool ok = false;
    const qint64 length = lengths.isEmpty() ? 0 : lengths.first().toLongLong(&ok);
    if (!lengths.isEmpty() && !ok) return fail(BadRequest);
    m_contentLength = length;
    // Refused before any handler sees it or its body is read: the cap
    // bounds what a peer can make us buffer.
    if (contentLength() > m_maxContentLength) return fail(ContentTooLarge);
    m_state = StateHeadersComplete;
}

}  // namespace Http
}  // namespace Net
}  // namespace Qk

#include "moc_QkHttpRequest.cpp"
