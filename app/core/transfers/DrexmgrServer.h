// Tav::Drex::Mgr::DrexmgrServer: the listening socket of the management
// channel. It accepts only peers that run for this user (and, where the
// system tells, in this login session), the same check the local HTTP
// server makes; a peer it cannot place is refused too. Each accepted socket
// becomes a DrexmgrConnection that the server keeps until its peer
// disconnects or the server closes.
//
// Thread rule: main thread only, like its connections.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>

namespace Tav {
namespace Drex {
namespace Mgr {

class DrexmgrConnection;

class DrexmgrServer : public QObject {
    Q_OBJECT
public:
    explicit DrexmgrServer(QObject* parent = nullptr);
    ~DrexmgrServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    // Lets go of every connection (deleted later, their signals cut) and
    // stops listening.
    void close();
    // 0 when not listening.
    quint16 serverPort() const;
    // The connections not yet released.
    const QList<DrexmgrConnection*>& connections() const { return m_connections; }

signals:
    void newConnection(Tav::Drex::Mgr::DrexmgrConnection* connection);

private slots:
    void onNewConnection();
    void onDisconnected(Tav::Drex::Mgr::DrexmgrConnection* connection);

private:
    QTcpServer m_server;
    QList<DrexmgrConnection*> m_connections;
};

}  // namespace Mgr
}  // namespace Drex
}  // namespace Tav
