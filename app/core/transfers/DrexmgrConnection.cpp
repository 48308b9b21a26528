// The management channel's connection: reading and cutting messages, sending.
#include "DrexmgrConnection.h"

#include "DrexmgrMessage.h"
#include "qk/Logger.h"

namespace Tav {
namespace Drex {
namespace Mgr {

namespace {

const char kHeaderWord[] = "DREXMGR ";
const char kEndOfMessage[] = "\n\n";

}  // namespace

DrexmgrConnection::DrexmgrConnection(QPointer<QTcpSocket> socket, QObject* parent)
    : QObject(parent), m_socket(std::move(socket)) {
    if (!m_socket) return;
    connect(m_socket.data(), &QTcpSocket::readyRead, this, &DrexmgrConnection::onReadyRead);
    connect(m_socket.data(), &QTcpSocket::disconnected, this, &DrexmgrConnection::onDisconnected);
    connect(m_socket.data(), &QAbstractSocket::errorOccurred, this, &DrexmgrConnection::onError);
}

DrexmgrConnection::~DrexmgrConnection() {
    delete m_message;
    if (m_socket) {
        // Its signals must not reach a connection that is going away.
        m_socket->disconnect(this);
        delete m_socket.data();
    }
}

void DrexmgrConnection::sendMessage(const DrexmgrMessage& message) {
    if (!m_socket) return;
    message.write(m_socket.data());
}

void DrexmgrConnection::close() {
    if (m_socket) m_socket->disconnectFromHost();
}

void DrexmgrConnection::readPending() {
    if (!m_socket) return;
    onReadyRead();
    // Each successful wait has read what the system held and handled it
    // through readyRead; a wait of 0 never blocks.
    while (m_socket && m_state != State::Invalid && m_socket->state() == QAbstractSocket::ConnectedState &&
           m_socket->waitForReadyRead(0)) {
    }
}

void DrexmgrConnection::onReadyRead() {
    if (!m_socket) return;
    const QByteArray chunk = m_socket->readAll();
    // A connection that broke the format is closing; nothing more is read.
    if (m_state == State::Invalid) return;
    if (chunk.isEmpty()) return;
    m_bytesReceived += chunk.size();
    if (Qk::Core::Logger::instance()->threshold() <= Qk::Core::LevelDebug) {
        // The start of the line this chunk continues, so a secret key split
        // across reads is still masked.
        const QByteArray lineStart = m_buffer.mid(m_buffer.lastIndexOf('\n') + 1);
        Qk::Core::logDebug(
            QStringLiteral("Received data on DREXMGR channel:\n%1").arg(maskChannelText(lineStart, chunk)));
    }
    m_buffer += chunk;
    while (parse()) {
        if (m_state == State::Complete) {
            emit messageReceived(this, m_message);
            delete m_message;
            m_message = nullptr;
            m_state = State::Header;
        } else if (m_state == State::Invalid) {
            Qk::Core::logWarning(QStringLiteral("DREX management encountered an invalid message."));
            // Nothing more is read from a peer that broke the format.
            m_buffer.clear();
            close();
            return;
        }
    }
}

void DrexmgrConnection::onDisconnected() { emit disconnected(this); }

void DrexmgrConnection::onError(QAbstractSocket::SocketError socketError) {
    // Only the disconnection that follows an error is acted on.
    Q_UNUSED(socketError);
}

bool DrexmgrConnection::parse() {
    switch (m_state) {
    case State::Invalid: return true;
    case State::Header: return parseHeader();
    case State::Fields: return parseFields();
    case State::Complete: return true;
    }
    return true;
}

bool DrexmgrConnection::parseHeader() {
    const int end = m_buffer.indexOf('\n');
    if (end < 0) {
        // A header line is short; a long run without a line end is no peer
        // of this channel.
        if (m_buffer.size() > kMaxHeaderBytes) {
            m_state = State::Invalid;
            return true;
        }
        return false;
    }
    const QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    // The header must be the first line; the blank after the word included.
    if (!line.startsWith(kHeaderWord)) {
        m_state = State::Invalid;
        return true;
    }
    bool ok = false;
    const ushort version = line.mid(int(sizeof kHeaderWord) - 1).toUShort(&ok);
    m_message = new DrexmgrMessage();
    m_message->setVersion(ok ? version : 0);
    m_state = State::Fields;
    return parseFields();
}

bool DrexmgrConnection::parseFields() {
    // The empty line ends the message: it follows the last field line, or
    // the header directly.
    const int end = m_buffer.startsWith('\n') ? -1 : m_buffer.indexOf(kEndOfMessage);
    if (end < 0 && !m_buffer.startsWith('\n')) {
        // The message's own limit; what a peer may make us hold is bounded.
        if (m_buffer.size() > kMaxMessageBytes) {
            m_state = State::Invalid;
            return true;
        }
        return false;
    }
    // Lines up to and including the last field line's "\n".
    const QByteArray body = m_buffer.left(end + 1);
    m_buffer.remove(0, end + 2);
    int pos = 0;
    while (pos < body.size()) {
        const int lineEnd = body.indexOf('\n', pos);
        const QByteArray line = body.mid(pos, lineEnd - pos);
        pos = lineEnd + 1;
        const int colon = line.indexOf(':');
        // A line without a colon carries nothing and does not end the message.
        if (colon < 0) continue;
        m_message->setValue(QString::fromUtf8(line.left(colon)).trimmed(),
                            QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    m_state = State::Complete;
    return true;
}

}  // namespace Mgr
}  // namespace Drex
}  // namespace Tav

#include "moc_DrexmgrConnection.cpp"
