// The tray icon, its menu with the status line, and its balloon messages.
#include "TrayHandler.h"

#include <QCoreApplication>
#include <QMetaMethod>

#include "AccountManager.h"
#include "Application.h"
#include "CrateoInboxManager.h"
#include "MaskSecrets.h"
#include "Registry.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "TransferManager.h"
#include "model/CoreServices.h"
#include "qk/Localisation.h"

// The images are linked from a static library: nothing else would pull
// their registration in, so the first use registers them (at global scope,
// where the resource's own function lives).
static void loadDriveResources() {
    // The initialiser of a static local runs at the first call only, so the images are registered
    // once however often an icon is asked for.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(drive);
        return true;
    }();
    (void)loaded;
}

namespace Coregui {

namespace {

// Set while one of the program handler's entry slots runs: a modal dialog
// opened from the menu runs a nested event loop in which the icon can be
// activated again, and the menu must not be rebuilt under the running entry.
bool g_menuActionRunning = false;
// The missing tray host is reported once per process.
bool g_noTrayReported = false;

// The looked-up text goes in as an argument of "%s", so a percent sign in a translation is not
// read as a format.
QString localised(const char* key) {
    return QString::fromStdString(TVLOCAL::format("%s", TVLOCAL::localisation_table_instance().lookup(key).c_str()));
}

// Zero gives an empty text, which statusText leaves out of the line. One has its own wording
// without a number; larger counts are put into the pattern.
QString localisedCount(const char* one, const char* many, int count) {
    if (count <= 0) return QString();
    if (count == 1) return localised(one);
    return QString::fromStdString(TVLOCAL::format(many, count));
}

QString trayApplicationName() {
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("TavelaDrive") : name;
}

}  // namespace

// ---- TrayHandler ----

TrayHandler::TrayHandler(QObject* parent) : QObject(parent) {
    // Started before now() is called, which reads this timer as long as no clock has been set.
    m_timer.start();
    m_timerStart = now();
}

// The icon is a child of this object, but QObject deletes its children only after the members,
// m_menu among them, are gone. Hence the explicit delete.
TrayHandler::~TrayHandler() {
    // The icon refers to the menu; it goes first.
    delete m_icon;
    m_icon = nullptr;
}

// Has to come before createActions to take full effect: the application's slots are connected
// there, and a missing application is replaced by Core::Application::instance(). A later call
// changes only the calls made by name.
void TrayHandler::setApplication(QObject* application) { m_application = application; }

void TrayHandler::setClock(std::function<qint64()> clock) {
    m_clock = std::move(clock);
    // The new clock may count from another origin than the old one, so the start of the message
    // interval is taken again from it.
    m_timerStart = now();
}

qint64 TrayHandler::now() const { return m_clock ? m_clock() : m_timer.elapsed(); }

QAction* TrayHandler::makeAction(const QString& text, const char* shortcut) {
    QAction* action = new QAction(text, this);
    action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    // The keys work whichever of the program's windows is active, not only in the one that carries
    // the action.
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

// Builds everything once the services exist; the constructor only starts the timer. The actions
// are made without text, then named, connected and put into the menu, and the icon comes last
// because it takes the finished menu.
void TrayHandler::createActions() {
    if (!m_application) m_application = Core::Application::instance();
    m_accounts = Core::getAccountManager();
    m_transfers = Core::getTransferManager();
    m_inboxes = Core::getCrateoInboxManager();
    m_sync = Core::getSyncModule();

    m_sendTo = makeAction(QString(), "ctrl+s");
    m_about = makeAction(QString(), "shift+f1");
    m_activity = makeAction(QString(), "ctrl+t");
    m_crypt = makeAction(QString(), "ctrl+r");
    m_quit = makeAction(QString(), "ctrl+q");
    m_logFolder = makeAction(QString(), "ctrl+l");
    m_preferences = makeAction(QString(), "ctrl+p");
    m_updates = makeAction(QString(), "ctrl+u");
    // Before retranslate, which also names the extra entry when there is one.
    createExtraActions();
    retranslate();
    connectActions();
    updateMenu();
    createIcon();
}

QString TrayHandler::entryText(const char* source) const { return tr(source); }

void TrayHandler::createIcon() {
    m_noTrayHost = !QSystemTrayIcon::isSystemTrayAvailable();
    if (m_noTrayHost && !g_noTrayReported) {
        g_noTrayReported = true;
        Core::logInfo(
            QStringLiteral("No system tray is available; the tray icon stays hidden and the program runs on."));
    }
    m_icon = new QSystemTrayIcon(this);
    m_icon->setIcon(trayIcon());
    // The icon does not take ownership of the menu, which stays a member of this handler.
    m_icon->setContextMenu(&m_menu);
    // Rebuilt just before it opens, from the icon or from the activity
    // window's button, so its status line is fresh when it is seen.
    connect(&m_menu, &QMenu::aboutToShow, this, &TrayHandler::updateMenu, Qt::UniqueConnection);
    m_icon->setToolTip(trayApplicationName());
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &TrayHandler::onNotificationClicked);
    // The application is known here only as a QObject, so the slot is looked up by its signature
    // first; connecting to a missing one would fail with a run-time warning.
    if (m_application &&
        m_application->metaObject()->indexOfSlot("onTrayIconActivated(QSystemTrayIcon::ActivationReason)") >= 0)
        connect(m_icon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), m_application,
                SLOT(onTrayIconActivated(QSystemTrayIcon::ActivationReason)));
    // Done without a tray host as well: Qt shows a visible icon by itself if a tray turns up
    // later.
    m_icon->setVisible(true);
}

void TrayHandler::connectActions() {
    if (!m_application) return;
    // Each slot is spelled twice because the meta-object looks up the bare normalised signature,
    // while the string form of connect needs what SLOT() makes of it.
    const struct {
        QAction* action;
        const char* signature;  // normalised
        const char* slot;       // for connect
    } entries[] = {
        {m_sendTo, "showSendToDialog()", SLOT(showSendToDialog())},
        {m_about, "showAboutWindow()", SLOT(showAboutWindow())},
        {m_activity, "showActivityWindow()", SLOT(showActivityWindow())},
        {m_crypt, "launchCrypt()", SLOT(launchCrypt())},
        {m_quit, "quitTriggered()", SLOT(quitTriggered())},
        {m_logFolder, "openLogFolder()", SLOT(openLogFolder())},
        {m_preferences, "showPreferencesWindow()", SLOT(showPreferencesWindow())},
        {m_updates, "showUpdateWindow()", SLOT(showUpdateWindow())},
    };
    for (const auto& e : entries) {
        // An application without that slot leaves the entry without effect.
        if (m_application->metaObject()->indexOfSlot(e.signature) < 0) continue;
        connect(e.action, SIGNAL(triggered()), m_application, e.slot);
    }
}

// Calls a slot of the application by name, before returning. A negative page asks for a slot
// without parameters, any other for one with a single parameter; true means that the call was
// made.
bool TrayHandler::invokeApplication(const char* slot, int page) {
    if (!m_application) return false;
    const QMetaObject* meta = m_application->metaObject();
    // Runs from the last index down, so a method of the most derived class is found before one of
    // the same name in a base class.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() != slot) continue;
        if (page < 0 && method.parameterCount() == 0) return method.invoke(m_application, Qt::DirectConnection);
        // The page goes as the slot's one argument, whatever enum type
        // names it: an enum of pages is passed as its int.
        if (page >= 0 && method.parameterCount() == 1)
            return method.invoke(m_application, Qt::DirectConnection,
                                 QGenericArgument(method.parameterTypes().at(0).constData(), &page));
    }
    Core::logDebug(QStringLiteral("TrayHandler: the application has no slot %1").arg(QString::fromLatin1(slot)));
    return false;
}

void TrayHandler::retranslate() {
    // Without actions there is nothing to name yet, so a call before createActions is harmless.
    if (!m_sendTo) return;
    m_sendTo->setText(tr("&Send to..."));
    m_about->setText(entryText("&About..."));
    m_activity->setText(entryText("Ac&tivity"));
    m_crypt->setText(entryText("&Unlock encrypted files"));
    m_quit->setText(entryText("&Quit"));
    m_logFolder->setText(entryText("&Open log folder"));
    m_preferences->setText(entryText("&Preferences..."));
    m_updates->setText(entryText("Check for updates"));
}

void TrayHandler::setMenuEnabled(bool enabled) { m_menu.setEnabled(enabled); }

void TrayHandler::updateMenu() {
    // clear() deletes the actions that the menu owns, such as the separators. The entries belong
    // to this handler, so they survive and can be added again.
    m_menu.clear();
    if (!m_activity) return;
    m_menu.addAction(m_activity);
    m_menu.addAction(m_sendTo);
    m_menu.addSeparator();
    m_menu.addAction(m_crypt);
    m_menu.addAction(m_logFolder);
    m_menu.addSeparator();
    m_menu.addAction(m_preferences);
    m_menu.addAction(m_updates);
    m_menu.addAction(m_about);
    m_menu.addAction(m_quit);
}

QIcon TrayHandler::trayIcon() {
    // Has to run before the path is looked up, or the icon would be empty.
    loadDriveResources();
    return QIcon(QStringLiteral(":/images/tray_icon.png"));
}

QMenu* TrayHandler::menu() { return &m_menu; }

QList<QAction*> TrayHandler::applicationActions() {
    // An empty list before createActions, instead of a list of null pointers. The quit entry is
    // not part of the list.
    if (!m_about) return {};
    return {m_about, m_activity, m_sendTo, m_crypt, m_logFolder, m_preferences, m_updates};
}

void TrayHandler::showTrayMessage(int icon, const QString& text, const QString& title, int kind, bool force) {
    // Texts made from error messages may carry a request or a URL with its
    // secrets: none reaches the screen or the log.
    const QString message = QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("TrayHandler::showTrayMessage() %1").arg(message));
    // Left before any state changes, so an empty text neither starts the interval nor replaces the
    // last message.
    if (message.isEmpty()) return;
    if (!force) {
        const qint64 t = now();
        // The first message passes whatever the clock says, because no earlier one is remembered.
        if (!m_lastMessage.isEmpty() && t - m_timerStart < kMessageMs) return;
        // Has no time limit: the same text stays dropped until a different message has been shown.
        if (message == m_lastMessage) return;
        // Reached only by a message that passes, so dropped ones do not lengthen the interval. A
        // forced message does not restart it.
        m_timerStart = t;
    }
    // Forced messages are remembered too, so the same text sent unforced right after is dropped.
    m_lastMessage = message;
    // The icon has one click signal for all messages, so a click follows the kind of the latest
    // message.
    m_clickKind = kind;
    ++m_shownCount;
    // Without an icon the message is only remembered.
    if (m_icon && m_icon->isVisible())
        m_icon->showMessage(title, message, static_cast<QSystemTrayIcon::MessageIcon>(icon), kMessageMs);
}

void TrayHandler::showUpdateNotification(const QString& message) {
    // Forced, so an update notice is shown even right after another message or with the same text
    // as before.
    showTrayMessage(QSystemTrayIcon::Information, message, trayApplicationName(), ClickUpdates, true);
}

void TrayHandler::onNotificationClicked() {
    // The numbers are the pages of the activity window. A kind not listed here makes the click do
    // nothing.
    switch (m_clickKind) {
    case ClickTransfers: invokeApplication("showActivityWindow", 0); break;
    case ClickSyncs: invokeApplication("showActivityWindow", 1); break;
    case ClickInboxes: invokeApplication("showActivityWindow", 2); break;
    case ClickUpdates: invokeApplication("showUpdateWindow"); break;
    default: break;
    }
}

void TrayHandler::showAccount() {
    // The account's identifier travels in the data of the action that was triggered. A direct call
    // has no sender, so it does nothing.
    QAction* action = qobject_cast<QAction*>(sender());
    if (!action || !m_application) return;
    const QString id = action->data().toString();
    if (id.isEmpty()) return;
    QMetaObject::invokeMethod(m_application, "showRemoteFilesWindow", Qt::DirectConnection, Q_ARG(QString, id));
}

// The arguments are not needed, as the menu is built anew as a whole.
void TrayHandler::onXferChanged(QString, QString) { updateMenu(); }

// ---- DriveTrayHandler ----

DriveTrayHandler::DriveTrayHandler(QObject* parent) : TrayHandler(parent) {}

DriveTrayHandler::~DriveTrayHandler() { disconnect(); }

bool DriveTrayHandler::menuActionRunning() { return g_menuActionRunning; }

// These texts come from the program's localisation table instead of tr(). The key is the whole
// source text, including the "&" that marks the access key.
QString DriveTrayHandler::entryText(const char* source) const { return localised(source); }

void DriveTrayHandler::createExtraActions() { m_product = makeAction(QString(), "ctrl+d"); }

// Connects the entries to this handler's own slots instead of the application's, so each passes
// through runEntry. A slot the application lacks is thus noticed when the entry is used, not here.
void DriveTrayHandler::connectActions() {
    connect(m_sendTo, &QAction::triggered, this, &DriveTrayHandler::showSendToDialog);
    connect(m_about, &QAction::triggered, this, &DriveTrayHandler::showAboutWindow);
    connect(m_activity, &QAction::triggered, this, &DriveTrayHandler::showActivityWindow);
    connect(m_product, &QAction::triggered, this, &DriveTrayHandler::showRemoteFilesWindow);
    connect(m_crypt, &QAction::triggered, this, &DriveTrayHandler::launchCrypt);
    connect(m_quit, &QAction::triggered, this, &DriveTrayHandler::quitTriggered);
    connect(m_logFolder, &QAction::triggered, this, &DriveTrayHandler::openLogFolder);
    connect(m_preferences, &QAction::triggered, this, &DriveTrayHandler::showPreferencesWindow);
    connect(m_updates, &QAction::triggered, this, &DriveTrayHandler::showUpdateWindow);
}

void DriveTrayHandler::retranslate() {
    TrayHandler::retranslate();
    // m_product exists only after createExtraActions.
    if (m_product) m_product->setText(localised("Tavela Didez"));
}

void DriveTrayHandler::updateMenu() {
    // The next activation of the icon rebuilds it.
    if (g_menuActionRunning) return;
    m_menu.clear();
    if (!m_activity) return;
    addStatusLine();
    // The entry depends on the accounts at the time of the rebuild, so it can come and go between
    // two openings of the menu.
    if (m_accounts && m_accounts->hasPackageAccount(QString())) m_menu.addAction(m_sendTo);
    m_menu.addAction(m_activity);
    m_menu.addSeparator();
    m_menu.addAction(m_crypt);
    m_menu.addAction(m_logFolder);
    m_menu.addSeparator();
    m_menu.addAction(m_preferences);
    m_menu.addAction(m_updates);
    m_menu.addAction(m_about);
    m_menu.addAction(m_quit);
}

// Counts at the moment of the call and keeps nothing. Two transfers, no inbox and one sync give,
// in the untranslated wording, "Active: 2 transfers. 1 sync."; with nothing active the text is
// empty and no line is added.
QString DriveTrayHandler::statusText() {
    const int transfers = m_transfers ? m_transfers->activeCount() : 0;
    int inboxes = 0;
    if (m_inboxes) {
        auto it = m_inboxes->iterator();
        while (it.hasNext())
            if (const auto& task = it.next().value(); task && task->isActive()) ++inboxes;
    }
    int syncs = 0;
    // The task list is read only once the sync module is initialised; until then syncs count as
    // none.
    if (m_sync && m_sync->isInitialized())
        for (const auto& task : m_sync->taskItems())
            if (task && task->isRunning()) ++syncs;

    const QStringList parts = {localisedCount("1 transfer.", "%d transfers.", transfers),
                               localisedCount("1 inbox.", "%d inboxes.", inboxes),
                               localisedCount("1 sync.", "%d syncs.", syncs)};
    QString text;
    // Each part brings its own leading space, which also separates the first one from "Active:".
    for (const QString& part : parts)
        if (!part.isEmpty()) text += QLatin1Char(' ') + part;
    if (text.isEmpty()) return QString();
    return localised("Active:") + text;
}

void DriveTrayHandler::addStatusLine() {
    const QString text = statusText();
    if (text.isEmpty()) return;
    // The menu owns this action, so the next clear() deletes it and old status lines do not pile
    // up.
    QAction* line = m_menu.addAction(text);
    // Disabled because it only informs and has no operation behind it.
    line->setEnabled(false);
    m_menu.addSeparator();
}

QList<QAction*> DriveTrayHandler::applicationActions() {
    if (!m_about) return {};
    // Leaves out "Send to" as well as the quit entry; in this class's menu "Send to" depends on an
    // account.
    return {m_about, m_activity, m_crypt, m_logFolder, m_preferences, m_updates};
}

void DriveTrayHandler::runEntry(const char* slot, int page) {
    // Cleared again however the operation ends.
    struct Flag {
        Flag() { g_menuActionRunning = true; }
        ~Flag() { g_menuActionRunning = false; }
    } flag;
    // The call is direct, so it returns only when the operation has ended, including the event
    // loop of a dialog it opens. The flag therefore stays set for that whole time.
    invokeApplication(slot, page);
}

void DriveTrayHandler::showSendToDialog() { runEntry("showSendToDialog"); }
void DriveTrayHandler::showAboutWindow() { runEntry("showAboutWindow"); }
// Page 0 is the one a click on a transfer message opens too.
void DriveTrayHandler::showActivityWindow() { runEntry("showActivityWindow", 0); }
void DriveTrayHandler::showRemoteFilesWindow() { runEntry("showRemoteFilesWindow"); }
void DriveTrayHandler::launchCrypt() { runEntry("launchCrypt"); }
void DriveTrayHandler::quitTriggered() { runEntry("quitTriggered"); }
void DriveTrayHandler::openLogFolder() { runEntry("openLogFolder"); }
void DriveTrayHandler::showPreferencesWindow() { runEntry("showPreferencesWindow"); }
void DriveTrayHandler::showUpdateWindow() { runEntry("showUpdateWindow"); }

}  // namespace Coregui

#include "moc_TrayHandler.cpp"
