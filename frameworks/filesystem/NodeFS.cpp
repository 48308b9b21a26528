// Browse, info, create, delete and rename on a Node API account.
#include "NodeFS.h"

#include <algorithm>

#include "Account.h"
#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "FSCache.h"
#include "FSItemTypes.h"
#include "HttpUrl.h"
#include "ItemNames.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "node/NodeApi.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;
using namespace Node::V2;

namespace {

constexpr int kNodeFSInvalidArgument = 22;
constexpr int kAccountError = 1000;
constexpr int32_t kNodeApiVersion = 2;
constexpr uint64_t kNotFound = 404;
constexpr int32_t kStatusOk = 200;
const std::string kNodeApiName = "node";
const std::string kDirectoryType = "directory";
const std::string kNodeFSAppProperty = "app";
const std::string kSharesApp = "shares";
const std::string kSortByPath = "path";

// The item's name as the Node API's path lists want it: folders end in "/".
std::string entryName(const std::string& name, const std::string& type) {
    return type == kDirectoryType ? name + "/" : name;
}

// The name a listed entry is shown under: its path's last component, when
// the path is exactly the listed folder's followed by that name (a folder's
// may end in "/"). "" for an entry that is no direct child of the folder or
// whose name names no item: an operation on it would reach another path
// than the one listed.
std::string childName(const std::string& folder, const std::string& entryPath) {
    std::string path = entryPath;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (path.compare(0, prefix.size(), prefix) != 0) return std::string();
    std::string name = path.substr(prefix.size());
    return isPlainName(name) ? name : std::string();
}

}  // namespace

std::string nodePathOf(const std::string& itemPath) {
    if (itemPath.size() <= 1) return "/";
    // Without a second "/" the path is the account item itself.
    const size_t second = itemPath.find('/', 1);
    if (second == std::string::npos) return "/";
    return itemPath.substr(second);
}

NodeFS::NodeFS()
    : m_accounts(ServiceLocator::resolveNamed<AccountProvider>()),
      m_nodeInfo(ServiceLocator::resolveNamed<AsyncNodeInfoProvider>()),
      m_cache(ServiceLocator::resolveNamed<FSCache>()),
      m_api(ServiceLocator::resolveNamed<NodeApi>()) {}

NodeFS::~NodeFS() = default;

Http::HttpRequest NodeFS::createNodeRequest(const std::string& accountId) {
    auto account = m_accounts->getAccount(accountId);
    const std::string token = m_accounts->getBearerToken(accountId);
    const std::string password = m_accounts->getPassword(accountId);
    if (!account || !account->nodeServices) throw AppError(kAccountError, "Invalid node account");
    auto api = account->nodeServices->findApi(kNodeApiName, kNodeApiVersion);
    if (!api) throw AppError(kAccountError, "Node API info not found");
    const Http::HttpUrl url(api->url);
    {
        // The address comes from the account's stored node description: a
        // changed address shows in the log (the host only, never credentials).
        std::lock_guard<std::mutex> guard(m_hostsLock);
        std::string& logged = m_hosts[accountId];
        if (logged != url.getHost()) {
            logged = url.getHost();
            tv_log_msg("NodeFS - account[%s] uses node API host[%s]", accountId.c_str(), logged.c_str());
        }
    }
    return Http::HttpRequest(url, account->user, password, token, std::string());
}

Http::HttpRequest NodeFS::createApiRequest(const ItemPtr& item, const std::string& apiName) {
    (void)apiName;  // one API per node account
    if (!item) throw AppError(kNodeFSInvalidArgument, "Invalid arguments");
    return createNodeRequest(item->accountId());
}

namespace {

NodeFS::ItemPtr makeNodeItem(const NodeFS::ItemPtr& parent, const NodeFileInfo& entry, const std::string& id) {
    return std::make_shared<NodeFSItem>(parent, entry, id);
}

}  // namespace

NodeFS::ItemPtr NodeFS::getItemByName(const ItemPtr& parent, const std::string& name) {
    return lookUp(parent, name, makeNodeItem);
}

NodeFS::ItemList NodeFS::list(const ItemPtr& parent, ListOptions& options) {
    return browse(parent, options, makeNodeItem);
}

NodeFS::ItemPtr NodeFS::lookUp(const ItemPtr& parent, const std::string& name, const ItemMaker& make) {
    if (!parent) return nullptr;
    auto entry = std::make_shared<NodePath>();
    entry->path = Foundation::joinPath(nodePathOf(parent->path()), name);
    entry->storageRoot = m_accounts->getStorageUrl(parent->accountId());
    auto paths = std::make_shared<NodePathCollection>();
    paths->paths.push_back(entry);

    auto answer = m_api->filesInfo(createApiRequest(parent, kNodeApiName), paths);
    if (answer.status == kStatusOk) {
        if (answer.item) {
            for (const auto& file : answer.item->paths)
                if (file && file->error && file->error->code == kNotFound) return nullptr;
        }
        if (answer.body.empty()) return nullptr;
    }
    answer.checkStatus(parent->accountId());
    if (!answer.item || answer.item->paths.empty() || !answer.item->paths.front()) return nullptr;
    const std::string id = m_cache->getPersistentId(Foundation::joinPath(parent->path(), name));
    return make(parent, *answer.item->paths.front(), id);
}

NodeFS::ItemList NodeFS::browse(const ItemPtr& parent, ListOptions& options, const ItemMaker& make) {
    if (!parent) return ItemList();
    // The root listing just waited on this server for nothing.
    if (const auto account = std::dynamic_pointer_cast<AccountFSItem>(parent)) {
        const std::string why = account->takeUnanswered();
        if (!why.empty()) throw AppError(kNoAnswerCode, why);
    }
    auto browse = std::make_shared<NodeBrowseRequest>();
    // A negative page size or offset from a caller is read as none.
    browse->count = static_cast<uint64_t>(std::max<int32_t>(0, options.perPage));
    browse->skip = static_cast<uint64_t>(std::max<int32_t>(0, options.offset));
    browse->path = nodePathOf(parent->path());
    browse->storageRoot = m_accounts->getStorageUrl(parent->accountId());
    browse->sort = kSortByPath;

    const Http::HttpRequest request = createApiRequest(parent, kNodeApiName);
    // Only to have the node's description fetched ahead of the lock handling.
    m_nodeInfo->getNodeInfo(request, false);

    auto answer = m_api->browse(request, browse);
    answer.checkStatus(parent->accountId());
    ItemList result;
    if (!answer.item) {
        // A good status without a body: nothing more to list.
        options.total = 0;
        options.finished = true;
        return result;
    }
    const NodeBrowseInfo& info = *answer.item;
    if (browse->path == "/" && parent->getProp(kNodeFSAppProperty) != kSharesApp && info.self) {
        bool edit = false;
        for (const auto& permission : info.self->permissions)
            if (permission && permission->name == "edit") edit = true;
        parent->setWritable(edit);
    }
    size_t listed = 0;
    for (const auto& entry : info.items) {
        if (!entry) continue;
        ++listed;
        const std::string name = childName(browse->path, entry->path);
        if (name.empty()) {
            tv_log_msg("NodeFS::browse left out an entry of [%s] that is not a child of it: [%s]", browse->path.c_str(),
                       entry->path.c_str());
            continue;
        }
        const std::string id = m_cache->getPersistentId(Foundation::joinPath(parent->path(), name));
        result.push_back(make(parent, *entry, id));
    }
    options.total = static_cast<int32_t>(info.totalCount);
    options.finished = listed == 0 || info.totalCount == 0 || info.totalCount == listed;
    return result;
}

void NodeFS::createFolder(const ItemPtr& parent, const std::string& name) {
    auto answer =
        m_api->createDirectory(createApiRequest(parent, kNodeApiName), m_accounts->getStorageUrl(parent->accountId()),
                               Foundation::joinPath(nodePathOf(parent->path()), name));
    answer.checkStatus(parent->accountId());
}

NodeFS::ItemPtr NodeFS::mkdir(const ItemPtr& parent, const std::string& name) {
    if (!parent) return nullptr;
    createFolder(parent, name);
    const std::string id = m_cache->getPersistentId(Foundation::joinPath(parent->path(), name));
    return std::make_shared<NodeFSItem>(parent, id, name, kDirectoryType);
}

void NodeFS::del(const ItemList& items) {
    if (items.empty() || !items.front()) return;
    const ItemPtr& first = items.front();
    const std::string accountId = first->accountId();
    const std::string folder = nodePathOf(Foundation::parentPath(first->path()));
    const std::string storage = m_accounts->getStorageUrl(accountId);
    auto paths = std::make_shared<NodePathCollection>();
    for (const auto& item : items) {
        if (!item) continue;
        auto entry = std::make_shared<NodePath>();
        entry->path = Foundation::joinPath(folder, entryName(item->name(), item->type()));
        entry->storageRoot = storage;
        paths->paths.push_back(entry);
    }
    auto answer = m_api->deleteFiles(createApiRequest(first, kNodeApiName), paths);
    answer.checkStatus(accountId);
}

NodeFS::ItemPtr NodeFS::move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) {
    if (!item || !destination) throw AppError(kNodeFSInvalidArgument, "Invalid arguments");
    const std::string oldPath = item->path();
    const std::string folder = Foundation::parentPath(oldPath);
    if (folder != destination->path())
        throw AppError(kNodeFSInvalidArgument, "Invalid operation. Move not implemented.");
    const std::string accountId = item->accountId();
    auto answer =
        m_api->rename(createApiRequest(item, kNodeApiName), m_accounts->getStorageUrl(accountId), nodePathOf(folder),
                      entryName(item->name(), item->type()), entryName(newName, item->type()));
    answer.checkStatus(accountId);
    item->setName(newName);
    m_cache->movePersistentId(oldPath, item->path());
    item->setId(m_cache->getPersistentId(item->path()));
    return item;
}

}  // namespace FileSystem
}  // namespace Tavela
