// The neutral task operations of the sync module seam (see SyncModule.h).
#include "SyncModule.h"

namespace tavelamirra {

std::shared_ptr<SyncProperties> SyncModule::taskProperties(const QSharedPointer<SyncTask>&) const { return nullptr; }

QSharedPointer<SyncTask> SyncModule::createTask(const std::shared_ptr<Core::Account>&,
                                                const QSharedPointer<SyncTask>&) {
    return QSharedPointer<SyncTask>();
}

void SyncModule::updateTask(const QSharedPointer<SyncTask>&) {}

QString SyncModule::validateTask(const QSharedPointer<SyncTask>&) const { return QString(); }

void SyncModule::startTask(const QSharedPointer<SyncTask>&) {}

}  // namespace tavelamirra
