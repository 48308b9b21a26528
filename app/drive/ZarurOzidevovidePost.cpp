// Didez::ZarurOzidevovide: the first turn of the event loop, the shell
// integration, and the program's reactions to account, settings and
// transfer events.
#include "ZarurOzidevovide.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <memory>
#include <string>
#include <thread>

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
#include "model/AccountProperties.h"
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

// What marking a Files package as sent needs, taken on the main thread: the
// worker that sends it reads nothing the program may change meanwhile.
struct PackageMark {
    QString packageId;
    // The Files API's address is the one the program derived from the
    // account's own host when it discovered the account's services.
    QString apiUrl;
    std::shared_ptr<Core::AccountProperties> account;
    std::shared_ptr<Tavela::Files::V2::FilesApi> api;
};

// Runs work and answers its failure text (empty when it succeeded), also
// for an exception of either family: no exception leaves a slot or a worker.
template <class Work>
QString failureOf(Work work) {
    try {
        return work();
    } catch (const std::exception& e) {
        // Exception texts may quote a request's URL or answer.
        return masked(e.what());
    } catch (const Core::Exception& e) {
        // The application's own family (the sign-on adapter's, for one).
        return masked(e.toString().toStdString());
    }
}

// The part of the mark the main thread can decide without the network: the
// text of the refusal, empty when mark is ready to be sent.
QString preparePackageMark(const Core::TransferProperties& properties, PackageMark* mark) {
    return failureOf([&]() {
        mark->packageId = properties.packageId();
        mark->api = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Files::V2::FilesApi>();
        const QSharedPointer<Core::AccountManager> accounts = Core::getAccountManager();
        const Core::SAccount account = accounts ? accounts->findById(properties.accountId()) : Core::SAccount();
        if (!account || !account->properties())
            return QStringLiteral("Package %1 not marked as sent: no account %2")
                .arg(mark->packageId, properties.accountId());
        mark->apiUrl = account->filesServiceDiscovery().value(Core::FilesServiceDiscovery::kApiUrl);
        if (mark->apiUrl.isEmpty())
            return QStringLiteral("Failed to mark package as sent: account %1 has no Files API address")
                .arg(account->id());
        mark->account = std::make_shared<Core::AccountProperties>(account->properties()->values());
        return QString();
    });
}

// Marks the package as sent on behalf of the upload's account: the text of
// the failure, empty when the server took it. Until then nobody receives
// the package. On a worker: the user and the token may wait on the sign-on
// provider, the answer on the server.
QString sendPackageMark(const PackageMark& mark) {
    return failureOf([&]() {
        Qk::Net::Http::HttpContext context;
        context.url = QUrl(mark.apiUrl);
        context.user = mark.account->effectiveUser();
        context.password = mark.account->password();
        context.token = mark.account->refreshSsoToken(false);
        const Tavela::Http::HttpRequest request = Core::createHttpContext(context);

        auto attributes = std::make_shared<Tavela::Files::V2::PackageAttributes>();
        attributes->id = mark.packageId.toStdString();
        attributes->sent = true;
        attributes->transfersExpected = 1;
        attributes->archived = false;
        const auto answer = mark.api->updatePackage(request, attributes->id, attributes);
        if (!answer.isError()) return QString();
        return QStringLiteral("Failed to mark package as sent [%1]").arg(answer.status);
    });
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
    if (!transfer || !transfer->properties() || transfer->properties()->packageId().isEmpty()) {
        finishCompletion(transferId, transfer, QString());
        return;
    }
    PackageMark mark;
    const QString refused = preparePackageMark(*transfer->properties(), &mark);
    if (!refused.isEmpty()) {
        finishCompletion(transferId, transfer, refused);
        return;
    }
    // The worker holds neither the program nor the transfer: the program
    // ends without waiting for a server that holds its answer, and an answer
    // that comes after the program or the transfer went changes nothing.
    const QPointer<ZarurOzidevovide> program(this);
    const std::weak_ptr<Core::Transfer> uploaded = transfer;
    std::thread([program, uploaded, transferId, mark]() {
        const QString failure = sendPackageMark(mark);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [program, uploaded, transferId, failure]() {
                if (program) program->finishCompletion(transferId, uploaded.lock(), failure);
            },
            Qt::QueuedConnection);
    }).detach();
}

void ZarurOzidevovide::finishCompletion(const QString& transferId, const Core::STransfer& transfer,
                                        const QString& packageFailure) {
    if (packageFailure.isEmpty()) {
        // The uploaded sources are deleted by the GUI base's reaction, which
        // also asks the user's setting; never twice.
        Coregui::GuiApplication::onTransferCompleted(transferId);
        emit transferFinished(transferId);
        return;
    }
    const QSharedPointer<Core::TransferManager> transfers = Core::getTransferManager();
    const bool listed = transfer && !transfer->isRemoved() && transfers && transfers->contains(transferId) &&
                        transfers->item(transferId) == transfer;
    // A package the server did not take is not done: its row says why, its
    // sources stay, and a retry submits it again. Failing the transfer logs
    // the text; a transfer removed meanwhile has no row to fail.
    if (listed)
        transfer->setFailed(Core::TransferError::PackageNotSent,
                            local(TVLOCAL::format("The files were uploaded, but the package was not sent: %s",
                                                  packageFailure.toUtf8().constData())));
    else
        Core::logError(packageFailure);
    emit transferFinished(transferId);
}

}  // namespace Didez
