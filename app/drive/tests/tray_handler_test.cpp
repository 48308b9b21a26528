// The tray handlers on offscreen Qt (no tray host there): their menus and
// shortcuts, the status line over the real transfer and inbox managers of a
// temporary home, the message throttle on a hand-moved clock, the balloon's
// click kinds, and the menu left alone while an entry runs. A small object
// with the application's slot names stands behind the entries.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "AccountManager.h"
#include "CrateoInboxManager.h"
#include "DriveGuiFixture.h"
#include "TransferManager.h"
#include "TrayHandler.h"
#include "model/Account.h"
#include "model/ServiceDiscovery.h"

namespace {

// Records which of the application's slots ran.
class FakeApplication : public QObject {
    Q_OBJECT
public:
    QStringList calls;
    std::function<void()> duringAbout;

public slots:
    void showSendToDialog() { calls << "showSendToDialog"; }
    void showAboutWindow() {
        calls << "showAboutWindow";
        if (duringAbout) duringAbout();
    }
    void showActivityWindow() { calls << "showActivityWindow()"; }
    void showActivityWindow(int page) { calls << QStringLiteral("showActivityWindow(%1)").arg(page); }
    void showRemoteFilesWindow() { calls << "showRemoteFilesWindow"; }
    void launchCrypt() { calls << "launchCrypt"; }
    bool quitTriggered() {
        calls << "quitTriggered";
        return false;
    }
    void openLogFolder() { calls << "openLogFolder"; }
    void showPreferencesWindow() { calls << "showPreferencesWindow"; }
    void showUpdateWindow() { calls << "showUpdateWindow"; }
};

class TrayTest : public DriveGuiFixture {
protected:
    void SetUp() override {
        DriveGuiFixture::SetUp();
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);
        Core::getCrateoInboxManager()->initialize();
    }
    void TearDown() override {
        transfers.reset();
        DriveGuiFixture::TearDown();
    }

    template <typename Handler>
    std::unique_ptr<Handler> make() {
        auto handler = std::make_unique<Handler>();
        handler->setApplication(&fake);
        handler->setClock([this] { return clockMs; });
        handler->createActions();
        return handler;
    }

    // The menu's entries as texts; a separator is "-".
    static QStringList entries(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    void addPackageAccount() {
        auto account = std::make_shared<Core::Account>(
            QVariantMap{{"id", "pkg"}, {"name", "Pkg"}, {"host", "https://pkg.example.com"}, {"user", "u"}});
        Core::CrateoServiceDiscovery discovery;
        discovery.fromVariantMap(
            QVariantMap{{Core::CrateoServiceDiscovery::kPackageAccessType, "https://pkg.example.com/srv/pkgaccess"}});
        account->setCrateoServiceDiscovery(discovery);
        Core::getAccountManager()->loadAccounts();
        Core::getAccountManager()->insert(account);
    }
    void addTransfer(const QString& id, const QString& state) {
        transfers->insert(std::make_shared<Core::Transfer>(
            QVariantMap{{"id", id}, {"operation", "pull"}, {"state", state}, {"host", "files.example.test"}}));
    }
    void addInbox(const QString& id, const QString& state) {
        Core::getCrateoInboxManager()->insert(std::make_shared<Core::CrateoInboxTask>(
            QVariantMap{{"id", id}, {"account_id", "acc-" + id}, {"state", state}}));
    }

    FakeApplication fake;
    qint64 clockMs = 100000;
    QSharedPointer<Core::TransferManager> transfers;
};

const QStringList kDriveTail = {"Ac&tivity",         "-",         "&Unlock encrypted files",
                                "&Open log folder",  "-",         "&Preferences...",
                                "Check for updates", "&About...", "&Quit"};

}  // namespace

TEST_F(TrayTest, MenusOfBothHandlers) {
    struct Case {
        const char* name;
        bool packageAccount;
        QStringList menu;
    } cases[] = {
        {"no package account", false, kDriveTail},
        {"a package account", true, QStringList{"&Send to..."} + kDriveTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.packageAccount) addPackageAccount();
        auto tray = make<Coregui::DriveTrayHandler>();
        EXPECT_EQ(c.menu, entries(tray->menu()));
        // The product entry exists but is never in the menu.
        ASSERT_NE(nullptr, tray->productAction());
        EXPECT_EQ(QStringLiteral("Tavela Didez"), tray->productAction()->text());
        EXPECT_EQ(QKeySequence("ctrl+d"), tray->productAction()->shortcut());
        EXPECT_FALSE(tray->menu()->actions().contains(tray->productAction()));
        EXPECT_EQ((QList<QAction*>{tray->aboutAction(), tray->activityAction(), tray->cryptAction(),
                                   tray->logFolderAction(), tray->preferencesAction(), tray->updatesAction()}),
                  tray->applicationActions());
    }

    auto plain = make<Coregui::TrayHandler>();
    EXPECT_EQ((QStringList{"Ac&tivity", "&Send to...", "-", "&Unlock encrypted files", "&Open log folder", "-",
                           "&Preferences...", "Check for updates", "&About...", "&Quit"}),
              entries(plain->menu()));
    EXPECT_EQ(
        (QList<QAction*>{plain->aboutAction(), plain->activityAction(), plain->sendToAction(), plain->cryptAction(),
                         plain->logFolderAction(), plain->preferencesAction(), plain->updatesAction()}),
        plain->applicationActions());

    // Shortcuts, application-wide, and where each entry leads.
    struct Entry {
        QAction* (Coregui::TrayHandler::*action)() const;
        const char* shortcut;
        const char* runs;
    } table[] = {
        {&Coregui::TrayHandler::sendToAction, "ctrl+s", "showSendToDialog"},
        {&Coregui::TrayHandler::aboutAction, "shift+f1", "showAboutWindow"},
        {&Coregui::TrayHandler::activityAction, "ctrl+t", "showActivityWindow(0)"},
        {&Coregui::TrayHandler::cryptAction, "ctrl+r", "launchCrypt"},
        {&Coregui::TrayHandler::quitAction, "ctrl+q", "quitTriggered"},
        {&Coregui::TrayHandler::logFolderAction, "ctrl+l", "openLogFolder"},
        {&Coregui::TrayHandler::preferencesAction, "ctrl+p", "showPreferencesWindow"},
        {&Coregui::TrayHandler::updatesAction, "ctrl+u", "showUpdateWindow"},
    };
    auto drive = make<Coregui::DriveTrayHandler>();
    for (const auto& e : table) {
        SCOPED_TRACE(e.runs);
        QAction* action = (drive.get()->*e.action)();
        EXPECT_EQ(QKeySequence(e.shortcut), action->shortcut());
        EXPECT_EQ(Qt::ApplicationShortcut, action->shortcutContext());
        fake.calls.clear();
        action->trigger();
        EXPECT_EQ(QStringList{e.runs}, fake.calls);
        EXPECT_FALSE(Coregui::DriveTrayHandler::menuActionRunning());
    }
    // The plain handler's entries go straight to the application's slots.
    fake.calls.clear();
    plain->activityAction()->trigger();
    plain->quitAction()->trigger();
    EXPECT_EQ((QStringList{"showActivityWindow()", "quitTriggered"}), fake.calls);
}

TEST_F(TrayTest, StatusLineCountsActiveTransfersInboxesAndSyncs) {
    struct Case {
        const char* name;
        QStringList transferStates;
        QStringList inboxStates;
        QString line;
    } cases[] = {
        {"all idle", {"finished", "failed", "stopped"}, {"stopped", "failed"}, QString()},
        {"one transfer, two inboxes",
         {"running", "finished"},
         {"checking", "checking", "stopped"},
         "Active: 1 transfer. 2 inboxes."},
        {"queued and retrying count", {"queued", "retrying", "new"}, {}, "Active: 3 transfers."},
        {"one inbox", {}, {"retrying"}, "Active: 1 inbox."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& id : transfers->keys()) transfers->remove(id);
        for (const QString& id : Core::getCrateoInboxManager()->keys()) Core::getCrateoInboxManager()->remove(id);
        for (const QString& s : c.transferStates) addTransfer(QStringLiteral("t%1").arg(++n), s);
        for (const QString& s : c.inboxStates) addInbox(QStringLiteral("i%1").arg(++n), s);
        auto tray = make<Coregui::DriveTrayHandler>();
        EXPECT_EQ(c.line, tray->statusText());
        const QStringList menu = entries(tray->menu());
        if (c.line.isEmpty()) {
            EXPECT_EQ(kDriveTail, menu);
        } else {
            EXPECT_EQ(QStringList({c.line, "-"}) + kDriveTail, menu);
            EXPECT_FALSE(tray->menu()->actions().first()->isEnabled());
        }
    }
}

TEST_F(TrayTest, MessageThrottleOnTheClock) {
    struct Step {
        qint64 atMs;
        const char* message;
        bool force;
        bool shown;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"3 s apart: second dropped", {{0, "a", false, true}, {3000, "b", false, false}}},
        {"7 s apart: both", {{0, "a", false, true}, {7000, "b", false, true}}},
        {"same text 10 s apart: once", {{0, "a", false, true}, {10000, "a", false, false}}},
        {"forced always, timer kept",
         {{0, "a", false, true}, {1000, "b", true, true}, {1500, "b", true, true}, {6500, "c", false, true}}},
        {"empty shows nothing", {{0, "", false, false}, {1, "a", false, true}, {2, "", true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tray = make<Coregui::DriveTrayHandler>();
        const qint64 start = clockMs;
        QString last;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.atMs);
            clockMs = start + s.atMs;
            const int before = tray->shownCount();
            tray->showTrayMessage(1, QString::fromLatin1(s.message), QString(), 2, s.force);
            EXPECT_EQ(s.shown, tray->shownCount() == before + 1);
            if (s.shown) last = QString::fromLatin1(s.message);
            EXPECT_EQ(last, tray->lastMessage());
        }
        clockMs += 60000;
    }
}

TEST_F(TrayTest, ClickKindsOpenTheirWindows) {
    auto tray = make<Coregui::DriveTrayHandler>();
    // Before any message: the transfers page.
    EXPECT_EQ(1, tray->lastClickKind());
    tray->onNotificationClicked();
    EXPECT_EQ(QStringList{"showActivityWindow(0)"}, fake.calls);

    struct Case {
        int kind;
        QStringList calls;
    } cases[] = {
        {1, {"showActivityWindow(0)"}},
        {2, {"showActivityWindow(1)"}},
        {3, {"showActivityWindow(2)"}},
        {4, {"showUpdateWindow"}},
        {0, {}},
        {5, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        tray->showTrayMessage(1, QStringLiteral("m%1").arg(++n), QString(), c.kind, true);
        EXPECT_EQ(c.kind, tray->lastClickKind());
        fake.calls.clear();
        tray->onNotificationClicked();
        EXPECT_EQ(c.calls, fake.calls);
    }
    // A text made from an error message shows without its secrets.
    tray->showTrayMessage(3, QStringLiteral("Files Inbox - GET https://bob:hunter2@files.test/x failed"), QString(), 3,
                          true);
    EXPECT_FALSE(tray->lastMessage().contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(tray->lastMessage().startsWith(QStringLiteral("Files Inbox - GET https://bob:")));
    tray->showUpdateNotification(QStringLiteral("Version 9 is out"));
    EXPECT_EQ(Coregui::TrayHandler::ClickUpdates, tray->lastClickKind());
    EXPECT_EQ(QStringLiteral("Version 9 is out"), tray->lastMessage());
}

TEST_F(TrayTest, NoRebuildWhileAnEntryRuns) {
    auto tray = make<Coregui::DriveTrayHandler>();
    const QStringList before = entries(tray->menu());
    addPackageAccount();  // a rebuild now would add "Send to"
    bool runningInside = false;
    QStringList inside;
    fake.duringAbout = [&] {
        runningInside = Coregui::DriveTrayHandler::menuActionRunning();
        tray->updateMenu();
        inside = entries(tray->menu());
    };
    tray->aboutAction()->trigger();
    EXPECT_TRUE(runningInside);
    EXPECT_EQ(before, inside);
    EXPECT_FALSE(Coregui::DriveTrayHandler::menuActionRunning());
    tray->updateMenu();
    EXPECT_EQ(QStringList{"&Send to..."} + before, entries(tray->menu()));
}

TEST_F(TrayTest, WithoutATrayHostTheHandlerKeepsGoing) {
    record();
    auto tray = make<Coregui::DriveTrayHandler>();
    auto second = make<Coregui::DriveTrayHandler>();
    ASSERT_NE(nullptr, tray->icon());
    if (!tray->noTrayHost()) GTEST_SKIP() << "this display offers a tray";
    EXPECT_LE(count("No system tray is available"), 1);
    EXPECT_FALSE(tray->menu()->actions().isEmpty());
    // Remembered, not shown anywhere.
    tray->showTrayMessage(2, QStringLiteral("disk low"), QString(), 0, false);
    EXPECT_EQ(QStringLiteral("disk low"), tray->lastMessage());
    EXPECT_EQ(0, tray->lastClickKind());
}

#include "tray_handler_test.moc"
