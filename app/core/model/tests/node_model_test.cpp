// The remote-folder tree model with scripted browse workers: a synchronous
// one on the test's thread and a threaded one with its own queue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "FSItem.h"
#include "QtApp.h"
#include "RecordingLog.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/FileInfoGatherer.h"
#include "model/NodeFileSystemModel.h"

using Core::FileRepresentation;
using Core::NodeFileModelItem;
using Core::NodeFileSystemModel;

namespace {

// The folder tree the scripted workers list: a path to its child names.
using Listing = std::map<QString, QStringList>;

// Stands in for a remote listing: it gives the item one child folder per name in the listing. Item
// paths end in a slash, so "/a/" plus "b" makes "/a/b", which the directory type turns into
// "/a/b/", the form used as a key in the listing. The lookup depends on that form; a key without
// the final slash would find nothing.
void fill(NodeFileModelItem* item, const Listing& listing) {
    auto it = listing.find(item->path());
    if (it != listing.end()) {
        for (const QString& name : it->second) {
            FileRepresentation file;
            file.fromVariantMap(QVariantMap{{"path", item->path() + name}, {"type", "directory"}});
            // The child takes its parent pointer and both kind flags from the item, and still has
            // to be appended: the constructor argument alone does not put it among the item's
            // children.
            auto* child = new NodeFileModelItem(item, item->isCloud(), item->isShares2());
            child->setFileRepresentation(file);
            item->appendChild(child);
        }
    }
    // Set even when the path has no entry, so an unknown folder such as "/a/c/" counts as listed
    // and empty, and the model does not ask for it again.
    item->setLoaded(true);
}

// Lists at once on the caller's thread.
class SyncWorker : public Core::FileInfoGathererBase {
public:
    explicit SyncWorker(Listing listing) : listing_(std::move(listing)) {}
    int addRequest(NodeFileModelItem* item) override {
        // Counted before the stop check, so a refused call shows up too. A test that sees an
        // unchanged count therefore knows the model did not call the worker at all.
        ++requests;
        if (stopped) return 13;
        if (failPaths.contains(item->path())) {
            emit browseError("listing failed", item);
            return 0;
        }
        fill(item, listing_);
        // Emitted after the fill, so a receiver finds the children already in place. With this
        // worker that happens inside addRequest, before the model's fetchMore returns.
        emit filesDiscovered(item);
        return 0;
    }
    void stop() override { stopped = true; }
    int requests = 0;
    bool stopped = false;
    QStringList failPaths;

private:
    Listing listing_;
};

// A worker with a queue served on its own thread.
class ThreadedWorker : public Core::FileInfoGathererBase {
public:
    // The counter belongs to the test and must outlive the worker. It goes up here and down in the
    // destructor, which lets a test see that the worker object is really gone and not merely
    // stopped.
    explicit ThreadedWorker(Listing listing, std::atomic<int>* alive) : listing_(std::move(listing)), alive_(alive) {
        ++*alive_;
    }
    ~ThreadedWorker() override { --*alive_; }
    // Called from the model's side while handleStart waits on the worker's thread, so the queue is
    // touched under the lock. A return of 0 means the item was queued; the result comes later
    // through a signal. After stop() the item is refused with 13.
    int addRequest(NodeFileModelItem* item) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return 13;
        queue_.push_back(item);
        wake_.notify_one();
        return 0;
    }
    // Drops the requests still waiting and wakes the loop, which would otherwise sleep on an empty
    // queue for good. An item already taken off the queue is still finished and reported.
    void stop() override {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        queue_.clear();
        wake_.notify_one();
    }
    void setSkipLinkCheck(bool skip) override { skipLinkCheck = skip; }
    // The worker thread's main loop: wait for an item, list it, report it, until stop() is called.
    // Stopping is checked before the queue is read, so front() is not called on the queue that
    // stop() has emptied.
    void handleStart() override {
        for (;;) {
            NodeFileModelItem* item = nullptr;
            {
                // The lock is held just long enough to take one item. The signals below are
                // emitted without it, because a directly connected slot that called addRequest
                // would block for ever on this non-recursive mutex.
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) break;
                item = queue_.front();
                queue_.pop_front();
            }
            // Paired with busyEnd on both the error and the success path, so the two counts match
            // once an item is done.
            emit busyStart();
            if (item->path() == QLatin1String("/fail/"))
                emit browseError("node not found", item);
            else {
                fill(item, listing_);
                emit filesDiscovered(item);
            }
            emit busyEnd();
        }
        // Sent before the object gives itself up for deletion. deleteLater destroys it from its
        // thread's event loop or, if none is running, when that thread finishes, so nothing may
        // rely on the worker after this signal.
        emit finished();
        deleteLater();
    }
    // Atomic because the setter and the reader may be on different threads and neither takes the
    // lock.
    std::atomic<bool> skipLinkCheck{false};

private:
    Listing listing_;
    std::atomic<int>* alive_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<NodeFileModelItem*> queue_;
    bool stopping_ = false;
};

// Answers browse errors in place of a user. The prompt counter lives in the test, so it can be
// read without keeping a pointer to the delegate.
class CancelDelegate : public Core::NodeFileSystemModelDelegate {
public:
    explicit CancelDelegate(int* prompts, bool retry) : prompts_(prompts), retry_(retry) {}
    // With retry_ set, the first prompt asks for a retry (1 < 2) and the second cancels (2 < 2 is
    // false), so a lasting error cannot loop. With retry_ false the first prompt already cancels.
    void browseErrorPrompt(const QString& error, NodeFileModelItem*, bool* retry) override {
        ++*prompts_;
        lastError = error;
        *retry = retry_ && *prompts_ < 2;
    }
    QString lastError;

private:
    int* prompts_;
    bool retry_;
};

// Keys carry the final slash that item paths have. "/b/" and "/a/b/" are listed as empty, while
// "/a/c/" has no entry, which fill treats the same way.
const Listing kTree = {{"/", {"a", "b"}}, {"/a/", {"b", "c"}}, {"/b/", {}}, {"/a/b/", {}}};

// Runs the event loop while polling, since signals queued from a worker thread reach the model
// only when this thread processes events. The condition is tested once more at the end, so a
// timeout gives false and the caller's ASSERT stops the test.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // Generous: the loop ends as soon as the condition holds.
    while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Holds the account that the models share and a view of the synchronous worker. A test must
// install its factory before it builds a model, because the model asks for its worker on
// construction.
class NodeModelTest : public ::testing::Test {
protected:
    NodeModelTest() {
        ensureQtApp();
        account = std::make_shared<Core::Account>(QVariantMap{{"name", "Work"}, {"host", "node.example"}});
    }
    // The factory is global and its lambdas capture this fixture or locals of the test body. Left
    // in place, it would be called by the next test's model with dead captures, and the test that
    // runs without a factory would get a worker.
    ~NodeModelTest() override { Core::setFileInfoGathererFactory(nullptr); }

    // Installs a factory that also checks what the model passes on: the same account, the
    // connection's user, a root item and the synchronous flag. The listing is copied into the
    // lambda, so it may be a temporary.
    void useSyncWorker(const Listing& listing = kTree) {
        Core::setFileInfoGathererFactory([this, listing](std::shared_ptr<Core::Account> a,
                                                         const tavelamirra::ConnectionInfo& c, NodeFileModelItem* root,
                                                         bool synchronous) {
            EXPECT_EQ(a, account);
            EXPECT_EQ(c.user, "u");
            EXPECT_NE(root, nullptr);
            EXPECT_TRUE(synchronous);
            syncWorker = new SyncWorker(listing);
            return syncWorker;
        });
    }

    tavelamirra::ConnectionInfo connection() {
        tavelamirra::ConnectionInfo c;
        c.user = "u";
        return c;
    }

    std::shared_ptr<Core::Account> account;
    // Null until a model has called the factory installed by useSyncWorker.
    SyncWorker* syncWorker = nullptr;
};

TEST_F(NodeModelTest, FlagsDataHeadersAndTheFirstFetch) {
    useSyncWorker();
    NodeFileSystemModel model(account, connection(), "Work Account", nullptr, true);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 2);
    // No rows yet, but the model already claims children; that lets a view show the root as
    // expandable and trigger the first fetch.
    EXPECT_TRUE(model.hasChildren());
    EXPECT_TRUE(model.canFetchMore(QModelIndex()));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Filename");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Permissions");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.fetchMore(QModelIndex());
    EXPECT_EQ(syncWorker->requests, 1);
    ASSERT_EQ(model.rowCount(), 1);
    // One insertion for the top item. Its two children were filled in before the report, so they
    // arrive with it and cause no signal of their own.
    EXPECT_EQ(inserted.count(), 1);
    const QModelIndex top = model.index(0, 0);
    EXPECT_EQ(model.data(top).toString(), "Work Account");
    EXPECT_EQ(model.itemFromIndex(top)->path(), "/");
    EXPECT_FALSE(model.data(model.index(0, 1)).isValid());
    EXPECT_FALSE(model.data(top, Qt::DecorationRole).isValid());
    // Qt's flag values add up here: 33 is selectable (1) plus enabled (32), and the second column
    // adds user-checkable (16) to make 49.
    EXPECT_EQ(int(model.flags(model.index(0, 1))), 49);
    EXPECT_EQ(int(model.flags(top)), 33);
    EXPECT_EQ(int(model.flags(QModelIndex())), 0);
    EXPECT_FALSE(model.canFetchMore(top));  // listed with the first report
    ASSERT_EQ(model.rowCount(top), 2);
    // Children hang from column 0; asking the same row through column 1 must give none, as tree
    // views expect.
    EXPECT_EQ(model.rowCount(model.index(0, 1)), 0);

    const QModelIndex a = model.index(0, 0, top);
    EXPECT_EQ(model.data(a).toString(), "a");
    EXPECT_EQ(model.parent(a), top);
    EXPECT_FALSE(model.parent(top).isValid());
    EXPECT_TRUE(model.hasChildren(a));
    EXPECT_TRUE(model.canFetchMore(a));
    model.fetchMore(a);
    EXPECT_EQ(model.rowCount(a), 2);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_FALSE(model.canFetchMore(a));
    EXPECT_FALSE(model.index(5, 0, top).isValid());
}

TEST_F(NodeModelTest, DuplicateTopItemsAreAddedOnce) {
    useSyncWorker();
    RecordingLog log(1);
    NodeFileSystemModel model(account, connection(), "Work", nullptr, true);
    model.fetchMore(QModelIndex());
    model.fetchMore(QModelIndex());
    // Both fetches reach the worker. The duplicate is caught when the second report comes in,
    // which is why the row count stays at 1 and the log tells of it.
    EXPECT_EQ(syncWorker->requests, 2);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(log.has("NodeFileSystemModel::onFilesDiscovered()  [path=/] already added to file tree"));
    EXPECT_TRUE(log.has("-------------dumpHierarchy-----------"));
    EXPECT_TRUE(log.has("Node:a--FileRepresentation[path=/a/ type=directory"));
}

TEST_F(NodeModelTest, FindItemAndFetchBySelection) {
    useSyncWorker();
    NodeFileSystemModel model(account, connection(), "Work", nullptr, true);
    NodeFileModelItem* found = nullptr;
    // The result 2 means the search met a folder that has not been listed, so the path may still
    // exist; 1 means the parent was listed and has no such child; 0 means found.
    EXPECT_EQ(model.findItem("/a/b", &found), 2);  // nothing listed yet

    // Lists the top item, then each folder on the way.
    tavelamirra::RemoteSelection selection;
    selection.setRemotedir("/a/b");
    NodeFileModelItem* item = model.fetchFilesNodeBySelection(selection);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->path(), "/a/b/");
    EXPECT_TRUE(item->isLoaded());
    EXPECT_EQ(model.rowCount(), 1);

    // Backslashes and a final separator are accepted. "/a/b/zz" gives 1 because "/a/b/" was listed
    // as empty, while "/b/x" gives 2 because the selection's walk never listed "/b/". The empty
    // path must stay last: it finds the top item, which the check after the loop expects in found.
    const struct {
        const char* path;
        int result;
    } cases[] = {{"\\a\\b\\", 0}, {"/a/b/zz", 1}, {"/a/zz", 1}, {"/x", 1}, {"/b/x", 2}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(model.findItem(c.path, &found), c.result) << c.path;
    EXPECT_EQ(found, model.rootItem()->child(0));
    EXPECT_EQ(model.findItem("/a/b", &found), 0);
    EXPECT_EQ(found, item);
    // A failed search clears the pointer that the previous search had set.
    model.findItem("/a/zz", &found);
    EXPECT_EQ(found, nullptr);

    selection.setRemotedir("/nope");
    EXPECT_EQ(model.fetchFilesNodeBySelection(selection), nullptr);

    EXPECT_EQ(model.loadItem(nullptr), 14);
    const int before = syncWorker->requests;
    EXPECT_EQ(model.loadItem(item), 0);  // loaded already: no request
    EXPECT_EQ(syncWorker->requests, before);
    EXPECT_EQ(model.loadItem(model.rootItem()->child(0)->child(1)), 0);  // "/b/" not listed: requested
    EXPECT_EQ(syncWorker->requests, before + 1);
}

TEST_F(NodeModelTest, StoppingEndsFetching) {
    useSyncWorker();
    NodeFileSystemModel model(account, connection(), "Work", nullptr, true);
    model.fetchMore(QModelIndex());
    model.onStopped();
    EXPECT_FALSE(model.canFetchMore(QModelIndex()));
    // "/a/" has not been listed and would normally be fetchable, so the false answer comes from
    // the stop alone.
    EXPECT_FALSE(model.canFetchMore(model.index(0, 0, model.index(0, 0))));
    const int before = syncWorker->requests;
    model.fetchMore(model.index(0, 0, model.index(0, 0)));
    EXPECT_EQ(syncWorker->requests, before);
}

TEST_F(NodeModelTest, BrowseErrorWithAndWithoutDelegate) {
    useSyncWorker();
    NodeFileSystemModel model(account, connection(), "Work", nullptr, true);
    model.fetchMore(QModelIndex());
    NodeFileModelItem* top = model.rootItem()->child(0);
    const int before = syncWorker->requests;
    // The slot is called directly, so the error handling is tested without a worker that fails.
    model.onBrowseError("listing failed", top);  // no delegate: dropped
    EXPECT_EQ(syncWorker->requests, before);
    EXPECT_FALSE(syncWorker->stopped);

    int prompts = 0;
    auto* delegate = new CancelDelegate(&prompts, true);
    // This also registers the delegate for error prompts, not just for the busy signals.
    model.connectBusySignals(delegate);
    model.onBrowseError("listing failed", top);  // retry
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(syncWorker->requests, before + 1);
    EXPECT_FALSE(syncWorker->stopped);
    model.onBrowseError("again", top);  // cancel: that folder is given up, not the tree
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(syncWorker->requests, before + 1);
    EXPECT_FALSE(syncWorker->stopped);
    EXPECT_EQ(delegate->lastError, "again");
    // Other folders still load.
    model.fetchMore(model.index(0, 0, model.index(0, 0)));
    EXPECT_EQ(syncWorker->requests, before + 2);
}

TEST_F(NodeModelTest, ItemQueries) {
    // The constructor takes the parent, the cloud flag and the shares2 flag. The chain built below
    // puts top at depth 1 and d2 to d4 at depths 2 to 4 under the root.
    NodeFileModelItem root(nullptr, false, true);
    auto* top = new NodeFileModelItem(&root, false, true);
    root.appendChild(top);
    auto* d2 = new NodeFileModelItem(top, false, true);
    top->appendChild(d2);
    auto* d3 = new NodeFileModelItem(d2, false, true);
    d2->appendChild(d3);
    auto* d4 = new NodeFileModelItem(d3, false, true);
    d3->appendChild(d4);
    EXPECT_TRUE(d2->isShares2Depth2());
    EXPECT_TRUE(d3->isShares2Depth3() && d3->isShares2Upper());
    EXPECT_TRUE(d4->isShares2Depth4());
    // Depth 3 still counts as upper and is no selection root; at depth 4 both answers turn round.
    EXPECT_FALSE(d4->isShares2Upper());
    EXPECT_TRUE(d4->isSelectionRoot());
    EXPECT_FALSE(d3->isSelectionRoot());
    EXPECT_EQ(d4->row(), 0);
    // An item without a parent has no position among siblings, so its row is -1.
    EXPECT_EQ(root.row(), -1);
    EXPECT_TRUE(top->isAccount());
    EXPECT_EQ(d2->child(1), nullptr);
    EXPECT_EQ(d2->child(-1), nullptr);

    NodeFileModelItem plain(nullptr, false, false);
    EXPECT_FALSE(plain.isShares2Depth2());
    EXPECT_FALSE(plain.isShares2Upper());

    // The "x: " prefix shows that the socket message need not stand at the start of the text. A
    // message that matches nothing falls back to 12.
    const struct {
        const char* message;
        int kind;
    } kinds[] = {{"Host Unreachable", 8},
                 {"node not found", 10},
                 {"x: Socket error: getaddrinfo: Name or service not known", 7},
                 {"timed out connecting to node", 3},
                 {"other", 12}};
    for (const auto& k : kinds) EXPECT_EQ(NodeFileModelItem::errorKindFromMessage(k.message), k.kind) << k.message;
    plain.setErrorKind(5);
    EXPECT_EQ(plain.errorText(), "Duplicated child.");
    // A kind without a text gives an empty string, not an error.
    plain.setErrorKind(99);
    EXPECT_EQ(plain.errorText(), "");

    // Cloud items follow their file-system items.
    NodeFileModelItem cloudRoot(nullptr, true, false);
    auto* ws = new NodeFileModelItem(&cloudRoot, true, false);
    cloudRoot.appendChild(ws);
    auto wsItem = std::make_shared<Tavela::FileSystem::FSItem>();
    wsItem->m_type = "workspace";
    ws->setFsItem(wsItem);
    auto* link = new NodeFileModelItem(ws, true, false);
    ws->appendChild(link);
    auto linkItem = std::make_shared<Tavela::FileSystem::FSItem>();
    linkItem->m_type = "link";
    link->setFsItem(linkItem);
    EXPECT_TRUE(ws->isWorkspace());
    // The item sits directly below its root, where the non-cloud item above was an account; for
    // cloud items the type of the file-system item decides.
    EXPECT_FALSE(ws->isAccount());
    EXPECT_TRUE(link->isLink());
    EXPECT_TRUE(link->isFolder());
    EXPECT_TRUE(link->isSelectionRoot());
    EXPECT_TRUE(link->describe().contains("\"type\""));
}

TEST_F(NodeModelTest, ThreadedWorkerFillsTheTreeAndIsStoppedOnDestruction) {
    std::atomic<int> alive{0};
    ThreadedWorker* made = nullptr;
    Core::setFileInfoGathererFactory(
        [&](std::shared_ptr<Core::Account>, const tavelamirra::ConnectionInfo&, NodeFileModelItem*, bool synchronous) {
            EXPECT_FALSE(synchronous);
            made = new ThreadedWorker(kTree, &alive);
            return made;
        });
    {
        NodeFileSystemModel model(account, connection(), "Work", nullptr, false);
        ASSERT_EQ(alive.load(), 1);
        // The spies are connected before the first fetch; later, they could miss a start signal.
        QSignalSpy busyStart(&model, &NodeFileSystemModel::busyStart);
        QSignalSpy busyEnd(&model, &NodeFileSystemModel::busyEnd);
        model.setSkipLinkCheck(true);
        // Checked without processing events, so the model must hand the setting over by a direct
        // call and not by a queued one.
        EXPECT_TRUE(made->skipLinkCheck);

        model.fetchMore(QModelIndex());
        ASSERT_TRUE(waitFor([&] { return model.rowCount() == 1; }));
        const QModelIndex top = model.index(0, 0);
        ASSERT_TRUE(waitFor([&] { return model.rowCount(top) == 2; }));
        model.fetchMore(model.index(0, 0, top));
        ASSERT_TRUE(waitFor([&] { return model.rowCount(model.index(0, 0, top)) == 2; }));
        // busyEnd follows filesDiscovered, so the rows can be visible before it arrives. Waiting
        // for both ends also guarantees that the two earlier start signals have been delivered.
        ASSERT_TRUE(waitFor([&] { return busyEnd.count() == 2; }));
        EXPECT_EQ(busyStart.count(), 2);
        // Leaving the scope stops the worker and waits for its thread.
    }
    // Read without waiting: the model's destructor itself must not return until the worker has
    // been destroyed.
    EXPECT_EQ(alive.load(), 0);
}

TEST_F(NodeModelTest, ACancelledFolderLeavesTheWorkerServingTheRest) {
    std::atomic<int> alive{0};
    Core::setFileInfoGathererFactory(
        [&](std::shared_ptr<Core::Account>, const tavelamirra::ConnectionInfo&, NodeFileModelItem*, bool) {
            return new ThreadedWorker(Listing{{"/", {"fail", "ok"}}, {"/ok/", {"x", "y"}}}, &alive);
        });
    {
        NodeFileSystemModel model(account, connection(), "Work", nullptr, false);
        int prompts = 0;
        model.connectBusySignals(new CancelDelegate(&prompts, false));
        model.fetchMore(QModelIndex());
        // Until the top item arrives, index(0, 0) is invalid and this counts the rows of the root,
        // of which there is at most one here, so the condition cannot hold too early.
        ASSERT_TRUE(waitFor([&] { return model.rowCount(model.index(0, 0)) == 2; }));
        const QModelIndex top = model.index(0, 0);
        model.fetchMore(model.index(0, 0, top));  // "/fail/": the delegate cancels
        ASSERT_TRUE(waitFor([&] { return prompts == 1; }));
        // The other folder still lists on the same worker.
        model.fetchMore(model.index(1, 0, top));
        ASSERT_TRUE(waitFor([&] { return model.rowCount(model.index(1, 0, top)) == 2; }));
        EXPECT_FALSE(model.isStopped());
        // The cancelled folder did not cost the model its worker; the same object served the
        // second folder.
        EXPECT_EQ(1, alive.load());
    }
    // Tearing the model down still ends the worker.
    ASSERT_TRUE(waitFor([&] { return alive.load() == 0; }));
}

// The fixture installs no factory by itself, so the model gets its built-in fallback. That one
// ends without reporting, and the model then counts as stopped with an empty tree.
TEST_F(NodeModelTest, WithoutAFactoryTheWorkerListsNothing) {
    NodeFileSystemModel model(account, connection(), "Work", nullptr, false);
    model.fetchMore(QModelIndex());
    ASSERT_TRUE(waitFor([&] { return model.isStopped(); }));
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
