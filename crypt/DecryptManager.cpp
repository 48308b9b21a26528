// The decryption manager: the run's lists, the dispatcher, the workers'
// endings, the list operations and the release.
#include "DecryptManager.h"

#include <QFile>
#include <QFileInfo>

#include <new>

#include "OutputFile.h"
#include "OutputName.h"
#include "Secret.h"
#include "SettingsDialog.h"
#include "tv_decrypt_file.h"

namespace {

DecryptManager* s_instance = nullptr;

const char kBusyText[] = "Cannot perform operations during decryption.";

// Renames without ever replacing a file that is there.
bool renameNoReplace(const QString& from, const QString& to) {
    return renameWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to)) == 0;
}

// The side trailer the reader pairs with a file: its path and the suffix.
QString sideFileOf(const QString& path) { return path + QStringLiteral(TV_DFILE_SIDE_SUFFIX); }

// Something is there under the name, a dangling link included.
bool isThere(const QString& path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

}  // namespace

DecryptManager* DecryptManager::instance() {
    if (!s_instance) s_instance = new DecryptManager();
    return s_instance;
}

void DecryptManager::releaseInstance() {
    if (s_instance != this) return;
    s_instance = nullptr;
    delete this;
}

QString DecryptManager::encryptedExtension() { return QStringLiteral("tavela-env"); }

DecryptManager::DecryptManager() {
    qRegisterMetaType<CryptTask>("CryptTask");
    qRegisterMetaType<CryptTaskPtr>("CryptTaskPtr");
    qRegisterMetaType<DrexDecryptWorker*>("DrexDecryptWorker*");
    for (int i = 0; i < kPoolSize; ++i) {
        auto* worker = new DrexDecryptWorker(this);
        _idle.append(worker);
        // Each worker is named by the connection, not by the signal's
        // argument: the argument would cross threads inside Qt's event queue,
        // where no lock of ours orders it.
        connect(
            worker, QOverload<DrexDecryptWorker*>::of(&DrexDecryptWorker::started), this,
            [this, worker] { onStart(worker); }, Qt::QueuedConnection);
        connect(
            worker, &DrexDecryptWorker::failed, this, [this, worker] { onFailed(worker); }, Qt::QueuedConnection);
        connect(
            worker, &DrexDecryptWorker::completed, this, [this, worker] { onCompleted(worker); }, Qt::QueuedConnection);
    }
    connect(this, &QThread::finished, this, &DecryptManager::onFinished);
    _progressTimer.setInterval(1000);
    connect(&_progressTimer, &QTimer::timeout, this, &DecryptManager::onProgressTimer);
    _progressTimer.start();
}

DecryptManager::~DecryptManager() {
    _progressTimer.stop();
    stopDecryption();
    wait();
    QList<DrexDecryptWorker*> workers;
    {
        std::lock_guard<std::mutex> hold(_lock);
        workers = _running + _idle;
    }
    for (DrexDecryptWorker* worker : workers) worker->reset();
    std::lock_guard<std::mutex> hold(_lock);
    wipeRecords(_finished);
    wipeRecords(_failed);
    _finished.clear();
    _failed.clear();
    Crypt::wipe(_passphrase);
}

bool DecryptManager::busyLocked() const { return _dispatching || !_running.isEmpty(); }

bool DecryptManager::isBusy() const {
    std::lock_guard<std::mutex> hold(_lock);
    return busyLocked();
}

bool DecryptManager::refuseWhileBusy() {
    if (!isBusy()) return false;
    reportError(QString::fromLatin1(kBusyText));
    return true;
}

void DecryptManager::reportError(const QString& msg) {
    {
        std::lock_guard<std::mutex> hold(_lock);
        _lastError = msg;
    }
    emit error(msg);
}

QString DecryptManager::lastError() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _lastError;
}

int DecryptManager::addFiles(const QStringList& paths, bool* refused) {
    const bool busy = refuseWhileBusy();
    if (refused) *refused = busy;
    if (busy) return 0;
    int added = 0;
    {
        std::lock_guard<std::mutex> hold(_lock);
        for (const QString& path : paths) {
            // Case-sensitive: two casings of one path are two files here.
            if (_pending.contains(path, Qt::CaseSensitive)) continue;
            _pending.append(path);
            ++added;
        }
        _total = _pending.size() + _finished.size() + _failed.size();
    }
    emit statsChanged();
    return added;
}

void DecryptManager::startDecryption(const QString& passphrase) {
    int pending = 0;
    {
        std::lock_guard<std::mutex> hold(_lock);
        if (!busyLocked()) {
            if (_pending.isEmpty()) return;
            _cancelRequested = false;
            Crypt::wipe(_passphrase);
            _passphrase = Crypt::ownCopy(passphrase);
            _dispatching = true;
            _runActive = true;
            pending = _pending.size();
        }
    }
    if (!pending) {
        reportError(QStringLiteral("Decryption already in progress."));
        return;
    }
    emit started(pending);
    start(QThread::LowPriority);
}

void DecryptManager::run() {
    std::unique_lock<std::mutex> lock(_lock);
    while (!_cancelRequested && !_pending.isEmpty()) {
        ++_dispatchRounds;
        if (_running.size() >= _threadLimit || _idle.isEmpty()) {
            // Woken by a worker's end, a new limit or a stop.
            _wake.wait(lock);
            continue;
        }
        DrexDecryptWorker* worker = _idle.takeFirst();
        const QString path = _pending.takeFirst();
        lock.unlock();
        CryptTask* record = createTask(path, QString());
        lock.lock();
        if (!record) {
            _idle.prepend(worker);
            lock.unlock();
            reportError(QStringLiteral("Task could not be created for %1").arg(path));
            lock.lock();
            continue;
        }
        CryptTaskPtr task(record);
        if (_cancelRequested) {
            // Stopped while the output was being named: the file waits again.
            releaseOutputName(*task);
            _pending.prepend(path);
            _idle.prepend(worker);
            break;
        }
        _running.append(worker);
        worker->decrypt(task);
    }
}

CryptTask* DecryptManager::createTask(const QString& path, const QString& passphrase) {
    CryptTask* task = nullptr;
    try {
        task = new CryptTask(path);
    } catch (const std::bad_alloc&) {
        reportError(QStringLiteral("Error: could not allocate memory for task %1 ").arg(path));
        return nullptr;
    }
    // Made on the dispatcher's thread, the record belongs to the GUI thread
    // that reads it.
    task->moveToThread(thread());
    const OutputChoice choice = chooseOutputName(path, encryptedExtension(), kMaxOutputNames);
    if (choice.path.isEmpty()) {
        delete task;
        return nullptr;
    }
    task->inputRenamed = choice.inputRenamed;
    task->outputRenamed = choice.outputRenamed;
    task->outputReserved = choice.reserved;
    task->setOutputPath(choice.path);
    task->setPassphrase(passphrase.isEmpty() ? this->passphrase() : passphrase);
    return task;
}

bool DecryptManager::returnWorker(DrexDecryptWorker* worker) {
    worker->reset();
    bool ended = false;
    {
        std::lock_guard<std::mutex> hold(_lock);
        _idle.prepend(worker);
        if (_runActive && !_dispatching && _running.isEmpty()) {
            _runActive = false;
            ended = true;
        }
    }
    _wake.notify_all();
    return ended;
}

void DecryptManager::onCompleted(DrexDecryptWorker* worker) {
    const CryptTaskPtr task = worker->task();
    {
        std::lock_guard<std::mutex> hold(_lock);
        _running.removeOne(worker);
        if (task) _finished.append(task);
    }
    const bool ended = returnWorker(worker);
    if (task) {
        afterSuccess(task);
        emit statsChanged(task);
    }
    if (ended) emit allFinished();
}

// The renames of an input without the encrypted extension, and the deletion
// of the source when the user asked for it. Runs only for a decrypted file.
void DecryptManager::afterSuccess(const CryptTaskPtr& task) {
    if (task->inputRenamed) {
        const QString source = task->sourcePath();
        const QString renamed = source + QLatin1Char('.') + encryptedExtension();
        // A side trailer goes with its ciphertext: left under the old name
        // it would pair with the decrypted file that takes that name.
        const QString side = sideFileOf(source);
        const bool hasSide = isThere(side);
        if (!renameNoReplace(source, renamed)) {
            reportError(QStringLiteral("Could not rename input %1 to %2").arg(source, renamed));
            task->inputRenamed = false;
        } else if (hasSide && !renameNoReplace(side, sideFileOf(renamed))) {
            reportError(QStringLiteral("Could not rename input %1 to %2").arg(side, sideFileOf(renamed)));
            if (!renameNoReplace(renamed, source)) task->setSourcePath(renamed);
            task->inputRenamed = false;
        } else {
            task->setSourcePath(renamed);
            const QString output = task->outputPath();
            if (renameNoReplace(output, source)) {
                task->outputRenamed = false;
                task->setOutputPath(source);
            } else {
                reportError(QStringLiteral("Could not rename output %1 to %2").arg(output, source));
                task->outputRenamed = true;
            }
        }
    }
    if (!SettingsDialog::instance()->isDeleteEncrypted()) return;
    const QString source = task->sourcePath();
    if (!QFileInfo::exists(source)) {
        reportError(QStringLiteral("Could not remove file %1. Does not exist").arg(source));
    } else if (removeSource(source)) {
        task->sourceDeleted = true;
    } else {
        emit error(QStringLiteral("Could not remove file %1").arg(source));
    }
}

bool DecryptManager::removeSource(const QString& source) {
    if (!QFile::remove(source)) return false;
    // Its side trailer is nothing without it.
    const QString side = sideFileOf(source);
    if (isThere(side) && !QFile::remove(side)) reportError(QStringLiteral("Could not remove file %1").arg(side));
    return true;
}

void DecryptManager::onFailed(DrexDecryptWorker* worker) {
    const CryptTaskPtr task = worker->task();
    {
        std::lock_guard<std::mutex> hold(_lock);
        _running.removeOne(worker);
        if (task && task->status() == Task::ERROR) {
            _failed.append(task);
        } else if (task) {
            // A cancelled file goes first into the next run; its record ends
            // once the signals that carry it have been handled.
            _pending.prepend(task->sourcePath());
        }
    }
    const bool ended = returnWorker(worker);
    if (task) emit statsChanged(task);
    if (ended) emit allFinished();
}

void DecryptManager::onStart(DrexDecryptWorker* worker) {
    // The worker may have moved on to its next file meanwhile: whichever
    // record it holds now is alive and worth showing.
    if (const CryptTaskPtr task = worker->task()) emit statsChanged(task);
}

void DecryptManager::onFinished() {
    bool ended = false;
    {
        std::lock_guard<std::mutex> hold(_lock);
        _dispatching = false;
        if (_runActive && _running.isEmpty()) {
            _runActive = false;
            ended = true;
        }
    }
    emit statsChanged();
    if (ended) emit allFinished();
}

void DecryptManager::onProgressTimer() {
    const QList<CryptTaskPtr> tasks = runningTasks();
    for (const CryptTaskPtr& task : tasks) emit statsChanged(task);
}

void DecryptManager::onChangeNumThreads(int num) {
    {
        std::lock_guard<std::mutex> hold(_lock);
        _threadLimit = num >= 1 && num <= kPoolSize ? num : 1;
    }
    _wake.notify_all();
}

void DecryptManager::stopDecryption() {
    QList<DrexDecryptWorker*> running;
    {
        std::lock_guard<std::mutex> hold(_lock);
        _cancelRequested = true;
        running = _running;
    }
    _wake.notify_all();
    for (DrexDecryptWorker* worker : running) worker->cancel();
    wait(5);
}

void DecryptManager::wipeRecords(const QList<CryptTaskPtr>& records) {
    for (const CryptTaskPtr& record : records) record->wipePassphrase();
}

bool DecryptManager::clearRecords(QList<CryptTaskPtr> DecryptManager::*list) {
    if (refuseWhileBusy()) return false;
    {
        std::lock_guard<std::mutex> hold(_lock);
        wipeRecords(this->*list);
        (this->*list).clear();
        _total = _finished.size() + _failed.size() + _pending.size();
    }
    emit statsChanged();
    return true;
}

bool DecryptManager::clearFinished() { return clearRecords(&DecryptManager::_finished); }

bool DecryptManager::clearFailed() { return clearRecords(&DecryptManager::_failed); }

bool DecryptManager::clearPending() {
    if (refuseWhileBusy()) return false;
    {
        std::lock_guard<std::mutex> hold(_lock);
        _total = _failed.size() + _finished.size();
        _pending.clear();
    }
    emit statsChanged();
    return true;
}

bool DecryptManager::clearAll() {
    if (refuseWhileBusy()) return false;
    {
        std::lock_guard<std::mutex> hold(_lock);
        wipeRecords(_finished);
        wipeRecords(_failed);
        _finished.clear();
        _failed.clear();
        _pending.clear();
        _total = 0;
        Crypt::wipe(_passphrase);
    }
    emit statsChanged();
    return true;
}

bool DecryptManager::deleteEncrypted() {
    if (refuseWhileBusy()) return false;
    bool allRemoved = true;
    for (const CryptTaskPtr& task : finishedTasks()) {
        const QString source = task->sourcePath();
        if (task->sourceDeleted || !QFileInfo::exists(source)) {
            reportError(QStringLiteral("Could not remove file %1. file does not exist.").arg(source));
            allRemoved = false;
        } else if (removeSource(source)) {
            task->sourceDeleted = true;
            emit statsChanged(task);
        } else {
            reportError(QStringLiteral("Could not remove file %1").arg(source));
            allRemoved = false;
        }
    }
    return allRemoved;
}

bool DecryptManager::reloadFailed() {
    if (refuseWhileBusy()) return false;
    QStringList paths;
    for (const CryptTaskPtr& task : failedTasks()) paths.append(task->sourcePath());
    if (paths.isEmpty()) {
        reportError(QStringLiteral("Failed list is empty."));
        return false;
    }
    addFiles(paths);
    clearFailed();
    return true;
}

void DecryptManager::setPieceObserver(const DrexDecryptWorker::PieceObserver& observer) {
    std::lock_guard<std::mutex> hold(_lock);
    for (DrexDecryptWorker* worker : _idle + _running) worker->setPieceObserver(observer);
}

int DecryptManager::pendingCount() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _pending.size();
}

int DecryptManager::runningCount() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _running.size();
}

int DecryptManager::finishedCount() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _finished.size();
}

int DecryptManager::failedCount() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _failed.size();
}

int DecryptManager::totalCount() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _total;
}

int DecryptManager::idleCount() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _idle.size();
}

int DecryptManager::threadLimit() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _threadLimit;
}

QStringList DecryptManager::pendingPaths() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _pending;
}

QList<CryptTaskPtr> DecryptManager::finishedTasks() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _finished;
}

QList<CryptTaskPtr> DecryptManager::failedTasks() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _failed;
}

QList<CryptTaskPtr> DecryptManager::runningTasks() const {
    std::lock_guard<std::mutex> hold(_lock);
    QList<CryptTaskPtr> tasks;
    for (DrexDecryptWorker* worker : _running)
        if (CryptTaskPtr task = worker->task()) tasks.append(task);
    return tasks;
}

QString DecryptManager::passphrase() const {
    std::lock_guard<std::mutex> hold(_lock);
    return _passphrase;
}

#include "moc_DecryptManager.cpp"
