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

namespace {

const char kOutsideText[] = "File location is outside 'docroot' hierarchy";

Outcome outside() { return failure(kCodeOutside, kOutsideText); }

// The components of path below root; false when path is not at or below it.
bool componentsBelow(const std::string& root, const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
    if (relative.empty()) return false;
    for (const fs::path& part : relative) {
        const std::string text = part.string();
        if (text == "..") return false;
        if (!text.empty() && text != ".") parts.push_back(text);
    }
    return true;
}

// The path an open descriptor stands for, links resolved; empty when the
// system does not say.
std::string realPathOf(int fd) {
    char buf[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Whether a real path is the real root or below it.
bool within(const std::string& real, const std::string& rootReal) {
    if (real.empty() || rootReal.empty()) return false;
    if (rootReal == "/" || real == rootReal) return true;
    return real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
           real[rootReal.size()] == '/';
}

// The refusal of a component that, through a link, lies outside the root.
Outcome leadsOutside(const std::vector<std::string>& parts, size_t upTo) {
    std::string shown;
    for (size_t i = 0; i <= upTo; ++i) shown += (i ? "/" : "") + parts[i];
    return failure(kCodeOutside,
                   std::string(kOutsideText) + ": '" + shown + "' leads outside the root through a symbolic link");
}

Outcome openFailure(int err) {
    return err == ENOENT ? failure(kCodeNoFile, "No such file or directory") : writeFailure(err);
}

// The root as given, made when missing and make is set; -1 with the failure.
int openRoot(const std::string& root, bool make, Outcome& why) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd = ::open(root.c_str(), flags);
    if (fd < 0 && errno == ENOENT && make) {
        why = makeFolders(root);
        if (!why.ok()) return -1;
        fd = ::open(root.c_str(), flags);
    }
    if (fd < 0) why = openFailure(errno);
    return fd;
}

// Walks parts[0, count) down from the open root (real path rootReal), one
// folder at a time, each opened relative to the one above and then checked:
// a folder that, through a link, is not below the root is refused, so
// nothing reached through the descriptor returned lies outside it, whatever
// is swapped in by name later. The folder reached (the root's descriptor is
// taken over), or -1 with the failure.
int walkBelow(int fd, const std::string& rootReal, const std::vector<std::string>& parts, size_t count, bool make,
              Outcome& why) {
    for (size_t i = 0; i < count; ++i) {
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        int next = openat(fd, parts[i].c_str(), flags);
        if (next < 0 && errno == ENOENT && make) {
            if (mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
                why = writeFailure(errno);
                ::close(fd);
                return -1;
            }
            next = openat(fd, parts[i].c_str(), flags);
        }
        const int err = errno;
        ::close(fd);
        if (next < 0) {
            why = openFailure(err);
            return -1;
        }
        if (!within(realPathOf(next), rootReal)) {
            ::close(next);
            why = leadsOutside(parts, i);
            return -1;
        }
        fd = next;
    }
    return fd;
}

}  // namespace

namespace {

// openFolderBelow, with the root's real path and the components.
Outcome folderBelow(const std::string& root, const std::string& path, bool make, int& dirfd,
                    std::vector<std::string>& parts, std::string& rootReal) {
    dirfd = -1;
    if (!componentsBelow(root, path, parts) || parts.empty()) return outside();
    Outcome why;
    int fd = openRoot(root, make, why);
    if (fd < 0) return why;
    rootReal = realPathOf(fd);
    dirfd = walkBelow(fd, rootReal, parts, parts.size() - 1, make, why);
    return why;
}

}  // namespace

Outcome openFolderBelow(const std::string& root, const std::string& path, bool make, int& dirfd, std::string& name) {
    std::vector<std::string> parts;
    std::string rootReal;
    Outcome why = folderBelow(root, path, make, dirfd, parts, rootReal);
    if (why.ok()) name = parts.back();
    return why;
}

Outcome openBelow(const std::string& root, const std::string& path, int flags, int& fd) {
    fd = -1;
    int folder = -1;
    std::vector<std::string> parts;
    std::string rootReal;
    Outcome why = folderBelow(root, path, false, folder, parts, rootReal);
    if (!why.ok()) return why;
    fd = openat(folder, parts.back().c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        why = openFailure(errno);
    } else if (!within(realPathOf(fd), rootReal)) {
        // The file itself is a link to one outside the root.
        ::close(fd);
        fd = -1;
        why = leadsOutside(parts, parts.size() - 1);
    }
    ::close(folder);
    return why;
}

Outcome makeFoldersBelow(const std::string& root, const std::string& folder) {
    std::vector<std::string> parts;
    if (!componentsBelow(root, folder, parts)) return outside();
    Outcome why;
    int fd = openRoot(root, true, why);
    if (fd < 0) return why;
    fd = walkBelow(fd, realPathOf(fd), parts, parts.size(), true, why);
    if (fd >= 0) ::close(fd);
    return why;
}

Outcome FileWriter::open(const std::string& destination) {
    if (!acceptablePath(destination)) {
        discard();
        return outside();
    }
    return open(fs::path(destination).parent_path().string(), destination);
}

Outcome FileWriter::open(const std::string& root, const std::string& destination) {
    discard();
    if (!acceptablePath(destination)) return outside();
    Outcome why = openFolderBelow(root, destination, true, folder_, name_);
    if (!why.ok()) return why;
    const std::string partial = fs::path(partialName(destination)).filename().string();
    fd_ = openat(folder_, partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        int err = errno;
        discard();
        return writeFailure(err);
    }
    partial_ = partial;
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
    // The rename stays in the folder opened below the root: a link swapped in
    // for a folder since then is not followed.
    if (err == 0 && renameat(folder_, partial_.c_str(), folder_, name_.c_str()) != 0) err = errno;
    if (err == 0) partial_.clear();
    discard();
    return err != 0 ? writeFailure(err) : Outcome();
}

void FileWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    kernelCopy_ = true;
    if (!partial_.empty() && folder_ >= 0) unlinkat(folder_, partial_.c_str(), 0);
    partial_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
    name_.clear();
}

}  // namespace tvcp
