// tavelamirra::SyncTask (see SyncTask.h).
#include "SyncTask.h"

#include "GlobalProperties.h"
#include "Session.h"
#include "SetupWorker.h"
#include "TaskStates.h"
#include "TvTimer.h"
#include "model/Account.h"
#include "model/ConnectionInfo.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"

namespace tavelamirra {

namespace {

// Holds one sync task together: its properties, its live sessions keyed by local and remote
// folder, the set-up timer and the current state object. Requests, timer ticks and session signals
// are passed to m_state, which decides what to do and calls back into the session table, the
// statistics and changeState. Events come in through processSyncEvent, which gives them to the
// state first and then to the listeners and the account. A dropped session moves from m_sessions
// to m_removedSessions and stays there until its destroyed signal arrives. A task begins as
// Stopped, and setAccount then picks the state it should have.
const QString kDeletedLabel = QStringLiteral("DELETED");
const QString kDirectionKey = QStringLiteral("direction");

const QString kRemotedirKey = QStringLiteral("remotedir");

}  // namespace

QString selectionDir(const RemoteSelection& selection) {
    // The member form gains a trailing "/" when set one way and not the
    // other; the stored text is the same whichever way it came.
    const QVariant stored = selection.data().value(kRemotedirKey);
    // Only a missing key falls back to the member: a stored empty string is still a valid QVariant
    // and is returned as it is.
    return stored.isValid() ? stored.toString() : selection.remotedir();
}

SyncTask::SyncTask(const QVariantMap& properties, QObject* parent)
    : QObject(parent),
      Qk::Core::PropertiesModel<SyncProperties>(std::make_shared<SyncProperties>(properties)),
      m_previousState(TaskStateStopped::instance()),
      m_setupTimer(nullptr),
      m_state(TaskStateStopped::instance()),
      m_clock(steadyClock()) {
    // Qt must know these types by name before it can carry them through the queued signals of the
    // worker's thread.
    qRegisterMetaType<tavelamirra::SSyncEvent>("tavelamirra::SSyncEvent");
    qRegisterMetaType<tavelamirra::SetupWorker*>("tavelamirra::SetupWorker*");
    // Creates m_setupTimer, which is null until here; the states use the timer without testing it.
    setClocks(steadyClock(), systemClock());
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("[task=%1]").arg(Core::shortId(id())));
    // The properties and the statistics must carry one id, because SyncTasks::load() finds a
    // task's statistics record by the id in its properties. New properties take the id the
    // statistics made; stored properties impose theirs.
    if (m_properties->statsId().isEmpty())
        m_properties->setStatsId(m_stats.id());
    else
        m_stats.setId(m_properties->statsId());
    // Connected only now, so that the write of the statistics id above does not reach the state as
    // a property change.
    connect(m_properties.get(), &Core::Properties::propertyChanged, this, &SyncTask::handlePropertyChanged);
    m_workerFactory = [](const QVariantMap& map, SAccount account, const QList<RemoteSelection>& selections) {
        return new SetupWorker(map, std::move(account), selections);
    };
}

SyncTask::~SyncTask() {
    // Stopped with false, so the stored "stopped" wish stays as the user left it when the task
    // object merely goes away.
    const SyncError stopped = _stop(false);
    Q_UNUSED(stopped);
    while (!m_sessions.isEmpty()) deleteSession(m_sessions.constBegin().key());
    // Sessions still on their way out delete themselves; they must not
    // report to a task that is gone.
    for (Session* session : m_removedSessions) session->disconnect(this);
}

// Keeps the last real error of the event, so of two errors the second one's text stays. An event
// without errors does not clear the failure by itself; only an error-free SYNC_EVENT_SESSION_READY
// does. A clean set-up event, for example, leaves an earlier session failure in place.
void SyncTask::noteFailures(const SSyncEvent& event) {
    if (!event) return;
    for (const SyncError& error : event->errors()) {
        if (error.type() == SyncError::NoError) continue;
        const QString text = error.message().isEmpty() ? error.toString() : error.message();
        m_lastFailure = Failure{text, m_wallClock()};
    }
    // The engine's word that a session is under way: its folders and its
    // peer were fine.
    if (event->errors().isEmpty() && event->reportType() == SYNC_EVENT_SESSION_READY) m_lastFailure = Failure();
}

// The timer takes its clock when it is made, so a new clock means a new timer. One that was active
// is started again with its whole interval: a 60000 ms wait that was 20000 ms old begins again at
// 60000. Live sessions get the clock here, later ones in addSession().
void SyncTask::setClocks(MonotonicClock monotonic, WallClock wall) {
    m_clock = monotonic;
    m_wallClock = wall;
    m_stats.setClocks(monotonic, std::move(wall));
    const bool active = m_setupTimer && m_setupTimer->isActive();
    const int interval = m_setupTimer ? m_setupTimer->interval() : 0;
    delete m_setupTimer;
    m_setupTimer = new utils::TvTimer(monotonic, this);
    m_setupTimer->setSingleShot(true);
    // Queued: the set-up never runs inside a call that stops or starts the timer.
    connect(m_setupTimer, &QTimer::timeout, this, &SyncTask::handleSetupTimer, Qt::QueuedConnection);
    if (active) m_setupTimer->start(interval);
    for (Session* session : m_sessions) session->stats().setClock(monotonic);
}

// The new task has its account but no state change: it stays Stopped until setAccount() or a start
// request moves it. An empty defaults map counts as not given and brings in the global parameters.
std::shared_ptr<SyncTask> SyncTask::create(const SAccount& account, void* engineInstance, const QVariantMap& defaults) {
    QVariantMap parameters = defaults.isEmpty() ? GlobalProperties().defaultSyncParameters() : defaults;
    // A fresh id for every task made from the template.
    parameters.remove(Core::kKeyId);
    std::shared_ptr<SyncTask> task = std::make_shared<SyncTask>(parameters);
    if (account && account != task->m_account) task->assignAccount(account);
    task->m_engineInstance = engineInstance;
    return task;
}

// A null account does not take away the one the task has. m_account is set before the defaults are
// applied, because a property change made there can reach the state, which names the task by its
// account in the log.
void SyncTask::assignAccount(const SAccount& account) {
    if (!account || account == m_account) return;
    m_account = account;
    m_stats.setAccount(account->name());
    applyAccountDefaults(m_properties, *account);
}

// A null account keeps the earlier one, yet the state is still worked out again. When the result
// is the state the task is already in, changeState() does nothing, so calling this twice does not
// schedule a second set-up.
void SyncTask::setAccount(void* engineInstance, const SAccount& account) {
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("task: %1, account name: %2, account ID: %3")
                           .arg(Core::shortId(id()), account ? account->name() : QString(),
                                account ? Core::shortId(account->id()) : QString()));
    m_engineInstance = engineInstance;
    if (account && account != m_account) assignAccount(account);
    const bool run = !m_properties->stopped() && m_account && m_account->supportsSync();
    changeState(run ? static_cast<TaskState*>(TaskStateRunning::instance()) : TaskStateStopped::instance());
}

void SyncTask::restoreStats(const Core::Properties& record) {
    m_stats.fromProperties(record);
    // The record brings its own id, so the property has to follow it or the next load would look
    // for the statistics under the old one.
    m_properties->setStatsId(m_stats.id());
}

// ---------------------------------------------------------- core surface

QString SyncTask::accountName() const { return m_account ? m_account->name() : kDeletedLabel; }

QString SyncTask::stateName() const { return m_state->name(); }

QString SyncTask::direction() const { return m_properties->value(kDirectionKey).toString(); }

// Lists live sessions only, not those on their way out. The direction is the one in the session's
// own spec, which can lag behind the task's property until a set-up has finished.
QList<SyncSessionInfo> SyncTask::sessions() const {
    QList<SyncSessionInfo> out;
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it) {
        SyncSessionInfo info;
        info.direction = it.value()->spec().direction();
        info.localDir = it.key().local;
        info.underWay = it.value()->stats().isActive();
        out.append(info);
    }
    return out;
}

QString SyncTask::accountId() const { return m_properties->accountId(); }

QString SyncTask::accountHost() const { return m_account ? m_account->host() : QString(); }

QString SyncTask::localDir() const { return m_properties->localdir(); }

bool SyncTask::hasRemoteSelection() const { return !m_properties->remoteSelection().isEmpty(); }

// Calls the Running state's static helper directly and not through m_state. A task that stops has
// its set-up taken off the queue by stopTask().
SyncError SyncTask::startSetup() { return TaskStateRunning::asyncSyncSetupHelper(this); }

SetupWorker* SyncTask::makeWorker(const QList<RemoteSelection>& selections) {
    return m_workerFactory(m_properties->values(), m_account, selections);
}

// -------------------------------------------------------------- requests

SyncError SyncTask::_start(bool setStoppedProperty) {
    // With true the wish is recorded in the properties, where setAccount() reads it to choose
    // between Running and Stopped. With false the change is only for now: the stored wish stays.
    if (setStoppedProperty) m_properties->setStopped(false);
    return m_state->start(this);
}

SyncError SyncTask::_stop(bool setStoppedProperty) {
    if (setStoppedProperty) m_properties->setStopped(true);
    return m_state->stop(this);
}

SyncError SyncTask::start() { return _start(true); }
SyncError SyncTask::stop() { return _stop(true); }
SyncError SyncTask::pause() { return m_state->pause(this); }
void SyncTask::remove() { m_state->remove(this); }

void SyncTask::handlePropertiesChanged() { m_state->handlePropertiesChanged(this); }

void SyncTask::handlePropertyChanged(QString key, QVariant value) { m_state->handlePropertyChanged(this, key, value); }

void SyncTask::handleSetupTimer() {
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("tavelamirra::SyncTask::handleSetupTimer()"));
    m_state->handleSetupTimer(this);
}

void SyncTask::handleSessionDestroyed(QObject* session) { m_state->handleSessionDestroyed(this, session); }

void SyncTask::handleSyncSetupFinished(SetupWorker* worker) { m_state->handleSyncSetupFinished(this, worker); }

void SyncTask::handleSyncSetupStarted() { m_state->handleSyncSetupStarted(this); }

void SyncTask::processSyncEvent(SSyncEvent event) {
    if (!event) return;
    if (Core::isDebugLogging())
        Core::logDebug(
            QStringLiteral("[task=%1 account=%2] %3").arg(Core::shortId(id()), accountName(), event->toString()));
    // A deleted task drops its events here. That includes the StateChange event of entering
    // Deleted, since changeState() has already set m_state; listeners learn of that change from
    // stateChanged alone.
    if (*m_state == *TaskStateDeleted::instance()) return;
    QList<SyncError> errors = event->errors();
    for (SyncError& error : errors) error.setAccount(accountName());
    // The labelled errors go back into the shared event, so the state, the statistics and the
    // listeners all see the account name on them.
    event->setErrors(errors);
    // The state comes first because it updates the statistics; both the listeners of syncEvent and
    // the account error below depend on the new figures.
    m_state->processSyncEvent(this, event);
    emit syncEvent(event);
    if (m_account) {
        if (m_stats.displayableErrorCount() >= 1)
            m_account->setError(m_stats.errorMessage());
        else
            m_account->refreshError();
    }
}

// --------------------------------------------------------- session table

void SyncTask::addSession(const LocalRemotePair& key, Session* session) {
    // A key holds one session. A second one is refused without being connected or stored, and it
    // still belongs to the caller, who can tell by looking the key up in sessionTable().
    if (m_sessions.contains(key)) {
        Core::logWarning(
            QStringLiteral(
                "tavelamirra::SyncTask::addSession() [localdir=%1 remotedir=%2 session=%3] existing session found")
                .arg(key.local, key.remote, session ? session->spec().description() : QString()));
        return;
    }
    connect(session, &Session::syncEvent, this, &SyncTask::processSyncEvent);
    connect(session, &QObject::destroyed, this, &SyncTask::handleSessionDestroyed);
    session->stats().setClock(m_clock);
    if (Core::isDebugLogging())
        Core::logDebug(
            QStringLiteral("tavelamirra::SyncTask::addSession() [localdir=%1 remotedir=%2 session=%3] adding session")
                .arg(key.local, key.remote, session->spec().description()));
    m_sessions.insert(key, session);
}

// Takes the session out of the live table at once, while the object itself goes later in its own
// time. Until then findSession() still finds it when includeRemoved is true, so its last events
// are counted.
void SyncTask::deleteSession(const LocalRemotePair& key) {
    auto it = m_sessions.find(key);
    if (it == m_sessions.end()) {
        Core::logWarning(QStringLiteral("tavelamirra::SyncTask::deleteSession() session not found in hash for %1")
                             .arg(key.toString()));
        return;
    }
    Session* session = it.value();
    // The key may be a reference into this very table, as when the destructor passes
    // constBegin().key(), so it must not be read after the erase.
    m_sessions.erase(it);
    // Listed before the deletion is asked for, so that a destroyed signal finds an entry to remove
    // however soon it comes.
    m_removedSessions.append(session);
    session->deleteGracefully(true);
}

void SyncTask::forgetRemovedSession(QObject* session) {
    // Compared as QObject: the session is already past its own destructor.
    for (auto it = m_removedSessions.begin(); it != m_removedSessions.end();) {
        if (static_cast<QObject*>(*it) == session)
            it = m_removedSessions.erase(it);
        else
            ++it;
    }
}

Session* SyncTask::findSession(const QString& name, bool includeRemoved) const {
    // An event without a session name, such as one about a set-up, must not match any session.
    if (name.isEmpty()) return nullptr;
    for (Session* session : m_sessions)
        if (session->spec().name() == name) return session;
    if (includeRemoved)
        for (Session* session : m_removedSessions)
            if (session->spec().name() == name) return session;
    return nullptr;
}

// A key matches on the exact local folder and remote text. With allowPrefix, a selection that is
// not syncable also matches a folder below it: "/docs/" finds the session of "/docs/plans/". The
// table is a hash, so when several keys match, which one comes back is not fixed. No match gives a
// default key.
LocalRemotePair SyncTask::findSessionKey(const QString& localdir, const RemoteSelection& selection,
                                         bool allowPrefix) const {
    const QString remote = selectionDir(selection);
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it) {
        if (it.key().local != localdir) continue;
        if (it.key().remote == remote) return it.key();
        if (allowPrefix && !selection.syncable() && it.key().remote.startsWith(remote)) return it.key();
    }
    return LocalRemotePair();
}

// ------------------------------------------------------------ the states

quint64 SyncTask::errorRestartDelay(qint64 errorSince) const {
    // Compared unsigned: a time ahead of the clock counts as a lasting error.
    if (errorSince != kNoTime && static_cast<quint64>(m_clock() - errorSince) > kLastingErrorRetryMs)
        return kLastingErrorRetryMs;
    // With the default interval, an error first seen at 5000 gives 10000 ms while the clock is at
    // 65000 or less, and 60000 ms from 65001 on. An error time of kNoTime also ends here.
    return m_errorRestartIntervalMs;
}

void SyncTask::changeState(TaskState* next) {
    // Asking for the current state is a no-op: neither exit() nor enter() runs and nothing is
    // emitted.
    if (*m_state == *next) return;
    Core::logInfo(QStringLiteral("[Sync account %1] State changing from %2 to %3")
                      .arg(accountName(), m_state->name(), next->name()));
    m_state->exit(this);
    m_previousState = m_state;
    // Set after the old state's exit() and before the new one's enter(), because enter() can raise
    // events and session signals, and these have to reach the new state.
    m_state = next;
    next->enter(this);
    SSyncEvent event(new SyncEvent());
    event->setTaskId(id());
    event->setStatsType(SyncEvent::StateChange);
    event->setState(next->name());
    processSyncEvent(event);
    emit stateChanged(id());
}

void SyncTask::emitAllSessionsDestroyed() {
    // The Deleted state checks on entry and again after each destroyed session, so the condition
    // can hold more than once while listeners are told a single time.
    if (m_allSessionsDestroyedEmitted) return;
    m_allSessionsDestroyedEmitted = true;
    emit allSessionsDestroyed(id());
}

}  // namespace tavelamirra

#include "moc_SyncTask.cpp"
