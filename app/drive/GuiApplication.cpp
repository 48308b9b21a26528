// Coregui::GuiApplication: construction, the single-instance forwards, the
// window operations and the reactions to the core's events.
#include "GuiApplication.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "AccountManager.h"
#include "GuiUtils.h"
#include "HttpClient.h"
#include "OpenFiles.h"
#include "Registry.h"
#include "Settings.h"
#include "SingleApplication.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "TrayHandler.h"
#include "Updater.h"
#include "WindowRegistry.h"
#include "activity/DrexTransferInspectorWindow.h"
#include "dialogs/AboutWindow.h"
#include "dialogs/ConflictedFilesWindow2.h"
#include "dialogs/CrateoSettingsDialog.h"
#include "dialogs/UpdatesWindow.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/CrateoSendRequest.h"
#include "model/Exceptions.h"
#include "model/PackageTransferProperties.h"
#include "qk/Localisation.h"
#include "sendto/SendToDialog.h"
#include "setup/AddAccountWizard2.h"
#include "setup/WinPreferencesWindow.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"
#include "transfers/CrateoTransfer.h"
#include "transfers/TransferManager.h"
#include "tvmgmt/MaskSecrets.h"

namespace Coregui {

namespace {

const QString kCrateoType = QStringLiteral("crateo");
const QString kPull = QStringLiteral("pull");
const QString kPush = QStringLiteral("push");
// The inbox event key that lets onInboxEvent() report an error; events with other keys show no
// tray message.
const QString kStateKey = QStringLiteral("state");
const QString kDestination = QStringLiteral("destination");
const QString kStyleSheet = QStringLiteral("QLineEdit{ background: white }");
const QString kWindowIcon = QStringLiteral(":/images/window_icon.png");

QString local(const std::string& text) { return QString::fromStdString(text); }

// Whether the base constructor ran before a Qt application existed; its
// first-turn signal could not be timed then and is posted again.
bool g_noQtAppAtStart = false;
// Called in the argument list of the base constructor, the last point at which this class can look
// before the base runs. It passes argc through unchanged.
int noteQtApplication(int argc) {
    g_noQtAppAtStart = QCoreApplication::instance() == nullptr;
    return argc;
}

// A missing manager and an unknown id both give a null transfer, so callers have one case to test.
Core::STransfer findTransfer(const QString& id) {
    const auto manager = Core::getTransferManager();
    if (!manager || !manager->contains(id)) return nullptr;
    return manager->item(id);
}

// The common guard of the window operations and of quitTriggered(): they return early while this
// is true.
bool modalOpen() { return GuiUtils::instance()->isModal(); }

}  // namespace

// The base is built first, so m_argc, m_argv and the data root can be used for the Qt application.
// The members follow in the order of their declaration, which puts m_app before the security
// handler.
GuiApplication::GuiApplication(const QString& id, int argc, char** argv)
    : Core::Application(noteQtApplication(argc), argv),
      m_notification(),
      m_app(new SingleApplication(id, m_argc, m_argv, Core::Application::dataRoot())),
      m_securityHandler(std::make_shared<HttpSecurityHandler>()) {
    // A zero timer fires on the first turn of the event loop. It can be posted here because m_app
    // now exists.
    if (g_noQtAppAtStart) QTimer::singleShot(0, this, &Core::Application::eventLoopStarted);
    // One handler is shared by the notification, the base class and the HTTP client, so an
    // acceptance or a shutdown reaches all three through the same object.
    m_notification.setHandler(m_securityHandler);
    m_httpSecurityHandler = m_securityHandler;
    Tavela::Http::HttpClient::setSecurityHandler(m_securityHandler);
    m_app->setStyleSheet(kStyleSheet);
}

GuiApplication::~GuiApplication() {
    // The HTTP client gives up the handler first, so the shutdown that follows works on a handler
    // the client is no longer set to use.
    Tavela::Http::HttpClient::setSecurityHandler(nullptr);
    // A question still open would hold its thread for ever: it is answered
    // No, as is every later one.
    m_securityHandler->shutdown();
    // Widgets go before the Qt application that they need.
    for (const QPointer<DrexTransferInspectorWindow>& monitor : m_monitors) delete monitor.data();
    // The map holds QPointers: a monitor that was deleted earlier reads as null, and deleting null
    // does nothing. The same holds for the conflict windows below.
    m_monitors.clear();
    for (const QPointer<ConflictedFilesWindow2>& window : m_conflictWindows) delete window.data();
    m_conflictWindows.clear();
    delete m_app;
    m_app = nullptr;
    // These drop this object's own references after the Qt application is gone; the handler itself
    // lives until its last shared owner lets go.
    m_httpSecurityHandler.reset();
    m_securityHandler.reset();
}

// ---- single instance ----

int GuiApplication::exec() { return m_app->exec(); }
QWidget* GuiApplication::activationWindow() { return m_app->activationWindow(); }
QString GuiApplication::id() { return m_app->id(); }
bool GuiApplication::isRunning() { return m_app->isRunning(); }
void GuiApplication::setActivationWindow(QWidget* window, bool activateOnMessage) {
    m_app->setActivationWindow(window, activateOnMessage);
}
void GuiApplication::activateWindow() { m_app->activateWindow(); }
bool GuiApplication::sendMessage(QString message, int timeout) { return m_app->sendMessage(message, timeout); }
bool GuiApplication::sendMessage(QString message) {
    return m_app->sendMessage(message, SingleApplication::kDefaultSendTimeoutMs);
}

// ---- start-up pieces ----

void GuiApplication::connectCoreSignals() {
    // The Qt application is a separate object from this one, so its end has to be passed on as the
    // core's own signal.
    connect(m_app, &QCoreApplication::aboutToQuit, this, &Core::Application::aboutToQuit);
    if (const auto updater = Core::getUpdater()) updater->loadSettings();
}

// A close event sent to the application object is a request to quit. It is ignored and consumed
// whatever quitTriggered() answers, so a refused quit leaves the program running.
bool GuiApplication::event(QEvent* e) {
    if (e->type() == QEvent::Close) {
        quitTriggered(0);
        e->ignore();
        return true;
    }
    // The event still goes on to QObject::event() after the language was set up again.
    if (e->type() == QEvent::LocaleChange) initLocale();
    return QObject::event(e);
}

QIcon GuiApplication::windowIcon() { return QIcon(kWindowIcon); }

void GuiApplication::forgetAcceptedHost(const QString& url) {
    // fromUserInput() also takes text without a scheme. Only the host part is used, so the port
    // and path of the URL play no role in what is forgotten.
    const QString host = QUrl::fromUserInput(url).host(QUrl::FullyDecoded);
    if (host.isEmpty()) return;
    m_securityHandler->removeTrust(host.toStdString());
}

void GuiApplication::addApplicationActions(QWidget* window) {
    // Without a tray handler there are no actions to share, and the window simply goes without
    // these shortcuts.
    if (!window || !m_tray) return;
    window->addActions(m_tray->applicationActions());
}

bool GuiApplication::confirm(const QString& text) { return GuiUtils::instance()->confirm(text, nullptr); }

void GuiApplication::onApplicationError(QString message) {
    GuiUtils::instance()->showMessage(message, nullptr, QMessageBox::Information);
}

bool GuiApplication::isAeroEnabled() { return Coregui::isAeroEnabled(); }

// The files, folders and decryption tool operations are in OpenFiles.cpp.

// ---- windows ----

void GuiApplication::showAboutWindow() {
    if (modalOpen()) return;
    AboutWindow* window = aboutWindow();
    if (!window) return;
    ModalRequest request;
    request.kind = ModalRequest::Question;
    request.title = window->windowTitle();
    request.dialog = window;
    // Sized and centred before its loop runs, counted by the seam.
    GuiUtils::instance()->runModal(request, [window] {
        ModalAnswer answer;
        answer.result = window->showModal();
        return answer;
    });
}

void GuiApplication::showUpdateNotification(QString message) {
    if (TrayHandler* tray = TrayHandler::instance()) tray->showUpdateNotification(message);
}

void GuiApplication::showActivityWindow(ActivityWindow::PAGE page) {
    if (modalOpen()) return;
    ActivityWindow* window = activityWindow();
    if (!window) return;
    // The window is shown before its page is selected, so a window that is already open is brought
    // up and then switched to the requested page.
    GuiUtils::instance()->showWindow(window);
    window->selectPage(page);
}

void GuiApplication::showPreferencesWindow() {
    if (modalOpen()) {
        // The modal run may be the window's own OK checking an account:
        // the close after its save would take away the window asked for
        // here, so it stays open instead.
        if (hasPreferencesWindow()) preferencesWindow()->stayOpenAfterSave();
        return;
    }
    if (WinPreferencesWindow* window = preferencesWindow()) GuiUtils::instance()->showWindow(window);
}

void GuiApplication::showAccountsConfiguration(QString id) {
    if (modalOpen()) return;
    if (WinPreferencesWindow* window = preferencesWindow()) window->accounts(id);
}

void GuiApplication::showConflictedFilesWindow(Core::SAccount account) {
    if (modalOpen() || !account) return;
    // Every request opens a window of its own; each deletes itself when
    // closed, and those still open go with the program.
    auto* window = new ConflictedFilesWindow2();
    // Kept as a QPointer, so the entry turns null when the window deletes itself and the
    // destructor does not delete it twice.
    m_conflictWindows.append(window);
    addApplicationActions(window);
    // The account is moved into the window here and must not be used after this line.
    window->setAccount(std::move(account));
    GuiUtils::instance()->showWindow(window);
}

void GuiApplication::showCrateoSettingsDialog(Core::SAccount account) {
    // There is no modalOpen() test here, so these settings can open on top of another dialog, such
    // as the preferences.
    if (!account) return;
    const auto inboxes = Core::getCrateoInboxManager();
    CrateoSettingsDialog* dialog = crateoSettingsDialog();
    if (!dialog) return;
    // Without an inbox manager the dialog is loaded with a null task instead of being refused.
    dialog->load(inboxes ? inboxes->taskForAccount(account->id()) : nullptr);
    ModalRequest request;
    request.kind = ModalRequest::Question;
    request.title = dialog->windowTitle();
    request.dialog = dialog;
    GuiUtils::instance()->runModal(request);
}

void GuiApplication::showUpdateWindow() {
    if (modalOpen()) return;
    if (UpdatesWindow* window = updatesWindow()) GuiUtils::instance()->showWindow(window);
    // The check is started whether or not a window could be shown.
    if (const auto updater = Core::getUpdater()) updater->checkUpdates(false);
}

void GuiApplication::showRemoteFilesWindow(QString selected) {
    if (modalOpen()) return;
    // There is no remote-files window; the tray's hidden entry leads here.
    Core::logDebug(QStringLiteral("showRemoteFilesWindow(%1)").arg(selected));
}

// Blocks until the wizard ends. True means that the user completed it; a cancelled or unavailable
// wizard gives false.
bool GuiApplication::runFirstSetup() {
    AddAccountWizard2* wizard = accountWizard();
    if (!wizard) return false;
    wizard->prepare(1);
    ModalRequest request;
    request.kind = ModalRequest::Question;
    request.title = wizard->windowTitle();
    request.dialog = wizard;
    return GuiUtils::instance()->runModal(request).result == QDialog::Accepted;
}

void GuiApplication::showSendToDialog() {
    auto request = QSharedPointer<Core::CrateoSendRequest>::create();
    // When an action triggers this slot, its data holds the account to send from. Called directly
    // or by another kind of sender, the request keeps its account unset.
    if (auto* action = qobject_cast<QAction*>(sender())) request->account = action->data().toString();
    showSendToDialog(request);
}

void GuiApplication::showSendToDialog(QSharedPointer<Core::CrateoSendRequest> request) {
    if (modalOpen()) return;
    const auto accounts = Core::getAccountManager();
    // Sending needs at least one account that can take packages; without one the request is
    // dropped silently.
    if (!accounts || !accounts->hasPackageAccount()) return;
    try {
        // The pointer owns the dialog while it is being set up, so an exception from setRequest()
        // or showWindow() destroys it. Only after it is on screen does release() leave it to its
        // own deletion.
        std::unique_ptr<SendToDialog> dialog(new SendToDialog());
        dialog->setRequest(request);
        dialog->showWindow();
        dialog.release();  // deletes itself on close
    } catch (const Core::HttpException& e) {
        // The exact cause goes to the log, while the user gets a general text.
        Core::logError(QStringLiteral("showSendToDialog error[%1]").arg(e.message()));
        GuiUtils::instance()->showMessage(
            local(TVLOCAL::format(
                "Could not start new package. Check your settings or network connection and try again.")),
            activityWindowWidget(), QMessageBox::Information);
    }
}

// Null both when no monitor was opened for the transfer and when its window has since been
// deleted, since the QPointer clears itself.
DrexTransferInspectorWindow* GuiApplication::transferMonitor(const QString& transferId) const {
    return m_monitors.value(transferId).data();
}

DrexTransferInspectorWindow* GuiApplication::showTransferMonitor(QString id) {
    const Core::STransfer transfer = findTransfer(id);
    if (!transfer) {
        // The transfer is gone, so a monitor still registered under its id is closed and forgotten
        // as well.
        onTransferRemoved(id);
        return nullptr;
    }
    const QString state = transfer->state();
    // A transfer that has not begun has nothing to monitor, so the user gets a message and the
    // caller a null window.
    if (state == Core::TaskState::New || state == Core::TaskState::Queued) {
        GuiUtils::instance()->showMessage(
            local(TVLOCAL::format(
                "Transfer monitor is unavailable for this transfer, because no activity is occurring.")),
            activityWindowWidget(), QMessageBox::Information);
        return nullptr;
    }
    // An existing monitor is reused, which keeps it to one window per transfer. If the old one was
    // deleted, the entry reads null and the insert below replaces it.
    DrexTransferInspectorWindow* window = m_monitors.value(id).data();
    if (!window) {
        window = new DrexTransferInspectorWindow(transfer);
        addApplicationActions(window);
        m_monitors.insert(id, window);
    }
    window->showWindow();
    return window;
}

void GuiApplication::closeTransferMonitor(QString id) {
    DrexTransferInspectorWindow* window = m_monitors.value(id).data();
    // Closes the monitor only while it is the active window; one in the background stays open.
    if (window && QApplication::activeWindow() == window) window->close();
}

void GuiApplication::onBeginModal() {
    // The tray menu is disabled for as long as a modal dialog runs, and onEndModal() enables it
    // again; the two must stay paired.
    if (m_tray) m_tray->setMenuEnabled(false);
}

void GuiApplication::onEndModal() {
    if (m_tray) m_tray->setMenuEnabled(true);
}

void GuiApplication::onDockActivated() { showActivityWindow(ActivityWindow::TRANSFERS); }

void GuiApplication::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    // On X11 the icon opens its menu before it reports the click: emptying
    // the open menu here would unmap it for a moment, which ends its
    // keyboard grab, and with no window of the program active Qt then
    // closes it at once. The open menu was rebuilt as it opened.
    if (m_tray && !m_tray->menu()->isVisible()) m_tray->updateMenu();
    // Other kinds of activation, such as the context menu click, do no more than refresh the menu.
    if (reason == QSystemTrayIcon::Trigger) showActivityWindow(ActivityWindow::TRANSFERS);
}

void GuiApplication::afterAccountsRefresh() {
    // The base refreshes first, so that the tray menu is rebuilt from the new account list.
    Core::Application::afterAccountsRefresh();
    onAccountListChanged();
}

void GuiApplication::onAccountListChanged() {
    if (m_tray) m_tray->updateMenu();
}

void GuiApplication::onMessageReceived(QString message) { Core::Application::onMessageReceived(message); }

// ---- quitting ----

bool GuiApplication::quitTriggered(int code) {
    Core::logDebug(QStringLiteral("Application::quitTriggered()"));
    // False means that the quit was refused, here or by the user's No below; true means that the
    // event loop was told to end.
    if (modalOpen()) return false;
    const auto transfers = Core::getTransferManager();
    // The question is asked only while transfers are active, so an idle program quits without a
    // prompt.
    if (transfers && transfers->activeCount() > 0 &&
        !GuiUtils::instance()->confirm(
            local(TVLOCAL::format("You have active transfers.  Are you sure you want to quit?")), nullptr))
        return false;
    // The windows get their close events while the program still runs. exit() merely makes exec()
    // return with the code; the statements after it still execute.
    QApplication::closeAllWindows();
    QCoreApplication::exit(code);
    return true;
}

// ---- reactions to the core ----

void GuiApplication::showTrayMessage(int icon, const QString& message, int kind) {
    if (!m_tray) return;
    // Error texts come from servers and paths and may carry secrets.
    m_tray->showTrayMessage(icon, local(Tavela::Foundation::maskSecrets(message.toStdString())), QString(), kind,
                            false);
}

// Decides whether a new transfer brings up the activity window. Each test below is a reason to
// stay quiet: no properties, a package fetched automatically, its monitor already in front, or
// dialogs not allowed.
void GuiApplication::onTransferAdded(QString transferId) {
    Core::logDebug(QStringLiteral("transferId: %1").arg(transferId));
    const Core::STransfer transfer = findTransfer(transferId);
    if (!transfer || !transfer->properties()) return;
    const auto& properties = transfer->properties();
    // Packages the inbox downloads on its own do not bring the window up.
    if (properties->type() == kCrateoType) {
        // A transfer of this type that is not a CrateoTransfer fails the cast and is treated like
        // any other transfer.
        if (auto* package = dynamic_cast<Core::CrateoTransfer*>(transfer.get()))
            if (package->crateoProperties()->autoDownloaded()) return;
    }
    DrexTransferInspectorWindow* monitor = m_monitors.value(transferId).data();
    // The user is already watching this very transfer, and the activity window would take the
    // focus from its monitor.
    if (monitor && QApplication::activeWindow() == monitor) return;
    if (!properties->allowDialogs()) return;
    showActivityWindow(ActivityWindow::TRANSFERS);
}

void GuiApplication::onTransferRemoved(QString transferId) {
    // The entry leaves the map before the window closes, so code that runs during the close no
    // longer finds this monitor.
    const QPointer<DrexTransferInspectorWindow> monitor = m_monitors.take(transferId);
    if (!monitor) return;
    monitor->close();
    disconnect(monitor.data(), nullptr, this, nullptr);
    // Deletion waits for the event loop, because this slot may have been reached from one of the
    // window's own handlers.
    monitor->deleteLater();
}

void GuiApplication::onTransferCompleted(QString transferId) {
    const auto transfers = Core::getTransferManager();
    // The window hides only when nothing needs attention: with one failed or stopped transfer left
    // in the list it stays, even if nothing is active.
    if (transfers && transfers->activeCount() == 0 && transfers->failedCount() == 0 && transfers->stoppedCount() == 0 &&
        Core::Settings::getTransfersCloseOnComplete() && hasActivityWindow())
        activityWindow()->hide();

    // The lookup comes after the hiding, so the window is hidden even if the completed transfer
    // has already left the manager.
    const Core::STransfer transfer = findTransfer(transferId);
    if (!transfer || !transfer->properties()) return;
    // Any operation other than "pull" takes the upload path.
    if (transfer->properties()->operation() != kPull)
        cleanUpUpload(transfer);
    else
        followUpDownload(transfer);
}

void GuiApplication::cleanUpUpload(const Core::STransfer& transfer) {
    const auto& properties = transfer->properties();
    // Sources go only through the transfer's own deletion, which keeps to
    // its source folder and the files it sent, and only where the user
    // allowed deletion at all.
    if (!properties->deleteUploadFilesOnComplete() || !Core::Settings::getTransfersDeleteSourceEnabled()) return;
    // Success ends here without a message; everything below handles a deletion that failed.
    if (transfer->deleteSourceFiles()) return;
    const QByteArray name = transfer->displayName().toUtf8();
    GuiUtils::instance()->showMessage(
        local(TVLOCAL::format(
            "Could not delete sources for transfer: %s.\nThe file(s) may be in use or you do not have permission.",
            name.constData())),
        nullptr, QMessageBox::Information);
    // Not tried again.
    properties->setDeleteUploadFilesOnComplete(false);
}

// Opening and read-only marking are independent: a download can have either, both or neither.
void GuiApplication::followUpDownload(const Core::STransfer& transfer) {
    const auto& properties = transfer->properties();
    if (properties->openWhenDone()) {
        const QString path = transfer->localPath();
        // The origin is recorded before the file is opened, so whatever opens it finds the mark
        // already in place.
        markAsDownloaded(path, downloadOrigin(transfer));
        openDownloadedFile(path);
    }
    if (!properties->markReadOnly()) return;
    QStringList files;
    for (const QVariant& entry : properties->paths()) {
        const QVariantMap map = entry.toMap();
        // An entry that is not a map converts to an empty one and is skipped. Of the others only
        // the "destination" value is taken, a path that is joined to the destination root below.
        if (map.isEmpty()) continue;
        files.append(map.value(kDestination).toString());
    }
    // Only files that stay inside the destination folder once joined.
    markFilesReadOnly(properties->destinationRoot(), files);
}

void GuiApplication::onCheckDiskSpaceFinished() {
    Core::Application::onCheckDiskSpaceFinished();
    // The messages are joined without a separator, and an empty result means that there is nothing
    // to warn about.
    const QString text = lowDiskMessages().join(QString());
    if (!text.isEmpty()) showTrayMessage(QSystemTrayIcon::Warning, text, TrayHandler::ClickNothing);
}

// Shows a sync task's unrecoverable errors in the tray, each text once until the task stops.
void GuiApplication::onSyncEvent(tavelamirra::SSyncEvent event) {
    Core::Application::onSyncEvent(event);
    if (!event || !Core::hasSyncModule()) return;
    const auto task = Core::getSyncModule()->task(event->taskId());
    if (!task) return;
    const void* identity = task.data();
    // Stopping clears the task's shown texts, so the same error is reported anew after a restart.
    if (task->isStopped()) {
        m_shownSyncErrors.remove(identity);
        return;
    }
    for (const tavelamirra::SyncError& error : event->errors()) {
        if (error.isRecoverable()) continue;
        // An error without a message of its own is known by its type's text.
        const QString message = error.message().isEmpty() ? error.toString() : error.message();
        // The test is on the pair of task and text: one task can hold several shown texts, and the
        // same text from another task is still shown.
        if (!m_shownSyncErrors.contains(identity, message)) {
            m_shownSyncErrors.insert(identity, message);
            const QByteArray account = task->accountName().toUtf8();
            const QByteArray text = message.toUtf8();
            showTrayMessage(QSystemTrayIcon::Critical,
                            local(TVLOCAL::format("%s Sync - %s", account.constData(), text.constData())),
                            TrayHandler::ClickSyncs);
        }
        // Leaves the loop at the first unrecoverable error, shown or not. For a recoverable A
        // followed by unrecoverable B and C, A is skipped, B is handled and C is not looked at in
        // this event.
        break;
    }
}

void GuiApplication::onInboxEvent(QString id, QString key) {
    Core::Application::onInboxEvent(id, key);
    const auto inboxes = Core::getCrateoInboxManager();
    // The id is checked with contains() before item() is called, and an unknown id ends as a null
    // task.
    const auto task = inboxes && inboxes->contains(id) ? inboxes->item(id) : nullptr;
    // Unlike sync errors, these are not remembered: each "state" event of a task with an error
    // text shows the message again.
    if (!task || !task->properties() || key != kStateKey) return;
    const QString error = task->properties()->errorMessage();
    if (error.isEmpty()) return;
    const auto account = task->account();
    // A task without an account still reports its error, with an empty name in front of "Inbox".
    const QByteArray name = (account ? account->name() : QString()).toUtf8();
    const QByteArray text = error.toUtf8();
    showTrayMessage(QSystemTrayIcon::Critical,
                    local(TVLOCAL::format("%s Inbox - %s", name.constData(), text.constData())),
                    TrayHandler::ClickInboxes);
}

// The shared gate of the three prompt slots below. The operation name appears only in the log
// line, so it should match the calling slot.
bool GuiApplication::promptAllowed(const Core::STransfer& transfer, const char* operation) {
    if (!transfer || !transfer->properties()) {
        Core::logError(QStringLiteral("Application::%1() - transfer is NULL.").arg(QLatin1String(operation)));
        return false;
    }
    if (!transfer->properties()->allowDialogs()) {
        Core::logError(QStringLiteral("Application::%1() - dialogs not allowed.").arg(QLatin1String(operation)));
        return false;
    }
    return true;
}

void GuiApplication::onAuthenticationRequired(Core::STransfer transfer) {
    if (!promptAllowed(transfer, "onAuthenticationRequired")) return;
    const auto& properties = transfer->properties();
    QString user = properties->hostUser();
    QString password = properties->hostPassword();
    bool remember = false;
    // The prompt leaves the old values in place when the user cancels.
    GuiUtils::instance()->askCredentials(properties->host(), user, password, remember);
    // Stored without asking how the prompt ended: after a cancel this writes the same user and
    // password back.
    properties->setHostUser(user);
    properties->setHostPassword(password);
}

void GuiApplication::onPassphraseRequired(Core::STransfer transfer) {
    if (!promptAllowed(transfer, "onPassphraseRequired")) return;
    const auto& properties = transfer->properties();
    QString passphrase;
    // The prompt is told the direction of the transfer; anything other than "push" counts as a
    // download.
    const bool upload = properties->operation() == kPush;
    // An empty passphrase is treated like a cancel, and the transfer's protection settings stay
    // untouched.
    if (!GuiUtils::instance()->askPassphrase(upload, passphrase, nullptr) || passphrase.isEmpty()) return;
    // Protection and passphrase are set together, so protection is not switched on here without a
    // passphrase.
    properties->setContentProtection(true);
    properties->setPassphrase(passphrase);
}

void GuiApplication::onDownloadsFolderRequired(Core::STransfer transfer) {
    if (!promptAllowed(transfer, "onDownloadsFolderRequired")) return;
    const auto& properties = transfer->properties();
    QString start = properties->destinationRoot();
    // The dialog starts in the transfer's own folder if it has one, otherwise in the folder chosen
    // last.
    if (start.isEmpty()) start = Core::Settings::getDownloadsLastSavedDir();
    GuiUtils* utils = GuiUtils::instance();
    QString chosen;
    for (;;) {
        chosen = utils->chooseFolder(start, nullptr);
        if (chosen.isEmpty()) break;
        // Remembered before the check below, so a folder counts as last used even if the user then
        // declines to use it.
        Core::Settings::setDownloadsLastSavedDir(chosen);
        if (transfer->destinationExists(chosen) &&
            !utils->confirm(
                local(TVLOCAL::format("The destination already has an item with the same file name. Continue?")),
                nullptr)) {
            // After a No the chooser opens again in the folder just declined, and this repeats
            // until a folder is accepted or the chooser is cancelled.
            start = chosen;
            continue;
        }
        break;
    }
    // A cancelled chooser leaves the loop with an empty text, which replaces any destination root
    // the transfer had.
    properties->setDestinationRoot(chosen);
}

}  // namespace Coregui

#include "moc_GuiApplication.cpp"
