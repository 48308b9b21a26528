// Folders and files of a Files workspace on its node, and the shared parts
// of the Files handlers.
#include "FilesFS.h"

#include <strings.h>

#include <algorithm>
#include <exception>

#include "Account.h"
#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "ConfigProvider.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "FilesApi.h"
#include "FilesFSItem.h"
#include "FilesNodeProvider.h"
#include "ITransferManager.h"
#include "ItemNames.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "TransferBuilder.h"
#include "node/NodeApi.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;

namespace {

constexpr int kFilesFSInvalidArgument = 22;
constexpr int kFilesFSNoList = 74;  // EBADMSG: the answer is not what was asked
const std::string kTargetId = "target_id";
const std::string kTargetNodeId = "target_node_id";
const std::string kNodeId = "node_id";
const std::string kFilesFSLinkType = "link";
const std::string kEditLevel = "edit";
const std::string kPrefetchThreadsSetting = "fs.prefetch.threads";

size_t configuredPoolSize() {
    int threads = FilesFS::kDefaultPrefetchThreads;
    if (ServiceLocator::isRegistered<Foundation::ConfigProvider>())
        threads = ServiceLocator::resolveNamed<Foundation::ConfigProvider>()->getInt(kPrefetchThreadsSetting,
                                                                                     FilesFS::kDefaultPrefetchThreads);
    return static_cast<size_t>(std::max(1, threads));
}

// The answer's content type, its parameters cut off.
std::string contentType(const Http::HttpResponseBase& answer) {
    for (const auto& header : answer.headers) {
        if (strcasecmp(header.first.c_str(), "Content-Type") != 0) continue;
        std::string value = header.second;
        value = value.substr(0, value.find(';'));
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        return value;
    }
    return std::string();
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

ItemLocation itemLocation(const FSItem& item) {
    ItemLocation location;
    location.fileId = item.hasProp(kTargetId) ? item.getProp(kTargetId) : item.id();
    location.nodeId = item.hasProp(kTargetNodeId) ? item.getProp(kTargetNodeId) : item.getProp(kNodeId);
    location.accountId = item.accountId();
    return location;
}

// --- the shared base ---

FilesBaseFS::FilesBaseFS()
    : m_accounts(ServiceLocator::resolveNamed<AccountProvider>()),
      m_nodes(ServiceLocator::resolveNamed<FilesNodeProvider>()),
      m_filesApi(ServiceLocator::resolveNamed<Files::V2::FilesApi>()),
      m_nodeApi(ServiceLocator::resolveNamed<Node::V2::NodeApi>()) {}

FilesBaseFS::~FilesBaseFS() = default;

FilesBaseFS::ItemPtr FilesBaseFS::mkdir(const ItemPtr&, const std::string&) { throw AppError(0, "not implemented"); }

void FilesBaseFS::del(const ItemList&) { throw AppError(0, "not implemented"); }

Http::HttpRequest FilesBaseFS::createApiRequest(const ItemPtr& item, const std::string& apiName) {
    if (apiName != "files") return Http::HttpRequest();
    if (!item) throw AppError(kFilesFSInvalidArgument, "Invalid arguments");
    return m_nodes->createRequest(item->accountId());
}

// --- the pool of link jobs ---

namespace {

// Runs one job; what it throws is logged and goes no further.
void runLogged(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        tv_log_err("FilesFS - link details job failed [%s]", e.what());
    } catch (...) {
        tv_log_err("FilesFS - link details job failed [unknown error]");
    }
}

}  // namespace

WorkerPool::WorkerPool(size_t threads) : m_size(std::max<size_t>(1, threads)) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_done.notify_all();
    for (auto& thread : m_threads) thread.join();
}

size_t WorkerPool::mostBusy() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mostBusy;
}

void WorkerPool::run(std::vector<std::function<void()>> jobs, bool wait) {
    if (jobs.empty()) return;
    // With wait, every job of this call reports to one counter.
    auto left = std::make_shared<size_t>(jobs.size());
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stop) return;
    for (auto& job : jobs) {
        if (wait) {
            m_jobs.push_back([this, left, job = std::move(job)] {
                // Counted whatever way the job ends, or the caller waits
                // forever; a failure is logged before the count drops.
                struct Done {
                    WorkerPool* pool;
                    std::shared_ptr<size_t> left;
                    ~Done() {
                        std::lock_guard<std::mutex> guard(pool->m_lock);
                        --*left;
                        pool->m_done.notify_all();
                    }
                } done{this, left};
                runLogged(job);
            });
        } else {
            m_jobs.push_back(std::move(job));
        }
    }
    while (m_threads.size() < m_size) m_threads.emplace_back([this] { work(); });
    m_wake.notify_all();
    if (wait) m_done.wait(lock, [&] { return *left == 0 || m_stop; });
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop) return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_mostBusy = std::max(m_mostBusy, ++m_busy);
        lock.unlock();
        runLogged(job);
        lock.lock();
        --m_busy;
    }
}

// --- the folders and files ---

const std::string FilesFS::kAdminAccessKey = "TAVELA_ACCESS_KEY_ADMIN";

FilesFS::FilesFS()
    : m_nodeInfo(ServiceLocator::resolveNamed<AsyncNodeInfoProvider>()),
      m_fileSystem(ServiceLocator::resolveNamed<FileSystem>()),
      m_pool(std::make_unique<WorkerPool>(configuredPoolSize())) {}

FilesFS::~FilesFS() {
    // The jobs use this handler: they end before its members do.
    m_pool.reset();
}

Http::HttpRequest FilesFS::createNodeRequest(const ItemPtr& item, bool useTargets) {
    if (!item) throw AppError(kFilesFSInvalidArgument, "Invalid arguments");
    const std::string accountId = item->accountId();
    const std::string nodeId =
        useTargets && item->hasProp(kTargetNodeId) ? item->getProp(kTargetNodeId) : item->getProp(kNodeId);
    if (nodeId.empty()) throw AppError(0, "Node id is empty");
    const std::string fileId = useTargets && item->hasProp(kTargetId) ? item->getProp(kTargetId) : item->id();
    if (fileId.empty()) throw AppError(0, "File id is empty");
    auto node = m_nodes->getNode(accountId, nodeId);
    if (!node) throw AppError(0, "Couldn't get node info.");
    auto token = m_nodes->getNodeToken(accountId, nodeId);
    if (!token) throw AppError(0, "Failed to get node token");
    Http::HttpRequest request(Http::HttpUrl(node->url), "", "", token->accessToken, node->accessKey);
    // Only to have the node's description fetched in the background.
    m_nodeInfo->getNodeInfo(request, false);
    return request;
}

Http::HttpRequest FilesFS::createApiRequest(const ItemPtr& item, const std::string& apiName) {
    if (apiName == "node") return createNodeRequest(item, true);
    return FilesBaseFS::createApiRequest(item, apiName);
}

std::shared_ptr<Node::V3::File> FilesFS::getFile(const ItemPtr& parent, const std::string& fileId) {
    if (!parent) return nullptr;
    Node::V3::FileQuery query;
    query.itemId = fileId;
    query.addInclude("access_level");
    auto answer = m_nodeApi->getFiles(createNodeRequest(parent, true), query);
    answer.checkStatus(parent->accountId());
    return answer.item;
}

FilesFS::ItemPtr FilesFS::getItemById(const ItemPtr& parent, const std::string& id) {
    auto file = getFile(parent, id);
    return file ? std::make_shared<FilesFSItem>(parent, file) : nullptr;
}

FilesFS::ItemList FilesFS::list(const ItemPtr& parent, ListOptions& options) {
    if (!parent) return ItemList();
    const ItemLocation location = itemLocation(*parent);
    Node::V3::FileQuery query;
    query.itemId = location.fileId;
    query.children = true;
    query.page = options.page;
    query.perPage = options.perPage;
    query.addSort("name", true);
    query.addInclude("access_level");
    auto answer = m_nodeApi->getFiles(createNodeRequest(parent, true), query);
    answer.checkStatus(parent->accountId());
    if (!isListBody(answer.body)) throw AppError(kFilesFSNoList, "The server's listing of the folder is not a list.");

    ItemList result;
    const bool writable = parent->isWritable();
    for (const auto& record : answer.items) {
        if (!record) continue;
        // The name becomes a component of the item's path: one that is
        // none would put the item elsewhere in the tree.
        if (!isPlainName(record->name)) {
            tv_log_msg("FilesFS::list left out an entry of [%s] whose name is no item name: [%s]",
                       parent->path().c_str(), record->name.c_str());
            continue;
        }
        auto item = std::make_shared<FilesFSItem>(parent, record);
        // A link keeps the access its own record gives.
        if (!writable && record->type != kFilesFSLinkType) item->setWritable(false);
        result.push_back(item);
    }
    options.total = answer.totalCount();
    if (result.empty()) options.finished = true;
    if (options.prefetchDetails) prefetchExtras(result, options.forceRefresh, options.prefetchInParallel);
    return result;
}

FilesFS::ItemPtr FilesFS::create(const ItemPtr& parent, const std::string& name, const std::string& type) {
    if (!parent) return nullptr;
    const ItemLocation location = itemLocation(*parent);
    auto record = std::make_shared<Node::V3::File>();
    record->type = type;
    record->name = name;
    auto answer = m_nodeApi->createFile(createNodeRequest(parent, true), location.fileId, record);
    answer.checkStatus(parent->accountId());
    // A good status without the record: nothing to show for it.
    if (!answer.item) throw AppError(kFilesFSInvalidArgument, "Invalid arguments");
    answer.item->accessLevel = kEditLevel;
    return std::make_shared<FilesFSItem>(parent, answer.item);
}

FilesFS::ItemPtr FilesFS::mkdir(const ItemPtr& parent, const std::string& name) {
    return create(parent, name, "folder");
}

FilesFS::ItemPtr FilesFS::mkfile(const ItemPtr& parent, const std::string& name) {
    return create(parent, name, "file");
}

void FilesFS::del(const ItemList& items) {
    for (const auto& item : items) {
        if (!item) continue;
        // The item's own node and id: deleting a link never touches its target.
        auto answer = m_nodeApi->deleteFile(createNodeRequest(item, false), item->id());
        answer.checkStatus(item->accountId());
    }
}

void FilesFS::preview(const ItemPtr& item, bool video) {
    if (!item) return;
    const std::string wanted = video ? "video/*" : "image/png";
    auto answer = m_nodeApi->getPreview(createApiRequest(item, "node"), item->id(), wanted);
    // Only a good answer of the kind asked for: an error page is no image.
    if (answer.isError() || answer.body.empty()) return;
    if (!startsWithNoCase(contentType(answer), video ? "video/" : "image/")) return;
    item->setPreviewData(std::vector<uint8_t>(answer.body.begin(), answer.body.end()));
}

FilesFS::ItemPtr FilesFS::move(const ItemPtr& item, const ItemPtr& target, const std::string& newName) {
    if (!item || !target) throw AppError(kFilesFSInvalidArgument, "Invalid arguments");
    if (Foundation::parentPath(item->path()) == target->path()) {
        auto record = std::make_shared<Node::V3::File>();
        record->name = newName;
        auto answer = m_nodeApi->updateFile(createNodeRequest(item, false), item->id(), record);
        answer.checkStatus(item->accountId());
        item->setName(newName);
        return item;
    }

    auto builder = ServiceLocator::resolveNamed<TransferBuilder>(target->childFileSystem());
    if (!builder) return nullptr;
    auto source = m_fileSystem->getParent(item);
    // Without the cached folder there is no source to move from.
    if (!source) throw AppError(kFilesFSInvalidArgument, "Invalid arguments");
    builder->setDirection(false);
    builder->setItem(source, false);
    builder->addPaths({item->name()});
    auto collection = builder->getTransferSpecCollection();
    auto& wrapper = collection->transferSpecs.front();
    auto spec = wrapper->transferSpec;
    wrapper->tavelaConnectSettings->transferMode = "node";
    wrapper->tavelaConnectSettings->accountId = target->accountId();
    auto files = spec->tags && spec->tags->tavela ? spec->tags->tavela->files : nullptr;
    auto filesTarget = std::dynamic_pointer_cast<FilesFSItem>(target);
    if (files && filesTarget) {
        wrapper->tavelaConnectSettings->nodeId = filesTarget->getTargetNodeId();
        spec->destinationRootId = filesTarget->getTargetId();
        spec->sourceRootId = files->fileId;
    } else {
        builder->setDestination(target->path());
    }
    if (spec->tags && spec->tags->tavela && spec->tags->tavela->drive)
        spec->tags->tavela->drive->affectedPaths.push_back(target->path());
    spec->deleteSource = true;
    ServiceLocator::resolveNamed<ITransferManager>()->startTransfer(collection);
    return item;
}

// --- link details ---

void FilesFS::prefetchExtras(const ItemList& items, bool force, bool wait) {
    std::vector<std::function<void()>> jobs;
    for (const auto& item : items) {
        if (!item || item->type() != kFilesFSLinkType) continue;
        jobs.push_back([this, item, force] {
            resolveLinkTarget(item, force);
            prefetchPermissions(item, force);
        });
    }
    m_pool->run(std::move(jobs), wait);
}

void FilesFS::resolveLinkTarget(const ItemPtr& item, bool force) {
    if (!item || item->type() != kFilesFSLinkType) return;
    if (!force && !item->isValid()) return;
    try {
        const ItemLocation location = itemLocation(*item);
        auto target = m_fileSystem->getItemById(item, location.fileId);
        item->setTarget(target);
        if (target) item->setProp("target_access", target->isWritable() ? "edit" : "view");
    } catch (const AppError&) {
        item->setValid(false);
    }
}

void FilesFS::prefetchPermissions(const ItemPtr& item, bool force) {
    if (!item || item->type() != kFilesFSLinkType) return;
    if (!force && !item->isValid()) return;
    if (item->hasProp("shared_by")) return;
    std::string sharedBy;
    try {
        Node::V3::PermissionQuery query;
        query.fileId = item->id();
        auto answer = m_nodeApi->getPermissions(createNodeRequest(item, true), query);
        if (!answer.isError()) {
            for (const auto& permission : answer.items) {
                if (!permission || permission->createdById.empty()) continue;
                if (permission->createdById == kAdminAccessKey) {
                    sharedBy = "Administratively Shared";
                    break;
                }
                try {
                    auto user = m_filesApi->getCachedUser(createApiRequest(item, "files"), permission->createdById);
                    if (user) sharedBy = user->email;
                } catch (const std::exception& e) {
                    tv_log_err("FilesFS::prefetchPermissions - failed to get user details [%s]", e.what());
                }
            }
        }
    } catch (const AppError&) {
        sharedBy.clear();
    }
    item->setProp("shared_by", sharedBy);
}

}  // namespace FileSystem
}  // namespace Tavela
