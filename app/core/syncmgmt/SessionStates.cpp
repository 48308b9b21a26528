// The session states (see SessionStates.h).
#include "SessionStates.h"

#include <QDir>
#include <QThread>

#include <exception>

#include "LogAddress.h"
#include "ServiceContainer.h"
#include "Session.h"
#include "StartWorker.h"
#include "SyncQueueManager.h"
#include "model/CoreServices.h"
#include "model/EngineApi.h"

namespace tavelamirra {

namespace {

// Decides what a session does with a request or an event in its current state. One shared object
// per state serves all sessions, so the session is passed into each call. Running asks the queue
// manager for a place, and startSession() launches a worker in a thread of its own, whose signals
// come back through the session to the handlers here. Stopped, Disabled and Deleted request a stop
// on entering and again on later events, because none can be sent while the worker runs. Deleted
// also schedules the session's destruction once it is idle.
const QString kSessionResetKey = QStringLiteral("reset");

// The statistics path of every state: the event counts, and an idle
// session lets go of what the engine left.
void commonPart(Session* session, const SSyncEvent& event) {
    // The statistics come first because isBusy() reads them: this way the event that ends a run
    // also triggers the cleanup.
    session->updateStats(event);
    if (!session->isBusy()) session->cleanupLibSession();
}

}  // namespace

// ---- what all states share ----

void SessionState::releaseQueuePlace(Session* session) {
    // Runs at every stop request and again in the session's destructor, so the same session may be
    // removed more than once.
    if (auto manager = SyncQueueManager::registered()) manager->removeSession(session);
}

void SessionState::deleteGracefully(Session* session, bool deleteDb) {
    // Nothing is removed from disk here; the session's destructor reads this flag.
    session->setDeleteDatabase(deleteDb);
    session->changeState(SessionStateDeleted::instance());
}

void SessionState::processSyncEvent(Session* session, SSyncEvent event) { commonPart(session, event); }

void SessionState::handleSyncStarted(Session* session, void* syncSession, void* sshFeed) {
    Core::logDebug(QStringLiteral("tavelamirra::SessionState::handleSyncStarted() [session=%1 Sync_session=%2 "
                                  "tv_ssh_feed_t=%3]")
                       .arg(session->spec().description(), logAddress(syncSession), logAddress(sshFeed)));
    session->setSyncSession(syncSession);
    // Stored even if the handle is null, so that cleanupLibSession() can close the feed. The wait
    // for a close report begins only with a real handle.
    session->setSshFeed(static_cast<SyncFeed*>(sshFeed));
    // Until the engine reports it closed, the new engine session is live
    // whatever the worker's end finds in the statistics.
    if (syncSession) session->setAwaitingClose(true);
}

void SessionState::handleSyncFailed(Session* session, SyncError error) {
    Core::logDebug(QStringLiteral("tavelamirra::SessionState::handleSyncFailed() [session=%1 error=%2]")
                       .arg(session->spec().description(), error.toString()));
    // A failed start becomes a statistics event with one error and so reaches the records and the
    // task like an engine error. The worker still counts as running until handleWorkerFinished().
    SSyncEvent event = session->newEvent(SyncEvent::SessionStats);
    event->addError(error);
    session->processSyncEvent(event);
}

void SessionState::handleWorkerFinished(Session* session) {
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("tavelamirra::SessionState::handleWorkerFinished() [session=%1]")
                           .arg(session->spec().description()));
    // Cleared before the event below is sent: stopSession() puts a stop off while the worker runs,
    // and that event lets the state try again.
    session->stats().setWorkerRunning(false);
    if (!session->isActive()) session->cleanupLibSession();
    session->processSyncEvent(session->newEvent(SyncEvent::SessionStats));
}

SyncError SessionState::stopSession(Session* session) {
    // Done ahead of the tests below, so a session that is merely waiting in the queue loses its
    // place although there is nothing to stop.
    releaseQueuePlace(session);
    const QString description = session->spec().description();
    // Putting the stop off is not an error. The worker's end sends an event, on which Stopped,
    // Disabled and Deleted request the stop again if the session is still active.
    if (session->stats().workerRunning()) {
        Core::logDebug(QStringLiteral("tavelamirra::SessionState::stopSession() [session=%1] waiting for start worker "
                                      "to finish before stopping")
                           .arg(description));
        return SyncError();
    }
    if (session->stats().state() != SessionStats::Running) {
        Core::logDebug(QStringLiteral("tavelamirra::SessionState::stopSession() [session=%1 mirraState=%2] stop not "
                                      "allowed when session is not running")
                           .arg(description, stateName(session->stats().state())));
        return SyncError();
    }
    if (!session->syncSession()) {
        Core::logDebug(QStringLiteral("tavelamirra::SessionState::stopSession() [session=%1] NULL session handle (stop "
                                      "probably called already)")
                           .arg(description));
        return SyncError();
    }
    Core::logInfo(QStringLiteral("[Sync session %1] Requesting stop").arg(description));
    Core::logDebug(
        QStringLiteral("tavelamirra::SessionState::stopSession() [session=%1] calling sync_stop()").arg(description));
    const int32_t rc = engineApi().syncStop(session->engineInstance(), session->syncSession(), 0, "", 0);
    // Cleared whatever rc says, so the engine gets one stop request per handle, and even a failed
    // one is not repeated. The feed stays open until cleanupLibSession() finds the session idle.
    session->setSyncSession(nullptr);
    if (rc != 0)
        return SyncError(SyncError::StopFailed, QString(), rc, QString(), session->spec().host(), description, false);
    return SyncError();
}

// Returns whether deletion was scheduled. deleteLater() waits for the event loop, so callers
// further up, such as Session::processSyncEvent() with its signal, can still use the session.
// Repeated calls lead to a single deletion.
bool SessionState::deleteIfIdle(Session* session) {
    if (session->isBusy()) return false;
    Core::logDebug(QStringLiteral("[session=%1] Deleting session").arg(session->spec().description()));
    session->deleteLater();
    return true;
}

// ---- Running ----

SessionStateRunning* SessionStateRunning::instance() {
    static SessionStateRunning state;
    return &state;
}

void SessionStateRunning::enter(Session* session) {
    // Entering the state launches nothing by itself; the worker is made in startSession().
    if (auto manager = SyncQueueManager::registered()) manager->scheduleSession(session);
}

void SessionStateRunning::disable(Session* session) { session->changeState(SessionStateDisabled::instance()); }

void SessionStateRunning::stop(Session* session) { session->changeState(SessionStateStopped::instance()); }

void SessionStateRunning::processSyncEvent(Session* session, SSyncEvent event) {
    commonPart(session, event);
    // Idle after an event means the run is over. Stopped's enter() then gives the queue place
    // back.
    if (!session->isBusy()) session->changeState(SessionStateStopped::instance());
}

void SessionStateRunning::startSession(Session* session) {
    const QString description = session->spec().description();
    bool reset = session->spec().value(kSessionResetKey) == QVariant(QStringLiteral("1"));
    if (session->isBusy()) {
        Core::logDebug(QStringLiteral("tavelamirra::SessionStateRunning::startSession() [session=%1] session is "
                                      "already running")
                           .arg(description));
        // The start under way can no longer be changed, so the wish is kept and honoured by the
        // next startSession() that finds the session idle.
        if (reset) session->setResetPending(true);
        return;
    }
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("tavelamirra::SessionStateRunning::startSession() [session=%1 spec=%2]")
                           .arg(description, Session::dump(session->spec())));
    // Without a reset in the spec, three things can still force one: a wish kept from a busy time,
    // a missing database folder, or a database error in the statistics. The last must be read
    // before the start event below, which resets those statistics.
    if (!reset) {
        if (session->isResetPending()) {
            reset = true;
        } else if (!session->databasePath().isEmpty() && !QDir(session->databasePath()).exists()) {
            // (Without a state folder the worker refuses the start.)
            Core::logInfo(
                QStringLiteral("[Sync session %1] Local sync database not found. Forcing reset.").arg(description));
            reset = true;
        } else if (SessionStats::isDatabaseError(session->stats().error()) || session->stats().sawDatabaseError()) {
            Core::logWarning(
                QStringLiteral("[Sync session %1] Database error detected. Forcing reset.").arg(description));
            reset = true;
        }
    }
    // This start fulfils the kept wish; left set, it would force a reset at each later start as
    // well.
    session->setResetPending(false);
    // The event on the next line goes through Running's processSyncEvent(), which sends an idle
    // session to Stopped, so the worker is marked as running beforehand.
    session->stats().setWorkerRunning(true);
    session->processSyncEvent(session->newEvent(SyncEvent::SessionStart));

    // The worker's failure crosses threads; the type is known to Qt even
    // before a sync module registered it.
    qRegisterMetaType<SyncError>("tavelamirra::SyncError");
    // Worker and thread are made without a parent: Qt does not move an object that has one, and
    // the connections below see to their deletion.
    auto* worker = new StartWorker();
    worker->setResetDb(reset);
    worker->setEngineInstance(session->engineInstance());
    worker->setSpec(session->spec());
    auto* thread = new QThread();
    // The worker is fully set up before the move, so its thread never sees it half configured.
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &StartWorker::handleStart);
    // The session lives in another thread than the worker, so signals emitted there are queued and
    // its handlers run in the session's thread, in the order of emission.
    QObject::connect(worker, &StartWorker::started, session, &Session::handleWorkerStarted);
    QObject::connect(worker, &StartWorker::syncStarted, session, &Session::handleSyncStarted);
    QObject::connect(worker, &StartWorker::syncFailed, session, &Session::handleSyncFailed);
    QObject::connect(worker, &StartWorker::finished, session, &Session::handleWorkerFinished);
    // The teardown is a chain: the end of the work deletes the worker, its destruction quits the
    // thread's event loop, and the finished thread deletes its own object.
    QObject::connect(worker, &StartWorker::finished, worker, &QObject::deleteLater);
    QObject::connect(worker, &QObject::destroyed, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

// ---- Stopped ----

SessionStateStopped* SessionStateStopped::instance() {
    static SessionStateStopped state;
    return &state;
}

void SessionStateStopped::enter(Session* session) { stopSession(session); }

void SessionStateStopped::disable(Session* session) { session->changeState(SessionStateDisabled::instance()); }

void SessionStateStopped::start(Session* session) { session->changeState(SessionStateRunning::instance()); }

void SessionStateStopped::processSyncEvent(Session* session, SSyncEvent event) {
    commonPart(session, event);
    // A stop requested during the start could not be sent then, so each event of a busy session
    // tries again. Once the request is out, the cleared handle ends further tries inside
    // stopSession().
    if (session->isBusy()) stopSession(session);
}

// ---- Deleted ----

SessionStateDeleted* SessionStateDeleted::instance() {
    static SessionStateDeleted state;
    return &state;
}

void SessionStateDeleted::enter(Session* session) { stopSession(session); }

// The session is already on its way out, so only the choice about the database changes, and the
// latest call wins.
void SessionStateDeleted::deleteGracefully(Session* session, bool deleteDb) { session->setDeleteDatabase(deleteDb); }

void SessionStateDeleted::handleWorkerFinished(Session* session) {
    // The base handler sends an event that may already have scheduled the deletion; the check
    // after it then changes nothing.
    SessionState::handleWorkerFinished(session);
    deleteIfIdle(session);
}

void SessionStateDeleted::processSyncEvent(Session* session, SSyncEvent event) {
    commonPart(session, event);
    // An idle session is scheduled for deletion and needs no stop; one that is busy but not active
    // waits for a later event.
    if (deleteIfIdle(session) || !session->isActive()) return;
    Core::logDebug(QStringLiteral("tavelamirra::SessionStateDeleted::processSyncEvent() [session=%1] stopping before "
                                  "deleting")
                       .arg(session->spec().description()));
    stopSession(session);
}

// An idle session is scheduled for deletion as soon as it enters this state. A stop that was just
// sent does not make it idle: it stays busy until the engine's close report arrives.
SyncError SessionStateDeleted::stopSession(Session* session) {
    const SyncError error = SessionState::stopSession(session);
    deleteIfIdle(session);
    return error;
}

// ---- Disabled ----

SessionStateDisabled* SessionStateDisabled::instance() {
    static SessionStateDisabled state;
    return &state;
}

void SessionStateDisabled::enter(Session* session) { stopSession(session); }

// Enabling leads to Stopped, not Running. A start() refused while disabled is not remembered, so
// the session needs a new one.
void SessionStateDisabled::enable(Session* session) { session->changeState(SessionStateStopped::instance()); }

void SessionStateDisabled::start(Session* session) {
    Core::logDebug(QStringLiteral("tavelamirra::SessionStateDisabled::start() [session=%1] not starting disabled "
                                  "session")
                       .arg(session->spec().description()));
}

void SessionStateDisabled::processSyncEvent(Session* session, SSyncEvent event) {
    commonPart(session, event);
    // Disabling during a start cannot send the stop at once; events that find the session still
    // active repeat the request.
    if (!session->isActive()) return;
    Core::logDebug(QStringLiteral("tavelamirra::SessionStateDisabled::processSyncEvent() [session=%1] Stopping before "
                                  "deleting")
                       .arg(session->spec().description()));
    stopSession(session);
}

}  // namespace tavelamirra
