// Core::FilesInboxTask: the package inbox of a cloud Files account. It
// keeps everything of the package inbox task (properties, timer, states,
// errors and retries) and replaces what a check's entries become: each new
// package received in one of the user's workspaces (a Core::FilesPackageEntry
// from the Files feed processor) becomes a Core::FilesPackageTransfer that
// downloads it without a dialog into "download_dir"/<workspace>/<package>.
// The transfers go to the transfer manager oldest completion first; each
// package is recorded in "packages_downloaded" (which alone decides what was
// downloaded here), and its completion time raises "sequence_id", which
// steers the processor's paging, once its download has finished, in
// completion order (never past one whose download has not finished); while
// its download exists, in any state but removed, it is not added again.
//
// A check runs on the feed thread of the Files feed processor (started with
// checkAccount); its entries arrive through the processor's queued signal,
// and the task deletes every entry it examines.
//
// Thread rule: main thread, like every inbox task.
#pragma once

#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>

#include <memory>

#include "CrateoInboxTask.h"
#include "Transfer.h"

namespace Core {

class FilesInboxTask : public CrateoInboxTask {
    Q_OBJECT
public:
    // New transfers of one check by (completion time in ms, package id):
    // oldest first, and two packages completed in the same millisecond are
    // both kept, ordered by id.
    using TransferKey = QPair<qint64, QString>;
    using FilesTransfers = QMap<TransferKey, STransfer>;

    // The transfer port of a package's node.
    static constexpr uint kNodePort = 33001;

    // The package-inbox manager makes the tasks of cloud Files accounts of
    // this class from now on.
    static void install();

    explicit FilesInboxTask(const QVariantMap& values, QObject* parent = nullptr);
    explicit FilesInboxTask(std::shared_ptr<CrateoInboxProperties> properties, QObject* parent = nullptr);
    ~FilesInboxTask() override;

    // Starts one check through the Files feed processor's thread.
    void checkForNewPackages() override;
    // Whether the package id is in "packages_downloaded" (exact comparison);
    // the key is not consulted.
    bool isDownloaded(quint64 sequenceId, const QString& packageId) const override;
    // The download of one package, not started nor registered; empty when
    // it cannot be built (entry gone, no self record on the account, a
    // missing record, no node URL, a folder outside "download_dir").
    virtual STransfer createFilesPackageTransfer(QPointer<Qk::Syndication::AtomEntry> entry);
    // Hands the transfers to the transfer manager in key order; a refused
    // one is left out, so the next check offers its package again. Each is
    // recorded once its download has finished.
    using CrateoInboxTask::processNewTransfers;
    virtual void processNewTransfers(FilesTransfers newTransfers);

protected slots:
    void onProcessedEntries(QList<Qk::Syndication::AtomEntry*> entries) override;
};

}  // namespace Core
