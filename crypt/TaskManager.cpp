// The task manager's jobs, the encrypted-file test, the folder scan and the
// list-file reader.
#include "TaskManager.h"

#include <dirent.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include "DecryptManager.h"
#include "tv_decrypt_file.h"

namespace {

TaskManager* g_instance = nullptr;

const char kTaskManagerBusyText[] = "A task is in progress, try again later.";
const char kLoadingText[] = "Loading files...";

// Why an entry of a load gave no file.
const char kNotEncryptedText[] = "not an encrypted file";
const char kUnreadableText[] = "unreadable";
const char kTooLongText[] = "path too long";
const char kNotTextText[] = "the list is not text";
const char kSideFileText[] = "the side file of an encrypted file, read with it";
const char kNoEncryptedFilesText[] = "a folder without encrypted files";
const char kNoFilesText[] = "a folder without files";
const char kNotFoundText[] = "not found";
const char kNotAFileText[] = "neither a file nor a folder";
const char kNotUtf8NameText[] = "a name that is not UTF-8 text";
// The status line names this many entries that were not loaded.
const int kNotLoadedNamed = 3;

// " Not loaded: a.txt (not an encrypted file), b (not found)." with the
// file names of the first few entries, and how many more standard error
// names (the tool keeps no log file).
QString notLoadedText(const QList<NotLoaded>& notLoaded) {
    if (notLoaded.isEmpty()) return QString();
    QStringList named;
    for (int i = 0; i < notLoaded.size() && i < kNotLoadedNamed; ++i) {
        const QString name = QFileInfo(notLoaded.at(i).path).fileName();
        named << QStringLiteral("%1 (%2)").arg(name.isEmpty() ? notLoaded.at(i).path : name, notLoaded.at(i).reason);
    }
    QString text = QStringLiteral(" Not loaded: ") + named.join(QStringLiteral(", "));
    if (notLoaded.size() > kNotLoadedNamed)
        text += QStringLiteral(" and %1 more (listed on standard error)").arg(notLoaded.size() - kNotLoadedNamed);
    return text + QLatin1Char('.');
}

// The entries of the folder that its listing leaves out: a name whose
// bytes do not come back from the locale's codec (no UTF-8, where the
// tool's own file-name codec is not installed) names no file in Qt's text.
// Each is shown with a replacement character for its bad bytes; hidden
// entries and links, which a scan passes over anyway, are left out.
QStringList entriesLeftOutOfListing(const QString& folder) {
    QStringList found;
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || entry->d_type == DT_LNK) continue;
        if (QFile::encodeName(QFile::decodeName(name)) != name)
            found << folder + QLatin1Char('/') + QString::fromUtf8(name);
    }
    closedir(dir);
    found.sort();
    return found;
}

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
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A list is UTF-8 text: anything else (a NUL, bytes that are no UTF-8)
    // is refused whole, once, rather than line by line as broken names.
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (bytes.contains('\0') || state.invalidChars > 0 || state.remainingChars > 0) {
        if (error) *error = QString::fromLatin1(kNotTextText);
        return false;
    }
    paths->clear();
    // Lines are paths only: no options, comments or quoting. Trimming takes
    // the CR of a CRLF line and the surrounding blanks.
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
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
    QList<NotLoaded> notLoaded;
    for (int i = 0; i < n; ++i) {
        if (cancelRequested()) return;
        const QString entry = job.entry(i).trimmed();
        // Entries that name nothing are passed over without a word.
        if (entry.isEmpty()) continue;
        const QFileInfo info(entry);
        if (info.isFile()) {
            const QString reason = isSideFile(entry)     ? QString::fromLatin1(kSideFileText)
                                   : job.onlyEncrypted() ? notEncryptedReason(entry)
                                                         : QString();
            if (reason.isEmpty())
                collected.append(entry);
            else
                notLoaded.append({entry, reason});
        } else if (info.isDir()) {
            if (!info.isReadable()) {
                notLoaded.append({entry, QString::fromLatin1(kUnreadableText)});
                continue;
            }
            const QStringList found = scanFolder(entry, QStringLiteral("*"), true, job.onlyEncrypted(), &notLoaded);
            if (found.isEmpty() && !cancelRequested())
                notLoaded.append(
                    {entry, QString::fromLatin1(job.onlyEncrypted() ? kNoEncryptedFilesText : kNoFilesText)});
            collected += found;
        } else {
            notLoaded.append({entry, QString::fromLatin1(info.exists() ? kNotAFileText : kNotFoundText)});
        }
    }
    int added = 0;
    bool refused = false;
    if (!cancelRequested()) added = DecryptManager::instance()->addFiles(collected, &refused);
    // Each entry that gave nothing goes whole to standard error; the status
    // line names the first few.
    for (const NotLoaded& entry : notLoaded)
        qWarning("Not loaded: %s (%s)", qUtf8Printable(entry.path), qUtf8Printable(entry.reason));
    if (refused) {
        // The decryption manager turned every path away because it is
        // decrypting; they are not duplicates.
        emit filesLoaded(QString::fromLatin1(kTaskManagerBusyText));
    } else if (added == collected.size() && notLoaded.isEmpty()) {
        emit filesLoaded(QStringLiteral("%1 files loaded successfully.").arg(added));
    } else {
        QString msg = QStringLiteral("%1 files loaded.").arg(added);
        if (added != collected.size()) msg += QStringLiteral(" %1 duplicates skipped.").arg(collected.size() - added);
        emit filesLoaded(msg + notLoadedText(notLoaded));
    }
}

bool TaskManager::isSideFile(const QString& path) {
    static const QString suffix = QStringLiteral(TV_DFILE_SIDE_SUFFIX);
    // The reader names the side file by appending the suffix exactly.
    if (!path.endsWith(suffix)) return false;
    return QFileInfo(path.left(path.size() - suffix.size())).isFile();
}

QString TaskManager::notEncryptedReason(const QString& path) {
    // Its trailer is valid, but without its pair's bytes it decrypts nothing.
    if (isSideFile(path)) return QString::fromLatin1(kSideFileText);
    if (QFileInfo(path).suffix() == DecryptManager::encryptedExtension()) return QString();
    tv_err_t reason = 0;
    const QByteArray name = QFile::encodeName(path);
    switch (tv_decrypt_file_probe(name.constData(), &reason)) {
    case TV_DFILE_OK:
        // Through a side trailer a file is encrypted only as the trailer's
        // own pair: a file that has an encrypted file of its name plus the
        // extension beside it is that file's decrypted output, whatever
        // trailer was left next to it.
        if (tv_decrypt_file_probe_own(name.constData(), nullptr) != TV_DFILE_OK &&
            QFileInfo::exists(path + QLatin1Char('.') + DecryptManager::encryptedExtension()))
            return QString::fromLatin1(kNotEncryptedText);
        return QString();
    case TV_DFILE_EIO: return QString::fromLatin1(reason == TV_EPATHMAX ? kTooLongText : kUnreadableText);
    default: return QString::fromLatin1(kNotEncryptedText);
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
    return QFileInfo(path).isFile() && notEncryptedReason(path).isEmpty();
}

QStringList TaskManager::scanFolder(const QString& folder, const QString& nameFilter, bool recursive,
                                    bool onlyEncrypted, QList<NotLoaded>* notLoaded) {
    QStringList collected;
    const QDir dir(folder);
    // An entry the listing cannot name is said, never passed over; one it
    // names is loaded like any other, and is no report.
    if (notLoaded)
        for (const QString& path : entriesLeftOutOfListing(folder))
            notLoaded->append({path, QString::fromLatin1(kNotUtf8NameText)});
    // Without QDir::Hidden, hidden files and folders are never listed;
    // NoSymLinks keeps links (and loops through them) out of the walk.
    const QStringList files =
        dir.entryList({nameFilter}, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : files) {
        if (cancelRequested()) return {};
        const QString path = folder + QLatin1Char('/') + name;
        if (!QFileInfo(path).isFile() || isSideFile(path)) continue;
        if (!onlyEncrypted || isEncryptedFile(path)) collected.append(path);
    }
    if (!recursive) return collected;
    const QStringList folders =
        dir.entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : folders) {
        if (cancelRequested()) return {};
        collected += scanFolder(folder + QLatin1Char('/') + name, nameFilter, recursive, onlyEncrypted, notLoaded);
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
