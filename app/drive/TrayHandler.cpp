// The tray icon, its menu and its balloon messages.
#include "TrayHandler.h"

namespace Coregui {

TrayHandler::TrayHandler(QObject* parent) : QObject(parent) { m_timer.start(); }
TrayHandler::~TrayHandler() = default;
void TrayHandler::setApplication(QObject* application) { m_application = application; }
void TrayHandler::setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
void TrayHandler::createActions() {}
void TrayHandler::retranslate() {}
void TrayHandler::setMenuEnabled(bool enabled) { m_menu.setEnabled(enabled); }
void TrayHandler::updateMenu() {}
QIcon TrayHandler::trayIcon() { return QIcon(QStringLiteral(":/images/tray_icon.png")); }
QMenu* TrayHandler::menu() { return &m_menu; }
QList<QAction*> TrayHandler::applicationActions() { return {}; }
void TrayHandler::showTrayMessage(int, const QString&, const QString&, int, bool) {}
void TrayHandler::showUpdateNotification(const QString&) {}
void TrayHandler::onNotificationClicked() {}
void TrayHandler::showAccount() {}
void TrayHandler::onXferChanged(QString, QString) {}
QAction* TrayHandler::makeAction(const QString&, const char*) { return nullptr; }
void TrayHandler::connectActions() {}
bool TrayHandler::invokeApplication(const char*, int) { return false; }
qint64 TrayHandler::now() const { return m_clock ? m_clock() : m_timer.elapsed(); }

DriveTrayHandler::DriveTrayHandler(QObject* parent) : TrayHandler(parent) {}
DriveTrayHandler::~DriveTrayHandler() = default;
void DriveTrayHandler::createActions() {}
void DriveTrayHandler::retranslate() {}
void DriveTrayHandler::updateMenu() {}
QList<QAction*> DriveTrayHandler::applicationActions() { return {}; }
void DriveTrayHandler::addStatusLine() {}
QString DriveTrayHandler::statusText() { return QString(); }
bool DriveTrayHandler::menuActionRunning() { return false; }
void DriveTrayHandler::showSendToDialog() {}
void DriveTrayHandler::showAboutWindow() {}
void DriveTrayHandler::showActivityWindow() {}
void DriveTrayHandler::showRemoteFilesWindow() {}
void DriveTrayHandler::launchCrypt() {}
void DriveTrayHandler::quitTriggered() {}
void DriveTrayHandler::openLogFolder() {}
void DriveTrayHandler::showPreferencesWindow() {}
void DriveTrayHandler::showUpdateWindow() {}
void DriveTrayHandler::connectActions() {}
void DriveTrayHandler::runEntry(const char*, int) {}

}  // namespace Coregui
