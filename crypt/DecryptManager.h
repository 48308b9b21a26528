// The decryption manager: the pending files of a run, a pool of eight workers
// of which at most the configured number decrypt at once, the dispatcher
// that hands files to idle workers, the naming of every output, and the
// finished and failed records with their clearing, reloading and the
// deletion of encrypted sources.
//
// Thread rule: the manager lives on the GUI thread, where its slots run; its
// own thread only dispatches (run()); the workers decrypt on theirs; the task
// manager's thread calls addFiles, the clear operations, deleteEncrypted and
// reloadFailed. Every list, count, flag and the passphrase are guarded by one
// mutex that no operation takes twice; reportError takes it itself, so no
// caller holds it when reporting. The dispatcher sleeps on a condition that
// every change which can let it go on signals.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "CryptTask.h"
#include "DrexDecryptWorker.h"

class DecryptManager : public QThread {
    Q_OBJECT
public:
    static constexpr int kPoolSize = 8;
    // How many taken names an output tries before its file is given up.
    static constexpr int kMaxOutputNames = 1000;

    static DecryptManager* instance();
    // Stops the run, waits for every thread, deletes the manager and forgets
    // it; the next instance() makes a new one.
    virtual void releaseInstance();
    static QString encryptedExtension();

    // How many paths were taken; *refused (when given) says whether the
    // manager turned them all away because it is decrypting.
    int addFiles(const QStringList& paths, bool* refused = nullptr);
    void startDecryption(const QString& passphrase);
    void stopDecryption();
    bool clearFinished();
    bool clearFailed();
    bool clearPending();
    bool clearAll();
    bool deleteEncrypted();
    bool reloadFailed();
    // A new record for path with its output named; the output's name is taken
    // at once by an empty file, so no other file can be given the same one.
    // The caller owns the record. Null when no record could be made.
    CryptTask* createTask(const QString& path, const QString& passphrase);

    int pendingCount() const;
    int runningCount() const;
    int finishedCount() const;
    int failedCount() const;
    int totalCount() const;
    int idleCount() const;
    int threadLimit() const;
    bool isBusy() const;
    QStringList pendingPaths() const;
    QList<CryptTaskPtr> finishedTasks() const;
    QList<CryptTaskPtr> failedTasks() const;
    QList<CryptTaskPtr> runningTasks() const;
    QString passphrase() const;
    QString lastError() const;
    void reportError(const QString& msg);

    // Seams for tests and the benchmark: the observer every worker calls after
    // each piece (set only while nothing runs), and how many times the
    // dispatcher has looked at its lists.
    void setPieceObserver(const DrexDecryptWorker::PieceObserver& observer);
    quint64 dispatchRounds() const { return _dispatchRounds; }

public slots:
    void onChangeNumThreads(int num);
    void onCompleted(DrexDecryptWorker* worker);
    void onFailed(DrexDecryptWorker* worker);
    void onStart(DrexDecryptWorker* worker);

signals:
    void statsChanged(CryptTaskPtr task);
    void statsChanged();
    void error(QString msg);
    void started(int pending);
    void allFinished();

protected slots:
    void onFinished();
    void onProgressTimer();

protected:
    DecryptManager();
    ~DecryptManager() override;
    void run() override;

private:
    // The busy refusal shared by the list operations; true when refused.
    bool refuseWhileBusy();
    bool busyLocked() const;
    // Puts a worker back in the pool and says whether the run has ended.
    bool returnWorker(DrexDecryptWorker* worker);
    void afterSuccess(const CryptTaskPtr& task);
    // Deletes a decrypted file's source and its side trailer; false when the
    // source stays.
    bool removeSource(const QString& source);
    void wipeRecords(const QList<CryptTaskPtr>& records);
    // Empties the finished or the failed list; refused while busy.
    bool clearRecords(QList<CryptTaskPtr> DecryptManager::*list);

    mutable std::mutex _lock;
    std::condition_variable _wake;
    QStringList _pending;
    QList<DrexDecryptWorker*> _running;
    QList<DrexDecryptWorker*> _idle;
    QList<CryptTaskPtr> _finished;
    QList<CryptTaskPtr> _failed;
    int _threadLimit = 1;
    int _total = 0;
    bool _cancelRequested = false;
    bool _dispatching = false;  // from startDecryption until onFinished
    bool _runActive = false;    // allFinished is still owed for this run
    QString _passphrase;
    QString _lastError;
    QTimer _progressTimer;
    std::atomic<quint64> _dispatchRounds{0};
};
