#include "TransferEntryPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>

#include <unistd.h>

#include "qk/Utils.h"

namespace Core {
namespace EntryPaths {

const QString kNodeMode = QStringLiteral("node");

Sides sidesOf(const QString& transferMode, bool download) {
    const bool onThisMachine = transferMode != kNodeMode;
    return Sides{onThisMachine && !download ? Side::Local : Side::Remote,
                 onThisMachine && download ? Side::Local : Side::Remote};
}

bool isAbsoluteLocal(const QString& path) { return path.trimmed().startsWith(QLatin1Char('/')); }

bool isAtOrBelow(const QString& root, const QString& path) {
    if (root.isEmpty()) return true;
    const QString r = QDir::cleanPath(QDir::fromNativeSeparators(root));
    const QString p = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (p == r) return true;
    const QString prefix = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
    return p.startsWith(prefix);
}

namespace {

// As the kernel gives up on a path (its ELOOP limit).
constexpr int kMaxLinkHops = 40;

// The target a link names, or empty when the path is no link.
QString linkTarget(const QString& path) {
    char target[PATH_MAX];
    const QByteArray native = QFile::encodeName(path);
    const ssize_t length = ::readlink(native.constData(), target, sizeof target);
    // A target that fills the buffer may have been cut short: not trusted.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) return QString();
    return QFile::decodeName(QByteArray(target, static_cast<int>(length)));
}

}  // namespace

QString resolvedLocal(const QString& path) {
    const QString start = QDir::fromNativeSeparators(path.trimmed());
    if (!start.startsWith(QLatin1Char('/'))) return QDir::cleanPath(start);
    QStringList pending = start.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString done;  // resolved so far, no link in it; "" is the top folder
    int hops = 0;
    bool existing = true;  // every part so far exists
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            // The parent of a folder with no link in its path is its path's parent.
            done = done.left(qMax(0, done.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = done + QLatin1Char('/') + part;
        const QString target = existing ? linkTarget(next) : QString();
        if (target.isEmpty()) {
            existing = existing && QFileInfo::exists(next);
            done = next;
            continue;
        }
        if (++hops > kMaxLinkHops) return QString();
        // A relative target counts from the link's folder.
        if (target.startsWith(QLatin1Char('/'))) done.clear();
        pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return done.isEmpty() ? QStringLiteral("/") : done;
}

bool staysAtOrBelow(const QString& root, const QString& path) {
    if (!isAtOrBelow(root, path)) return false;
    if (root.isEmpty()) return true;
    const QString resolvedRoot = resolvedLocal(root);
    const QString resolvedPath = resolvedLocal(path);
    return !resolvedRoot.isEmpty() && !resolvedPath.isEmpty() && isAtOrBelow(resolvedRoot, resolvedPath);
}

QString entryPath(Side side, const QString& root, const QString& entry) {
    if (side == Side::Local && isAbsoluteLocal(entry)) return entry.trimmed();
    return Tav::Core::Utils::safeDirectoryPath(root, entry);
}

}  // namespace EntryPaths
}  // namespace Core
