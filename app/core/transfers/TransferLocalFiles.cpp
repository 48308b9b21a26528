// A transfer's items on the local disk: its source and destination paths,
// the files the transfer program's manifest reports completed, the
// destinations file, the local item to open or show, the name to list it
// under, and the deletion of an upload's sources once it has finished.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include "ApplicationBase.h"
#include "Settings.h"
#include "Transfer.h"
#include "TransferEntryPaths.h"
#include "model/CoreServices.h"
#include "model/Utils.h"
#include "qk/FolderBelow.h"
#include "qk/Utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace Core {

namespace {

const QString kSource = QStringLiteral("source");
const QString kDestination = QStringLiteral("destination");
const QString kDestinationsFile = QStringLiteral("destinations.utf8");
const QString kEncryptedSuffix = QStringLiteral("tavela-env");

QString join(const QString& root, const QString& path) { return Tav::Core::Utils::safeDirectoryPath(root, path); }

QString cleaned(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); }

// The record of the sources' identities, one per transfer in its data folder.
const QString kSourceRecordPrefix = QStringLiteral("sources-");
const QString kSourceRecordSuffix = QStringLiteral(".json");

// A file's device and inode, which stay the same however it is named and
// change when another file takes its name (as a transfer that writes onto its
// own source does, through its partial file); with its size and modification
// time, since a freed inode number is handed out again and an edit keeps it.
QString identityOf(const struct stat& st) {
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(qulonglong(st.st_dev))
        .arg(qulonglong(st.st_ino))
        .arg(qlonglong(st.st_size))
        .arg(qlonglong(st.st_mtim.tv_sec))
        .arg(qlonglong(st.st_mtim.tv_nsec));
}

bool isSentKind(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

// The identity of the file at path, or of every file below the folder at
// path; links are taken as themselves, never followed.
void recordIdentities(const QString& path, QJsonObject* identities) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0) return;
    if (isSentKind(st)) {
        identities->insert(path, identityOf(st));
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             native.constData(), std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat entry {};
        if (lstat(it->path().c_str(), &entry) == 0 && isSentKind(entry))
            identities->insert(QFile::decodeName(it->path().c_str()), identityOf(entry));
    }
}

// What the deletion of a finished upload's sources may take: files the
// transfer program reported completed that are still the files that were
// there when the transfer first started.
struct SourceDeletion {
    QString root;
    QSet<QString> completed;
    QHash<QString, QString> identities;

    // Why the file at path stays; empty when it may go.
    QString keptReason(const QString& path, const struct stat& st) const {
        if (!completed.contains(path)) return QStringLiteral("The transfer did not report it as completed.");
        const auto known = identities.constFind(path);
        if (known == identities.constEnd() || known.value() != identityOf(st))
            return QStringLiteral("It is not the file that was there when the transfer started.");
        return QString();
    }

    // Removes what may go below the folder name of parent (at path), then
    // each folder left empty, the deepest first. A file that stays keeps its
    // folders, and that is no failure: the answer is the text of a deletion
    // that failed, empty when none did.
    QString removeFolder(int parent, const QByteArray& name, const QString& path) const {
        const int folder = openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) return errno == ENOENT ? QString() : QStringLiteral("Could not delete folder %1").arg(path);
        QString failure = removeEntries(folder, path);
        ::close(folder);
        if (failure.isEmpty() && unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
            errno != EEXIST && errno != ENOENT)
            failure = QStringLiteral("Could not delete folder %1").arg(path);
        return failure;
    }

    QString removeEntries(int folder, const QString& path) const {
        // The listing is read whole first: entries removed while a listing
        // is read may make it skip others.
        QList<QByteArray> names;
        const int listing = dup(folder);
        DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
        if (!dir) {
            if (listing >= 0) ::close(listing);
            return QStringLiteral("Could not delete folder %1").arg(path);
        }
        while (const dirent* entry = readdir(dir)) {
            const QByteArray entryName(entry->d_name);
            if (entryName != "." && entryName != "..") names.append(entryName);
        }
        closedir(dir);
        for (const QByteArray& entryName : names) {
            const QString child = path + QLatin1Char('/') + QFile::decodeName(entryName);
            struct stat st {};
            if (fstatat(folder, entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            QString failure;
            if (S_ISDIR(st.st_mode)) {
                failure = removeFolder(folder, entryName, child);
            } else if (isSentKind(st)) {
                const QString kept = keptReason(child, st);
                if (!kept.isEmpty())
                    logInfo(QStringLiteral("Keeping %1. %2").arg(child, kept));
                else if (unlinkat(folder, entryName.constData(), 0) != 0)
                    failure = QStringLiteral("Could not delete file %1. %2")
                                  .arg(child, QString::fromLocal8Bit(strerror(errno)));
            }
            if (!failure.isEmpty()) return failure;
        }
        return QString();
    }
};

}  // namespace

// The sources and the destinations name each entry where the transfer
// program finds it: the path check of a start judges the same paths.
QStringList Transfer::sourcePaths() const {
    if (!m_worker || !m_properties) return QStringList();
    const QVariantList paths = m_properties->paths();
    const QString root = m_properties->sourceRoot();
    if (paths.isEmpty()) return QStringList{root};
    const EntryPaths::Side side = EntryPaths::sidesOf(m_properties->transferMode(), isDownload()).source;
    QStringList out;
    for (const QVariant& item : paths) {
        const QString path = EntryPaths::entryPath(side, root, item.toMap().value(kSource).toString());
        if (!out.contains(path)) out.append(path);
    }
    return out;
}

QStringList Transfer::destinationPaths() const {
    if (!m_worker || !m_properties) return QStringList();
    const QVariantList paths = m_properties->paths();
    const QString root = m_properties->destinationRoot();
    if (paths.isEmpty()) return root.isEmpty() ? QStringList() : QStringList{root};
    const EntryPaths::Side side = EntryPaths::sidesOf(m_properties->transferMode(), isDownload()).destination;
    QStringList out;
    for (const QVariant& item : paths) {
        const QString path = EntryPaths::entryPath(side, root, item.toMap().value(kDestination).toString());
        if (!path.isEmpty() && !out.contains(path)) out.append(path);
    }
    return out;
}

QStringList Transfer::completedFiles() {
    if (!m_completedFiles.isEmpty() || !m_properties) return m_completedFiles;
    const QString manifest = m_properties->manifestFilePath();
    if (manifest.isEmpty()) return m_completedFiles;
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        logError(QStringLiteral("Error opening file: %1. %2").arg(manifest, file.errorString()));
        return QStringList();
    }
    // A completed file's line: the path in double quotes, then the byte
    // count and the word. The path runs to the line's last double quote, so
    // a quote inside a name stays in it.
    static const QRegularExpression completedLine(QStringLiteral("^\".+\".+completed.*$"));
    QTextStream in(&file);
    in.setCodec("UTF-8");
    QStringList found;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!completedLine.match(line).hasMatch()) continue;
        found.append(line.mid(1, line.lastIndexOf(QLatin1Char('"')) - 1));
    }
    if (found != m_completedFiles) m_completedFiles = found;
    return m_completedFiles;
}

QStringList Transfer::transferredFiles() { return m_worker ? completedFiles() : QStringList(); }

QString Transfer::destinationsFilePath() const {
    return m_properties ? join(m_properties->dataFolder(), kDestinationsFile) : QString();
}

bool Transfer::writeDestinationsFile() {
    if (!m_worker || !m_properties) return false;
    const QStringList files = completedFiles();
    if (files.isEmpty()) return false;
    QString text;
    for (const QString& file : files) text += file + QLatin1Char('\n');
    Core::Utils::makePrivateFolder(m_properties->dataFolder());
    return Core::Utils().writeFile(destinationsFilePath(), text);
}

QStringList Transfer::encryptionCheckFiles() {
    if (!QFileInfo::exists(destinationsFilePath())) writeDestinationsFile();
    return transferredFiles();
}

QString Transfer::localPath() const {
    if (!m_properties) return QString();
    const QVariantList paths = m_properties->paths();
    QString result;
    if (paths.isEmpty()) {
        result = m_properties->destinationRoot();
    } else {
        const QVariantMap first = paths.first().toMap();
        const EntryPaths::Sides sides = EntryPaths::sidesOf(m_properties->transferMode(), isDownload());
        if (isUpload()) {
            result = EntryPaths::entryPath(sides.source, m_properties->sourceRoot(), first.value(kSource).toString());
        } else {
            const QString destination = first.value(kDestination).toString();
            QString joined = EntryPaths::entryPath(sides.destination, m_properties->destinationRoot(), destination);
            if (joined.endsWith(QLatin1Char('/'))) joined.chop(1);
            if (!destination.isEmpty()) return joined;
            result = join(joined.isEmpty() ? Settings::getDownloadsDefaultDir() : joined,
                          Tav::Core::Utils::lastPathComponent(first.value(kSource).toString()));
        }
    }
    QFileInfo info(result);
    if (info.exists()) return result;
    // An encrypted download that has been decrypted in place: its plain
    // file is what is left.
    if (m_properties->transferMode() == QLatin1String("normal") && info.suffix() == kEncryptedSuffix)
        return info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    return result;
}

QString Transfer::displayName() {
    if (m_displayName.isEmpty()) {
        if (!m_properties) return QString();
        const QVariantList paths = m_properties->paths();
        if (paths.isEmpty()) return QString();
        const QString local = localPath();
        if (local.isEmpty()) return QString();
        m_displayName = Tav::Core::Utils::lastPathComponent(local);
        if (paths.size() > 1) m_displayName += QStringLiteral(" (+%1)").arg(paths.size() - 1);
    }
    return m_displayName.simplified();
}

bool Transfer::isSourceFolder() const {
    if (!m_properties) return false;
    const QVariantList paths = m_properties->paths();
    if (paths.isEmpty()) return m_properties->sourceRoot().endsWith(QLatin1Char('/'));
    return paths.first().toMap().value(kSource).toString().endsWith(QLatin1Char('/'));
}

bool Transfer::transferredFilesExist() {
    if (state() != TaskState::Finished) return false;
    for (const QString& file : transferredFiles())
        if (QFileInfo::exists(file)) return true;
    return false;
}

bool Transfer::destinationExists(const QString& folder) const {
    if (!m_properties) return false;
    const QString base = folder.isEmpty() ? m_properties->destinationRoot() : folder;
    for (const QVariant& item : m_properties->paths()) {
        const QVariantMap entry = item.toMap();
        QString name = entry.value(kDestination).toString().trimmed();
        if (name.isEmpty()) name = Tav::Core::Utils::lastPathComponent(entry.value(kSource).toString()).trimmed();
        if (QFileInfo::exists(join(base, name))) return true;
    }
    return false;
}

void Transfer::removeDataFolder() {
    if (!m_properties) return;
    const QString folder = m_properties->dataFolder();
    if (folder.isEmpty()) return;
    if (ApplicationBase* application = ApplicationBase::instance()) application->removeDirectoryInBackground(folder);
}

// The identity each local source had when the transfer first started, kept
// beside the transfer's other files so that it outlasts a restart of the
// program. A later start (a retry, a resume) keeps the first one: what was
// there before anything was sent is what the deletion may take.
QString Transfer::sourceRecordPath() const {
    if (!m_properties || m_properties->dataFolder().isEmpty()) return QString();
    return join(m_properties->dataFolder(),
                kSourceRecordPrefix + QString::fromLatin1(id().toUtf8().toHex()) + kSourceRecordSuffix);
}

void Transfer::recordSourceIdentities() {
    if (!m_properties || !isUpload() || !localSources()) return;
    if (m_properties->dataFolder().isEmpty())
        m_properties->setDataFolder(QDir::toNativeSeparators(QDir::temp().filePath(id())));
    const QString record = sourceRecordPath();
    if (QFileInfo::exists(record)) return;
    QJsonObject identities;
    for (const QString& source : sourcePaths()) recordIdentities(cleaned(source), &identities);
    Core::Utils::makePrivateFolder(m_properties->dataFolder());
    if (!Core::Utils().writeFile(record, QString::fromUtf8(QJsonDocument(identities).toJson(QJsonDocument::Compact))))
        logError(QStringLiteral("Could not record the sources of transfer %1").arg(id()));
}

QHash<QString, QString> Transfer::recordedIdentities() const {
    QHash<QString, QString> identities;
    QFile file(sourceRecordPath());
    if (!file.open(QIODevice::ReadOnly)) return identities;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) identities.insert(it.key(), it.value().toString());
    return identities;
}

bool Transfer::localSources() const {
    return m_properties &&
           EntryPaths::sidesOf(m_properties->transferMode(), isDownload()).source == EntryPaths::Side::Local;
}

// The destination each entry lands on, as the transfer program names it: the
// entry's own destination when the list pairs them, else the source's last
// component below the destination root.
bool Transfer::twinDestinations(QString* first, QString* second, QString* destination) const {
    if (!m_properties) return false;
    const QVariantList paths = m_properties->paths();
    if (paths.size() < 2) return false;
    const EntryPaths::Sides sides = EntryPaths::sidesOf(m_properties->transferMode(), isDownload());
    const QString sourceRoot = m_properties->sourceRoot();
    const QString destinationRoot = m_properties->destinationRoot();
    const bool paired = !paths.first().toMap().value(kDestination).toString().isEmpty();
    QHash<QString, QString> sourceOf;  // destination -> the source sent there
    for (const QVariant& item : paths) {
        const QVariantMap entry = item.toMap();
        const QString source =
            cleaned(EntryPaths::entryPath(sides.source, sourceRoot, entry.value(kSource).toString()));
        const QString target = paired ? entry.value(kDestination).toString()
                                      : Tav::Core::Utils::lastPathComponent(entry.value(kSource).toString().trimmed());
        const QString landing = cleaned(EntryPaths::entryPath(sides.destination, destinationRoot, target));
        const auto seen = sourceOf.constFind(landing);
        if (seen == sourceOf.constEnd()) {
            sourceOf.insert(landing, source);
        } else if (seen.value() != source) {
            *first = seen.value();
            *second = source;
            *destination = landing;
            return true;
        }
    }
    return false;
}

bool Transfer::deleteSourceFiles() {
    if (!m_properties || state() != TaskState::Finished || !isUpload()) return false;
    // A transfer run by its server read its sources there: nothing on this
    // machine is one of them, so nothing here is deleted, and nothing failed.
    if (!localSources()) return true;
    QString first, second, destination;
    if (twinDestinations(&first, &second, &destination)) {
        // The server holds only one of the two: neither is known to be there.
        logError(QStringLiteral("Could not delete file %1. %2")
                     .arg(first, QStringLiteral("It and %1 were both sent to %2.").arg(second, destination)));
        return false;
    }
    // Only what the transfer program reports as sent goes, and nothing
    // outside the transfer's own source folder.
    SourceDeletion deletion;
    deletion.root = m_properties->sourceRoot().trimmed();
    for (const QString& file : completedFiles())
        deletion.completed.insert(
            cleaned(QDir::isAbsolutePath(file) || deletion.root.isEmpty() ? file : join(deletion.root, file)));
    deletion.identities = recordedIdentities();

    for (const QString& source : sourcePaths()) {
        logInfo(QStringLiteral("Deleting uploaded file: %1").arg(source));
        const QString path = cleaned(source);
        if (!EntryPaths::isAtOrBelow(deletion.root, path)) {
            logError(QStringLiteral("Could not delete file %1. %2")
                         .arg(source, QStringLiteral("It lies outside the transfer's source folder.")));
            return false;
        }
        // Removed from the folder that holds it, reached below the root
        // without leaving it: a folder swapped for a link since the send
        // never leads the deletion out of the source folder.
        QByteArray name;
        const int folder = Tav::Core::openFolderBelow(
            deletion.root.isEmpty() ? Tav::Core::Utils::parentPath(path) : deletion.root, path, &name);
        struct stat st {};
        if (folder < 0 || fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (folder >= 0) ::close(folder);
            // Nothing there is nothing to delete.
            if (err == ENOENT) continue;
            logError(QStringLiteral("Could not delete file %1. %2")
                         .arg(source, err == EXDEV ? QStringLiteral("It lies outside the transfer's source folder.")
                                                   : QString::fromLocal8Bit(strerror(err))));
            return false;
        }
        QString failure;
        // A link sent as a file goes itself; what it names stays.
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            const QString kept = deletion.keptReason(path, st);
            if (!kept.isEmpty())
                failure = QStringLiteral("Could not delete file %1. %2").arg(source, kept);
            else if (unlinkat(folder, name.constData(), 0) != 0)
                failure =
                    QStringLiteral("Could not delete file %1. %2").arg(source, QString::fromLocal8Bit(strerror(errno)));
        } else if (S_ISDIR(st.st_mode)) {
            failure = deletion.removeFolder(folder, name, path);
        }
        ::close(folder);
        if (!failure.isEmpty()) {
            logError(failure);
            return false;
        }
    }
    return true;
}

}  // namespace Core
