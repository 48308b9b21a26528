// tavelamirra::SyncModule (see SyncModule.h).
#include "SyncModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaObject>
#include <QThread>

#include "AccountManager.h"
#include "Session.h"
#include "Settings.h"
#include "SetupWorker.h"
#include "SyncPaths.h"
#include "SyncQueueManager.h"
#include "SyncTask.h"
#include "SyncTasks.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/EngineApi.h"
#include "model/Exceptions.h"
#include "model/SyncProperties.h"
#include "plat_exe.h"
#include "qk/KVDatabase.h"
#include "qk/Utils.h"

namespace tavelamirra {

namespace {

// Runs folder synchronisation from start-up to shutdown. Start-up loads the properties, starts the
// engine with values from them, loads the task table and only then follows the accounts. Engine
// reports are posted from the engine's thread as events; customEvent hands each to the session it
// names, and what a task then signals passes through processSyncEvent to the listeners. Account
// changes add, start or remove tasks. A removed task leaves the table but is held in
// m_removedTasks until its sessions are gone.
constexpr int kErrorBufferSize = 256;
const QString kIdKey = QStringLiteral("id");
const QString kNodeServices = QStringLiteral("node_services");
const QString kTvcpDir = QStringLiteral("tvcp_dir");
const QString kConfFile = QStringLiteral("conf_file");
// The global properties that go into the engine's parameter block (made on
// first use: the key texts live in another file's static data).
const QStringList& engineKeys() {
    static const QStringList keys{GlobalProperties::kAltLogDir};
    return keys;
}

// Gives a value as log text. QVariant::toString returns an empty string for a map, so a map is
// written as compact JSON instead.
QString shownValue(const QVariant& value) {
    if (value.type() == QVariant::Map)
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    return value.toString();
}

// Adds one zero-terminated entry in UTF-8: key "a" with value "b" becomes the four bytes a, =, b
// and zero.
void appendEntry(QByteArray& block, const QString& key, const QString& value) {
    block += key.toUtf8();
    block += '=';
    block += value.toUtf8();
    block += '\0';
}

// A null account cannot sync, so the result of findAccount may be passed unchecked.
bool canSync(const std::shared_ptr<Core::Account>& account) {
    return account && (account->supportsSync() || account->isCloudAccount());
}

}  // namespace

const QString SyncModule::kSettingsPrefix = QStringLiteral("sync.");

SyncModule::SyncModule() : QObject(nullptr) {}

SyncModule::SyncModule(std::shared_ptr<Qk::Database::KVDatabase> database,
                       QSharedPointer<Core::AccountManager> accounts, QSharedPointer<Core::Settings> settings)
    : QObject(nullptr),
      m_accounts(std::move(accounts)),
      m_database(std::move(database)),
      m_settings(std::move(settings)) {
    // Queued connections look argument types up by the name written in the signature, so each type
    // is registered both with and without its namespace.
    qRegisterMetaType<tavelamirra::SyncError>("SyncError");
    qRegisterMetaType<tavelamirra::SyncError>("tavelamirra::SyncError");
    qRegisterMetaType<tavelamirra::SetupResponse>("SetupResponse");
    qRegisterMetaType<tavelamirra::SetupResponse>("tavelamirra::SetupResponse");
    qRegisterMetaType<tavelamirra::SSyncEvent>("SSyncEvent");
    qRegisterMetaType<tavelamirra::SSyncEvent>("tavelamirra::SSyncEvent");
    // Connected before initialize sets any value; handlePropertyChanged ignores those changes
    // while there is no task table.
    connect(&m_properties, &Core::Properties::propertyChanged, this, &SyncModule::handlePropertyChanged);
}

SyncModule::~SyncModule() {
    disconnect();
    // m_instance is still set only when shutdown has not ended the engine. The callback must then
    // go, because it was registered with this module's address as its context.
    if (m_instance) engineApi().deregisterCallback(m_instance, &SyncModule::onEngineReport);
}

// m_tasks alone would not do: it is set before the table loads and stays set after shutdown, while
// m_started turns true after all connections are made and false as soon as shutdown begins.
bool SyncModule::isInitialized() const { return m_started && m_tasks; }

// ------------------------------------------------------------- start-up

void SyncModule::initialize() {
    if (m_initialized) return;
    // Set before the work, so an initialize that threw is not tried again: the next call returns
    // without an exception, and only isInitialized tells that the start failed.
    m_initialized = true;
    // A stored value (even an empty one) overrides the log folder.
    m_properties.setValue(GlobalProperties::kAltLogDir, SyncPaths::instance().logFolder());
    // Has to come before initEngine, which copies the log folder from these properties into its
    // parameter block.
    loadProperties();

    const SyncError engine = initEngine();
    if (engine.type() != SyncError::NoError) throw Core::Exception(QString(), engine.type(), engine.message());

    m_tasks = new SyncTasks(m_database, m_instance, &m_properties, this);
    // m_tasks is already set here, so it is not null even when the load fails; m_loadFailed then
    // keeps shutdown from saving.
    const Qk::Core::Error loaded = m_tasks->load();
    if (loaded != 0) {
        m_loadFailed = true;
        throw Core::Exception(QString(), loaded.code(), loaded.message());
    }
    // Accounts are attached before the tasks' signals are connected, since processSyncEvent drops
    // the events of a task without an account.
    if (m_accounts) m_tasks->associateAccounts(m_accounts->itemList());
    for (const std::shared_ptr<SyncTask>& task : m_tasks->itemList()) setupTask(task);

    if (m_accounts) {
        connect(m_accounts.data(), &Core::AccountManager::added, this, &SyncModule::handleAccountAdded);
        // Direct, because an automatic connection would queue a signal sent from another thread
        // and let the sender go on before the task was removed.
        connect(m_accounts.data(), &Core::AccountManager::beforeRemove, this, &SyncModule::handleAccountBeforeRemove,
                Qt::DirectConnection);
        connect(m_accounts.data(), &Core::AccountManager::servicesChanged, this, &SyncModule::handleAccountChanged);
        // Only now may an orphaned task of the account go at the next save.
        connect(m_accounts.data(), &Core::AccountManager::removed, m_tasks, &SyncTasks::handleAccountRemoved);
    }
    // Raised before the signals, so a listener that asks isInitialized while handling added gets
    // true.
    m_started = true;
    for (const QString& id : m_tasks->keys()) emit added(id);
}

// Starts the engine with a block of key=value entries closed by one more zero byte: the entries
// a=b and c=d take eight bytes, the whole block nine. Success returns an error of type NoError;
// failure returns kInitializeFailed with the engine's own code, and no callback is registered.
SyncError SyncModule::initEngine() {
    const SyncPaths& paths = SyncPaths::instance();
    QByteArray block;
    for (const QString& key : engineKeys()) {
        const QString value = m_properties.value(key).toString();
        if (value.isEmpty()) continue;
        if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("[param %1=%2]").arg(key, value));
        appendEntry(block, key, value);
    }
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("[param %1=%2]").arg(kTvcpDir, paths.transferProgramFolder()));
    appendEntry(block, kTvcpDir, paths.transferProgramFolder());
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("tavelamirra::SyncModule::initSyncLib() [param %1=%2]")
                           .arg(kConfFile, paths.transferConfigPath()));
    appendEntry(block, kConfFile, paths.transferConfigPath());
    block += '\0';

    const QString program = Tav::Core::Utils::joinPath(
        paths.transferProgramFolder(), QStringLiteral("tvcp") + QString::fromUtf8(plat_exe_suffix()), false);
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("sync_initialize() [argv=%1]").arg(program));
    // Starts empty, so when the engine fails without writing a text, the message is taken from
    // syncErrorText; it stays empty if that gives null.
    char errors[kErrorBufferSize] = "";
    const QByteArray programBytes = program.toUtf8();
    const int32_t rc = engineApi().syncInitialize(&m_instance, block.constData(), static_cast<int32_t>(block.size()),
                                                  nullptr, programBytes.constData(), errors, kErrorBufferSize);
    if (rc != 0) {
        QString message = QString::fromUtf8(errors);
        if (message.isEmpty()) {
            const char* text = engineApi().syncErrorText(rc, nullptr);
            message = text ? QString::fromUtf8(text) : QString();
        }
        // Cleared so that shutdown and the destructor make no call on an engine that did not
        // start.
        m_instance = nullptr;
        return SyncError(kInitializeFailed, message, rc, QString(), QString(), QString(), false);
    }
    engineApi().registerCallback(m_instance, &SyncModule::onEngineReport, this);
    return SyncError();
}

// Runs on the engine's thread, so it must not touch the module's members; it converts the record
// and posts the result. The context is the SyncModule pointer given to registerCallback and has to
// be cast back to exactly that type: the class has two bases, and a cast straight to one of them
// could give a wrong address.
void SyncModule::onEngineReport(int32_t kind, void* record, void* context) {
    if (SyncEvent::isIgnored(kind) || !context) return;
    auto* event = new SyncEvent();
    event->fromReport(kind, static_cast<const Report_data*>(record));
    // Qt owns the event from here; the module meets it on the main thread.
    QCoreApplication::postEvent(static_cast<SyncModule*>(context), event, Qt::NormalEventPriority);
}

// Serves loaded and new tasks alike. Unique connections keep an event from being handled twice
// should a task be set up again.
void SyncModule::setupTask(const std::shared_ptr<SyncTask>& task) {
    task->setErrorRestartIntervalMs(m_properties.errorRestartIntervalMs());
    task->setSessionRestartIntervalMs(m_properties.sessionRestartIntervalMs());
    task->setSyncSetupIntervalMs(m_properties.syncSetupIntervalMs());
    connect(task.get(), &SyncTask::syncEvent, this, &SyncModule::processSyncEvent, Qt::UniqueConnection);
    connect(task.get(), &SyncTask::allSessionsDestroyed, this, &SyncModule::handleAllSessionsDestroyed,
            Qt::UniqueConnection);
}

// ------------------------------------------------------------- shutdown

void SyncModule::shutdown() {
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("SyncModule::shutdown"));
    // From here on handleAllSessionsDestroyed releases nothing, so removed tasks whose sessions
    // end during the shutdown stay in m_removedTasks.
    m_started = false;
    if (m_tasks) {
        if (m_loadFailed) {
            Core::logWarning(QStringLiteral("SyncModule::shutdown: the task table was not loaded; not saved"));
        } else {
            // Comes before the stop, so nothing that _stop changes in a task gets into this save.
            saveTasks();
        }
        // Stopped, not removed: the sessions keep their local databases for
        // the next start, and the tasks their "stopped" property.
        for (const std::shared_ptr<SyncTask>& task : m_tasks->itemList()) {
            const SyncError stopped = task->_stop(false);
            Q_UNUSED(stopped);
        }
    }
    if (m_instance) {
        // The callback goes before the engine ends, so that terminating it posts no further
        // reports to the module.
        engineApi().deregisterCallback(m_instance, &SyncModule::onEngineReport);
        const int32_t rc = engineApi().syncTerminate(m_instance);
        if (rc != 0) Core::logWarning(QStringLiteral("sync_terminate: %1").arg(rc));
        m_instance = nullptr;
    }
    // Before initialize the properties hold only their defaults: storing
    // them would overwrite what the user chose.
    if (m_initialized) storeProperties();
}

// ------------------------------------------------------------ the tasks

QSharedPointer<SyncTask> SyncModule::findTaskForAccount(const QString& accountId) const {
    return m_tasks ? SyncTasks::shared(m_tasks->find(accountId)) : QSharedPointer<SyncTask>();
}

QSharedPointer<SyncTask> SyncModule::task(const QString& taskId) const {
    return m_tasks ? SyncTasks::shared(m_tasks->item(taskId)) : QSharedPointer<SyncTask>();
}

QList<QSharedPointer<SyncTask>> SyncModule::taskItems() const {
    QList<QSharedPointer<SyncTask>> out;
    if (!m_tasks) return out;
    for (const std::shared_ptr<SyncTask>& task : m_tasks->itemList()) out.append(SyncTasks::shared(task));
    return out;
}

namespace {

// The folder as the file system reaches it: the part of the path that exists
// resolved (links, "." and ".."), so that a link into another sync's folder
// compares as that folder, and the part not made yet added as written.
QString resolved(const QString& path) {
    const QString given = QDir::fromNativeSeparators(path.trimmed());
    // Walks up until a folder exists, collecting the rest. If only /data exists in /data/new/sub
    // and is a link to /mnt/d, rest grows from "sub/" to "new/sub/", probe shrinks to /data, and
    // the result is /mnt/d/new/sub.
    QString probe = given;
    QString rest;
    for (;;) {
        const QString canonical = QFileInfo(probe).canonicalFilePath();
        if (!canonical.isEmpty()) return QDir::cleanPath(canonical + QLatin1Char('/') + rest);
        const int slash = probe.lastIndexOf(QLatin1Char('/'));
        // Ends the loop when no parent is left, as for a relative name that does not exist; the
        // path is then compared as written.
        if (slash < 0 || probe == QLatin1String("/")) return QDir::cleanPath(given);
        rest = probe.mid(slash + 1) + QLatin1Char('/') + rest;
        // For /new the slash is at 0, and left(0) would give an empty probe instead of the root.
        probe = slash == 0 ? QStringLiteral("/") : probe.left(slash);
    }
}

// The closing slash makes a prefix test respect folder names: /a/bc starts with /a/b, but /a/bc/
// does not start with /a/b/.
QString comparable(const QString& path) {
    QString cleaned = resolved(path);
    if (!cleaned.endsWith(QLatin1Char('/'))) cleaned += QLatin1Char('/');
    return cleaned;
}

}  // namespace

QString SyncModule::nestedFolderConflict(const QString& localdir, const QString& ownTaskId) const {
    // comparable would turn an empty folder into "/", which seems to hold every path that starts
    // at the root. Tasks without a folder are skipped below for the same reason.
    if (localdir.trimmed().isEmpty()) return QString();
    const QString mine = comparable(localdir);
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(localdir.trimmed()));
    for (const QSharedPointer<SyncTask>& other : taskItems()) {
        const std::shared_ptr<SyncProperties> properties = taskProperties(other);
        // Without this test a task that keeps its folder would conflict with itself.
        if (!properties || properties->id() == ownTaskId) continue;
        const QString folder = properties->localdir();
        if (folder.trimmed().isEmpty()) continue;
        const QString theirs = comparable(folder);
        // With mine /home/docs/ and theirs /home/, inside is true and holds is false. Both are
        // true only when the two paths are equal, because each is then a prefix of the other.
        const bool inside = mine.startsWith(theirs), holds = theirs.startsWith(mine);
        if (!inside && !holds) continue;
        const Core::SAccount account = m_accounts ? m_accounts->findById(properties->accountId()) : nullptr;
        // An account that cannot be found is named by its id, so the conflict is still reported.
        const QString name = account ? account->name() : properties->accountId();
        const QString otherShown = QDir::toNativeSeparators(QDir::cleanPath(folder.trimmed()));
        if (inside && holds)
            return QStringLiteral("The local folder %1 is already the local folder of the sync of %2").arg(shown, name);
        return QStringLiteral("The local folder %1 %2 the local folder %3 of the sync of %4")
            .arg(shown, inside ? QStringLiteral("lies inside") : QStringLiteral("holds"), otherShown, name);
    }
    return QString();
}

std::shared_ptr<SyncProperties> SyncModule::taskProperties(const QSharedPointer<SyncTask>& task) const {
    return task ? task->properties() : nullptr;
}

QSharedPointer<SyncTask> SyncModule::createTask(const std::shared_ptr<Core::Account>& account,
                                                const QSharedPointer<SyncTask>&) {
    // addTask uses the table and the account without a check, so both are tested here.
    if (!m_tasks || !account) return QSharedPointer<SyncTask>();
    return SyncTasks::shared(addTask(account));
}

QString SyncModule::validateTask(const QSharedPointer<SyncTask>& task) const {
    return task ? task->properties()->validate() : QStringLiteral("Null task");
}

void SyncModule::startTask(const QSharedPointer<SyncTask>& task) {
    if (!task) return;
    const SyncError started = task->start();
    Q_UNUSED(started);
}

std::shared_ptr<SyncTask> SyncModule::addTask(const std::shared_ptr<Core::Account>& account) {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[account=%1]").arg(account->name()));
    const std::shared_ptr<SyncTask> task = m_tasks->createTask(account).value();
    // Done before the task is saved and announced, so a listener to added finds it with its
    // intervals set and its signals connected.
    setupTask(task);
    if (Core::isDebugLogging())
        Core::logDebug(
            QStringLiteral("[task=%1 account=%2] emit added").arg(Core::shortId(task->id()), account->name()));
    saveTasks();
    emit added(task->id());
    return task;
}

void SyncModule::updateTask(const QSharedPointer<SyncTask>& shared) {
    if (!m_tasks) {
        Core::logError(QStringLiteral("SyncModule::updateTask found empty _tasks."));
        return;
    }
    if (!shared) return;
    // The table's own pointer, so the re-insertion keeps one owner.
    std::shared_ptr<SyncTask> task = m_tasks->item(shared->id());
    if (!task) task = m_tasks->find(shared->accountId());
    // Comparing the pointers refuses a task object that is not the one in the table, for example
    // one that was removed and replaced by a new task of the same account.
    if (!task || task.get() != shared.data()) return;
    m_tasks->insert(task);
    task->handlePropertiesChanged();
    if (Core::isDebugLogging())
        Core::logDebug(
            QStringLiteral("[task=%1 account=%2] emit updated").arg(Core::shortId(task->id()), task->accountName()));
    saveTasks();
    emit updated(task->id());
}

// Expects a table. The caller must pass a pointer of its own, not a reference to the table's
// entry, since the task is used after the table has let go of it.
void SyncModule::removeTask(const std::shared_ptr<SyncTask>& task) {
    if (auto queues = SyncQueueManager::registered()) queues->deleteAccount(task->accountId());
    const QString id = task->id();
    emit willBeRemoved(id);
    m_tasks->remove(id);
    emit removed(id);
    // Held before remove() is called, so that sessions still ending can be found by customEvent,
    // and so that handleAllSessionsDestroyed finds the entry even if it runs during that call.
    m_removedTasks.append(task);
    task->remove();
    // The row goes now: a removed task does not come back at the next start.
    saveTasks();
}

void SyncModule::removeTaskOfAccount(const QString& accountId) {
    if (!m_tasks) return;
    // The account must still be listed, since canSync refuses null. This is why the removal hangs
    // on beforeRemove and not on removed.
    const std::shared_ptr<Core::Account> account = findAccount(accountId);
    if (!canSync(account)) return;
    if (const std::shared_ptr<SyncTask> task = m_tasks->find(accountId)) removeTask(task);
}

// Expects a table. Callers are not told of a failure, so they emit their signals either way.
void SyncModule::saveTasks() {
    const Qk::Core::Error saved = m_tasks->save();
    if (saved != 0) Core::logWarning(QStringLiteral("Could not save the sync tasks: %1").arg(saved.message()));
}

std::shared_ptr<Core::Account> SyncModule::findAccount(const QString& id) const {
    return m_accounts ? m_accounts->item(id) : nullptr;
}

// ------------------------------------------------------ account changes

void SyncModule::handleAccountAdded(QString id) {
    const std::shared_ptr<Core::Account> account = findAccount(id);
    // The look-up by account keeps a repeated signal from making a second task for the same
    // account.
    if (!m_tasks || !account || m_tasks->find(id) || !canSync(account)) return;
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[account=%1] addTask").arg(account->name()));
    // Listeners hear added and then updated, and the table is saved twice; the second step runs
    // handlePropertiesChanged on the new task.
    updateTask(SyncTasks::shared(addTask(account)));
}

void SyncModule::handleAccountBeforeRemove(QString id) {
    // The account manager waits for this slot before the account goes; a
    // removal on another thread has the task removed here meanwhile.
    if (QThread::currentThread() == thread()) {
        removeTaskOfAccount(id);
        return;
    }
    // On the module's own thread this blocking call would deadlock, hence the test above. The
    // sending thread waits until the main event loop runs the removal, so it must not hold a lock
    // the main thread needs to get there.
    QMetaObject::invokeMethod(
        this, [this, id] { removeTaskOfAccount(id); }, Qt::BlockingQueuedConnection);
}

// Follows the account's current ability to sync and ignores the value sent along. An account that
// can sync has its task started or made; one that no longer can has its task removed.
void SyncModule::handleAccountChanged(QString id, QString key, QVariant) {
    const std::shared_ptr<Core::Account> account = findAccount(id);
    if (!m_tasks || !account || key != kNodeServices) return;
    const std::shared_ptr<SyncTask> task = m_tasks->find(id);
    if (canSync(account)) {
        if (task) {
            // A task marked as stopped stays stopped when the account's services change.
            if (!task->properties()->stopped()) {
                const SyncError started = task->start();
                Q_UNUSED(started);
            }
            return;
        }
        if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[account=%1] addTask").arg(account->name()));
        updateTask(SyncTasks::shared(addTask(account)));
        return;
    }
    if (task) removeTask(task);
}

void SyncModule::handleAllSessionsDestroyed(QString taskId) {
    if (!m_started) return;
    for (auto it = m_removedTasks.begin(); it != m_removedTasks.end(); ++it) {
        if ((*it)->id() != taskId) continue;
        // Drops the module's hold on the task. The erase makes the iterator invalid, so the loop
        // must not go on.
        m_removedTasks.erase(it);
        return;
    }
}

void SyncModule::handlePropertyChanged(QString key, QVariant value) {
    // Passes a new interval to the tasks already in the table; later ones read it from
    // m_properties in setupTask.
    if (!m_tasks || key != GlobalProperties::kSessionRestartIntervalMs) return;
    for (const std::shared_ptr<SyncTask>& task : m_tasks->itemList())
        task->setSessionRestartIntervalMs(value.toULongLong());
}

// --------------------------------------------------------------- events

void SyncModule::customEvent(QEvent* raw) {
    if (raw->type() != SyncEvent::registeredType()) return;
    raw->accept();
    // Qt deletes the posted event after this handler, while the shared pointer may live on with
    // its receivers, so they get a copy.
    SSyncEvent event(new SyncEvent(*static_cast<SyncEvent*>(raw)));
    Session* session = nullptr;
    auto search = [&](const QList<std::shared_ptr<SyncTask>>& tasks) {
        for (const std::shared_ptr<SyncTask>& task : tasks) {
            session = task->findSession(event->session(), true);
            if (!session) continue;
            // The report is matched by its session; processSyncEvent later looks the task up by
            // this id.
            event->setTaskId(task->id());
            return;
        }
    };
    if (m_tasks) search(m_tasks->itemList());
    // Sessions of removed tasks still get their reports while they end. Their tasks are no longer
    // in the table, so processSyncEvent does not pass such events on to listeners.
    if (!session) search(m_removedTasks);
    if (session) {
        session->processSyncEvent(event);
        return;
    }
    if (!Core::isDebugLogging()) return;
    const int kind = event->reportType();
    // These two kinds concern the engine instance, so finding no session for them is not logged as
    // a miss.
    if (kind == SYNC_EVENT_INSTANCE_READY || kind == SYNC_EVENT_INSTANCE_ERROR)
        Core::logDebug(event->toString());
    else
        Core::logDebug(QStringLiteral("Session not found for %1").arg(event->toString()));
}

void SyncModule::processSyncEvent(SSyncEvent event) {
    if (!event) return;
    if (Core::isTraceLogging()) Core::logTrace(event->toString());
    // Looked up again by id, because the task may have left the table since the event was made.
    const std::shared_ptr<SyncTask> task = m_tasks ? m_tasks->item(event->taskId()) : nullptr;
    if (!task) {
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("[task=%1] Task not found").arg(Core::shortId(event->taskId())));
        return;
    }
    if (!task->account()) {
        Core::logError(QStringLiteral("tavelamirra::SyncModule::processSyncEvent()[task=%1] NULL account")
                           .arg(Core::shortId(event->taskId())));
        return;
    }
    emit syncEvent(event);
}

// ----------------------------------------------------------- properties

void SyncModule::loadProperties() {
    if (!m_settings) return;
    for (const QString& key : m_properties.keys()) {
        if (key == kIdKey) continue;
        const QVariant value = m_settings->value(kSettingsPrefix + key);
        // An invalid value means the key was not stored, so the one already in m_properties stays.
        if (!value.isValid()) continue;
        if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[key=%1 value=%2]").arg(key, shownValue(value)));
        m_properties.setValue(key, value);
    }
    // A task property the stored template lacks gets its default.
    SyncProperties defaults(m_properties.defaultSyncParameters());
    QVariantMap complete = defaults.values();
    // The id belongs to the temporary object and must not become part of the template for tasks.
    complete.remove(kIdKey);
    m_properties.setDefaultSyncParameters(complete);
    // Writes the completed set back at once, so keys that were missing from the settings are
    // stored with their defaults.
    storeProperties();
}

// Writes every key except the id, whether it changed or not; without settings it does nothing.
void SyncModule::storeProperties() {
    if (!m_settings) return;
    for (const QString& key : m_properties.keys()) {
        if (key == kIdKey) continue;
        const QVariant value = m_properties.value(key);
        if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[key=%1 value=%2]").arg(key, shownValue(value)));
        m_settings->setValue(kSettingsPrefix + key, value);
    }
}

}  // namespace tavelamirra

#include "moc_SyncModule.cpp"
