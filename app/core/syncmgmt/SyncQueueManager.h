// tavelamirra::SyncQueueManager: the set-up and session queues of the sync
// module's tasks, made with the module at start-up and kept in the service
// container. Its queues are empty until the sync engine's module fills them.
//
// tavelamirra::DefaultSyncModule: the program's sync module until the sync
// engine's module takes its place: no tasks; initialize sets the flag,
// shutdown clears it.
//
// Thread rule: main thread.
#pragma once

#include <QSharedPointer>
#include <QStringList>

#include "SyncModule.h"
#include "TypeName.h"

namespace tavelamirra {

class SyncQueueManager {
public:
    explicit SyncQueueManager(QSharedPointer<SyncModule> module) : m_module(std::move(module)) {}

    QSharedPointer<SyncModule> module() const { return m_module; }
    // The ids of the tasks waiting for their set-up, and for a session.
    QStringList setupQueue() const { return m_setupQueue; }
    QStringList sessionQueue() const { return m_sessionQueue; }

private:
    QSharedPointer<SyncModule> m_module;
    QStringList m_setupQueue;
    QStringList m_sessionQueue;
};

// No signals or slots of its own: the base's meta-object serves.
class DefaultSyncModule : public SyncModule {
public:
    using SyncModule::SyncModule;

    bool isInitialized() const override { return m_initialized; }
    QSharedPointer<SyncTask> findTaskForAccount(const QString&) const override { return {}; }
    QSharedPointer<SyncTask> task(const QString&) const override { return {}; }
    void initialize() override { m_initialized = true; }
    void shutdown() override { m_initialized = false; }

private:
    bool m_initialized = false;
};

}  // namespace tavelamirra

// Kept in the service container.
TAVELA_CLASS_NAME(tavelamirra::SyncQueueManager)
