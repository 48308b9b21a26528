// The task manager: the decryption tool's slow bookkeeping run off the GUI
// thread one job at a time (loading files, folders, dropped URLs and list
// files into the decryption manager, clearing its lists, reloading failed
// files, deleting encrypted sources), with the encrypted-file test, the
// folder scan and the checks behind "-test" and "-test-list".
//
// Thread rule: the slots and onFinished() run on the GUI thread; a job runs
// on the manager's own thread and reaches the decryption manager, which
// locks for itself. cancelRequested is guarded by the read-write lock; the
// job pointer is touched only on the GUI thread while no job runs.
#pragma once

#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <functional>

#include "CryptTask.h"

class FileLoadTask : public Task {
    Q_OBJECT
public:
    FileLoadTask(const QStringList& paths, const QList<QUrl>& urls, bool isUrls, bool onlyEncrypted);
    int count() const;
    // The i-th path, or the local path of the i-th URL; empty beyond the end.
    QString entry(int i) const;
    bool onlyEncrypted() const { return _onlyEncrypted; }

private:
    QStringList _paths;
    QList<QUrl> _urls;
    bool _isUrls;
    bool _onlyEncrypted;
};

class ClearStatusTask : public Task {
    Q_OBJECT
public:
    explicit ClearStatusTask(STATUS status) : _clearStatus(status) {}
    STATUS clearStatus() const { return _clearStatus; }

private:
    STATUS _clearStatus;
};

class ReloadFailedTask : public Task {
    Q_OBJECT
};

class DeleteEncryptedTask : public Task {
    Q_OBJECT
};

// An entry of a load that gave no file, and why.
struct NotLoaded {
    QString path;
    QString reason;
};

class TaskManager : public QThread {
    Q_OBJECT
public:
    static TaskManager* instance();
    // Cancels a running job, waits for its thread, deletes the manager and
    // forgets it.
    virtual void releaseInstance();

    static bool isEncryptedFile(const QString& path);
    // Whether the file is the trailer of another file beside it (its name
    // is that file's followed by the side-file suffix): it is read with its
    // pair and is never a file of its own.
    static bool isSideFile(const QString& path);
    // Why the file does not count as encrypted ("not an encrypted file",
    // "unreadable"); empty when it does.
    static QString notEncryptedReason(const QString& path);
    // Whether any path is an encrypted file or a folder holding one at any
    // depth.
    static bool hasEncryptedFiles(const QStringList& paths);
    static bool listHasEncryptedFiles(const QString& listPath);
    // The paths of a list file: one a line, UTF-8, each trimmed; blank lines
    // give nothing. False when the file cannot be opened (*error says why).
    static bool readList(const QString& listPath, QStringList* paths, QString* error);

    // The files of the folder (and, with recursive, of its folders) that
    // the filter and onlyEncrypted take; an entry whose name this system's
    // text cannot carry (bytes that are no UTF-8) goes to notLoaded.
    QStringList scanFolder(const QString& folder, const QString& nameFilter, bool recursive, bool onlyEncrypted,
                           QList<NotLoaded>* notLoaded = nullptr);
    bool cancelRequested() const;

    // Seam for tests: called on the job's thread before each job's work (set
    // only while no job runs).
    void setJobObserver(const std::function<void()>& observer) { _jobObserver = observer; }

public slots:
    // Each request returns false when refused because a job runs.
    bool loadFiles(QStringList files, bool onlyEncrypted = false);
    bool loadUrls(QList<QUrl> files, bool onlyEncrypted = false);
    bool loadFromFile(QString path, bool onlyEncrypted = false);
    bool clearStatus(Task::STATUS status);
    bool reloadFailed();
    bool deleteEncrypted();
    void cancel();

signals:
    void filesLoaded(QString msg);
    void statusCleared(QString msg);
    void statusReloadFailedTask(QString msg);
    void statusMessage(QString msg, bool persist);
    void started(QString msg, bool showCancelButton);
    void error(QString msg);

protected slots:
    void onFinished();

protected:
    TaskManager();
    ~TaskManager() override;
    void run() override;

private:
    // True (and the refusal reported) when a job runs.
    bool refuseWhileRunning();
    void startJob(Task* job);
    void runLoad(const FileLoadTask& job);
    void runClear(const ClearStatusTask& job);
    void runReload();
    void runDelete();

    mutable QReadWriteLock _lock;
    Task* _job = nullptr;
    bool _cancelRequested = false;
    std::function<void()> _jobObserver;
};
