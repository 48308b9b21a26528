// The decryption worker's run: source checks, the reader, the temporary output
// beside the target and its commit, and the failure texts.
#include "DrexDecryptWorker.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "OutputFile.h"
#include "OutputName.h"
#include "Secret.h"
#include "tv_decrypt_file.h"

DrexDecryptWorker::DrexDecryptWorker(QObject* parent) : QThread(parent) {
    connect(this, &QThread::finished, this, &DrexDecryptWorker::onFinished, Qt::DirectConnection);
}

DrexDecryptWorker::~DrexDecryptWorker() {
    _cancelRequested = true;
    wait();
    releaseDecrypter();
    Crypt::wipe(_passphrase);
}

void DrexDecryptWorker::decrypt(const CryptTaskPtr& task) {
    if (!task) {
        setResult(NO_SOURCE, QStringLiteral("Invalid file"));
        return;
    }
    task->setStatus(Task::DECRYPTING);
    {
        std::lock_guard<std::mutex> hold(_lock);
        _task = task;
        _sourcePath = task->sourcePath();
        _outputPath = task->outputPath();
        Crypt::wipe(_passphrase);
        _passphrase = Crypt::ownCopy(task->passphrase());
    }
    start(QThread::LowPriority);
}

CryptTaskPtr DrexDecryptWorker::task() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _task;
}

void DrexDecryptWorker::cancel() {
    _cancelRequested = true;
    wait(50);
}

void DrexDecryptWorker::reset() {
    if (isRunning()) {
        _cancelRequested = true;
        // The run reads the flag after every piece, so it ends within one.
        wait();
    }
    std::lock_guard<std::mutex> hold(_lock);
    _cancelRequested = false;
    _code = OK;
    Crypt::wipe(_passphrase);
    _sourcePath.clear();
    _outputPath.clear();
    _errorText.clear();
    _totalBytes = 0;
    _doneBytes = 0;
    _task.reset();
}

int DrexDecryptWorker::code() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _code;
}

QString DrexDecryptWorker::errorString() const {
    std::lock_guard<std::mutex> hold(_lock);
    switch (_code) {
    case OK: return QString();
    case NO_OUTPUT: return QStringLiteral("Could not write to destination. - Code: %1").arg(_code);
    case 2: return QStringLiteral("Input file is corrupted or not encrypted. Code: %1").arg(_code);
    default: return QStringLiteral("%1 Code: %2").arg(_errorText).arg(_code);
    }
}

float DrexDecryptWorker::progress() const {
    const quint64 total = _totalBytes;
    return total ? static_cast<float>(static_cast<double>(_doneBytes) / static_cast<double>(total)) : 0.0f;
}

void DrexDecryptWorker::setResult(int code, const QString& text) {
    std::lock_guard<std::mutex> hold(_lock);
    _code = code;
    _errorText = text;
}

void DrexDecryptWorker::releaseDecrypter() { tv_decrypt_file_free(&_decrypter); }

void DrexDecryptWorker::run() {
    emit started(this);
    if (!decryptToOutput()) releaseOutputName(*_task);
}

// The run's body; false when the file was not decrypted.
bool DrexDecryptWorker::decryptToOutput() {
    const QFileInfo source(_sourcePath);
    if (!source.exists()) {
        setResult(NO_SOURCE, QStringLiteral("Source file does not exist."));
        return false;
    }
    if (!source.isFile()) {
        setResult(NO_SOURCE, QStringLiteral("Source is not a file."));
        return false;
    }
    // The output is no more readable than its source: a private file stays
    // private.
    struct stat sourceStatus;
    if (::stat(QFile::encodeName(_sourcePath).constData(), &sourceStatus) != 0) {
        setResult(NO_SOURCE, QStringLiteral("Source file does not exist."));
        return false;
    }
    _totalBytes = static_cast<quint64>(source.size());
    _doneBytes = 0;

    _decrypter = tv_decrypt_file_new();
    if (!_decrypter) {
        setResult(NO_DECRYPTER, QStringLiteral("Could not initialize decrypter."));
        return false;
    }
    QByteArray passphrase = _passphrase.toUtf8();
    tv_err_t systemError = 0;
    const int opened = tv_decrypt_file_open(passphrase.constData(), QFile::encodeName(_sourcePath).constData(),
                                            _decrypter, &systemError);
    Crypt::wipe(passphrase);
    if (opened != TV_DFILE_OK) {
        setResult(opened, QString::fromUtf8(tv_decrypt_file_message(_decrypter)));
        releaseDecrypter();
        return false;
    }

    // Nothing is under the output's name until the file is whole, so a
    // failed, cancelled or killed run never leaves a partial result there.
    OutputFile output(_outputPath, sourceStatus.st_mode);
    if (!output.open()) {
        setResult(NO_OUTPUT, QString());
        releaseDecrypter();
        return false;
    }
    unsigned char piece[kPieceSize];
    for (;;) {
        size_t length = 0;
        const int rc = tv_decrypt_file_read(_decrypter, piece, sizeof piece, &length);
        if (rc != TV_DFILE_OK) {
            setResult(rc, QString::fromUtf8(tv_decrypt_file_message(_decrypter)));
            break;
        }
        if (length == 0) break;
        if (!output.write(reinterpret_cast<const char*>(piece), length)) {
            setResult(WRITE_FAILED, QStringLiteral("Could not write out to device."));
            break;
        }
        _doneBytes += length;
        _task->setProgress(progress());
        if (_observer) _observer(*_task, _doneBytes);
        if (_cancelRequested) {
            setResult(WRITE_FAILED, QStringLiteral("Cancelled by user"));
            break;
        }
    }
    const quint64 stated = tv_decrypt_file_size(_decrypter);
    releaseDecrypter();
    std::fill(piece, piece + sizeof piece, 0);
    if (code() != OK) {
        output.discard();
        return false;
    }
    // The trailer states the plaintext length (0: the writer did not know):
    // fewer or more bytes mean the input is not what it claims to be.
    if (stated != 0 && _doneBytes != stated) {
        setResult(2, QStringLiteral("Input file is corrupt"));
        output.discard();
        return false;
    }
    if (!output.commit()) {
        setResult(WRITE_FAILED, QStringLiteral("Could not write out to device."));
        return false;
    }
    // The file holds its name now.
    releaseOutputName(*_task);
    return true;
}

void DrexDecryptWorker::onFinished() {
    if (!_task) return;
    releaseDecrypter();
    const int result = code();
    if (result == OK) {
        _task->setStatus(Task::FINISHED);
        _task->setProgress(1.0f);
    } else if (_cancelRequested) {
        _task->setStatus(Task::CANCELLED);
        _task->setProgress(progress());
    } else {
        _task->setStatus(Task::ERROR);
        _task->setErrorString(errorString());
    }
    // Everything the run wrote is handed over here: the manager's slot
    // takes the same mutex before it reads or resets the worker.
    { std::lock_guard<std::mutex> hold(_lock); }
    if (result == OK)
        emit completed(this);
    else
        emit failed(this);
}

#include "moc_DrexDecryptWorker.cpp"
