// Transfer endpoints, their temporary file lists, job statistics and the
// mutex guard of the transfer-manager library.
#include "DrexEndpoints.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tvplatform/tv_env.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_sock.h"
#include "tvplatform/tv_uuid.h"

namespace Tavela {
namespace DrexManager {

namespace {

const size_t kMaxEnvFolder = 260;
const size_t kMaxStatsText = TV_MGMT_VALUE_SIZE - 1;

std::string value(const tv_mgmt_args* msg, int field) {
    return std::string(msg->values[field], strnlen(msg->values[field], kMaxStatsText));
}

}  // namespace

uint64_t MessageNumber(const char* text) {
    uint64_t n = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text) n = n * 10 + static_cast<uint64_t>(*text - '0');
    return n;
}

LocationImpl::LocationImpl(const std::string& h, const std::string& u, const std::string& p,
                           const std::vector<std::string>& keys)
    : remote(true), host(h), user(u), password(p), keyFiles(keys) {}

char* LocationImpl::GetHost() const { return copyText(host); }
char* LocationImpl::GetUser() const { return copyText(user); }
char* LocationImpl::GetPassword() const { return copyText(password); }

char* LocationImpl::GetKeyFile(unsigned index) const {
    return index < keyFiles.size() ? copyText(keyFiles[index]) : nullptr;
}

void LocationImpl::AddPathPair(const char* source, const char* destination) {
    if (!source || !destination || !*source || !*destination) return;
    paths.emplace(source, destination);  // an existing source keeps its destination
}

void LocationImpl::AddPath(const char* path) {
    if (!path || !*path) return;
    paths.emplace(path, std::string());
    pairMode = false;
}

std::string TempListFolder() {
    std::string folder = "/tmp";
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        char buf[TV_PATH_MAX];
        if (tv_getenv(name, buf, sizeof buf) != TV_OK || !buf[0]) continue;
        if (strlen(buf) < kMaxEnvFolder) folder = buf;
    }
    return folder;
}

std::string LocationImpl::WriteFileList() {
    // An unpredictable name, created new and never through a link: the
    // folder is shared and the list names the user's files.
    tv_uuid uuid;
    char id[64] = "";
    TV_IGNORE_RESULT(tv_uuid_generate(&uuid), "fails only for a null argument, never passed here");
    TV_IGNORE_RESULT(tv_uuid_to_str(&uuid, id), "fails only for a null argument, never passed here");
    std::string name = std::string("drexlist-") + id + ".tmp";
    char path[TV_PATH_MAX];
    if (tv_path_join(TempListFolder().c_str(), name.c_str(), path, sizeof path) != 0) path[0] = '\0';
    listFile = path;
    int fd = path[0] ? open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        throw Exception("Unable to create temp file (" + listFile + ") for transfer, transfer aborted.");
    }
    for (const auto& entry : paths) {
        fputs(entry.first.c_str(), f);
        fputc('\n', f);
        if (pairMode) {
            fputs(entry.second.c_str(), f);
            fputc('\n', f);
        }
        fflush(f);
    }
    fclose(f);
    return listFile;
}

void LocationImpl::DeleteFileList() {
    if (!listFile.empty())
        TV_IGNORE_RESULT(tv_file_delete(listFile.c_str()), "best-effort removal of a temporary or stale file");
}

std::string LocationImpl::GetFileListArg() {
    if (paths.empty()) return std::string();
    std::string path = WriteFileList();
    return std::string("\"") + (pairMode ? "--file-pair-list=" : "--file-list=") + path + "\"";
}

char* LocationImpl::GetRangeArg() const {
    if (!rangeSet) return copyText(std::string());
    std::string arg = "-@";
    if (rangeStart != 0) arg += std::to_string(rangeStart);
    arg += ":";
    if (rangeEnd != UINT64_MAX) arg += std::to_string(rangeEnd);
    arg += " ";
    return copyText(arg);
}

bool LocationImpl::IsIPv6() const {
    if (!remote) return false;
    int flag = 0;
    return tv_addr_is_ipv6_literal(host.c_str(), &flag) == TV_OK && flag;
}

Location* CreateLocalLocation() { return new LocationImpl(); }

Location* CreateRemoteLocation(const char* host, const char* user, const char* password) {
    return new LocationImpl(host ? host : "", user ? user : "", password ? password : "");
}

Location* CreateRemoteLocationWithKeys(const char* host, const char* user, const std::vector<std::string>& keyFiles,
                                       const char* password) {
    return new LocationImpl(host ? host : "", user ? user : "", password ? password : "", keyFiles);
}

void DeleteLocation(Location* location) { delete location; }

void FreeFileStats(FileStats& s) {
    for (char** text : {&s.fileName, &s.errorText, &s.fileId, &s.checksum, &s.checksumType}) {
        free(*text);
        *text = nullptr;
    }
}

// ---- statistics -----------------------------------------------------------

void Stats::takeFileValues(const tv_mgmt_args* msg) {
    fileName = value(msg, TV_MGMT_F_File);
    fileSize = number(msg, TV_MGMT_F_Size);
    fileWritten = number(msg, TV_MGMT_F_Written);
    fileBytesCont = number(msg, TV_MGMT_F_Bytescont);
    fileStartByte = number(msg, TV_MGMT_F_StartByte);
    fileEndByte = number(msg, TV_MGMT_F_EndByte);
}

void Stats::UpdateProgress(const tv_mgmt_args* msg) {
    newFile = false;
    if (msg->version == 1) {
        // A start byte past the written count would wrap around: it counts as nothing written.
        const uint64_t written = number(msg, TV_MGMT_F_Written), start = number(msg, TV_MGMT_F_StartByte);
        transferBytes = baseTransferBytes + (written > start ? written - start : 0);
        // The lost bytes follow the second "/" of the block information.
        const char* info = msg->values[TV_MGMT_F_BlockInfo];
        for (int slashes = 0; slashes < 2; ++slashes) {
            const char* slash = strchr(info, '/');
            if (!slash) break;
            info = slash + 1;
        }
        lostBytes = baseLostBytes + MessageNumber(info);
    } else {
        lostBytes = number(msg, TV_MGMT_F_Loss);
        transferBytes = number(msg, TV_MGMT_F_TransferBytes);
    }
    const std::string file = value(msg, TV_MGMT_F_File);
    if (msg->command == TV_MGMT_STATS) {
        fileState = FileStateInProgress;
        bool known = false;
        for (const std::string& f : filesInProgress) known = known || f == file;
        if (!known) {
            newFile = true;
            filesInProgress.push_back(file);
        }
    } else if (msg->command == TV_MGMT_STOP || msg->command == TV_MGMT_SKIP) {
        fileState = msg->command == TV_MGMT_STOP ? FileStateStopped : FileStateSkipped;
        fileChecksum = value(msg, TV_MGMT_F_FileChecksum);
        fileChecksumType = value(msg, TV_MGMT_F_FileChecksumType);
        uint64_t written = number(msg, TV_MGMT_F_Written);
        bytesWritten += written;
        filesFinished++;
        if (tv_log_get_level() >= 1)
            tv_log_dbg("DREX Stats: file finished, bytes written by file:%0llu, total bytes written so far:%0llu",
                       (unsigned long long)written, (unsigned long long)bytesWritten);
        rebase();
        for (auto it = filesInProgress.begin(); it != filesInProgress.end(); ++it)
            if (*it == file) {
                filesInProgress.erase(it);
                break;
            }
    }
    takeFileValues(msg);
    fileErrorCode = static_cast<int32_t>(number(msg, TV_MGMT_F_Code));
    fileErrorText = value(msg, TV_MGMT_F_Description);
    delay = static_cast<uint32_t>(number(msg, TV_MGMT_F_Delay));
    fileId = value(msg, TV_MGMT_F_DrexFileID);
    fileArgIndex = number(msg, TV_MGMT_F_DrexFileArgIndex);
}

void Stats::UpdateError(const tv_mgmt_args* msg) {
    const int32_t code = static_cast<int32_t>(number(msg, TV_MGMT_F_Code));
    const std::string description = value(msg, TV_MGMT_F_Description);
    if (msg->command == TV_MGMT_ERROR) {
        errorCode = code;
        errorText = description;
        if (msg->version == 1) rebase();
        if (fileState == FileStateInProgress) {
            fileState = FileStateFailed;
            fileErrorCode = code;
            fileErrorText = description;
            bytesWritten += number(msg, TV_MGMT_F_Written);
            filesFailed++;
        }
        return;
    }
    if (msg->command != TV_MGMT_FILEERROR) return;
    takeFileValues(msg);
    fileState = FileStateFailed;
    fileErrorCode = code;
    fileErrorText = description;
    bytesWritten += number(msg, TV_MGMT_F_Written);
    delay = static_cast<uint32_t>(number(msg, TV_MGMT_F_Delay));
    fileId = value(msg, TV_MGMT_F_DrexFileID);
    fileArgIndex = number(msg, TV_MGMT_F_DrexFileArgIndex);
}

void Stats::UpdateCounters(const tv_mgmt_args* msg) {
    transfersAttempted = number(msg, TV_MGMT_F_TransfersAttempted);
    transfersFailed = number(msg, TV_MGMT_F_TransfersFailed);
    transfersPassed = number(msg, TV_MGMT_F_TransfersPassed);
    transfersSkipped = number(msg, TV_MGMT_F_TransfersSkipped);
    pathScansAttempted = number(msg, TV_MGMT_F_PathScansAttempted);
    pathScansFailed = number(msg, TV_MGMT_F_PathScansFailed);
    pathScansIrregular = number(msg, TV_MGMT_F_PathScansIrregular);
    pathScansExcluded = number(msg, TV_MGMT_F_PathScansExcluded);
    manifestFile = value(msg, TV_MGMT_F_ManifestFile);
}

uint64_t Stats::ElapsedMs(const tv_timeval& since) {
    int64_t usec = 0;
    if (get_usec_since(&since, &usec) != TV_OK || usec < 0) return 0;
    return static_cast<uint64_t>(usec) / 1000;
}

FileStats& Stats::FillFileStats(FileStats& out, uint64_t rateCap) const {
    out.fileName = copyText(fileName);
    out.fileState = fileState;
    out.size = fileSize;
    out.written = fileWritten;
    out.bytesCont = fileBytesCont;
    out.startByte = fileStartByte;
    out.endByte = fileEndByte;
    out.rateCap = rateCap;
    out.errorCode = fileErrorCode;
    out.errorText = copyText(fileErrorText);
    out.fileId = copyText(fileId);
    out.argIndex = fileArgIndex;
    out.checksum = copyText(fileChecksum);
    out.checksumType = copyText(fileChecksumType);
    return out;
}

// ---- mutex guard ----------------------------------------------------------

MutexGuard::MutexGuard(tv_mutex* mutex) : mutex_(mutex) {
    if (mutex_ && tv_mutex_acquire(mutex_) == TV_OK) {
        owned_ = true;
        return;
    }
    tv_log_err("DREX Utils: can't acquire mutex, error=%d", static_cast<int>(tv_err_last()));
}

MutexGuard::~MutexGuard() {
    if (!owned_) {
        tv_log_err("DREX Utils: can't release mutex (not owner)");
        return;
    }
    if (tv_mutex_release(mutex_) != TV_OK)
        tv_log_err("DREX Utils: can't release mutex, error=%d", static_cast<int>(tv_err_last()));
}

}  // namespace DrexManager
}  // namespace Tavela
