// Coregui::GuiApplication: the windowed layer of the desktop program's
// application object. It owns the process's single-instance Qt application,
// installs the program's answer to server certificates that do not verify,
// turns what the core reports (transfers added, completed and removed,
// inbox and sync errors, requests for credentials, passphrases and download
// folders, low disk space) into windows, prompts and tray messages, and
// offers the program's window-opening operations as slots for the tray, the
// local API and the windows.
//
// While a modal dialog of the program is open, the window operations do
// nothing (except the inbox settings, the first-run set-up and the transfer
// monitors) and quitting is refused. Every box and prompt goes through the
// GUI utilities' modal seam.
//
// Abstract: the program object supplies postStartup and the start-up
// blocks of Core::Application.
//
// Thread rule: main thread only; the core's objects emit on the main thread
// or through queued connections.
#pragma once

#include <QHash>
#include <QIcon>
#include <QMultiMap>
#include <QPointer>
#include <QProcess>
#include <QSharedPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

#include "Application.h"
#include "HttpSecurityHandler.h"
#include "activity/ActivityWindow.h"
#include "model/SyncEvent.h"

class QWidget;

namespace Core {
class Account;
class CrateoSendRequest;
using SAccount = std::shared_ptr<Account>;
}  // namespace Core

namespace Coregui {

class ConflictedFilesWindow2;
class DrexTransferInspectorWindow;
class SingleApplication;
class TrayHandler;

class GuiApplication : public Core::Application {
    Q_OBJECT
public:
    // id: the single-instance identifier; argc and argv: the program's.
    GuiApplication(const QString& id, int argc, char** argv);
    ~GuiApplication() override;

    // The process's Qt application.
    SingleApplication& qtApplication() { return *m_app; }
    // The program's tray handler, set by the program object at start-up;
    // every use tolerates its absence.
    void setTrayHandler(TrayHandler* tray) { m_tray = tray; }
    TrayHandler* trayHandler() const { return m_tray; }
    std::shared_ptr<HttpSecurityHandler> securityHandler() const { return m_securityHandler; }
    BackgroundSecurityNotification& securityNotification() { return m_notification; }

    // A start-up step the program object extends: the Qt application's end
    // to aboutToQuit(), and the updater's settings.
    virtual void connectCoreSignals();
    // Stores the account edited in the preferences' accounts pane once its
    // server accepted the values (GuiApplicationAccounts.cpp); a refusal
    // throws Core::ApplicationException 2 whose text begins "Accounts: ".
    // The pane passes a copy of the account and saves the values into the
    // account itself only when all of its panes agreed (onAccountSaved).
    void saveAccount(const QString& name, const QString& host, const QString& user, const QString& password,
                     const QString& authenticationType, const QString& validationText, const QString& storageType,
                     const QString& storageHost, const QString& storageUser, const QString& storagePassword,
                     const QString& storagePath, Core::SAccount edited, bool trustCertificate) override;
    // The GUI utilities' confirmation box without parent: true for Yes.
    bool confirm(const QString& text) override;
    virtual QIcon windowIcon();
    // Forgets this run's acceptance of the URL's host certificate.
    virtual void forgetAcceptedHost(const QString& url);
    // Gives the window the tray's application actions, so their shortcuts
    // work while it is active.
    virtual void addApplicationActions(QWidget* window);

    // The transfer monitor of a transfer, when one exists (not created).
    DrexTransferInspectorWindow* transferMonitor(const QString& transferId) const;
    int transferMonitorCount() const { return m_monitors.size(); }

    bool event(QEvent* e) override;

public slots:
    void onApplicationError(QString message);
    // Reveals the transfer's first local file (a slot: the transfer rows
    // reach it through the application's meta-object).
    virtual void exploreTransfer(const QString& transferId);
    virtual void launchCrypt();
    bool quitTriggered(int code) override;
    bool quitTriggered() { return quitTriggered(0); }
    virtual void showAboutWindow();
    virtual void showActivityWindow(Coregui::ActivityWindow::PAGE page);
    void showActivityWindow() { showActivityWindow(ActivityWindow::TRANSFERS); }
    // Nothing while a modal dialog is open, but a preferences window whose
    // OK is saving then stays open after the save.
    virtual void showPreferencesWindow();
    void showAccountsConfiguration(QString id) override;
    void showAccountsConfiguration() { showAccountsConfiguration(QString()); }
    virtual void showCrateoSettingsDialog(Core::SAccount account);
    virtual void showSendToDialog();
    virtual void showSendToDialog(QSharedPointer<Core::CrateoSendRequest> request);
    virtual void showRemoteFilesWindow(QString selected);
    void showRemoteFilesWindow() { showRemoteFilesWindow(QString()); }
    // One conflicts window per account: a second request raises it.
    virtual void showConflictedFilesWindow(Core::SAccount account);
    // The preferences stored the edited account: its inbox and sync tasks
    // take it and start where they are meant to run.
    virtual void onAccountSaved(Core::SAccount account);
    virtual void showUpdateWindow();
    // The updates window's notice of a version found by a background check.
    virtual void showUpdateNotification(QString message);
    virtual DrexTransferInspectorWindow* showTransferMonitor(QString id);
    virtual void closeTransferMonitor(QString id);
    virtual void onBeginModal();
    virtual void onEndModal();
    virtual void onDockActivated();
    virtual bool isAeroEnabled();
    void openLogFolder() override;
    void openPayloadFolder() override;
    bool runFirstSetup() override;
    int exec();
    QWidget* activationWindow();
    QString id();
    bool isRunning();
    void setActivationWindow(QWidget* window, bool activateOnMessage);
    void setActivationWindow(QWidget* window) { setActivationWindow(window, true); }
    void activateWindow();
    bool sendMessage(QString message, int timeout);
    bool sendMessage(QString message);

protected slots:
    void postStartup() override = 0;
    virtual void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    virtual void onCryptLaunchError(QProcess::ProcessError error);
    virtual void onCryptClose(int code, QProcess::ExitStatus status);
    void onTransferAdded(QString transferId) override;
    void onTransferRemoved(QString transferId) override;
    void onTransferCompleted(QString transferId) override;
    void onCheckDiskSpaceFinished() override;
    void onMessageReceived(QString message) override;
    void onSyncEvent(tavelamirra::SSyncEvent event) override;
    void onInboxEvent(QString id, QString key) override;
    void onPassphraseRequired(Core::STransfer transfer) override;
    void onAuthenticationRequired(Core::STransfer transfer) override;
    void onDownloadsFolderRequired(Core::STransfer transfer) override;
    // After an account was added or removed.
    virtual void onAccountListChanged();

protected:
    void afterAccountsRefresh() override;
    // The tray message of a reaction, when a tray handler is set; the text
    // is cleared of secrets first.
    void showTrayMessage(int icon, const QString& message, int kind);
    // Whether a prompt may be shown for the transfer; logs the ERROR lines
    // of `operation` when not.
    static bool promptAllowed(const Core::STransfer& transfer, const char* operation);

private:
    // The after-work of a finished upload or download.
    void cleanUpUpload(const Core::STransfer& transfer);
    void followUpDownload(const Core::STransfer& transfer);

    BackgroundSecurityNotification m_notification;
    SingleApplication* m_app;
    std::shared_ptr<HttpSecurityHandler> m_securityHandler;
    QPointer<TrayHandler> m_tray;
    QHash<QString, QPointer<DrexTransferInspectorWindow>> m_monitors;
    // By account id; each window deletes itself when closed.
    QList<QPointer<ConflictedFilesWindow2>> m_conflictWindows;
    // Per sync task (by identity, never dereferenced), the error texts shown.
    QMultiMap<const void*, QString> m_shownSyncErrors;
};

}  // namespace Coregui
