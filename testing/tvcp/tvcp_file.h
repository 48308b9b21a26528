// Writing a file the way both of the stand-in's modes do: under a partial
// name beside the destination, renamed over it only when every byte is there
// and the file closed, so the destination never holds a partial file, even
// after the program is killed. A failure carries the transfer program's file
// error code and the system's reason.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tvcp {

// The file error codes this side reports.
const int kCodeNoFile = 4;
const int kCodeOutside = 41;
const int kCodeWrite = 36;
const int kCodeReadError = 35;

const char kPartialSuffix[] = ".tvcp-partial";

// How the writer filled a file from the source itself: in the kernel or
// (where the kernel refuses that pair of files) by reading and writing.
const char kCopyKernel[] = "kernel";
const char kCopyReadWrite[] = "read-write";
// A copy from the source itself goes in pieces of at least this much, so that
// a cancel or a pause is seen between pieces.
const unsigned long long kCopyPiece = 4ull << 20;

struct Outcome {
    int code = 0;
    std::string description;
    bool ok() const { return code == 0; }
};

Outcome failure(int code, const std::string& description);
// The error code of a failed write, by what the system said (errno).
Outcome writeFailure(int err);
// The same for a read of the source: a short read is the source changing
// under the copy.
Outcome readFailure(int err);

// A path the halves read or write: absolute, without ".." components.
bool acceptablePath(const std::string& path);

// The partial name of a destination: the name with a suffix, or a short name
// of its own in the same folder when the suffix would make the name too long.
std::string partialName(const std::string& destination);

// Makes a folder and its missing parents; what failed, with the reason.
Outcome makeFolders(const std::string& folder);

// Paths below a root are opened one component at a time, each relative to
// the folder above, and each folder and file opened is checked to lie below
// the root (its real path, from the open descriptor): a link below the root
// that leads out of it, whether it was there at the start or was made while
// the transfer ran, is refused; one that stays inside is followed. What is
// done through a descriptor never leaves the root, whatever is swapped in
// by name afterwards. The root itself is taken as given (it is the user's
// choice, and it is made when missing).
//
// The folder that holds path below root, open as dirfd (-1 on a failure),
// and path's last component as name; with make, missing folders are made.
Outcome openFolderBelow(const std::string& root, const std::string& path, bool make, int& dirfd, std::string& name);
// A file below root opened with flags; fd -1 on a failure.
Outcome openBelow(const std::string& root, const std::string& path, int flags, int& fd);
// Makes a folder below root and its missing parents below root.
Outcome makeFoldersBelow(const std::string& root, const std::string& folder);

// Writes an owner-only file whole (created 0600, an existing one made so
// first); false when it could not be written and closed whole.
bool writeOwnerOnlyFile(const std::string& path, const std::string& bytes);

class FileWriter {
public:
    ~FileWriter() { discard(); }
    FileWriter() = default;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Opens the partial file of an acceptable destination, making its
    // missing parent folders.
    Outcome open(const std::string& destination);
    // The same for a destination below a root, reached without following a
    // link below the root; the rename into place stays in that folder.
    Outcome open(const std::string& root, const std::string& destination);
    Outcome write(const char* data, size_t len);
    // Bytes [at, at + len) of the open source into the same place of the
    // file: in the kernel, or by reading and writing when the kernel refuses
    // the pair (another file system, a kernel without it); copied names which.
    Outcome copyFrom(int source, unsigned long long at, unsigned long long len, const char*& copied);
    // Gives the file these times before it is closed (UTIME_OMIT leaves one;
    // with both left there is nothing to set, so no call is made).
    void setTimes(const timespec times[2]);
    // Closes the file and renames it into place; on a failure the partial
    // file is gone.
    Outcome commit();
    // Drops the partial file.
    void discard();

private:
    int fd_ = -1;
    int folder_ = -1;         // the destination's folder; partial_ and name_ are names in it
    bool kernelCopy_ = true;  // until the kernel refused this file
    std::string partial_, name_;
};

}  // namespace tvcp
