#include "SingleInstanceChannel.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <unistd.h>

#include "model/CoreServices.h"
#include "plat_localsock.h"
#include "plat_pipe.h"

namespace Coregui {

namespace {

constexpr size_t kSocketPathMax = 4096;
constexpr int kHeaderBytes = 4;
const QString kLockSuffix = QStringLiteral(".lock");

// Whether the other end of a connected local socket runs for our uid.
bool samePeer(QLocalSocket& socket) {
    unsigned uid = 0;
    const int fd = static_cast<int>(socket.socketDescriptor());
    return fd >= 0 && plat_localsock_peer_uid(fd, &uid) == PLAT_PIPE_OK && uid == static_cast<unsigned>(geteuid());
}

}  // namespace

SingleInstanceChannel::SingleInstanceChannel(const QString& id, const QString& dataRoot, QObject* parent)
    : QObject(parent), m_id(id), m_dataRoot(dataRoot) {}

SingleInstanceChannel::~SingleInstanceChannel() {
    if (m_server) m_server->close();
    // The lock goes with m_lock; the socket file went with close().
}

bool SingleInstanceChannel::paths() {
    if (!m_socketPath.isEmpty()) return true;
    const QByteArray root = QFile::encodeName(m_dataRoot);
    const QByteArray name = QFile::encodeName(m_id);
    const QByteArray lockName = QFile::encodeName(m_id + kLockSuffix);
    char socketPath[kSocketPathMax];
    char lockPath[kSocketPathMax];
    // The identifier becomes a file name: it must be one plain component,
    // which plat_localsock_path checks, and the folder must be ours alone.
    int rc = plat_localsock_path(root.isEmpty() ? nullptr : root.constData(), name.constData(), socketPath,
                                 sizeof socketPath);
    if (rc == PLAT_PIPE_OK)
        rc = plat_localsock_path(root.isEmpty() ? nullptr : root.constData(), lockName.constData(), lockPath,
                                 sizeof lockPath);
    if (rc != PLAT_PIPE_OK) {
        m_error = QStringLiteral("No single-instance folder for \"%1\": %2")
                      .arg(m_id, QString::fromUtf8(plat_pipe_strerror(rc)));
        Core::logError(m_error);
        return false;
    }
    m_socketPath = QFile::decodeName(socketPath);
    m_lockPath = QFile::decodeName(lockPath);
    m_lock.reset(new QLockFile(m_lockPath));
    // A live holder is never taken over because of the lock's age; a dead
    // one is, whatever the age.
    m_lock->setStaleLockTime(0);
    return true;
}

bool SingleInstanceChannel::takeLock() {
    if (!paths()) return false;
    if (m_lock->isLocked()) return true;
    if (m_lock->tryLock(0)) return true;
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_error = QStringLiteral("Cannot take the single-instance lock %1").arg(m_lockPath);
        Core::logError(m_error);
    } else {
        m_error = QStringLiteral("Another instance holds %1").arg(m_lockPath);
    }
    return false;
}

bool SingleInstanceChannel::isRunning() {
    if (!paths()) return false;
    if (takeLock()) return false;
    return m_lock->error() == QLockFile::LockFailedError;
}

bool SingleInstanceChannel::isListening() const { return m_server && m_server->isListening(); }

bool SingleInstanceChannel::listen() {
    if (isListening()) return true;
    if (!takeLock()) return false;
    // We hold the lock, so a socket file there belongs to a process that
    // has gone.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceChannel::onNewConnection);
    }
    if (!m_server->listen(m_socketPath)) {
        m_error = QStringLiteral("Cannot listen on %1: %2").arg(m_socketPath, m_server->errorString());
        Core::logError(m_error);
        return false;
    }
    return true;
}

void SingleInstanceChannel::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // The folder keeps other users out; the credentials are checked as
        // well, so a socket reached some other way serves only its owner.
        if (!samePeer(*socket)) {
            Core::logWarning(QStringLiteral("Single instance: a client of another user was refused."));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, &SingleInstanceChannel::onReadyRead);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void SingleInstanceChannel::onReadyRead() {
    if (auto* socket = qobject_cast<QLocalSocket*>(sender())) readFrom(socket);
}

void SingleInstanceChannel::readFrom(QLocalSocket* socket) {
    auto it = m_pending.find(socket);
    if (it == m_pending.end()) return;
    it->append(socket->readAll());
    if (it->size() < kHeaderBytes) return;
    const qint32 length = qFromBigEndian<qint32>(reinterpret_cast<const uchar*>(it->constData()));
    // The count comes from the other process: a negative or oversized one
    // ends the connection before anything is kept.
    if (length < 0 || length > kMaxMessageBytes) {
        Core::logWarning(QStringLiteral("Single instance: a message of %1 bytes was refused.").arg(length));
        m_pending.erase(it);
        socket->abort();
        return;
    }
    if (it->size() < kHeaderBytes + length) return;
    const QString message = QString::fromUtf8(it->constData() + kHeaderBytes, length);
    // One frame per connection: anything after it is not read.
    m_pending.erase(it);
    disconnect(socket, &QLocalSocket::readyRead, this, &SingleInstanceChannel::onReadyRead);
    socket->write(&kAck, 1);
    socket->flush();
    emit messageReceived(message);
}

bool SingleInstanceChannel::sendMessage(const QString& message, int timeoutMs) {
    if (!isRunning()) return false;
    const QByteArray text = message.toUtf8();
    if (text.size() > kMaxMessageBytes) {
        m_error = QStringLiteral("The message is too long to send.");
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        m_error = socket.errorString();
        return false;
    }
    if (!samePeer(socket)) {
        m_error = QStringLiteral("The running instance belongs to another user.");
        Core::logWarning(m_error);
        return false;
    }
    QByteArray frame(kHeaderBytes, '\0');
    qToBigEndian<qint32>(text.size(), reinterpret_cast<uchar*>(frame.data()));
    frame.append(text);
    socket.write(frame);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            m_error = socket.errorString();
            return false;
        }
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            m_error = QStringLiteral("No acknowledgement from the running instance.");
            return false;
        }
    char ack = 0;
    const bool acknowledged = socket.read(&ack, 1) == 1 && ack == kAck;
    socket.disconnectFromServer();
    return acknowledged;
}

}  // namespace Coregui

#include "moc_SingleInstanceChannel.cpp"
