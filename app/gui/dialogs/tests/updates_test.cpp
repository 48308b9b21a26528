// The updates window on a real updater: its display states for each
// signal, the per-machine note, the background check's tray notice and
// the user's choices that suppress it, Skip with nothing to skip, Escape,
// and a close while the updater's worker hangs in a download.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "ApiStub.h"
#include "DialogsFixture.h"
#include "HttpClient.h"
#include "Settings.h"
#include "StrictHttp.h"
#include "Updater.h"
#include "UpdatesWindow.h"

using Tavela::Testing::keepScreenshot;
using Tavela::Testing::showAndWait;

namespace {

// An updater whose download never ends by itself: its worker reports 50
// and then waits until the test lets it go.
class HangingUpdater : public Core::Updater {
public:
    void startHangingDownload() { runInThread(static_cast<Operation>(&HangingUpdater::hang)); }
    void release() { gate.release(); }
    QSemaphore started;

private:
    void hang() {
        emit downloadProgress(50);
        started.release();
        gate.acquire();
    }
    QSemaphore gate;
};

}  // namespace

class UpdatesTest : public DialogsFixture {
protected:
    // The updater's HTTP client needs the library set up; no certificate
    // is trusted beyond the bundle.
    static void SetUpTestSuite() { Tavela::Testing::registerStrictHttp(); }
    void SetUp() override {
        DialogsFixture::SetUp();
        // A refused connection on loopback: a check fails at once.
        Core::getSettings()->setValue(QStringLiteral("UpdateServerEndpoint"),
                                      QStringLiteral("https://127.0.0.1:1/doc.json"));
        updater.reset(new HangingUpdater);
        updater->setPlatformName(QStringLiteral("win64"));
        updater->loadSettings();
        Core::Updater::setInstalledProducts([] { return QStringList(); });
    }
    void TearDown() override {
        if (updater) {
            updater->release();
            updater->stop();
            updater.reset();
        }
        Core::Updater::setInstalledProducts(nullptr);
        DialogsFixture::TearDown();
    }

    // The updater's newest entry becomes the version.
    void offer(const QString& version) {
        QVariantMap platform{{"os", "win64"}, {"version", ""}};
        QVariantMap link{{"rel", "enclosure"}, {"href", "/pkg/setup-" + version + ".msi"}};
        QVariantMap entry{{"platform", platform}, {"version", version}, {"links", QVariantList{link}}};
        ASSERT_TRUE(updater->readEntries(QVariantMap{{"entries", QVariantList{entry}}}));
    }
    // A check in the background or not, ended (here: failed) on the worker.
    void runCheck(bool background) {
        updater->checkUpdates(background);
        ASSERT_TRUE(waitFor([&] { return !updater->isBusy(); }));
        QCoreApplication::processEvents();
    }
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 60000 / 5 && !done(); ++i) QTest::qWait(5);
        return done();
    }
    // Which of Install Update, Skip, Later and Close are visible.
    static QString buttons(QWidget* w) {
        QString shown;
        for (const char* name : {"_updateBtn", "_skipBtn", "_later", "_closeBtn"})
            shown += w->findChild<QPushButton*>(name)->isVisibleTo(w) ? QLatin1Char('1') : QLatin1Char('0');
        return shown;
    }

    QSharedPointer<HangingUpdater> updater;
};

TEST_F(UpdatesTest, DisplayStatesFollowTheDownloadProgress) {
    Coregui::UpdatesWindow window(updater);
    EXPECT_EQ(QStringLiteral("Checking for updates..."), window.messageText());
    runCheck(false);
    offer(QStringLiteral("99.0.0"));
    emit updater->versionsReady();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(QStringLiteral("New version available: 99.0.0 "), window.messageText());
    EXPECT_EQ(QStringLiteral("1110"), buttons(&window));
    keepScreenshot(&window, "dialogs/updates-available");

    struct Case {
        int progress;
        QString message;
        bool bar;
        int value;
        QString buttons;
        const char* screenshot;
    } cases[] = {
        {0, "Downloading...", true, 0, "0001", nullptr},
        {50, "Downloading...", true, 50, "0001", "dialogs/updates-downloading-50"},
        {99, "Downloading...", true, 99, "0001", nullptr},
        {100, "Ready to install. All of your running transfers will be stopped.", false, 100, "1001",
         "dialogs/updates-ready"},
        // Above 100: nothing changes.
        {101, "Ready to install. All of your running transfers will be stopped.", false, 100, "1001", nullptr},
        // A failed download keeps the buttons and shows the bar at 0.
        {-1, "Failed to download the update.", false, 0, "1001", nullptr},
    };
    auto* bar = window.findChild<QProgressBar*>("_progress");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        emit updater->downloadProgress(c.progress);
        EXPECT_EQ(c.message, window.messageText());
        EXPECT_EQ(c.bar, bar->isVisible());
        EXPECT_EQ(c.value, bar->value());
        EXPECT_EQ(c.buttons, buttons(&window));
        if (c.screenshot) keepScreenshot(&window, c.screenshot);
    }
    // Escape does nothing.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(UpdatesTest, PerMachineInstallationsNeedAnAdministrator) {
    Core::Updater::setInstalledProducts([] { return QStringList{QCoreApplication::applicationName() + " 3"}; });
    Coregui::UpdatesWindow window(updater);
    runCheck(false);
    offer(QStringLiteral("99.0.0"));
    emit updater->versionsReady();
    EXPECT_EQ(QStringLiteral("New version available: 99.0.0 (Admin privileges required)."), window.messageText());
}

TEST_F(UpdatesTest, BackgroundChecksNotifyTheTrayUnlessSuppressed) {
    struct Case {
        const char* name;
        std::function<void(Core::Updater&)> choice;
        bool notified;
    } cases[] = {
        {"no earlier choice", [](Core::Updater&) {}, true},
        {"this version skipped", [](Core::Updater& u) { u.skipVersion(QStringLiteral("99.0.0")); }, false},
        {"another version skipped", [](Core::Updater& u) { u.skipVersion(QStringLiteral("98.0.0")); }, true},
        {"reminded later", [](Core::Updater& u) { u.remindLater(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::getSettings()->setValue(QStringLiteral("SkipVersion"), QString());
        Core::getSettings()->setValue(QStringLiteral("UpdateLater"), 0);
        app->notices.clear();
        c.choice(*updater);
        Coregui::UpdatesWindow window(updater);
        runCheck(true);
        offer(QStringLiteral("99.0.0"));
        const QString before = window.messageText();
        emit updater->versionsReady();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(before, window.messageText());
        EXPECT_EQ(c.notified ? QStringList{"New version available: 99.0.0 "} : QStringList(), app->notices);
    }
}

TEST_F(UpdatesTest, SkipWithNothingAvailableRecordsNothing) {
    Coregui::UpdatesWindow window(updater);
    ASSERT_TRUE(showAndWait(&window));
    emit updater->versionsReady();
    EXPECT_EQ(QStringLiteral("No new updates available."), window.messageText());
    QMetaObject::invokeMethod(&window, "on__skipBtn_clicked");
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(Core::getSettings()->value(QStringLiteral("SkipVersion")).toString().isEmpty());
}

TEST_F(UpdatesTest, ClosingDuringAHangingDownloadReturnsWithinTheBound) {
    offer(QStringLiteral("99.0.0"));
    Coregui::UpdatesWindow window(updater);
    ASSERT_TRUE(showAndWait(&window));
    QSignalSpy closed(&window, &Coregui::UpdatesWindow::closed);
    updater->startHangingDownload();
    updater->started.acquire();
    // The worker's report arrives queued on this thread.
    ASSERT_TRUE(waitFor([&] { return window.messageText() == QLatin1String("Downloading..."); }));
    EXPECT_EQ(5000, window.stopBound());
    // The title bar's close: the window waits for the worker at most the
    // bound (shortened here), then closes with the worker still running.
    window.setStopBound(20);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(1, closed.count());
    EXPECT_TRUE(updater->isBusy());
    // Late progress of the stopped work changes nothing.
    emit updater->downloadProgress(100);
    EXPECT_EQ(QStringLiteral("Downloading..."), window.messageText());
    updater->release();
    updater->stop();
    EXPECT_FALSE(updater->isBusy());
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DialogsFixture.cpp"

// The window on the real updater against the TLS stand-in, as the user
// drives it: a package answer that breaks off is a failed download, and a
// close during a check whose server is silent ends the check itself.
class UpdatesOnTheStandIn : public DialogsFixture {
protected:
    static void SetUpTestSuite() { Tavela::Testing::registerStrictHttp(); }
    void SetUp() override {
        DialogsFixture::SetUp();
        Tavela::Http::HttpClient::setCaBundlePath(api.certFile());
        Core::getSettings()->setValue(QStringLiteral("UpdateServerEndpoint"),
                                      QString::fromStdString(api.baseUrl() + "/a/doc.json"));
        updater.reset(new Core::Updater);
        updater->setPlatformName(QStringLiteral("win64"));
        updater->loadSettings();
        Core::Updater::setInstalledProducts([] { return QStringList(); });
    }
    void TearDown() override {
        api.release();
        updater->stop();
        updater.reset();
        Core::Updater::setInstalledProducts(nullptr);
        Tavela::Http::HttpClient::setCaBundlePath("");
        DialogsFixture::TearDown();
    }
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 60000 / 5 && !done(); ++i) QTest::qWait(5);
        return done();
    }
    Tavela::Testing::ApiStub api{true};
    QSharedPointer<Core::Updater> updater;
};

TEST_F(UpdatesOnTheStandIn, ABrokenOffDownloadIsShownAsFailed) {
    api.route("GET", "/a/doc.json", 200,
              R"({"entries": [{"platform": {"os": "win64", "version": ""}, "version": "99.0.0",)"
              R"( "links": [{"rel": "enclosure", "href": "pkg/setup.msi"}]}]})");
    api.route("GET", "/a/pkg/setup.msi", 200, std::string(1000, 'x'),
              {{"Content-Length", "5000000"}, {"Connection", "close"}});
    Coregui::UpdatesWindow window(updater);
    updater->checkUpdates(false);
    ASSERT_TRUE(waitFor([&] { return window.messageText().startsWith("New version available: 99.0.0"); }))
        << window.messageText().toStdString();
    ASSERT_TRUE(window.isVisible());
    QTest::mouseClick(window.findChild<QPushButton*>("_updateBtn"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !updater->isBusy() && window.messageText() != "Downloading..."; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringLiteral("Failed to download the update."), window.messageText());
    EXPECT_FALSE(updater->isDownloaded());
    keepScreenshot(&window, "dialogs/updates-broken-off");
}

TEST_F(UpdatesOnTheStandIn, CloseDuringACheckOfASilentServerEndsTheCheck) {
    Tavela::Testing::StubAnswer held;
    held.hold = true;
    held.body = "{}";
    api.route("GET", "/a/doc.json", {held});
    Coregui::UpdatesWindow window(updater);
    window.show();
    updater->checkUpdates(false);
    ASSERT_TRUE(waitFor([&] { return !api.requestsTo("/a/doc.json").empty(); }));
    EXPECT_EQ(QStringLiteral("Checking for updates..."), window.messageText());
    keepScreenshot(&window, "dialogs/updates-checking-slow");
    QTest::mouseClick(window.findChild<QPushButton*>("_closeBtn"), Qt::LeftButton);
    // The close waits at most its bound (5 s) and the stand-in holds its
    // answer for a minute: only a check that was ended is over now.
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(updater->isBusy());
}
