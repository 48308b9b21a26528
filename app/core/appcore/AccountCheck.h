// Core::AccountCheck: the base of the background checks of one account
// (service discovery and the storage test). It holds the account's id, a
// private copy of the account's properties with the host and password read
// from it at construction, the user as shown and, for a signed-on account,
// its sign-on token (both read on the check's thread before its work: the
// sign-on library may ask the provider; an account without a token ends
// the check with its error), the cancelled flag,
// the error text (empty means success) and the three discovery results.
// The account manager makes each check through the installed factory,
// starts it, and reads its results once QThread::finished() has reached the
// main thread.
//
// A check with a body installed runs that body instead of its work: the
// body gets the account id and returns the error text.
//
// Thread rule: built and read on the main thread; run() runs on the check's
// own thread and writes only the error text, the results, the user and
// token of a signed-on account and the copy's "node_services". The cancelled flag may be set from any thread.
#pragma once

#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

#include "model/AccountProperties.h"
#include "model/ServiceDiscovery.h"

namespace Core {

class AccountCheck : public QThread {
    Q_OBJECT
public:
    enum class Kind { Services, Storage };
    using Body = std::function<QString(const QString& accountId)>;

    // account: the property map of the account's properties, copied.
    explicit AccountCheck(const QVariantMap& account, QObject* parent = nullptr);
    ~AccountCheck() override;

    virtual void cancel();
    virtual void setCancelled(bool cancelled);
    virtual bool isCancelled() const;
    virtual QString errorString() const;
    virtual CrateoServiceDiscovery crateoServiceDiscovery() const;
    virtual FilesServiceDiscovery filesServiceDiscovery() const;
    virtual QString accountId() const;
    virtual NodeApiCaps nodeApiCaps() const;

    QString host() const { return m_host; }
    QString password() const { return m_password; }
    // A signed-on account's user and token are set once the check has run
    // its sign-on step (in run(), before the work).
    QString user() const { return m_user; }
    QString ssoToken() const { return m_ssoToken; }

    // Installed before start(); an empty body lets the check do its work.
    void setBody(Body body) { m_body = std::move(body); }

protected:
    void run() override;
    // The check itself; the base has none and says so in its error text.
    virtual void work();

    AccountProperties& account() { return *m_account; }
    void setErrorString(const QString& text) { m_error = text; }
    void setCrateoServiceDiscovery(const CrateoServiceDiscovery& d) { m_crateo = d; }
    void setFilesServiceDiscovery(const FilesServiceDiscovery& d) { m_files = d; }
    void setNodeApiCaps(const NodeApiCaps& caps) { m_caps = caps; }

private:
    // A signed-on account's token and user; false (with the error set) when
    // it has no token.
    bool signOn();

    std::atomic<bool> m_cancelled{false};
    std::unique_ptr<AccountProperties> m_account;
    QString m_error;
    CrateoServiceDiscovery m_crateo;
    FilesServiceDiscovery m_files;
    QString m_host;
    NodeApiCaps m_caps;
    QString m_password;
    QString m_user;
    QString m_ssoToken;
    bool m_signedOn = false;
    Body m_body;
};

// Makes the check of a kind for an account's properties, without parent.
using AccountCheckFactory = std::function<AccountCheck*(AccountCheck::Kind kind, const QVariantMap& account)>;
// Installs the factory; an empty one goes back to plain AccountCheck objects.
void setAccountCheckFactory(AccountCheckFactory factory);
AccountCheck* createAccountCheck(AccountCheck::Kind kind, const QVariantMap& account);

}  // namespace Core
