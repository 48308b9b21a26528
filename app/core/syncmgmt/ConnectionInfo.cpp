// The connection record and the account defaults of a sync task.
#include "ConnectionInfo.h"

#include "accounts/ServiceDiscovery.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/SyncProperties.h"
#include "qk/Utils.h"

namespace tavelamirra {

// Turns an account into the connection data of a sync and gives a sync task its account-based
// defaults. fromAccount gathers the login, storage address and token, and calls nodeUrl for the
// node address. applyAccountDefaults works on the task's properties instead and needs no
// connection record.
QString ConnectionInfo::nodeUrl(const Core::AccountProperties& account) {
    Core::NodeApiCaps caps;
    if (!account.isCloudHost()) {
        try {
            caps.fromVariantMap(account.nodeServices());
        } catch (const Core::JsonException&) {
            // No capability document yet: the host serves as the node.
        }
    }
    // For a cloud host, or when the services could not be parsed, caps is still empty; the lookup
    // then yields no URL and the account's host is used.
    const QString url = caps.findCapability(QStringLiteral("node"), QStringLiteral("2")).url;
    return url.isEmpty() ? account.host() : url;
}

ConnectionInfo ConnectionInfo::fromAccount(const Core::AccountProperties& account) {
    ConnectionInfo info;
    info.user = account.effectiveUser();
    info.password = account.password();
    info.url = nodeUrl(account);
    info.storageUrl = account.storageUrl();
    info.token = account.refreshSsoToken(false);
    return info;
}

void applyAccountDefaults(const std::shared_ptr<SyncProperties>& properties,
                          const std::shared_ptr<Core::AccountProperties>& account) {
    // A missing side makes this a no-op, which also covers an account without properties in the
    // overload below.
    if (!properties || !account) return;
    properties->setAccountId(account->id());
    properties->setAccountName(account->name());
    // Account id and name are overwritten on each call, but a folder already chosen is kept.
    if (properties->localdir().isEmpty())
        properties->setLocaldir(
            Tav::Core::Utils::toNativeSeparators(account->folderPath() + QStringLiteral("/") + QStringLiteral("Sync")));
}

void applyAccountDefaults(const std::shared_ptr<SyncProperties>& properties, const Core::Account& account) {
    applyAccountDefaults(properties, account.properties());
}

}  // namespace tavelamirra
