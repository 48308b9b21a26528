// Coregui::SingleInstanceChannel: one running instance of the program per
// user, and a way for a second start to hand the first its command line.
//
// The holder of a lock file "<id>.lock" is the running instance; it listens
// on a local socket "<id>". Both live in the per-user 0700 runtime folder
// (the event pipe's, plat_localsock_path), so another user can neither take
// the name nor reach the socket. A lock left by a process that has died is
// taken over, and its socket file removed before listening again.
//
// A message is one frame: a 32-bit big-endian byte count, then the text in
// UTF-8. The listener answers a complete frame with one acknowledgement
// byte and emits messageReceived once for it. Either end talks only to a
// peer that runs for the same uid (the socket's peer credentials).
//
// Thread rule: lives on the main thread; sendMessage blocks the calling
// thread up to its time-out and does not need the event loop.
#pragma once

#include <QHash>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace Coregui {

class SingleInstanceChannel : public QObject {
    Q_OBJECT
public:
    // The longest message a listener takes; a longer frame closes the
    // connection unread.
    static constexpr qint32 kMaxMessageBytes = 1 << 20;
    // The byte that acknowledges a complete frame.
    static constexpr char kAck = 0x06;

    // dataRoot: where the runtime folder lies when XDG_RUNTIME_DIR names
    // none (empty: the runtime folder only).
    explicit SingleInstanceChannel(const QString& id, const QString& dataRoot = QString(), QObject* parent = nullptr);
    ~SingleInstanceChannel() override;

    QString id() const { return m_id; }
    // Whether another live process holds the lock. When none does, this
    // object takes the lock (and keeps it for its life).
    bool isRunning();
    // Takes the lock when it is free and listens; false when another
    // process holds the lock or the socket cannot be made (errorString).
    bool listen();
    bool isListening() const;
    // Sends the text to the running instance; true when it acknowledged the
    // message within timeoutMs. False when no other instance runs.
    bool sendMessage(const QString& message, int timeoutMs);

    QString errorString() const { return m_error; }
    QString socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_lockPath; }

signals:
    void messageReceived(QString message);

private slots:
    void onNewConnection();
    void onReadyRead();

private:
    bool paths();
    bool takeLock();
    void readFrom(QLocalSocket* socket);

    const QString m_id;
    const QString m_dataRoot;
    QString m_socketPath;
    QString m_lockPath;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, QByteArray> m_pending;  // bytes read so far per connection
};

}  // namespace Coregui
