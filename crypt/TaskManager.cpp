// The task manager's jobs, the encrypted-file test, the folder scan and the
// list-file reader.
#include "TaskManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "DecryptManager.h"
#include "tv_decrypt_file.h"

namespace {

TaskManager* g_instance = nullptr;

const char kTaskManagerBusyText[] = "A task is in progress, try again later.";
const char kLoadingText[] = "Loading files...";

struct ClearRow {
    int status;
    const char* busy;
    bool (DecryptManager::*operation)();
    const char* success;
    const char* failure;
};

// Waiting (4) clears the pending list as Cancelled (3) does; 5 is every list.
const ClearRow kClearRows[] = {
    {Task::FINISHED, "Clearing finished tasks...", &DecryptManager::clearFinished, "All finished tasks cleared.",
     "Could not clear finished tasks."},
    {Task::ERROR, "Clearing failed tasks...", &DecryptManager::clearFailed, "All failed tasks cleared.",
     "Could not clear failed tasks."},
    {Task::CANCELLED, "Clearing pending tasks...", &DecryptManager::clearPending, "All pending tasks cleared.",
     "Could not clear pending tasks."},
    {Task::WAITING, "Clearing pending tasks...", &DecryptManager::clearPending, "All pending tasks cleared.",
     "Could not clear pending tasks."},
    {Task::CLEARED, "Clearing all tasks...", &DecryptManager::clearAll, "All tasks cleared",
     "Could not clear all tasks."},
};

}  // namespace

FileLoadTask::FileLoadTask(const QStringList& paths, const QList<QUrl>& urls, bool isUrls, bool onlyEncrypted)
    : _paths(paths), _urls(urls), _isUrls(isUrls), _onlyEncrypted(onlyEncrypted) {}

int FileLoadTask::count() const { return _isUrls ? _urls.size() : _paths.size(); }

QString FileLoadTask::entry(int i) const {
    if (i < 0 || i >= count()) return QString();
    return _isUrls ? _urls.at(i).toLocalFile() : _paths.at(i);
}

TaskManager* TaskManager::instance() {
    if (!g_instance) g_instance = new TaskManager();
    return g_instance;
}

void TaskManager::releaseInstance() {
    if (!g_instance) return;
    TaskManager* manager = g_instance;
    manager->cancel();
    manager->wait();
    g_instance = nullptr;
    delete manager;
}

TaskManager::TaskManager() { connect(this, &QThread::finished, this, &TaskManager::onFinished); }

TaskManager::~TaskManager() {
    wait();
    delete _job;
}

bool TaskManager::cancelRequested() const {
    QReadLocker hold(&_lock);
    return _cancelRequested;
}

bool TaskManager::refuseWhileRunning() {
    if (!isRunning()) return false;
    emit error(QString::fromLatin1(kTaskManagerBusyText));
    return true;
}

void TaskManager::startJob(Task* job) {
    if (_job) _job->deleteLater();
    _job = job;
    bool cancelled = false;
    {
        // A cancel meant for an earlier job must not stop this one.
        QWriteLocker hold(&_lock);
        cancelled = _cancelRequested;
        _cancelRequested = false;
    }
    // The earlier job's end has not been handled yet (see onFinished):
    // its "Cancelling..." line is cleared here instead.
    if (cancelled) emit statusMessage(QString(), false);
    start(QThread::LowPriority);
}

bool TaskManager::loadFiles(QStringList files, bool onlyEncrypted) {
    if (refuseWhileRunning()) return false;
    emit started(QString::fromLatin1(kLoadingText), true);
    startJob(new FileLoadTask(files, {}, false, onlyEncrypted));
    return true;
}

bool TaskManager::loadUrls(QList<QUrl> files, bool onlyEncrypted) {
    if (refuseWhileRunning()) return false;
    emit started(QString::fromLatin1(kLoadingText), true);
    startJob(new FileLoadTask({}, files, true, onlyEncrypted));
    return true;
}

bool TaskManager::readList(const QString& listPath, QStringList* paths, QString* error) {
    QFile file(listPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error) *error = file.errorString();
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    paths->clear();
    while (!in.atEnd()) {
        // Lines are paths only: no options, comments or quoting. Text mode
        // drops the CR of a CRLF line; trimming takes the rest.
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty()) paths->append(line);
    }
    return true;
}

bool TaskManager::loadFromFile(QString path, bool onlyEncrypted) {
    if (refuseWhileRunning()) return false;
    QStringList paths;
    QString reason;
    // The list is read before the busy dialog is asked for: a list that
    // cannot be read starts no job, and no finished() would close it.
    if (!readList(path, &paths, &reason)) {
        emit error(tr("Could not open file %1, for reading. %2").arg(path, reason));
        return false;
    }
    emit started(QString::fromLatin1(kLoadingText), true);
    startJob(new FileLoadTask(paths, {}, false, onlyEncrypted));
    return true;
}

bool TaskManager::clearStatus(Task::STATUS status) {
    if (refuseWhileRunning()) return false;
    startJob(new ClearStatusTask(status));
    return true;
}

bool TaskManager::reloadFailed() {
    if (refuseWhileRunning()) return false;
    startJob(new ReloadFailedTask());
    return true;
}

bool TaskManager::deleteEncrypted() {
    if (refuseWhileRunning()) return false;
    startJob(new DeleteEncryptedTask());
    return true;
}

void TaskManager::cancel() {
    // Without a running job there is nothing to stop, and a flag left set
    // would stop the next load before it began.
    if (!isRunning()) return;
    {
        QWriteLocker hold(&_lock);
        _cancelRequested = true;
    }
    emit statusMessage(QStringLiteral("Cancelling..."), true);
    emit started(QStringLiteral("Cancelling..."), false);
}

void TaskManager::onFinished() {
    // The end of a run reaches this thread queued, so a next job may have
    // been started in between; that job and its flags are not this run's,
    // and its own end cleans up after it.
    if (isRunning()) return;
    if (_job) _job->deleteLater();
    _job = nullptr;
    bool cancelled = false;
    {
        QWriteLocker hold(&_lock);
        cancelled = _cancelRequested;
        _cancelRequested = false;
    }
    if (cancelled) emit statusMessage(QString(), false);
}

void TaskManager::run() {
    if (_jobObserver) _jobObserver();
    if (auto* load = qobject_cast<FileLoadTask*>(_job))
        runLoad(*load);
    else if (auto* clear = qobject_cast<ClearStatusTask*>(_job))
        runClear(*clear);
    else if (qobject_cast<ReloadFailedTask*>(_job))
        runReload();
    else if (qobject_cast<DeleteEncryptedTask*>(_job))
        runDelete();
}

void TaskManager::runLoad(const FileLoadTask& job) {
    const int n = job.count();
    if (n == 0) {
        emit filesLoaded(QStringLiteral("No files found."));
        return;
    }
    QStringList collected;
    for (int i = 0; i < n; ++i) {
        if (cancelRequested()) return;
        const QString entry = job.entry(i).trimmed();
        // Entries that name nothing are passed over without a word.
        if (entry.isEmpty()) continue;
        const QFileInfo info(entry);
        if (info.isFile()) {
            if (!job.onlyEncrypted() || isEncryptedFile(entry)) collected.append(entry);
        } else if (info.isDir()) {
            collected += scanFolder(entry, QStringLiteral("*"), true, job.onlyEncrypted());
        }
    }
    int added = 0;
    bool refused = false;
    if (!cancelRequested()) added = DecryptManager::instance()->addFiles(collected, &refused);
    if (refused) {
        // The decryption manager turned every path away because it is
        // decrypting; they are not duplicates.
        emit filesLoaded(QString::fromLatin1(kTaskManagerBusyText));
    } else if (added == collected.size()) {
        emit filesLoaded(QStringLiteral("%1 files loaded successfully.").arg(added));
    } else {
        emit filesLoaded(
            QStringLiteral("%1 files loaded. %2 duplicates skipped.").arg(added).arg(collected.size() - added));
    }
}

void TaskManager::runClear(const ClearStatusTask& job) {
    for (const ClearRow& row : kClearRows) {
        if (row.status != job.clearStatus()) continue;
        emit started(QString::fromLatin1(row.busy), true);
        const bool ok = (DecryptManager::instance()->*row.operation)();
        emit statusCleared(QString::fromLatin1(ok ? row.success : row.failure));
        return;
    }
    emit statusCleared(QStringLiteral("No files cleared for unknown status."));
}

void TaskManager::runReload() {
    emit started(QStringLiteral("Reloading failed tasks..."), true);
    DecryptManager* manager = DecryptManager::instance();
    emit statusReloadFailedTask(manager->reloadFailed() ? QStringLiteral("Failed Tasks reloaded.")
                                                        : manager->lastError());
}

void TaskManager::runDelete() {
    emit started(QStringLiteral("Deleting encrypted source files..."), true);
    const bool ok = DecryptManager::instance()->deleteEncrypted();
    emit statusMessage(ok ? QStringLiteral("Encrypted source files deleted from finished tasks.")
                          : QStringLiteral("Not all encrypted files could be deleted."),
                       false);
}

bool TaskManager::isEncryptedFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    if (info.suffix() == DecryptManager::encryptedExtension()) return true;
    tv_err_t reason = 0;
    return tv_decrypt_file_probe(path.toUtf8().constData(), &reason) == 0;
}

QStringList TaskManager::scanFolder(const QString& folder, const QString& nameFilter, bool recursive,
                                    bool onlyEncrypted) {
    QStringList collected;
    const QDir dir(folder);
    // Without QDir::Hidden, hidden files and folders are never listed;
    // NoSymLinks keeps links (and loops through them) out of the walk.
    const QStringList files =
        dir.entryList({nameFilter}, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : files) {
        if (cancelRequested()) return {};
        const QString path = folder + QLatin1Char('/') + name;
        if (!QFileInfo(path).isFile()) continue;
        if (!onlyEncrypted || isEncryptedFile(path)) collected.append(path);
    }
    if (!recursive) return collected;
    const QStringList folders =
        dir.entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : folders) {
        if (cancelRequested()) return {};
        collected += scanFolder(folder + QLatin1Char('/') + name, nameFilter, recursive, onlyEncrypted);
    }
    return collected;
}

bool TaskManager::hasEncryptedFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile()) {
            if (isEncryptedFile(path)) return true;
        } else if (info.isDir()) {
            const QStringList names = QDir(path).entryList(
                {QStringLiteral("*")},
                QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
            QStringList children;
            for (const QString& name : names) children.append(path + QLatin1Char('/') + name);
            if (hasEncryptedFiles(children)) return true;
        }
    }
    return false;
}

bool TaskManager::listHasEncryptedFiles(const QString& listPath) {
    QStringList paths;
    if (!readList(listPath, &paths, nullptr)) return false;
    return hasEncryptedFiles(paths);
}

#include "moc_TaskManager.cpp"
