// Reaching a folder below a root without following a link.
#include "FolderBelow.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Tav {
namespace Core {

int openFolderBelow(const QString& root, const QString& path, QByteArray* name) {
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    const QString prefix = cleanRoot == QLatin1String("/") ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (cleanRoot.isEmpty() || !cleanPath.startsWith(prefix) || cleanPath.size() == prefix.size()) {
        errno = EXDEV;
        return -1;
    }
    const QStringList parts = cleanPath.mid(prefix.size()).split(QLatin1Char('/'));
    int fd = ::open(QFile::encodeName(cleanRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(fd, QFile::encodeName(parts.at(i)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(fd);
        fd = next;
        errno = err;
    }
    if (fd >= 0 && name) *name = QFile::encodeName(parts.last());
    return fd;
}

}  // namespace Core
}  // namespace Tav
