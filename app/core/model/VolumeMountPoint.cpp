// Tav::Core::Utils::volumeMountPoint and volumeMountPointOrEmpty, declared
// with the utilities in qk and defined here because they throw the data
// model's Core::Exception.
//
// The lookup: the nearest existing ancestor of the (absolute) path, links
// resolved, then the longest mount point of /proc/self/mountinfo that holds
// it; without a readable mount table, a walk up the folders while the device
// number stays the same.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "CoreServices.h"
#include "Exceptions.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"

namespace Tav {
namespace Core {

namespace {

QMutex g_resolverLock;
std::function<QString(const QString&)> g_resolver;

[[noreturn]] void throwLookupFailed(const QString& path, long error) {
    const QByteArray utf8 = path.toUtf8();
    throw ::Core::Exception(
        QString(), 0,
        QString::fromStdString(TVLOCAL::format("GetVolumePathName of %s failed: %ld", utf8.constData(), error)));
}

[[noreturn]] void throwNotFound(const QString& path) {
    const QByteArray utf8 = path.toUtf8();
    throw ::Core::Exception(QString(), 0,
                            QString::fromStdString(TVLOCAL::format("Mount point not found for %s", utf8.constData())));
}

// The mount table escapes blanks, tabs, line breaks and backslashes as
// three octal digits after a backslash.
QString unescapeMountField(const QByteArray& field) {
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

bool holds(const QString& mount, const QString& path) {
    if (mount == QLatin1String("/")) return true;
    return path == mount || path.startsWith(mount + QLatin1Char('/'));
}

// The longest mount point holding path, or "" when the table cannot be read.
QString fromMountTable(const QString& path) {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return QString();
    QString best;
    // The table is a virtual file: read it line by line until its end.
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().split(' ');
        // id, parent, major:minor, root, mount point, ...
        if (fields.size() < 5) continue;
        const QString mount = unescapeMountField(fields.at(4));
        if (holds(mount, path) && mount.size() > best.size()) best = mount;
    }
    return best;
}

// Up the folders while they stay on the device of path.
QString byDeviceWalk(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QString();
    const dev_t device = st.st_dev;
    QString current = path;
    while (current != QLatin1String("/")) {
        const QString parent = QFileInfo(current).path();
        if (::stat(QFile::encodeName(parent).constData(), &st) != 0 || st.st_dev != device) break;
        current = parent;
    }
    return current;
}

QString realLookup(const QString& path) {
    if (path.isEmpty()) throwLookupFailed(path, EINVAL);
    // The nearest existing ancestor: a folder not yet made lies on the
    // volume of the folder it will be made in.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing) throwLookupFailed(path, ENOENT);
        existing = parent;
    }
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(existing).constData(), resolved)) throwLookupFailed(path, errno);
    const QString real = QFile::decodeName(resolved);
    QString mount = fromMountTable(real);
    if (mount.isEmpty()) mount = byDeviceWalk(real);
    return mount;
}

}  // namespace

void Utils::setVolumeMountPointResolver(std::function<QString(const QString& path)> resolver) {
    QMutexLocker hold(&g_resolverLock);
    g_resolver = std::move(resolver);
}

QString Utils::volumeMountPoint(const QString& path) {
    std::function<QString(const QString&)> resolver;
    {
        QMutexLocker hold(&g_resolverLock);
        resolver = g_resolver;
    }
    QString mount = resolver ? resolver(path) : realLookup(path);
    if (mount.isEmpty()) throwNotFound(path);
    // Like a drive root ("C:\"), a mount point ends in a separator.
    if (!mount.endsWith(QLatin1Char('/'))) mount += QLatin1Char('/');
    if (::Core::isTraceLogging()) ::Core::logTrace(QStringLiteral("mount=%1 for path=%2").arg(mount, path));
    return mount;
}

QString Utils::volumeMountPointOrEmpty(const QString& path) {
    try {
        return volumeMountPoint(path);
    } catch (const ::Core::Exception& e) {
        ::Core::logException(e);
    } catch (...) {
    }
    return QString();
}

}  // namespace Core
}  // namespace Tav
