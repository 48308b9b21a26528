// Core::SsoAdapter: finds out what kind of single sign-on an account's host
// offers and where its sign-in page is, and is the process's sign-on
// adapter (the token operations of Core::ISsoAdapter; without the sign-on
// library they answer as a missing library does: no account, empty texts,
// tokens never expired).
//
// The detection checks that the host answers at all, then runs five probes
// in a fixed order (cloud Files host, package-exchange server with SAML
// login, "shares2" application, SAML login page, directory-tenant host);
// the first that recognises the host decides the type and the sign-in URL.
// None of the probes sends credentials.
//
// Settings: "sso.authorityUrl" is the base URL of the directory sign-in
// authority whose OpenID configuration the tenant probe reads (a default of
// our own when unset).
//
// Core::SsoHostTestThread runs one test on its own thread for the account it
// was started for and reports through the adapter's two signals (emitted
// from that thread, so receivers on the main thread get them queued).
//
// Thread rule: querySsoHost and abortQuerySsoHostTest on the main thread;
// detectSsoHost and the probes may run on any thread and block it. The
// adapter waits for its running tests when it is destroyed, so no test
// outlives it.
#pragma once

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

#include "model/CoreServices.h"

namespace Core {

class Account;
class SsoAdapter;
using SAccount = std::shared_ptr<Account>;

class SsoHostTestThread : public QThread {
    Q_OBJECT
public:
    // The account's id and host are read here, on the starting thread.
    SsoHostTestThread(SsoAdapter* adapter, const QString& accountId, const QString& host);
    ~SsoHostTestThread() override;

    virtual void setCancelled(bool cancelled);
    virtual void cancel();
    virtual bool isCancelled() const;

    QString accountId() const { return m_accountId; }
    QString host() const { return m_host; }

protected:
    void run() override;

private:
    std::atomic<bool> m_cancelled{false};
    SsoAdapter* m_adapter;
    const QString m_accountId;
    const QString m_host;
};

class SsoAdapter : public QObject, public ISsoAdapter {
    Q_OBJECT
public:
    enum HostType { None = 0, CrateoSaml = 1, Files = 2, Office365 = 3, Shares = 4, Shares2 = 6 };
    Q_ENUM(HostType)

    static const QString kAuthorityUrlKey;       // "sso.authorityUrl"
    static const QString kDefaultAuthorityUrl;   // our own sign-in authority
    static const QString kSamlLoginServiceType;  // XRDS type of the SAML login service
    static const QString kTenantHostSuffix;      // hosts of directory tenants' sites
    static const QString kTenantDomainSuffix;    // the directory's tenant domains
    static const QString kRedirectUri;
    static const QString kApplicationId;
    static const QString kResourceUri;

    SsoAdapter();
    ~SsoAdapter() override;

    // ---- the sign-on library's token operations ----
    // Signs the account in at the server (through the sign-on library's
    // window where the host type needs it) and answers its token.
    virtual QString getToken(const QString& serverUrl, int hostType, const QString& accountName);
    QString refreshToken(const QString& accountName, int hostType, bool allowSignInWindow) override;
    void deleteToken(const QString& accountName) override;
    bool accountExists(const QString& accountName) override;
    QString authenticatedUserName(const QString& accountName, int hostType) override;
    virtual bool renameAccount(const QString& oldName, const QString& newName);
    bool isTokenExpired(const QString& accountName) override;

    // ---- host test ----
    // Starts a test of the account's host; returns at once. An empty handle
    // reports querySsoHostError("", "Cannot query host, account is NULL.").
    virtual void querySsoHost(const SAccount& account);
    // Marks the current test cancelled; it still runs to its end.
    virtual void abortQuerySsoHostTest();
    // The body of one test, on the test thread: detection, then one signal.
    // Every failure is reported through querySsoHostError: a refused
    // address with the detection's reason, any other failure as a host
    // that could not be reached.
    virtual void testSsoHost(const QString& accountId, const QString& host);

    // The detection. The text is lower-cased and trimmed, and "https://" is
    // put in front when it has no scheme. An address no request can be sent
    // to (not a URL, or a port outside 1 to 65535) throws
    // Core::ApplicationException with the localised reason before anything
    // is sent. A host that does not answer (no status, or 500 and above)
    // throws Core::HttpException with the status.
    static bool detectSsoHost(const QString& hostText, HostType& type, QString& signInUrl);
    // Whether the URL's host lies under a cloud Files domain.
    static bool isCloudFilesHost(const QString& url);
    static bool probeCloudFiles(const QString& url, HostType& type, QString& signInUrl);
    static bool probeCrateoSaml(const QString& url, HostType& type, QString& signInUrl);
    static bool probeShares2(const QString& url, HostType& type, QString& signInUrl);
    static bool probeSharesSaml(const QString& url, HostType& type, QString& signInUrl);
    static bool probeOffice365(const QString& url, HostType& type, QString& signInUrl);

    // The documents the probes read; empty unless the answer was 200.
    static QString fetchXrdsDocument(const QString& url);
    static QString fetchNodeAppInfo(const QString& url);
    static QString fetchOpenIdConfiguration(const QString& url);
    static QString authorityUrl();

    // The running test thread of the last query, or null.
    SsoHostTestThread* currentTestThread() const { return m_current.data(); }

signals:
    void querySsoHostFinished(bool isSsoHost, Core::SsoAdapter::HostType hostType, QString samlUrl);
    void querySsoHostError(QString id, QString message);

private slots:
    void onTestThreadFinished();

private:
    QPointer<SsoHostTestThread> m_current;
    SAccount m_account;
    QList<SsoHostTestThread*> m_threads;  // every thread not yet disposed of
};

}  // namespace Core

Q_DECLARE_METATYPE(Core::SsoAdapter::HostType)
