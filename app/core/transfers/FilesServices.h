// Core::FilesServices: the program's client of the cloud Files service,
// which serves many organisations under one domain. From an account's host
// URL it derives the organisation, the API base URL and the OAuth
// authorization URL, and it builds the Files service discovery of an
// account (those values and the user's own record from "/self"). Every
// other package-exchange operation is Core::CrateoServices'.
//
// The service's registration data are settings: "files.cloudDomains" (the
// domain suffixes, each beginning with "."), "files.oauthClientId" and
// "files.oauthRedirectUri"; all empty by default.
//
// The API and authorization URLs always use https, so a bearer token never
// travels in the clear. Each authorization URL carries a random "state" and
// a PKCE challenge (S256); the state's code verifier is kept until whoever
// receives the redirect takes it (takeOAuthVerifier).
//
// Thread rule: any thread; the pending authorization requests are guarded
// by their own lock, and the URL operations read only the settings.
#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include "CrateoServices.h"

namespace Tavela {
namespace Files {
namespace V2 {
class FilesApi;
}
}  // namespace Files
}  // namespace Tavela

namespace Core {

class FilesServices : public CrateoServices {
    Q_OBJECT
public:
    static const QString kOAuthUrl;  // discovery key "OAUTH_URL"
    // Authorization requests kept for their redirect at most.
    static constexpr int kMaxPendingAuthorizations = 32;

    // Takes the Files API client from the service container; the
    // container's error when none is registered.
    explicit FilesServices(QObject* parent = nullptr);
    ~FilesServices() override;

    // "API_URL", "OAUTH_URL", "CLIENT_ID", "ORG" and "SELF_DATA" (the
    // user's record from "/self" as pretty JSON). A refused token throws
    // Tavela::Foundation::AuthError, any other failure the HTTP layer's
    // AppError; no partial map is returned.
    virtual FilesServiceDiscovery getFilesServiceDiscovery(const QString& hostUrl, const QString& token);
    // Empty for a host that is not under a cloud domain.
    virtual QString getOAuthUrl(const QString& hostUrl);
    virtual QString getApiUrl(const QString& hostUrl);
    QSharedPointer<FeedCheck> createFeedProcessor() override;

    // The part of the host before its first ".", for a cloud host.
    QString getOrganization(const QString& hostUrl);

    // The code verifier of an authorization URL's state, once: true and the
    // verifier when the state was handed out and not yet taken.
    bool takeOAuthVerifier(const QString& state, QString* verifier);

    // The configured cloud domain suffixes, lower-cased; entries that do
    // not begin with "." are left out.
    static QStringList cloudDomains();

private:
    // Organisation and domain of a cloud host; false for any other host.
    static bool analyseHost(const QString& hostUrl, QString* organization, QString* domain);

    std::shared_ptr<Tavela::Files::V2::FilesApi> m_api;
    std::mutex m_lock;                   // guards m_verifiers and m_order
    QMap<QString, QString> m_verifiers;  // state -> code verifier
    QStringList m_order;                 // states, oldest first
};

// The process's Files services client, made on first use.
QSharedPointer<FilesServices> getFilesServices();

}  // namespace Core
