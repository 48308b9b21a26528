// JsonConfig: a whole configuration of the program (settings, accounts, and
// each account's package-inbox and sync task) exported to one JSON file and
// imported from it. What must not leave the machine stays out of the file:
// record ids, states, stored passwords and passphrases; passwords travel
// only in the keys that end in "_cleartext".
//
// Thread rule: a plain object used by one thread at a time.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace Core {
class AccountProperties;
class CrateoInboxProperties;
}  // namespace Core

namespace tavelamirra {
class SyncProperties;
}

class JsonConfig {
public:
    // The largest file read() takes: it is parsed whole in memory.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    explicit JsonConfig(const QString& path);

    // Only a regular file is read, never one over kMaxFileBytes, and a
    // named pipe never makes it wait. True when the file was parsed, even when some entries were refused
    // (errorString then lists them). A file that does not parse imports
    // nothing.
    bool read();
    // True when the file was written; a name that holds anything but a
    // regular file is refused.
    bool write();

    void setAccounts(const QList<std::shared_ptr<Core::AccountProperties>>& accounts) { m_accounts = accounts; }
    void setInboxes(const QList<std::shared_ptr<Core::CrateoInboxProperties>>& inboxes) { m_inboxes = inboxes; }
    void setSyncs(const QList<std::shared_ptr<tavelamirra::SyncProperties>>& syncs) { m_syncs = syncs; }
    // Copies the map, rebuilds the default transfer and sync parameters and
    // strips the proxy passwords.
    void setSettings(const QVariantMap& settings);

    // The first task of that account, taken out of its list; empty when none.
    std::shared_ptr<Core::CrateoInboxProperties> takeInbox(const QString& accountId);
    std::shared_ptr<tavelamirra::SyncProperties> takeSync(const QString& accountId);

    QList<std::shared_ptr<Core::AccountProperties>> accounts() const { return m_accounts; }
    QList<std::shared_ptr<Core::CrateoInboxProperties>> inboxes() const { return m_inboxes; }
    QList<std::shared_ptr<tavelamirra::SyncProperties>> syncs() const { return m_syncs; }
    QVariantMap settings() const { return m_settings; }
    QString errorString() const { return m_errorString; }

private:
    void setError(const QString& text);
    void readAccount(QVariantMap account, QString* errors);

    QList<std::shared_ptr<Core::AccountProperties>> m_accounts;
    QList<std::shared_ptr<Core::CrateoInboxProperties>> m_inboxes;
    QString m_path;
    QString m_errorString;
    QVariantMap m_settings;
    QList<std::shared_ptr<tavelamirra::SyncProperties>> m_syncs;
};
