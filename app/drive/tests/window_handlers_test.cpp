// The "/v4/windows" and "/v5/notifications" paths over a real loopback
// client against the program's server, on the real transfer manager in a
// temporary home: the windows they open (offscreen), the about box and the
// monitor's information box through the GUI utilities' answerer, the
// transfer monitors, the revealed file through the platform's show-item
// recorder, the tray's message, path matching and the key rule.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "AccountManager.h"
#include "AccountVerificationDialog.h"
#include "Settings.h"
#include "ShellApiFixture.h"
#include "StubClientServices.h"
#include "TransferMonitorRequest.h"
#include "activity/ActivityWindow.h"
#include "activity/DrexTransferInspectorWindow.h"
#include "dialogs/AboutWindow.h"
#include "setup/WinPreferencesWindow.h"
#include "transfers/Transfer.h"
#include "transfers/TransferManager.h"

extern "C" {
#include "plat_shellsvc.h"
}

using localapi::Answer;

namespace {

class WindowsApi : public ShellApiFixture {
protected:
    void SetUp() override {
        ShellApiFixture::SetUp();
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);
    }
    void TearDown() override {
        plat_showitem_set_recording(0);
        transfers.reset();
        ShellApiFixture::TearDown();
    }

    void addTransfer(const QString& id, const QString& state, const QString& root = QString()) {
        auto t = std::make_shared<Core::Transfer>(
            QVariantMap{{"id", id},
                        {"operation", "pull"},
                        {"state", state},
                        {"host", "files.example.test"},
                        {"destination_root", root.isEmpty() ? dir("downloads") : root},
                        {"paths", QVariantList{QVariantMap{{"source", "a.txt"}, {"destination", "a.txt"}}}}});
        transfers->insert(t);
    }
    static bool activityOn(int page) {
        return Coregui::hasActivityWindow() && Coregui::activityWindow()->isVisible() &&
               Coregui::activityWindow()->currentPage() == page;
    }

    QSharedPointer<Core::TransferManager> transfers;
};

}  // namespace

// ---- windows ----

TEST_F(WindowsApi, WindowPathsOpenTheirWindowForAnyMethod) {
    struct Case {
        const char* method;
        const char* path;
        std::function<bool()> opened;
    } cases[] = {
        {"GET", "/transfer-manager", [] { return activityOn(Coregui::ActivityWindow::TRANSFERS); }},
        // Without sync and inbox tasks the window has no such tabs and
        // stays on the tab it shows.
        {"POST", "/sync-manager/", [] { return activityOn(Coregui::ActivityWindow::TRANSFERS); }},
        {"PUT", "/inbox-manager", [] { return activityOn(Coregui::ActivityWindow::TRANSFERS); }},
        {"DELETE", "/transfer-manager/", [] { return activityOn(Coregui::ActivityWindow::TRANSFERS); }},
        {"GET", "/preferences/", [] { return Coregui::preferencesWindow()->isVisible(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        if (Coregui::hasActivityWindow()) Coregui::activityWindow()->hide();
        const Answer a = call(c.method, std::string("/v4/windows") + c.path);
        ASSERT_EQ(200, a.status);
        EXPECT_EQ(QJsonObject(), a.json());
        settle();
        EXPECT_TRUE(c.opened());
        EXPECT_TRUE(requests.empty());
    }
}

// Two requests close together show one preferences window and save
// nothing of their own: with the window closed, and while the window's OK
// checks an edited account with its server (a modal run, during which the
// requests arrive), after which OK saves and would close the window.
TEST_F(WindowsApi, TwoQuickPreferencesRequestsShowOneWindowAndSaveNothing) {
    const Core::SAccount account = Core::AccountManager::createAccount(
        QStringLiteral("Work"), QStringLiteral("https://127.0.0.1:%1").arg(Tavela::Testing::closedPort()),
        QStringLiteral("alice"), QStringLiteral("pw"));
    Core::NodeApiCaps caps;
    caps.fromVariantMap(QVariantMap{
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://node.example.test"}}}}});
    account->setNodeApiCaps(caps);
    const QSharedPointer<Core::AccountManager> accounts = Core::getAccountManager();
    accounts->loadAccounts();
    accounts->insert(account);

    const struct Case {
        const char* what;
        bool duringOk;
        int stores;  // the OK's own (the host's profile, then the panes), none of the requests'
    } cases[] = {
        {"the window closed", false, 0},
        {"while OK checks an edited account", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Coregui::WinPreferencesWindow* window = Coregui::preferencesWindow();
        window->close();
        int stores = 0;
        const QMetaObject::Connection counting =
            QObject::connect(Core::getSettings().data(), &Core::Settings::settingsStored, [&stores] { ++stores; });
        const auto twoRequests = [this] {
            ASSERT_EQ(200, call("POST", "/v4/windows/preferences").status);
            ASSERT_EQ(200, call("POST", "/v4/windows/preferences").status);
            settle();
        };
        if (c.duringOk) {
            window->accounts(account->id());
            auto* name = window->findChild<QLineEdit*>(QStringLiteral("_nameEdt"));
            ASSERT_NE(nullptr, name);
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("Work renamed"));
            // The server accepts the account; the requests come meanwhile.
            answer = [&twoRequests, &caps](const Coregui::ModalRequest& request) {
                Coregui::ModalAnswer a;
                if (auto* check = qobject_cast<Coregui::AccountVerificationDialog*>(request.dialog)) {
                    check->account()->setNodeApiCaps(caps);
                    twoRequests();
                    a.result = QDialog::Accepted;
                }
                return a;
            };
            window->okButton()->click();
            EXPECT_EQ(QStringLiteral("Work renamed"), account->name());
        } else {
            twoRequests();
        }
        settle();
        QObject::disconnect(counting);
        int shown = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<Coregui::WinPreferencesWindow*>(top) && top->isVisible()) ++shown;
        EXPECT_EQ(1, shown);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(c.stores, stores);
    }
}

TEST_F(WindowsApi, AboutOpensForEitherFormAndPathsAreCaseSensitive) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        size_t boxes;
    } cases[] = {
        {"GET", "/v4/windows/about", 200, 1},       {"POST", "/v4/windows/about/", 200, 1},
        {"GET", "/v4/windows/About", 404, 0},       {"GET", "/v4/windows/about/more", 404, 0},
        {"GET", "/v4/windows/aboutx", 404, 0},      {"GET", "/v4/windows/", 404, 0},
        {"GET", "/v4/windows/Preferences", 404, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        requests.clear();
        const Answer a = call(c.method, c.target);
        EXPECT_EQ(c.status, a.status);
        settle();
        ASSERT_EQ(c.boxes, requests.size());
        if (c.boxes) {
            EXPECT_EQ(Coregui::aboutWindow(), requests.front().dialog);
        }
    }
}

TEST_F(WindowsApi, FinderRevealsAnExistingTransfersFile) {
    plat_showitem_set_recording(1);
    const QString root = dir("downloads");
    QDir().mkpath(root);
    QFile file(root + "/a.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    addTransfer(QStringLiteral("t1"), QStringLiteral("finished"), root);
    struct Case {
        const char* target;
        int status;
        size_t shown;
    } cases[] = {
        {"/v4/windows/finder/", 404, 0},
        {"/v4/windows/finder/nope", 404, 0},
        {"/v4/windows/finder/t1", 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Answer a = call("POST", c.target);
        EXPECT_EQ(c.status, a.status);
        settle();
        EXPECT_EQ(c.shown, plat_showitem_count());
    }
    char shown[4096] = {0};
    ASSERT_EQ(0, plat_showitem_get(0, shown, sizeof shown));
    EXPECT_EQ(root + "/a.txt", QFile::decodeName(shown));
}

// ---- transfer monitors ----

TEST_F(WindowsApi, MonitorAnswersItsHandleAndTakesTheCloseFlagOnlyWhenGiven) {
    addTransfer(QStringLiteral("t1"), QStringLiteral("running"));
    struct Case {
        const char* what;
        std::string body;
        bool flagAfter;
    } cases[] = {
        {"close when done", R"({"close_when_done":true,"other":1})", true},
        {"empty body leaves it", "", true},
        {"no JSON object leaves it", "[true]", true},
        {"false", R"({"close_when_done":false})", false},
        {"text in any case", R"({"close_when_done":"TRUE"})", true},
        {"no member reads false", R"({})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = call("POST", "/v4/windows/transfer-monitor/t1", c.body);
        ASSERT_EQ(200, a.status);
        Coregui::DrexTransferInspectorWindow* monitor = app->transferMonitor(QStringLiteral("t1"));
        ASSERT_NE(nullptr, monitor);
        EXPECT_TRUE(monitor->isVisible());
        EXPECT_EQ(QStringList{"window_handle"}, a.json().keys());
        EXPECT_EQ(static_cast<qint64>(monitor->winId()), a.json().value("window_handle").toVariant().toLongLong());
        EXPECT_EQ(c.flagAfter, monitor->closeWhenDone());
    }
    EXPECT_EQ(1, app->transferMonitorCount());
    EXPECT_TRUE(requests.empty());
}

TEST_F(WindowsApi, MonitorOfATransferThatHasNotStartedAnswersFirstThenTellsTheUser) {
    addTransfer(QStringLiteral("q1"), QStringLiteral("queued"));
    const Answer a = call("POST", "/v4/windows/transfer-monitor/q1", R"({"close_when_done":true})");
    ASSERT_EQ(200, a.status);
    EXPECT_EQ(QJsonObject(), a.json());
    settle();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(QStringLiteral("Transfer monitor is unavailable for this transfer, because no activity is occurring."),
              requests.front().text);
    EXPECT_EQ(0, app->transferMonitorCount());
}

TEST_F(WindowsApi, MonitorMethodsAndMissingTransfers) {
    addTransfer(QStringLiteral("t1"), QStringLiteral("running"));
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* allow;
    } cases[] = {
        {"POST", "/v4/windows/transfer-monitor/nope", 404, ""},
        {"POST", "/v4/windows/transfer-monitor/", 404, ""},
        {"GET", "/v4/windows/transfer-monitor/t1", 405, "POST, DELETE"},
        {"PUT", "/v4/windows/transfer-monitor/t1", 405, "POST, DELETE"},
        {"DELETE", "/v4/windows/transfer-monitor/", 404, ""},
        {"DELETE", "/v4/windows/transfer-monitor/nope", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const Answer a = call(c.method, c.target);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(QString::fromLatin1(c.allow), a.header("allow"));
    }
    EXPECT_EQ(0, app->transferMonitorCount());
}

TEST_F(WindowsApi, DeleteClosesTheMonitorOnlyWhileItIsActive) {
    addTransfer(QStringLiteral("t1"), QStringLiteral("running"));
    addTransfer(QStringLiteral("t2"), QStringLiteral("running"));
    ASSERT_EQ(200, call("POST", "/v4/windows/transfer-monitor/t1").status);
    ASSERT_EQ(200, call("POST", "/v4/windows/transfer-monitor/t2").status);
    auto* one = app->transferMonitor(QStringLiteral("t1"));
    auto* two = app->transferMonitor(QStringLiteral("t2"));
    ASSERT_TRUE(one && two);
    QApplication::setActiveWindow(two);
    EXPECT_EQ(200, call("DELETE", "/v4/windows/transfer-monitor/t1").status);
    EXPECT_TRUE(one->isVisible());
    const Answer a = call("DELETE", "/v4/windows/transfer-monitor/t2");
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(QJsonObject(), a.json());
    EXPECT_FALSE(two->isVisible());
}

TEST_F(WindowsApi, MonitorRequestRecordReadsOnlyObjects) {
    EXPECT_EQ(nullptr, TransferMonitorRequest::fromJson(""));
    EXPECT_EQ(nullptr, TransferMonitorRequest::fromJson("true"));
    EXPECT_EQ(nullptr, TransferMonitorRequest::fromJson("{broken"));
    const auto fresh = TransferMonitorRequest::fromJson("{}");
    ASSERT_NE(nullptr, fresh);
    EXPECT_FALSE(fresh->close_when_done);
    const auto number = TransferMonitorRequest::fromJson(R"({"close_when_done":1})");
    ASSERT_NE(nullptr, number);
    EXPECT_FALSE(number->close_when_done);
}

// ---- notifications ----

TEST_F(WindowsApi, MessageShowsACriticalTrayMessageThatOpensNothing) {
    const Answer a = call("POST", "/v5/notifications/MESSAGE", R"({"title":"Heads up","message":"Disk is full"})");
    ASSERT_EQ(200, a.status);
    EXPECT_EQ(QJsonObject(), a.json());
    EXPECT_EQ(QStringLiteral("Disk is full"), tray->lastMessage());
    EXPECT_EQ(int(QSystemTrayIcon::Critical), notingTray->lastIcon);
    EXPECT_EQ(QStringLiteral("Heads up"), notingTray->lastTitle);
    EXPECT_EQ(int(Coregui::TrayHandler::ClickNothing), tray->lastClickKind());
    EXPECT_EQ(1, tray->shownCount());
}

TEST_F(WindowsApi, MessagePathsAndBodies) {
    struct Case {
        const char* method;
        const char* target;
        std::string body;
        int status;
        int shown;  // messages shown in all, after this one
    } cases[] = {
        {"POST", "/v5/notifications/message/extra", R"({"message":"a"})", 404, 0},
        {"GET", "/v5/notifications/message", R"({"message":"b"})", 404, 0},
        {"POST", "/v5/notifications/", R"({"message":"c"})", 404, 0},
        {"POST", "/v5/notifications/message", "not json", 200, 0},
        {"POST", "/v5/notifications/message", R"({"title":"only a title"})", 200, 0},
        {"POST", "//v5/notifications//message/", R"({"message":"d"})", 200, 1},
        // The tray's own rule: a repeat is dropped.
        {"POST", "/v5/notifications/Message", R"({"message":"d"})", 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        const Answer a = call(c.method, c.target, c.body);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.shown, tray->shownCount());
        later();
    }
    EXPECT_EQ(QStringLiteral("d"), tray->lastMessage());
}

// ---- the key rule and the request lines ----

TEST_F(WindowsApi, EveryPathNeedsTheKeyAndUnknownPathsStay404) {
    addTransfer(QStringLiteral("t1"), QStringLiteral("running"));
    struct Case {
        const char* method;
        const char* target;
        int status;
    } cases[] = {
        {"GET", "/v4/windows/about", 401},
        {"GET", "/v4/windows/preferences", 401},
        {"POST", "/v4/windows/finder/t1", 401},
        {"POST", "/v4/windows/transfer-monitor/t1", 401},
        {"DELETE", "/v4/windows/transfer-monitor/t1", 401},
        {"POST", "/v5/notifications/message", 401},
        {"GET", "/v4/windows/nothing", 404},
        {"GET", "/v5/notifications/message", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const Answer a = call(c.method, c.target, R"({"message":"m","close_when_done":true})", false,
                              "Origin: https://portal.example.test\r\n");
        EXPECT_EQ(c.status, a.status);
        EXPECT_FALSE(a.has("access-control-allow-origin"));
        settle();
    }
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(0, app->transferMonitorCount());
    EXPECT_EQ(0, tray->shownCount());
    EXPECT_FALSE(Coregui::hasActivityWindow() && Coregui::activityWindow()->isVisible());
}

TEST_F(WindowsApi, RequestLinesAreLoggedWithoutSecrets) {
    record();
    call("POST", "/v4/windows/about", R"({"password":"pw-secret-9"})");
    call("POST", "/v5/notifications/message", R"({"message":"see https://u:tok-secret-8@h.example/x"})");
    settle();
    EXPECT_TRUE(logged(QStringLiteral("Window request: POST /about ")));
    EXPECT_TRUE(logged(QStringLiteral("Notification request: POST /message ")));
    EXPECT_FALSE(logged(QStringLiteral("pw-secret-9")));
    EXPECT_FALSE(logged(QStringLiteral("tok-secret-8")));
}
