// The free-space worker on real temporary folders and real volumes (and an
// injected volume query for exact figures), the volume look-up of nested,
// missing and linked paths, and the mount process that stays disabled.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include "CheckDiskSpaceWorker.h"
#include "CoreAppFixture.h"
#include "FuseManager.h"
#include "model/Exceptions.h"
#include "qk/Utils.h"

using common::CheckDiskSpaceWorker;
using common::DiskSpaceInfo;
using Tav::Core::Utils;

namespace {

class DiskSpace : public AppFixture {
protected:
    void TearDown() override {
        CheckDiskSpaceWorker::setVolumeQuery(nullptr);
        AppFixture::TearDown();
    }
    QString made(const char* name) {
        const QString path = dir(name);
        QDir().mkpath(path);
        return path;
    }
    // Runs a worker on a thread of its own, as the watch does. Its end is
    // heard on this thread (a signal spy would record it on the worker's
    // thread while this one reads it).
    QHash<QString, DiskSpaceInfo> measure(const QStringList& paths) {
        CheckDiskSpaceWorker worker(nullptr, paths);
        QThread thread;
        worker.moveToThread(&thread);
        bool done = false;
        QEventLoop loop;
        QObject::connect(&worker, &CheckDiskSpaceWorker::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        QObject::connect(&thread, &QThread::started, &worker, &CheckDiskSpaceWorker::handleStart);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        thread.start();
        loop.exec();
        EXPECT_TRUE(done);
        thread.quit();
        thread.wait();
        return worker.results;
    }
};

TEST_F(DiskSpace, MountPointsOfNestedMissingAndLinkedPaths) {
    const QString base = made("nested/deeper");
    const QString mount = Utils::volumeMountPoint(dir("nested"));
    EXPECT_TRUE(mount.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(dir("nested")).canonicalFilePath().startsWith(mount) || mount == QLatin1String("/"));
    // Below, and not yet made: the volume of the nearest existing folder.
    EXPECT_EQ(mount, Utils::volumeMountPoint(base));
    EXPECT_EQ(mount, Utils::volumeMountPoint(dir("nested/not/made/yet.txt")));
    EXPECT_EQ(QStringLiteral("/"), Utils::volumeMountPoint(QStringLiteral("/")));
    EXPECT_EQ(QStringLiteral("/proc/"), Utils::volumeMountPoint(QStringLiteral("/proc/self/status")));
    // A link is followed to the volume it leads to.
    ASSERT_EQ(0, ::symlink("/proc/self", QFile::encodeName(dir("to-proc")).constData()));
    EXPECT_EQ(QStringLiteral("/proc/"), Utils::volumeMountPoint(dir("to-proc") + QStringLiteral("/status")));
}

TEST_F(DiskSpace, PathsWithoutAVolumeFailWithTheirTexts) {
    try {
        Utils::volumeMountPoint(QString());
        ADD_FAILURE() << "no exception";
    } catch (const Core::Exception& e) {
        EXPECT_EQ("GetVolumePathName of  failed: 22", e.message());
    }
    Utils::setVolumeMountPointResolver([](const QString&) { return QString(); });
    try {
        Utils::volumeMountPoint(QStringLiteral("/x/y"));
        ADD_FAILURE() << "no exception";
    } catch (const Core::Exception& e) {
        EXPECT_EQ("Mount point not found for /x/y", e.message());
    }
    record();
    EXPECT_EQ(QString(), Utils::volumeMountPointOrEmpty(QStringLiteral("/x/y")));
    EXPECT_TRUE(logged(QStringLiteral("Mount point not found for /x/y")));
    // The seam's answer gains its separator like the real one.
    Utils::setVolumeMountPointResolver([](const QString&) { return QStringLiteral("/vol"); });
    EXPECT_EQ(QStringLiteral("/vol/"), Utils::volumeMountPoint(QStringLiteral("/vol/a")));
    Utils::setVolumeMountPointResolver(nullptr);
}

TEST_F(DiskSpace, OneRecordPerVolumeWithItsFirstPath) {
    const QString a = made("a"), b = made("b");
    record();
    const auto results = measure({a, b, dir("missing/c"), QStringLiteral("/proc/self"), QString()});
    const QString mount = Utils::volumeMountPoint(a);
    ASSERT_EQ(2, results.size());
    const DiskSpaceInfo here = results.value(mount);
    EXPECT_EQ(a, here.path);
    EXPECT_EQ(mount, here.mountPoint);
    EXPECT_EQ(0, here.error);
    EXPECT_LE(here.percentFree, 100u);
    // procfs reports no size: an error record, never a division by zero.
    const DiskSpaceInfo proc = results.value(QStringLiteral("/proc/"));
    EXPECT_EQ(common::kDiskSpaceNoSize, proc.error);
    EXPECT_EQ(0u, proc.percentFree);
    // The empty path has no volume: skipped with its line.
    EXPECT_TRUE(logged(QStringLiteral("GetVolumePathName of  failed: 22")));
}

TEST_F(DiskSpace, PercentIsRoundedDownAndFailuresKeepTheirCode) {
    struct Case {
        quint64 available, total;
        int rc;
        int error;
        quint64 percent;
    } cases[] = {{3, 100, 0, 0, 3},
                 {59, 1000, 0, 0, 5},
                 {100, 100, 0, 0, 100},
                 {0, 100, 0, 0, 0},
                 {7, 100, 5, 5, 0},
                 {0, 0, 0, common::kDiskSpaceNoSize, 0},
                 {(1ull << 62), (1ull << 63), 0, 0, 50}};
    record();
    for (const auto& c : cases) {
        CheckDiskSpaceWorker::setVolumeQuery([&](const QString&, quint64* block, quint64* available, quint64* total) {
            *block = 512;
            *available = c.available;
            *total = c.total;
            return c.rc;
        });
        DiskSpaceInfo info;
        info.mountPoint = QStringLiteral("/");
        CheckDiskSpaceWorker worker(nullptr, {});
        worker.checkDiskSpaceFor(info);
        EXPECT_EQ(c.error, info.error) << c.available << "/" << c.total;
        EXPECT_EQ(c.percent, info.percentFree) << c.available << "/" << c.total;
    }
    EXPECT_TRUE(logged(QStringLiteral("CheckDiskSpaceWorker::checkDiskSpaceFor() tv_volume_info failed: 5")));
}

TEST_F(DiskSpace, AnEmptyListFinishesAtOnce) {
    CheckDiskSpaceWorker worker(nullptr, {});
    QSignalSpy done(&worker, &CheckDiskSpaceWorker::finished);
    worker.handleStart();
    EXPECT_EQ(1, done.count());
    EXPECT_TRUE(worker.results.isEmpty());
    EXPECT_STREQ("common::CheckDiskSpaceWorker", worker.metaObject()->className());
}

TEST_F(DiskSpace, MountProcessStaysDisabled) {
    const QString folder = made("TavelaDrive (Preview)");
    Core::FuseManager fuse(dir("tavelafused"), folder, QStringLiteral("fuse"));
    EXPECT_FALSE(fuse.isEnabled());
    fuse.start();
    EXPECT_FALSE(fuse.isRunning());
    fuse.stop();
    // Nothing ran, so nothing was unmounted and the folder stays.
    EXPECT_TRUE(QFileInfo::exists(folder));
    EXPECT_EQ("fuse", fuse.fileSystemName());
    EXPECT_STREQ("Core::FuseManager", fuse.metaObject()->className());
    EXPECT_EQ("The Fuse process timed out.", Core::FuseManager::errorText(2));
    EXPECT_EQ("An unknown Fuse error occurred.", Core::FuseManager::errorText(5));
    EXPECT_EQ("", Core::FuseManager::errorText(6));

    // The application's own manager: adding an account starts nothing.
    QMetaObject::invokeMethod(app.get(), "onAccountAdded", Q_ARG(QString, QStringLiteral("acc-1")));
    EXPECT_FALSE(app->fuseManager().isRunning());
    EXPECT_TRUE(app->fuseManager().mountPoint().endsWith(QStringLiteral("/TavelaDrive (Preview)")));
}

}  // namespace
