// Didez::ZarurOzidevovide: the configuration file of -f (import) and -w
// (export). Either ends start-up with a Core::ConfigException: code 0 when
// it succeeded, code 1 with the text to report when it did not.
#include "ZarurOzidevovide.h"

#include <QVariantMap>

#include <memory>

#include "AccountManager.h"
#include "Registry.h"
#include "Settings.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/SyncProperties.h"
#include "qk/Localisation.h"
#include "records/JsonConfig.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

namespace Didez {

namespace {

constexpr int kConfigDone = 0;
constexpr int kConfigFailed = 1;

const QString kCustomConfiguration = QStringLiteral("custom_configuration");

// A proxy password the file may carry in the clear: never a setting of its
// own, only ever handed to the password store.
struct ClearPassword {
    QString cleartextKey;
    QString key;
    void (*store)(const QString&);
};
const ClearPassword kClearPasswords[] = {
    {QStringLiteral("proxy.drex.password_cleartext"), QStringLiteral("proxy.drex.password"),
     &Core::Settings::setDrexProxyPassword},
    {QStringLiteral("proxy.http.password_cleartext"), QStringLiteral("proxy.http.password"),
     &Core::Settings::setHttpProxyPassword},
};

bool isCleartextKey(const QString& key) {
    for (const ClearPassword& p : kClearPasswords)
        if (p.cleartextKey == key) return true;
    return false;
}

// Holds back the key-chain removals of the accounts a run of imports
// replaces, for one write of the store at its end.
class HeldSecretRemovals {
public:
    explicit HeldSecretRemovals(Core::AccountManager& accounts) : m_accounts(accounts) {
        m_accounts.holdSecretRemovals();
    }
    ~HeldSecretRemovals() { m_accounts.releaseSecretRemovals(); }
    HeldSecretRemovals(const HeldSecretRemovals&) = delete;
    HeldSecretRemovals& operator=(const HeldSecretRemovals&) = delete;

private:
    Core::AccountManager& m_accounts;
};

// What start-up runs before the windows: the managers a configuration is
// read from or written into.
void startManagers() {
    Core::getAccountManager()->loadAccounts();
    Core::getCrateoInboxManager()->initialize();
    const QSharedPointer<tavelamirra::SyncModule> sync = Core::getSyncModule();
    if (!sync) return;
    try {
        sync->initialize();
    } catch (const Core::Exception& e) {
        // The program runs on without sync; the local API and the windows
        // see a module that is not initialised.
        Core::logError(QStringLiteral("Sync is not available: %1 (%2)").arg(e.message()).arg(e.code()));
    }
}

}  // namespace

void ZarurOzidevovide::loadConfiguration() {
    const QString importPath = m_args->configImportPath();
    const QString exportPath = m_args->configExportPath();
    // With both, only the import runs.
    if (!importPath.isEmpty())
        importConfiguration(importPath);
    else if (!exportPath.isEmpty())
        exportConfiguration(exportPath);
}

void ZarurOzidevovide::importConfiguration(const QString& path) {
    JsonConfig config(path);
    if (!config.read()) throw Core::ConfigException(kConfigFailed, config.errorString());

    const QSharedPointer<Core::Settings> settings = Core::getSettings();
    const QVariantMap values = config.settings();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!isCleartextKey(it.key())) settings->setValue(it.key(), it.value());
    settings->setValue(kCustomConfiguration, true);
    // A password in the clear counts only where the file has none of the
    // usual kind. An empty one (every export writes the key so) leaves the
    // stored password alone.
    for (const ClearPassword& p : kClearPasswords) {
        const QString clear = values.value(p.cleartextKey).toString();
        if (!clear.isEmpty() && values.value(p.key).toString().isEmpty()) p.store(clear);
    }
    settings->store();

    startManagers();
    setupShellIntegration();

    {
        // The secrets of the accounts the import replaces leave the
        // password store together once every account is in.
        HeldSecretRemovals held(*Core::getAccountManager());
        for (const std::shared_ptr<Core::AccountProperties>& properties : config.accounts()) {
            const QString accountId = properties->id();
            const std::shared_ptr<Core::CrateoInboxProperties> inbox = config.takeInbox(accountId);
            const std::shared_ptr<tavelamirra::SyncProperties> sync = config.takeSync(accountId);
            // The favourite links of this machine are made anew for the tasks.
            if (inbox) inbox->setLastFavlink(QString());
            if (sync) sync->setLastFavlink(QString());
            // The task built here only carries the file's values: the import
            // merges them into the account's task of the sync module's table.
            importAccount(
                std::make_shared<Core::Account>(properties),
                inbox ? std::make_shared<Core::CrateoInboxTask>(inbox) : std::shared_ptr<Core::CrateoInboxTask>(),
                sync ? QSharedPointer<tavelamirra::SyncTask>::create(sync->values())
                     : QSharedPointer<tavelamirra::SyncTask>(),
                false);
        }
    }

    if (!config.errorString().isEmpty())
        throw Core::ConfigException(
            kConfigFailed,
            QStringLiteral("%1:\n%2").arg(
                QString::fromStdString(TVLOCAL::format("Errors occurred while loading the configuration file")),
                config.errorString()));
    throw Core::ConfigException(kConfigDone, QString());
}

void ZarurOzidevovide::exportConfiguration(const QString& path) {
    startManagers();

    JsonConfig config(path);
    QList<std::shared_ptr<Core::AccountProperties>> accounts;
    for (const Core::SAccount& account : Core::getAccountManager()->itemList())
        if (account && account->properties()) accounts.append(account->properties());
    config.setAccounts(accounts);
    config.setInboxes(Core::getCrateoInboxManager()->allProperties());
    // The public map: no password of the store goes into the file.
    config.setSettings(Core::getSettings()->publicValues());
    QList<std::shared_ptr<tavelamirra::SyncProperties>> syncs;
    if (const QSharedPointer<tavelamirra::SyncModule> sync = Core::getSyncModule())
        for (const QSharedPointer<tavelamirra::SyncTask>& task : sync->taskItems())
            if (const std::shared_ptr<tavelamirra::SyncProperties> properties = sync->taskProperties(task))
                syncs.append(properties);
    config.setSyncs(syncs);

    if (!config.write()) {
        const QString reason = config.errorString();
        throw Core::ConfigException(
            kConfigFailed,
            reason.isEmpty() ? QStringLiteral("Could not write the configuration file %1").arg(path) : reason);
    }
    throw Core::ConfigException(kConfigDone, QString());
}

}  // namespace Didez
