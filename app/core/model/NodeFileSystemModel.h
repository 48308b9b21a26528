// The remote folders of one account as a lazily filled Qt item model, for
// choosing the remote folders of a sync task and for checking a task's
// selections:
//   Core::TreeNode                     the item interface;
//   Core::NodeFileModelItem            one remote folder with its file
//                                      record, file-system item, error and
//                                      the node information of the sync side;
//   Core::NodeFileSystemModel          the model (columns "Filename" and
//                                      "Permissions");
//   Core::NodeFileSystemModelDelegate  what the model asks of its view.
// The listings come from the browse worker (Core::FileInfoGathererBase),
// made through the registered factory; in the threaded mode it runs on a
// thread of its own and reports each listed item by a queued signal.
//
// Thread rule: the model and its tree belong to the GUI thread. In the
// threaded mode the worker fills an item's children on its thread before it
// reports the item; the model announces the rows only when the report
// arrives. The model never calls its worker after the worker finished, and
// its destructor stops the worker and waits for the worker's thread.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

#include "ConnectionInfo.h"
#include "Serializeable.h"

class QThread;

namespace Tavela {
namespace FileSystem {
class FSItem;
}
}  // namespace Tavela

namespace Core {

class Account;
class FileInfoGathererBase;

class TreeNode {
public:
    virtual ~TreeNode() = default;
    virtual TreeNode* child(int row) const = 0;
    virtual int childCount() const = 0;
    virtual QString displayName() const = 0;
    virtual QString name() const = 0;
    virtual TreeNode* parent() const = 0;
    virtual QString path() const = 0;
    virtual bool isContainer() const = 0;
    virtual bool isSelectable() const = 0;
    virtual int row() const = 0;
};

// What the browse worker learns about a folder's node for the sync set-up.
struct NodeSyncInfo {
    QStringList paths;
    QString accessToken;
    QString nodeHost;
    QString nodeUrl;
    QString nodeId;
    QString accessKey;
    QString fileId;  // the item's file id on the node
    bool syncable = false;
    QString reason;  // why it is not syncable
};

class NodeFileModelItem : public TreeNode {
public:
    // Error kinds (errorText gives their texts).
    enum ErrorKind {
        NoError = 0,
        AccountMissing = 1,
        AuthenticationError = 2,
        ConnectionTimeout = 3,
        CurlError = 4,
        DuplicatedChild = 5,
        HomeFileIdUnavailable = 6,
        UnknownHostname = 7,
        HostUnreachable = 8,
        HttpResponseError = 9,
        NodeNotFound = 10,
        NodeNotSyncable = 11,
        InternalError = 12
    };

    NodeFileModelItem(NodeFileModelItem* parent, bool cloud, bool shares2);
    // Deletes the children.
    ~NodeFileModelItem() override;
    NodeFileModelItem(const NodeFileModelItem&) = delete;
    NodeFileModelItem& operator=(const NodeFileModelItem&) = delete;

    NodeFileModelItem* child(int row) const override;
    int childCount() const override;
    // The display name when set, else the file record's name.
    QString displayName() const override;
    QString name() const override;
    NodeFileModelItem* parent() const override;
    QString path() const override;
    bool isContainer() const override;
    bool isSelectable() const override;
    // -1 without a parent or when not among its children.
    int row() const override;

    // Takes ownership; the child's parent was given at its construction.
    void appendChild(NodeFileModelItem* item);
    bool isLoaded() const { return m_loaded; }
    void setLoaded(bool loaded) { m_loaded = loaded; }
    int errorKind() const { return m_errorKind; }
    void setErrorKind(int kind) { m_errorKind = kind; }
    QString errorText() const;
    QString errorDetails() const { return m_errorDetails; }
    void setErrorDetails(const QString& details) { m_errorDetails = details; }
    const FileRepresentation& fileRepresentation() const { return m_file; }
    void setFileRepresentation(const FileRepresentation& file) { m_file = file; }
    void setDisplayName(const QString& name) { m_displayName = name; }
    NodeSyncInfo syncInfo() const { return m_syncInfo; }
    void setSyncInfo(const NodeSyncInfo& info) { m_syncInfo = info; }
    std::shared_ptr<Tavela::FileSystem::FSItem> fsItem() const { return m_fsItem; }
    void setFsItem(std::shared_ptr<Tavela::FileSystem::FSItem> item) { m_fsItem = std::move(item); }
    bool isCloud() const { return m_cloud; }
    bool isShares2() const { return m_shares2; }

    bool isAccount() const;
    bool isWorkspace() const;
    bool isLink() const;
    bool isAccountOrWorkspace() const;
    bool isFolder() const;
    bool isSelectionRoot() const;
    // Only on shares2 accounts; false otherwise.
    bool isShares2Depth2() const;
    bool isShares2Depth3() const;
    bool isShares2Depth4() const;
    bool isShares2Upper() const;
    // The number of ancestors (0 for the root).
    int depth() const;

    // What the sync set-up may choose: a folder-like item the user may read
    // (view or read permission), or one he may both write and delete in.
    bool isSyncSelectable() const;
    // The shares2 levels by their names (false in other trees): an
    // organisation has 2 ancestors, a project 3; the upper levels (account,
    // organisation, project) fewer than 4.
    bool isOrganizationLevel() const { return isShares2Depth2(); }
    bool isProjectLevel() const { return isShares2Depth3(); }
    bool isSharesUpperLevel() const { return isShares2Upper(); }

    // A server message as an error kind.
    static int errorKindFromMessage(const QString& message);
    // "%1--%2": name and file record, then the file-system item's text.
    QString describe() const;

private:
    QList<NodeFileModelItem*> m_children;
    QString m_displayName;
    FileRepresentation m_file;
    bool m_loaded = false;
    NodeFileModelItem* m_parent;
    int m_errorKind = NoError;
    QString m_errorDetails;
    NodeSyncInfo m_syncInfo;
    std::shared_ptr<Tavela::FileSystem::FSItem> m_fsItem;
    bool m_cloud;
    bool m_shares2;
};

class NodeFileSystemModelDelegate : public QObject {
    Q_OBJECT
public:
    explicit NodeFileSystemModelDelegate(QObject* parent = nullptr) : QObject(parent) {}
    // Asks the user about a listing error; *retry true asks again.
    virtual void browseErrorPrompt(const QString& error, NodeFileModelItem* item, bool* retry) = 0;

public slots:
    virtual void onBusyStart() {}
    virtual void onBusyEnd() {}
};

class NodeFileSystemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    NodeFileSystemModel(std::shared_ptr<Account> account, const tavelamirra::ConnectionInfo& connection,
                        const QString& accountName, QObject* parent = nullptr, bool synchronous = false);
    ~NodeFileSystemModel() override;

    // Takes ownership of the delegate and connects the busy signals to it.
    void connectBusySignals(NodeFileSystemModelDelegate* delegate);
    void setSkipLinkCheck(bool skip);
    // Whether the lister takes "link" items without checking them (the
    // default); false leaves out the links it finds invalid.
    void setAcceptLinksUnchecked(bool accept) { setSkipLinkCheck(accept); }
    // Every attached view repaints every item (their look depends on state
    // the model does not hold, such as the checked paths of a delegate).
    void refreshView();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The item of the selection's remote folder, or none; requests the
    // listings on the way.
    NodeFileModelItem* fetchFilesNodeBySelection(const tavelamirra::RemoteSelection& selection);
    // 0 found (*item set), 1 not present, 2 not listed yet.
    int findItem(const QString& path, NodeFileModelItem** item);
    // 14 without an item; otherwise requests its listing unless loaded; 0.
    int loadItem(NodeFileModelItem* item);

    NodeFileModelItem* rootItem() const { return m_root.get(); }
    NodeFileModelItem* itemFromIndex(const QModelIndex& index) const;
    bool isStopped() const { return m_stopped; }

signals:
    void busyStart();
    void busyEnd();

public slots:
    void onStopped();
    void onBrowseError(QString error, Core::NodeFileModelItem* parent);
    void onFilesDiscovered(Core::NodeFileModelItem* parent);
    void onBusyStart();
    void onBusyEnd();

private:
    struct WorkerLink;

    NodeFileModelItem* makeTopItem();
    int request(NodeFileModelItem* item);
    void stopWorker();
    QModelIndex recordedIndex(NodeFileModelItem* item) const;
    void dumpHierarchy(NodeFileModelItem* item) const;

    QList<QPair<int, QString>> m_headers;
    std::shared_ptr<WorkerLink> m_worker;
    tavelamirra::ConnectionInfo m_connection;
    QHash<NodeFileModelItem*, QPersistentModelIndex> m_indexes;
    std::shared_ptr<NodeFileModelItem> m_root;
    QString m_accountName;
    bool m_stopped = false;
    NodeFileSystemModelDelegate* m_delegate = nullptr;
    bool m_prompting = false;
    std::shared_ptr<Account> m_account;
    bool m_synchronous;
    QPointer<QThread> m_thread;
    // Top items made for a listing and not (yet) part of the tree.
    std::vector<std::unique_ptr<NodeFileModelItem>> m_pendingTop;
};

}  // namespace Core
