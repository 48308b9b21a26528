// The file-type icon provider and its probe files.
#include "FileIconProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "model/CoreServices.h"

namespace Tav {
namespace Gui {

namespace {

constexpr mode_t kProbeFolderMode = 0700;
constexpr mode_t kProbeFileMode = 0600;

// The folder must be this user's own real folder: a link or a folder of
// someone else could send the probes elsewhere.
bool isOwnFolder(const QByteArray& path) {
    struct stat st;
    if (lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

QIcon FileIconProvider::icon(IconType type) const { return QFileIconProvider().icon(type); }

QString FileIconProvider::probeFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return QString();
    const QString parent = cache + QStringLiteral("/Tavela");
    const QString folder = parent + QStringLiteral("/iconprobe");
    const QByteArray native = QFile::encodeName(folder);
    if (!QDir().mkpath(parent)) return QString();
    if (mkdir(native.constData(), kProbeFolderMode) != 0 && errno != EEXIST) return QString();
    if (!isOwnFolder(native)) {
        Core::logError(QStringLiteral("icon probe folder %1 is not a folder of this user; not used").arg(folder));
        return QString();
    }
    // A folder left by an older run may be open to others.
    if (chmod(native.constData(), kProbeFolderMode) != 0) return QString();
    return folder;
}

QString FileIconProvider::probeFile(const QString& suffix) {
    // The suffix comes from a name the program was given: it must stay one
    // name inside the probe folder.
    if (suffix.isEmpty() || suffix.contains(QLatin1Char('/')) || suffix.contains(QChar(0))) return QString();
    const QString folder = probeFolder();
    if (folder.isEmpty()) return QString();
    const QString path = folder + QStringLiteral("/file.") + suffix;
    const QByteArray native = QFile::encodeName(path);
    const int fd = open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kProbeFileMode);
    if (fd >= 0) {
        close(fd);
        return path;
    }
    if (errno != EEXIST) return QString();
    struct stat st;
    if (lstat(native.constData(), &st) != 0) return QString();
    if (!S_ISREG(st.st_mode)) {
        Core::logError(QStringLiteral("icon probe %1 is not a plain file; refused").arg(path));
        return QString();
    }
    return path;
}

QIcon FileIconProvider::icon(const QFileInfo& info) const {
    if (info.isDir()) return icon(Folder);
    if (info.suffix().isEmpty()) return icon(File);
    const QString probe = probeFile(info.suffix());
    if (probe.isEmpty()) {
        Core::logError(QStringLiteral("error: failed to open temp file for icon retrieval"));
        return icon(File);
    }
    // A fresh standard provider, so that these overrides are not entered
    // again.
    return QFileIconProvider().icon(QFileInfo(probe));
}

QIcon FileIconProvider::iconForPath(const QString& path) const {
    const QFileInfo info(path);
    if (!info.exists()) return icon(info);
    if (info.isDir()) return icon(Folder);
    return QFileIconProvider().icon(info);
}

}  // namespace Gui
}  // namespace Tav
