// The lock table: records, the map by remote path, the events, the local
// copies' paths and the transfers the manager waits for.
#include "FileLocksManager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "Account.h"
#include "AppError.h"
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDb.h"
#include "FileSystem.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "node/NodeApi.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::JsonDbRecord;
using Foundation::ServiceLocator;
using Node::V3::FileLock;

namespace {

constexpr int kFileLocksManagerInvalidArgument = 22;
constexpr int kCheckinRunning = 409;
constexpr uint64_t kNanosPerSecond = 1000000000ULL;
const std::string kTransferFailedState = "failed";
constexpr size_t kEarlyCompletionsKept = 256;
const std::string kLocalCacheFolder = ".tavela/localcache";
const std::string kFileLocksManagerDownloadKind = "download";
const std::string kFileLocksManagerCheckinKind = "checkin";

using LockRecord = JsonDbRecord<FileLock>;
using PendingRecord = JsonDbRecord<PendingTransfer>;

// The remote path as the lock table files it: components after a leading
// "/", none empty, ".", ".." or holding a NUL (they would move the local
// copy elsewhere).
void checkRemotePath(const std::string& path) {
    if (path.empty() || path[0] != '/') throw AppError(kFileLocksManagerInvalidArgument, "Invalid remote path");
    const std::string rest = path.substr(1);
    for (const std::string& part : Foundation::splitString(rest, '/'))
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            throw AppError(kFileLocksManagerInvalidArgument, "Invalid remote path");
    if (!rest.empty() && rest.back() == '/') throw AppError(kFileLocksManagerInvalidArgument, "Invalid remote path");
}

bool startsWithOnBoundary(const std::string& path, const std::string& prefix) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/' || (!prefix.empty() && prefix.back() == '/');
}

}  // namespace

const std::string FileLocksManager::kCollection = "filelocks";
const std::string FileLocksManager::kPendingCollection = "filelocks_pending";

const Foundation::FieldList& SentCopy::schema() {
    static const Foundation::FieldList list{
        Foundation::field<SentCopy>(&SentCopy::lockKey, Foundation::JsonAttrib("lock_key", true)),
        Foundation::field<SentCopy>(&SentCopy::size, Foundation::JsonAttrib("size", false)),
        Foundation::field<SentCopy>(&SentCopy::modified, Foundation::JsonAttrib("modified", false)),
        Foundation::field<SentCopy>(&SentCopy::digest, Foundation::JsonAttrib("digest", true)),
    };
    return list;
}

const Foundation::FieldList& PendingTransfer::schema() {
    static const Foundation::FieldList list{
        Foundation::field<PendingTransfer>(&PendingTransfer::kind, Foundation::JsonAttrib("kind", true)),
        Foundation::field<PendingTransfer>(&PendingTransfer::lockKeys, Foundation::JsonAttrib("lock_keys", true)),
        Foundation::field<PendingTransfer>(&PendingTransfer::sent, Foundation::JsonAttrib("sent", true)),
    };
    return list;
}

FileLocksManager::FileLocksManager()
    : m_accounts(ServiceLocator::resolveNamed<AccountProvider>()),
      m_store(ServiceLocator::resolveNamed<Foundation::SimpleDb>()),
      m_fileSystem(ServiceLocator::resolveNamed<FileSystem>()),
      m_hiddenFilter(ServiceLocator::resolveNamed<IHiddenFileFilter>()),
      m_nodeApi(ServiceLocator::resolveNamed<Node::V2::NodeApi>()),
      m_nodeProvider(ServiceLocator::resolveNamed<FilesNodeProvider>()) {
    m_locksByRemotePath.reserve(8);
    m_cacheRoot = Foundation::joinPath(Foundation::userProfileDir(), kLocalCacheFolder);
    m_downloadBase = m_cacheRoot;
    loadLocks();
    loadPending();
}

FileLocksManager::~FileLocksManager() {
    std::lock_guard<std::mutex> guard(m_connectMutex);
    m_completionSubscription.reset();
    m_statusSubscription.reset();
    m_removalSubscription.reset();
}

std::string FileLocksManager::keyOf(const LockPtr& lock) {
    if (!lock || !lock->tags) throw AppError(kFileLocksManagerInvalidArgument, "Missing tags");
    return lock->tags->uuid;
}

void FileLocksManager::loadLocks() { readLocks(); }

std::vector<FileLocksManager::LockPtr> FileLocksManager::readLocks() {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    m_locksByRemotePath.clear();
    m_locksByRemotePath.rehash(8);
    std::vector<LockPtr> read;
    for (const auto& stored : m_store->list(kCollection)) {
        LockRecord record(stored);
        const auto& lock = record.payload();
        if (!lock || !lock->tags) continue;
        m_locksByRemotePath[lock->tags->remotePath] = lock;
        read.push_back(lock);
    }
    // Callers list the locks in the store's order, which the map's hashing
    // would not keep.
    std::vector<LockPtr> kept;
    kept.reserve(m_locksByRemotePath.size());
    for (const LockPtr& lock : read)
        if (m_locksByRemotePath[lock->tags->remotePath] == lock) kept.push_back(lock);
    return kept;
}

std::vector<FileLocksManager::LockPtr> FileLocksManager::getLocks() { return readLocks(); }

FileLocksManager::LockPtr FileLocksManager::getLock(const std::string& id) {
    auto record = std::make_shared<LockRecord>();
    m_store->get(kCollection, id, record);
    return record->payload();
}

FileLocksManager::LockPtr FileLocksManager::findLockByRemotePath(const std::string& remotePath) {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    auto found = m_locksByRemotePath.find(remotePath);
    return found == m_locksByRemotePath.end() ? nullptr : found->second;
}

void FileLocksManager::addLock(const LockPtr& lock) {
    auto record = std::make_shared<LockRecord>();
    record->collection = kCollection;
    record->schemaVersion = kSchemaVersion;
    record->id = keyOf(lock);
    record->setPayload(lock);
    m_store->create(record);
    {
        std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
        m_locksByRemotePath[lock->tags->remotePath] = lock;
    }
    lockAdded.fire(lock);
}

void FileLocksManager::removeLockFromDb(const LockPtr& lock) {
    try {
        auto record = std::make_shared<LockRecord>();
        m_store->get(kCollection, keyOf(lock), record);
        if (record->payload()) m_store->del(record);
        {
            std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
            m_locksByRemotePath.erase(lock->tags->remotePath);
        }
        lockRemoved.fire(lock);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager::removeLockFromDb failed[%s]", e.what());
    }
}

void FileLocksManager::forgetLocksUnder(const std::string& remotePath) {
    for (const auto& lock : getLocks()) {
        if (!lock->tags) continue;
        // The path itself or below it: "/ws/doc" does not take "/ws/document.txt".
        if (startsWithOnBoundary(lock->tags->remotePath, remotePath)) removeLockFromDb(lock);
    }
}

std::string FileLocksManager::localPathFor(const std::string& remotePath) const {
    checkRemotePath(remotePath);
    return Foundation::joinPath(m_cacheRoot, remotePath);
}

std::string FileLocksManager::localCopyOf(const LockPtr& lock) const {
    if (!lock || !lock->tags) return std::string();
    try {
        const std::string local = localPathFor(lock->tags->remotePath);
        return insideCache(local) ? local : std::string();
    } catch (const AppError&) {
        return std::string();
    }
}

bool FileLocksManager::insideCache(const std::string& path) const {
    std::error_code ec;
    // Links in the existing part of each path are resolved first.
    const std::string root = std::filesystem::weakly_canonical(m_cacheRoot, ec).generic_string();
    if (ec || root.empty()) return false;
    const std::string resolved = std::filesystem::weakly_canonical(path, ec).generic_string();
    if (ec || resolved.empty()) return false;
    if (resolved == root || resolved == root + "/") return false;
    return tv_path_in_docroot(root.c_str(), resolved.c_str()) == 0 && startsWithOnBoundary(resolved, root);
}

void FileLocksManager::removeLockedFiles(const LockPtr& lock) {
    if (!lock || !lock->tags) return;
    std::string local;
    try {
        // Recomputed from the remote path: the stored "local_path" came back
        // from the server and is not trusted to name a file.
        local = localPathFor(lock->tags->remotePath);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager::removeLockedFiles refused [%s]: %s", lock->tags->remotePath.c_str(), e.what());
        return;
    }
    if (!insideCache(local)) {
        tv_log_err("FileLocksManager::removeLockedFiles refused [%s]: outside the local cache", local.c_str());
        return;
    }
    tv_log_msg("FileLocksManager::removeLockedFiles [%s]", local.c_str());
    ::unlink(local.c_str());
}

std::string FileLocksManager::toRemotePath(const std::string& localPath) {
    // Inside on a "/" boundary, and still inside once ".." is followed.
    if (localPath.size() <= m_cacheRoot.size() || !startsWithOnBoundary(localPath, m_cacheRoot) ||
        tv_path_in_docroot(m_cacheRoot.c_str(), localPath.c_str()) != 0)
        throw AppError(kFileLocksManagerInvalidArgument, "Path is not in local cache");
    return localPath.substr(m_cacheRoot.size());
}

void FileLocksManager::adoptAccount(const LockPtr& lock, const std::string& accountId) {
    if (!lock || !lock->tags) throw AppError(kFileLocksManagerInvalidArgument, "Bad filelock");
    if (!m_accounts->getAccount(lock->tags->accountId)) lock->tags->accountId = accountId;
}

void FileLocksManager::connectTransferManager() {
    // Not the pending mutex: a completion firing meanwhile holds the event's
    // lock and then takes that one.
    std::lock_guard<std::mutex> guard(m_connectMutex);
    if (m_transferManager || !ServiceLocator::isRegistered<ITransferManager>()) return;
    m_transferManager = ServiceLocator::resolveNamed<ITransferManager>();
    if (!m_transferManager) return;
    m_completionSubscription = m_transferManager->transferCompletedEvent.subscribe(
        [this](const std::string& id) { handleTransferCompleted(id); });
    m_statusSubscription = m_transferManager->transferStatusChangedEvent.subscribe(
        [this](const std::string& id, const std::string& state) {
            if (state == kTransferFailedState) handleTransferFailed(id);
        });
    m_removalSubscription =
        m_transferManager->transferRemovedEvent.subscribe([this](const std::string& id) { handleTransferRemoved(id); });
}

std::shared_ptr<ITransferManager> FileLocksManager::transferManager() {
    std::lock_guard<std::mutex> guard(m_connectMutex);
    return m_transferManager;
}

void FileLocksManager::loadPending() {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    for (const auto& stored : m_store->list(kPendingCollection)) {
        PendingRecord record(stored);
        const auto& pending = record.payload();
        if (!pending) continue;
        if (pending->kind == kFileLocksManagerDownloadKind && !pending->lockKeys.empty()) {
            m_pendingDownloadKeys[stored->id] = pending->lockKeys.front();
        } else if (pending->kind == kFileLocksManagerCheckinKind) {
            std::map<std::string, std::shared_ptr<SentCopy>> sentByKey;
            for (const auto& sent : pending->sent)
                if (sent) sentByKey[sent->lockKey] = sent;
            std::vector<Checkin> entries;
            for (const std::string& key : pending->lockKeys) {
                auto lock = getLock(key);
                if (!lock || !lock->tags) continue;
                auto sent = sentByKey.find(key);
                entries.push_back({lock, sent == sentByKey.end() ? nullptr : sent->second});
                m_checkingIn.insert(key);
            }
            m_pendingCheckins[stored->id] = entries;
        }
    }
}

void FileLocksManager::filePending(const std::string& transferId, const std::string& kind,
                                   const std::vector<Checkin>& entries) {
    if (transferId.empty() || entries.empty()) return;
    bool completedAlready = false;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        auto early = std::find(m_earlyCompletions.begin(), m_earlyCompletions.end(), transferId);
        if (early != m_earlyCompletions.end()) {
            m_earlyCompletions.erase(early);
            completedAlready = true;
        }
        if (kind == kFileLocksManagerDownloadKind)
            m_pendingDownloads[transferId] = entries.front().lock;
        else
            m_pendingCheckins[transferId] = entries;
        auto record = std::make_shared<PendingRecord>();
        record->collection = kPendingCollection;
        record->schemaVersion = kSchemaVersion;
        record->id = transferId;
        auto pending = std::make_shared<PendingTransfer>();
        pending->kind = kind;
        for (const auto& entry : entries) {
            pending->lockKeys.push_back(keyOf(entry.lock));
            if (entry.sent) pending->sent.push_back(entry.sent);
        }
        record->setPayload(pending);
        try {
            m_store->update(record);
        } catch (const std::exception& e) {
            // Only the restart case depends on it; the transfer runs on.
            tv_log_err("FileLocksManager - failed to remember transfer %s: %s", transferId.c_str(), e.what());
        }
    }
    if (completedAlready) handleTransferCompleted(transferId);
}

void FileLocksManager::forgetPending(const std::string& transferId) {
    try {
        auto record = std::make_shared<PendingRecord>();
        m_store->get(kPendingCollection, transferId, record);
        if (record->payload()) m_store->del(record);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager - failed to forget transfer %s: %s", transferId.c_str(), e.what());
    }
}

void FileLocksManager::markDownloaded(const std::string& key) {
    // A failing update is read again and tried once more; it never leaves here.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            auto record = std::make_shared<LockRecord>();
            m_store->get(kCollection, key, record);
            const auto lock = record->payload();
            if (!lock || !lock->tags) return;  // released meanwhile: nothing to change
            lock->tags->transferCompleted = true;
            m_store->update(record);
            {
                std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
                m_locksByRemotePath.erase(lock->tags->remotePath);
                m_locksByRemotePath[lock->tags->remotePath] = lock;
            }
            lockChanged.fire(lock);
            return;
        } catch (const std::exception& e) {
            tv_log_err("FileLocksManager - failed to mark download of %s complete: %s", key.c_str(), e.what());
        }
    }
}

void FileLocksManager::handleTransferCompleted(const std::string& transferId) {
    try {
        std::vector<Checkin> checkins;
        bool wasCheckin = false;
        bool reserved = false;  // the check-in still holds its locks' marks
        std::string downloadKey;
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            auto checkin = m_pendingCheckins.find(transferId);
            auto retried = m_failedCheckins.find(transferId);
            auto download = m_pendingDownloads.find(transferId);
            auto restored = m_pendingDownloadKeys.find(transferId);
            auto retriedDownload = m_failedDownloads.find(transferId);
            if (checkin != m_pendingCheckins.end()) {
                checkins = checkin->second;
                wasCheckin = reserved = true;
                m_pendingCheckins.erase(checkin);
            } else if (retried != m_failedCheckins.end()) {
                checkins = retried->second;
                wasCheckin = true;
                m_failedCheckins.erase(retried);
            } else if (download != m_pendingDownloads.end()) {
                downloadKey = keyOf(download->second);
                m_pendingDownloads.erase(download);
            } else if (restored != m_pendingDownloadKeys.end()) {
                downloadKey = restored->second;
                m_pendingDownloadKeys.erase(restored);
            } else if (retriedDownload != m_failedDownloads.end()) {
                downloadKey = retriedDownload->second;
                m_failedDownloads.erase(retriedDownload);
            } else {
                // Perhaps not filed yet: remembered for a short while.
                m_earlyCompletions.push_back(transferId);
                if (m_earlyCompletions.size() > kEarlyCompletionsKept) m_earlyCompletions.pop_front();
                return;
            }
        }
        forgetPending(transferId);
        if (wasCheckin) {
            for (const auto& entry : checkins) finishCheckin(entry);
            if (reserved) endCheckins(checkins);
        }
        if (!downloadKey.empty()) markDownloaded(downloadKey);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager::handleTransferCompleted failed[%s]", e.what());
    } catch (...) {
        tv_log_err("FileLocksManager::handleTransferCompleted failed[unknown error]");
    }
}

void FileLocksManager::handleTransferFailed(const std::string& transferId) { endTransfer(transferId, false); }

void FileLocksManager::handleTransferRemoved(const std::string& transferId) { endTransfer(transferId, true); }

void FileLocksManager::endTransfer(const std::string& transferId, bool removed) {
    try {
        std::vector<Checkin> checkins;
        bool known = false;
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            auto checkin = m_pendingCheckins.find(transferId);
            if (checkin != m_pendingCheckins.end()) {
                checkins = checkin->second;
                m_pendingCheckins.erase(checkin);
                if (!removed) m_failedCheckins[transferId] = checkins;
                known = true;
            }
            std::string downloadKey;
            auto download = m_pendingDownloads.find(transferId);
            if (download != m_pendingDownloads.end()) {
                downloadKey = keyOf(download->second);
                m_pendingDownloads.erase(download);
            }
            auto restored = m_pendingDownloadKeys.find(transferId);
            if (restored != m_pendingDownloadKeys.end()) {
                downloadKey = restored->second;
                m_pendingDownloadKeys.erase(restored);
            }
            if (!downloadKey.empty()) {
                if (!removed) m_failedDownloads[transferId] = downloadKey;
                known = true;
            }
            if (removed) {
                m_failedCheckins.erase(transferId);
                m_failedDownloads.erase(transferId);
            }
        }
        if (!known) return;
        // Not read again at the next start; a retry of this transfer in
        // this run still finishes the check-in or the download.
        forgetPending(transferId);
        // The lock and the copy stay: the user may check in again.
        endCheckins(checkins);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager - ending transfer %s failed[%s]", transferId.c_str(), e.what());
    } catch (...) {
        tv_log_err("FileLocksManager - ending transfer %s failed[unknown error]", transferId.c_str());
    }
}

void FileLocksManager::reserveCheckins(const std::vector<LockPtr>& locks) {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    for (const auto& lock : locks)
        // The release must follow the last upload: an earlier one ending
        // later would leave the server with older bytes.
        if (m_checkingIn.count(keyOf(lock)))
            throw AppError(kCheckinRunning, "'" + lock->tags->name +
                                                "' is still being checked in. Check it in again once that upload "
                                                "has finished.");
    for (const auto& lock : locks) m_checkingIn.insert(keyOf(lock));
}

void FileLocksManager::endCheckins(const std::vector<Checkin>& entries) {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    for (const auto& entry : entries)
        if (entry.lock && entry.lock->tags) m_checkingIn.erase(entry.lock->tags->uuid);
}

std::shared_ptr<SentCopy> FileLocksManager::sentCopyOf(const LockPtr& lock) const {
    auto sent = std::make_shared<SentCopy>();
    sent->lockKey = keyOf(lock);
    const std::string local = localCopyOf(lock);
    struct stat info {};
    // A copy that cannot be read now is never taken for the one sent.
    if (local.empty() || ::stat(local.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return sent;
    sent->size = static_cast<uint64_t>(info.st_size);
    sent->modified =
        static_cast<uint64_t>(info.st_mtim.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(info.st_mtim.tv_nsec);
    // Two saves of the same length within one tick of the file-system clock
    // differ only in their bytes.
    tv_handle file;
    if (tv_file_open_read(local.c_str(), &file) != TV_OK) return sent;
    tv_digest_result digest{};
    if (evpsum(&file, tv_checksum_evp(TV_CHECKSUM_SHA2_256), &digest, TV_EVPSUM_SPARSE, 0, TV_EVPSUM_TO_END) == TV_OK)
        sent->digest = digest.hex;
    (void)tv_handle_close(&file);
    return sent;
}

bool FileLocksManager::unchangedSince(const LockPtr& lock, const SentCopy& sent) const {
    if (sent.digest.empty()) return false;
    const auto now = sentCopyOf(lock);
    return now->size == sent.size && now->modified == sent.modified && now->digest == sent.digest;
}

void FileLocksManager::finishCheckin(const Checkin& entry) {
    const LockPtr& lock = entry.lock;
    if (!lock || !lock->tags) return;
    // Reverted or forgotten meanwhile: its copy and lock are no longer this
    // check-in's to judge.
    if (!getLock(lock->tags->uuid)) return;
    // An entry of an earlier run that kept no state of the copy is released
    // as it was then.
    if (entry.sent && !unchangedSince(lock, *entry.sent)) {
        tv_log_msg("FileLocksManager - %s changed during its check-in; the lock and the copy stay",
                   lock->tags->remotePath.c_str());
        checkinFailed.fire(lock, "'" + lock->tags->name +
                                     "' changed while it was being checked in. Your changes were kept and the file "
                                     "is still checked out: check it in again to upload them.");
        return;
    }
    try {
        releaseLock(lock, false);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager - release after check-in failed: %s", e.what());
        checkinFailed.fire(lock, std::string(e.what()) + ". The file was uploaded and is still checked out.");
    }
}

}  // namespace FileSystem
}  // namespace Tavela
