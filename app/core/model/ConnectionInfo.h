// The sync side's view of an account:
//   tavelamirra::ConnectionInfo        the seven texts every Node API call of
//                                      a sync pair is made with;
//   tavelamirra::applyAccountDefaults  the account fields of a new sync task.
//
// Thread rule: plain values; fromAccount and completeSignOn ask the sign-on
// adapter on the calling thread, fromAccountDeferringSignOn never does.
#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

namespace Core {
class Account;
class AccountProperties;
}  // namespace Core

namespace tavelamirra {

class SyncProperties;

class ConnectionInfo {
public:
    QString user;
    QString password;
    QString url;  // the node API's base URL; request paths are appended
    QString storageUrl;
    QString application;
    QString token;  // bearer token
    QString accessKey;

    // What the sign-on calls read of the account while its token and user
    // are still to be asked (fromAccountDeferringSignOn); empty otherwise.
    QVariantMap pendingSignOn;

    // Effective user, password, nodeUrl, storage URL, the sign-on token
    // fetched without a sign-in window; application and access key empty.
    static ConnectionInfo fromAccount(const Core::AccountProperties& account);
    // The same for the GUI thread, which never waits on the sign-on
    // provider: a signed-on account's user is the one known
    // (AccountProperties::knownUser) and the token is left for
    // completeSignOn, called where the connection is used.
    static ConnectionInfo fromAccountDeferringSignOn(const Core::AccountProperties& account);
    // Asks the sign-on adapter for a pending token, then the user; nothing
    // without one pending.
    void completeSignOn();
    // The URL of the capability document's "node" API of version 2 (not
    // read for a cloud host), else the account's host. A document's URL
    // that may not receive the credentials (checkNodeUrl) throws.
    static QString nodeUrl(const Core::AccountProperties& account);
};

// Whether an account's credentials may go to nodeUrl, a URL taken from a
// server's document: an https URL on the account's own host or on a host of
// the settings' allow-list; a URL on the account's own host may also keep
// the scheme the account itself uses. Otherwise logs the refused host and
// throws Core::JsonException 1.
void checkNodeUrl(const QString& nodeUrl, const QString& accountHost);

// Sets the task's account id and account name and, when its local folder is
// empty, the account's folder followed by "/Sync" in native separators.
void applyAccountDefaults(const std::shared_ptr<SyncProperties>& properties,
                          const std::shared_ptr<Core::AccountProperties>& account);
void applyAccountDefaults(const std::shared_ptr<SyncProperties>& properties, const Core::Account& account);

}  // namespace tavelamirra
