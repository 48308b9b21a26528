// The user's checked-out files: one server file lock per check-out, kept as
// a record of the JSON record store (collection "filelocks") and mirrored in
// a map by remote path, with a local copy under the local cache folder.
// Announces every added, removed and changed lock; checks files out (lock
// and download), registers new local files, checks in (upload, then
// release), reverts and moves. Transfers it waits for are remembered in the
// store too, so a restart does not strand a lock.
//
// A check-in uploads a snapshot of each local copy taken when it was asked
// for, so an edit saved during the upload never reaches the server half
// written; it releases the lock and deletes the local copy only when the
// copy is still the one snapshotted: an edit saved meanwhile keeps both.
// A check-in stays pending, in the store, until its upload has finished or
// was given up (removed), across failures, retries and restarts; it is
// settled from the transfer's state as the transfer manager tells it, at
// every start, on every change of that state and whenever the lock is
// checked in or reverted again, never only from an event. While its upload
// may still write, the lock is neither checked in again nor reverted; an
// upload that was stopped or failed for good is removed first.
//
// Thread rule: callable from any thread. The operation mutex serialises
// check-outs, releases and moves; the map mutex guards the lock map; the
// pending mutex guards the pending transfers and the locks being checked
// in. The operation mutex is taken before the map mutex; the transfer
// manager is asked and told with no mutex of ours held but the operation
// mutex of a check-out (whose undo may remove its download). Events fire on
// the calling thread, possibly with the operation mutex held, so a
// subscriber must not call back into a check-out, release or move on the
// same thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Attribute.h"
#include "Event.h"
#include "HttpRequest.h"
#include "ITransferManager.h"
#include "TypeName.h"
#include "node/FileLock.h"

namespace Tavela {
namespace Foundation {
class SimpleDb;
}
namespace Node {
namespace V2 {
class NodeApi;
}
}  // namespace Node
namespace FileSystem {

class AccountProvider;
class FileSystem;
class FilesNodeProvider;
class FSItem;
class IHiddenFileFilter;

struct CheckoutOptions {
    bool withDialogs = false;        // the download may show dialogs
    bool openAfterDownload = false;  // open the file when it has arrived
    bool skipDownload = false;       // take the lock only; the local copy is the user's
};

using TransferStartResult = ITransferManager::StartResult;

struct CheckoutResult {
    std::shared_ptr<Node::V3::FileLock> lock;
    std::string id;  // the download's transfer id; empty when none was started
    Foundation::Future<std::string> future;
};

// A local copy as a check-in's upload read it, to tell a later edit from it.
struct SentCopy {
    TAVELA_JSON_RECORD(SentCopy)
    std::string lockKey;
    uint64_t size = 0;
    uint64_t modified = 0;  // nanoseconds since the epoch
    std::string digest;     // SHA-256 as hex, over 80 samples of a large file
};

// A transfer the manager waits for, as stored (collection
// "filelocks_pending", id = the transfer id).
struct PendingTransfer {
    TAVELA_JSON_RECORD(PendingTransfer)
    std::string kind;                             // "download" or "checkin"
    std::vector<std::string> lockKeys;            // the locks' keys
    std::vector<std::shared_ptr<SentCopy>> sent;  // a check-in's copies, by lock key
    std::string snapshot;                         // a check-in's folder of the copies it uploads; "" none
};

class FileLocksManager {
public:
    using LockPtr = std::shared_ptr<Node::V3::FileLock>;
    using ItemPtr = std::shared_ptr<FSItem>;

    static const std::string kCollection;         // "filelocks"
    static const std::string kPendingCollection;  // "filelocks_pending"
    static constexpr int kSchemaVersion = 1;

    // Looks up the account provider, record store, facade, hidden-name
    // filter, Node API and node provider (the container's error when one is
    // missing), then loads the locks and the pending transfers.
    FileLocksManager();
    virtual ~FileLocksManager();
    FileLocksManager(const FileLocksManager&) = delete;
    FileLocksManager& operator=(const FileLocksManager&) = delete;

    Foundation::Event<LockPtr> lockAdded;
    Foundation::Event<LockPtr> lockRemoved;
    Foundation::Event<LockPtr> lockChanged;
    // A check-in whose upload ended and that could not be finished: the lock
    // and what the user is told. The lock and its local copy stay.
    Foundation::Event<LockPtr, std::string> checkinFailed;
    // A check-out whose download failed for good: the lock and what the user
    // is told. The download is removed and the lock released (kept, and the
    // user told so, when the server refuses).
    Foundation::Event<LockPtr, std::string> checkoutFailed;

    // The store and its mirror.
    void loadLocks();
    // Every lock, read afresh from the store, in the store's order (one per
    // remote path, the last record of a path winning as in the map).
    std::vector<LockPtr> getLocks();
    LockPtr getLock(const std::string& id);
    LockPtr findLockByRemotePath(const std::string& remotePath);
    // The same, with the map read afresh from the store first: another
    // process (the file manager's host, the program) shares the lock table.
    LockPtr findStoredLock(const std::string& remotePath);
    void addLock(const LockPtr& lock);
    // Writes a stored lock's record again, its key unchanged.
    void storeLock(const LockPtr& lock);
    void removeLockFromDb(const LockPtr& lock);
    // The locks a deleted item takes with it: everything below its path ("/"
    // boundary), and the lock of the path itself only when it was taken on
    // the item's id; another item of the same name keeps its own.
    void forgetLocksOf(const std::string& remotePath, const std::string& itemId);
    // Deletes the lock's local copy, which must lie inside the cache folder.
    void removeLockedFiles(const LockPtr& lock);
    // The local path without the cache folder; AppError 22 "Path is not in
    // local cache" for a path outside it.
    std::string toRemotePath(const std::string& localPath);
    void adoptAccount(const LockPtr& lock, const std::string& accountId);
    // Subscribes to the transfer manager's completions and failures, once,
    // and then settles every pending transfer from its state; the host
    // calls it at start, once the transfer manager is registered, so that
    // the transfers left pending by an earlier run are matched. Never with
    // the operation mutex held.
    void connectTransferManager();
    // Never throw: they run inside the transfer manager's events. A failed
    // check-in's upload stays pending (a retry or a resume may still finish
    // it) and is settled from its state; a check-out's download that failed
    // with no retry coming ends the check-out; a removed transfer is given up.
    void handleTransferCompleted(const std::string& transferId);
    void handleTransferFailed(const std::string& transferId);
    void handleTransferRemoved(const std::string& transferId);
    // Settles a pending transfer from the state the transfer manager gives
    // it: a finished one is completed, one that is gone is given up, a
    // halted download ends its check-out. A transfer not pending here is not
    // asked about (answered Gone).
    ITransferManager::Phase settleTransfer(const std::string& transferId);
    // Where a check-in's snapshots are kept, one folder per check-in.
    const std::string& snapshotRoot() const { return m_snapshotRoot; }

    // Check-out, check-in, revert and move.
    CheckoutResult checkoutRemoteFile(const ItemPtr& item, const CheckoutOptions& options);
    LockPtr checkoutNewFile(const ItemPtr& parent, const std::string& name);
    void checkin(const std::vector<std::string>& localPaths, bool revert);
    void checkin(const LockPtr& lock, bool revert);
    // Refuses a revert of the local copies as the revert itself would (AppError
    // 409) while an upload of theirs may still run, so that nobody is asked
    // to discard changes for a revert that cannot be done.
    void checkRevertable(const std::vector<std::string>& localPaths);
    void revert(const LockPtr& lock);
    LockPtr move(const LockPtr& lock, const ItemPtr& newParent, const std::string& newName);
    TransferStartResult startDownload(const ItemPtr& item, const std::string& folder, const CheckoutOptions& options);
    TransferStartResult startUpload(const std::vector<std::string>& localPaths);
    void releaseLock(const LockPtr& lock, bool revert);
    Http::HttpRequest buildNodeRequest(const LockPtr& lock);
    void validateLockOwnership(const LockPtr& lock);
    void validateWritePermission(const LockPtr& lock);

    const std::string& cacheRoot() const { return m_cacheRoot; }
    // The lock's local copy recomputed from the cache folder and its checked
    // remote path (the stored "local_path" came from the server); "" when
    // the lock has no tags, the remote path is refused or the copy would lie
    // outside the cache folder once links are resolved.
    std::string localCopyOf(const LockPtr& lock) const;

private:
    // Fills the map from the store; the kept locks in the store's order.
    std::vector<LockPtr> readLocks();
    static std::string keyOf(const LockPtr& lock);
    // The local copy of a remote path; the remote path is checked first.
    std::string localPathFor(const std::string& remotePath) const;
    // Strictly inside the cache folder once symbolic links are resolved.
    bool insideCache(const std::string& path) const;
    struct Checkin {
        LockPtr lock;
        std::shared_ptr<SentCopy> sent;  // empty for an entry of an older run that kept none
    };
    struct PendingCheckin {
        std::vector<Checkin> entries;
        std::string snapshot;  // the folder of its snapshots; "" none
    };
    void filePending(const std::string& transferId, const std::string& kind, const std::vector<Checkin>& entries,
                     const std::string& snapshot = std::string());
    void forgetPending(const std::string& transferId);
    void loadPending();
    // The check-out's test, record, server lock and download start, under
    // the operation's hold.
    CheckoutResult checkoutUnderHold(const ItemPtr& item, const CheckoutOptions& options, const std::string& remotePath,
                                     const std::string& localPath);
    // Files a stored pending transfer in the maps; the pending mutex held.
    void adoptPending(const std::string& transferId, const PendingTransfer& pending);
    // Whether the transfer is a pending one of the maps, or of the store
    // (then filed in the maps); the pending mutex held.
    bool knowsPending(const std::string& transferId);
    void markDownloaded(const std::string& key);
    // A removed transfer: its check-in or download is given up, the lock and
    // the copy stay.
    void giveUp(const std::string& transferId);
    // A check-out's download that stopped or failed for good: removed, its
    // lock released, checkoutFailed fired. Never throws.
    void failCheckout(const std::string& transferId);
    // Forgets and removes every download filed for the lock's key (in this
    // process or in the store); a released lock's download must not go on.
    void dropDownloadsOf(const std::string& key);
    // Settles every pending transfer; at the first connection.
    void settleAll();
    // The locks of the local copies (those that have one, each once), in
    // paths each copy's path that names an item, recomputed from its lock
    // where it has one, and in unlocked, when given, the paths without a lock.
    std::vector<LockPtr> locksOfCopies(const std::vector<std::string>& localPaths, std::vector<std::string>* paths,
                                       std::vector<std::string>* unlocked = nullptr);
    // The pending check-in whose upload holds the lock's key; "" none.
    std::string checkinHolding(const std::string& key);
    // Clears the way for a check-in (reserve) or a revert of the locks: a
    // pending check-in that may still write refuses it (AppError 409), one
    // that was stopped or failed for good is removed first.
    void clearEarlierCheckins(const std::vector<LockPtr>& locks, bool revert, bool reserve);
    // Copies the lock's local copy into the folder, and what it was; the
    // copy must not change while it is read.
    std::shared_ptr<SentCopy> snapshotCopy(const LockPtr& lock, const std::string& folder);
    std::string newSnapshotFolder();
    void removeSnapshot(const std::string& folder);
    TransferStartResult startUploadInto(const std::string& folder, const std::vector<std::string>& sources);
    void checkBeforeUpload(const LockPtr& lock);
    std::shared_ptr<ITransferManager> transferManager();
    // connectTransferManager without settling; true when it subscribed now.
    bool subscribeTransferManager();
    void uploadByFolder(const std::vector<LockPtr>& locks);
    // The checks and the uploads of a check-in, its locks marked meanwhile.
    void uploadCheckins(const std::vector<LockPtr>& locks);
    // Marks the locks as being checked in (clearEarlierCheckins first).
    void reserveCheckins(const std::vector<LockPtr>& locks);
    void endCheckins(const std::vector<Checkin>& entries);
    // After the upload: the release when the copy is as sent, else the lock kept.
    void finishCheckin(const Checkin& entry);
    std::shared_ptr<SentCopy> sentCopyOf(const LockPtr& lock) const;
    std::shared_ptr<SentCopy> copyStateOf(const std::string& path) const;
    // Whether the lock's local copy is still the one sent.
    bool unchangedSince(const LockPtr& lock, const SentCopy& sent) const;

    std::mutex m_operationMutex;
    std::recursive_mutex m_mapMutex;
    std::mutex m_pendingMutex;
    std::mutex m_connectMutex;  // guards the transfer manager and its subscription
    std::string m_cacheRoot;
    std::string m_downloadBase;
    std::shared_ptr<AccountProvider> m_accounts;
    std::shared_ptr<Foundation::SimpleDb> m_store;
    std::shared_ptr<FileSystem> m_fileSystem;
    std::shared_ptr<IHiddenFileFilter> m_hiddenFilter;
    std::shared_ptr<Node::V2::NodeApi> m_nodeApi;
    std::shared_ptr<FilesNodeProvider> m_nodeProvider;
    std::shared_ptr<ITransferManager> m_transferManager;
    Foundation::EventBase::SubscriptionHandle m_completionSubscription;
    Foundation::EventBase::SubscriptionHandle m_statusSubscription;
    Foundation::EventBase::SubscriptionHandle m_removalSubscription;
    std::string m_snapshotRoot;
    std::map<std::string, PendingCheckin> m_pendingCheckins;
    std::set<std::string> m_checkingIn;  // keys of the locks whose check-in runs
    std::map<std::string, LockPtr> m_pendingDownloads;
    std::map<std::string, std::string> m_pendingDownloadKeys;  // after a restart: transfer id -> lock key
    std::deque<std::string> m_earlyCompletions;                // completions seen before their id was filed
    std::unordered_map<std::string, LockPtr> m_locksByRemotePath;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_STRUCT_NAME(Tavela::FileSystem::CheckoutOptions)
TAVELA_STRUCT_NAME(Tavela::FileSystem::PendingTransfer)
TAVELA_STRUCT_NAME(Tavela::FileSystem::SentCopy)
TAVELA_CLASS_NAME(Tavela::FileSystem::FileLocksManager)
