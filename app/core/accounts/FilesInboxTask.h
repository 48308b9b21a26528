// Core::FilesInboxTask: the package inbox of a cloud Files account. For now
// it checks and downloads exactly as a package-exchange inbox does; the
// Files service's own reading of received packages takes the place of
// isDownloaded and onProcessedEntries here.
//
// Thread rule: main thread, like every inbox task.
#pragma once

#include <memory>

#include "CrateoInboxTask.h"

namespace Core {

class FilesInboxTask : public CrateoInboxTask {
    Q_OBJECT
public:
    explicit FilesInboxTask(const QVariantMap& values, QObject* parent = nullptr);
    explicit FilesInboxTask(std::shared_ptr<CrateoInboxProperties> properties, QObject* parent = nullptr);
    ~FilesInboxTask() override;

    bool isDownloaded(quint64 sequenceId, const QString& packageId) const override;

protected slots:
    void onProcessedEntries(QList<Qk::Syndication::AtomEntry*> entries) override;
};

}  // namespace Core
