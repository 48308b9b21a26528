// Tav::Drex::Mgr::DrexmgrConnection: one accepted connection of the
// management channel. It cuts the received bytes into DREXMGR messages with
// this side's own reader, which differs from the runtime's reader on purpose:
// the header must be the first line (nothing is skipped before it), the
// version is any 16-bit number (0 when it is not one), lines end in "\n"
// alone (a carriage return stays in the line), any key is taken, a line
// without ":" is skipped, keys and values are trimmed, a repeated key keeps
// its last value and a message may be up to 65535 bytes long.
//
// Thread rule: lives on the main thread with its socket; messageReceived is
// delivered directly, and its message is deleted as soon as the emission
// returns, so receivers must not keep it.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

namespace Tav {
namespace Drex {
namespace Mgr {

class DrexmgrMessage;

class DrexmgrConnection : public QObject {
    Q_OBJECT
public:
    // Bytes at the start of a message without a "\n" that still may be a
    // header line.
    static constexpr int kMaxHeaderBytes = 16;
    // Bytes of one message; more without the empty line make it invalid.
    static constexpr int kMaxMessageBytes = 65535;

    // Takes the socket over: it is deleted with the connection.
    explicit DrexmgrConnection(QPointer<QTcpSocket> socket, QObject* parent = nullptr);
    ~DrexmgrConnection() override;

    // Writes the message; nothing when the socket object is gone.
    void sendMessage(const DrexmgrMessage& message);
    // Asks the socket to disconnect from its peer while it exists.
    void close();
    // Handles, now and without waiting, every whole message that has arrived:
    // the bytes the socket object holds and those still in the system's
    // buffer (a peer that ended has left its last messages there). A closed
    // peer is reported through disconnected as usual.
    void readPending();

    QTcpSocket* socket() const { return m_socket.data(); }
    // Every byte read from the socket so far.
    qint64 bytesReceived() const { return m_bytesReceived; }
    // The reader met a message it refuses; the socket was closed.
    bool isInvalid() const { return m_state == State::Invalid; }

signals:
    void messageReceived(Tav::Drex::Mgr::DrexmgrConnection* connection, Tav::Drex::Mgr::DrexmgrMessage* message);
    void disconnected(Tav::Drex::Mgr::DrexmgrConnection* connection);

private slots:
    void onReadyRead();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError socketError);

private:
    enum class State { Header, Fields, Complete, Invalid };

    // One step; false only when more bytes are needed.
    bool parse();
    bool parseHeader();
    bool parseFields();

    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    State m_state = State::Header;
    DrexmgrMessage* m_message = nullptr;
    qint64 m_bytesReceived = 0;
};

}  // namespace Mgr
}  // namespace Drex
}  // namespace Tav
