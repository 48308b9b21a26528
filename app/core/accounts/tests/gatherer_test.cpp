// The remote-folder tree's browse worker against the API stand-in: what it
// asks the server, one listing for a folder queued twice, the children built
// off the tree and attached on the model's thread, the truncated display
// name, server errors and failures as the item's error with browseError (and
// no secret in the log), stop during a listing, and the worker installed
// under the real tree model on its own thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "HttpClient.h"
#include "StubClientServices.h"
#include "accounts/NodeFileInfoGatherer.h"
#include "model/ConnectionInfo.h"
#include "model/NodeFileSystemModel.h"

using Core::FileRepresentation;
using Core::NodeFileInfoGatherer;
using Core::NodeFileModelItem;
using Tavela::Testing::ApiStub;

namespace {

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// Runs this thread's events until the condition holds; a generous bound
// only keeps a broken worker from hanging the suite.
bool waitUntil(const std::function<bool()>& done, bool runEvents = true) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 30000) return false;
        if (runEvents) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A worker on a thread of its own, connected as the tree model connects it.
class ThreadedWorker {
public:
    ThreadedWorker(const tavelamirra::ConnectionInfo& connection, NodeFileModelItem* root)
        : worker(new NodeFileInfoGatherer(nullptr, connection, root, false)), thread(new QThread()) {
        worker->moveToThread(thread);
        QObject::connect(thread, &QThread::started, worker, &Core::FileInfoGathererBase::handleStart);
        QThread* t = thread;
        // Direct: the worker is deleted on its own thread when its loop ends.
        QObject::connect(worker, &QObject::destroyed, [t]() { t->quit(); });
        QObject::connect(worker, &Core::FileInfoGathererBase::filesDiscovered, &context,
                         [this](NodeFileModelItem* item) { discovered.push_back(item); });
        QObject::connect(worker, &Core::FileInfoGathererBase::browseError, &context,
                         [this](QString, NodeFileModelItem* item) { failed.push_back(item); });
        QObject::connect(worker, &Core::FileInfoGathererBase::finished, &context, [this]() { ++finished; });
        QObject::connect(worker, &Core::FileInfoGathererBase::busyStart, &context, [this]() { ++busy; });
    }
    ~ThreadedWorker() {
        if (thread->isRunning()) {
            if (!finished) worker->stop();
            thread->wait();
        } else if (!started) {
            delete worker;
        }
        delete thread;
        QCoreApplication::processEvents();
    }
    void start() {
        started = true;
        thread->start();
    }

    NodeFileInfoGatherer* worker;
    QThread* thread;
    QObject context;
    std::vector<NodeFileModelItem*> discovered;
    std::vector<NodeFileModelItem*> failed;
    int finished = 0;
    int busy = 0;
    bool started = false;
};

NodeFileModelItem* folderItem(NodeFileModelItem* root, const QString& path) {
    auto* item = new NodeFileModelItem(root, false, false);
    FileRepresentation file;
    file.setPath(path);
    file.setName(path.section('/', -2, -2));
    file.setType(FileRepresentation::Directory);
    item->setFileRepresentation(file);
    root->appendChild(item);
    return item;
}

std::string listing(const std::string& self, int itemCount, int totalCount, const std::string& items = "") {
    return R"({"self": {"path": ")" + self + R"(", "type": "directory"}, "items": [)" + items + R"(], "item_count": )" +
           std::to_string(itemCount) + R"(, "total_count": )" + std::to_string(totalCount) + "}";
}

class GathererTest : public AppFixture {
protected:
    static void SetUpTestSuite() {
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
    }
    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        connection.url = QString::fromStdString(stub.baseUrl());
        connection.user = QStringLiteral("ann");
        connection.password = QStringLiteral("pw-7");
        record();
    }
    void TearDown() override {
        Core::setFileInfoGathererFactory(nullptr);
        AppFixture::TearDown();
    }

    ApiStub stub;
    tavelamirra::ConnectionInfo connection;
    NodeFileModelItem root{nullptr, false, false};
};

TEST_F(GathererTest, OneListingForAFolderQueuedTwiceAttachedOnTheModelsThread) {
    stub.route("POST", "/files/browse", 200,
               listing("/docs", 3, 3,
                       R"({"path": "/docs/a", "type": "directory"}, {"path": "/docs/b.txt", "type": "file"},)"
                       R"( {"path": "/docs/l", "type": "symbolic_link"})"),
               kJson);
    NodeFileModelItem* docs = folderItem(&root, QStringLiteral("/docs/"));
    NodeFileModelItem* twin = folderItem(&root, QStringLiteral("/docs/"));
    ThreadedWorker w(connection, &root);
    EXPECT_EQ(0, w.worker->addRequest(docs));
    EXPECT_EQ(0, w.worker->addRequest(twin));
    EXPECT_TRUE(logged(QStringLiteral("[NodeFileInfoGatherer]: ignoring /docs/ when addRequest")));
    w.start();

    // The listing is done on the worker's thread while this thread runs no
    // events: the item is still untouched.
    ASSERT_TRUE(waitUntil([&]() { return logged(QStringLiteral("finished processRequests parent: /docs/")); }, false));
    EXPECT_EQ(0, docs->childCount());
    EXPECT_FALSE(docs->isLoaded());

    ASSERT_TRUE(waitUntil([&]() { return !w.discovered.empty(); }));
    ASSERT_EQ(1u, w.discovered.size());
    EXPECT_EQ(docs, w.discovered[0]);
    ASSERT_EQ(2, docs->childCount());
    EXPECT_EQ("/docs/a/", docs->child(0)->path());
    EXPECT_EQ("/docs/l", docs->child(1)->path());
    EXPECT_EQ(docs, docs->child(0)->parent());
    EXPECT_TRUE(docs->isLoaded());
    EXPECT_EQ(0, twin->childCount());

    const auto got = stub.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ((QVariantMap{{"path", "/docs/"},
                           {"sort", "path"},
                           {"filters", QVariantMap{{"types", QVariantList{"directory", "symbolic_link"}}}},
                           {"count", 1000},
                           {"case_sensitive", false}}),
              Core::parseJsonMap(QString::fromStdString(got[0].body), nullptr));
    EXPECT_EQ(1, count(QStringLiteral("[NodeFileInfoGatherer]: invalidate account node caches")));
}

TEST_F(GathererTest, DisplayNameOfATruncatedListing) {
    const struct {
        int itemCount;
        int totalCount;
        const char* shown;
    } cases[] = {
        {1000, 1200, "big [only first 1000 subdirectories displayed]"},
        {999, 1200, "big"},
        {1000, 1000, "big"},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("POST", "/files/browse", 200, listing("/big", c.itemCount, c.totalCount), kJson);
        NodeFileModelItem* big = folderItem(&root, QStringLiteral("/big/"));
        NodeFileInfoGatherer worker(nullptr, connection, &root, true);
        int discovered = 0;
        QObject::connect(&worker, &Core::FileInfoGathererBase::filesDiscovered, [&]() { ++discovered; });
        EXPECT_EQ(0, worker.addRequest(big));
        EXPECT_EQ(1, discovered) << c.itemCount << "/" << c.totalCount;
        EXPECT_EQ(QString::fromUtf8(c.shown), big->displayName()) << c.itemCount << "/" << c.totalCount;
        EXPECT_TRUE(big->isLoaded());
    }
}

TEST_F(GathererTest, FailuresBecomeTheItemsErrorAndBrowseError) {
    const struct {
        const char* what;
        bool reachable;
        int status;
        std::string body;
        int kind;  // -1: the item's own mapping of the message
        const char* details;
    } cases[] = {
        {"error object", true, 200,
         R"({"error": {"user_message": "Forbidden", "code": 403}, "items": [{"path": "/x", "type": "directory"}]})",
         NodeFileModelItem::HttpResponseError, "Forbidden (code 403)"},
        {"error object with a secret", true, 200,
         R"({"error": {"user_message": "refused https://ann:hunter2@files.example.com/x"}})",
         NodeFileModelItem::HttpResponseError, "refused https://ann:hunter2@files.example.com/x"},
        {"malformed items", true, 200, R"({"items": "none"})", -1, "The server returned the following error: code 1"},
        {"server failure", true, 500, R"({"message": "boom"})", -1,
         "The server returned the following error: code 500"},
        {"nobody listening", false, 0, "", NodeFileModelItem::CurlError, nullptr},
    };
    for (const auto& c : cases) {
        stub.clear();
        tavelamirra::ConnectionInfo target = connection;
        if (c.reachable)
            stub.route("POST", "/files/browse", c.status, c.body, kJson);
        else
            target.url = QStringLiteral("http://127.0.0.1:1");
        NodeFileModelItem* docs = folderItem(&root, QStringLiteral("/docs/"));
        NodeFileInfoGatherer worker(nullptr, target, &root, true);
        std::vector<QString> errors;
        int discovered = 0;
        QObject::connect(&worker, &Core::FileInfoGathererBase::browseError,
                         [&](QString details, NodeFileModelItem* item) {
                             EXPECT_EQ(docs, item);
                             errors.push_back(details);
                         });
        QObject::connect(&worker, &Core::FileInfoGathererBase::filesDiscovered, [&]() { ++discovered; });
        EXPECT_EQ(0, worker.addRequest(docs)) << c.what;

        EXPECT_EQ(0, discovered) << c.what;
        ASSERT_EQ(1u, errors.size()) << c.what;
        EXPECT_EQ(docs->errorDetails(), errors[0]) << c.what;
        if (c.details) {
            EXPECT_EQ(QString::fromUtf8(c.details), docs->errorDetails()) << c.what;
        }
        if (c.kind >= 0) {
            EXPECT_EQ(c.kind, docs->errorKind()) << c.what;
        }
        EXPECT_NE(NodeFileModelItem::NoError, docs->errorKind()) << c.what;
        EXPECT_EQ(0, docs->childCount()) << c.what;
        EXPECT_FALSE(docs->isLoaded()) << c.what;
        EXPECT_TRUE(logged(QStringLiteral("[NodeFileInfoGatherer]: found error for item: /docs/"))) << c.what;
    }
    EXPECT_TRUE(logged(QStringLiteral("[NodeFileInfoGatherer]: signal browseError with Forbidden (code 403)")));
    EXPECT_TRUE(logged(QStringLiteral("CurlException, code: ")));
    {
        std::lock_guard<std::mutex> hold(linesLock);
        for (const QString& line : lines) EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();
    }
    EXPECT_FALSE(logged(QStringLiteral("pw-7")));

    // A later listing of the same item starts without the old error.
    stub.clear();
    stub.route("POST", "/files/browse", 200, listing("/docs", 0, 0), kJson);
    NodeFileModelItem* docs = root.child(0);
    NodeFileInfoGatherer worker(nullptr, connection, &root, true);
    worker.addRequest(docs);
    EXPECT_EQ(NodeFileModelItem::NoError, docs->errorKind());
    EXPECT_TRUE(docs->errorDetails().isEmpty());
    EXPECT_TRUE(docs->isLoaded());
}

TEST_F(GathererTest, StopDuringAListingDropsItAndFinishesOnce) {
    Tavela::Testing::StubAnswer slow;
    slow.body = listing("/docs", 1, 1, R"({"path": "/docs/a", "type": "directory"})");
    slow.headers = kJson;
    slow.delayMs = 3000;
    stub.route("POST", "/files/browse", {slow});
    NodeFileModelItem* docs = folderItem(&root, QStringLiteral("/docs/"));
    ThreadedWorker w(connection, &root);
    w.start();
    EXPECT_EQ(0, w.worker->addRequest(docs));
    // The worker waits for the answer now.
    ASSERT_TRUE(waitUntil([&]() { return stub.requests().size() == 1; }));
    w.worker->stop();
    EXPECT_EQ(13, w.worker->addRequest(docs));

    ASSERT_TRUE(waitUntil([&]() { return w.finished > 0; }));
    ASSERT_TRUE(w.thread->wait(30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(1, w.finished);
    EXPECT_TRUE(w.discovered.empty());
    EXPECT_TRUE(w.failed.empty());
    EXPECT_EQ(0, docs->childCount());
    EXPECT_TRUE(logged(QStringLiteral("[NodeFileInfoGatherer]: finished")));
}

TEST_F(GathererTest, InstalledUnderTheTreeModel) {
    NodeFileInfoGatherer::install();
    stub.route("POST", "/files/browse", 200,
               listing("/", 2, 2, R"({"path": "/a", "type": "directory"}, {"path": "/b", "type": "directory"})"),
               kJson);
    Core::NodeFileSystemModel model(nullptr, connection, QStringLiteral("Acme"));
    ASSERT_TRUE(model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    ASSERT_TRUE(waitUntil([&]() { return model.rowCount() == 1 && model.rowCount(model.index(0, 0)) == 2; }));
    const QModelIndex top = model.index(0, 0);
    EXPECT_EQ("Acme", model.data(top).toString());
    EXPECT_EQ("/a/", model.itemFromIndex(model.index(0, 0, top))->path());
    EXPECT_EQ("/b/", model.itemFromIndex(model.index(1, 0, top))->path());
}

}  // namespace
