// Lock support, restriction and lock owners of the items on their way back.
#include "FileLocksHandler.h"

#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileLocksManager.h"
#include "FilesApi.h"
#include "FilesNodeProvider.h"
#include "HttpUrl.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "node/NodeApi.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;

namespace {

const std::string kOwnSelf = "Me";
// The signed-in user's id on an item of a Files account.
const std::string kSelfIdProp = "self_id";
const std::string kUnknownOwner = "Unknown User";
const std::string kPackagesFolder = "Packages";
constexpr size_t kPackagesDepth = 4;     // account, workspace, "Packages", box
constexpr size_t kPackagesPosition = 2;  // "Packages" is the third component

// The file systems whose items may carry server locks.
bool lockableFileSystem(const FSItem& item) {
    const std::string parent = item.parentFileSystem();
    return parent == FileSystemNames::Files || parent == FileSystemNames::FilesContainer ||
           parent == FileSystemNames::Node || parent == FileSystemNames::Shares2 ||
           item.childFileSystem() == FileSystemNames::Node;
}

// Items inside the package boxes of a Files workspace have no locks.
bool insidePackageBoxes(const std::string& path) {
    const std::vector<std::string> parts = Foundation::splitPath(path);
    return parts.size() >= kPackagesDepth && parts[kPackagesPosition] == kPackagesFolder;
}

void setOwner(const std::shared_ptr<Node::V3::FileLock>& lock, const std::string& owner) {
    if (!lock->tags) lock->tags = std::make_shared<Node::V3::FileLockTags>();
    lock->tags->ownerName = owner;
}

}  // namespace

FileLocksHandler::FileLocksHandler()
    : m_locks(ServiceLocator::resolveNamed<FileLocksManager>()),
      m_nodeInfo(ServiceLocator::resolveNamed<AsyncNodeInfoProvider>()),
      m_filesApi(ServiceLocator::resolveNamed<Files::V2::FilesApi>()),
      m_nodeApi(ServiceLocator::resolveNamed<Node::V2::NodeApi>()),
      m_nodeProvider(ServiceLocator::resolveNamed<FilesNodeProvider>()) {}

FileLocksHandler::~FileLocksHandler() = default;

FileLocksHandler::ItemPtr FileLocksHandler::getItemById(const ItemPtr& parent, const std::string& id) {
    ItemPtr item = IFileSystemHandler::getItemById(parent, id);
    attachFilelocks(item);
    return item;
}

FileLocksHandler::ItemPtr FileLocksHandler::getItemByName(const ItemPtr& parent, const std::string& name) {
    ItemPtr item = IFileSystemHandler::getItemByName(parent, name);
    attachFilelocks(item);
    return item;
}

FileLocksHandler::ItemPtr FileLocksHandler::getItemByPath(const ItemPtr& start, const std::string& path) {
    ItemPtr item = IFileSystemHandler::getItemByPath(start, path);
    attachFilelocks(item);
    return item;
}

FileLocksHandler::ItemList FileLocksHandler::list(const ItemPtr& parent, ListOptions& options) {
    ItemList page = IFileSystemHandler::list(parent, options);
    for (const auto& item : page) attachFilelocks(item);
    return page;
}

FileLocksHandler::ItemPtr FileLocksHandler::mkdir(const ItemPtr& parent, const std::string& name) {
    ItemPtr item = IFileSystemHandler::mkdir(parent, name);
    attachFilelocks(item);
    return item;
}

void FileLocksHandler::del(const ItemList& items) {
    IFileSystemHandler::del(items);
    for (const auto& item : items)
        if (item) m_locks->forgetLocksOf(item->path(), item->id());
}

void FileLocksHandler::attachFilelocks(const ItemPtr& item) {
    if (!item || item->fileLock()) return;
    if (!lockableFileSystem(*item)) return;
    if (insidePackageBoxes(item->path())) return;
    const std::string childFs = item->childFileSystem();
    if (childFs.empty()) return;
    try {
        auto handler = ServiceLocator::resolveNamed<IFileSystemHandler>(childFs);
        const Http::HttpRequest request = handler->createApiRequest(item, "node");
        if (request.url().toString().empty()) return;
        auto info = m_nodeInfo->getNodeInfo(request, true);
        if (!info) return;
        if (info->hasCapability("move_file")) item->setSupportsRemoteMove(true);
        if (!info->hasCapability("filelocks") && !info->hasCapability("filelock")) return;
        item->setSupportsFileLocks(true);
        item->setFileLockRestriction(info->settingText("filelock_restriction"));
        if (!item->isLocked()) return;

        // The user's own check-out is known without asking the server, from
        // the lock table every process shares.
        auto own = m_locks->findStoredLock(item->path());
        if (own) {
            // A check-out whose process ended before the server's answer
            // came has no creator in its record; the record is this user's
            // all the same, and it must stay theirs to check in or revert.
            if (own->createdById.empty()) own->createdById = item->getProp(kSelfIdProp);
            setOwner(own, kOwnSelf);
        }
        // It is this item's only when it was taken on its id: another item
        // may have its name, and its lock is the server's to tell.
        const bool mine = own && own->fileId == item->id();
        item->setFileLock(mine ? own : nullptr);
        if (mine) return;
        auto answer = m_nodeApi->getFileLock(request, item->id());
        if (answer.isError() || !answer.item) return;
        auto lock = answer.item;
        item->setFileLock(lock);
        setOwner(lock, kUnknownOwner);
        const Http::HttpRequest filesRequest = handler->createApiRequest(item, "files");
        if (auto user = m_filesApi->getCachedUser(filesRequest, lock->createdById)) setOwner(lock, user->email);
    } catch (const AppError& e) {
        tv_log_err("FileSystem attachFilelocks failed[%s]", e.what());
    }
}

}  // namespace FileSystem
}  // namespace Tavela
