#include "IpcEvents.h"

#include <QFile>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AccountManager.h"
#include "Application.h"
#include "IpcMessage.h"
#include "Registry.h"
#include "Settings.h"
#include "TransferManager.h"
#include "model/CoreServices.h"
#include "plat_pipe.h"
#include "plat_session.h"
#include "plat_startup_event.h"

static_assert(Core::IpcEvents::kMessageMax == PLAT_PIPE_MESSAGE_MAX, "the pipe's readers' buffer");

namespace Core {

namespace {

// One connected client: its socket, the messages waiting for it and the
// event that wakes its thread. The socket belongs to the client's thread;
// others only queue and wake.
struct PipeClient {
    int fd = -1;
    int wake = -1;
    std::mutex mutex;
    std::deque<std::string> queue;
    bool closed = false;

    ~PipeClient() {
        if (wake >= 0) close(wake);
    }
    void poke() const {
        const eventfd_t one = 1;
        (void)eventfd_write(wake, one);
    }
    // Marks it closed; its thread leaves at its next turn.
    void drop() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            closed = true;
        }
        poke();
    }
    bool isClosed() {
        std::lock_guard<std::mutex> hold(mutex);
        return closed;
    }
};

void debug(const QString& line) {
    if (isDebugLogging()) logDebug(line);
}

}  // namespace

struct IpcEvents::State {
    std::mutex mutex;
    std::condition_variable threadsEnded;
    std::vector<std::shared_ptr<PipeClient>> clients;
    std::vector<std::thread> threads;
    int running = 0;
    bool serving = false;  // the server thread takes clients
    bool stopping = false;
    int listener = -1;
    std::string path;
    unsigned peerUid = 0;

    ~State() {
        if (listener >= 0) close(listener);
    }

    void threadEnded() {
        std::lock_guard<std::mutex> hold(mutex);
        --running;
        threadsEnded.notify_all();
    }
};

namespace {

using State = IpcEvents::State;

// Writes the client's queue as the socket takes it, never blocking on the
// socket; leaves when the client is dropped, goes away or fails.
void clientThread(std::shared_ptr<State> state, std::shared_ptr<PipeClient> client) {
    debug(QStringLiteral("Pipe client thread created, processing messages."));
    for (;;) {
        std::string message;
        bool pending = false;
        {
            std::lock_guard<std::mutex> hold(client->mutex);
            if (client->closed) break;
            if (!client->queue.empty()) {
                message = client->queue.front();
                pending = true;
            }
        }
        // POLLIN on the socket tells of a client that went away (it never
        // writes); the wake event of new messages and of shutdown.
        pollfd fds[2] = {{client->fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0},
                         {client->wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            eventfd_t count;
            (void)eventfd_read(client->wake, &count);
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) break;
        if (fds[0].revents & POLLIN) {
            char discard[64];
            const ssize_t n = recv(client->fd, discard, sizeof discard, MSG_DONTWAIT);
            if (n == 0) break;  // the end of the connection
        }
        if (pending && (fds[0].revents & POLLOUT)) {
            const int rc = plat_pipe_send(client->fd, message.data(), message.size());
            if (rc == PLAT_PIPE_AGAIN) continue;
            if (rc != PLAT_PIPE_OK) {
                debug(QStringLiteral("Pipe client write failed: %1. Message [%2]")
                          .arg(QString::fromUtf8(plat_pipe_strerror(rc)), QString::fromStdString(message)));
                break;
            }
            debug(QStringLiteral("Pipe client write message [%1]").arg(QString::fromStdString(message)));
            std::lock_guard<std::mutex> hold(client->mutex);
            if (!client->queue.empty()) client->queue.pop_front();
        }
    }
    {
        std::lock_guard<std::mutex> hold(client->mutex);
        client->closed = true;
        client->queue.clear();
        close(client->fd);
        client->fd = -1;
    }
    debug(QStringLiteral("Pipe client thread exiting."));
    state->threadEnded();
}

// Accepts clients until the listener is shut down.
void serverThread(std::shared_ptr<State> state) {
    for (;;) {
        int fd = -1;
        const int rc = plat_pipe_accept(state->listener, state->peerUid, &fd);
        if (rc == PLAT_PIPE_CANCELLED) break;
        if (rc == PLAT_PIPE_FOREIGN) {
            logWarning(QStringLiteral("Pipe client of another user refused."));
            continue;
        }
        if (rc != PLAT_PIPE_OK) {
            // As when the pipe could not be made: clients connected earlier
            // keep being served, no new one is taken.
            logError(QStringLiteral("Pipe accept failed, errno=%1; no further clients are taken.").arg(errno));
            break;
        }
        auto client = std::make_shared<PipeClient>();
        client->fd = fd;
        client->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (client->wake < 0) {
            logError(QStringLiteral("Pipe client event could not be made, errno=%1.").arg(errno));
            close(fd);
            continue;
        }
        std::lock_guard<std::mutex> hold(state->mutex);
        if (state->stopping) {
            close(fd);
            break;
        }
        debug(QStringLiteral("Client connected, creating a processing thread."));
        try {
            state->threads.emplace_back(clientThread, state, client);
        } catch (const std::system_error& e) {
            logError(QStringLiteral("Pipe client thread could not be started: %1").arg(QString::fromUtf8(e.what())));
            close(fd);
            break;
        }
        ++state->running;
        state->clients.push_back(std::move(client));
    }
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        state->serving = false;
    }
    state->threadEnded();
}

QString dataRootOfApplication() {
    Application* app = Application::instance();
    return app ? app->dataRoot() : QString();
}

}  // namespace

IpcEvents::IpcEvents() : IpcEvents(Options()) {}

IpcEvents::IpcEvents(const Options& options)
    : m_state(std::make_shared<State>()), m_startupEvent(options.startupEvent) {
    connectManagers();
    startServing(options);
}

void IpcEvents::connectManagers() {
    m_accounts = getAccountManager();
    m_transfers = getTransferManager();
    if (m_accounts) {
        connect(m_accounts.data(), &AccountManager::added, this, &IpcEvents::onAccountAdded);
        connect(m_accounts.data(), &AccountManager::changed, this, &IpcEvents::onAccountChanged);
        connect(m_accounts.data(), &AccountManager::removed, this, &IpcEvents::onAccountRemoved);
    }
    if (m_transfers) {
        connect(m_transfers.data(), &TransferManager::transferStarted, this, &IpcEvents::onTransferStarted);
        connect(m_transfers.data(), &TransferManager::transferCompleted, this, &IpcEvents::onTransferCompleted);
        connect(m_transfers.data(), &TransferManager::transferStatusChanged, this, &IpcEvents::onTransferStatusChanged);
    }
    if (QSharedPointer<Settings> settings = getSettings())
        connect(settings.data(), &Settings::settingsStored, this, &IpcEvents::notifySettingsChanged);
}

void IpcEvents::startServing(const Options& options) {
    QByteArray folder = QFile::encodeName(options.folder);
    if (folder.isEmpty()) {
        char chosen[4096];
        const QByteArray root = QFile::encodeName(dataRootOfApplication());
        const int rc = plat_pipe_folder(root.isEmpty() ? nullptr : root.constData(), chosen, sizeof chosen);
        if (rc != PLAT_PIPE_OK) {
            logError(
                QStringLiteral("Pipe folder could not be made: %1.").arg(QString::fromUtf8(plat_pipe_strerror(rc))));
            return;
        }
        folder = chosen;
    } else {
        const int rc = plat_pipe_make_folder(folder.constData());
        if (rc != PLAT_PIPE_OK) {
            logError(QStringLiteral("Pipe folder %1 could not be made: %2.")
                         .arg(options.folder, QString::fromUtf8(plat_pipe_strerror(rc))));
            return;
        }
    }
    const unsigned long session =
        options.session >= 0 ? static_cast<unsigned long>(options.session) : plat_session_id();
    m_state->peerUid = options.peerUid >= 0 ? static_cast<unsigned>(options.peerUid) : static_cast<unsigned>(geteuid());
    char path[4096];
    int rc = plat_pipe_path(folder.constData(), session, path, sizeof path);
    if (rc == PLAT_PIPE_OK) rc = plat_pipe_listen(path, &m_state->listener);
    if (rc != PLAT_PIPE_OK) {
        logError(QStringLiteral("Pipe could not be made in %1: %2, errno=%3.")
                     .arg(QFile::decodeName(folder), QString::fromUtf8(plat_pipe_strerror(rc)))
                     .arg(errno));
        return;
    }
    m_state->path = path;
    std::lock_guard<std::mutex> hold(m_state->mutex);
    try {
        m_state->threads.emplace_back(serverThread, m_state);
        ++m_state->running;
        m_state->serving = true;
    } catch (const std::system_error& e) {
        logError(QStringLiteral("Pipe server thread could not be started: %1").arg(QString::fromUtf8(e.what())));
    }
}

IpcEvents::~IpcEvents() {
    std::vector<std::thread> threads;
    bool ended = false;
    {
        std::unique_lock<std::mutex> hold(m_state->mutex);
        m_state->stopping = true;
        for (const auto& client : m_state->clients) client->drop();
        if (m_state->listener >= 0) plat_pipe_cancel(m_state->listener);
        ended = m_state->threadsEnded.wait_for(hold, std::chrono::milliseconds(kShutdownBoundMs),
                                               [this] { return m_state->running == 0; });
        threads.swap(m_state->threads);
        m_state->clients.clear();
    }
    for (std::thread& t : threads) {
        // A thread past the bound keeps the shared state alive by itself.
        if (ended)
            t.join();
        else
            t.detach();
    }
    if (!ended) logWarning(QStringLiteral("Pipe threads did not end within %1 ms.").arg(kShutdownBoundMs));
    if (!m_state->path.empty()) plat_pipe_close_listener(-1, m_state->path.c_str());
}

bool IpcEvents::sendMessageToAllClients(const QString& message) {
    const QByteArray bytes = message.toUtf8();
    if (bytes.size() > kMessageMax) {
        logWarning(QStringLiteral("Pipe message of %1 bytes is longer than %2 and is not sent: %3")
                       .arg(bytes.size())
                       .arg(kMessageMax)
                       .arg(message.left(120)));
        return false;
    }
    const std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::lock_guard<std::mutex> hold(m_state->mutex);
    auto& clients = m_state->clients;
    for (auto it = clients.begin(); it != clients.end();) {
        // Held here: the list may let go of the client while its own lock,
        // which goes with it, is still taken.
        const std::shared_ptr<PipeClient> held = *it;
        PipeClient& client = *held;
        bool overflow = false;
        {
            std::lock_guard<std::mutex> holdClient(client.mutex);
            if (client.closed) {
                it = clients.erase(it);  // its thread has left or is leaving
                continue;
            }
            overflow = client.queue.size() >= static_cast<size_t>(kQueueMax);
            if (!overflow) client.queue.push_back(text);
        }
        if (overflow) {
            logWarning(
                QStringLiteral("Pipe client does not read; %1 messages are waiting for it. Dropped.").arg(kQueueMax));
            client.drop();
            it = clients.erase(it);
            continue;
        }
        client.poke();
        ++it;
    }
    return true;
}

void IpcEvents::send(const QString& type, const QString& data) {
    sendMessageToAllClients(IpcMessage(type, data).toJsonString());
}

QString IpcEvents::pipePath() const { return QFile::decodeName(QByteArray::fromStdString(m_state->path)); }

bool IpcEvents::isListening() const {
    std::lock_guard<std::mutex> hold(m_state->mutex);
    return m_state->serving && !m_state->stopping;
}

int IpcEvents::clientCount() const {
    std::lock_guard<std::mutex> hold(m_state->mutex);
    int open = 0;
    for (const auto& client : m_state->clients)
        if (!client->isClosed()) ++open;
    return open;
}

std::weak_ptr<const void> IpcEvents::sharedState() const { return std::shared_ptr<const void>(m_state); }

void IpcEvents::notifyOpenToPath(const QString& path) { send(QStringLiteral("open_to_path"), path); }

void IpcEvents::notifySettingsChanged() { send(QStringLiteral("settings_changed"), QString()); }

void IpcEvents::notifyApplicationReady() { (void)plat_event_set(QFile::encodeName(m_startupEvent).constData()); }

void IpcEvents::onAccountAdded(QString id) { send(QStringLiteral("account_added"), id); }

void IpcEvents::onAccountChanged(QString id) { send(QStringLiteral("account_changed"), id); }

void IpcEvents::onAccountRemoved(QString id) { send(QStringLiteral("account_removed"), id); }

void IpcEvents::onTransferStarted(QString id) { send(QStringLiteral("transfer_started"), id); }

void IpcEvents::onTransferStatusChanged(QString id, QString state) {
    if (state == QLatin1String("failed"))
        send(QStringLiteral("transfer_failed"), id);
    else if (state == QLatin1String("stopped"))
        send(QStringLiteral("transfer_stopped"), id);
}

void IpcEvents::onTransferCompleted(QString id) { send(QStringLiteral("transfer_done"), id); }

// ---- the process's event pipe ----

namespace {
std::mutex g_pipeLock;
QSharedPointer<IpcEvents> g_pipe;
}  // namespace

QSharedPointer<IpcEvents> getIpcEvents() {
    std::lock_guard<std::mutex> hold(g_pipeLock);
    if (!g_pipe) {
        g_pipe = QSharedPointer<IpcEvents>(new IpcEvents());
        setReleaseStep(ReleaseStep::EventPipe, [] {
            QSharedPointer<IpcEvents> dropped;
            {
                std::lock_guard<std::mutex> hold(g_pipeLock);
                dropped.swap(g_pipe);
            }
        });
    }
    return g_pipe;
}

}  // namespace Core

#include "moc_IpcEvents.cpp"
