// The tray icon and its menu. Coregui::TrayHandler is the general handler;
// Coregui::DriveTrayHandler is the desktop program's, installed by the
// program entry. Every entry ends in a slot of the application object,
// reached by the slot's name, so any object with those slots can stand
// behind the menu. With no tray host (a bare X server, offscreen Qt) the
// handler says so once at INFO, builds its actions and menu all the same and
// keeps going; a message without a visible icon is only remembered.
//
// Thread rule: main thread only. The menu-action flag is a plain
// process-wide boolean.
#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

namespace Core {
class AccountManager;
class CrateoInboxManager;
class TransferManager;
}  // namespace Core
namespace tavelamirra {
class SyncModule;
}

namespace Coregui {

class TrayHandler : public QObject {
    Q_OBJECT
public:
    // Milliseconds a balloon stays, and the least gap between two
    // different unforced balloons.
    static constexpr int kMessageMs = 6000;

    // Click kinds of a balloon: what a click on it opens.
    enum ClickKind { ClickNothing = 0, ClickTransfers = 1, ClickSyncs = 2, ClickInboxes = 3, ClickUpdates = 4 };

    explicit TrayHandler(QObject* parent = nullptr);
    ~TrayHandler() override;

    // The installed handler; when none is installed, a plain TrayHandler is
    // made and installed (the registry owns it).
    static TrayHandler* instance();

    // The object whose slots the entries run; Core::Application::instance()
    // when none is set before createActions.
    void setApplication(QObject* application);
    QObject* application() const { return m_application; }

    // The time source of the message throttle (milliseconds, monotonic);
    // empty goes back to the handler's own timer.
    void setClock(std::function<qint64()> clock);

    virtual void createActions();
    virtual void retranslate();
    virtual void setMenuEnabled(bool enabled);
    virtual void updateMenu();
    virtual QIcon trayIcon();
    virtual QMenu* menu();
    virtual QList<QAction*> applicationActions();
    // A balloon (icon: QSystemTrayIcon::MessageIcon); see the .cpp for the
    // throttle.
    virtual void showTrayMessage(int icon, const QString& message, const QString& title, int kind, bool force);
    virtual void showUpdateNotification(const QString& message);

    // What was last accepted for showing, and the click kind it set.
    QString lastMessage() const { return m_lastMessage; }
    int lastClickKind() const { return m_clickKind; }
    // How many messages passed the throttle (shown when the icon is visible).
    int shownCount() const { return m_shownCount; }
    // The icon, or null before createActions.
    QSystemTrayIcon* icon() const { return m_icon; }
    // True when the system offered no tray when the icon was made.
    bool noTrayHost() const { return m_noTrayHost; }

    // The eight entries (null before createActions).
    QAction* sendToAction() const { return m_sendTo; }
    QAction* aboutAction() const { return m_about; }
    QAction* activityAction() const { return m_activity; }
    QAction* cryptAction() const { return m_crypt; }
    QAction* quitAction() const { return m_quit; }
    QAction* logFolderAction() const { return m_logFolder; }
    QAction* preferencesAction() const { return m_preferences; }
    QAction* updatesAction() const { return m_updates; }

public slots:
    void onNotificationClicked();

protected slots:
    void showAccount();
    void onXferChanged(QString id, QString state);

protected:
    // Makes one entry with its text, shortcut and the application-wide
    // shortcut context, as a child of the handler.
    QAction* makeAction(const QString& text, const char* shortcut);
    // The visible text of an entry other than "Send to"; the plain handler
    // translates it with Qt.
    virtual QString entryText(const char* source) const;
    // Entries beyond the eight, made after them and before their texts are
    // set; none here.
    virtual void createExtraActions() {}
    // Connects the entries to the application's slots of the same names.
    virtual void connectActions();
    // The icon with the menu, the tool tip and its two connections; shown.
    void createIcon();
    // Runs the application's slot of that name; `page` >= 0 passes it as the
    // one argument (the activity window's page).
    bool invokeApplication(const char* slot, int page = -1);
    qint64 now() const;

    QPointer<QObject> m_application;
    QSharedPointer<Core::AccountManager> m_accounts;
    QSharedPointer<Core::TransferManager> m_transfers;
    QSharedPointer<Core::CrateoInboxManager> m_inboxes;
    QSharedPointer<tavelamirra::SyncModule> m_sync;

    QAction* m_sendTo = nullptr;
    QAction* m_about = nullptr;
    QAction* m_activity = nullptr;
    QAction* m_crypt = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_logFolder = nullptr;
    QAction* m_preferences = nullptr;
    QAction* m_updates = nullptr;

    QMenu m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    bool m_noTrayHost = false;

    QString m_lastMessage;
    QElapsedTimer m_timer;
    qint64 m_timerStart = 0;
    std::function<qint64()> m_clock;
    int m_clickKind = ClickTransfers;
    int m_shownCount = 0;
};

class DriveTrayHandler : public TrayHandler {
    Q_OBJECT
public:
    explicit DriveTrayHandler(QObject* parent = nullptr);
    ~DriveTrayHandler() override;

    // The installed handler (TrayHandler::instance).
    static TrayHandler* instance();

    void retranslate() override;
    void updateMenu() override;
    QList<QAction*> applicationActions() override;
    // The "Active: ..." line and its separator; nothing when all counts are 0.
    virtual void addStatusLine();
    // The status text alone ("" when all counts are 0).
    QString statusText();

    QAction* productAction() const { return m_product; }
    // Set while one of this handler's entry slots runs.
    static bool menuActionRunning();

protected slots:
    void showSendToDialog();
    void showAboutWindow();
    void showActivityWindow();
    void showRemoteFilesWindow();
    void launchCrypt();
    void quitTriggered();
    void openLogFolder();
    void showPreferencesWindow();
    void showUpdateWindow();

protected:
    // The drive's entries read the localised catalogue.
    QString entryText(const char* source) const override;
    // The product entry.
    void createExtraActions() override;
    void connectActions() override;
    // Runs the application's slot with the menu-action flag set, clearing
    // it also when the slot throws.
    void runEntry(const char* slot, int page = -1);

    QAction* m_product = nullptr;
};

}  // namespace Coregui
