// tavelamirra::Session (see Session.h).
#include "Session.h"

#include <QDir>

#include "MaskSecrets.h"
#include "SessionStates.h"
#include "StartWorker.h"
#include "SyncPaths.h"
#include "model/CoreServices.h"
#include "qk/Utils.h"

namespace tavelamirra {

namespace {

// Holds the data of one session and routes requests and worker signals to its current state
// object. Events, from the engine or made by the session itself, go through processSyncEvent():
// the errors get the session's description, a close report ends the wait for it, the state updates
// the statistics through updateStats(), and only then does syncEvent go out. Nothing here locks,
// so all calls have to come from the session's own thread.
QString databasePathOf(const StartSpec& spec) {
    return SyncPaths::databaseFolder(SyncPaths::instance().stateFolder(), spec.name());
}

}  // namespace

// The session begins in Stopped without running that state's enter(). The database path is worked
// out once, from the name in this first spec.
Session::Session(void* engineInstance, const StartSpec& spec)
    : m_spec(spec),
      m_state(SessionStateStopped::instance()),
      m_stats(spec),
      m_lastStats(spec),
      m_databasePath(databasePathOf(spec)),
      m_engineInstance(engineInstance) {
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("tavelamirra::Session::Session() [session=%1 spec=%2]")
                           .arg(m_spec.description(), dump(m_spec)));
}

Session::~Session() {
    Core::logDebug(QStringLiteral("tavelamirra::Session::~Session() [session=%1]").arg(m_spec.description()));
    if (isBusy() || m_sshFeed || m_syncSession) {
        Core::logWarning(QStringLiteral("tavelamirra::Session::~Session() [session=%1] session is still active")
                             .arg(m_spec.description()));
        m_state->stop(this);
    }
    // A session that goes while still queued or admitted gives its place back.
    SessionState::releaseQueuePlace(this);
    // The database goes only here, at the very end, so a graceful delete keeps it until the
    // session has become idle and is destroyed.
    if (m_deleteDatabase && !m_databasePath.isEmpty()) {
        if (Tav::Core::Utils::removeDirectory(m_databasePath, true))
            Core::logDebug(QStringLiteral("tavelamirra::Session::~Session() [session=%1] deleted database at %2")
                               .arg(m_spec.description(), m_databasePath));
        else
            Core::logWarning(QStringLiteral("[Sync session %2] Failed to delete database %1")
                                 .arg(m_databasePath, m_spec.description()));
    }
}

// The effect depends on the state: start() moves a stopped session to Running, while a disabled
// one only logs the request.
void Session::start() { m_state->start(this); }
void Session::stop() { m_state->stop(this); }
void Session::enable() { m_state->enable(this); }
void Session::disable() { m_state->disable(this); }

void Session::deleteGracefully(bool deleteDb) {
    Core::logDebug(QStringLiteral("tavelamirra::Session::deleteGracefully() [session=%1 deleteDb=%2]")
                       .arg(m_spec.description())
                       .arg(deleteDb ? 1 : 0));
    m_state->deleteGracefully(this, deleteDb);
}

void Session::setSpec(const StartSpec& spec) {
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("tavelamirra::Session::setSpec() [session=%1 spec=%2]")
                           .arg(m_spec.description(), dump(spec)));
    // The session and both statistics records hold the spec, so the three change together. The
    // database path stays as the constructor set it, even if the name differs.
    m_spec = spec;
    m_stats.setSpec(spec);
    m_lastStats.setSpec(spec);
}

QString Session::dump(const StartSpec& spec) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(spec.toJson().toStdString()));
}

// The states pass the result to processSyncEvent(), so a worker's start, failure and end take the
// same route as the engine's reports.
SSyncEvent Session::newEvent(int statsType) const {
    SSyncEvent event(new SyncEvent());
    event->setSession(m_spec.name());
    event->setTaskId(m_spec.taskId());
    event->setStatsType(statsType);
    return event;
}

void Session::processSyncEvent(SSyncEvent event) {
    if (!event) return;
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("tavelamirra::Session::processSyncEvent() %1").arg(event->toString()));
    QList<SyncError> errors;
    // The loop variable is a copy, so the added context reaches the event only through setErrors()
    // below.
    for (SyncError error : event->errors()) {
        error.setContext(m_spec.description());
        errors.append(error);
    }
    event->setErrors(errors);
    // The engine is done with the session's handle and feed only once it
    // reported the session closed.
    if (event->statsType() == SyncEvent::SessionStats && event->reportType() == SYNC_EVENT_SESSION_CLOSED)
        m_awaitingClose = false;
    // The flag has to be cleared before this call: the states test isBusy(), and with the flag
    // still set the closing event would neither clean up nor leave Running.
    m_state->processSyncEvent(this, event);
    // Every state's handling calls updateStats(), which has stored the event by now. A session
    // deleted on the way still exists here, because deleteLater() waits for the event loop.
    emit syncEvent(m_lastEvent);
}

void Session::updateStats(SSyncEvent event) {
    m_lastEvent = event;
    // A start resets only the current record; the last run's figures stay until a new result
    // replaces them.
    if (event->statsType() == SyncEvent::SessionStart) {
        m_stats.reset(true);
        return;
    }
    m_stats.processEvent(event);
    // This asks the statistics alone, not Session::isActive(), so an outstanding close report does
    // not hold the last record back.
    if (m_stats.isActive()) return;
    updateLastStats();
}

// Decides whether a finished run replaces the last one's record. If 120 files were recorded and a
// new run finds 120 without progress or an earlier error, the old record stays; with 125 files it
// is replaced. A run without files counts only if it failed.
void Session::updateLastStats() {
    const QString prefix = QStringLiteral("tavelamirra::Session::updateStats() [session=%1]").arg(m_spec.description());
    auto take = [&](const char* reason) {
        m_lastStats = m_stats;
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("%1 updating last session - %2").arg(prefix, QLatin1String(reason)));
    };
    if (m_stats.hasFiles()) {
        if (m_stats.hadProgress())
            take("had progress");
        else if (m_lastStats.totalFiles() != m_stats.totalFiles())
            take("totals changed");
        else if (m_stats.state() == SessionStats::NotRunning && m_lastStats.state() == SessionStats::Error)
            take("success replaces error");
        return;
    }
    if (m_stats.state() != SessionStats::Error) return;
    if (m_lastStats.hasFiles()) {
        // The copy must be made before take() overwrites m_lastStats. After a run with 120 files,
        // a start that fails before seeing any file is recorded as an error together with the
        // earlier totals.
        const SessionStats old = m_lastStats;
        take("had error; use last session's totals");
        m_lastStats.takeTotalsFrom(old);
    } else {
        take("had error");
    }
}

void Session::cleanupLibSession() {
    if (isBusy()) {
        Core::logWarning(
            QStringLiteral("tavelamirra::Session::cleanupLibSession() [session=%1] session is still running")
                .arg(m_spec.description()));
        return;
    }
    m_syncSession = nullptr;
    if (m_sshFeed) {
        StartWorker::closeFeed(m_sshFeed);
        // Clearing the pointer keeps a feed from being closed twice, since each event of an idle
        // session calls this method again.
        m_sshFeed = nullptr;
    }
}

void Session::changeState(SessionState* next) {
    // Asking for the state already held runs neither exit() nor enter(), so a repeated stop() does
    // not send a second request from here.
    if (!next || *m_state == *next) return;
    Core::logInfo(QStringLiteral("[Sync session %1] State changing from %2 to %3")
                      .arg(m_spec.description(), m_state->name(), next->name()));
    m_state->exit(this);
    // Set before enter(), which may act at once, as Running does by scheduling the session; calls
    // made from there must meet the new state.
    m_state = next;
    m_state->enter(this);
}

// The feed travels as void* and is cast back to SyncFeed* in the state's handler.
void Session::handleSyncStarted(void* syncSession, void* sshFeed) {
    m_state->handleSyncStarted(this, syncSession, sshFeed);
}

void Session::handleSyncFailed(SyncError error) { m_state->handleSyncFailed(this, error); }

void Session::handleWorkerStarted() { m_state->handleWorkerStarted(this); }

void Session::handleWorkerFinished() { m_state->handleWorkerFinished(this); }

}  // namespace tavelamirra

#include "moc_Session.cpp"
