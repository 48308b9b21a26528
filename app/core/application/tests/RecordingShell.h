// A shell helper for tests that records every platform operation it is
// asked for, one text per call ("sync <task id> <force>", "inbox <task id>"
// or "inbox none", "remove <inbox> <path>", "reset <folder>", "updates
// <0|1>").
#pragma once

#include <QStringList>

#include "FakeSync.h"
#include "ShellHelper.h"
#include "model/TaskProperties.h"
#include "transfers/CrateoInboxManager.h"

class RecordingShell : public Core::ShellHelper {
public:
    RecordingShell(QSharedPointer<FakeSyncModule> sync, QSharedPointer<Core::AccountManager> accounts,
                   QSharedPointer<Core::CrateoInboxManager> inboxes)
        : ShellHelper(sync, std::move(accounts), std::move(inboxes)), fake(std::move(sync)) {}

    void updateCrateoInbox(const std::shared_ptr<Core::CrateoInboxTask>& task) override {
        calls.append(QStringLiteral("inbox %1")
                         .arg(task && task->properties() ? task->properties()->id() : QStringLiteral("none")));
    }

    void updateSync(const QSharedPointer<tavelamirra::SyncTask>& task, bool force) override {
        const auto properties = fake->taskProperties(task);
        calls.append(QStringLiteral("sync %1 %2").arg(properties ? properties->id() : QStringLiteral("?")).arg(force));
    }
    void removeLink(bool inbox, const QString& path) override {
        calls.append(QStringLiteral("remove %1 %2").arg(inbox).arg(path));
    }
    void resetFolder(const QString& folder) override { calls.append(QStringLiteral("reset %1").arg(folder)); }
    void uninstall() override {}
    void setEnableUpdates(bool enabled) override {
        calls.append(QStringLiteral("updates %1").arg(enabled));
        ShellHelper::setEnableUpdates(enabled);
    }
    using ShellHelper::handleSyncEvent;

    QSharedPointer<FakeSyncModule> fake;
    QStringList calls;
};
