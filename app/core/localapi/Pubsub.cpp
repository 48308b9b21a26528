// The pub-sub exchange: server, workers, frames (see Pubsub.h).
#include "Pubsub.h"

#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QMutexLocker>

#include <unistd.h>

#include "Application.h"
#include "MaskSecrets.h"
#include "model/CoreServices.h"
#include "plat_localsock.h"
#include "plat_pipe.h"

namespace Core {

namespace {

constexpr int kCountBytes = 2;                // the frame's 16-bit byte count
constexpr int kLengthBytes = 4;               // the string's 32-bit byte length
constexpr quint32 kNullString = 0xFFFFFFFFu;  // the data stream's null string
constexpr int kProbeWaitMs = 1000;            // a live server answers a local connect at once
constexpr size_t kSocketPathMax = 4096;

// Who a message is, for INFO lines: never its payload.
QString describe(const PubsubMessage& message) {
    return QStringLiteral("id=%1 type=%2")
        .arg(QString::fromStdString(message.id), QString::fromStdString(message.type));
}

QString pubsubMasked(const QString& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
}

}  // namespace

// ---- frames ----

QByteArray PubsubWorker::buildFrame(const QString& text) {
    if (text.size() > kMaxTextUnits) return QByteArray();
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_0);
    // A null string would be written as the null marker; the text is empty.
    out << quint16(0) << (text.isNull() ? QString(QLatin1String("")) : text);
    out.device()->seek(0);
    out << quint16(frame.size() - kCountBytes);
    return frame;
}

PubsubWorker::FrameRead PubsubWorker::takeFrame(QByteArray& buffer, QString* text) {
    if (buffer.size() < kCountBytes) return FrameRead::Incomplete;
    const auto* bytes = reinterpret_cast<const uchar*>(buffer.constData());
    const int count = (bytes[0] << 8) | bytes[1];
    if (buffer.size() < kCountBytes + count) return FrameRead::Incomplete;
    const QByteArray body = buffer.mid(kCountBytes, count);
    buffer.remove(0, kCountBytes + count);

    // The count is the only framing; a body that is no string of exactly
    // that size is dropped and the next frame starts after it.
    if (body.size() < kLengthBytes) return FrameRead::Malformed;
    const auto* b = reinterpret_cast<const uchar*>(body.constData());
    const quint32 length = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    if (length == kNullString && body.size() == kLengthBytes) {
        if (text) *text = QString(QLatin1String(""));
        return FrameRead::Complete;
    }
    if (length % 2 != 0 || length != quint32(body.size() - kLengthBytes)) return FrameRead::Malformed;
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_5_0);
    QString read;
    in >> read;
    if (in.status() != QDataStream::Ok) return FrameRead::Malformed;
    if (text) *text = read;
    return FrameRead::Complete;
}

// ---- worker ----

PubsubWorker::PubsubWorker(qintptr descriptor, QObject* parent) : QThread(parent), m_descriptor(descriptor) {}

PubsubWorker::~PubsubWorker() {
    finish();
    wait();
    // A worker that never ran still holds the descriptor.
    if (!m_ran.load() && m_descriptor >= 0) ::close(static_cast<int>(m_descriptor));
}

bool PubsubWorker::enqueueMessage(std::shared_ptr<PubsubMessage> message) {
    if (!message) return false;
    const QString text = QString::fromStdString(message->toJson());
    if (text.isEmpty()) {
        logError(QStringLiteral("PubsubWorker::nextMessage could not parse message"));
        return false;
    }
    const QByteArray frame = buildFrame(text);
    if (frame.isEmpty()) {
        logError(QStringLiteral("PubsubWorker: message %1 refused: %2 UTF-16 units, at most %3 fit a frame")
                     .arg(describe(*message))
                     .arg(text.size())
                     .arg(kMaxTextUnits));
        return false;
    }
    logInfo(QStringLiteral("PubsubWorker: New message appended to send queue: %1").arg(describe(*message)));
    if (isDebugLogging()) logDebug(QStringLiteral("PubsubWorker: queued text: %1").arg(pubsubMasked(text)));
    QMutexLocker guard(&m_mutex);
    m_queue.push_back(Outgoing{std::move(message), frame});
    // Wakes the worker's loop; before it runs, run() sends what is queued.
    if (m_pump)
        QMetaObject::invokeMethod(
            m_pump, [this] { emit pumpRequested(); }, Qt::QueuedConnection);
    return true;
}

void PubsubWorker::finish() {
    m_finished = true;
    quit();
}

int PubsubWorker::queuedMessages() {
    QMutexLocker guard(&m_mutex);
    return static_cast<int>(m_queue.size());
}

void PubsubWorker::sendQueued(QLocalSocket& socket) {
    for (;;) {
        Outgoing next;
        {
            QMutexLocker guard(&m_mutex);
            if (m_queue.empty()) return;
            next = m_queue.front();
        }
        if (socket.write(next.frame) != next.frame.size()) {
            // Stays first in the queue; the next wake-up tries again.
            logError(QStringLiteral("PubsubWorker::nextMessage error writing to socket: ") + socket.errorString());
            return;
        }
        {
            QMutexLocker guard(&m_mutex);
            m_queue.pop_front();
        }
        logInfo(QStringLiteral("PubsubWorker: New message sent: %1").arg(describe(*next.message)));
    }
}

void PubsubWorker::run() {
    m_ran = true;
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(m_descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        logError(QStringLiteral("PubsubWorker::run - Error setting socket descriptor: code %1")
                     .arg(static_cast<int>(socket.error())));
        ::close(static_cast<int>(m_descriptor));
        m_finished = true;
        emit connectionClosed();
        return;
    }
    QObject pump;
    QByteArray buffer;
    connect(
        this, &PubsubWorker::pumpRequested, &pump, [this, &socket] { sendQueued(socket); }, Qt::DirectConnection);
    connect(&socket, &QLocalSocket::readyRead, &pump, [this, &socket, &buffer] {
        buffer.append(socket.readAll());
        for (;;) {
            QString text;
            const FrameRead read = takeFrame(buffer, &text);
            if (read == FrameRead::Incomplete) break;
            if (read == FrameRead::Malformed) {
                logWarning(QStringLiteral("PubsubWorker: a malformed frame was dropped"));
                continue;
            }
            if (isDebugLogging()) logDebug(QStringLiteral("PubsubWorker: New message %1").arg(pubsubMasked(text)));
            emit newMessage(text);
        }
    });
    connect(&socket, &QLocalSocket::disconnected, &pump, [this] {
        m_finished = true;
        quit();
    });
    {
        QMutexLocker guard(&m_mutex);
        m_pump = &pump;
    }
    sendQueued(socket);
    if (!m_finished.load() && socket.state() == QLocalSocket::ConnectedState) exec();
    {
        QMutexLocker guard(&m_mutex);
        m_pump = nullptr;
    }
    m_finished = true;
    // A partial frame is dropped with the connection.
    socket.abort();
    emit connectionClosed();
}

// ---- server ----

class Pubsub::Server : public QLocalServer {
public:
    explicit Server(Pubsub* owner) : QLocalServer(owner), m_owner(owner) {}

protected:
    // The descriptor goes to a worker, which makes the only socket object of
    // the connection on its own thread.
    void incomingConnection(quintptr descriptor) override { m_owner->onNewClient(descriptor); }

private:
    Pubsub* m_owner;
};

const char* const Pubsub::kName = "TAVELA_DRIVE";

Pubsub::Pubsub(QObject* parent) : QThread(parent), m_server(new Server(this)) {}

Pubsub::~Pubsub() {
    m_server->close();
    std::vector<std::shared_ptr<PubsubWorker>> workers;
    {
        QMutexLocker guard(&m_mutex);
        workers.swap(m_workers);
    }
    for (const auto& worker : workers) {
        disconnect(worker.get(), nullptr, this, nullptr);
        worker->finish();
    }
    for (const auto& worker : workers) worker->wait();
}

bool Pubsub::registerPublisher(const QString& name, Publisher* publisher) {
    QMutexLocker guard(&m_mutex);
    Application* app = Application::instance();
    const QByteArray root = QFile::encodeName(app ? app->dataRoot() : QString());
    const QByteArray encoded = QFile::encodeName(name);
    char path[kSocketPathMax];
    const int rc =
        plat_localsock_path(root.isEmpty() ? nullptr : root.constData(), encoded.constData(), path, sizeof path);
    QString error;
    QString socketFile;
    if (rc != PLAT_PIPE_OK) {
        error = QString::fromUtf8(plat_pipe_strerror(rc));
    } else {
        socketFile = QFile::decodeName(path);
        // Only a file without a server behind it is stale.
        QLocalSocket probe;
        probe.connectToServer(socketFile);
        if (probe.waitForConnected(kProbeWaitMs)) {
            probe.abort();
            error = QStringLiteral("a server already listens there");
        } else {
            QLocalServer::removeServer(socketFile);
            m_server->setSocketOptions(QLocalServer::UserAccessOption);
            if (!m_server->listen(socketFile)) error = m_server->errorString();
        }
    }
    if (!error.isEmpty()) {
        logError(QStringLiteral("Pubsub registerPublisher error: ") + name + QStringLiteral(" - ") + error);
        return false;
    }
    m_publisher = publisher;
    return true;
}

QString Pubsub::socketPath() const { return m_server->isListening() ? m_server->fullServerName() : QString(); }

int Pubsub::clientCount() {
    QMutexLocker guard(&m_mutex);
    return static_cast<int>(m_workers.size());
}

void Pubsub::publish(std::shared_ptr<PubsubMessage> message) {
    if (!message) return;
    QMutexLocker guard(&m_mutex);
    for (const auto& worker : m_workers) worker->enqueueMessage(message);
}

void Pubsub::onNewClient(quintptr descriptor) {
    const int fd = static_cast<int>(descriptor);
    unsigned uid = 0;
    // The folder keeps other users out; the credentials are checked as well,
    // so a socket reached some other way serves only its owner.
    if (plat_localsock_peer_uid(fd, &uid) != PLAT_PIPE_OK || uid != static_cast<unsigned>(geteuid())) {
        logWarning(QStringLiteral("Pubsub: a client of another user was refused."));
        ::close(fd);
        return;
    }
    logInfo(QStringLiteral("Pubsub: New client connected."));
    auto worker = std::make_shared<PubsubWorker>(static_cast<qintptr>(descriptor));
    connect(worker.get(), &PubsubWorker::connectionClosed, this, &Pubsub::onClientDisconnect, Qt::QueuedConnection);
    connect(worker.get(), &PubsubWorker::newMessage, this, &Pubsub::onNewClientMessage, Qt::QueuedConnection);
    {
        QMutexLocker guard(&m_mutex);
        m_workers.push_back(worker);
    }
    worker->start(QThread::InheritPriority);
}

void Pubsub::onClientDisconnect() {
    // Compared, never dereferenced.
    const QObject* gone = sender();
    std::shared_ptr<PubsubWorker> released;
    int left = 0;
    {
        QMutexLocker guard(&m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
            if (it->get() != gone) continue;
            released = *it;
            m_workers.erase(it);
            break;
        }
        left = static_cast<int>(m_workers.size());
    }
    if (!released) return;
    released->finish();
    logInfo(QStringLiteral("Pubsub client disconnected. Number of clients connected: %1").arg(left));
    // Released once its thread has ended.
    released->wait();
}

void Pubsub::onNewClientMessage(QString msg) {
    const std::shared_ptr<PubsubMessage> message = PubsubMessage::fromJson(msg.toStdString());
    if (!message) {
        logError(QStringLiteral("Pubsub::onReadyReadClient - could not parse msg."));
        return;
    }
    logInfo(QStringLiteral("Pubsub: message received: %1").arg(describe(*message)));
    std::shared_ptr<PubsubWorker> worker;
    {
        QMutexLocker guard(&m_mutex);
        for (const auto& w : m_workers)
            if (w.get() == sender()) worker = w;
    }
    if (!m_publisher) {
        logWarning(QStringLiteral("Pubsub: no publisher for message %1").arg(describe(*message)));
        return;
    }
    std::shared_ptr<PubsubMessage> response = m_publisher->onPubsubMessage(message);
    if (!response) {
        logWarning(QStringLiteral("Pubsub: the publisher gave no response to %1").arg(describe(*message)));
        return;
    }
    response->id = message->id;
    if (!worker) {
        logError(QStringLiteral("Pubsub::onNewClientMessage - could not cast to PubsubWorker."));
        return;
    }
    worker->enqueueMessage(response);
}

}  // namespace Core

#include "moc_Pubsub.cpp"
