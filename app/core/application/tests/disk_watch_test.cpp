// The free-disk-space watch on the application frame: the real transfer
// manager with transfers in their states, sync tasks through the sync seam,
// and the free-space worker on its own thread under a Qt event loop; the
// volumes and their free space are injected.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHash>
#include <QThread>

#include <atomic>
#include <memory>

#include "CoreAppFixture.h"
#include "SyncTaskFakes.h"
#include "qk/Utils.h"
#include "transfers/CheckDiskSpaceWorker.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"
#include "transfers/TransferManager.h"

using common::CheckDiskSpaceWorker;
using Core::STransfer;
using Core::Transfer;
using tavelamirra::SyncSessionInfo;

namespace {

// What the injected query reports for one mount point. The defaults describe a healthy volume with
// 50% free, which is also what a mount point missing from the map gets.
struct Volume {
    quint64 available = 50;
    quint64 total = 100;
    int error = 0;
};

// Runs the application's disk check against made-up volumes. A test fills volumes, adds transfers,
// sync tasks or inboxes, calls runCheck and then looks at their states and at the application's
// messages.
class DiskWatch : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Every path names its volume by its first component.
        Tav::Core::Utils::setVolumeMountPointResolver([](const QString& path) -> QString {
            // An empty mount point stands for a path whose volume cannot be found.
            if (path.startsWith(QStringLiteral("/bad"))) return QString();
            // For example "/full/down" has the first component "full" and so gives "/full/", the
            // key the tests use in volumes.
            return QLatin1Char('/') + path.section(QLatin1Char('/'), 1, 1) + QLatin1Char('/');
        });
        // This runs on the worker's thread. While hold is set the worker stays in the loop, which
        // keeps a check under way for as long as a test needs. The map has no lock, so tests
        // change it only while no check is running.
        CheckDiskSpaceWorker::setVolumeQuery(
            [this](const QString& mount, quint64* block, quint64* available, quint64* total) {
                while (hold.load()) QThread::msleep(1);
                // value() gives a default Volume for an unknown mount point without inserting it,
                // so the worker never alters the map.
                const Volume v = volumes.value(mount);
                *block = 4096;
                *available = v.available;
                *total = v.total;
                return v.error;
            });
        module.reset(new FakeSyncModule());
        // The factory shares ownership of the fake through this copy and hands out the same module
        // whatever its arguments, so tasks added by a test are the ones the application sees.
        QSharedPointer<tavelamirra::SyncModule> keep = module;
        Core::setSyncModuleFactory([keep](auto, auto) { return keep; });
        manager = Core::getTransferManager();
        manager->setMaxConcurrent(0);
        // Started and stopped at once, so that from here on a check runs only when a test asks for
        // it. An active timer later in a test therefore shows that a check armed it again.
        app->startDiskCheckTimer();
        app->diskCheckTimer().stop();
    }
    void TearDown() override {
        // The order matters: a worker held by a test that ended early must be let go before
        // waitIdle can succeed, and the check must be over before the query is removed, since that
        // query reads members of this fixture.
        hold = false;
        waitIdle();
        manager.reset();
        module.reset();
        CheckDiskSpaceWorker::setVolumeQuery(nullptr);
        Tav::Core::Utils::setVolumeMountPointResolver(nullptr);
        AppFixture::TearDown();
    }

    // Turns the event loop until the check is over, because the worker's result reaches the
    // application through that loop; merely sleeping here would never end the check. Gives up
    // after 60 seconds and returns false.
    bool waitIdle() {
        QElapsedTimer clock;
        clock.start();
        while (app->isCheckingDiskSpace()) {
            if (clock.elapsed() > 60000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // The worker and its thread go on the next turns of the loop.
        QCoreApplication::processEvents();
        return true;
    }
    void runCheck() {
        app->checkFreeDiskSpace();
        ASSERT_TRUE(waitIdle());
    }

    // Inserts a transfer with one path entry per destination, followed by two malformed entries,
    // so each test using it also covers the passing over of such entries.
    STransfer transfer(const QString& id, const QString& operation, const QString& state,
                       const QStringList& destinations) {
        QVariantList paths;
        for (const QString& d : destinations) paths.append(QVariantMap{{"source", "a.bin"}, {"destination", d}});
        // An entry that is not a map, and one without a destination, are passed over.
        paths.append(QStringLiteral("not a map"));
        paths.append(QVariantMap{{"source", "b.bin"}});
        auto t = std::make_shared<Transfer>(QVariantMap{
            {"id", id}, {"operation", operation}, {"state", state}, {"host", "files.example.test"}, {"paths", paths}});
        manager->insert(t);
        return t;
    }

    // The task id is derived from the account id. A test must use a different account for each
    // inbox, since stopInbox finds the task through its account.
    std::shared_ptr<Core::CrateoInboxTask> inbox(const QString& accountId, const QString& state,
                                                 const QString& folder) {
        auto task = std::make_shared<Core::CrateoInboxTask>(QVariantMap{
            {"id", "inbox-" + accountId}, {"account_id", accountId}, {"download_dir", folder}, {"state", state}});
        // Started as the program starts it: its table exists.
        Core::getCrateoInboxManager()->initialize();
        Core::getCrateoInboxManager()->insert(task);
        return task;
    }

    // Keyed by mount point with both slashes, as the resolver returns it: "/full/".
    QHash<QString, Volume> volumes;
    // Atomic because the test's thread sets it while the worker's thread polls it.
    std::atomic<bool> hold{false};
    QSharedPointer<FakeSyncModule> module;
    QSharedPointer<Core::TransferManager> manager;
};

// The text names the volume and not the folder, so transfers with different folders on "/full/"
// would share it.
const QString kStopped = QStringLiteral("Transfer stopped. You are running very low on disk space on (/full/).");

// The percentage is a whole number, rounded down, before it is compared. With 59 of 1000 free, 59
// * 100 / 1000 gives 5 and the download stops; 60 of 1000 gives 6 and it goes on.
TEST_F(DiskWatch, ThresholdIsFivePercentOrLess) {
    struct Case {
        quint64 available, total;
        bool stops;
    } cases[] = {{5, 100, true}, {6, 100, false}, {59, 1000, true}, {60, 1000, false}, {0, 100, true}, {3, 100, true}};
    int n = 0;
    for (const auto& c : cases) {
        volumes[QStringLiteral("/full/")] = {c.available, c.total, 0};
        // Each round needs a new transfer under its own id, as the one before may have failed.
        auto t = transfer(QStringLiteral("t%1").arg(++n), "pull", "running", {"/full/down"});
        runCheck();
        EXPECT_EQ(c.stops, t->properties()->state() == QLatin1String("failed")) << c.available << "/" << c.total;
        // The expected list is empty again in a round that stops nothing, even after one that did:
        // the messages are those of the latest check, not a growing history.
        EXPECT_EQ(c.stops ? QStringList{kStopped} : QStringList{}, app->lowDiskMessages());
        EXPECT_EQ(static_cast<int>(c.available * 100 / c.total), app->freeSpacePerMount().value("/full/"));
        // Without this the transfer would be watched again in the next round and could add to its
        // result.
        manager->remove(t->id());
    }
}

// Checks which transfers a low volume affects: running and queued downloads fail, while uploads,
// finished downloads and downloads to another volume keep their state.
TEST_F(DiskWatch, DownloadsStopUploadsNeverWithTheirCodeAndTexts) {
    volumes[QStringLiteral("/full/")] = {4, 100, 0};
    volumes[QStringLiteral("/roomy/")] = {40, 100, 0};
    auto running = transfer("run", "pull", "running", {"/full/down"});
    auto queued = transfer("queue", "pull", "queued", {"/full/down"});
    // The upload names a path on the full volume as well, so its direction alone is what spares
    // it.
    auto upload = transfer("up", "push", "running", {"/full/remote"});
    auto finished = transfer("done", "pull", "finished", {"/full/old"});
    auto elsewhere = transfer("else", "pull", "running", {"/roomy/down"});
    record();
    runCheck();

    for (const auto& t : {running, queued}) {
        EXPECT_EQ("failed", t->properties()->state()) << t->id().toStdString();
        EXPECT_EQ(1014, t->properties()->errorCode());
        EXPECT_EQ(kStopped, t->properties()->errorMessage());
    }
    EXPECT_EQ("running", upload->properties()->state());
    EXPECT_EQ("finished", finished->properties()->state());
    EXPECT_EQ("running", elsewhere->properties()->state());
    // Two transfers into one destination: one message, one warning.
    EXPECT_EQ(QStringList{kStopped}, app->lowDiskMessages());
    EXPECT_EQ(1, count(kStopped + QStringLiteral(". And 4% disk space remaining for download to /full/down.")));
    EXPECT_EQ(4, app->freeSpacePerMount().value("/full/"));
    // Volumes with enough space are recorded too, not just those that stopped something.
    EXPECT_EQ(40, app->freeSpacePerMount().value("/roomy/"));
}

// The choice goes by session and not just by the task's own direction: a task stops when a session
// that is under way can write to the full volume.
TEST_F(DiskWatch, PullingSyncTasksStopPushingOnesNever) {
    volumes[QStringLiteral("/full/")] = {1, 100, 0};
    auto bidi = module->add(new FakeSyncTask("s-bidi", "Ann", "bidi", {{"bidi", "/full/a", true}}));
    auto pull = module->add(new FakeSyncTask("s-pull", "Bob", "pull", {{"pull", "/full/b", true}}));
    // Every folder here is on "/full/", so direction and activity alone decide the outcome. In
    // s-mixed the active session only pushes and the two-way one is inactive, which leaves nothing
    // to stop.
    auto push = module->add(new FakeSyncTask("s-push", "Cy", "push", {{"push", "/full/c", true}}));
    // A pushing session inside a two-way task, and one not under way.
    auto mixed =
        module->add(new FakeSyncTask("s-mixed", "Di", "bidi", {{"push", "/full/d", true}, {"bidi", "/full/e", false}}));
    auto idle = module->add(new FakeSyncTask("s-idle", "Ed", "pull", {{"pull", "/full/f", true}}));
    // The session is still marked active, so it is the task's state that keeps this one out of the
    // check.
    idle->state = QStringLiteral("Stopped");
    record();
    runCheck();

    for (const auto& t : {bidi, pull}) {
        // Exactly one stop and one event per task: besides being stopped, the task is told the
        // reason through a low-disk event.
        EXPECT_EQ(1, t->stops) << t->id().toStdString();
        ASSERT_EQ(1, t->received.size());
        const auto& event = t->received[0];
        EXPECT_EQ(t->id(), event->taskId());
        EXPECT_EQ(tavelamirra::SyncEvent::LowDisk, event->statsType());
        ASSERT_EQ(1, event->errors().size());
        EXPECT_EQ(93017, event->errors()[0].type());
        EXPECT_FALSE(event->errors()[0].isRecoverable());
        EXPECT_EQ("Sync tasks stopped. You are running very low on disk space.", event->errors()[0].toString());
    }
    for (const auto& t : {push, mixed, idle}) {
        EXPECT_EQ(0, t->stops) << t->id().toStdString();
        EXPECT_TRUE(t->received.isEmpty());
    }
    const QString a = QStringLiteral("Sync stopped. You are running very low on disk space on (/full/).");
    // Two tasks with different folders give two entries, although the texts are equal; entries are
    // not merged by their text.
    EXPECT_EQ(QStringList({a, a}), app->lowDiskMessages());
    EXPECT_EQ(1, count(a + QStringLiteral(". And 1% disk space remaining for sync to /full/a.")));
    EXPECT_EQ(1, count(a + QStringLiteral(". And 1% disk space remaining for sync to /full/b.")));
}

// Covers collectInboxFolders and stopInbox together: "checking" and "retrying" count as active
// like "running" does, while a stopped inbox on the same full volume is left alone.
TEST_F(DiskWatch, ActiveInboxesOnAFullVolumeStopAndFail) {
    volumes[QStringLiteral("/full/")] = {2, 100, 0};
    volumes[QStringLiteral("/roomy/")] = {50, 100, 0};
    auto checking = inbox("acc-1", "checking", "/full/in1");
    auto retrying = inbox("acc-2", "retrying", "/full/in2");
    auto idle = inbox("acc-3", "stopped", "/full/in3");
    auto elsewhere = inbox("acc-4", "running", "/roomy/in4");
    record();
    runCheck();
    const QString a = QStringLiteral("Inbox Task stopped. You are running very low on disk space on (/full/).");
    for (const auto& t : {checking, retrying}) {
        EXPECT_EQ("failed", t->properties()->state()) << t->properties()->accountId().toStdString();
        EXPECT_EQ(a, t->properties()->errorMessage());
    }
    EXPECT_EQ("stopped", idle->properties()->state());
    // The stopped inbox must not pick up an error message either, which shows that fail() was not
    // called on it.
    EXPECT_EQ("", idle->properties()->errorMessage());
    EXPECT_EQ("running", elsewhere->properties()->state());
    EXPECT_EQ(QStringList({a, a}), app->lowDiskMessages());
    // The inbox's line uses the sync wording.
    EXPECT_EQ(1, count(a + QStringLiteral(". And 2% disk space remaining for sync to /full/in1.")));
}

// A first good check records 50%, which gives the later failures a value they must not overwrite.
TEST_F(DiskWatch, QueryFailuresAndEmptyVolumesStopNothing) {
    volumes[QStringLiteral("/full/")] = {50, 100, 0};
    auto t = transfer("t", "pull", "running", {"/full/down"});
    runCheck();
    ASSERT_EQ(50, app->freeSpacePerMount().value("/full/"));

    // A failing query, and a volume that reports a size of 0.
    for (const Volume& v : {Volume{0, 100, 5}, Volume{0, 0, 0}}) {
        // The first case reports 0 of 100 free along with error 5 and would stop the download if
        // the error were ignored. The second has no error, but a total of 0 allows no percentage
        // to be worked out.
        volumes[QStringLiteral("/full/")] = v;
        runCheck();
        EXPECT_EQ("running", t->properties()->state());
        EXPECT_TRUE(app->lowDiskMessages().isEmpty());
        EXPECT_EQ(50, app->freeSpacePerMount().value("/full/"));  // the last good measurement stays
    }
}

TEST_F(DiskWatch, UnnamedVolumeIsSkippedWithItsLogLine) {
    volumes[QStringLiteral("/full/")] = {1, 100, 0};
    // One path without a volume must not end the check: the other download, on the full volume,
    // still has to fail.
    auto lost = transfer("lost", "pull", "running", {"/bad/down"});
    auto t = transfer("t", "pull", "running", {"/full/down"});
    record();
    runCheck();
    EXPECT_EQ("running", lost->properties()->state());
    EXPECT_EQ("failed", t->properties()->state());
    EXPECT_TRUE(logged(QStringLiteral("Mount point not found for /bad/down")));
}

TEST_F(DiskWatch, TimerIsReArmedAndASecondCheckWaits) {
    volumes[QStringLiteral("/full/")] = {1, 100, 0};
    auto t = transfer("t", "pull", "running", {"/full/down"});
    EXPECT_FALSE(app->diskCheckTimer().isActive());
    // Set before the check starts, so that the worker is certain to be waiting in the volume query
    // when the second call comes.
    hold = true;
    app->checkFreeDiskSpace();
    ASSERT_TRUE(app->isCheckingDiskSpace());
    // A second call while the first runs neither reads nor drops it.
    app->checkFreeDiskSpace();
    EXPECT_TRUE(app->isCheckingDiskSpace());
    // No result can have arrived yet, so the download is untouched although its volume is nearly
    // full.
    EXPECT_EQ("running", t->properties()->state());
    hold = false;
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ("failed", t->properties()->state());
    // A single message shows that the second call did not add a result of its own.
    EXPECT_EQ(QStringList{kStopped}, app->lowDiskMessages());
    // SetUp stopped the timer, so the finished check must have armed it: one shot, due after 60000
    // ms, which is one minute.
    EXPECT_TRUE(app->diskCheckTimer().isActive());
    EXPECT_TRUE(app->diskCheckTimer().isSingleShot());
    EXPECT_EQ(60000, app->diskCheckTimer().interval());
}

// With no folder to measure, the check must still end and arm the timer, or the watch would cease
// for transfers added later.
TEST_F(DiskWatch, NothingToWatchFinishesAtOnce) {
    runCheck();
    EXPECT_TRUE(app->lowDiskMessages().isEmpty());
    EXPECT_TRUE(app->freeSpacePerMount().isEmpty());
    EXPECT_TRUE(app->diskCheckTimer().isActive());
}

}  // namespace
