// The program object's windows on a real X display (the test runs under
// xvfb-run) with a window manager, openbox, and a system tray, the test's
// own (XDisplay), both started once for the test program: the activity
// window and the other kept windows closed through the window manager and
// opened again, and the tray's
// menu opened after the first start's wizard was cancelled. What matters
// here is what the X server holds (windows mapped, the keyboard grabbed),
// which offscreen Qt has not. The screenshots go under the build tree's
// artifacts/gui/drive.
#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWizard>

#include <algorithm>
#include <functional>
#include <memory>

#include "ChildProcess.h"
#include "CrateoInboxManager.h"
#include "Desktop.h"
#include "GuiAppFixture.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "TempDir.h"
#include "XDisplay.h"
#include "activity/ActivityWindow.h"
#include "activity/DrexTransferInspectorWindow.h"
#include "activity/ListItemWidget.h"
#include "activity/SyncErrorDialog.h"
#include "activity/SyncWidget.h"
#include "activity/TransferStatusWidget.h"
#include "activity/TransfersWindow.h"
#include "dialogs/CrateoSettingsDialog.h"
#include "dialogs/SelectDialog.h"
#include "dialogs/UpdatesWindow.h"
#include "model/Account.h"
#include "setup/AddAccountWizard2.h"
#include "setup/WinPreferencesWindow.h"
#include "transfers/TransferManager.h"

namespace {

using drivetest::Desktop;

const ::testing::Environment* const g_desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

class DesktopTest : public TransfersAppFixture {
protected:
    TestGuiApplication* newApp() override {
        // Raster windows, as the program makes them: an OpenGL-capable one
        // would load the display's GL driver.
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
        return new TestGuiApplication(QStringLiteral("drive-desktop-test"), DisplayArgs::argc(), DisplayArgs::argv());
    }
    // The update window's updater asks for the HTTP services.
    static void SetUpTestSuite() {
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
    }

    static drivetest::XDisplay& display() { return Desktop::display(); }

    // Runs the event loop (and the tray's dock requests) until the
    // condition holds; the bound only keeps a broken test from hanging.
    static bool waitUntil(const std::function<bool()>& condition, int boundMs = 30000) {
        QElapsedTimer bound;
        bound.start();
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            display().pump();
            if (condition()) return true;
            if (bound.elapsed() > boundMs) return false;
        }
    }
    // On the screen: its native window is mapped, and so are its ancestors.
    static bool onScreen(const QWidget* widget) {
        return widget->internalWinId() != 0 && display().viewable(static_cast<xcb_window_t>(widget->internalWinId()));
    }
    static bool exposed(const QWidget* window) {
        return window->windowHandle() && window->windowHandle()->isExposed() && onScreen(window);
    }
    void keepScreen(const char* name) {
        EXPECT_TRUE(drivetest::XDisplay::keep(display().grabScreen(),
                                              QStringLiteral(TV_DESKTOP_ARTIFACTS "/%1.png").arg(name)));
    }
    // A transfer of the manager in that state, announced to the list.
    void addRow(const QString& id, const char* state) {
        auto t = std::make_shared<Core::Transfer>(QVariantMap{{"id", id},
                                                              {"operation", "push"},
                                                              {"host", "files.example.test"},
                                                              {"source_root", "/tmp"},
                                                              {"paths", QVariantList{QVariantMap{{"source", id}}}},
                                                              {"state", state},
                                                              {"progress", 0.5}});
        transfers->insert(t);
        Coregui::activityWindow()->transfersPage()->onTransferAdded(id);
    }
};

// What a row shows of its own: its image buttons and its progress bar,
// those it means to show.
QList<QWidget*> shownParts(Coregui::TransferStatusWidget* row) {
    QList<QWidget*> parts;
    for (QWidget* part : row->findChildren<Coregui::MultiButton*>())
        if (part->isVisibleTo(row)) parts << part;
    for (QWidget* part : row->findChildren<QProgressBar*>())
        if (part->isVisibleTo(row)) parts << part;
    return parts;
}

TEST_F(DesktopTest, TheActivityWindowClosedByTheWindowManagerComesBackWithItsRows) {
    app->showActivityWindow();
    Coregui::ActivityWindow* window = Coregui::activityWindow();
    addRow(QStringLiteral("stopped"), "stopped");
    addRow(QStringLiteral("failed"), "failed");
    Coregui::TransferStatusWidgetContainer* list = window->transfersPage()->list();
    ASSERT_EQ(2, list->rowCount());
    ASSERT_TRUE(waitUntil([&] { return exposed(window); }));
    for (const char* id : {"stopped", "failed"}) {
        const QList<QWidget*> parts = shownParts(list->row(id));
        ASSERT_GE(parts.size(), 3) << id;
        for (QWidget* part : parts) ASSERT_TRUE(waitUntil([&] { return onScreen(part); })) << id;
    }

    // Closed as the title bar's button closes it, then opened from the tray.
    display().askToClose(static_cast<xcb_window_t>(window->winId()));
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    tray->activityAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return exposed(window); }));
    EXPECT_EQ(window, Coregui::activityWindow());
    keepScreen("activity-reopened");

    for (const char* id : {"stopped", "failed"}) {
        Coregui::TransferStatusWidget* row = list->row(id);
        ASSERT_NE(nullptr, row) << id;
        for (QWidget* part : shownParts(row))
            EXPECT_TRUE(waitUntil([&] { return onScreen(part); }, 5000))
                << id << " " << part->objectName().toStdString();
    }
    QPushButton* clear = window->transfersPage()->cleanUpButton();
    ASSERT_TRUE(waitUntil([&] { return onScreen(clear); }, 5000));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return list->rowCount() == 0; }));
}

// The child widgets of a window that it means to show.
QList<QWidget*> shownChildren(QWidget* window) {
    QList<QWidget*> children;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (child->window() == window && child->isVisibleTo(window)) children << child;
    return children;
}

// A window the program keeps and shows again, and how the program opens it;
// the modal ones return from open only when they are closed.
struct KeptWindow {
    const char* name;
    std::function<QWidget*(TestGuiApplication&)> window;
    std::function<void(TestGuiApplication&, Coregui::GuiUtils&)> open;
};

// The transfer whose monitor the table opens, and the account whose inbox
// settings it opens.
const char kMonitoredTransfer[] = "monitored";
Core::SAccount inboxAccount() {
    static const Core::SAccount account = std::make_shared<Core::Account>(
        QVariantMap{{"id", "inbox-account"}, {"name", "Inbox"}, {"host", "files.example.test"}, {"user", "u"}});
    return account;
}
// A sync row's error dialog, as a row makes it: a child of the row's page.
QPointer<Coregui::SyncErrorDialog>& syncErrorDialog() {
    static QPointer<Coregui::SyncErrorDialog> dialog;
    if (!dialog) dialog = new Coregui::SyncErrorDialog(Coregui::activityWindow()->syncPage());
    return dialog;
}

const KeptWindow kKeptWindows[] = {
    {"activity", [](TestGuiApplication&) { return Coregui::activityWindow(); },
     [](TestGuiApplication& app, Coregui::GuiUtils&) { app.showActivityWindow(); }},
    {"preferences", [](TestGuiApplication&) { return Coregui::preferencesWindow(); },
     [](TestGuiApplication& app, Coregui::GuiUtils&) { app.showPreferencesWindow(); }},
    {"updates", [](TestGuiApplication&) { return Coregui::updatesWindow(); },
     [](TestGuiApplication& app, Coregui::GuiUtils&) { app.showUpdateWindow(); }},
    {"account-wizard", [](TestGuiApplication&) { return Coregui::accountWizard(); },
     [](TestGuiApplication& app, Coregui::GuiUtils&) { app.runFirstSetup(); }},
    {"file-chooser", [](TestGuiApplication&) { return Coregui::selectDialog(); },
     [](TestGuiApplication&, Coregui::GuiUtils& utils) {
         utils.selectFiles(QStringLiteral("Choose"), QDir::tempPath(), QString(), false);
     }},
    {"transfer-monitor",
     [](TestGuiApplication& app) {
         return static_cast<QWidget*>(app.transferMonitor(QLatin1String(kMonitoredTransfer)));
     },
     [](TestGuiApplication& app, Coregui::GuiUtils&) { app.showTransferMonitor(QLatin1String(kMonitoredTransfer)); }},
    {"inbox-settings", [](TestGuiApplication&) { return Coregui::crateoSettingsDialog(); },
     [](TestGuiApplication& app, Coregui::GuiUtils&) { app.showCrateoSettingsDialog(inboxAccount()); }},
    {"sync-errors", [](TestGuiApplication&) { return syncErrorDialog().data(); },
     [](TestGuiApplication&, Coregui::GuiUtils&) { syncErrorDialog()->show(); }},
};

// How a user closes a window: the title bar's close (the window manager's
// request), or the Close key (Ctrl+W) pressed in the active window.
struct Closing {
    const char* name;
    std::function<void(QWidget*)> close;
};

const Closing kClosings[] = {
    {"window-manager", [](QWidget* window) { Desktop::display().askToClose(window->winId()); }},
    {"close-key",
     [](QWidget* window) {
         constexpr uint32_t kKeyW = 'w';
         EXPECT_TRUE(Desktop::display().pressKey(window->winId(), kKeyW, XCB_MOD_MASK_CONTROL));
     }},
};

// Every window the program keeps, closed each way a user closes it, hides
// and comes back whole the way the program shows it.
TEST_F(DesktopTest, EveryKeptWindowClosedByTheWindowManagerOrTheCloseKeyComesBackWithItsChildren) {
    // The modal windows run their own loops.
    utils->setAnswerer(Coregui::ModalAnswerer());
    addRow(QLatin1String(kMonitoredTransfer), "stopped");
    // The inbox settings edit the account's inbox task.
    const auto inboxes = Core::getCrateoInboxManager();
    ASSERT_TRUE(inboxes);
    inboxes->insert(Core::CrateoInboxManager::createTask(inboxAccount()));
    for (const Closing& closing : kClosings) {
        for (const KeptWindow& kept : kKeptWindows) {
            SCOPED_TRACE(std::string(kept.name) + " by " + closing.name);
            // Made by its first opening where the program makes it so.
            QPointer<QWidget> window = kept.window(*app);
            // Guarded: a window may build some of its children anew when
            // shown.
            QList<QPointer<QWidget>> mapped;
            // Runs once the window is open, inside its loop when it has one.
            auto whileOpen = [&](const std::function<void()>& step) {
                bool done = false;
                QTimer::singleShot(0, [&] {
                    if (!window) window = kept.window(*app);
                    // A window that never shows ends here, its loop with it.
                    if (window && waitUntil([&] { return exposed(window); }))
                        step();
                    else if (window)
                        window->hide();
                    done = true;
                });
                kept.open(*app, *utils);
                EXPECT_TRUE(waitUntil([&] { return done; }));
            };

            // Closed once its children are on the screen and it has the
            // keyboard.
            whileOpen([&] {
                const QList<QWidget*> children = shownChildren(window);
                waitUntil([&] { return std::all_of(children.begin(), children.end(), onScreen); }, 5000);
                for (QWidget* child : children)
                    if (onScreen(child)) mapped << child;
                EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
                closing.close(window);
                EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }, 5000));
                // Its loop ends with it even where the close did not.
                window->hide();
            });
            ASSERT_TRUE(window);
            ASSERT_GE(mapped.size(), 3);
            ASSERT_FALSE(window->isVisible());

            // Opened again the program's way: the same window, all of it.
            whileOpen([&] {
                EXPECT_EQ(window.data(), kept.window(*app));
                for (const QPointer<QWidget>& child : mapped) {
                    // The window's own state may have hidden one since (the
                    // update check's progress bar once the answer came).
                    if (!child || !child->isVisibleTo(window)) continue;
                    EXPECT_TRUE(waitUntil([&] { return onScreen(child); }, 5000))
                        << child->metaObject()->className() << " " << child->objectName().toStdString();
                }
                keepScreen((QStringLiteral("reopened-") + QLatin1String(kept.name) + QLatin1Char('-') +
                            QLatin1String(closing.name))
                               .toUtf8()
                               .constData());
                window->close();
            });
            EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
        }
    }
}

// The account wizard as the accounts pane's "+" runs it: Next with the
// fields empty shows the error above the buttons, the window manager closes
// it, and the next run draws it fresh, as the first did: the same picture,
// one row of buttons.
TEST_F(DesktopTest, TheAccountWizardClosedAfterAnErrorComesBackAsDrawnFresh) {
    utils->setAnswerer(Coregui::ModalAnswerer());
    // A caret that stays drawn: pictures taken at any moment agree.
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    Coregui::AddAccountWizard2* wizard = Coregui::accountWizard();
    // The wizard's lower part as the X server holds it, from below the
    // page's fields (whose focus frame follows the window's activation) to
    // the buttons: where the error line and the buttons are.
    auto picture = [&] {
        const QRect area(wizard->mapToGlobal(QPoint(0, wizard->height() * 3 / 5)),
                         QSize(wizard->width(), wizard->height() * 2 / 5));
        return display().grabScreen().copy(area);
    };
    // The picture once two grabs in a row agree: the window has settled.
    auto settled = [&] {
        QImage last = picture();
        QImage now;
        waitUntil([&] {
            now = picture();
            const bool same = now == last;
            last = now;
            return same && !now.isNull();
        });
        return now;
    };
    QImage fresh;
    QImage again;
    enum Run { kFresh, kError, kAgain };
    for (const Run run : {kFresh, kError, kAgain}) {
        QTimer::singleShot(0, [&, run] {
            if (!waitUntil([&] { return exposed(wizard) && QGuiApplication::focusWindow() == wizard->windowHandle(); }))
                return wizard->hide();
            if (run == kFresh) fresh = settled();
            if (run == kError) {
                // Next with the fields empty: the error shows above the
                // buttons.
                const QImage before = settled();
                QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
                EXPECT_TRUE(waitUntil([&] { return picture() != before; }));
                keepScreen("account-wizard-error");
            }
            if (run == kAgain) {
                waitUntil([&] { return (again = picture()) == fresh; }, 5000);
                keepScreen("account-wizard-after-error");
            }
            display().askToClose(static_cast<xcb_window_t>(wizard->winId()));
            waitUntil([&] { return !wizard->isVisible(); }, 5000);
        });
        EXPECT_FALSE(wizard->run(false)) << run;
    }
    QApplication::setCursorFlashTime(flash);
    ASSERT_FALSE(fresh.isNull());
    EXPECT_EQ(fresh.size(), again.size());
    EXPECT_TRUE(fresh == again) << "the reopened wizard is not drawn as the fresh one";
}

TEST_F(DesktopTest, AfterTheFirstWizardIsCancelledTheTrayMenuOpensWithItsEntries) {
    // The wizard's own loop runs; once the window manager made it the
    // active window, its Cancel button is pressed.
    utils->setAnswerer(Coregui::ModalAnswerer());
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        Coregui::AddAccountWizard2* wizard = Coregui::accountWizard();
        if (!wizard->isVisible() || QGuiApplication::focusWindow() != wizard->windowHandle()) return;
        cancel.stop();
        QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
    });
    cancel.start(10);
    EXPECT_FALSE(app->runFirstSetup());
    ASSERT_FALSE(Coregui::accountWizard()->isVisible());

    // The icon in its slot; a right click on it, as the tray passes it on.
    QWidget* icon = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && onScreen(w)) icon = w;
        return icon != nullptr && !display().docked().empty();
    }));
    QMenu* menu = tray->menu();
    QTest::mousePress(icon, Qt::RightButton, Qt::NoModifier, icon->rect().center());
    // Open, it holds the keyboard; a menu closed again lets it go.
    ASSERT_TRUE(waitUntil([&] { return !menu->isVisible() || display().keyboardGrabbedElsewhere(); }));
    ASSERT_TRUE(menu->isVisible());
    ASSERT_TRUE(waitUntil([&] { return onScreen(menu); }));
    EXPECT_TRUE(display().keyboardGrabbedElsewhere());
    EXPECT_TRUE(menu->isEnabled());
    int entries = 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        ++entries;
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    }
    EXPECT_GE(entries, 6);
    keepScreen("tray-menu-after-wizard");
    QTest::mouseRelease(icon, Qt::RightButton, Qt::NoModifier, icon->rect().center());
    menu->hide();
}

}  // namespace
