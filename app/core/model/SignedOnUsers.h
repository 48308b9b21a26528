// Core::SignedOnUsers: the signed-in user of each signed-on account as last
// learned from the sign-on adapter, by account id. The adapter's user lookup
// may ask the account's server, so code on the GUI thread reads these names
// (AccountProperties::knownUser) and never waits on that lookup; every
// lookup made on another thread (AccountProperties::effectiveUser, the
// account checks' among them) leaves its answer here.
//
// Thread rule: any thread. learned() is emitted on the thread that learned
// the name; receivers on the GUI thread are reached through their queue.
#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

namespace Core {

class SignedOnUsers : public QObject {
    Q_OBJECT
public:
    // Empty while no lookup has answered for the account.
    QString known(const QString& accountId) const;
    // Emits learned() when the name is new for the account; an empty name
    // is no answer and is not kept.
    void remember(const QString& accountId, const QString& user);
    // At the removal of the account's token.
    void forget(const QString& accountId);
    void clear();

signals:
    void learned(const QString& accountId);

private:
    mutable QMutex m_lock;
    QHash<QString, QString> m_users;
};

// The process's names.
SignedOnUsers& signedOnUsers();

}  // namespace Core
