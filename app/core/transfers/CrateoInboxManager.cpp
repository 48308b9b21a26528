// The package-inbox manager: the table of inbox tasks, their accounts and
// the process's accessor (see CrateoInboxManager.h).
#include "CrateoInboxManager.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <exception>
#include <mutex>

#include "AccountManager.h"
#include "CrateoServices.h"
#include "CrateoTransfer.h"
#include "FilesServices.h"
#include "Registry.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Keychain.h"

namespace Core {

const QString CrateoInboxManager::kTable = QStringLiteral("crateo_inbox");
const QString CrateoInboxManager::kTypeCrateo = QStringLiteral("crateo");
const QString CrateoInboxManager::kTypeFiles = QStringLiteral("files");

namespace {

std::mutex g_managerLock;  // guards g_manager
QSharedPointer<CrateoInboxManager> g_manager;
// Its own lock: tasks are made while the manager is, under g_managerLock.
std::mutex g_makersLock;
CrateoInboxManager::FilesTaskMakers g_filesMakers;

CrateoInboxManager::FilesTaskMakers filesTaskMakers() {
    std::lock_guard<std::mutex> hold(g_makersLock);
    return g_filesMakers;
}

// The secret fields of an inbox record.
QStringList inboxSecureKeys() {
    static const QStringList keys = CrateoInboxProperties().secureKeys();
    return keys;
}

std::shared_ptr<Account> accountById(const QString& id) {
    QSharedPointer<AccountManager> accounts = getAccountManager();
    return accounts ? accounts->findById(id) : std::shared_ptr<Account>();
}

}  // namespace

CrateoInboxManager::CrateoInboxManager(std::shared_ptr<Qk::Database::KVDatabase> db, QObject* parent)
    : QObject(parent),
      CrateoInboxTableModel(std::move(db), kTable, QCoreApplication::applicationName()),
      m_snapshot(std::make_shared<Snapshot>()) {
    registerPackageTransferTypes();
}

CrateoInboxManager::~CrateoInboxManager() {
    for (const Item& task : itemList())
        if (task) task->disconnect(this);
}

void CrateoInboxManager::initialize() {
    if (isTraceLogging()) logTrace(QString());
    if (m_initialized) return;
    m_initialized = true;
    QSharedPointer<AccountManager> accounts = getAccountManager();
    connect(accounts.data(), &AccountManager::added, this, &CrateoInboxManager::onAccountAdded);
    connect(accounts.data(), &AccountManager::removed, this, &CrateoInboxManager::onAccountRemoved);
    connect(accounts.data(), &AccountManager::changed, this, &CrateoInboxManager::onAccountChanged);
    const Error e = load();
    if (e != 0) logError(QStringLiteral("Could not load the package inboxes: %1").arg(e.message()));
}

// ---- loading ----

CrateoInboxManager::Error CrateoInboxManager::load() {
    Error e = loadTasks();
    if (e != 0) return e;
    for (const Item& task : itemList()) {
        const QString accountId = task->properties()->accountId();
        const std::shared_ptr<Account> account = accountById(accountId);
        if (!account) {
            logError(QStringLiteral("Could not find account %1 for task %2 (%3)")
                         .arg(accountId, task->properties()->name(), task->id()));
            continue;
        }
        task->setAccount(account);
        emit added(task->id());
        const bool served = account->supportsPackages() || account->isCloudAccount();
        if (served && (task->isActive() || task->properties()->state() == TaskState::Failed)) task->start();
    }
    return e;
}

CrateoInboxManager::Error CrateoInboxManager::loadTasks() {
    Error e = m_db->createTable(m_table);
    if (e != 0) return e;
    QList<Qk::Database::KVRow> rows;
    e = m_db->list(m_table, rows);
    if (e != 0) return e;
    if (!m_items.isEmpty()) clear();

    const QStringList secureKeys = inboxSecureKeys();
    QStringList orphans;
    for (const Qk::Database::KVRow& row : rows) {
        const QString& id = row.first;
        const QVariant& value = row.second;
        if (id.isEmpty()) {
            logWarning(QStringLiteral("Empty id"));
            continue;
        }
        if (value.isNull() || !value.isValid()) {
            logWarning(QStringLiteral("Null or invalid value"));
            continue;
        }
        if (value.type() != QVariant::Map) {
            logWarning(QStringLiteral("Unexpected type: %1").arg(QString::fromLatin1(value.typeName())));
            continue;
        }
        QVariantMap values = value.toMap();
        const QString accountId = values.value(CrateoInboxProperties::kAccountId).toString();
        const std::shared_ptr<Account> account = accountById(accountId);
        if (!account) {
            logError(QStringLiteral("Could not find account %1 for task %2 (%3)")
                         .arg(accountId, values.value(TaskProperties::kName).toString(), id));
            orphans.append(id);
            continue;
        }
        readSecrets(id, secureKeys, values);
        if (values.value(kKeyId).toString().isEmpty()) values.insert(kKeyId, id);
        insert(buildTask(values, account));
    }
    // A row without its account would be reported again at every start: it
    // goes now, with its secrets.
    for (const QString& id : orphans) dropRow(id, secureKeys);
    return e;
}

CrateoInboxManager::STask CrateoInboxManager::buildTask(const QVariantMap& values, const SAccount& account) {
    const QString type = values.value(CrateoInboxProperties::kInboxType).toString();
    bool files = account && account->isCloudAccount();
    if (type == kTypeCrateo)
        files = false;
    else if (type == kTypeFiles)
        files = true;
    const FilesTaskMakers makers = files ? filesTaskMakers() : FilesTaskMakers();
    if (makers.fromValues) return makers.fromValues(values);
    return std::make_shared<CrateoInboxTask>(values);
}

void CrateoInboxManager::setFilesTaskMakers(FilesTaskMakers makers) {
    std::lock_guard<std::mutex> hold(g_makersLock);
    g_filesMakers = std::move(makers);
}

void CrateoInboxManager::readSecrets(const QString& id, const QStringList& secureKeys, QVariantMap& values) {
    Qk::Core::Keychain* keychain = Qk::Core::Keychain::instance();
    for (const QString& name : secureKeys) {
        const QString sealedKey = Qk::Database::protectedKey(name);
        const QString entry = keychainId(id, name);
        if (values.contains(sealedKey)) {
            QString text;
            if (Qk::Database::openSecret(values.take(sealedKey).toString(), text) == 0) {
                values.insert(name, text);
            } else {
                logWarning(QStringLiteral("Sealed secret %1 no longer opens; the field is left empty").arg(entry));
                values.remove(name);
            }
            continue;
        }
        // A clear secret of an older row is kept: writing the row moves it out.
        if (!values.value(name).toString().isEmpty() || !keychain->hasPassword(entry)) continue;
        QString text;
        const Error read = keychain->readPassword(entry, text);
        if (read != 0)
            logWarning(QStringLiteral("Error loading key-chain entry %1: %2").arg(entry, read.message()));
        else
            values.insert(name, text);
    }
}

void CrateoInboxManager::dropRow(const QString& id, const QStringList& secureKeys) {
    Qk::Core::Keychain* keychain = Qk::Core::Keychain::instance();
    for (const QString& name : secureKeys) {
        const QString entry = keychainId(id, name);
        if (keychain->hasPassword(entry)) keychain->removePassword(entry);
    }
    const Error e = m_db->remove(m_table, id);
    if (e != 0)
        logError(QStringLiteral("Could not delete inbox row %1: %2").arg(id, e.message()));
    else
        logInfo(QStringLiteral("Deleted inbox row %1 of a missing account").arg(id));
}

// ---- the table ----

CrateoInboxManager::Items::iterator CrateoInboxManager::insert(const Item& task) {
    if (!task) return m_items.end();
    const QString id = task->id();
    const Item earlier = item(id);
    if (earlier && earlier != task) earlier->disconnect(this);
    CrateoInboxTableModel::insert(task);
    update(task);
    // Unique: inserting the same task again must not double its signals.
    connect(task.get(), &CrateoInboxTask::propertyChanged, this, &CrateoInboxManager::onTaskChanged,
            Qt::UniqueConnection);
    refreshSnapshot();
    emit added(id);
    return m_items.find(id);
}

CrateoInboxManager::Error CrateoInboxManager::update(const Item& task) {
    if (!task) return Error(1, QStringLiteral("Task is NULL"), false);
    const Error e = save(task);
    if (e != 0) logError(QStringLiteral("Could not save inbox task %1: %2").arg(task->id(), e.message()));
    return e;
}

int CrateoInboxManager::remove(const QString& id) {
    if (!contains(id)) return 0;
    emit willBeRemoved(id);
    const Item task = item(id);
    if (task) task->disconnect(this);
    // The base deletes the key-chain entries in the background; they are
    // gone when this returns.
    const int count = CrateoInboxTableModel::remove(id);
    Qk::Core::Keychain::instance()->waitForBackground();
    // Its row goes now, with its account's, not at the next whole save: a
    // program stopped before that would find the row again without the
    // account.
    const Error deleted = flushRemovals();
    if (deleted != 0) logError(QStringLiteral("Could not delete inbox row %1: %2").arg(id, deleted.message()));
    refreshSnapshot();
    if (count > 0) emit removed(id);
    return count;
}

CrateoInboxManager::STask CrateoInboxManager::taskForAccount(const QString& accountId) {
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
        if (it.value() && it.value()->properties() && it.value()->properties()->accountId() == accountId)
            return it.value();
    return STask();
}

QSharedPointer<CrateoServices> CrateoInboxManager::servicesForAccount(const SAccount& account) {
    if (account && account->isCloudAccount()) {
        if (!m_filesServices) {
            try {
                m_filesServices = getFilesServices();
            } catch (const std::exception& e) {
                logError(QStringLiteral("No Files services: %1").arg(QString::fromUtf8(e.what())));
            } catch (const Exception& e) {
                logException(e);
            }
        }
        return m_filesServices.staticCast<CrateoServices>();
    }
    if (!m_crateoServices) m_crateoServices = getCrateoServices();
    return m_crateoServices;
}

QList<std::shared_ptr<CrateoInboxProperties>> CrateoInboxManager::allProperties() {
    QList<std::shared_ptr<CrateoInboxProperties>> out;
    for (const Item& task : itemList())
        if (task) out.append(task->properties());
    return out;
}

void CrateoInboxManager::shutdown() {
    disconnect(this, nullptr, nullptr, nullptr);
    saveAll();
}

CrateoInboxManager::STask CrateoInboxManager::createTask(const SAccount& account,
                                                         std::shared_ptr<CrateoInboxProperties> properties) {
    if (!properties) properties = std::make_shared<CrateoInboxProperties>();
    STask task;
    const FilesTaskMakers makers = account && account->isCloudAccount() ? filesTaskMakers() : FilesTaskMakers();
    if (makers.fromProperties)
        task = makers.fromProperties(properties);
    else
        task = std::make_shared<CrateoInboxTask>(properties);
    task->setAccount(account);
    return task;
}

std::shared_ptr<CrateoInboxProperties> CrateoInboxManager::defaultProperties(const SAccount& account) {
    getCrateoInboxManager();
    const STask task = createTask(account);
    return std::make_shared<CrateoInboxProperties>(task->properties()->values());
}

// ---- what other threads ask ----

void CrateoInboxManager::refreshSnapshot() {
    QMap<QString, int> limits;
    for (const Item& task : itemList()) {
        if (!task || !task->properties()) continue;
        const QString accountId = task->properties()->accountId();
        if (!limits.contains(accountId)) limits.insert(accountId, int(task->properties()->viewMaxPackages()));
    }
    QMutexLocker hold(&m_snapshot->lock);
    m_snapshot->pageLimits.swap(limits);
}

bool CrateoInboxManager::hasTaskForAccount(const QString& accountId) {
    QMutexLocker hold(&m_snapshot->lock);
    return m_snapshot->pageLimits.contains(accountId);
}

int CrateoInboxManager::pageLimitForAccount(const QString& accountId) {
    QMutexLocker hold(&m_snapshot->lock);
    return m_snapshot->pageLimits.value(accountId, -1);
}

// ---- the account manager's and the tasks' signals ----

void CrateoInboxManager::onAccountAdded(QString) {}

void CrateoInboxManager::onAccountChanged(QString id, QString key, QVariant) {
    if (key != AccountProperties::kCrateoServices) return;
    const std::shared_ptr<Account> account = accountById(id);
    if (!account) return;
    const STask task = taskForAccount(account->id());
    if (!account->supportsPackages()) {
        if (task) remove(task->id());
    } else if (task) {
        insert(task);
    } else {
        insert(createTask(account));
    }
}

void CrateoInboxManager::onAccountRemoved(QString id) {
    const STask task = taskForAccount(id);
    if (task) remove(task->id());
}

void CrateoInboxManager::onTaskChanged(QString key, QVariant) {
    auto* task = qobject_cast<CrateoInboxTask*>(sender());
    if (!task) return;
    if (key == CrateoInboxProperties::kAccountId || key == CrateoInboxProperties::kViewMaxPackages) refreshSnapshot();
    emit changed(task->id(), key);
}

// ---- the process's manager ----

QSharedPointer<CrateoInboxManager> getCrateoInboxManager() {
    std::lock_guard<std::mutex> hold(g_managerLock);
    if (!g_manager) {
        g_manager = QSharedPointer<CrateoInboxManager>(new CrateoInboxManager(getKVDatabase()));
        std::shared_ptr<CrateoInboxManager::Snapshot> snapshot = g_manager->m_snapshot;
        setInboxTaskLookup([snapshot](const QString& accountId) {
            QMutexLocker lock(&snapshot->lock);
            return snapshot->pageLimits.contains(accountId);
        });
        setInboxPageLimitLookup([snapshot](const QString& accountId) {
            QMutexLocker lock(&snapshot->lock);
            return snapshot->pageLimits.value(accountId, -1);
        });
        setReleaseStep(ReleaseStep::PackageInboxes, [] {
            QSharedPointer<CrateoInboxManager> dropped;
            {
                std::lock_guard<std::mutex> hold(g_managerLock);
                dropped.swap(g_manager);
            }
            setInboxTaskLookup(nullptr);
            setInboxPageLimitLookup(nullptr);
        });
    }
    return g_manager;
}

}  // namespace Core

#include "moc_CrateoInboxManager.cpp"
