// common::CheckDiskSpaceWorker: measures, away from the main thread, the
// free share of each volume that the given folders lie on. The application's
// free-disk-space watch gives it the folders that running downloads, pulling
// sync tasks and package inboxes write to, runs it on a thread of its own
// and reads `results` after `finished`.
//
// Thread rule: handleStart and checkDiskSpaceFor run on the worker's thread;
// nothing else touches the worker until finished has been emitted, after
// which its owner reads `results`. The volume-query seam is process-wide and
// set by tests before any worker runs.
#pragma once

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace common {

// The result of one volume.
struct DiskSpaceInfo {
    // 0 when measured; otherwise the free-space query's error code.
    int error = 0;
    // Free share in whole percent, the fraction dropped; 0 when error is set.
    quint64 percentFree = 0;
    // The volume's root path (the key of the results).
    QString mountPoint;
    // The first of the given paths that led to this volume.
    QString path;
};

// The error of a volume that reports a size of 0: nothing can be said about
// its free share.
constexpr int kDiskSpaceNoSize = 22;

class CheckDiskSpaceWorker : public QObject {
    Q_OBJECT
public:
    // Answers bytes per cluster, available and total clusters of the volume
    // at mountPoint; returns 0 or an error code.
    using VolumeQuery =
        std::function<int(const QString& mountPoint, quint64* bytesPerCluster, quint64* available, quint64* total)>;

    CheckDiskSpaceWorker(QObject* parent, const QStringList& paths);
    ~CheckDiskSpaceWorker() override;

    // Replaces the free-space query (an empty function restores
    // tv_disk_free).
    static void setVolumeQuery(VolumeQuery query);

    // Measures the volume named by info.mountPoint into info.
    void checkDiskSpaceFor(DiskSpaceInfo& info);

    QHash<QString, DiskSpaceInfo> results;

signals:
    void finished();

public slots:
    void handleStart();

private:
    QStringList m_paths;
};

}  // namespace common

Q_DECLARE_METATYPE(common::DiskSpaceInfo)
