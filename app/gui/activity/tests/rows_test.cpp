// The transfer row: presentation of each state, its buttons and hover
// texts, its context menu and back links, on real widgets over the real
// transfer manager.
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>

#include "ActivityFixture.h"
#include "TransferStatusWidget.h"
#include "model/TaskProperties.h"

using namespace activitytest;
using Coregui::MultiButton;
using Coregui::TransferStatusWidget;

namespace {

class RowTest : public ActivityFixture {
protected:
    void SetUp() override {
        ActivityFixture::SetUp();
        list.resize(560, 400);
    }
    TransferStatusWidget* rowFor(const std::shared_ptr<TestTransfer>& t) {
        auto* row = new TransferStatusWidget(&list);
        row->setTransfer(t);
        return row;
    }
    static MultiButton* button(QWidget* row, const char* name) { return part<MultiButton>(row, name); }

    QListWidget list;
};

// A running upload of 300 KB of 10 MB at 1.5 Mbps, 1:02:05 under way.
QVariantMap running(const QVariantMap& more = {}) {
    QVariantMap v{{"state", "running"},
                  {"bytes_written", 307200},
                  {"bytes_expected", 10485760},
                  {"bit_rate", 1500000},
                  {"micro_seconds_elapsed", 3725000000ULL},
                  {"progress", 0.03}};
    for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
    return v;
}

TEST_F(RowTest, EachStateShowsItsStatusButtonsAndMenu) {
    struct Case {
        const char* name;
        QVariantMap values;
        const char* status;
        const char* elapsed;
        const char* image;
        bool actionEnabled;
        bool findEnabled;
        QStringList menu;
        const char* screenshot;
    };
    const QStringList runningMenu{"Stop", "Show in Transfer Monitor", "Open containing folder", "Clear list"};
    const Case cases[] = {
        {"new", {{"state", "new"}}, "", "", "play", true, true, {"Start", "Remove", "Clear list"}, nullptr},
        {"initializing",
         {{"state", "initializing"}},
         "Connecting...",
         "",
         "stop",
         true,
         false,
         {"Stop", "Clear list"},
         nullptr},
        {"measuring",
         {{"state", "measuring"}},
         "Measuring bandwidth...",
         "",
         "stop",
         true,
         false,
         {"Stop", "Clear list"},
         nullptr},
        {"running upload", running(), "Uploading 300.0 KB/ 10.0 MB (1.50 Mbps)", "1:02:05 elapsed", "stop", true, true,
         runningMenu, "activity/row-running-upload"},
        {"running download", running({{"operation", "pull"}}), "Downloading 300.0 KB/ 10.0 MB (1.50 Mbps)",
         "1:02:05 elapsed", "stop", true, true, runningMenu, nullptr},
        {"node mode",
         running({{"transfer_mode", "node"}}),
         "Transferring 300.0 KB/ 10.0 MB (1.50 Mbps)",
         "1:02:05 elapsed",
         "stop",
         true,
         false,
         {"Stop", "Show in Transfer Monitor", "Clear list"},
         "activity/row-node-mode"},
        {"stopping", {{"state", "stopping"}}, "Stopping...", "", "stop", true, true, {"Stop", "Clear list"}, nullptr},
        {"stopped",
         {{"state", "stopped"}},
         "Stopped",
         "",
         "play",
         true,
         true,
         {"Resume", "Remove", "Show in Transfer Monitor", "Clear list"},
         "activity/row-stopped"},
        {"stopped with progress",
         {{"state", "stopped"}, {"progress", 0.5}},
         "Stopped",
         "",
         "play",
         true,
         true,
         {"Resume", "Remove", "Show in Transfer Monitor", "Open containing folder", "Clear list"},
         nullptr},
        {"failed for good",
         {{"state", "failed"}, {"error_code", 1004}, {"error_message", "x"}},
         "Error: x",
         "",
         "stop",
         false,
         true,
         {"Remove", "Show in Transfer Monitor", "Open containing folder", "Clear list"},
         "activity/row-failed"},
        {"failed to authenticate",
         {{"state", "failed"}, {"error_code", 19}, {"error_message", "denied"}},
         "Error: Authentication failed.",
         "",
         "play",
         true,
         true,
         {"Retry", "Remove", "Show in Transfer Monitor", "Open containing folder", "Clear list"},
         nullptr},
        {"failed, retryable",
         {{"state", "failed"}, {"error_code", 1010}, {"error_message", "slow"}},
         "Error: slow",
         "",
         "play",
         true,
         true,
         {"Retry", "Remove", "Show in Transfer Monitor", "Open containing folder", "Clear list"},
         nullptr},
        {"queued", {{"state", "queued"}}, "Queued", "", "play", true, false, {"Start", "Stop", "Clear list"}, nullptr},
        {"finished",
         {{"state", "finished"}, {"progress", 1.0}},
         "Done",
         "",
         "stop",
         false,
         true,
         {"Remove", "Show in Transfer Monitor", "Open containing folder", "Clear list"},
         nullptr},
    };
    ASSERT_TRUE(Tavela::Testing::showAndWait(&list));
    int n = 0;
    for (const Case& c : cases) {
        const auto t = transfer(QStringLiteral("t%1").arg(n++), c.values);
        TransferStatusWidget* row = rowFor(t);
        EXPECT_EQ(statusOf(row), QString::fromLatin1(c.status)) << c.name;
        EXPECT_EQ(elapsedOf(row), QString::fromLatin1(c.elapsed)) << c.name;
        EXPECT_EQ(button(row, "_actionBtn")->imageName(), QString::fromLatin1(c.image)) << c.name;
        EXPECT_EQ(button(row, "_actionBtn")->isEnabled(), c.actionEnabled) << c.name;
        EXPECT_EQ(button(row, "_findBtn")->isEnabled(), c.findEnabled) << c.name;
        row->fillMenu();
        EXPECT_EQ(menuTexts(row->menu()), c.menu) << c.name;
        row->clearMenu();
        if (c.screenshot) {
            list.scrollToItem(row);
            QApplication::processEvents();
            Tavela::Testing::keepScreenshot(row, QString::fromLatin1(c.screenshot));
        }
        // The action button does what its image says.
        const int starts = t->starts;
        const int stops = t->stops;
        QTest::mouseClick(button(row, "_actionBtn"), Qt::LeftButton);
        if (!c.actionEnabled) {
            EXPECT_EQ(t->starts + t->stops, starts + stops) << c.name;
        } else if (QString::fromLatin1(c.image) == "play") {
            EXPECT_EQ(t->starts, starts + 1) << c.name;
        } else {
            EXPECT_EQ(t->stops, stops + 1) << c.name;
        }
    }
}

TEST_F(RowTest, AFailedRowOffersRetryByItsErrorCode) {
    struct Case {
        int code;
        bool retry;
    } cases[] = {
        {-1, true},   {1001, true}, {1002, true}, {1003, true}, {1004, false}, {1007, false}, {1009, false},
        {1010, true}, {1011, true}, {1012, true}, {1014, true}, {12, true},    {28, true},
    };
    const QStringList tail{"Remove", "Show in Transfer Monitor", "Open containing folder", "Clear list"};
    for (const Case& c : cases) {
        const auto t = transfer(QStringLiteral("f%1").arg(c.code),
                                {{"state", "failed"}, {"error_code", c.code}, {"error_message", "x"}});
        TransferStatusWidget* row = rowFor(t);
        MultiButton* action = button(row, "_actionBtn");
        EXPECT_EQ(action->imageName(), c.retry ? QStringLiteral("play") : QStringLiteral("stop")) << c.code;
        EXPECT_EQ(action->isEnabled(), c.retry) << c.code;
        row->onActionBtnRolledOver();
        EXPECT_EQ(statusOf(row), c.retry ? QStringLiteral("Retry") : QStringLiteral("Error: x")) << c.code;
        row->onActionBtnRolledOut();
        row->fillMenu();
        EXPECT_EQ(menuTexts(row->menu()), c.retry ? QStringList{"Retry"} + tail : tail) << c.code;
        row->clearMenu();
        const int starts = t->starts;
        QTest::mouseClick(action, Qt::LeftButton);
        EXPECT_EQ(t->starts, starts + (c.retry ? 1 : 0)) << c.code;
    }
    // Only a failed transfer is retried, whatever code it kept.
    const auto stopped = transfer("f-stopped", {{"state", "stopped"}, {"error_code", 1010}});
    EXPECT_FALSE(stopped->isRetryable());
}

TEST_F(RowTest, TheProgressTimerRunsOnlyWhileTheTransferMoves) {
    const auto t = transfer("p1", running({{"state", "queued"}}));
    TransferStatusWidget* row = rowFor(t);
    EXPECT_FALSE(row->progressTimerActive());
    t->properties()->setState("running");
    EXPECT_TRUE(row->progressTimerActive());
    // A tick shows what the record says now.
    t->properties()->setBytesWritten(2097152);
    t->properties()->setProgress(0.2);
    QMetaObject::invokeMethod(row, "onProgressTimer");
    EXPECT_EQ(statusOf(row), QStringLiteral("Uploading 2.0 / 10.0 MB (1.50 Mbps)"));
    EXPECT_EQ(part<QProgressBar>(row, "_progressBar")->value(), 200);
    t->properties()->setState("finished");
    EXPECT_FALSE(row->progressTimerActive());
    EXPECT_TRUE(part<QProgressBar>(row, "_progressBar")->isHidden());
}

TEST_F(RowTest, ARunningTransferWithAWorkerShowsModeAndRemainingTime) {
    const auto t = transfer("w1", running({{"in_http_fallback_mode", true}, {"in_encryption_mode", true}}));
    FakeWorker* worker = t->attachWorker();
    worker->remaining = 75;
    TransferStatusWidget* row = rowFor(t);
    EXPECT_EQ(statusOf(row), QStringLiteral("[HTTPS] Uploading 300.0 KB/ 10.0 MB (1.50 Mbps) - 1:15 remaining"));
    t->properties()->setValue("in_encryption_mode", false);
    row->updateStatus();
    EXPECT_EQ(statusOf(row), QStringLiteral("[HTTP] Uploading 300.0 KB/ 10.0 MB (1.50 Mbps) - 1:15 remaining"));
}

TEST_F(RowTest, AStopAfterRetryingShowsTheLastError) {
    const auto t = transfer("r1", {{"state", "running"}});
    TransferStatusWidget* row = rowFor(t);
    t->properties()->setFailed(1010, QStringLiteral("network down"));
    t->properties()->setState("failed");
    EXPECT_EQ(statusOf(row), QStringLiteral("Error: network down"));
    t->properties()->setState("retrying");
    row->onRetryTimerTick(75);
    EXPECT_EQ(statusOf(row), QStringLiteral("Retrying in 1:15"));
    t->properties()->setState("stopped");
    EXPECT_EQ(statusOf(row), QStringLiteral("Error: network down"));
    EXPECT_EQ(part<QWidget>(row, "_statusLbl")->toolTip(), QStringLiteral("Error: network down"));
    // Without a remembered error a stop is only a stop.
    const auto other = transfer("r2", {{"state", "retrying"}});
    TransferStatusWidget* second = rowFor(other);
    other->properties()->setState("stopped");
    EXPECT_EQ(statusOf(second), QStringLiteral("Stopped"));
}

TEST_F(RowTest, HoverTextsSurviveTicksAndGoWithThePointer) {
    const auto t = transfer("h1", running());
    TransferStatusWidget* row = rowFor(t);
    struct Hover {
        const char* button;
        const char* text;
    } hovers[] = {
        {"_actionBtn", "Stop"}, {"_inspectBtn", "Show in Transfer Monitor"}, {"_findBtn", "Open containing folder"}};
    for (const Hover& h : hovers) {
        MultiButton* b = button(row, h.button);
        b->rollOver();
        EXPECT_EQ(statusOf(row), QString::fromLatin1(h.text)) << h.button;
        EXPECT_EQ(elapsedOf(row), QString()) << h.button;
        QMetaObject::invokeMethod(row, "onProgressTimer");
        row->onRetryTimerTick(30);
        EXPECT_EQ(statusOf(row), QString::fromLatin1(h.text)) << h.button;
        b->rollOut();
        EXPECT_EQ(statusOf(row), QStringLiteral("Uploading 300.0 KB/ 10.0 MB (1.50 Mbps)")) << h.button;
    }
    // A disabled action button of a failed transfer has no hover text.
    const auto failed = transfer("h2", {{"state", "failed"}, {"error_code", 1004}, {"error_message", "x"}});
    TransferStatusWidget* second = rowFor(failed);
    button(second, "_actionBtn")->rollOver();
    EXPECT_EQ(statusOf(second), QStringLiteral("Error: x"));
}

TEST_F(RowTest, InspectAndFindAskTheApplication) {
    const auto t = transfer("i1", running());
    TransferStatusWidget* row = rowFor(t);
    QTest::mouseClick(button(row, "_inspectBtn"), Qt::LeftButton);
    QTest::mouseClick(button(row, "_findBtn"), Qt::LeftButton);
    EXPECT_EQ(app->monitors, QStringList{"i1"});
    EXPECT_EQ(app->explored, QStringList{"i1"});
    // "Remove" takes the transfer off through the manager.
    t->properties()->setState("stopped");
    row->fillMenu();
    QAction* remove = menuAction(row->menu(), "Remove");
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    EXPECT_EQ(t->state(), QStringLiteral("removed"));
}

TEST_F(RowTest, BackLinksOpenOnlyWebAddressesOverHttpsAndDrexThroughTheApplication) {
    Tavela::Testing::UrlRecorder urls;
    const struct {
        const char* link;
        bool offered;
        const char* opened;
        const char* message;
    } cases[] = {
        {"example.org/p", true, "https://example.org/p", nullptr},
        {"http://example.org/q", true, "http://example.org/q", nullptr},
        {"httpx://a", false, nullptr, nullptr},
        {"drexfoo:x", false, nullptr, nullptr},
        {"drex://files.example.test/inbox", true, nullptr, "drex://files.example.test/inbox"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto t = transfer(QStringLiteral("b%1").arg(n++), {{"state", "finished"}, {"back_link", c.link}});
        TransferStatusWidget* row = rowFor(t);
        row->fillMenu();
        QAction* go = nullptr;
        for (QAction* a : row->menu()->actions())
            if (a->text().startsWith("Go to")) go = a;
        EXPECT_EQ(go != nullptr, c.offered) << c.link;
        const int opened = urls.urls().size();
        const int messages = app->messages.size();
        if (go) go->trigger();
        // The slot itself refuses what the menu does not offer.
        QMetaObject::invokeMethod(row, "onBackLinkClicked");
        if (c.opened) {
            ASSERT_EQ(urls.urls().size(), opened + 2) << c.link;
            EXPECT_EQ(urls.urls().last().toString(), QString::fromLatin1(c.opened));
        } else {
            EXPECT_EQ(urls.urls().size(), opened) << c.link;
        }
        if (c.message) {
            EXPECT_EQ(app->messages.mid(messages), (QStringList{c.message, c.message})) << c.link;
        } else {
            EXPECT_EQ(app->messages.size(), messages) << c.link;
        }
        row->clearMenu();
    }
    // A link longer than any real address is not offered.
    const auto t =
        transfer("b-long", {{"state", "finished"}, {"back_link", "https://example.org/" + QString(2100, 'a')}});
    TransferStatusWidget* row = rowFor(t);
    row->fillMenu();
    EXPECT_EQ(menuTexts(row->menu()).filter("Go to").size(), 0);
}

TEST_F(RowTest, TheEmbeddedRowHasNoClearListNoInspectAndKeepsItsBar) {
    const auto t = transfer("e1", {{"state", "running"}, {"progress", 0.4}});
    QWidget host;
    host.setObjectName("DrexTransferInspectorWindow");
    auto* row = new TransferStatusWidget(&host);
    row->setShowInspect(false);
    row->setAlwaysShowProgress(true);
    row->setDecryptEnabled(false);
    row->setTransfer(t);
    row->fillMenu();
    EXPECT_EQ(menuTexts(row->menu()), (QStringList{"Stop", "Open containing folder"}));
    EXPECT_TRUE(button(row, "_inspectBtn")->isHidden());
    t->properties()->setState("finished");
    EXPECT_FALSE(part<QProgressBar>(row, "_progressBar")->isHidden());
    EXPECT_EQ(part<QProgressBar>(row, "_progressBar")->value(), 1000);
}

TEST_F(RowTest, SecretsInErrorsAndTitlesAreMasked) {
    const auto t = transfer("m1", {{"state", "failed"},
                                   {"error_code", 1004},
                                   {"error_message", "login https://bob:hunter2@files.example.test/x failed"}});
    TransferStatusWidget* row = rowFor(t);
    EXPECT_FALSE(statusOf(row).contains("hunter2")) << statusOf(row).toStdString();
    EXPECT_FALSE(part<QWidget>(row, "_statusLbl")->toolTip().contains("hunter2"));
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_ActivityFixture.cpp"
