// The file systems of cloud Files accounts. FilesBaseFS is what the four
// Files handlers share (their services, the refusals of mkdir and del, the
// Files API request). FilesFS ("fls") serves the folders and files inside a
// workspace on the workspace's node, through the Node API's version 3 calls
// with the node records and tokens of the Files node provider; a listing may
// also fill in the details of shared links (their target and its access,
// who shared them) on a bounded pool of worker threads.
//
// Thread rule: the handlers keep no state but their services and the link
// pool, which guards its own queue. Link details are written on shared items
// through the item's shared-field lock (FSItem.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace Files {
namespace V2 {
class FilesApi;
}
}  // namespace Files
namespace Node {
namespace V2 {
class NodeApi;
}
namespace V3 {
struct File;
}
}  // namespace Node

namespace FileSystem {

class AccountProvider;
class AsyncNodeInfoProvider;
class FilesNodeProvider;
class FileSystem;

// Where a Files item lives: a link is addressed at its target.
struct ItemLocation {
    std::string fileId;     // "target_id", else the id
    std::string nodeId;     // "target_node_id", else "node_id"
    std::string accountId;  // the account id
};
ItemLocation itemLocation(const FSItem& item);

class FilesBaseFS : public IFileSystemHandler {
public:
    // The account provider, the Files node provider, the Files API client and
    // the Node API client from the service container.
    FilesBaseFS();
    ~FilesBaseFS() override;

    // AppError 0 "not implemented".
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override;
    void del(const ItemList& items) override;
    // "files": the account's Files API request; any other name an empty
    // request.
    Http::HttpRequest createApiRequest(const ItemPtr& item, const std::string& apiName) override;

protected:
    std::shared_ptr<AccountProvider> m_accounts;
    std::shared_ptr<FilesNodeProvider> m_nodes;
    std::shared_ptr<Files::V2::FilesApi> m_filesApi;
    std::shared_ptr<Node::V2::NodeApi> m_nodeApi;
};

// A fixed number of worker threads started on first use and joined when the
// pool is destroyed (queued jobs are then dropped). A job's exception is
// logged and never ends a worker.
class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues every job; with wait, returns when all of them have run.
    void run(std::vector<std::function<void()>> jobs, bool wait);
    size_t size() const { return m_size; }
    // The most jobs that ran at the same time so far.
    size_t mostBusy();

private:
    void work();

    const size_t m_size;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_busy = 0;
    size_t m_mostBusy = 0;
    bool m_stop = false;
};

class FilesFS : public FilesBaseFS {
public:
    static constexpr int kDefaultPrefetchThreads = 8;
    // The creator id of permissions made with the node's administrative key.
    static const std::string kAdminAccessKey;  // "TAVELA_ACCESS_KEY_ADMIN"

    // The base's services, the node-info provider and the facade; the link
    // pool's size from "fs.prefetch.threads" (default 8, at least 1).
    FilesFS();
    ~FilesFS() override;

    bool supportsGetItemById() override { return true; }
    bool supportsGetItemByName() override { return false; }

    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    // One page of the folder's children, sorted by name; children of a
    // folder that cannot be written are read-only, links excepted. With
    // prefetchDetails the links' details follow (before the return when
    // prefetchInParallel is set).
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override;
    ItemPtr mkfile(const ItemPtr& parent, const std::string& name) override;
    // Each item at its own node (a link, never its target), in order.
    void del(const ItemList& items) override;
    // Stores the preview only for a good answer of the requested kind.
    void preview(const ItemPtr& item, bool video) override;
    // A rename within the folder, else a node-side transfer handed to the
    // transfer manager (the item is returned unchanged); AppError 22
    // "Invalid arguments" without item or target, or when the item's folder
    // is not cached.
    ItemPtr move(const ItemPtr& item, const ItemPtr& target, const std::string& newName) override;
    // "node": the node request of the item's location.
    Http::HttpRequest createApiRequest(const ItemPtr& item, const std::string& apiName) override;

    // The request to the item's node (at its location when useTargets):
    // AppError 0 "Node id is empty", "File id is empty", "Couldn't get node
    // info.", "Failed to get node token", all before any node call.
    Http::HttpRequest createNodeRequest(const ItemPtr& item, bool useTargets);
    std::shared_ptr<Node::V3::File> getFile(const ItemPtr& parent, const std::string& fileId);

    // The details of the links among the items (others are left alone).
    void prefetchExtras(const ItemList& items, bool force, bool wait);
    void resolveLinkTarget(const ItemPtr& item, bool force);
    void prefetchPermissions(const ItemPtr& item, bool force);

    WorkerPool& prefetchPool() { return *m_pool; }

private:
    ItemPtr create(const ItemPtr& parent, const std::string& name, const std::string& type);

    std::shared_ptr<AsyncNodeInfoProvider> m_nodeInfo;
    std::shared_ptr<FileSystem> m_fileSystem;
    std::unique_ptr<WorkerPool> m_pool;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FilesBaseFS)
TAVELA_CLASS_NAME(Tavela::FileSystem::FilesFS)
