// Core::NodeFileInfoGatherer: the browse worker of the remote-folder tree
// model. The model hands it folder items; it asks the server for each
// folder's child folders and reports the folder back. A Node API account is
// listed by the Node API's browse call; an account of the cloud Files
// service (the item's cloud flag) through the remote file system, where
// every account, workspace and link is also checked for whether its node
// can synchronise.
//
// Thread rule: in the threaded mode the worker loop (handleStart) runs on
// the worker's own thread; addRequest and stop come from the model's thread.
// The queue and the stop flag are touched only under the worker's lock. The
// worker never writes a tree item: it builds the listing's children, error
// and representation off the tree, and the model's thread attaches them in a
// queued call right before the item is reported, unless stop came first (a
// stopped worker's listing is dropped without a signal). In the synchronous
// mode everything runs on the caller's thread.
#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <memory>

#include "model/ConnectionInfo.h"
#include "model/FileInfoGatherer.h"
#include "model/NodeFileSystemModel.h"

namespace Tavela {
namespace FileSystem {
class FSItem;
class FileSystem;
}  // namespace FileSystem
}  // namespace Tavela

namespace Core {

class Account;
struct GathererListing;

class NodeFileInfoGatherer : public FileInfoGathererBase {
    Q_OBJECT
public:
    // The listing's page: a folder shows at most this many child folders.
    static constexpr quint64 kBrowseCount = 1000;

    NodeFileInfoGatherer(std::shared_ptr<Account> account, const tavelamirra::ConnectionInfo& connection,
                         NodeFileModelItem* root, bool synchronous);
    ~NodeFileInfoGatherer() override;

    // 0 when queued, listed at once (synchronous) or already queued; 13
    // once stopping.
    int addRequest(NodeFileModelItem* item) override;
    void stop() override;
    void setSkipLinkCheck(bool skip) override;

    // Installs this worker as the one the tree model makes.
    static void install();

public slots:
    void handleStart() override;

private:
    struct Shared;

    // Lists the head of the queue and hands the result to the model's thread.
    void processRequests();
    // Both only read the parent; what they find goes into out.
    void processRequest(NodeFileModelItem* parent, GathererListing& out);
    void processRequestFileSync(NodeFileModelItem* parent, GathererListing& out);
    void invalidateAccountNodeCaches();
    // Whether the node behind an account, workspace folder or link can
    // synchronise; fills the item's sync information either way.
    bool collectTopSyncableNodeInfo(NodeFileModelItem* item);
    // The workspace's "Files" folder, checked for syncing; none when the
    // workspace has none.
    std::shared_ptr<Tavela::FileSystem::FSItem> workspaceFilesFolder(
        Tavela::FileSystem::FileSystem& fs, NodeFileModelItem* workspace,
        const std::shared_ptr<Tavela::FileSystem::FSItem>& item, GathererListing& out);
    // Applies a listing to its item on the model's thread and reports it.
    void attach(NodeFileModelItem* item, GathererListing& listing);

    std::shared_ptr<Shared> m_shared;
    tavelamirra::ConnectionInfo m_connection;
    std::shared_ptr<Account> m_account;
    bool m_synchronous;
    QMap<QString, NodeSyncInfo> m_syncCache;
    bool m_cachesInvalidated = false;
    std::shared_ptr<Tavela::FileSystem::FSItem> m_fsHandle;
    // Lives on the model's thread; the queued attach calls run in its context.
    QObject* m_attachContext;
};

}  // namespace Core
