// The lock table: records, the map by remote path, the events, the local
// copies' paths and the connection to the transfer manager.
#include "FileLocksManager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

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
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::JsonDbRecord;
using Foundation::ServiceLocator;
using Node::V3::FileLock;

namespace {

// The one error code used here for a refused remote path, a lock without tags, a lock with no
// stored record and a local path outside the cache.
constexpr int kFileLocksManagerInvalidArgument = 22;
const std::string kTransferFailedState = "failed";
// Relative: the constructor joins it to the user's profile folder. Remote paths hang below it
// unchanged, so changing it would strand the copies already checked out.
const std::string kLocalCacheFolder = ".tavela/localcache";
// Outside the cache folder: the copies a check-in uploads are not checked-out files.
const std::string kSnapshotFolder = ".tavela/checkin-copies";

using LockRecord = JsonDbRecord<FileLock>;

// The remote path as the lock table files it: components after a leading
// "/", none empty, ".", ".." or holding a NUL (they would move the local
// copy elsewhere).
void checkRemotePath(const std::string& path) {
    if (path.empty() || path[0] != '/') throw AppError(kFileLocksManagerInvalidArgument, "Invalid remote path");
    const std::string rest = path.substr(1);
    for (const std::string& part : Foundation::splitString(rest, '/'))
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            throw AppError(kFileLocksManagerInvalidArgument, "Invalid remote path");
    // Tested apart from the loop, so that "/ws/" is refused whatever the splitter does with an
    // empty last part.
    if (!rest.empty() && rest.back() == '/') throw AppError(kFileLocksManagerInvalidArgument, "Invalid remote path");
}

// A path shorter than the prefix already fails the compare, so the character after the prefix is
// read only when there is one. With the prefix "/a/b", "/a/b" and "/a/b/c" match, while "/a/bc"
// fails on its "c". A prefix that ends in "/" carries its own boundary.
bool startsWithOnBoundary(const std::string& path, const std::string& prefix) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/' || (!prefix.empty() && prefix.back() == '/');
}

}  // namespace

const std::string FileLocksManager::kCollection = "filelocks";
const std::string FileLocksManager::kPendingCollection = "filelocks_pending";

const Foundation::FieldList& SentCopy::schema() {
    // Built once, on the first call. The quoted names are those of the stored JSON: records
    // outlive the process, so a renamed one would no longer match what an earlier run wrote.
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
        Foundation::field<PendingTransfer>(&PendingTransfer::snapshot, Foundation::JsonAttrib("snapshot", true)),
    };
    return list;
}

// The folders are set before anything is loaded. The transfer manager is not looked up here, as it
// may not be registered yet; subscribeTransferManager fetches it later.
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
    m_snapshotRoot = Foundation::joinPath(Foundation::userProfileDir(), kSnapshotFolder);
    loadLocks();
    loadPending();
}

// The three event handlers capture this, so their subscriptions go before the members they use.
// The mutex is the one they were made under.
FileLocksManager::~FileLocksManager() {
    std::lock_guard<std::mutex> guard(m_connectMutex);
    m_completionSubscription.reset();
    m_statusSubscription.reset();
    m_removalSubscription.reset();
}

// The key is the record's id in the store. Callers rely on the throw: once this has returned, they
// read the lock's tags without testing them again.
std::string FileLocksManager::keyOf(const LockPtr& lock) {
    if (!lock || !lock->tags) throw AppError(kFileLocksManagerInvalidArgument, "Missing tags");
    return lock->tags->uuid;
}

void FileLocksManager::loadLocks() { readLocks(); }

// Rebuilds the whole map, so a lock another process has removed drops out. Records A at "/ws/a", B
// at "/ws/b" and C at "/ws/a" leave C and B in the map; the second pass then drops A, and B, C are
// returned.
std::vector<FileLocksManager::LockPtr> FileLocksManager::readLocks() {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    m_locksByRemotePath.clear();
    m_locksByRemotePath.rehash(8);
    std::vector<LockPtr> read;
    for (const auto& stored : m_store->list(kCollection)) {
        LockRecord record(stored);
        const auto& lock = record.payload();
        // Without tags a lock has neither a key nor a remote path to be filed under.
        if (!lock || !lock->tags) continue;
        m_locksByRemotePath[lock->tags->remotePath] = lock;
        read.push_back(lock);
    }
    // Callers list the locks in the store's order, which the map's hashing
    // would not keep.
    std::vector<LockPtr> kept;
    kept.reserve(m_locksByRemotePath.size());
    // Compares objects, not paths: of several records with one path, only the one the map ended up
    // with passes. The lookup adds nothing, since each of these paths was filed above.
    for (const LockPtr& lock : read)
        if (m_locksByRemotePath[lock->tags->remotePath] == lock) kept.push_back(lock);
    return kept;
}

// The vector is the caller's own, so locks may be removed from the store and the map while it is
// walked, as forgetLocksOf does.
std::vector<FileLocksManager::LockPtr> FileLocksManager::getLocks() { return readLocks(); }

// Takes the lock's key, not its path, and leaves the map alone. A record that get leaves without a
// payload gives null, the case storeLock tests for.
FileLocksManager::LockPtr FileLocksManager::getLock(const std::string& id) {
    auto record = std::make_shared<LockRecord>();
    m_store->get(kCollection, id, record);
    return record->payload();
}

// Asks the map only. What another process has changed shows up after getLocks or, for a single
// path, findStoredLock.
FileLocksManager::LockPtr FileLocksManager::findLockByRemotePath(const std::string& remotePath) {
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    auto found = m_locksByRemotePath.find(remotePath);
    return found == m_locksByRemotePath.end() ? nullptr : found->second;
}

// Touches the map entry of this path only. If the map and the store both hold key 7, the filed
// object is overwritten and its holders see the new values; if the map holds key 5, the pointer is
// replaced and holders of the old object keep it as it was.
FileLocksManager::LockPtr FileLocksManager::findStoredLock(const std::string& remotePath) {
    LockPtr stored;
    for (const auto& record : m_store->list(kCollection)) {
        LockRecord entry(record);
        const auto lock = entry.payload();
        // The last record of a path wins, as in the map.
        if (lock && lock->tags && lock->tags->remotePath == remotePath) stored = lock;
    }
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    // The record is gone, perhaps released by another process. The map follows, but lockRemoved is
    // not fired.
    if (!stored) {
        m_locksByRemotePath.erase(remotePath);
        return nullptr;
    }
    // The same check-out keeps the object its holders share, brought up
    // to date in place.
    auto& filed = m_locksByRemotePath[remotePath];
    if (filed && filed->tags && filed->tags->uuid == stored->tags->uuid)
        *filed = *stored;
    else
        filed = stored;
    return filed;
}

// The key is taken before the store is touched and the store is written before the map, so a
// failure on the way leaves no lock in the map and announces none.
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
    // Fired after the map mutex is released, so a slow subscriber does not hold up lookups on
    // other threads.
    lockAdded.fire(lock);
}

// Fetches the existing record and updates that one, so a lock released meanwhile is refused
// instead of coming back. No event is fired here.
void FileLocksManager::storeLock(const LockPtr& lock) {
    auto record = std::make_shared<LockRecord>();
    m_store->get(kCollection, keyOf(lock), record);
    if (!record->payload()) throw AppError(kFileLocksManagerInvalidArgument, "Lock isn't in the database");
    record->setPayload(lock);
    m_store->update(record);
    std::lock_guard<std::recursive_mutex> guard(m_mapMutex);
    m_locksByRemotePath[lock->tags->remotePath] = lock;
}

// Errors are logged, not thrown. A record already gone still clears the map entry and fires
// lockRemoved; a failed delete skips both, so the map keeps the lock as the store does.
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

// Deleting "/ws/doc" with id 12 forgets a lock there on file id 12, keeps one on id 40, and
// forgets "/ws/doc/a.txt" whatever its id. Only records go; the local copies stay on disk.
void FileLocksManager::forgetLocksOf(const std::string& remotePath, const std::string& itemId) {
    for (const auto& lock : getLocks()) {
        if (!lock->tags) continue;
        const std::string& held = lock->tags->remotePath;
        // A path names every item of its name; the lock knows its own by id.
        // Below it: "/ws/doc" does not take "/ws/document.txt".
        const bool taken = held == remotePath ? lock->fileId == itemId : startsWithOnBoundary(held, remotePath);
        if (taken) removeLockFromDb(lock);
    }
}

// The check looks at the text alone; links on the disk are left to insideCache, which callers ask
// before they use the path.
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

// Works for a copy that does not exist yet, since weakly_canonical accepts a missing tail. A path
// that cannot be resolved counts as outside.
bool FileLocksManager::insideCache(const std::string& path) const {
    std::error_code ec;
    // Links in the existing part of each path are resolved first.
    const std::string root = std::filesystem::weakly_canonical(m_cacheRoot, ec).generic_string();
    if (ec || root.empty()) return false;
    const std::string resolved = std::filesystem::weakly_canonical(path, ec).generic_string();
    if (ec || resolved.empty()) return false;
    // The cache folder itself is no local copy, and must not be taken for one by a deletion.
    if (resolved == root || resolved == root + "/") return false;
    // Zero means inside. The boundary test keeps out a sibling such as "localcache-old", which
    // merely begins with the folder's name.
    return tv_path_in_docroot(root.c_str(), resolved.c_str()) == 0 && startsWithOnBoundary(resolved, root);
}

// Deletes the file only: its parent folders and the lock's record stay. A copy already missing is
// no error, as the result of unlink is not looked at.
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
    // The cut keeps the leading "/" that remote paths need: with the cache folder "/p/localcache",
    // 13 characters, "/p/localcache/ws/a.txt" gives "/ws/a.txt".
    return localPath.substr(m_cacheRoot.size());
}

// An account id that is still known is kept. Only the object changes; storeLock has to follow for
// the new id to last.
void FileLocksManager::adoptAccount(const LockPtr& lock, const std::string& accountId) {
    if (!lock || !lock->tags) throw AppError(kFileLocksManagerInvalidArgument, "Bad filelock");
    if (!m_accounts->getAccount(lock->tags->accountId)) lock->tags->accountId = accountId;
}

void FileLocksManager::connectTransferManager() {
    // What ended while no one listened is settled at the first connection.
    if (subscribeTransferManager()) settleAll();
}

bool FileLocksManager::subscribeTransferManager() {
    {
        // Not the pending mutex: a completion firing meanwhile holds the
        // event's lock and then takes that one.
        std::lock_guard<std::mutex> guard(m_connectMutex);
        // False also means not registered yet, in which case a later call tries again. Once the
        // manager is held, further calls do nothing, so the handlers are not subscribed twice.
        if (m_transferManager || !ServiceLocator::isRegistered<ITransferManager>()) return false;
        m_transferManager = ServiceLocator::resolveNamed<ITransferManager>();
        if (!m_transferManager) return false;
        m_completionSubscription = m_transferManager->transferCompletedEvent.subscribe(
            [this](const std::string& id) { handleTransferCompleted(id); });
        // Every change is read back as the transfer's state: a completion
        // missed, or sent before a restart, still settles the check-in.
        m_statusSubscription = m_transferManager->transferStatusChangedEvent.subscribe(
            [this](const std::string& id, const std::string& state) {
                // The state's text decides this one case only; for any other, settleTransfer asks
                // the transfer manager itself.
                if (state == kTransferFailedState)
                    handleTransferFailed(id);
                else
                    settleTransfer(id);
            });
        m_removalSubscription = m_transferManager->transferRemovedEvent.subscribe(
            [this](const std::string& id) { handleTransferRemoved(id); });
    }
    return true;
}

// Hands out a copy of the pointer, so the caller can talk to the manager without holding the
// mutex. Null until the subscription has been made.
std::shared_ptr<ITransferManager> FileLocksManager::transferManager() {
    std::lock_guard<std::mutex> guard(m_connectMutex);
    return m_transferManager;
}

}  // namespace FileSystem
}  // namespace Tavela
