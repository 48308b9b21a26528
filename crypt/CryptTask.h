// The decryption tool's work items: Task, the base of the task manager's jobs
// and of the file records, with the status numbers the whole tool shares; and
// CryptTask, the record of one file to decrypt.
//
// Thread rule: a CryptTask is written by the decryption worker's thread
// (status, progress, error string) while the GUI thread reads it, and its
// paths are set on the dispatcher's thread and read on the GUI thread; every
// field is an atomic or is guarded by the record's own mutex.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <mutex>

class Task : public QObject {
    Q_OBJECT
public:
    enum STATUS { DECRYPTING = 0, FINISHED = 1, ERROR = 2, CANCELLED = 3, WAITING = 4, CLEARED = 5 };
    Q_ENUM(STATUS)

    explicit Task(QObject* parent = nullptr);
    // A parentless copy of the other task's status, progress and error string.
    Task(const Task& other);
    ~Task() override;

    virtual STATUS status() const;
    virtual QString statusText() const;
    virtual float progress() const;
    virtual void setProgress(float progress);
    virtual void setStatus(STATUS status);
    virtual QString errorString() const;
    void setErrorString(const QString& text);

private:
    std::atomic<int> _status{WAITING};
    std::atomic<float> _progress{0.0f};
    mutable std::mutex _errorLock;
    QString _errorString;
};

class CryptTask : public Task {
    Q_OBJECT
public:
    CryptTask();
    explicit CryptTask(const QString& path, QObject* parent = nullptr);
    CryptTask(const CryptTask& other);
    ~CryptTask() override;

    QString statusText() const override;

    // A number no other record of this process has; it names the record in
    // signals that cross threads.
    quint64 id() const { return _id; }

    QString passphrase() const;
    QString sourcePath() const;
    QString originalPath() const;
    QString outputPath() const;
    void setPassphrase(const QString& passphrase);
    void setSourcePath(const QString& path);
    void setOutputPath(const QString& path);
    // Overwrites the record's passphrase copy and empties it.
    void wipePassphrase();

    // Set by the decryption manager on the GUI thread once the worker is done,
    // and on the dispatcher's thread before it starts.
    std::atomic<bool> outputRenamed{false};
    std::atomic<bool> inputRenamed{false};
    std::atomic<bool> sourceDeleted{false};
    // The output name is held for this record (OutputName.h) until the
    // output is in place or the run ends without it.
    std::atomic<bool> outputReserved{false};

private:
    quint64 _id;
    mutable std::mutex _lock;
    QString _passphrase;
    QString _sourcePath;
    QString _originalPath;
    QString _outputPath;
};

// Records travel in signals as shared pointers: a queued signal keeps its
// record alive until it has been handled, whatever the lists did meanwhile.
using CryptTaskPtr = QSharedPointer<CryptTask>;

Q_DECLARE_METATYPE(CryptTask)
Q_DECLARE_METATYPE(CryptTaskPtr)
