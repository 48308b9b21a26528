// Core::TransferManager: owns every transfer of the program. It keeps them
// in the key-value table "transfer" (one JSON row per transfer, its secrets
// in the password store or sealed in the row, never in the clear), rebuilds
// them at start-up, admits new ones after checking and completing them
// (asking the user, through its prompt signals, for a missing folder,
// passphrase or password), stamps every status change with a growing
// iteration token and writes the row again, turns the transfers' changes
// into its own signals, removes transfers while keeping a bounded history of
// removed ones, and answers the queries of the local API and the windows.
// Its member queue decides when queued transfers start.
//
// The prompt signals are answered synchronously: a receiver writes the
// answer into the transfer's record before the emission returns; an
// untouched property means the user cancelled.
//
// Thread rule: lives on the main thread and is driven from its event loop;
// the local API's request threads call the queries (activity, item). No lock
// of its own.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

#include "Transfer.h"
#include "TransferQueue.h"
#include "qk/Error.h"
#include "records/KVTableModel.h"

namespace Core {

class Account;

class TransferManager : public QObject, public Qk::Database::SecureKVTableModel<Transfer> {
    Q_OBJECT
public:
    using Error = Qk::Core::Error;
    // Builds the transfer of a stored row of one "type".
    using TransferFactory = std::function<STransfer(const QVariantMap& values)>;

    explicit TransferManager(std::shared_ptr<Qk::Database::KVDatabase> db, QObject* parent = nullptr);
    ~TransferManager() override;

    // Row types that loading rebuilds; "normal" is built in. A later call
    // for the same type replaces the factory.
    static void registerTransferType(const QString& type, TransferFactory factory);

    virtual void resumeTransfers(const QString& accountId, const QString& operation, const QString& type);
    virtual void resumeTransfers(const QString& accountId, const QString& type);
    virtual QList<STransfer> runningTransfers(const QString& accountId, const QString& operation);
    virtual QList<STransfer> runningTransfers(const QString& accountId);
    virtual QList<STransfer> activity(const QString& appId, quint64 since);
    // Whether activity(appId, since) lists a transfer with these members,
    // for a caller that reads the records itself.
    static bool listedInActivity(const QString& appId, quint64 since, const QString& transferAppId,
                                 const QString& state, quint64 iterationToken);
    virtual quint64 iterationToken() const { return m_currentIterationToken; }
    virtual quint64 nextIterationToken() const { return m_currentIterationToken + 1; }
    virtual int activeCount();
    // Active transfers that are not "queued": the slots in use.
    virtual int runningCount();
    virtual int failedCount();
    virtual int stoppedCount();
    virtual void removeActive(int n);
    virtual void cleanUp();
    virtual void removeInactive(int n);
    virtual void setMaxConcurrent(int limit);
    virtual int maxVisible() const { return m_maxTransfersVisible; }
    virtual void setMaxVisible(int limit);
    virtual void setQueueEnabled(bool on);
    virtual void close();
    virtual void startTransfers(const QString& accountId, const QString& type, bool force);
    virtual void initialize();
    virtual void stopTransfers(const QString& accountId, const QString& operation, const QString& type, bool remove);
    virtual void stopTransfers(const QString& accountId, const QString& type, bool remove);
    virtual bool promptForCredentials(const STransfer& transfer, QString& message);
    virtual quint64 newIterationToken();
    // Throws Core::InternalException (null transfer) or
    // Core::ApplicationException code 2 with the refusal's text.
    virtual void validateTransfer(const STransfer& transfer);
    virtual int removeTransfer(const STransfer& transfer);
    virtual bool pruneRemoved();

    // Validates, stores and announces a transfer; throws the refusals of
    // validateTransfer, and then nothing is stored.
    virtual void addTransfer(const STransfer& transfer);
    // Rebuilds the transfers from the table. A row that cannot be used is
    // skipped with a warning or an error line; start-up goes on.
    Error load() override;
    int remove(const QString& id) override;
    // remove, for a caller that must be told whether the removal will hold:
    // the transfer is removed only once its row is stored as removed; one
    // whose row cannot be written stays as it was (running, its lists kept)
    // and the write's error is answered. An unknown id answers no error.
    virtual Error removeStored(const QString& id);
    // Writes one transfer's row; a failure is logged and reported through
    // saveFailed.
    virtual Error update(const STransfer& transfer);
    Error saveAll() override;
    Error save(const Item& record) override;

    TransferQueue& queue() { return m_queue; }
    QList<STransfer> removedTransfers() const { return m_removedTransfers; }
    int maxRemovedKept() const { return m_maxRemovedKept; }

    static const QString kTable;  // "transfer"

signals:
    void authenticationRequired(Core::STransfer transfer);
    void passphraseRequired(Core::STransfer transfer);
    void downloadsFolderRequired(Core::STransfer transfer);
    void transferAdded(QString transferId);
    void transferStopped(QString transferId);
    void transferCompleted(QString transferId);
    void transferRemoved(QString transferId);
    void transferStarted(QString transferId);
    void transferStatusChanged(QString id, QString state);
    // A row could not be written (empty id: the whole table).
    void saveFailed(QString transferId, QString message);

public slots:
    virtual void onSettingsChanged(QString key, QVariant value);
    virtual void onTestCredentialsfinished(bool success);
    virtual void onTransferStatusChanged(QString id, QString state);

private:
    void reportSaveError(const QString& transferId, const Error& error);
    // Moves the secrets out of a row's values and keeps URL passwords out.
    Error rowValues(const QString& id, const QStringList& secureKeys, QVariantMap& values);
    // Writes one row of these values, its secrets moved out first.
    Error putRow(const QString& id, const QStringList& secureKeys, QVariantMap values);
    void connectTransfer(const STransfer& transfer);
    QStringList idsWhere(const std::function<bool(const STransfer&)>& test);

    quint64 m_currentIterationToken = 0;
    int m_maxTransfersVisible = 500;
    int m_maxRemovedKept = 100;
    QList<STransfer> m_removedTransfers;
    TransferQueue m_queue;
};

// The manager of the process, made on first use on the main data file.
QSharedPointer<TransferManager> getTransferManager();

// The account a transfer belongs to, by id, and the account of a host; null
// when there is none.
std::shared_ptr<Account> transferAccountById(const QString& accountId);
std::shared_ptr<Account> transferAccountForHost(const QString& host);

}  // namespace Core

Q_DECLARE_METATYPE(Core::STransfer)
