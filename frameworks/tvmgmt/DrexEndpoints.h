// The transfer-manager library's data classes: transfer endpoints with the
// paths to move (written into a temporary file list for the transfer
// program), the per-job statistics fed by DREXMGR messages, the exception
// family and a scoped guard for the runtime's mutexes.
//
// Thread rule: locations and statistics have no locks of their own; a job's
// copies are touched only under the manager's job mutex, and a location handed
// to a factory or a launch belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tv_mgmt.h"
#include "tvplatform/tv_mutex.h"
#include "tvplatform/tv_time.h"

namespace Tavela {
namespace DrexManager {

// A transfer endpoint. Every returned text is a new copy on the runtime heap
// that the caller releases with free().
class Location {
public:
    virtual bool IsRemote() const = 0;
    virtual char* GetHost() const = 0;
    virtual char* GetUser() const = 0;
    virtual char* GetPassword() const = 0;
    // Null past the end of the key files.
    virtual char* GetKeyFile(unsigned index) const = 0;
    // Both texts must be non-empty; a source already present keeps its first destination.
    virtual void AddPathPair(const char* source, const char* destination) = 0;
    // A plain source; from then on the whole list is written without destinations.
    virtual void AddPath(const char* path) = 0;
    virtual ~Location() = default;
};

class LocationImpl : public Location {
public:
    LocationImpl() = default;
    LocationImpl(const std::string& host, const std::string& user, const std::string& password,
                 const std::vector<std::string>& keyFiles = {});
    LocationImpl(const LocationImpl&) = default;

    bool IsRemote() const override { return remote; }
    char* GetHost() const override;
    char* GetUser() const override;
    char* GetPassword() const override;
    char* GetKeyFile(unsigned index) const override;
    void AddPathPair(const char* source, const char* destination) override;
    void AddPath(const char* path) override;

    size_t GetPathCount() const { return paths.size(); }
    std::string GetFirstPath() const { return paths.empty() ? std::string() : paths.begin()->first; }
    // Empty without paths; otherwise writes the list and gives
    // "\"--file-pair-list=<path>\"" (or "--file-list=").
    std::string GetFileListArg();
    // Empty unless a range is set; otherwise "-@[start]:[end] " as a new copy.
    char* GetRangeArg() const;
    // A remote host written as an IPv6 literal (names are never resolved).
    bool IsIPv6() const;
    // Writes the temporary file list and returns its path; throws Exception
    // when the file cannot be created.
    std::string WriteFileList();
    void DeleteFileList();

    bool remote = false;
    std::string host, user, password;
    std::vector<std::string> keyFiles;
    std::map<std::string, std::string> paths;  // ordered by byte-wise comparison of the source
    uint64_t rangeStart = 0;
    uint64_t rangeEnd = UINT64_MAX;
    bool rangeSet = false;
    bool pairMode = true;
    std::string listFile;
};

Location* CreateLocalLocation();
Location* CreateRemoteLocation(const char* host, const char* user, const char* password);
Location* CreateRemoteLocationWithKeys(const char* host, const char* user, const std::vector<std::string>& keyFiles,
                                       const char* password);
void DeleteLocation(Location* location);

// The folder of temporary file lists: "/tmp", replaced by TEMP, then TMP,
// then TMPDIR, each when set and shorter than 260 bytes (the last wins).
std::string TempListFolder();

// What the callbacks receive about the file of the last message. The texts
// are new copies on the runtime heap; FreeFileStats releases them.
struct FileStats {
    char* fileName = nullptr;
    int32_t fileState = 0;
    uint64_t size = 0, written = 0, bytesCont = 0, startByte = 0, endByte = 0;
    uint64_t rateCap = 0;
    int32_t errorCode = 0;
    char* errorText = nullptr;
    char* fileId = nullptr;
    uint64_t argIndex = 0;
    char* checksum = nullptr;
    char* checksumType = nullptr;
};
void FreeFileStats(FileStats& stats);

// File states of Stats::fileState.
enum FileState {
    FileStateNone = 0,
    FileStateInProgress = 1,
    FileStateFailed = 2,
    FileStateStopped = 3,
    FileStateSkipped = 4
};

// The running statistics of one job.
class Stats {
public:
    virtual ~Stats() = default;
    // STATS, STOP and SKIP.
    virtual void UpdateProgress(const tv_mgmt_args* msg);
    // ERROR and FILEERROR.
    virtual void UpdateError(const tv_mgmt_args* msg);
    // Every message a job passes on.
    virtual void UpdateCounters(const tv_mgmt_args* msg);

    void SetError(int32_t code, const std::string& text) {
        errorCode = code;
        errorText = text;
    }
    uint64_t get_total_bytes_written() const {
        return bytesWritten + (fileState == FileStateInProgress ? fileWritten : 0);
    }
    static uint64_t ElapsedMs(const tv_timeval& since);
    FileStats& FillFileStats(FileStats& out, uint64_t rateCap) const;

    std::string fileName;
    int32_t fileState = FileStateNone;
    uint64_t fileSize = 0, fileWritten = 0, fileBytesCont = 0, fileStartByte = 0, fileEndByte = 0;
    int32_t fileErrorCode = 0;
    std::string fileErrorText, fileId;
    uint64_t fileArgIndex = 0;
    std::string fileChecksum, fileChecksumType;
    uint64_t bytesWritten = 0, filesFinished = 0, filesFailed = 0;
    uint64_t baseTransferBytes = 0, transferBytes = 0, baseLostBytes = 0, lostBytes = 0;
    int32_t errorCode = 0;
    std::string errorText;
    uint32_t delay = 0;
    bool newFile = false;
    std::vector<std::string> filesInProgress;
    uint64_t transfersAttempted = 0, transfersFailed = 0, transfersPassed = 0, transfersSkipped = 0;
    uint64_t pathScansAttempted = 0, pathScansFailed = 0, pathScansIrregular = 0, pathScansExcluded = 0;
    std::string manifestFile;

private:
    void takeFileValues(const tv_mgmt_args* msg);
    void rebase() {
        baseLostBytes = lostBytes;
        baseTransferBytes = transferBytes;
    }
};

// Leading decimal digits of a message value; 0 without digits.
uint64_t MessageNumber(const char* value);

// The number in a message's field.
inline uint64_t number(const tv_mgmt_args* msg, int field) { return MessageNumber(msg->values[field]); }

// A copy of a text the caller frees with free(); null when out of memory.
inline char* copyText(const std::string& text) {
    char* out = static_cast<char*>(malloc(text.size() + 1));
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The exception family: each class carries its text in `message`.
class Exception {
public:
    explicit Exception(std::string text) : message(std::move(text)) {}
    virtual ~Exception() = default;
    std::string message;
};
#define TV_DREX_EXCEPTION(Name)                                         \
    class Name : public Exception {                                     \
    public:                                                             \
        explicit Name(std::string text) : Exception(std::move(text)) {} \
    };
TV_DREX_EXCEPTION(XferException)
TV_DREX_EXCEPTION(JobNotFoundException)
TV_DREX_EXCEPTION(StateException)
TV_DREX_EXCEPTION(SendException)
TV_DREX_EXCEPTION(InvalidOperationException)
TV_DREX_EXCEPTION(SocketException)
TV_DREX_EXCEPTION(ValidationException)
#undef TV_DREX_EXCEPTION

// Acquires the mutex for its scope; failures are logged, never thrown.
class MutexGuard {
public:
    explicit MutexGuard(tv_mutex* mutex);
    ~MutexGuard();
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    tv_mutex* mutex_;
    bool owned_ = false;
};

}  // namespace DrexManager
}  // namespace Tavela
