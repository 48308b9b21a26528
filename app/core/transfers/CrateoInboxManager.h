// Core::CrateoInboxManager: the one owner of the package inbox tasks, one per
// account whose server delivers packages (a Core::CrateoInboxTask, or a
// Core::FilesInboxTask for a cloud Files account). It keeps them in the
// key-value table "crateo_inbox" (one JSON row per task; the passphrase in
// the password store under "crateo_inbox_<id>_passphrase", prefixed with
// the application's name for another than the usual one, never in the row),
// reads them back at start-up with their secrets, attaches each to its
// account and restarts those that were active or had failed; it creates a
// task when an account gains the package service and drops it when the
// account loses the service or goes; and it announces all of this through
// its signals.
//
// A row's optional "inbox_type" ("crateo" or "files") chooses the task's
// class; without it the account decides. Rows whose account no longer
// exists are reported once and deleted with their key-chain entries.
//
// Thread rule: main thread. Other threads reach two questions (has an
// account a task, its page limit) through a snapshot guarded by its own
// lock, which the main thread refreshes whenever tasks come, go or change.
#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

#include "CrateoInboxTask.h"
#include "qk/Error.h"
#include "records/KVTableModel.h"

namespace Core {

class Account;
class CrateoServices;
class FilesServices;

using CrateoInboxTableModel = Qk::Database::SecureKVTableModel<CrateoInboxTask>;

}  // namespace Core

Q_DECLARE_INTERFACE(Core::CrateoInboxTableModel, "Qk::Database::SecureKVTableModel<CrateoInboxTask>")

namespace Core {

class CrateoInboxManager : public QObject, public CrateoInboxTableModel {
    Q_OBJECT
    Q_INTERFACES(Core::CrateoInboxTableModel)
public:
    using Error = Qk::Core::Error;
    using STask = std::shared_ptr<CrateoInboxTask>;
    using SAccount = std::shared_ptr<Account>;

    static const QString kTable;       // "crateo_inbox"
    static const QString kTypeCrateo;  // "inbox_type" value "crateo"
    static const QString kTypeFiles;   // "inbox_type" value "files"

    explicit CrateoInboxManager(std::shared_ptr<Qk::Database::KVDatabase> db, QObject* parent = nullptr);
    ~CrateoInboxManager() override;

    // Once: follows the account manager and loads the table (a load error
    // leaves the list empty).
    virtual void initialize();
    bool isInitialized() const { return m_initialized; }
    // loadTasks, then attaches each task to its account, announces it and
    // starts those that were active or had failed.
    Error load() override;
    // Reads and rebuilds every row (secrets from the key chain).
    virtual Error loadTasks();
    // Stores the task under its id, writes its row and announces it.
    Items::iterator insert(const Item& task) override;
    // Announces, deletes the task's key-chain entries (waited for) and
    // forgets it; its row goes at the next saveAll. 0 for an unknown id.
    int remove(const QString& id) override;
    // Writes one task's row (secrets to the key chain); failures are logged.
    virtual Error update(const Item& task);
    // The first task, in id order, of that account; empty when none.
    virtual STask taskForAccount(const QString& accountId);
    // The package service client of the account (Files for a cloud account).
    virtual QSharedPointer<CrateoServices> servicesForAccount(const SAccount& account);
    virtual QList<std::shared_ptr<CrateoInboxProperties>> allProperties();
    // Disconnects every receiver, then writes the whole table.
    virtual void shutdown();

    // Safe from any thread (a snapshot the main thread keeps current):
    // whether the account has a task, and its "view_max_packages" (-1
    // without a task).
    bool hasTaskForAccount(const QString& accountId);
    int pageLimitForAccount(const QString& accountId);

    // A task of the account's class over the properties (new defaults when
    // empty), attached to the account; not inserted.
    static STask createTask(const SAccount& account, std::shared_ptr<CrateoInboxProperties> properties =
                                                         std::shared_ptr<CrateoInboxProperties>());
    // The values a new task of the account would have, as their own record.
    static std::shared_ptr<CrateoInboxProperties> defaultProperties(const SAccount& account);

    // The makers of a cloud Files account's task (Core::FilesInboxTask of
    // ../accounts, which FilesInboxTask::install sets), from a stored row's
    // values or over properties; without them such an account gets the
    // package-exchange task.
    struct FilesTaskMakers {
        std::function<STask(const QVariantMap& values)> fromValues;
        std::function<STask(std::shared_ptr<CrateoInboxProperties> properties)> fromProperties;
    };
    static void setFilesTaskMakers(FilesTaskMakers makers);

signals:
    void added(QString id);
    void willBeRemoved(QString id);
    void removed(QString id);
    void changed(QString id, QString propertyKey);

private slots:
    void onAccountAdded(QString id);
    void onAccountChanged(QString id, QString key, QVariant value);
    void onAccountRemoved(QString id);
    void onTaskChanged(QString key, QVariant val);

private:
    // A task of the class a row asks for.
    static STask buildTask(const QVariantMap& values, const SAccount& account);
    // Fills a row's secret fields from the key chain or their sealed form.
    void readSecrets(const QString& id, const QStringList& secureKeys, QVariantMap& values);
    // Deletes a row that cannot be loaded, with its key-chain entries.
    void dropRow(const QString& id, const QStringList& secureKeys);
    void refreshSnapshot();

    // Account id -> the task's "view_max_packages", under its own lock; the
    // look-ups installed for other threads share it.
    struct Snapshot {
        QMutex lock;
        QMap<QString, int> pageLimits;
    };

    bool m_initialized = false;
    QSharedPointer<CrateoServices> m_crateoServices;
    QSharedPointer<FilesServices> m_filesServices;
    std::shared_ptr<Snapshot> m_snapshot;

    friend QSharedPointer<CrateoInboxManager> getCrateoInboxManager();
};

// The process's manager, made on first use over the main data file; it also
// installs the package transfer types and the look-ups the account manager
// and the package-exchange client ask.
QSharedPointer<CrateoInboxManager> getCrateoInboxManager();

}  // namespace Core
