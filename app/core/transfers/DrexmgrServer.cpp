// The management channel's listener: the peer check, accepting and
// releasing connections.
#include "DrexmgrServer.h"

#include <QPointer>
#include <QTcpSocket>

#include "DrexmgrConnection.h"
#include "qk/Logger.h"
#include "qk/QkHttpServer.h"

namespace Tav {
namespace Drex {
namespace Mgr {

DrexmgrServer::DrexmgrServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &DrexmgrServer::onNewConnection);
}

DrexmgrServer::~DrexmgrServer() {
    // Connections not yet released go with the server.
    for (DrexmgrConnection* connection : m_connections) {
        disconnect(connection, nullptr, nullptr, nullptr);
        delete connection;
    }
}

bool DrexmgrServer::listen(const QHostAddress& address, quint16 port) {
    const bool ok = m_server.listen(address, port);
    if (!ok) Qk::Core::logWarning(QStringLiteral("DREX management server failed to listen on socket."));
    return ok;
}

void DrexmgrServer::close() {
    for (DrexmgrConnection* connection : m_connections) {
        disconnect(connection, nullptr, nullptr, nullptr);
        connection->deleteLater();
    }
    m_connections.clear();
    m_server.close();
}

quint16 DrexmgrServer::serverPort() const { return m_server.isListening() ? m_server.serverPort() : 0; }

void DrexmgrServer::onNewConnection() {
    // Every pending socket is taken, a refused one too, so none waits for the
    // next connection to come.
    while (m_server.hasPendingConnections()) {
        QTcpSocket* socket = m_server.nextPendingConnection();
        if (!socket) break;
        // Only programs of this user may report transfers: a foreign or
        // unplaceable peer could otherwise ask for a transfer's password.
        if (!Qk::Net::Http::isPeerInSameSession(socket)) {
            Qk::Core::logWarning(QStringLiteral("DREX management server refused a connection from another user."));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new DrexmgrConnection(QPointer<QTcpSocket>(socket));
        m_connections.append(connection);
        Qk::Core::logTrace(QStringLiteral("DREX management server accepted connection."));
        connect(connection, &DrexmgrConnection::disconnected, this, &DrexmgrServer::onDisconnected);
        emit newConnection(connection);
    }
}

void DrexmgrServer::onDisconnected(DrexmgrConnection* connection) {
    Qk::Core::logTrace(QStringLiteral("DREX management connection disconnected."));
    if (!m_connections.removeOne(connection)) return;
    connection->deleteLater();
}

}  // namespace Mgr
}  // namespace Drex
}  // namespace Tav

#include "moc_DrexmgrServer.cpp"
