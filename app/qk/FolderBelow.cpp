// Reaching a folder below a root without leaving it through a link.
#include "FolderBelow.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace Tav {
namespace Core {

namespace {

// The path an open descriptor stands for, links resolved; empty when the
// system does not say.
QByteArray realPathOf(int fd) {
    char buf[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), buf, sizeof buf);
    return n > 0 ? QByteArray(buf, static_cast<int>(n)) : QByteArray();
}

}  // namespace

bool isWithin(const QByteArray& real, const QByteArray& rootReal) {
    if (real.isEmpty() || rootReal.isEmpty()) return false;
    if (rootReal == "/" || real == rootReal) return true;
    return real.size() > rootReal.size() && real.startsWith(rootReal) && real.at(rootReal.size()) == '/';
}

int openFolderBelow(const QString& root, const QString& path, QByteArray* name, QByteArray* rootReal) {
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    const QString prefix = cleanRoot == QLatin1String("/") ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (cleanRoot.isEmpty() || !cleanPath.startsWith(prefix) || cleanPath.size() == prefix.size()) {
        errno = EXDEV;
        return -1;
    }
    const QStringList parts = cleanPath.mid(prefix.size()).split(QLatin1Char('/'));
    int fd = ::open(QFile::encodeName(cleanRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QByteArray real = fd >= 0 ? realPathOf(fd) : QByteArray();
    for (int i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        const int next = ::openat(fd, QFile::encodeName(parts.at(i)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int err = errno;
        ::close(fd);
        fd = next;
        // A folder that, through a link, lies outside the root is refused.
        if (fd >= 0 && !isWithin(realPathOf(fd), real)) {
            ::close(fd);
            fd = -1;
            err = EXDEV;
        }
        errno = err;
    }
    if (fd >= 0 && name) *name = QFile::encodeName(parts.last());
    if (fd >= 0 && rootReal) *rootReal = real;
    return fd;
}

}  // namespace Core
}  // namespace Tav
