// The output written without a name and linked into place when whole.
#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Tries of a fresh random name before the fallback gives up on a folder.
constexpr int kTemporaryNameTries = 16;
// The link of an unnamed file goes through its descriptor's entry here.
constexpr char kOwnDescriptors[] = "/proc/self/fd";

// The bits a decrypted file may have: no set-id or sticky bit of the source.
constexpr mode_t kPermissionBits = 0777;

// renameat2's flag that refuses a taken name (linux/fs.h).
constexpr unsigned kRenameNoReplace = 1;

// The fallback's temporary names: "." + the output's name + ".part-" + a
// 32-bit random number in lower-case hex without leading zeros.
const char kPartInfix[] = ".part-";

QByteArray temporaryName(const QByteArray& base, quint32 random) {
    return "." + base + kPartInfix + QByteArray::number(random, 16);
}

bool isTemporaryName(const QByteArray& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.part-(0|[1-9a-f][0-9a-f]{0,7})$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // Latin-1 keeps every byte one character, whatever the name's encoding.
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

// Whether the entry of the open folder is a leftover: a regular file of
// this user that no writer holds. It is removed while the lock is held.
bool removeIfLeftover(int folderFd, const char* name) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    const bool leftover = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::getuid() &&
                          ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = leftover && ::unlinkat(folderFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

// The folders this process cleared of leftovers already.
QMutex g_clearedLock;
QSet<QByteArray> g_cleared;

void clearFolderOnce(const QByteArray& folder) {
    {
        QMutexLocker locker(&g_clearedLock);
        if (g_cleared.contains(folder)) return;
        g_cleared.insert(folder);
    }
    removeLeftoverParts(folder);
}

}  // namespace

int removeLeftoverParts(const QByteArray& folder) {
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(QByteArray(entry->d_name)) && removeIfLeftover(folderFd, entry->d_name)) ++removed;
    ::closedir(dir);
    return removed;
}

int renameWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    // The kernel refuses the rename when the target exists, in the same step.
    return syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), kRenameNoReplace) == 0 ? 0
                                                                                                               : errno;
}

OutputFile::OutputFile(const QString& target, mode_t mode)
    : _target(QFile::encodeName(target)), _mode(mode & kPermissionBits) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open() {
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(_target)).absolutePath());
    clearFolderOnce(folder);
    // An unnamed file can only be linked in through /proc; without it the
    // bytes would have no way to their name.
    if (::access(kOwnDescriptors, X_OK) == 0) {
        if (openUnnamed(folder)) return true;
        // Only a file system without unnamed files gets the fallback; a
        // folder that refuses files refuses named ones too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    return openNamed(folder);
}

bool OutputFile::openUnnamed(const QByteArray& folder) {
    _fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, _mode);
    return _fd >= 0;
}

bool OutputFile::openNamed(const QByteArray& folder) {
    const QByteArray base = QFile::encodeName(QFileInfo(QFile::decodeName(_target)).fileName());
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        const QByteArray name = folder + "/" + temporaryName(base, QRandomGenerator::global()->generate());
        // O_EXCL: a temporary name never lands on a file that is there.
        _fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, _mode);
        if (_fd >= 0) {
            // Held while the file is written: what another run clears away
            // is only what no live run holds.
            ::flock(_fd, LOCK_EX);
            _temporary = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool OutputFile::write(const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(_fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputFile::linkUnnamed() {
    char entry[64];
    std::snprintf(entry, sizeof entry, "%s/%d", kOwnDescriptors, _fd);
    // linkat fails with EEXIST rather than replace what is under the name.
    return ::linkat(AT_FDCWD, entry, AT_FDCWD, _target.constData(), AT_SYMLINK_FOLLOW) == 0;
}

bool OutputFile::commit() {
    if (_fd < 0) return false;
    // On the disk before it has the name: a name never holds less than the
    // whole file, even after a power cut.
    bool placed = ::fdatasync(_fd) == 0;
    if (placed) {
        if (_temporary.isEmpty()) {
            placed = linkUnnamed();
        } else {
            int moved = renameWithoutReplacing(_temporary, _target);
            if (moved == 0) {
                _temporary.clear();
            } else if (moved != EEXIST) {
                // A file system without the no-replace rename may still
                // link, which refuses a taken name just the same.
                moved = ::link(_temporary.constData(), _target.constData()) == 0 ? 0 : errno;
            }
            placed = moved == 0;
        }
    }
    // The bytes are on the disk already: a late close error changes nothing.
    discard();
    return placed;
}

void OutputFile::discard() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    if (!_temporary.isEmpty()) ::unlink(_temporary.constData());
    _temporary.clear();
}
