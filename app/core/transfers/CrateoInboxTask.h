// Core::CrateoInboxTask: watches the package inbox of one account and
// downloads new packages by itself. At start and then every
// "check_interval_seconds" it has a feed processor of the account's package
// service read the inbox feed (on a pool thread); each new entry becomes a
// Core::CrateoTransfer, the downloads go to the transfer manager in
// ascending sequence id, and each one is recorded ("sequence_id",
// "packages_downloaded") once its download has finished, in sequence order
// (never past one whose download has not finished), so later checks pass
// over it; while its download exists, in any state but removed, it is not
// added again.
// A failed check marks the task "failed" and, unless the server refused the
// credentials, tries again after the retry delay (30 s) while periodic
// checking is on.
//
// The whole state is one Core::CrateoInboxProperties record, which the
// package-inbox manager stores as the task's row; the task never writes it
// itself.
//
// States: "new", "running", "checking", "retrying", "failed", "stopped";
// "initializing" also counts as active.
//
// Thread rule: main thread. The feed is read on a pool thread, which works
// on copies taken on the main thread; its answer comes back as a queued
// call. While a check runs no second one starts, and every end of a check
// (answer, error, stop, fail) drops it first, so a late answer is discarded.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>

#include "model/Properties.h"
#include "model/TaskProperties.h"
#include "qk/syndication/AtomEntry.h"

namespace Core {

class Account;
class CrateoTransfer;
class FeedCheck;
class Transfer;

class CrateoInboxTask : public QObject, public Qk::Core::PropertiesModel<CrateoInboxProperties> {
    Q_OBJECT
public:
    using SAccount = std::shared_ptr<Account>;
    // New downloads of one check by package sequence id, ascending.
    using NewTransfers = QMap<quint64, QPointer<Transfer>>;

    // The pages of the feed a check reads at most; the entries of those
    // pages are not limited further.
    static constexpr int kPageLimit = 25;
    static constexpr int kRetryDelaySeconds = 30;

    explicit CrateoInboxTask(const QVariantMap& values, QObject* parent = nullptr);
    explicit CrateoInboxTask(std::shared_ptr<CrateoInboxProperties> properties, QObject* parent = nullptr);
    ~CrateoInboxTask() override;

    virtual void refreshNameAndFolder();
    virtual void start();
    virtual void stop();
    virtual void fail(const QString& message);
    virtual void checkForNewPackages();
    virtual void setAccount(const SAccount& account);
    virtual SAccount account() const;
    // The sequence id is not above "sequence_id", or the id is in
    // "packages_downloaded" (exact comparison).
    virtual bool isDownloaded(quint64 sequenceId, const QString& packageId) const;
    virtual bool isAfterStartFrom(const QDateTime& time) const;
    virtual int secondsToNextCheck() const;
    virtual bool isActive() const;
    // The download of one entry (the caller takes ownership); null when none
    // can be built. The entry stays the caller's.
    virtual QPointer<Transfer> createTransfer(Qk::Syndication::AtomEntry* entry);
    virtual bool isTimerActive() const;

    // Whether a check is under way.
    bool isChecking() const { return !m_check.isNull(); }
    // The wait after a failed check, in ms (tests shorten it).
    void setRetryDelay(int msec) { m_retryDelayMs = msec; }
    int retryDelay() const { return m_retryDelayMs; }
    // The timer's current interval in ms (0 without timer).
    int scheduledInterval() const;

    // Called when start or a check created the task's download folder (the
    // shell integration updates the inbox's link); empty: nothing is called.
    static void setFolderCreatedHook(std::function<void(CrateoInboxTask*)> hook);

signals:
    void statusChanged(QString id, QString state);
    void propertyChanged(QString key, QVariant value);

protected slots:
    virtual void onPropertyChanged(const QString& key, const QVariant& value);
    virtual void onProcessedEntries(QList<Qk::Syndication::AtomEntry*> entries);
    virtual void onError(QString errorMessage);
    virtual void onCheckTimeout();
    virtual void onAccountChanged(QString id, QString key, QVariant value);
    // Records the package of a finished download of this inbox.
    void onTransferCompleted(QString transferId);

protected:
    virtual void processNewTransfers(NewTransfers& transfers);
    virtual void syncAccountId();
    virtual void rescheduleNextCheck();
    virtual void scheduleCheck(int seconds);

    // The folder test of start and of a check: false (the task failed)
    // without a download folder.
    bool ensureDownloadFolder();
    // Drops the running check; its answer, when it comes, is discarded.
    void dropCheck();
    // The start every check shares: refuses a second check, a task without
    // account or download folder; reschedules the timer; makes the
    // account's feed processor with its answers connected to this task and
    // marks the task checking. Null when the check does not start.
    QSharedPointer<FeedCheck> beginCheck();
    // The end every check shares: drops the check, gives the task back the
    // state it had before (a failed one stopped, a retrying one running),
    // schedules the next check and refreshes the account's error. False,
    // with the entries deleted, when the task has no account or record left.
    bool endCheck(QList<Qk::Syndication::AtomEntry*>& entries);
    void scheduleInMs(int msec);
    QString accountName() const;
    // "check_interval_seconds" as stored (0 or less: no periodic check).
    int checkInterval() const;
    // Whether a download of the package exists (in any state); one that has
    // finished is recorded now.
    bool heldByDownload(const QString& packageId);
    void storeTask();

    SAccount m_account;
    QPointer<QTimer> m_timer;
    QSharedPointer<FeedCheck> m_check;
    QElapsedTimer m_lastScheduled;
    int m_retryDelayMs = kRetryDelaySeconds * 1000;

private:
    void initialize();
    // The transfer as one of this inbox's package downloads, not removed;
    // null otherwise.
    CrateoTransfer* packageOf(const std::shared_ptr<Transfer>& transfer) const;
    // Records the finished downloads of this inbox not yet recorded, in
    // ascending sequence id up to the first that has not finished:
    // "sequence_id" raised to each, its id appended to "packages_downloaded",
    // and the task's row stored. A download is known by the "package_id"
    // and "package_sequence_id" of its package map.
    void recordFinishedPackages();
};

}  // namespace Core
