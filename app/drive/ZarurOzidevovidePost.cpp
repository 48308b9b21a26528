// Didez::ZarurOzidevovide: the first turn of the event loop, the shell
// integration, and the program's reactions to account, settings and
// transfer events.
#include "ZarurOzidevovide.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <exception>
#include <memory>
#include <string>

#include "AccountManager.h"
#include "FilesApi.h"
#include "GuiUtils.h"
#include "HttpSecurityHandler.h"
#include "IpcEvents.h"
#include "Registry.h"
#include "ServerRequests.h"
#include "ServiceContainer.h"
#include "ShellHelper.h"
#include "WindowsShellHelper.h"
#include "activity/ActivityWindow.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/ServiceDiscovery.h"
#include "qk/Localisation.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/TransferManager.h"
#include "tvmgmt/MaskSecrets.h"

namespace Didez {

namespace {

// The notices of the publish-subscribe clients.
const char* const kAccountsChanged = "ACCOUNTS_CHANGED";
const char* const kSettingsChanged = "SETTINGS_CHANGED";

QString local(const std::string& text) { return QString::fromStdString(text); }

// Exception texts may quote a request's URL or answer.
QString masked(const std::string& text) { return local(Tavela::Foundation::maskSecrets(text)); }

// The Files package the upload filled is marked as sent, on behalf of the
// upload's account: the text of the failure, empty when the server took it.
// Until then nobody receives the package. The caller fails the transfer
// with the text, which logs it.
QString markPackageSent(const Core::TransferProperties& properties) {
    const QString packageId = properties.packageId();
    try {
        const auto api = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Files::V2::FilesApi>();
        const QSharedPointer<Core::AccountManager> accounts = Core::getAccountManager();
        const Core::SAccount account = accounts ? accounts->findById(properties.accountId()) : Core::SAccount();
        if (!account || !account->properties()) {
            const QString text =
                QStringLiteral("Package %1 not marked as sent: no account %2").arg(packageId, properties.accountId());
            return text;
        }
        // The Files API's address is the one the program derived from the
        // account's own host when it discovered the account's services.
        const QString apiUrl = account->filesServiceDiscovery().value(Core::FilesServiceDiscovery::kApiUrl);
        if (apiUrl.isEmpty()) {
            const QString text = QStringLiteral("Failed to mark package as sent: account %1 has no Files API address")
                                     .arg(account->id());
            return text;
        }
        const auto& accountProperties = *account->properties();
        Qk::Net::Http::HttpContext context;
        context.url = QUrl(apiUrl);
        context.user = accountProperties.effectiveUser();
        context.password = accountProperties.password();
        context.token = accountProperties.refreshSsoToken(false);
        const Tavela::Http::HttpRequest request = Core::createHttpContext(context);

        auto attributes = std::make_shared<Tavela::Files::V2::PackageAttributes>();
        attributes->id = packageId.toStdString();
        attributes->sent = true;
        attributes->transfersExpected = 1;
        attributes->archived = false;
        const auto answer = api->updatePackage(request, attributes->id, attributes);
        if (!answer.isError()) return QString();
        const QString text = QStringLiteral("Failed to mark package as sent [%1]").arg(answer.status);
        return text;
    } catch (const std::exception& e) {
        const QString text = masked(e.what());
        return text;
    } catch (const Core::Exception& e) {
        // The application's own family (the sign-on adapter's, for one) must
        // not leave a slot either.
        const QString text = masked(e.toString().toStdString());
        return text;
    }
}

}  // namespace

// ---- the first turn of the event loop ----

void ZarurOzidevovide::postStartup() {
    // The shell extension and any launcher wait for this event.
    Core::getIpcEvents()->notifyApplicationReady();
    // Before anything below waits for the user (a server check, a box, the
    // set-up): the local API is served meanwhile, and an account removed
    // through it then takes its links with it.
    setupShellIntegration();

    Coregui::GuiUtils* utils = Coregui::GuiUtils::instance();
    const QSharedPointer<Core::AccountManager> accounts = Core::getAccountManager();
    const QList<Core::SAccount> invalid = accounts->invalidAccounts();
    // Each invalid account is asked of its server again; what it learns
    // shows in the account's own state.
    for (const Core::SAccount& account : invalid) utils->queryServerCapabilities(account, 1);

    const QList<Core::SAccount> incomplete = accounts->accountsMissingCredentials();
    if (!incomplete.isEmpty()) {
        const QByteArray name = QCoreApplication::applicationName().toUtf8();
        utils->showMessage(local(TVLOCAL::format("Welcome to %s. Your setup is almost complete. Please enter your "
                                                 "account login information.",
                                                 name.constData())),
                           nullptr, QMessageBox::Information);
        showAccountsConfiguration(incomplete.first()->id());
    } else if (!invalid.isEmpty() &&
               confirm(local(TVLOCAL::format("You have invalid accounts. Would you like to review them?")))) {
        showAccountsConfiguration(invalid.first()->id());
    } else if (accounts->count() == 0) {
        runFirstSetup();
    } else {
        const QSharedPointer<Core::TransferManager> transfers = Core::getTransferManager();
        const int active = transfers ? transfers->activeCount() : 0;
        // Started by the shell extension, the program keeps to the tray.
        if (active > 0 && !argsParser().shellExtension()) {
            Core::logInfo(QStringLiteral("Number of transfers ready to start: %1").arg(active));
            showActivityWindow(Coregui::ActivityWindow::TRANSFERS);
        }
    }

    onAccountListChanged();
    startDiskCheckTimer(kDiskCheckIntervalMs);

    const QString url = argsParser().protocolUrl();
    if (!url.isEmpty()) handleProtocolUrl(url);
}

void ZarurOzidevovide::setupShellIntegration() {
    if (Core::getShellHelper()) {
        Core::getIpcEvents();
        return;
    }
    const QSharedPointer<Core::IpcEvents> events = Core::getIpcEvents();
    auto helper = std::make_shared<Coregui::WindowsShellHelper>(
        Core::getAccountManager(), Core::getCrateoInboxManager(), Core::getSyncModule(), events);
    helper->start();
    Core::setShellHelper(helper);
    securityHandler()->setIpcEvents(events);
}

// ---- account and settings events ----

void ZarurOzidevovide::onAccountAdded(QString) {
    onAccountListChanged();
    publish(std::make_shared<Core::PubsubMessage>(kAccountsChanged, std::string()));
}

void ZarurOzidevovide::onAccountRemoved(QString) {
    onAccountListChanged();
    publish(std::make_shared<Core::PubsubMessage>(kAccountsChanged, std::string()));
}

void ZarurOzidevovide::onAccountChanged(QString, QString, QVariant) {
    publish(std::make_shared<Core::PubsubMessage>(kAccountsChanged, std::string()));
}

void ZarurOzidevovide::onSettingsChanged(QString, QVariant) {
    publish(std::make_shared<Core::PubsubMessage>(kSettingsChanged, std::string()));
}

// ---- a transfer completed ----

void ZarurOzidevovide::onTransferCompleted(QString transferId) {
    const QSharedPointer<Core::TransferManager> transfers = Core::getTransferManager();
    const Core::STransfer transfer =
        transfers && transfers->contains(transferId) ? transfers->item(transferId) : Core::STransfer();
    // The uploaded sources are deleted by the GUI base's reaction below,
    // which also asks the user's setting; never twice.
    if (transfer && transfer->properties() && !transfer->properties()->packageId().isEmpty()) {
        const QString failure = markPackageSent(*transfer->properties());
        // A package the server did not take is not done: its row says why,
        // its sources stay, and a retry submits it again.
        if (!failure.isEmpty()) {
            transfer->setFailed(Core::TransferError::PackageNotSent,
                                local(TVLOCAL::format("The files were uploaded, but the package was not sent: %s",
                                                      failure.toUtf8().constData())));
            emit transferFinished(transferId);
            return;
        }
    }
    Coregui::GuiApplication::onTransferCompleted(transferId);
    emit transferFinished(transferId);
}

}  // namespace Didez
