// The states of a sync task (see TaskStates.h).
#include "TaskStates.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <QThread>

#include <memory>

#include "Registry.h"
#include "Session.h"
#include "SessionStates.h"
#include "SetupWorker.h"
#include "SyncModule.h"
#include "SyncQueueManager.h"
#include "SyncTask.h"
#include "TvTimer.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"
#include "qk/Localisation.h"

namespace tavelamirra {

namespace {

// Decides what a sync task does while Running, Stopped or Deleted. Running asks the queue for a
// set-up; once admitted, asyncSyncSetupHelper() drops unselected sessions and starts a worker in
// its own thread. When the worker finishes, _updateSessions() matches its start specs, errors and
// missing folders against the session table and adds, changes, disables or deletes sessions.
// Failures and stopped sessions lead back to a set-up through the task's single timer, which
// syncSetupLater() arms. The state objects are shared by all tasks, so what belongs to a task is
// kept in the SyncTask passed to each call.
const QString kTaskDirectionKey = QStringLiteral("direction");
const QString kTaskDeletedLabel = QStringLiteral("DELETED");
// The code of the server's answer that a folder is not there.
constexpr int kServerFolderMissing = 404;

bool isIn(const TaskState* state, const common::State<SyncTask>& other) { return *state == other; }

bool sessionIn(const Session* session, const common::State<Session>& state) { return *session->state() == state; }

// No session is named in the event, so the statistics take its errors as the task's own and not as
// those of one session.
SSyncEvent setupEvent(SyncTask* task, const QList<SyncError>& errors) {
    SSyncEvent event(new SyncEvent());
    event->setTaskId(task->id());
    event->setStatsType(SyncEvent::Setup);
    event->setErrors(errors);
    return event;
}

// A selection's folder with and without its trailing "/" is one folder:
// the set-up may hand back the selection with it, the task keep it without.
bool sameFolder(QString a, QString b) {
    while (a.size() > 1 && a.endsWith(QLatin1Char('/'))) a.chop(1);
    while (b.size() > 1 && b.endsWith(QLatin1Char('/'))) b.chop(1);
    // "/docs/" and "/docs" both end as "/docs". The size test keeps the root "/" from being cut
    // down to an empty string.
    return a == b;
}

// Splits at both kinds of slash and drops empty parts: "/docs/plans/" gives two parts, "/" gives
// none.
QStringList pathParts(const QString& remotedir) {
    return remotedir.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
}

// A selection's table entry for a session's folder: the selection's folder
// is the session's, or (allowPrefix) above it.
template <typename Table>
typename Table::const_iterator findFor(const Table& table, const QString& remote, bool allowPrefix) {
    // Returns the first match in hash order. With allowPrefix the entry for "/docs/" answers for a
    // session on "/docs/plans/". The iterator points into the caller's table and is only good
    // until that table changes.
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        const QString dir = selectionDir(it.key());
        if (dir == remote || (allowPrefix && remote.startsWith(dir))) return it;
    }
    return table.constEnd();
}

// The server's word that a selected folder is gone is the sync's error
// until the folder is back: the set-up is retried like any failed one.
QList<SyncError> missingFolderErrors(SyncTask* task, const SetupWorker* worker) {
    QList<SyncError> errors;
    for (const RemoteSelection& selection : worker->notFound())
        errors.append(SyncError(SyncError::ConfigureFailed,
                                QStringLiteral("The server folder %1 is missing").arg(selectionDir(selection)),
                                kServerFolderMissing, task->accountName(), QString(), QString(), false));
    return errors;
}

}  // namespace

// ------------------------------------------------------------------ base

QString TaskStateBase::label(SyncTask* task) {
    return isIn(task->state(), *TaskStateDeleted::instance()) ? kTaskDeletedLabel : task->accountName();
}

void TaskStateBase::handlePropertyChanged(SyncTask* task, const QString& key, const QVariant&) {
    // Only a change of direction asks for a reset. The write below concerns another key, so it
    // ends here if it is reported back. The flag lasts until a set-up leaves the task with
    // sessions.
    if (key != kTaskDirectionKey) return;
    task->properties()->setResetOnce(true);
    Core::logInfo(QStringLiteral("[Sync account %1] Resetting due to %2 change").arg(task->accountName(), key));
}

void TaskStateBase::handleSessionDestroyed(SyncTask* task, QObject* session) { task->forgetRemovedSession(session); }

void TaskStateBase::processSyncEvent(SyncTask* task, SSyncEvent event) {
    task->setLastEvent(event);
    task->noteFailures(event);
    // Removed sessions are included, so the last events of a session on its way out still find it
    // for the statistics.
    Session* session = task->findSession(event ? event->session() : QString(), true);
    task->stats().update(event, task->state(), session, task->sessionObjects());
}

void TaskStateBase::handleSyncSetupFinished(SyncTask* task, SetupWorker* worker) {
    const QString account = label(task);
    if (Core::isTraceLogging())
        Core::logTrace(
            QStringLiteral("tavelamirra::TaskStateBase::handleSyncSetupFinished() [account=%1]").arg(account));
    // Cleared before anything else, because syncSetupLater() ignores requests while a set-up is in
    // progress; the events sent below could otherwise not arm the timer.
    task->setSetupInProgress(false);
    if (auto manager = SyncQueueManager::registered()) manager->setupWorkerFinished(task->accountId());
    worker->setHandled();
    // A task deleted while its worker ran must not gain sessions again. The queue and the worker
    // are still dealt with above and below.
    if (!isIn(task->state(), *TaskStateDeleted::instance())) {
        _updateSessions(task, worker);
        // Sent after the sessions were brought up to date, so the statistics see the new table.
        // Missing folders are reported in the same event as the worker's own errors.
        task->processSyncEvent(setupEvent(task, worker->errors().values() + missingFolderErrors(task, worker)));
    }
    // The worker lives in its own thread, so its deletion is posted there rather than done from
    // the main thread.
    QMetaObject::invokeMethod(worker, "deleteLater", Qt::QueuedConnection);
}

void TaskStateBase::_updateSessions(SyncTask* task, SetupWorker* worker) {
    const QString account = label(task);
    // Working copies: each entry used by an existing session is taken out, so what is left in
    // specs at the end are the pairs that need a new session.
    QHash<RemoteSelection, StartSpec> specs = worker->startSpecs();
    QHash<RemoteSelection, SyncError> errors = worker->errors();
    // A copy, because deleteSession() below changes the task's own table during the loop. The key
    // references taken from it stay valid after a deletion.
    const SyncTask::SessionTable sessions = task->sessionTable();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        const LocalRemotePair& key = it.key();
        Session* session = it.value();
        // Matched on the exact folder text, unlike the errors below: a spec describes one pair,
        // while an error on a selection can concern a folder beneath it.
        auto found = findFor(specs, key.remote, false);
        if (found != specs.constEnd()) {
            const StartSpec spec = found.value();
            if (sessionIn(session, *SessionStateDisabled::instance())) session->enable();
            if (!spec.equal(session->spec())) {
                Core::logInfo(QStringLiteral("[Sync account %1] Updating parameters for session %2")
                                  .arg(account, spec.description()));
                // A session with the same target takes the new spec without being stopped. With
                // another target it is stopped first, and the Running state starts stopped
                // sessions again once the set-up is handled.
                if (!spec.sameTarget(session->spec())) session->stop();
                session->setSpec(spec);
            } else if (Core::isTraceLogging()) {
                Core::logTrace(QStringLiteral("tavelamirra::TaskStateBase::_updateSessions() [account=%1 session=%2] "
                                              "Session unchanged")
                                   .arg(account, spec.description()));
            }
            specs.remove(found.key());
            continue;
        }
        SyncError error;
        // A failed selection also speaks for sessions below its folder: an error on "/docs/"
        // reaches the session of "/docs/plans/".
        auto failed = findFor(errors, key.remote, true);
        if (failed != errors.constEnd()) {
            error = failed.value();
            errors.remove(failed.key());
        }
        const bool disabled = sessionIn(session, *SessionStateDisabled::instance());
        if (error.type() != SyncError::NoError) {
            if (disabled) continue;
            // A recoverable error does not interrupt a session that is running; it goes on with
            // its old spec until a later set-up answers. In any other state but Disabled, the
            // session is disabled.
            if (error.isRecoverable() && sessionIn(session, *SessionStateRunning::instance())) continue;
            Core::logDebug(QStringLiteral("tavelamirra::TaskStateBase::_updateSessions() [account=%1 session=%2 "
                                          "selection=%3 error=%4] Disabling session")
                               .arg(account, session->spec().description(), key.remote, error.describe()));
            session->disable();
            continue;
        }
        // Only the server's word that the folder is gone drops the pair's
        // session and its database; a missing answer keeps it, disabled.
        bool missing = false;
        // Reached only when the folder has neither a spec nor an error. A missing parent counts as
        // well, since the pair's folder cannot be there without it.
        for (const RemoteSelection& selection : worker->notFound()) {
            const QString dir = selectionDir(selection);
            if (key.remote == dir || key.remote.startsWith(dir)) missing = true;
        }
        if (missing) {
            Core::logInfo(QStringLiteral("[Sync account %1] Removing session %2 for selection %3 because the path was "
                                         "not found on the server")
                              .arg(account, session->spec().description(), key.remote));
            task->deleteSession(key);
        } else if (!disabled) {
            Core::logWarning(QStringLiteral("[Sync account %1] No answer for session %2 of selection %3; keeping it "
                                            "disabled")
                                 .arg(account, session->spec().description(), key.remote));
            session->disable();
        }
    }
    const QString localdir = task->localDir();
    for (auto it = specs.constBegin(); it != specs.constEnd(); ++it) {
        StartSpec spec = it.value();
        // The session's events have to lead back to this task, so a spec that names no task gets
        // this one's id.
        if (spec.taskId().isEmpty()) spec.setTaskId(task->id());
        Core::logInfo(QStringLiteral("[Sync account %1] Adding session %2").arg(account, spec.description()));
        // The key holds the task's local folder and the selection's stored text, the same text
        // that findFor() and covers() compare in later set-ups.
        const LocalRemotePair key(localdir, selectionDir(it.key()));
        auto* session = new Session(task->engineInstance(), spec);
        task->addSession(key, session);
        // Two selections of one folder: the session the task refused is ours to delete.
        if (task->sessionTable().value(key) != session) delete session;
    }
}

// Tells whether a selection still wants an existing session. The local folder must be the same,
// and the remote folder equal apart from a trailing slash, or below a selection that is not
// syncable. On a cloud host two more cases count: the root "/" covers all remote folders, and a
// single-part folder without includes covers what is below it, so "/docs/" covers "/docs/plans/".
// A selection of "/docs/plans/" has two parts and gets no such extension.
bool TaskStateBase::covers(SyncTask* task, const QString& localdir, const QString& keyLocal, const QString& keyRemote,
                           const RemoteSelection& selection) {
    if (keyLocal != localdir) return false;
    const QString dir = selectionDir(selection);
    if (sameFolder(keyRemote, dir)) return true;
    if (!selection.syncable() && keyRemote.startsWith(dir)) return true;
    const auto account = task->account();
    // Without an account or its properties the host's kind is unknown, and the two cloud cases
    // below are not applied.
    if (!account || !account->properties() || !account->properties()->isCloudHost()) return false;
    const QStringList parts = pathParts(dir);
    if (!dir.isEmpty() && dir.startsWith(QLatin1Char('/')) && parts.isEmpty()) return true;
    return parts.size() == 1 && selection.include().isEmpty() && keyRemote.startsWith(dir);
}

SyncError TaskStateBase::stopTask(SyncTask* task) {
    const QList<Session*> sessions = task->sessionObjects();
    if (auto manager = SyncQueueManager::registered()) {
        // The queue entries go before the sessions are stopped, so that the queue does not start
        // one of them again in between.
        manager->removeSetupWorker(task->accountId());
        manager->removeSessions(sessions);
    }
    task->setupTimer()->stop();
    for (Session* session : sessions) session->stop();
    return SyncError();
}

// --------------------------------------------------------------- running

TaskStateRunning* TaskStateRunning::instance() {
    static TaskStateRunning state;
    return &state;
}

void TaskStateRunning::enter(SyncTask* task) {
    // Error ages start afresh with each run. An old error time would make the first new failure
    // count as a lasting one and wait 60000 ms instead of 10000.
    task->stats().clearErrorTime();
    for (Session* session : task->sessionObjects()) session->stats().clearErrorTime();
    if (task->account()) task->account()->refreshError();
    task->stats().requestNewSuperSession();
    // The result can be dropped because scheduleSetup() has already reported a failure and armed
    // the retry.
    const SyncError scheduled = scheduleSetup(task);
    Q_UNUSED(scheduled);
}

void TaskStateRunning::exit(SyncTask* task) {
    // Entering Deleted does not touch the timer, so it has to be stopped on the way out of
    // Running.
    if (task->setupTimer()->isActive()) task->setupTimer()->stop();
}

void TaskStateRunning::remove(SyncTask* task) { task->changeState(TaskStateDeleted::instance()); }

void TaskStateRunning::handlePropertiesChanged(SyncTask* task) {
    const SyncError scheduled = scheduleSetup(task);
    Q_UNUSED(scheduled);
}

void TaskStateRunning::handleSetupTimer(SyncTask* task) {
    const SyncError scheduled = scheduleSetup(task);
    Q_UNUSED(scheduled);
}

SyncError TaskStateRunning::stop(SyncTask* task) {
    // The stopping itself is done by the Stopped state's enter(), so that it also happens when
    // setAccount() moves a running task there.
    task->changeState(TaskStateStopped::instance());
    return SyncError();
}

SyncError TaskStateRunning::scheduleSetup(SyncTask* task) {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("SyncProperties=%1").arg(task->properties()->toJson()));
    // Stays NoError when there are no work queues: that case is only logged, and no retry is
    // armed.
    SyncError result;
    if (auto manager = SyncQueueManager::registered())
        result = manager->scheduleSetupWorker(task->accountId());
    else
        Core::logWarning(QStringLiteral("[Sync account %1] No sync work queues; no set-up").arg(task->accountName()));
    if (result.type() != SyncError::NoError) {
        // Recorded before the delay is asked for, because errorRestartDelay() works from this
        // time.
        task->stats().recordErrorTime();
        task->processSyncEvent(setupEvent(task, {result}));
        // Not forced, so a retry that is already due sooner keeps its time.
        syncSetupLater(task, task->errorRestartDelay(task->stats().errorTime()), false);
    }
    return result;
}

SyncError TaskStateRunning::asyncSyncSetupHelper(SyncTask* task) {
    // The set-up is happening now, so a waiting one is not needed. The timer is armed again by the
    // outcome or by later events.
    task->setupTimer()->stop();
    // One worker at a time for each task; a second call during a set-up counts as a success and
    // starts nothing.
    if (task->setupInProgress()) return SyncError();
    const QList<RemoteSelection> selections = task->properties()->remoteSelection();
    const QString localdir = task->localDir();
    if (localdir.isEmpty())
        return SyncError(SyncError::InvalidParameters,
                         QString::fromStdString(TVLOCAL::format("Local directory is not specified")), 0,
                         task->accountName(), QString(), QString(), false);
    // A link made after the set-up can still put this folder inside another
    // sync's (or that one inside this): the two would mix their server folders.
    const QSharedPointer<SyncModule> module = Core::getSyncModule();
    // Without a sync module there is nothing to compare with, and the check is passed over. The
    // task's own id goes along so that the module can tell which task is asking.
    const QString nested = module ? module->nestedFolderConflict(localdir, task->properties()->id()) : QString();
    if (!nested.isEmpty())
        return SyncError(SyncError::InvalidParameters, nested, 0, task->accountName(), QString(), QString(), false);
    // With no selection there is no worker, and the sessions already in the table stay as they
    // are.
    if (selections.isEmpty()) return SyncError();

    // A copy, because deleteSession() in the loop changes the task's table.
    const SyncTask::SessionTable sessions = task->sessionTable();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        bool covered = false;
        for (const RemoteSelection& selection : selections) {
            if (!covers(task, localdir, it.key().local, it.key().remote, selection)) continue;
            // The inner loop goes on after a match, so the trace shows each selection that covers
            // the session.
            covered = true;
            if (Core::isTraceLogging())
                Core::logTrace(QStringLiteral("tavelamirra::TaskStateRunning::asyncSyncSetupHelper() [session=%1 "
                                              "selection=%2 sessionRemote=%3] session exists for selection")
                                   .arg(it.value()->spec().description(), selectionDir(selection), it.key().remote));
        }
        if (covered) continue;
        Core::logInfo(QStringLiteral("tavelamirra::TaskStateRunning::asyncSyncSetupHelper() Removing sync session %1 "
                                     "for remote directory %2 because it is no longer selected")
                          .arg(it.value()->spec().description(), it.key().remote));
        task->deleteSession(it.key());
    }

    // Set before the thread starts, so that a further call returns at the test above. It is
    // cleared in handleSyncSetupFinished().
    task->setSetupInProgress(true);
    SetupWorker* worker = task->makeWorker(selections);
    auto* thread = new QThread();
    // From here the worker's slots run in the new thread. Its signals to the task cross threads,
    // so Qt queues them and the task's handlers run in the main thread.
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &SetupWorker::handleStart);
    QObject::connect(worker, &SetupWorker::started, task, &SyncTask::handleSyncSetupStarted);
    QObject::connect(worker, &SetupWorker::finished, task, &SyncTask::handleSyncSetupFinished);
    // The thread's end follows from the worker's: destroying the worker quits the thread's event
    // loop, and the finished thread then deletes its own QThread object. Nobody else holds the
    // pointer, so without these two connections the thread would stay.
    QObject::connect(worker, &QObject::destroyed, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    return SyncError();
}

// Arms the task's only timer, or adjusts it when it is running. Without force a request can only
// bring the set-up forward: 10000 replaces a running 60000, but 60000 does not replace 10000. With
// force the new interval wins in both directions.
void TaskStateRunning::syncSetupLater(SyncTask* task, quint64 ms, bool force) {
    // The handler of the set-up in progress decides about the next one when it finishes.
    if (task->setupInProgress()) return;
    utils::TvTimer* timer = task->setupTimer();
    // QTimer counts in int, so larger delays are cut to INT_MAX instead of wrapping into a
    // negative number.
    const int msec = static_cast<int>(qMin<quint64>(ms, static_cast<quint64>(INT_MAX)));
    if (timer->isActive()) {
        const quint64 current = static_cast<quint64>(timer->interval());
        if (!force && ms >= current) return;
        // An equal interval leaves the countdown alone; otherwise a run of similar events would
        // keep putting the set-up off.
        if (force && ms == current) return;
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("tavelamirra::TaskStateRunning::syncSetupLater() updating timer interval "
                                          "[account=%1 ms=%2 previous=%3]")
                               .arg(task->accountName())
                               .arg(ms)
                               .arg(current));
        timer->setInterval(msec);
        return;
    }
    if (Core::isDebugLogging())
        Core::logDebug(
            QStringLiteral("tavelamirra::TaskStateRunning::syncSetupLater() starting timer [account=%1 ms=%2]")
                .arg(task->accountName())
                .arg(ms));
    timer->start(msec);
}

void TaskStateRunning::processSyncEvent(SyncTask* task, SSyncEvent event) {
    // Comes first, because the choices below read the session and task statistics that it updates.
    TaskStateBase::processSyncEvent(task, event);
    // Live sessions only: one that is being removed is expected to stop and must not bring on
    // another set-up.
    Session* session = task->findSession(event ? event->session() : QString(), false);
    // A stopped session is started again by the next set-up, so that set-up is timed here. With
    // the defaults it comes after 30000 ms for a plain stop, and for an error after 10000 ms
    // during the first minute and 60000 ms later. Both are forced, to replace the regular interval
    // whether it is shorter or longer.
    if (session && sessionIn(session, *SessionStateStopped::instance())) {
        if (session->stats().state() != SessionStats::Error)
            syncSetupLater(task, task->sessionRestartIntervalMs(), true);
        else
            syncSetupLater(task, task->errorRestartDelay(session->stats().errorSince()), true);
    } else if (task->stats().state() == SyncStats::Running) {
        // While the task runs well, the set-up is repeated at a steady interval, 60000 ms by
        // default. Unforced, it neither delays an earlier retry nor restarts its own countdown
        // with each event.
        syncSetupLater(task, task->syncSetupIntervalMs(), false);
    }
}

void TaskStateRunning::handleSyncSetupFinished(SyncTask* task, SetupWorker* worker) {
    // Counted before the base handler, which gives the worker up for deletion.
    const int errorCount = worker->errors().size() + worker->notFound().size();
    TaskStateBase::handleSyncSetupFinished(task, worker);
    for (Session* session : task->sessionObjects())
        if (sessionIn(session, *SessionStateStopped::instance())) session->start();
    // The worker got the reset flag with the property map. It is cleared once sessions exist; if
    // the set-up left none, the flag stays for the next attempt.
    if (!task->sessionTable().isEmpty()) task->properties()->setResetOnce(false);
    if (errorCount > 0) {
        task->stats().recordErrorTime();
        syncSetupLater(task, task->errorRestartDelay(task->stats().errorTime()), false);
    } else {
        // After a clean set-up the next failure counts as a new error and gets the short delay
        // again.
        task->stats().clearErrorTime();
    }
}

// --------------------------------------------------------------- stopped

TaskStateStopped* TaskStateStopped::instance() {
    static TaskStateStopped state;
    return &state;
}

void TaskStateStopped::enter(SyncTask* task) {
    // Runs only on a change into Stopped. A new task holds this state from its constructor without
    // passing through here, and has nothing to stop yet.
    const SyncError stopped = stopTask(task);
    Q_UNUSED(stopped);
}

void TaskStateStopped::remove(SyncTask* task) { task->changeState(TaskStateDeleted::instance()); }

SyncError TaskStateStopped::start(SyncTask* task) {
    // Entering Running schedules the set-up. A failure there is reported as an event and retried
    // by the timer, so it does not show in this method's result.
    task->changeState(TaskStateRunning::instance());
    return SyncError();
}

// --------------------------------------------------------------- deleted

TaskStateDeleted* TaskStateDeleted::instance() {
    static TaskStateDeleted state;
    return &state;
}

void TaskStateDeleted::enter(SyncTask* task) {
    while (!task->sessionTable().isEmpty()) task->deleteSession(task->sessionTable().constBegin().key());
    // A task with no sessions left to wait for is finished at once, and allSessionsDestroyed then
    // goes out before changeState() emits stateChanged.
    checkAllSessionsDestroyed(task);
}

void TaskStateDeleted::handleSessionDestroyed(SyncTask* task, QObject* session) {
    // The session has to leave the removed list first, or the last one would still be counted by
    // the check that follows.
    TaskStateBase::handleSessionDestroyed(task, session);
    checkAllSessionsDestroyed(task);
}

bool TaskStateDeleted::checkAllSessionsDestroyed(SyncTask* task) {
    // Sessions delete themselves in their own time; while one is still listed, the check waits for
    // its destroyed signal.
    if (!task->removedSessions().isEmpty()) return false;
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("[task=%1] Deleting task").arg(Core::shortId(task->id())));
    task->emitAllSessionsDestroyed();
    return true;
}

}  // namespace tavelamirra
