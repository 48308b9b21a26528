// The stand-in's file writer and the failures it reports.
#include "tvcp_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tvcp_options.h"

namespace fs = std::filesystem;

namespace tvcp {

Outcome failure(int code, const std::string& description) { return Outcome{code, description}; }

Outcome writeFailure(int err) {
    int code = err == EACCES || err == EPERM ? 5 : err == ENOSPC ? 25 : err == EROFS ? 26 : kCodeWrite;
    return failure(code, std::strerror(err));
}

Outcome readFailure(int err) { return failure(kCodeReadError, err == 0 ? "Disk read error" : std::strerror(err)); }

bool acceptablePath(const std::string& path) { return !path.empty() && path[0] == '/' && !hasDotDot(path); }

std::string partialName(const std::string& destination) {
    fs::path path(destination);
    if (path.filename().string().size() + sizeof kPartialSuffix - 1 <= NAME_MAX) return destination + kPartialSuffix;
    return (path.parent_path() / (std::string(kPartialSuffix) + "." + std::to_string(getpid()))).string();
}

Outcome makeFolders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories says nothing when the last part exists as a file.
    if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    return ec ? writeFailure(ec.value()) : Outcome();
}

bool writeOwnerOnlyFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // An existing file keeps its mode through O_CREAT: it is made owner-only.
    bool ok = fchmod(fd, 0600) == 0;
    const char* data = bytes.data();
    size_t len = bytes.size();
    while (ok && len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else {
            data += n;
            len -= (size_t)n;
        }
    }
    return ::close(fd) == 0 && ok;
}

Outcome FileWriter::open(const std::string& destination) {
    discard();
    if (!acceptablePath(destination)) return failure(kCodeOutside, "File location is outside 'docroot' hierarchy");
    partial_ = partialName(destination);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    fd_ = ::open(partial_.c_str(), flags, 0644);
    // Most folders are there already: only a missing one costs a walk.
    if (fd_ < 0 && errno == ENOENT) {
        Outcome made = makeFolders(fs::path(destination).parent_path().string());
        if (!made.ok()) {
            partial_.clear();
            return made;
        }
        fd_ = ::open(partial_.c_str(), flags, 0644);
    }
    if (fd_ < 0) {
        int err = errno;
        partial_.clear();
        return writeFailure(err);
    }
    destination_ = destination;
    return Outcome();
}

Outcome FileWriter::write(const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd_, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return writeFailure(n < 0 ? errno : ENOSPC);
        data += n;
        len -= (size_t)n;
    }
    return Outcome();
}

Outcome FileWriter::copyFrom(int source, unsigned long long at, unsigned long long len, const char*& copied) {
    while (len > 0 && kernelCopy_) {
        loff_t in = (loff_t)at, out = (loff_t)at;
        ssize_t n = copy_file_range(source, &in, fd_, &out, (size_t)len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            kernelCopy_ = false;
            break;
        }
        if (n < 0) return writeFailure(errno);
        if (n == 0) return readFailure(0);  // the source shrank
        at += (unsigned long long)n;
        len -= (unsigned long long)n;
    }
    copied = kernelCopy_ ? kCopyKernel : kCopyReadWrite;
    if (len == 0) return Outcome();
    // The kernel's copies left the file offset where it was.
    if (lseek(fd_, (off_t)at, SEEK_SET) < 0) return writeFailure(errno);
    std::vector<char> buf((size_t)std::min<unsigned long long>(len, kCopyPiece));
    while (len > 0) {
        ssize_t n = pread(source, buf.data(), (size_t)std::min<unsigned long long>(len, buf.size()), (off_t)at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return readFailure(0);
        Outcome w = write(buf.data(), (size_t)n);
        if (!w.ok()) return w;
        at += (unsigned long long)n;
        len -= (unsigned long long)n;
    }
    return Outcome();
}

void FileWriter::setTimes(const timespec times[2]) {
    if (fd_ < 0 || (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)) return;
    futimens(fd_, times);
}

Outcome FileWriter::commit() {
    int err = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (err == 0 && ::rename(partial_.c_str(), destination_.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(partial_.c_str());
        partial_.clear();
        return writeFailure(err);
    }
    partial_.clear();
    return Outcome();
}

void FileWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    kernelCopy_ = true;
    if (!partial_.empty()) ::unlink(partial_.c_str());
    partial_.clear();
}

}  // namespace tvcp
