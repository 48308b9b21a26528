#include "TransferEntryPaths.h"

#include <QDir>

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

QString entryPath(Side side, const QString& root, const QString& entry) {
    if (side == Side::Local && isAbsoluteLocal(entry)) return entry.trimmed();
    return Tav::Core::Utils::safeDirectoryPath(root, entry);
}

}  // namespace EntryPaths
}  // namespace Core
