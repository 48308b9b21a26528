// Check-out, new-file registration, check-in, revert, release and move of
// the lock manager: the server side of each through the Node API of the
// file's node, the local side through the lock table.
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "Account.h"
#include "AppError.h"
#include "AuthError.h"
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDb.h"
#include "FSItem.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "TransferBuilder.h"
#include "node/NodeApi.h"
#include "rapidjson/document.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Node::V3::FileLock;
using Node::V3::FileLockTags;

namespace {

constexpr int kGeneric = 0;
constexpr int kIoError = 5;
constexpr int kFileLocksCheckoutInvalidArgument = 22;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kAccountMissing = 1000;
const std::string kRemoteView = "remote-view";
const std::string kOwnerSelf = "Me";
const std::string kDownloadKind = "download";
const std::string kCheckinKind = "checkin";

bool fileLocksCheckoutTracing() { return tv_log_get_level() > 1; }

TransferStartResult completedResult() {
    TransferStartResult result;
    result.future = Foundation::Future<std::string>::fromValue(std::string());
    return result;
}

TransferStartResult failedResult() {
    TransferStartResult result;
    result.future =
        Foundation::Future<std::string>::fromError(std::make_exception_ptr(AppError(kGeneric, "Transfer failed.")));
    return result;
}

// A file name as the user gives it: one component, never "." or "..".
void checkName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw AppError(kFileLocksCheckoutInvalidArgument, "Invalid file name");
}

// The server's own words for a refusal: the "user_message" of its error
// (inside "error" or at the top), else the client's error text.
std::string refusalText(const Http::HttpResponseBase& answer) {
    rapidjson::Document doc;
    doc.Parse(answer.body.c_str(), answer.body.size());
    if (!doc.HasParseError() && doc.IsObject()) {
        const rapidjson::Value* holder = &doc;
        auto error = doc.FindMember("error");
        if (error != doc.MemberEnd() && error->value.IsObject()) holder = &error->value;
        auto message = holder->FindMember("user_message");
        if (message != holder->MemberEnd() && message->value.IsString() && message->value.GetStringLength() > 0)
            return std::string(message->value.GetString(), message->value.GetStringLength());
    }
    return answer.errorMessage;
}

// A refused answer as the error the caller shows, with the server's reason.
void checkAnswer(const Http::HttpResponseBase& answer) {
    if (answer.status == 401 || answer.status == 403) throw Foundation::AuthError(answer.status, refusalText(answer));
    if (answer.isError()) throw AppError(answer.status, refusalText(answer));
}

// The refusal of a check-in of a path that is not checked out, naming it.
AppError notCheckedOut(const std::string& path) {
    return AppError(kNotFound,
                    "'" + Foundation::baseName(path) + "' is not checked out, so there is nothing to check in.");
}

std::string lostLockMessage(const FileLock& lock) {
    return "You no longer have a lock on '" + (lock.tags ? lock.tags->name : std::string()) + "'";
}

}  // namespace

Http::HttpRequest FileLocksManager::buildNodeRequest(const LockPtr& lock) {
    if (!lock || !lock->tags || lock->tags->accountId.empty())
        throw AppError(kFileLocksCheckoutInvalidArgument, "Missing required arguments.");
    if (!m_accounts->getAccount(lock->tags->accountId)) throw AppError(kAccountMissing, "Invalid account");
    if (lock->tags->nodeId.empty()) throw AppError(kGeneric, "Node id is empty");
    auto node = m_nodeProvider->getNode(lock->tags->accountId, lock->tags->nodeId);
    if (!node) throw AppError(kGeneric, "Failed to get node info");
    auto token = m_nodeProvider->getNodeToken(lock->tags->accountId, lock->tags->nodeId);
    if (!token) throw AppError(kGeneric, "Failed to get node token");
    return Http::HttpRequest(Http::HttpUrl(node->url), "", "", token->accessToken, node->accessKey);
}

CheckoutResult FileLocksManager::checkoutRemoteFile(const ItemPtr& item, const CheckoutOptions& options) {
    if (!item) throw AppError(kFileLocksCheckoutInvalidArgument, "Null fs item");
    if (fileLocksCheckoutTracing()) tv_log_dbg("FileLocksManager::checkoutRemoteFile: %s", item->path().c_str());
    const std::string remotePath = item->path();
    const std::string localPath = localPathFor(remotePath);
    // Before the hold: a first connection settles what ended meanwhile,
    // which may release a lock.
    connectTransferManager();
    CheckoutResult result = checkoutUnderHold(item, options, remotePath, localPath);
    // A download that ended before it was filed was heard of by no one here
    // (nor by the program, which finished it): its state says so.
    if (!result.id.empty()) settleTransfer(result.id);
    return result;
}

CheckoutResult FileLocksManager::checkoutUnderHold(const ItemPtr& item, const CheckoutOptions& options,
                                                   const std::string& remotePath, const std::string& localPath) {
    // The test and the record under one hold: two check-outs at once would
    // both take the server lock and download into one file.
    std::lock_guard<std::mutex> operation(m_operationMutex);
    // The table, not this process's map: a check-in from the file manager
    // may have released it.
    if (findStoredLock(remotePath))
        throw AppError(kGeneric, "Item is already checked out locally. See 'My Checkouts' to view local changes.");
    auto lock = std::make_shared<FileLock>();
    lock->fileId = item->id();
    lock->tags = std::make_shared<FileLockTags>();
    auto& tags = *lock->tags;
    tags.accountId = item->accountId();
    tags.name = item->name();
    tags.remotePath = remotePath;
    tags.localPath = localPath;
    tags.nodeId = item->getProp("target_node_id");
    tags.parentFileId = item->getProp("parent_target_id");
    tags.ownerName = kOwnerSelf;
    tags.isNewFile = false;
    tags.transferCompleted = options.skipDownload;

    // Recorded before the server is asked: a process that ends meanwhile
    // leaves a check-out the user sees and can revert, never a server lock
    // that no record knows of.
    addLock(lock);
    Http::HttpRequest request;
    std::shared_ptr<FileLock> held;
    try {
        request = buildNodeRequest(lock);
        auto answer = m_nodeApi->lockFile(request, lock->fileId, lock);
        checkAnswer(answer);
        held = answer.item;
    } catch (...) {
        removeLockFromDb(lock);
        throw;
    }

    // From here the server holds the lock: any failure gives it back, and
    // stops the download when it had started.
    std::string started;
    try {
        if (!held) throw AppError(kGeneric, "The server answered the lock without a lock");
        if (held->fileId.empty()) held->fileId = lock->fileId;
        if (!held->tags) held->tags = lock->tags;
        // The paths and ids that describe the local check-out stay ours; the
        // server's copy of the tags never decides where a file goes, nor
        // which record is this check-out's.
        auto& kept = *held->tags;
        kept.accountId = tags.accountId;
        kept.name = tags.name;
        kept.remotePath = tags.remotePath;
        kept.localPath = tags.localPath;
        kept.nodeId = tags.nodeId;
        kept.parentFileId = tags.parentFileId;
        kept.isNewFile = false;
        kept.transferCompleted = tags.transferCompleted;
        kept.ownerName = kOwnerSelf;
        kept.uuid = tags.uuid;
        storeLock(held);
        lock = held;

        TransferStartResult download = startDownload(item, Foundation::dirPrefix(localPath), options);
        started = download.id;
        filePending(download.id, kDownloadKind, {{lock, nullptr}});
        item->setFileLock(lock);
        CheckoutResult result;
        result.lock = lock;
        result.id = download.id;
        result.future = std::move(download.future);
        return result;
    } catch (...) {
        // A download left running would bring a file no lock covers.
        auto manager = transferManager();
        if (!started.empty() && (!manager || !manager->removeTransfer(started)))
            tv_log_err("FileLocksManager - the download %s of a check-out undone could not be stopped",
                       started.c_str());
        try {
            auto unlocked =
                m_nodeApi->unlockFile(request, held && !held->fileId.empty() ? held->fileId : item->id(), false);
            // A lock the server keeps keeps its record: the user can revert it.
            if (!unlocked.isError() || unlocked.status == 404) removeLockFromDb(lock);
        } catch (const std::exception& e) {
            tv_log_err("Failed to remove lock from server: %s", e.what());
        }
        throw;
    }
}

TransferStartResult FileLocksManager::startDownload(const ItemPtr& item, const std::string& folder,
                                                    const CheckoutOptions& options) {
    if (fileLocksCheckoutTracing())
        tv_log_dbg("FileLocksManager::startDownload: %s -> %s", item->path().c_str(), folder.c_str());
    // Under a check-out's hold: subscribing only, nothing is settled here.
    subscribeTransferManager();
    if (options.skipDownload) return completedResult();
    auto manager = transferManager();
    if (!manager) return failedResult();
    auto parent = m_fileSystem->getParent(item);
    if (!parent) return failedResult();
    std::shared_ptr<TransferBuilder> builder;
    if (Foundation::ServiceLocator::isRegistered<TransferBuilder>())
        builder = Foundation::ServiceLocator::resolveNamed<TransferBuilder>(item->childFileSystem());
    if (!builder) throw AppError(kFileLocksCheckoutInvalidArgument, "No transfer builder for this item");
    builder->setDirection(false);
    builder->setItem(parent, false);
    builder->addPaths({item->name()});
    builder->setDestination(folder);
    auto collection = builder->getTransferSpecCollection();
    if (!collection || collection->transferSpecs.empty() || !collection->transferSpecs.front())
        throw AppError(kFileLocksCheckoutInvalidArgument, "Failed to construct a transfer spec");
    auto& settings = collection->transferSpecs.front()->tavelaConnectSettings;
    if (!settings) settings = std::make_shared<Node::V2::TavelaConnectSettings>();
    settings->allowDialogs = options.withDialogs;
    settings->openPath = Foundation::joinPath(m_downloadBase, item->path());
    settings->openWhenDone = options.openAfterDownload;
    // The destination is the copy's place in the local cache, not a name
    // below the user's download folder.
    settings->useAbsoluteDestinationPath = true;
    return manager->startTransfer(collection);
}

FileLocksManager::LockPtr FileLocksManager::checkoutNewFile(const ItemPtr& parent, const std::string& name) {
    if (!parent) throw AppError(kFileLocksCheckoutInvalidArgument, "Invalid parent");
    checkName(name);
    if (fileLocksCheckoutTracing())
        tv_log_dbg("FileLocksManager::checkoutNewFile: %s %s", parent->path().c_str(), name.c_str());
    const std::string remotePath = Foundation::joinPath(parent->path(), name);
    const std::string localPath = localPathFor(remotePath);
    std::lock_guard<std::mutex> operation(m_operationMutex);
    if (auto existing = findLockByRemotePath(remotePath)) return existing;
    auto lock = std::make_shared<FileLock>();
    lock->fileId = Foundation::generateUuid();
    auto self = m_nodeProvider->getSelfRecord(parent->accountId());
    lock->createdById = self ? self->id : std::string();
    lock->tags = std::make_shared<FileLockTags>();
    auto& tags = *lock->tags;
    tags.accountId = parent->accountId();
    tags.name = name;
    tags.remotePath = remotePath;
    tags.localPath = localPath;
    tags.nodeId = parent->getProp("target_node_id");
    tags.parentFileId = parent->getProp("target_id");
    tags.ownerName = kOwnerSelf;
    tags.isNewFile = true;
    tags.transferCompleted = false;

    std::exception_ptr failure;
    // Scratch files of editors stay local: nothing is created on the server.
    if (!m_hiddenFilter || !m_hiddenFilter->isHidden(name)) {
        try {
            auto created = m_fileSystem->mkfile(parent, name);
            if (!created) throw AppError(kGeneric, "The file could not be created on the server");
            lock->fileId = created->id();
            if (created->getProp("is_local") != "true") {
                auto answer = m_nodeApi->lockFile(buildNodeRequest(lock), lock->fileId, lock);
                checkAnswer(answer);
            }
            created->setFileLock(lock);
        } catch (const std::exception& e) {
            tv_log_err("FileLocksManager::checkoutNewFile - failed to allocate and lock file remotely [%s]", e.what());
            failure = std::current_exception();
        }
    }
    // The local lock is kept either way, so the user's file is not lost; a
    // server failure is still reported.
    addLock(lock);
    if (failure) std::rethrow_exception(failure);
    return lock;
}

void FileLocksManager::checkBeforeUpload(const LockPtr& lock) {
    auto filed = findLockByRemotePath(lock->tags->remotePath);
    if (filed && filed->tags && !filed->tags->isNewFile && !filed->tags->transferCompleted)
        throw AppError(kIoError, "Download has not completed.");
    validateLockOwnership(lock);
    validateWritePermission(lock);
}

void FileLocksManager::uploadByFolder(const std::vector<LockPtr>& locks) {
    // One upload per remote folder; each lock is released by its folder's
    // upload. Only snapshots are sent, never a live copy: an edit saved
    // during the upload, or a draft saved before a queued upload runs after
    // a restart, never reaches the server, and keeps the copy.
    std::map<std::string, std::vector<Checkin>> locksByFolder;
    for (const auto& lock : locks)
        locksByFolder[Foundation::dirPrefix(localPathFor(lock->tags->remotePath))].push_back({lock, nullptr});
    std::vector<std::string> filed;
    for (auto& group : locksByFolder) {
        std::vector<Checkin>& released = group.second;
        std::string snapshot;
        try {
            snapshot = newSnapshotFolder();
            std::vector<std::string> sources;
            for (auto& entry : released) {
                entry.sent = snapshotCopy(entry.lock, snapshot);
                sources.push_back(Foundation::joinPath(snapshot, Foundation::baseName(entry.lock->tags->remotePath)));
            }
            TransferStartResult upload = startUploadInto(group.first, sources);
            if (upload.id.empty()) {
                endCheckins(released);
                removeSnapshot(snapshot);
            } else {
                filePending(upload.id, kCheckinKind, released, snapshot);
                filed.push_back(upload.id);
            }
            released.clear();
        } catch (...) {
            // Those not yet uploading may be checked in again.
            for (const auto& left : locksByFolder) endCheckins(left.second);
            removeSnapshot(snapshot);
            throw;
        }
    }
    // An upload that ended before it was filed was heard of by no one here
    // (nor by the program, which ran it): its state says so.
    for (const std::string& id : filed) settleTransfer(id);
}

void FileLocksManager::uploadCheckins(const std::vector<LockPtr>& locks) {
    reserveCheckins(locks);
    try {
        for (const auto& lock : locks) checkBeforeUpload(lock);
    } catch (...) {
        std::vector<Checkin> reserved;
        for (const auto& lock : locks) reserved.push_back({lock, nullptr});
        endCheckins(reserved);
        throw;
    }
    uploadByFolder(locks);
}

void FileLocksManager::checkin(const std::vector<std::string>& localPaths, bool revert) {
    if (localPaths.empty()) return;
    if (fileLocksCheckoutTracing())
        tv_log_dbg("FileLocksManager::checkin: paths[%s] revert[%s]", Foundation::joinStrings(localPaths, ',').c_str(),
                   revert ? "true" : "false");
    // Before the earlier check-ins are judged: a process that has not yet
    // reached the transfer manager would take their uploads for running.
    connectTransferManager();
    std::vector<std::string> paths;
    std::vector<std::string> unlocked;
    const std::vector<LockPtr> locks = locksOfCopies(localPaths, &paths, &unlocked);
    if (revert) {
        // What is discarded must not reach the server after the revert.
        if (!locks.empty()) clearEarlierCheckins(locks, true, false);
        for (const auto& lock : locks) releaseLock(lock, true);
        for (const std::string& path : paths) {
            tv_log_msg("Removing reverted files: %s", path.c_str());
            std::error_code ec;
            if (std::filesystem::is_directory(path, ec) && insideCache(path)) std::filesystem::remove_all(path, ec);
        }
        return;
    }
    // Only a checked-out copy has a snapshot to send; anything else is
    // refused before anything is reserved or queued.
    if (!unlocked.empty()) throw notCheckedOut(unlocked.front());
    uploadCheckins(locks);
}

std::vector<FileLocksManager::LockPtr> FileLocksManager::locksOfCopies(const std::vector<std::string>& localPaths,
                                                                       std::vector<std::string>* paths,
                                                                       std::vector<std::string>* unlocked) {
    auto root = m_fileSystem->getRoot(kRemoteView);
    std::vector<LockPtr> locks;
    std::set<std::string> keys;
    for (const std::string& path : localPaths) {
        const std::string remote = toRemotePath(path);
        auto item = m_fileSystem->getItemByPath(root, remote);
        auto lock = item ? item->fileLock() : nullptr;
        if (!lock || !lock->tags) {
            if (unlocked) unlocked->push_back(path);
            if (item) paths->push_back(path);
            continue;
        }
        // A path given twice is one check-out, checked in once.
        if (!keys.insert(keyOf(lock)).second) continue;
        adoptAccount(lock, item->accountId());
        locks.push_back(lock);
        paths->push_back(localPathFor(lock->tags->remotePath));
    }
    return locks;
}

void FileLocksManager::checkin(const LockPtr& lock, bool revert) {
    if (!lock || !lock->tags) throw AppError(kFileLocksCheckoutInvalidArgument, "Arguments missing");
    if (fileLocksCheckoutTracing())
        tv_log_dbg("FileLocksManager::checkin: path[%s] revert[%s] lock[%s]", lock->tags->name.c_str(),
                   revert ? "true" : "false", Foundation::toJsonString<FileLock>(lock, false).c_str());
    connectTransferManager();
    if (revert) {
        clearEarlierCheckins({lock}, true, false);
        releaseLock(lock, true);
        return;
    }
    uploadCheckins({lock});
}

void FileLocksManager::revert(const LockPtr& lock) { checkin(lock, true); }

void FileLocksManager::validateLockOwnership(const LockPtr& lock) {
    if (lock->tags->isNewFile) return;
    auto answer = m_nodeApi->getFileLock(buildNodeRequest(lock), lock->fileId);
    if (answer.status == kNotFound) throw AppError(kForbidden, lostLockMessage(*lock));
    // Anything but a clear answer stops the check-in.
    if (answer.isError() || !answer.item)
        throw AppError(kIoError, "Unable to verify the lock on '" + lock->tags->name + "'.");
    auto self = m_nodeProvider->getSelfRecord(lock->tags->accountId);
    if (!self || self->id.empty() || answer.item->createdById != self->id)
        throw AppError(kForbidden, lostLockMessage(*lock));
}

void FileLocksManager::validateWritePermission(const LockPtr& lock) {
    Node::V3::FileQuery query;
    query.itemId = lock->tags->parentFileId;
    query.addInclude("access_level");
    auto answer = m_nodeApi->getFiles(buildNodeRequest(lock), query);
    if (answer.isError() || !answer.item) throw AppError(kIoError, "Unable to verify write permission to the folder.");
    const auto& folder = *answer.item;
    const bool write =
        std::find(folder.accessLevels.begin(), folder.accessLevels.end(), "write") != folder.accessLevels.end();
    if (!write && folder.accessLevel != "edit")
        throw AppError(kIoError, "You no longer have permission to write to the folder.");
}

TransferStartResult FileLocksManager::startUpload(const std::vector<std::string>& localPaths) {
    if (localPaths.empty()) return failedResult();
    return startUploadInto(Foundation::dirPrefix(localPaths.front()), localPaths);
}

TransferStartResult FileLocksManager::startUploadInto(const std::string& folder,
                                                      const std::vector<std::string>& localPaths) {
    connectTransferManager();
    auto manager = transferManager();
    if (!manager || localPaths.empty()) return failedResult();
    loadLocks();
    auto root = m_fileSystem->getRoot(kRemoteView);
    if (folder.size() < m_cacheRoot.size() || folder.compare(0, m_cacheRoot.size(), m_cacheRoot) != 0 ||
        (folder.size() > m_cacheRoot.size() && folder[m_cacheRoot.size()] != '/'))
        throw AppError(kFileLocksCheckoutInvalidArgument, "Local path is not in the cache");
    auto item = m_fileSystem->getItemByPath(root, folder.substr(m_cacheRoot.size()));
    if (!item) throw AppError(kNotFound, "Unable to determine destination");
    auto builder = getTransferBuilder(item);
    if (!builder) throw AppError(kFileLocksCheckoutInvalidArgument, "Failed to construct a transfer spec");
    builder->setDirection(true);
    builder->setItem(item, true);
    builder->addPaths(localPaths);
    auto collection = builder->getTransferSpecCollection();
    if (!collection || collection->transferSpecs.empty() || !collection->transferSpecs.front())
        throw AppError(kFileLocksCheckoutInvalidArgument, "Failed to construct a transfer spec");
    auto& settings = collection->transferSpecs.front()->tavelaConnectSettings;
    if (!settings) settings = std::make_shared<Node::V2::TavelaConnectSettings>();
    settings->openWhenDone = true;
    // The release deletes the copy once it has compared it with what was
    // sent; a deletion by the transfer would take an edit saved meanwhile.
    settings->deleteUploadFilesOnComplete = false;
    return manager->startTransfer(collection);
}

void FileLocksManager::releaseLock(const LockPtr& lock, bool revert) {
    if (!lock || !lock->tags) throw AppError(kFileLocksCheckoutInvalidArgument, "Arguments missing");
    std::lock_guard<std::mutex> operation(m_operationMutex);
    bool reachable = true;
    Http::HttpRequest request;
    try {
        request = buildNodeRequest(lock);
    } catch (const std::exception& e) {
        // The account or node is gone: the lock cannot be given back and is
        // dropped locally.
        tv_log_err("Failed to remove lock from server: %s", e.what());
        reachable = false;
    }
    if (reachable) {
        // A refusal keeps the record and the user's file; a lock the server
        // no longer has counts as released.
        auto unlocked = m_nodeApi->unlockFile(request, lock->fileId, revert);
        if (unlocked.isError() && unlocked.status != kNotFound) {
            tv_log_err("Failed to remove lock from server: %d %s", unlocked.status, unlocked.errorMessage.c_str());
            throw AppError(unlocked.status, "The server did not release the lock on '" + lock->tags->name + "'");
        }
        if (revert && lock->tags->isNewFile) {
            auto deleted = m_nodeApi->deleteFile(request, lock->fileId);
            if (deleted.isError() && deleted.status != kNotFound) {
                tv_log_err("Failed to remove lock from server: %d %s", deleted.status, deleted.errorMessage.c_str());
                throw AppError(deleted.status, "The server did not delete the new file '" + lock->tags->name + "'");
            }
        }
    }
    removeLockFromDb(lock);
    // A download still filed for it would bring a copy no lock covers.
    dropDownloadsOf(keyOf(lock));
    removeLockedFiles(lock);
}

FileLocksManager::LockPtr FileLocksManager::move(const LockPtr& lock, const ItemPtr& newParent,
                                                 const std::string& newName) {
    if (!lock || !lock->tags || !newParent) throw AppError(kFileLocksCheckoutInvalidArgument, "Invalid arguments");
    checkName(newName);
    const std::string newRemote = Foundation::joinPath(newParent->path(), newName);
    const std::string newLocal = localPathFor(newRemote);
    const std::string key = keyOf(lock);
    {
        std::lock_guard<std::mutex> operation(m_operationMutex);
        std::shared_ptr<Foundation::JsonDbRecord<FileLock>> own;
        std::shared_ptr<Foundation::JsonDbRecord<FileLock>> predecessor;
        for (const auto& stored : m_store->list(kCollection)) {
            auto record = std::make_shared<Foundation::JsonDbRecord<FileLock>>(stored);
            if (record->id == key) {
                own = record;
                continue;
            }
            const auto& other = record->payload();
            if (!other || !other->tags) continue;
            if (other->tags->originalPath == newRemote || record->id == newRemote) predecessor = record;
        }
        if (!own || !own->payload()) throw AppError(kFileLocksCheckoutInvalidArgument, "Lock isn't in the database");

        auto& tags = *lock->tags;
        if (tags.originalPath.empty()) tags.originalPath = tags.remotePath;
        tags.name = newName;
        tags.localPath = newLocal;
        tags.remotePath = newRemote;
        tags.nodeId = newParent->getProp("target_node_id");
        tags.parentFileId = newParent->getProp("target_id");
        if (predecessor) {
            const auto& before = predecessor->payload();
            if (fileLocksCheckoutTracing())
                tv_log_dbg("FileLocksManager::move - applying original data for [%s]",
                           before->tags->originalPath.c_str());
            lock->fileId = before->fileId;
            tags.isNewFile = before->tags->isNewFile;
            tags.transferCompleted = before->tags->transferCompleted;
            tags.originalPath.clear();
            if (predecessor->id == newRemote) {
                m_store->del(predecessor);
            } else {
                before->tags->isNewFile = true;
                m_store->update(predecessor);
            }
        }
        // One update of the record under its key.
        own->setPayload(lock);
        m_store->update(own);
        loadLocks();
    }
    lockChanged.fire(lock);
    return lock;
}

}  // namespace FileSystem
}  // namespace Tavela
