// The browse worker on a cloud Files account: the remote file system's real
// facade with its SQLite cache and a scripted service handler, the Files
// node provider and the nodes' "/info" on the API stand-in. The account's
// root found by name under the worker's own handle ("_sync" or "_async"),
// an account not saved yet reached through the provisional account, an
// account the file system lacks, a workspace listed through its "Files"
// folder with packages and files filtered and a link whose node cannot sync
// left out, and a workspace with two folders of one name. Its own program:
// the file-system services are registered in the process's container.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <map>
#include <mutex>
#include <thread>

#include "Account.h"
#include "AccountManager.h"
#include "ApiStub.h"
#include "AppError.h"
#include "BaseFSHandler.h"
#include "ConfigProvider.h"
#include "CoreAppFixture.h"
#include "Db/SimpleDbSqlite.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "FilesApi.h"
#include "FilesFSItem.h"
#include "FilesNodeProvider.h"
#include "HttpClient.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "TempDir.h"
#include "accounts/FSAccountProvider.h"
#include "accounts/NodeFileInfoGatherer.h"
#include "model/Account.h"
#include "model/FSFileRepresentation.h"

using Core::NodeFileInfoGatherer;
using Core::NodeFileModelItem;
using Tavela::FileSystem::FilesFSItem;
using Tavela::FileSystem::FSItem;
using Tavela::Foundation::ServiceLocator;

namespace {

const std::string kHandler = "gatherer-test";
const std::string kAccountId = "acc-1";

class Limits : public Tavela::Foundation::ConfigProvider {
public:
    bool getBool(const std::string&, bool fallback) override { return fallback; }
    int getInt(const std::string&, int fallback) override { return fallback; }
    std::string getString(const std::string&, const std::string& fallback) override { return fallback; }
};

// The Files account the node provider asks about, at the stand-in.
class OneFilesAccount : public Tavela::FileSystem::AccountProvider {
public:
    explicit OneFilesAccount(const std::string& apiUrl) {
        m_account = std::make_shared<Tavela::FileSystem::Account>();
        m_account->id = kAccountId;
        m_account->host = "acme.files.tavela.example";
        m_account->filesServices = std::make_shared<Tavela::FileSystem::FilesServices>();
        m_account->filesServices->apiUrl = apiUrl;
        m_account->filesServices->clientId = "client-1";
    }
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> getAccounts() override { return {m_account}; }
    std::shared_ptr<Tavela::FileSystem::Account> getAccount(const std::string& id) override {
        return id == kAccountId ? m_account : nullptr;
    }
    std::string getBearerToken(const std::string&) override { return "api-bearer"; }
    std::string getPassword(const std::string&) override { return std::string(); }
    std::string getStoragePassword(const std::string&) override { return std::string(); }
    std::string getStorageUrl(const std::string&) override { return std::string(); }
    void reload() override {}

private:
    std::shared_ptr<Tavela::FileSystem::Account> m_account;
};

// The service's answers: the children of each parent by its id, and the
// names of the parents it was asked to list, with the options' flags.
class ScriptedService : public Tavela::FileSystem::IFileSystemHandler {
public:
    ItemList list(const ItemPtr& parent, Tavela::FileSystem::ListOptions& options) override {
        std::lock_guard<std::mutex> hold(lock);
        listed.push_back(parent->name());
        allFlags = allFlags && options.forceRefresh && options.refreshIfExpired && options.prefetchDetails &&
                   options.prefetchInParallel && options.page == 1 && options.perPage == 1000;
        auto found = children.find(parent->id());
        return found == children.end() ? ItemList() : found->second;
    }

    std::mutex lock;
    std::map<std::string, ItemList> children;
    std::vector<std::string> listed;
    bool allFlags = true;
};

template <class T = FSItem>
std::shared_ptr<T> fsItem(const std::string& id, const std::string& name, const std::string& type,
                          const std::string& parentFs = "fls", const std::string& nodeId = "") {
    auto item = std::make_shared<T>();
    item->m_id = id;
    item->m_idPath = id;
    item->m_name = name;
    item->m_path = "/" + name;
    item->m_type = type;
    item->m_accountId = kAccountId;
    item->m_parentFileSystem = parentFs;
    item->m_childFileSystem = kHandler;
    item->m_valid = true;
    if (!nodeId.empty()) item->setProp("target_node_id", nodeId);
    return item;
}

bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class FilesGatherer : public AppFixture {
protected:
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        Tavela::FileSystem::registerItemTypes();
        ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
    }

    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        const std::string base = stub.baseUrl();
        stub.route("GET", "/api/nodes", 200,
                   R"([{"id":"n1","access_key":"ak1","host":"n1.example","url":")" + base +
                       R"(/n1"}, {"id":"n2","access_key":"ak2","host":"n2.example","url":")" + base + R"(/n2"}])");
        stub.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"node-token-1","expires_in":3600})");
        stub.route("GET", "/n1/info", 200, R"({"capabilities": [{"name": "sync", "value": true}]})");
        stub.route("GET", "/n2/info", 200, R"({"capabilities": [{"name": "sync", "value": "false"}]})");

        auto config = std::make_shared<Limits>();
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config);
        auto store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(dir("fscache.data").toStdString());
        ServiceLocator::registerInstance<Tavela::FileSystem::FSCache>(
            std::make_shared<Tavela::FileSystem::FSCache>(config, store));
        ServiceLocator::registerInstance<Tavela::FileSystem::FSCacheWorker>(
            std::make_shared<Tavela::FileSystem::FSCacheWorker>());
        auto facade = std::make_shared<Tavela::FileSystem::FileSystem>();
        facade->addHandler(std::make_shared<Tavela::FileSystem::BaseFSHandler>());
        ServiceLocator::registerInstance<Tavela::FileSystem::FileSystem>(facade);
        ServiceLocator::registerNamedInstance<Tavela::FileSystem::IFileSystemHandler>(
            Tavela::FileSystem::FileSystemNames::Root, service);
        ServiceLocator::registerNamedInstance<Tavela::FileSystem::IFileSystemHandler>(kHandler, service);
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
            std::make_shared<OneFilesAccount>(base + "/api"));
        ServiceLocator::registerInstance<Tavela::FileSystem::FilesNodeProvider>(
            std::make_shared<Tavela::FileSystem::FilesNodeProvider>());

        account = Core::AccountManager::createAccount("Acme", "https://acme.files.tavela.example", "u", "p");
        record();
    }

    // The top item as the tree model makes it.
    NodeFileModelItem* topItem() {
        auto* top = new NodeFileModelItem(&root, true, false);
        Core::FileRepresentation file;
        file.setPath(QStringLiteral("/"));
        file.setName(QStringLiteral("/"));
        file.setType(Core::FileRepresentation::Directory);
        top->setFileRepresentation(file);
        root.appendChild(top);
        return top;
    }

    // A workspace under the top item, with its "Files" folder (node n1) and
    // a packages folder beside it.
    NodeFileModelItem* workspaceItem(const Tavela::FileSystem::IFileSystemHandler::ItemList& filesChildren) {
        auto ws = fsItem("ws1", "Team Space", "workspace", "fls_workspace");
        // Listed by the workspace's handler, as the file system lists it.
        auto files = fsItem<FilesFSItem>("files1", "Files", "folder", "fls_container", "n1");
        files->setProp("target_id", "file-77");
        service->children["ws1"] = {fsItem("pk1", "Packages", "container", "fls_container"), files};
        service->children["files1"] = filesChildren;
        auto* item = new NodeFileModelItem(topItem(), true, false);
        item->setFsItem(ws);
        item->setFileRepresentation(Core::FSFileRepresentation(ws, QStringLiteral("/Team Space")));
        root.child(0)->appendChild(item);
        return item;
    }

    Tavela::Testing::ApiStub stub;
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
    Core::SAccount account;
    NodeFileModelItem root{nullptr, true, false};
};

TEST_F(FilesGatherer, AccountRootUnderTheWorkersOwnHandle) {
    service->children["Acme_sync"] = {fsItem("other", "Other", "account", "root"),
                                      fsItem("acme", "Acme", "account", "root")};
    service->children["acme"] = {fsItem("ws1", "Team Space", "workspace", "fls_workspace")};
    NodeFileModelItem* top = topItem();
    NodeFileInfoGatherer worker(account, tavelamirra::ConnectionInfo(), &root, true);
    std::vector<NodeFileModelItem*> found;
    QObject::connect(&worker, &Core::FileInfoGathererBase::filesDiscovered,
                     [&](NodeFileModelItem* item) { found.push_back(item); });
    EXPECT_EQ(0, worker.addRequest(top));

    ASSERT_EQ(1u, found.size());
    EXPECT_EQ((std::vector<std::string>{"Acme_sync", "Acme"}), service->listed);
    EXPECT_TRUE(service->allFlags);
    ASSERT_TRUE(top->fsItem());
    EXPECT_EQ("acme", top->fsItem()->id());
    EXPECT_EQ(Core::FileRepresentation::Container, top->fileRepresentation().type());
    EXPECT_EQ("/", top->path());
    ASSERT_EQ(1, top->childCount());
    EXPECT_EQ("/Team Space", top->child(0)->path());
    EXPECT_TRUE(top->child(0)->isWorkspace());
    EXPECT_TRUE(top->isLoaded());

    // The threaded worker of the same account has a handle of its own.
    NodeFileModelItem* again = topItem();
    service->children["Acme_async"] = {fsItem("acme", "Acme", "account", "root")};
    auto* threaded = new NodeFileInfoGatherer(account, tavelamirra::ConnectionInfo(), &root, false);
    QThread thread;
    threaded->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, threaded, &Core::FileInfoGathererBase::handleStart);
    QObject::connect(threaded, &QObject::destroyed, [&thread]() { thread.quit(); });
    QObject context;
    QObject::connect(threaded, &Core::FileInfoGathererBase::filesDiscovered, &context,
                     [&](NodeFileModelItem* item) { found.push_back(item); });
    thread.start();
    threaded->addRequest(again);
    ASSERT_TRUE(waitUntil([&]() { return found.size() == 2; }));
    EXPECT_EQ(again, found[1]);
    EXPECT_EQ("Acme_async", service->listed[2]);
    threaded->stop();
    thread.wait();
}

TEST_F(FilesGatherer, AnUnsavedAccountBrowsableThroughTheProvisionalAccount) {
    auto provider = std::make_shared<Core::FSAccountProvider>();
    ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(provider);
    service->children["Acme_sync"] = {fsItem("acme", "Acme", "account", "root")};
    const std::string id = account->id().toStdString();
    // Not in the manager: the file system cannot reach it yet.
    EXPECT_FALSE(provider->getAccount(id));
    {
        NodeFileInfoGatherer worker(account, tavelamirra::ConnectionInfo(), &root, true);
        worker.addRequest(topItem());
    }
    auto record = provider->getAccount(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(id, record->id);
    EXPECT_TRUE(root.child(0)->isLoaded());

    // A saved account of that name leaves the provisional account as it is.
    auto trial = Core::AccountManager::createAccount("Trial", "https://trial.files.tavela.example", "u", "p");
    provider->setProvisionalAccount(trial);
    auto saved = Core::AccountManager::createAccount("Acme", "https://acme.files.tavela.example", "u", "p");
    const auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    accounts->insert(saved);
    ASSERT_TRUE(accounts->findByName(QStringLiteral("Acme")));
    {
        NodeFileInfoGatherer worker(saved, tavelamirra::ConnectionInfo(), &root, true);
        worker.addRequest(topItem());
    }
    ASSERT_TRUE(provider->getAccount(trial->id().toStdString()));
    EXPECT_THROW(provider->getAccount(id), Tavela::Foundation::AppError);
}

TEST_F(FilesGatherer, AccountTheFileSystemLacks) {
    service->children["Acme_sync"] = {fsItem("other", "Other", "account", "root")};
    NodeFileModelItem* top = topItem();
    NodeFileInfoGatherer worker(account, tavelamirra::ConnectionInfo(), &root, true);
    std::vector<QString> errors;
    QObject::connect(&worker, &Core::FileInfoGathererBase::browseError,
                     [&](QString details, NodeFileModelItem*) { errors.push_back(details); });
    worker.addRequest(top);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("Account missing", errors[0]);
    EXPECT_EQ(NodeFileModelItem::AccountMissing, top->errorKind());
    EXPECT_EQ(0, top->childCount());
    EXPECT_TRUE(logged(QStringLiteral("[NodeFileInfoGatherer]: error: Account missing for account:Acme")));
}

TEST_F(FilesGatherer, WorkspaceThroughItsFilesFolderWithFiltersAndUnsyncableLinks) {
    NodeFileModelItem* ws = workspaceItem({
        fsItem("d1", "Docs", "folder"),
        fsItem("f1", "notes.txt", "file"),
        fsItem<FilesFSItem>("l1", "Shared", "link", "fls", "n2"),
        fsItem<FilesFSItem>("l2", "Team", "link", "fls", "n1"),
    });
    NodeFileInfoGatherer worker(account, tavelamirra::ConnectionInfo(), &root, true);
    int found = 0;
    QObject::connect(&worker, &Core::FileInfoGathererBase::filesDiscovered, [&]() { ++found; });
    worker.addRequest(ws);

    EXPECT_EQ(1, found);
    EXPECT_EQ(NodeFileModelItem::NoError, ws->errorKind()) << ws->errorDetails().toStdString();
    ASSERT_EQ(2, ws->childCount());
    EXPECT_EQ("/Team Space/Docs", ws->child(0)->path());
    EXPECT_EQ("/Team Space/Team", ws->child(1)->path());
    // The workspace carries its Files folder's node.
    EXPECT_TRUE(ws->syncInfo().syncable);
    EXPECT_EQ("n1", ws->syncInfo().nodeId);
    EXPECT_EQ("node-token-1", ws->syncInfo().accessToken);
    EXPECT_EQ("file-77", ws->syncInfo().fileId);
    EXPECT_TRUE(ws->child(1)->syncInfo().syncable);

    EXPECT_TRUE(logged(QStringLiteral("[NodeFileInfoGatherer]: Packages is filtered:/Team Space/Packages")));
    EXPECT_TRUE(logged(QStringLiteral("[NodeFileInfoGatherer]: File are filtered:/Team Space/notes.txt")));
    EXPECT_TRUE(
        logged(QStringLiteral("[NodeFileInfoGatherer]: Node not syncable for /Team Space/Shared, due to "
                              "Node Api returns non-syncable.")));
    EXPECT_TRUE(logged(QStringLiteral("not syncable for item /Team Space/Shared")));
    // Node n1 was asked once: the link took the kept answer.
    int infos = 0;
    for (const auto& r : stub.requests())
        if (r.path == "/n1/info") ++infos;
    EXPECT_EQ(1, infos);
}

TEST_F(FilesGatherer, WorkspaceWithTwoFoldersOfOneName) {
    NodeFileModelItem* ws = workspaceItem({fsItem("d1", "Docs", "folder"), fsItem("d2", "Docs", "folder")});
    NodeFileInfoGatherer worker(account, tavelamirra::ConnectionInfo(), &root, true);
    std::vector<QString> errors;
    QObject::connect(&worker, &Core::FileInfoGathererBase::browseError,
                     [&](QString details, NodeFileModelItem*) { errors.push_back(details); });
    worker.addRequest(ws);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("Duplicated folder name: Docs. Please check your Files workspace and rename one of the folders.",
              errors[0]);
    EXPECT_EQ(NodeFileModelItem::DuplicatedChild, ws->errorKind());
    EXPECT_EQ(0, ws->childCount());
    EXPECT_FALSE(ws->isLoaded());
}

}  // namespace
