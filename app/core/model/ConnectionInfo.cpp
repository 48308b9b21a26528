// The connection record and the account defaults of a sync task.
#include "ConnectionInfo.h"

#include <QUrl>

#include "Account.h"
#include "AccountProperties.h"
#include "CoreServices.h"
#include "Exceptions.h"
#include "ServiceDiscovery.h"
#include "SyncProperties.h"
#include "qk/Utils.h"

namespace tavelamirra {

// The capability set stays empty for a cloud host and when the services document throws
// JsonException, so the lookup then gives no url and the account's host is returned. Any other
// exception passes through to the caller.
QString ConnectionInfo::nodeUrl(const Core::AccountProperties& account) {
    Core::NodeApiCaps caps;
    if (!account.isCloudHost()) {
        try {
            caps.fromVariantMap(account.nodeServices());
        } catch (const Core::JsonException&) {
            // No capability document yet: the host serves as the node.
        }
    }
    const QString url = caps.findCapability(QStringLiteral("node"), QStringLiteral("2")).url;
    if (url.isEmpty()) return account.host();
    // Only a URL that came out of the document is checked; the account's own host is returned
    // above without it. The check must precede the return, because fromAccountDeferringSignOn puts
    // this URL in one record with the user and password.
    checkNodeUrl(url, account.host());
    return url;
}

void checkNodeUrl(const QString& nodeUrl, const QString& accountHost) {
    constexpr int kRefused = 1;
    const QUrl node(nodeUrl);
    // QUrl finds no host in a text without a scheme, so the account's host is normalized before
    // the two are compared.
    const QUrl own(Tav::Core::Utils::normalizeHostUrl(accountHost));
    const QString host = node.host().toLower();
    const QString scheme = node.scheme().toLower();
    const bool https = scheme == QLatin1String("https");
    bool allowed = false;
    // Two URLs that fail to parse would both have an empty host and count as equal, hence the
    // emptiness test.
    if (!host.isEmpty() && host == own.host().toLower()) {
        // No downgrade below what the user chose for the account.
        allowed = https || scheme == own.scheme().toLower();
    } else if (!host.isEmpty() && https) {
        // Without an installed settings store no foreign host is allowed. The lookup is
        // case-sensitive on a lower-case host, so an allow-list entry matches only when it is
        // written in lower case.
        const auto settings = Core::getSettingsView();
        allowed = settings && settings->nodeHostAllowList().contains(host);
    }
    if (allowed) return;
    Core::logError(QStringLiteral("Refused to send account credentials to node host \"%1\" (scheme %2); the "
                                  "account's host is \"%3\"")
                       .arg(host, scheme, own.host()));
    throw Core::JsonException(kRefused, QString());
}

ConnectionInfo ConnectionInfo::fromAccount(const Core::AccountProperties& account) {
    ConnectionInfo info = fromAccountDeferringSignOn(account);
    info.completeSignOn();
    return info;
}

ConnectionInfo ConnectionInfo::fromAccountDeferringSignOn(const Core::AccountProperties& account) {
    using Core::AccountProperties;
    ConnectionInfo info;
    info.user = account.knownUser();
    info.password = account.password();
    // May throw from checkNodeUrl; the caller then gets no record at all.
    info.url = nodeUrl(account);
    info.storageUrl = account.storageUrl();
    // What the sign-on calls read of the account (its version too, so the
    // copy is no record to migrate).
    info.pendingSignOn = QVariantMap{{QStringLiteral("id"), account.id()},
                                     {Core::kKeyVersion, account.version()},
                                     {AccountProperties::kSsoHostType, account.ssoHostType()},
                                     {AccountProperties::kUser, account.value(AccountProperties::kUser)}};
    if (!account.authenticationType().isEmpty())
        info.pendingSignOn.insert(AccountProperties::kAuthenticationType, account.authenticationType());
    return info;
}

void ConnectionInfo::completeSignOn() {
    if (pendingSignOn.isEmpty()) return;
    // The account is rebuilt before the map is cleared. Clearing ahead of the calls makes this a
    // one-time step: a second call returns at once, even if the refresh gave an empty token.
    const Core::AccountProperties account(pendingSignOn);
    pendingSignOn.clear();
    // The token first, so the user lookup goes out with one the provider
    // still takes.
    token = account.refreshSsoToken(false);
    user = account.effectiveUser();
}

void applyAccountDefaults(const std::shared_ptr<SyncProperties>& properties,
                          const std::shared_ptr<Core::AccountProperties>& account) {
    if (!properties || !account) return;
    properties->setAccountId(account->id());
    properties->setAccountName(account->name());
    // A folder already chosen for the task is kept.
    if (properties->localdir().isEmpty())
        properties->setLocaldir(
            Tav::Core::Utils::toNativeSeparators(account->folderPath() + QStringLiteral("/") + QStringLiteral("Sync")));
}

void applyAccountDefaults(const std::shared_ptr<SyncProperties>& properties, const Core::Account& account) {
    applyAccountDefaults(properties, account.properties());
}

}  // namespace tavelamirra
