// Core::DrexManagementServer: the process-wide end of the management
// channel. It listens on the loopback address on a port the system chooses,
// learns from the first message of each new connection ("UserStr") which
// transfer program is calling and hands the connection to the worker
// registered under that text. A registration is used once.
//
// Core::IMgmtConnectionOwner is what a registered worker offers: adopting
// the connection together with its first message.
//
// Thread rule: main thread only (listening, pairing, registrations). The
// accessor's first call, which creates the server, runs on the main thread;
// copying the handle afterwards is safe from any thread.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <type_traits>

#include "DrexmgrConnection.h"
#include "DrexmgrMessage.h"
#include "DrexmgrServer.h"
#include "IManager.h"

namespace Core {

class IMgmtConnectionOwner {
public:
    virtual ~IMgmtConnectionOwner() = default;
    // Called when the program's first message names this worker; the
    // message is deleted when the call returns.
    virtual void setMgmtConnection(QPointer<Tav::Drex::Mgr::DrexmgrConnection> connection,
                                   Tav::Drex::Mgr::DrexmgrMessage* message) = 0;
};

class DrexManagementServer : public QObject, public IManager {
    Q_OBJECT
    Q_INTERFACES(Core::IManager)
public:
    explicit DrexManagementServer(QObject* parent = nullptr);
    // Closes the server as shutdown does.
    ~DrexManagementServer() override;

    // Listens on 127.0.0.1 with a port the system chooses.
    void initialize() override;
    // Cuts every signal connection of this object and closes the server.
    void shutdown() override;
    // 0 when not listening.
    quint16 serverPort() const;

    // Stores a guarded reference to the worker under the user string,
    // replacing an earlier one. Worker: a QObject that is an
    // IMgmtConnectionOwner.
    template <class Worker>
    void registerWorker(const QString& userStr, Worker* worker) {
        static_assert(std::is_base_of<QObject, Worker>::value && std::is_base_of<IMgmtConnectionOwner, Worker>::value,
                      "a worker is a QObject and an IMgmtConnectionOwner");
        registerOwner(userStr, worker, worker);
    }
    // Whether a registration waits under the user string.
    bool isRegistered(const QString& userStr) const { return m_workers.contains(userStr); }

    Tav::Drex::Mgr::DrexmgrServer* server() { return &m_server; }

protected slots:
    void onNewConnection(Tav::Drex::Mgr::DrexmgrConnection* connection);
    void onMessageReceived(Tav::Drex::Mgr::DrexmgrConnection* connection, Tav::Drex::Mgr::DrexmgrMessage* message);

private:
    struct Registration {
        QPointer<QObject> object;  // reads null once the worker is destroyed
        IMgmtConnectionOwner* owner = nullptr;
    };
    void registerOwner(const QString& userStr, QObject* object, IMgmtConnectionOwner* owner);

    Tav::Drex::Mgr::DrexmgrServer m_server;
    QHash<QString, Registration> m_workers;
};

// The process-wide management server, made on first use; the registry's
// release order lets go of it with the management channel's step.
QSharedPointer<DrexManagementServer> getDrexManagementServer();

}  // namespace Core
