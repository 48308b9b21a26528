// The output written without a name and linked into place when whole.
#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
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

}  // namespace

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
        const QByteArray name =
            folder + "/." + base + ".part-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        // O_EXCL: a temporary name never lands on a file that is there.
        _fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, _mode);
        if (_fd >= 0) {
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
