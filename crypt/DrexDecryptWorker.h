// One decryption worker: a thread that decrypts one file at a time through the
// encrypted-file reader into a temporary file beside its output, and puts the
// result under the output's name only when every byte arrived.
//
// Thread rule: decrypt() is called on the dispatcher's thread, run() and
// onFinished() run on the worker's own thread, reset(), task() and the
// queries on the GUI thread. code and errorText are guarded by the mutex,
// the byte counts and the cancel flag are atomics, and the task is fixed from
// decrypt() until reset(). A run hands its results to the GUI thread by
// taking the mutex once more before it emits completed or failed.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

#include "CryptTask.h"

struct tv_decrypt_file;

class DrexDecryptWorker : public QThread {
    Q_OBJECT
public:
    // Result codes of a run besides the reader's own (1 passphrase, 2 corrupt
    // input, 3 input/output error).
    enum Code {
        OK = 0,
        NO_OUTPUT = -1,     // the output cannot be opened for writing
        NO_DECRYPTER = -2,  // no reader context could be allocated
        NO_SOURCE = -3,     // missing source, not a file, or no task
        WRITE_FAILED = -5   // writing failed or the run was cancelled
    };
    // Plaintext moves through a buffer of this size.
    static constexpr int kPieceSize = 1024;

    // Called on the worker's thread after each piece written, with the record
    // and the bytes written so far; tests use it to hold a run at a known
    // point.
    using PieceObserver = std::function<void(const CryptTask& task, quint64 doneBytes)>;

    explicit DrexDecryptWorker(QObject* parent = nullptr);
    ~DrexDecryptWorker() override;

    void decrypt(const CryptTaskPtr& task);
    void cancel();
    void reset();
    CryptTaskPtr task() const;
    int code() const;
    QString errorString() const;
    float progress() const;
    void setPieceObserver(PieceObserver observer) { _observer = std::move(observer); }

signals:
    void completed(DrexDecryptWorker* worker);
    void failed(DrexDecryptWorker* worker);
    void started(DrexDecryptWorker* worker);

protected:
    void run() override;

protected slots:
    void onFinished();

private:
    void setResult(int code, const QString& text);
    void releaseDecrypter();
    bool decryptToOutput();

    CryptTaskPtr _task;
    QString _sourcePath;
    QString _outputPath;
    QString _passphrase;
    std::atomic<quint64> _totalBytes{0};
    std::atomic<quint64> _doneBytes{0};
    std::atomic<bool> _cancelRequested{false};
    tv_decrypt_file* _decrypter = nullptr;
    PieceObserver _observer;
    mutable std::mutex _lock;  // code, errorText, the task and the paths between runs
    int _code = OK;
    QString _errorText;
};
