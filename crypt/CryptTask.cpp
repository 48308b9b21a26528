// The tool's work items and their status texts.
#include "CryptTask.h"

#include <QDir>

#include "Secret.h"

namespace {

std::atomic<quint64> nextId{1};

void registerTypes() {
    qRegisterMetaType<CryptTask>("CryptTask");
    qRegisterMetaType<CryptTaskPtr>("CryptTaskPtr");
}

}  // namespace

Task::Task(QObject* parent) : QObject(parent) {}

Task::Task(const Task& other)
    : QObject(nullptr), _status(other.status()), _progress(other.progress()), _errorString(other.errorString()) {}

Task::~Task() = default;

Task::STATUS Task::status() const { return static_cast<STATUS>(_status.load()); }

QString Task::statusText() const {
    switch (status()) {
    case DECRYPTING: return QStringLiteral("Decrypting");
    case FINISHED: return QStringLiteral("Finished");
    case ERROR: {
        const QString text = errorString();
        return text.isEmpty() ? QStringLiteral("Error") : QStringLiteral("Error (%1)").arg(text);
    }
    case CANCELLED: return QStringLiteral("Cancelled");
    case WAITING: return QStringLiteral("Waiting");
    case CLEARED: return QStringLiteral("Cleared");
    }
    return QStringLiteral("Unknown");
}

float Task::progress() const { return _progress.load(); }

void Task::setProgress(float progress) { _progress.store(progress); }

void Task::setStatus(STATUS status) { _status.store(status); }

QString Task::errorString() const {
    std::lock_guard<std::mutex> hold(_errorLock);
    return _errorString;
}

void Task::setErrorString(const QString& text) {
    std::lock_guard<std::mutex> hold(_errorLock);
    _errorString = text;
}

CryptTask::CryptTask() : _id(nextId++) { registerTypes(); }

CryptTask::CryptTask(const QString& path, QObject* parent)
    : Task(parent), _id(nextId++), _sourcePath(path), _originalPath(path) {
    registerTypes();
}

CryptTask::CryptTask(const CryptTask& other)
    : Task(other),
      outputRenamed(other.outputRenamed.load()),
      inputRenamed(other.inputRenamed.load()),
      sourceDeleted(other.sourceDeleted.load()),
      outputReserved(other.outputReserved.load()),
      _id(other._id),
      _passphrase(Crypt::ownCopy(other.passphrase())),
      _sourcePath(other.sourcePath()),
      _originalPath(other.originalPath()),
      _outputPath(other.outputPath()) {}

CryptTask::~CryptTask() { wipePassphrase(); }

QString CryptTask::statusText() const {
    if (status() == FINISHED) return QStringLiteral("Finished -> %1").arg(QDir::toNativeSeparators(outputPath()));
    return Task::statusText();
}

QString CryptTask::passphrase() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _passphrase;
}

QString CryptTask::sourcePath() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _sourcePath;
}

QString CryptTask::originalPath() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _originalPath;
}

QString CryptTask::outputPath() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _outputPath;
}

void CryptTask::setPassphrase(const QString& passphrase) {
    std::lock_guard<std::mutex> hold(_lock);
    Crypt::wipe(_passphrase);
    _passphrase = Crypt::ownCopy(passphrase);
}

void CryptTask::setSourcePath(const QString& path) {
    std::lock_guard<std::mutex> hold(_lock);
    _sourcePath = path;
}

void CryptTask::setOutputPath(const QString& path) {
    std::lock_guard<std::mutex> hold(_lock);
    _outputPath = path;
}

void CryptTask::wipePassphrase() {
    std::lock_guard<std::mutex> hold(_lock);
    Crypt::wipe(_passphrase);
}

#include "moc_CryptTask.cpp"
