// The transfers the lock manager waits for: filed in the store when they
// start, settled from the transfer manager's state and events, and the
// check-in's side of them (the reservation of its locks, the snapshots it
// uploads, and the release once the upload has finished).
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "AppError.h"
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDb.h"
#include "FileLocksManager.h"
#include "StringUtils.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::JsonDbRecord;

namespace {

constexpr int kCheckinBlocked = 409;
constexpr int kSnapshotUnreadable = 5;
constexpr uint64_t kNanosPerSecond = 1000000000ULL;
constexpr size_t kEarlyCompletionsKept = 256;
// A copy saved again while it is being snapshotted is read again, this
// many times in all.
constexpr int kSnapshotAttempts = 3;
const std::string kPendingDownloadKind = "download";
const std::string kPendingCheckinKind = "checkin";

using PendingRecord = JsonDbRecord<PendingTransfer>;
using Phase = ITransferManager::Phase;

std::string lockNameOf(const FileLocksManager::LockPtr& lock) { return lock && lock->tags ? lock->tags->name : ""; }

// The refusal of a check-in or a revert while an earlier upload may still write.
AppError stillCheckingIn(const FileLocksManager::LockPtr& lock, bool revert) {
    return AppError(kCheckinBlocked,
                    "'" + lockNameOf(lock) +
                        (revert ? "' is still being checked in. Stop its upload in Transfers before you revert it."
                                : "' is still being checked in. Check it in again once that upload has finished."));
}

}  // namespace

void FileLocksManager::loadPending() {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    for (const auto& stored : m_store->list(kPendingCollection)) {
        PendingRecord record(stored);
        if (record.payload()) adoptPending(stored->id, *record.payload());
    }
}

void FileLocksManager::adoptPending(const std::string& transferId, const PendingTransfer& pending) {
    if (pending.kind == kPendingDownloadKind && !pending.lockKeys.empty()) {
        m_pendingDownloadKeys[transferId] = pending.lockKeys.front();
    } else if (pending.kind == kPendingCheckinKind) {
        std::map<std::string, std::shared_ptr<SentCopy>> sentByKey;
        for (const auto& sent : pending.sent)
            if (sent) sentByKey[sent->lockKey] = sent;
        PendingCheckin checkin;
        checkin.snapshot = pending.snapshot;
        for (const std::string& key : pending.lockKeys) {
            auto lock = getLock(key);
            if (!lock || !lock->tags) continue;
            auto sent = sentByKey.find(key);
            checkin.entries.push_back({lock, sent == sentByKey.end() ? nullptr : sent->second});
            m_checkingIn.insert(key);
        }
        m_pendingCheckins[transferId] = checkin;
    }
}

bool FileLocksManager::knowsPending(const std::string& transferId) {
    if (m_pendingCheckins.count(transferId) || m_pendingDownloads.count(transferId) ||
        m_pendingDownloadKeys.count(transferId))
        return true;
    // Filed by another process over the same store after this one loaded
    // it (a file manager's check-out or check-in whose process has ended):
    // its transfer's end is settled here as if it were our own.
    auto record = std::make_shared<PendingRecord>();
    try {
        m_store->get(kPendingCollection, transferId, record);
    } catch (const std::exception&) {
        return false;
    }
    if (!record->payload()) return false;
    adoptPending(transferId, *record->payload());
    return m_pendingCheckins.count(transferId) || m_pendingDownloadKeys.count(transferId);
}

void FileLocksManager::filePending(const std::string& transferId, const std::string& kind,
                                   const std::vector<Checkin>& entries, const std::string& snapshot) {
    if (transferId.empty() || entries.empty()) return;
    bool completedAlready = false;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        auto early = std::find(m_earlyCompletions.begin(), m_earlyCompletions.end(), transferId);
        if (early != m_earlyCompletions.end()) {
            m_earlyCompletions.erase(early);
            completedAlready = true;
        }
        if (kind == kPendingDownloadKind)
            m_pendingDownloads[transferId] = entries.front().lock;
        else
            m_pendingCheckins[transferId] = PendingCheckin{entries, snapshot};
        auto record = std::make_shared<PendingRecord>();
        record->collection = kPendingCollection;
        record->schemaVersion = kSchemaVersion;
        record->id = transferId;
        auto pending = std::make_shared<PendingTransfer>();
        pending->kind = kind;
        pending->snapshot = snapshot;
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
            auto record = std::make_shared<JsonDbRecord<Node::V3::FileLock>>();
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
        PendingCheckin checkin;
        bool wasCheckin = false;
        std::string downloadKey;
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            knowsPending(transferId);
            auto pending = m_pendingCheckins.find(transferId);
            auto download = m_pendingDownloads.find(transferId);
            auto restored = m_pendingDownloadKeys.find(transferId);
            if (pending != m_pendingCheckins.end()) {
                checkin = pending->second;
                wasCheckin = true;
                m_pendingCheckins.erase(pending);
            } else if (download != m_pendingDownloads.end()) {
                downloadKey = keyOf(download->second);
                m_pendingDownloads.erase(download);
            } else if (restored != m_pendingDownloadKeys.end()) {
                downloadKey = restored->second;
                m_pendingDownloadKeys.erase(restored);
            } else {
                // Perhaps not filed yet: remembered for a short while.
                m_earlyCompletions.push_back(transferId);
                if (m_earlyCompletions.size() > kEarlyCompletionsKept) m_earlyCompletions.pop_front();
                return;
            }
        }
        forgetPending(transferId);
        if (wasCheckin) {
            for (const auto& entry : checkin.entries) finishCheckin(entry);
            endCheckins(checkin.entries);
            removeSnapshot(checkin.snapshot);
        }
        if (!downloadKey.empty()) markDownloaded(downloadKey);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager::handleTransferCompleted failed[%s]", e.what());
    } catch (...) {
        tv_log_err("FileLocksManager::handleTransferCompleted failed[unknown error]");
    }
}

void FileLocksManager::handleTransferFailed(const std::string& transferId) {
    // Still pending: a retry, a resume or a later check-in decides.
    settleTransfer(transferId);
}

void FileLocksManager::handleTransferRemoved(const std::string& transferId) { giveUp(transferId); }

void FileLocksManager::giveUp(const std::string& transferId) {
    try {
        PendingCheckin checkin;
        bool known = false;
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            auto pending = m_pendingCheckins.find(transferId);
            if (pending != m_pendingCheckins.end()) {
                checkin = pending->second;
                m_pendingCheckins.erase(pending);
                known = true;
            }
            known = m_pendingDownloads.erase(transferId) > 0 || known;
            known = m_pendingDownloadKeys.erase(transferId) > 0 || known;
        }
        if (!known) return;
        forgetPending(transferId);
        // The lock and the copy stay: the user may check in again.
        endCheckins(checkin.entries);
        removeSnapshot(checkin.snapshot);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager - giving up transfer %s failed[%s]", transferId.c_str(), e.what());
    } catch (...) {
        tv_log_err("FileLocksManager - giving up transfer %s failed[unknown error]", transferId.c_str());
    }
}

ITransferManager::Phase FileLocksManager::settleTransfer(const std::string& transferId) {
    {
        // Only ours are asked about: asking may cost a call to the program.
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        if (!knowsPending(transferId)) return Phase::Gone;
    }
    auto manager = transferManager();
    if (!manager) return Phase::Active;
    Phase phase = Phase::Active;
    try {
        phase = manager->transferPhase(transferId);
    } catch (const std::exception& e) {
        // Not knowing is never taken for an end.
        tv_log_err("FileLocksManager - state of transfer %s unknown: %s", transferId.c_str(), e.what());
        return Phase::Active;
    }
    if (phase == Phase::Finished) handleTransferCompleted(transferId);
    if (phase == Phase::Gone) giveUp(transferId);
    if (phase == Phase::Halted) failCheckout(transferId);
    return phase;
}

void FileLocksManager::dropDownloadsOf(const std::string& key) {
    std::set<std::string> ids;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        for (auto it = m_pendingDownloads.begin(); it != m_pendingDownloads.end();) {
            if (keyOf(it->second) != key) {
                ++it;
                continue;
            }
            ids.insert(it->first);
            it = m_pendingDownloads.erase(it);
        }
        for (auto it = m_pendingDownloadKeys.begin(); it != m_pendingDownloadKeys.end();) {
            if (it->second != key) {
                ++it;
                continue;
            }
            ids.insert(it->first);
            it = m_pendingDownloadKeys.erase(it);
        }
        // Filed by another process over the same store.
        try {
            for (const auto& stored : m_store->list(kPendingCollection)) {
                PendingRecord record(stored);
                const auto& pending = record.payload();
                if (pending && pending->kind == kPendingDownloadKind && !pending->lockKeys.empty() &&
                    pending->lockKeys.front() == key)
                    ids.insert(stored->id);
            }
        } catch (const std::exception& e) {
            tv_log_err("FileLocksManager - the downloads of %s could not be listed: %s", key.c_str(), e.what());
        }
    }
    auto manager = transferManager();
    for (const std::string& id : ids) {
        forgetPending(id);
        if (manager && !manager->removeTransfer(id))
            tv_log_err("FileLocksManager - the download %s of a released lock could not be removed", id.c_str());
    }
}

void FileLocksManager::failCheckout(const std::string& transferId) {
    try {
        std::string key;
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            auto download = m_pendingDownloads.find(transferId);
            if (download != m_pendingDownloads.end()) {
                key = keyOf(download->second);
                m_pendingDownloads.erase(download);
            }
            auto restored = m_pendingDownloadKeys.find(transferId);
            if (restored != m_pendingDownloadKeys.end()) {
                key = restored->second;
                m_pendingDownloadKeys.erase(restored);
            }
        }
        // A check-in's upload that stopped stays pending: resumed, it finishes.
        if (key.empty()) return;
        // Never resumed after this: it would bring a copy no lock covers.
        auto manager = transferManager();
        if (manager && !manager->removeTransfer(transferId))
            tv_log_err("FileLocksManager - the failed download %s could not be removed", transferId.c_str());
        forgetPending(transferId);
        const LockPtr lock = getLock(key);
        if (!lock || !lock->tags) return;  // reverted meanwhile
        std::string told = "'" + lock->tags->name + "' could not be checked out: its download did not finish.";
        try {
            releaseLock(lock, false);
            told += " The lock on the server was released; check it out again to retry.";
        } catch (const std::exception& e) {
            tv_log_err("FileLocksManager - release after a failed check-out failed: %s", e.what());
            told += " The server kept its lock (" + std::string(e.what()) +
                    "): revert the file in My Checkouts to release it, then check it out again.";
        }
        checkoutFailed.fire(lock, told);
    } catch (const std::exception& e) {
        tv_log_err("FileLocksManager - giving up the check-out of %s failed[%s]", transferId.c_str(), e.what());
    }
}

void FileLocksManager::settleAll() {
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        for (const auto& pending : m_pendingCheckins) ids.push_back(pending.first);
        for (const auto& pending : m_pendingDownloads) ids.push_back(pending.first);
        for (const auto& pending : m_pendingDownloadKeys) ids.push_back(pending.first);
    }
    for (const std::string& id : ids) settleTransfer(id);
}

std::string FileLocksManager::checkinHolding(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    for (const auto& pending : m_pendingCheckins)
        for (const auto& entry : pending.second.entries)
            if (entry.lock && entry.lock->tags && entry.lock->tags->uuid == key) return pending.first;
    return std::string();
}

void FileLocksManager::checkRevertable(const std::vector<std::string>& localPaths) {
    std::vector<std::string> paths;
    for (const auto& lock : locksOfCopies(localPaths, &paths)) {
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            if (!m_checkingIn.count(keyOf(lock))) continue;
        }
        // Asked with no mutex of ours held, as the revert asks.
        const std::string id = checkinHolding(keyOf(lock));
        if (id.empty() || settleTransfer(id) == Phase::Active) throw stillCheckingIn(lock, true);
    }
}

void FileLocksManager::clearEarlierCheckins(const std::vector<LockPtr>& locks, bool revert, bool reserve) {
    const auto running = [revert](const LockPtr& lock) { return stillCheckingIn(lock, revert); };
    // The transfer manager is asked with no mutex of ours held: its answers
    // and removals may need the thread that fires our events.
    for (int round = 0; round < 2; ++round) {
        std::vector<LockPtr> held;
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            for (const auto& lock : locks)
                if (m_checkingIn.count(keyOf(lock))) held.push_back(lock);
            if (held.empty()) {
                if (reserve)
                    for (const auto& lock : locks) m_checkingIn.insert(keyOf(lock));
                return;
            }
        }
        for (const auto& lock : held) {
            const std::string id = checkinHolding(keyOf(lock));
            // Marked by a check-in still making its checks.
            if (id.empty()) throw running(lock);
            const Phase phase = settleTransfer(id);
            if (phase == Phase::Active) throw running(lock);
            if (phase == Phase::Halted) {
                // Given up for this one: it must never run after it.
                auto manager = transferManager();
                if (!manager || !manager->removeTransfer(id))
                    throw AppError(kCheckinBlocked, "'" + lockNameOf(lock) +
                                                        "' has an earlier upload that was stopped or failed. Resume "
                                                        "it, or remove it in Transfers, and then try again.");
                giveUp(id);
            }
        }
    }
    throw running(locks.front());
}

void FileLocksManager::reserveCheckins(const std::vector<LockPtr>& locks) {
    if (locks.empty()) return;
    clearEarlierCheckins(locks, false, true);
}

void FileLocksManager::endCheckins(const std::vector<Checkin>& entries) {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    for (const auto& entry : entries)
        if (entry.lock && entry.lock->tags) m_checkingIn.erase(entry.lock->tags->uuid);
}

std::shared_ptr<SentCopy> FileLocksManager::copyStateOf(const std::string& path) const {
    auto sent = std::make_shared<SentCopy>();
    struct stat info {};
    // A copy that cannot be read now is never taken for the one sent.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return sent;
    sent->size = static_cast<uint64_t>(info.st_size);
    sent->modified =
        static_cast<uint64_t>(info.st_mtim.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(info.st_mtim.tv_nsec);
    // Two saves of the same length within one tick of the file-system clock
    // differ only in their bytes.
    tv_handle file;
    if (tv_file_open_read(path.c_str(), &file) != TV_OK) return sent;
    tv_digest_result digest{};
    if (evpsum(&file, tv_checksum_evp(TV_CHECKSUM_SHA2_256), &digest, TV_EVPSUM_SPARSE, 0, TV_EVPSUM_TO_END) == TV_OK)
        sent->digest = digest.hex;
    (void)tv_handle_close(&file);
    return sent;
}

std::shared_ptr<SentCopy> FileLocksManager::sentCopyOf(const LockPtr& lock) const {
    auto sent = copyStateOf(localCopyOf(lock));
    sent->lockKey = keyOf(lock);
    return sent;
}

bool FileLocksManager::unchangedSince(const LockPtr& lock, const SentCopy& sent) const {
    if (sent.digest.empty()) return false;
    const auto now = sentCopyOf(lock);
    return now->size == sent.size && now->modified == sent.modified && now->digest == sent.digest;
}

std::string FileLocksManager::newSnapshotFolder() {
    const std::string folder = Foundation::joinPath(m_snapshotRoot, Foundation::generateUuid());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw AppError(kSnapshotUnreadable, "The copy to check in could not be made: " + ec.message());
    // The user's files: no one else reads them.
    std::filesystem::permissions(m_snapshotRoot, std::filesystem::perms::owner_all, ec);
    return folder;
}

void FileLocksManager::removeSnapshot(const std::string& folder) {
    if (folder.empty()) return;
    // Only a folder of ours, directly below the snapshot root.
    if (Foundation::dirPrefix(folder) != m_snapshotRoot + "/" && Foundation::dirPrefix(folder) != m_snapshotRoot) {
        tv_log_err("FileLocksManager - refused to remove %s: not a check-in copy", folder.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) tv_log_err("FileLocksManager - failed to remove %s: %s", folder.c_str(), ec.message().c_str());
}

std::shared_ptr<SentCopy> FileLocksManager::snapshotCopy(const LockPtr& lock, const std::string& folder) {
    const std::string local = localCopyOf(lock);
    const std::string copy = Foundation::joinPath(folder, Foundation::baseName(lock->tags->remotePath));
    std::error_code ec;
    if (local.empty() || !std::filesystem::is_regular_file(local, ec))
        throw AppError(kSnapshotUnreadable, "The local copy of '" + lock->tags->name +
                                                "' is missing, so it was not checked in. It was expected at " + local +
                                                ".");
    for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
        const auto before = sentCopyOf(lock);
        std::filesystem::copy_file(local, copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            throw AppError(kSnapshotUnreadable,
                           "The local copy of '" + lock->tags->name + "' could not be read: " + ec.message());
        const auto after = sentCopyOf(lock);
        const auto copied = copyStateOf(copy);
        // Unchanged while it was read, and the copy holds those bytes.
        if (!before->digest.empty() && before->size == after->size && before->modified == after->modified &&
            before->digest == after->digest && copied->digest == before->digest)
            return before;
    }
    throw AppError(kSnapshotUnreadable, "'" + lock->tags->name +
                                            "' kept changing while it was being checked in. Check it in again once it "
                                            "is saved.");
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
