// The management server: start-up, shutdown, registrations and the pairing
// of a new connection with its transfer's worker; its registry slot.
#include "DrexManagementServer.h"

#include <QHostAddress>

#include <mutex>

#include "Registry.h"
#include "model/CoreServices.h"

namespace Core {

using Tav::Drex::Mgr::DrexmgrConnection;
using Tav::Drex::Mgr::DrexmgrMessage;

namespace {

const char kUserStr[] = "UserStr";

std::mutex g_serverLock;
QSharedPointer<DrexManagementServer> g_server;

void releaseServer() {
    QSharedPointer<DrexManagementServer> dropped;
    {
        std::lock_guard<std::mutex> hold(g_serverLock);
        dropped.swap(g_server);
    }
    // The handle goes here, outside the lock.
}

}  // namespace

DrexManagementServer::DrexManagementServer(QObject* parent) : QObject(parent) {}

DrexManagementServer::~DrexManagementServer() { m_server.close(); }

void DrexManagementServer::initialize() {
    connect(&m_server, &Tav::Drex::Mgr::DrexmgrServer::newConnection, this, &DrexManagementServer::onNewConnection,
            Qt::UniqueConnection);
    m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    logDebug(QStringLiteral("DREX management server listening on port %1.").arg(m_server.serverPort()));
}

void DrexManagementServer::shutdown() {
    disconnect(this, nullptr, nullptr, nullptr);
    m_server.disconnect(this);
    m_server.close();
}

quint16 DrexManagementServer::serverPort() const { return m_server.serverPort(); }

void DrexManagementServer::registerOwner(const QString& userStr, QObject* object, IMgmtConnectionOwner* owner) {
    m_workers.insert(userStr, Registration{QPointer<QObject>(object), owner});
}

void DrexManagementServer::onNewConnection(DrexmgrConnection* connection) {
    connect(connection, &DrexmgrConnection::messageReceived, this, &DrexManagementServer::onMessageReceived);
}

void DrexManagementServer::onMessageReceived(DrexmgrConnection* connection, DrexmgrMessage* message) {
    // Only the first message of a connection is the server's.
    disconnect(connection, nullptr, this, nullptr);
    const QString userStr = message->value(QLatin1String(kUserStr));
    auto it = m_workers.find(userStr);
    if (it == m_workers.end()) {
        logWarning(QStringLiteral("Unexpected session connected to DREX management."));
        return;
    }
    const Registration registration = it.value();
    m_workers.erase(it);
    if (!registration.object) {
        logWarning(QStringLiteral("Expected transfer was invalidated before connecting to DREX management."));
        return;
    }
    registration.owner->setMgmtConnection(QPointer<DrexmgrConnection>(connection), message);
}

QSharedPointer<DrexManagementServer> getDrexManagementServer() {
    std::lock_guard<std::mutex> hold(g_serverLock);
    if (!g_server) {
        g_server = QSharedPointer<DrexManagementServer>(new DrexManagementServer());
        setReleaseStep(ReleaseStep::ManagementChannel, releaseServer);
    }
    return g_server;
}

}  // namespace Core

#include "moc_DrexManagementServer.cpp"
