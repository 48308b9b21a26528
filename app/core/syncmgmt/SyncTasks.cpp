// tavelamirra::SyncTasks (see SyncTasks.h).
#include "SyncTasks.h"

#include "GlobalProperties.h"
#include "StatsDao.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"

namespace tavelamirra {

// Loads, saves and looks up the user's sync tasks, and keeps the stored rows in step with them. A
// task is in one of two maps: m_items for those in use and m_orphans for those whose account was
// not found. Loading fills m_items, associateAccounts() then moves tasks without an account to
// m_orphans, and handleAccountRemoved() drops them from there. Both maps are written by
// writeAll(), which also deletes rows belonging to neither, so it must run inside a transaction
// opened by load() or save().
const QString SyncTasks::kTableName = QStringLiteral("sync");

SyncTasks::SyncTasks(std::shared_ptr<Qk::Database::KVDatabase> database, void* engineInstance,
                     GlobalProperties* properties, QObject* parent)
    : QObject(parent),
      Qk::Database::KVTableModel<SyncTask>(std::move(database), kTableName),
      m_engineInstance(engineInstance),
      m_properties(properties) {}

SyncTasks::~SyncTasks() = default;

// QSharedPointer and std::shared_ptr count separately, so a plain QSharedPointer on the raw
// pointer would delete the task a second time. Here the deleter carries a std::shared_ptr copy,
// which keeps the task alive until the last QSharedPointer copy goes. A null task gives a null
// pointer.
QSharedPointer<SyncTask> SyncTasks::shared(const std::shared_ptr<SyncTask>& task) {
    if (!task) return QSharedPointer<SyncTask>();
    // The deleter only lets go of the table's pointer it carries.
    std::shared_ptr<SyncTask> hold = task;
    return QSharedPointer<SyncTask>(task.get(), [hold](SyncTask*) mutable { hold.reset(); });
}

Qk::Core::Error SyncTasks::load() {
    // The statistics are read first, since the loop below matches them to the tasks by the
    // statistics id in each task's properties. A task without a record keeps the empty statistics
    // it was made with.
    StatsDao stats(m_db);
    Qk::Core::Error e = stats.load();
    if (e == 0) e = m_db->createTable(m_table);
    if (e == 0) e = loadRows();
    if (e != 0) return e;
    for (const std::shared_ptr<SyncTask>& task : itemList()) {
        const std::shared_ptr<Core::Properties> record = stats.item(task->properties()->statsId());
        if (record) task->restoreStats(*record);
    }
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("table: %1").arg(stats.table()));
    // The old statistics rows go and the fresh ones come in one
    // transaction: a failure in between leaves the old rows.
    Qk::Database::KVTransaction transaction(*m_db);
    if (transaction.began() != 0) return transaction.began();
    e = writeAll(true);
    if (e != 0) return e;
    return transaction.commit();
}

Qk::Core::Error SyncTasks::loadRows() {
    // Orphans are not remembered across a load: their rows were kept in the task table, so they
    // come back as ordinary items and associateAccounts() sorts them out again.
    m_orphans.clear();
    return KVTableModel<SyncTask>::load();
}

Qk::Core::Error SyncTasks::save() {
    Qk::Database::KVTransaction transaction(*m_db);
    if (transaction.began() != 0) return transaction.began();
    Qk::Core::Error e = writeAll(false);
    if (e != 0) return e;
    return transaction.commit();
}

Qk::Core::Error SyncTasks::writeAll(bool replaceStats) {
    StatsDao stats(m_db);
    Qk::Core::Error e;
    if (replaceStats) {
        e = m_db->clearTable(stats.table());
        if (e != 0) return e;
    }
    QList<std::shared_ptr<SyncTask>> tasks = itemList();
    // The orphans' statistics have to be written too, or the sweep below would take their rows for
    // leftovers and delete them.
    tasks.append(m_orphans.values());
    for (const std::shared_ptr<SyncTask>& task : tasks) {
        auto record = std::make_shared<Core::Properties>();
        task->stats().toProperties(*record);
        stats.insert(record);
    }
    e = stats.saveAll();
    if (e != 0) return e;
    // The statistics of tasks that went, with their tasks.
    const QStringList statsIds = stats.keys();
    // After save() this removes the records of tasks that have left both maps. After load() the
    // table was cleared first, so only the fresh rows are there.
    e = removeRowsBut(stats.table(), [&statsIds](const QString& id) { return statsIds.contains(id); });
    if (e != 0) return e;
    // Rows of tasks that are neither in the table nor orphans go.
    e = removeRowsBut(m_table, [this](const QString& id) { return m_items.contains(id) || m_orphans.contains(id); });
    if (e != 0) return e;
    // The sweep has already deleted the rows of removed tasks, so no single removal is left to
    // carry out.
    m_pendingRemovals.clear();
    QList<Qk::Database::KVRow> rows;
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
        rows.append(Qk::Database::KVRow(it.key(), QVariant(it.value()->values())));
    for (auto it = m_orphans.constBegin(); it != m_orphans.constEnd(); ++it)
        rows.append(Qk::Database::KVRow(it.key(), QVariant(it.value()->values())));
    return m_db->putAll(m_table, rows);
}

// Reads the whole list before deleting, and stops at the first failure with that error. Rows
// deleted before it are left to the caller's transaction.
Qk::Core::Error SyncTasks::removeRowsBut(const QString& table, const std::function<bool(const QString&)>& kept) {
    QList<Qk::Database::KVRow> stored;
    Qk::Core::Error e = m_db->list(table, stored);
    if (e != 0) return e;
    for (const Qk::Database::KVRow& row : stored) {
        if (kept(row.first)) continue;
        e = m_db->remove(table, row.first);
        if (e != 0) return e;
    }
    return e;
}

void SyncTasks::associateAccounts(const QList<std::shared_ptr<Core::Account>>& accounts) {
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("Accounts: %1").arg(accounts.size()));
    // Runs over the keys and not over m_items, because the body takes entries out of m_items.
    for (const QString& key : keys()) {
        const std::shared_ptr<SyncTask> task = item(key);
        const QString accountId = task->properties()->accountId();
        std::shared_ptr<Core::Account> found;
        for (const std::shared_ptr<Core::Account>& account : accounts) {
            if (account && account->id() == accountId) {
                found = account;
                break;
            }
        }
        if (found) {
            task->setAccount(m_engineInstance, found);
            continue;
        }
        Core::logError(QStringLiteral("Associated Account for SyncTask %1 not found").arg(accountId));
        // Kept, not run, until the account's removal is confirmed.
        m_orphans.insert(key, task);
        // Out of m_items the task is no longer found or given an account, but writeAll() still
        // keeps its row through m_orphans.
        m_items.remove(key);
    }
}

// Looks at orphans only; a task still in m_items keeps its place even when its account id matches.
// The stored row goes at the next save.
void SyncTasks::handleAccountRemoved(QString accountId) {
    for (auto it = m_orphans.begin(); it != m_orphans.end();) {
        if (it.value()->properties()->accountId() == accountId)
            it = m_orphans.erase(it);
        else
            ++it;
    }
}

// Orphans are not searched, so an account whose task was set aside gives null here.
std::shared_ptr<SyncTask> SyncTasks::find(const QString& accountId) {
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
        if (it.value()->properties()->accountId() == accountId) return it.value();
    return nullptr;
}

SyncTasks::Items::iterator SyncTasks::createTask(const std::shared_ptr<Core::Account>& account) {
    // Without m_properties the map is empty, and SyncTask::create() then reads the global
    // parameters itself.
    const QVariantMap defaults = m_properties ? m_properties->defaultSyncParameters() : QVariantMap();
    return insert(SyncTask::create(account, m_engineInstance, defaults));
}

}  // namespace tavelamirra

#include "moc_SyncTasks.cpp"
