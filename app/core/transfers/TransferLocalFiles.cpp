// A transfer's items on the local disk: its source and destination paths,
// the files the transfer program's manifest reports completed, the
// destinations file, the local item to open or show, the name to list it
// under, and the deletion of an upload's sources once it has finished.
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Core {

namespace {

const QString kSource = QStringLiteral("source");
const QString kDestination = QStringLiteral("destination");
const QString kDestinationsFile = QStringLiteral("destinations.utf8");
const QString kEncryptedSuffix = QStringLiteral("tavela-env");

QString join(const QString& root, const QString& path) { return Tav::Core::Utils::safeDirectoryPath(root, path); }

QString cleaned(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); }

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

bool Transfer::deleteSourceFiles() {
    if (!m_properties || state() != TaskState::Finished || !isUpload()) return false;
    // Only what the transfer program reports as sent goes, and nothing
    // outside the transfer's own source folder.
    const QString root = m_properties->sourceRoot().trimmed();
    QSet<QString> completed;
    for (const QString& file : completedFiles())
        completed.insert(cleaned(QDir::isAbsolutePath(file) || root.isEmpty() ? file : join(root, file)));

    for (const QString& source : sourcePaths()) {
        logInfo(QStringLiteral("Deleting uploaded file: %1").arg(source));
        const QString path = cleaned(source);
        if (!EntryPaths::isAtOrBelow(root, path)) {
            logError(QStringLiteral("Could not delete file %1. %2")
                         .arg(source, QStringLiteral("It lies outside the transfer's source folder.")));
            return false;
        }
        // Removed from the folder that holds it, reached below the root
        // without leaving it: a folder swapped for a link since the send
        // never leads the deletion out of the source folder.
        QByteArray name;
        const int folder =
            Tav::Core::openFolderBelow(root.isEmpty() ? Tav::Core::Utils::parentPath(path) : root, path, &name);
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
            if (!completed.contains(path))
                failure = QStringLiteral("Could not delete file %1. %2")
                              .arg(source, QStringLiteral("The transfer did not report it as completed."));
            else if (unlinkat(folder, name.constData(), 0) != 0)
                failure =
                    QStringLiteral("Could not delete file %1. %2").arg(source, QString::fromLocal8Bit(strerror(errno)));
        } else if (S_ISDIR(st.st_mode) && unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0) {
            failure = QStringLiteral("Could not delete folder %1").arg(source);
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
