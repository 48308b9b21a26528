// common::CheckDiskSpaceWorker (see CheckDiskSpaceWorker.h).
#include "CheckDiskSpaceWorker.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdint>

#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Utils.h"
#include "tvplatform/tv_sysinfo.h"

namespace common {

namespace {

QMutex g_queryLock;
CheckDiskSpaceWorker::VolumeQuery g_query;

int systemQuery(const QString& mountPoint, quint64* bytesPerCluster, quint64* available, quint64* total) {
    const QByteArray utf8 = mountPoint.toUtf8();
    uint64_t block = 0, avail = 0, all = 0;
    const int rc = static_cast<int>(tv_disk_free(utf8.constData(), &block, &avail, &all));
    *bytesPerCluster = block;
    *available = avail;
    *total = all;
    return rc;
}

}  // namespace

CheckDiskSpaceWorker::CheckDiskSpaceWorker(QObject* parent, const QStringList& paths)
    : QObject(parent), m_paths(paths) {}

CheckDiskSpaceWorker::~CheckDiskSpaceWorker() = default;

void CheckDiskSpaceWorker::setVolumeQuery(VolumeQuery query) {
    QMutexLocker hold(&g_queryLock);
    g_query = std::move(query);
}

void CheckDiskSpaceWorker::handleStart() {
    for (const QString& path : m_paths) {
        QString mount;
        try {
            mount = Tav::Core::Utils::volumeMountPoint(path);
        } catch (const Core::Exception& e) {
            Core::logException(e);
            continue;
        } catch (...) {
            Core::logError(QStringLiteral("CheckDiskSpaceWorker - Unknown exception finding the mount point."));
            continue;
        }
        // Each volume once; its first path keeps the record.
        if (results.contains(mount)) continue;
        DiskSpaceInfo info;
        info.mountPoint = mount;
        info.path = path;
        checkDiskSpaceFor(info);
        results.insert(mount, info);
    }
    emit finished();
}

void CheckDiskSpaceWorker::checkDiskSpaceFor(DiskSpaceInfo& info) {
    VolumeQuery query;
    {
        QMutexLocker hold(&g_queryLock);
        query = g_query;
    }
    quint64 block = 0, available = 0, total = 0;
    const int rc = query ? query(info.mountPoint, &block, &available, &total)
                         : systemQuery(info.mountPoint, &block, &available, &total);
    info.error = rc;
    info.percentFree = 0;
    if (rc != 0) {
        Core::logWarning(QStringLiteral("CheckDiskSpaceWorker::checkDiskSpaceFor() tv_volume_info failed: %1").arg(rc));
        return;
    }
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("CheckDiskSpaceWorker::checkDiskSpaceFor() mount=%1 block size=%2 available=%3 "
                                      "total=%4 path=%5")
                           .arg(info.mountPoint)
                           .arg(block)
                           .arg(available)
                           .arg(total)
                           .arg(info.path));
    // A volume without a size has no free share: an error record, which
    // the watch ignores, rather than a division by zero.
    if (total == 0) {
        info.error = kDiskSpaceNoSize;
        Core::logWarning(
            QStringLiteral("CheckDiskSpaceWorker::checkDiskSpaceFor() %1 reports a size of 0").arg(info.mountPoint));
        return;
    }
    // available * 100 cannot overflow for any real count of clusters below
    // 2^57; above that the share is taken from the quotient instead.
    if (available > UINT64_MAX / 100)
        info.percentFree = available / (total / 100 ? total / 100 : 1);
    else
        info.percentFree = available * 100 / total;
}

}  // namespace common

#include "moc_CheckDiskSpaceWorker.cpp"
