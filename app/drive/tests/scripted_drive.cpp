// TavelaDrive with a scripted user, for the tests that run the program on a
// real display and end it after what a user did in its windows. With
// TAVELA_TEST_EDIT_ACCOUNT set, once the first account is loaded it opens
// the preferences on that account's pane, types the variable's text at the
// end of its Description and presses TAVELA_TEST_EDIT_PRESS ("apply" or
// "ok"), all through the real widgets, so the edit is verified against the
// account's server as a user's is. It then writes "Scripted edit done" to
// the log, and with TAVELA_TEST_QUIT_BY_MENU=1 triggers Quit from the
// activity window's menu. Without the variables it is the program.
#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "AccountManager.h"
#include "DriveMain.h"
#include "GuiApplication.h"
#include "GuiUtils.h"
#include "TrayHandler.h"
#include "WindowRegistry.h"
#include "activity/ActivityWindow.h"
#include "model/CoreServices.h"
#include "setup/WinPreferencesWindow.h"

namespace {

const char kEditVariable[] = "TAVELA_TEST_EDIT_ACCOUNT";
const char kPressVariable[] = "TAVELA_TEST_EDIT_PRESS";
const char kQuitVariable[] = "TAVELA_TEST_QUIT_BY_MENU";

void quitFromMenu() {
    Coregui::ActivityWindow* window = Coregui::activityWindow();
    QMenu* menu = window ? window->applicationMenu() : nullptr;
    if (!menu) return;
    for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("&Quit")) {
            Core::logInfo(QStringLiteral("Scripted quit from the menu"));
            action->trigger();
            return;
        }
}

void editFirstAccount() {
    auto* app = qobject_cast<Coregui::GuiApplication*>(Core::Application::instance());
    const auto accounts = Core::getAccountManager();
    if (!app || !accounts || accounts->count() == 0) return;
    const Core::SAccount account = accounts->itemList().first();
    app->showAccountsConfiguration(account->id());
    Coregui::WinPreferencesWindow* window = Coregui::preferencesWindow();
    auto* description = window ? window->findChild<QLineEdit*>(QStringLiteral("_nameEdt")) : nullptr;
    auto* buttons = window ? window->findChild<QDialogButtonBox*>(QStringLiteral("_buttonBox")) : nullptr;
    if (!description || !buttons) {
        Core::logError(QStringLiteral("Scripted edit: the preferences have no Description or buttons"));
        return;
    }
    description->setFocus();
    description->end(false);
    QTest::keyClicks(description, qEnvironmentVariable(kEditVariable));
    const bool ok = qEnvironmentVariable(kPressVariable) == QLatin1String("ok");
    QPushButton* press = buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Apply);
    if (press) press->click();
    Core::logInfo(QStringLiteral("Scripted edit done"));
    if (qEnvironmentVariableIntValue(kQuitVariable) == 1) QTimer::singleShot(0, qApp, quitFromMenu);
}

void installScript() {
    if (qEnvironmentVariableIsEmpty(kEditVariable)) return;
    // Waits for the start-up to have loaded the accounts and made the
    // windows, as a user would.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        const auto accounts = Core::getAccountManager();
        // Nothing modal up: the start's own questions come first.
        if (!accounts || accounts->count() == 0 || Coregui::GuiUtils::instance()->isModal()) return;
        poll->stop();
        poll->deleteLater();
        editFirstAccount();
    });
    poll->start(100);
}

}  // namespace

int main(int argc, char** argv) {
    Didez::DriveMainSeams seams;
    seams.beforeInitialize = [](Didez::ZarurOzidevovide&) { installScript(); };
    return Didez::driveMain(argc, argv, seams);
}
