// Core::SignedOnUsers (see SignedOnUsers.h).
#include "SignedOnUsers.h"

#include <QMutexLocker>

namespace Core {

QString SignedOnUsers::known(const QString& accountId) const {
    QMutexLocker hold(&m_lock);
    return m_users.value(accountId);
}

void SignedOnUsers::remember(const QString& accountId, const QString& user) {
    if (accountId.isEmpty() || user.isEmpty()) return;
    {
        QMutexLocker hold(&m_lock);
        QString& kept = m_users[accountId];
        if (kept == user) return;
        kept = user;
    }
    // Outside the lock: a direct receiver may read the names.
    emit learned(accountId);
}

void SignedOnUsers::forget(const QString& accountId) {
    QMutexLocker hold(&m_lock);
    m_users.remove(accountId);
}

void SignedOnUsers::clear() {
    QMutexLocker hold(&m_lock);
    m_users.clear();
}

SignedOnUsers& signedOnUsers() {
    static SignedOnUsers users;
    return users;
}

}  // namespace Core

#include "moc_SignedOnUsers.cpp"
