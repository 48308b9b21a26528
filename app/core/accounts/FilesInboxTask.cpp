// The cloud Files inbox (see FilesInboxTask.h).
#include "FilesInboxTask.h"

namespace Core {

FilesInboxTask::FilesInboxTask(const QVariantMap& values, QObject* parent) : CrateoInboxTask(values, parent) {}

FilesInboxTask::FilesInboxTask(std::shared_ptr<CrateoInboxProperties> properties, QObject* parent)
    : CrateoInboxTask(std::move(properties), parent) {}

FilesInboxTask::~FilesInboxTask() = default;

bool FilesInboxTask::isDownloaded(quint64 sequenceId, const QString& packageId) const {
    return CrateoInboxTask::isDownloaded(sequenceId, packageId);
}

void FilesInboxTask::onProcessedEntries(QList<Qk::Syndication::AtomEntry*> entries) {
    CrateoInboxTask::onProcessedEntries(entries);
}

}  // namespace Core
