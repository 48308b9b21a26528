// Core::IpcEvents: the program's change notices to every Explorer extension
// instance of this user's session, over the event pipe (platform's
// plat_pipe.h): accounts added, changed or removed, settings stored, a
// transfer started, done, failed or stopped, and a path the extension is to
// show. Each notice is one message, a Core::IpcMessage's JSON text; clients
// only read and nothing is answered. It also raises the named start-up
// event through which a launcher learns that the program is ready.
//
// A server thread accepts clients (a client of another user is dropped at
// once); each client has a thread of its own and a queue. A broadcast only
// appends the message to every open client's queue and wakes its thread,
// which writes without ever blocking on the socket, so a client that stops
// reading delays nobody and no client gets a message twice. A client whose
// queue overflows, or whose socket fails or closes, is dropped. A message
// longer than the extension's read (2048 bytes of UTF-8) is refused with a
// log line, never cut.
//
// The threads share a state object with this one, never this object
// itself; the destructor stops them all and waits for them within a bound
// (10000 ms), and a thread still running past it keeps that state alive
// until it ends.
//
// Thread rule: lives on the main thread, where its slots run (the
// managers' signals reach it there, queued when emitted elsewhere);
// sendMessageToAllClients and notifyOpenToPath may be called from any
// thread.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

namespace Core {

class AccountManager;
class TransferManager;

class IpcEvents : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty: "$XDG_RUNTIME_DIR/tavela", else "<data root>/var/run/ipc".
        QString folder;
        // Negative: the session number of the platform.
        long long session = -1;
        // The uid clients must run for; negative: this process's.
        long long peerUid = -1;
        // The start-up event's name.
        QString startupEvent = QStringLiteral("Local\\TvDrive_AppStartup");
    };

    // The extension reads each message with one read of this many bytes.
    static const int kMessageMax = 2048;
    // Messages waiting for one client before it counts as stuck and is
    // dropped.
    static const int kQueueMax = 1024;
    // How long the destructor waits for the threads.
    static const int kShutdownBoundMs = 10000;

    // Connects the account manager's, the transfer manager's and the
    // settings store's signals (taken from the manager registry) and starts
    // serving. A pipe that cannot be set up is logged; notices are then
    // dropped.
    IpcEvents();
    explicit IpcEvents(const Options& options);
    ~IpcEvents() override;

    // Sends "open_to_path" with the path.
    void notifyOpenToPath(const QString& path);
    // Hands the text to every open client; a text longer than kMessageMax
    // bytes of UTF-8 is refused (false) with a log line.
    bool sendMessageToAllClients(const QString& message);

    // Where the pipe listens (empty when it could not be set up).
    QString pipePath() const;
    bool isListening() const;
    // Clients connected and not dropped.
    int clientCount() const;
    // The state the threads share; expired once the last of them has ended.
    std::weak_ptr<const void> sharedState() const;

public slots:
    void notifySettingsChanged();
    // Sets the start-up event; failures are ignored.
    void notifyApplicationReady();
    void onAccountAdded(QString id);
    void onAccountChanged(QString id);
    void onAccountRemoved(QString id);
    void onTransferStarted(QString id);
    // "failed" and "stopped" are announced; other states are not.
    void onTransferStatusChanged(QString id, QString state);
    void onTransferCompleted(QString id);

public:
    struct State;

private:
    void send(const QString& type, const QString& data);
    void connectManagers();
    void startServing(const Options& options);

    std::shared_ptr<State> m_state;
    QString m_startupEvent;
    // Held for the object's life, so their signals outlive no receiver.
    QSharedPointer<AccountManager> m_accounts;
    QSharedPointer<TransferManager> m_transfers;
};

// The process's event pipe, made on first use; released with the managers.
QSharedPointer<IpcEvents> getIpcEvents();

}  // namespace Core
