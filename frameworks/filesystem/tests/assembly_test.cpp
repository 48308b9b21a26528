// The assembly with a host that registers its own record store: the kinds
// of the registrations (a new object per look-up against shared ones), the
// named handlers and the unknown-name error, the transfer-builder factory,
// package records with unknown "__type__" names, and one listing of a Node
// account and one of a package-exchange account through the facade, which
// pass the local-files, cache, lock and routing handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ApiStub.h"
#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "CheckoutFS.h"
#include "CrateoApi.h"
#include "CrateoFS.h"
#include "CrateoTransferBuilder.h"
#include "Db/SimpleDbSqlite.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "FileSystemServices.h"
#include "FilesApi.h"
#include "FilesFS.h"
#include "FilesNodeProvider.h"
#include "FilesWorkspaceFS.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "NodeFS.h"
#include "NodeTransferBuilder.h"
#include "PatternHiddenFileFilter.h"
#include "RootFS.h"
#include "ScopedEnv.h"
#include "SerializationRegistry.h"
#include "Shares2FS.h"
#include "StringUtils.h"
#include "StubClientServices.h"
#include "TempDir.h"
#include "V1FilesApi.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::ApiStub;

namespace {

// One set of services serves the whole suite: SetUpTestSuite registers them once, so accounts,
// cached items and client settings left by one test are still there for the next. The listing
// tests therefore use account ids of their own (n1, cx, slow) and clear the stub server before
// adding routes.
class Assembly : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home.reset(new TempDir("tv_assembly"));
        // HOME has to change before the profile folder's cache is reset, so that the next look-up
        // of that folder starts from the temporary home. The paths built by local() count on this.
        homeEnv = new ScopedEnv("HOME", home->path());
        Tavela::Foundation::detail::resetUserProfileDirCache();
        stub = new ApiStub();
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config);
        ServiceLocator::registerInstance<AccountProvider>(accounts);
        ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
            std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>());
        ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(std::make_shared<Tavela::Testing::NoProxy>());
        // The host's store goes into the locator before registerFileSystemServices() runs.
        // FactoryKinds later compares pointers to prove that the registration left this very
        // object in place.
        hostStore = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home->path() + "/host.db");
        ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(hostStore);
        registerFileSystemServices();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
        Tavela::Foundation::detail::resetUserProfileDirCache();
        delete homeEnv;
        // The home folder stays until the process ends (it goes with the
        // static holder): the services made here keep files open in it.
    }
    // The display path is simply appended, so it must begin with a slash, and its first part is
    // the account's display name, not its id. For example "/Acme node/here-only.txt" becomes
    // <home>/.tavela/localcache/Acme node/here-only.txt.
    static std::string local(const std::string& displayPath) {
        return home->path() + "/.tavela/localcache" + displayPath;
    }
    // An ofstream does not create folders, hence the create_directories call first. The stream is
    // a temporary that closes at the end of its statement, so the four bytes are on disk when this
    // returns.
    static void write(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "data";
    }
    // Matches the whole path and ignores the method. The tests use the size of the result to tell
    // whether, and how often, a listing went to the server rather than being answered locally.
    std::vector<Tavela::Testing::StubRequest> sent(const std::string& path) {
        std::vector<Tavela::Testing::StubRequest> out;
        for (const auto& r : stub->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    static std::unique_ptr<TempDir> home;
    static ScopedEnv* homeEnv;
    static ApiStub* stub;
    static std::shared_ptr<fstest::MapConfig> config;
    static std::shared_ptr<fstest::MapAccounts> accounts;
    static std::shared_ptr<Tavela::Foundation::SimpleDbSqlite> hostStore;
};

std::unique_ptr<TempDir> Assembly::home;
ScopedEnv* Assembly::homeEnv = nullptr;
ApiStub* Assembly::stub = nullptr;
// The configuration and the accounts exist from static initialisation, since they need nothing
// else. The other holders stay empty until SetUpTestSuite has a temporary home and a stub server
// to give them.
std::shared_ptr<fstest::MapConfig> Assembly::config = std::make_shared<fstest::MapConfig>();
std::shared_ptr<fstest::MapAccounts> Assembly::accounts = std::make_shared<fstest::MapAccounts>();
std::shared_ptr<Tavela::Foundation::SimpleDbSqlite> Assembly::hostStore;

// Both pointers are kept alive until the comparison. If the first object were released before the
// second look-up, the allocator could hand out the same address again and a new object would look
// shared. A failing ASSERT leaves only this helper; the calling test goes on with the next type.
template <class T>
void expectPerLookup() {
    auto first = ServiceLocator::resolveNamed<T>();
    auto second = ServiceLocator::resolveNamed<T>();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second) << Tavela::Foundation::typeName<T>();
}

// The null check comes first because two null pointers would compare equal and pass as shared. The
// look-up with "any name" shows that these types answer with the same object whatever the name,
// unlike the handlers, where an unknown name throws.
template <class T>
void expectShared() {
    auto first = ServiceLocator::resolveNamed<T>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, ServiceLocator::resolveNamed<T>()) << Tavela::Foundation::typeName<T>();
    EXPECT_EQ(first, ServiceLocator::resolveNamed<T>("any name")) << Tavela::Foundation::typeName<T>();
}

}  // namespace

TEST_F(Assembly, FactoryKinds) {
    expectPerLookup<Tavela::Http::HttpClient>();
    expectPerLookup<Tavela::Files::IFilesApiRaw>();
    expectPerLookup<Tavela::Files::V1FilesApi>();
    EXPECT_TRUE(std::dynamic_pointer_cast<Tavela::Files::V1FilesApiRaw>(
        ServiceLocator::resolveNamed<Tavela::Files::IFilesApiRaw>()));

    expectShared<Tavela::Http::CurlInitializer>();
    expectShared<Tavela::Http::HttpClient2>();
    expectShared<Tavela::Node::V2::NodeApi>();
    expectShared<Tavela::Crateo::V2::CrateoApi>();
    expectShared<Tavela::Files::V2::FilesApi>();
    expectShared<Tavela::Node::NodeInfoCache>();
    expectShared<AsyncNodeInfoProvider>();
    expectShared<FileLocksManager>();
    expectShared<FSCache>();
    expectShared<FSCacheWorker>();
    expectShared<FilesNodeProvider>();
    expectShared<FileSystem>();
    expectShared<IHiddenFileFilter>();
    EXPECT_TRUE(std::dynamic_pointer_cast<PatternHiddenFileFilter>(ServiceLocator::resolveNamed<IHiddenFileFilter>()));
    EXPECT_TRUE(ServiceLocator::isRegistered<Tavela::Foundation::SerializationRegistry>());

    // The host's own record store, not a default one.
    EXPECT_EQ(hostStore, ServiceLocator::resolveNamed<Tavela::Foundation::SimpleDb>());

    // Builders: a new one per look-up, by name, or none.
    auto node = ServiceLocator::resolveNamed<TransferBuilder>("node");
    EXPECT_TRUE(std::dynamic_pointer_cast<NodeTransferBuilder>(node));
    // The first builder is still held in node here, so a different address really means a
    // different object.
    EXPECT_NE(node, ServiceLocator::resolveNamed<TransferBuilder>("node"));
    EXPECT_TRUE(
        std::dynamic_pointer_cast<NodeTransferBuilder>(ServiceLocator::resolveNamed<TransferBuilder>("shares2")));
    EXPECT_TRUE(std::dynamic_pointer_cast<CrateoTransferBuilder>(
        ServiceLocator::resolveNamed<TransferBuilder>("crateo_files")));
    EXPECT_TRUE(std::dynamic_pointer_cast<CrateoTransferBuilder>(
        ServiceLocator::resolveNamed<TransferBuilder>("crateo_packages")));
    // A name without a builder resolves to null and does not throw. Code that looks up a
    // TransferBuilder has to test the result, whereas a look-up of a handler has to expect an
    // AppError.
    EXPECT_FALSE(ServiceLocator::resolveNamed<TransferBuilder>("root"));
    EXPECT_FALSE(ServiceLocator::resolveNamed<TransferBuilder>(""));
}

TEST_F(Assembly, NamedHandlersAndTheUnknownName) {
    struct Case {
        std::string name;
        bool (*is)(const std::shared_ptr<IFileSystemHandler>&);
    };
// A class cannot be stored in a table, so each row gets a lambda with its class built in. The
// lambda captures nothing and can thus become the plain function pointer in Case; the double
// negation makes its result a bool, as that pointer type demands, instead of a shared_ptr.
#define HANDLER_CASE(NAME, CLASS)                                                                                \
    {                                                                                                            \
        NAME, [](const std::shared_ptr<IFileSystemHandler>& h) { return !!std::dynamic_pointer_cast<CLASS>(h); } \
    }
    const std::vector<Case> cases = {
        HANDLER_CASE("root", RootFS),
        HANDLER_CASE("checkouts", CheckoutFS),
        HANDLER_CASE("fls_workspace", FilesWorkspaceFS),
        HANDLER_CASE("fls_container", FilesContainerFS),
        HANDLER_CASE("fls_box", FilesBoxFS),
        HANDLER_CASE("fls_packages", PackagesFS),
        HANDLER_CASE("fls", FilesFS),
        HANDLER_CASE("node", NodeFS),
        HANDLER_CASE("crateo_box", CrateoBoxFS),
        HANDLER_CASE("crateo_packages", CrateoPackageFS),
        HANDLER_CASE("crateo_files", CrateoFilesFS),
        HANDLER_CASE("shares2", Shares2FS),
    };
#undef HANDLER_CASE
    for (const auto& c : cases) {
        auto handler = ServiceLocator::resolveNamed<IFileSystemHandler>(c.name);
        // Casting a null handler gives null, so a handler that is not there fails this check under
        // its name and the loop carries on.
        EXPECT_TRUE(c.is(handler)) << c.name;
        EXPECT_EQ(handler, ServiceLocator::resolveNamed<IFileSystemHandler>(c.name)) << c.name;
    }
    // These are near misses of real names: "shares" lacks the digit of "shares2", "Node" differs
    // from "node" only in case and "nodes" only by a letter at the end. Names must match exactly,
    // with no prefix or case-blind matching.
    for (const std::string unknown : {"shares", "Node", "nodes"}) {
        try {
            ServiceLocator::resolveNamed<IFileSystemHandler>(unknown);
            ADD_FAILURE() << unknown;
        } catch (const AppError& e) {
            EXPECT_EQ(
                "Named instance was not found: " + Tavela::Foundation::typeName<IFileSystemHandler>() + " " + unknown,
                e.what());
        }
    }
}

TEST_F(Assembly, PackagesWithUnknownTypeNamesReadAsPackages) {
    // The outer type name is a known one, and it is what turns a request for an FSItem into a
    // CrateoPackageFSItem. The four nested names are unknown, so those objects can only be read by
    // the types their members are declared with.
    const std::string json = R"({"__type__": "class Tavela::FileSystem::CrateoPackageFSItem", "id": "p1",
        "package": {"__type__": "class Nowhere::Package", "id": "p1", "title": "Figures",
                    "files": [{"__type__": "class Nowhere::File", "type": "text/plain", "size": 3,
                               "drex_url": {"__type__": "class Nowhere::Url", "url": "drex://u@h.test/p/1/a.txt"}}],
                    "recipients": [{"__type__": "class Nowhere::Who", "name": "Carol"}]}})";
    // Unknown names must stay silent at both of these levels. The capture is made anew in each
    // round, so text from level 0 cannot be mistaken for output of level 1.
    for (int level : {0, 1}) {
        LogCapture log(level, 1);
        auto item = std::dynamic_pointer_cast<CrateoPackageFSItem>(Tavela::Foundation::fromJsonString<FSItem>(json));
        ASSERT_TRUE(item && item->package);
        EXPECT_EQ("Figures", item->package->title);
        ASSERT_EQ(1u, item->package->files.size());
        ASSERT_TRUE(item->package->files[0]->drexUrl);
        EXPECT_EQ("drex://u@h.test/p/1/a.txt", item->package->files[0]->drexUrl->url);
        ASSERT_EQ(1u, item->package->recipients.size());
        EXPECT_EQ("Carol", item->package->recipients[0]->name);
        EXPECT_EQ("", log.Text()) << "level " << level;
    }
    // At the trace level the unknown names are noted.
    LogCapture trace(2, 1);
    // The item is dropped on purpose; this parse runs only for what it logs at level 2.
    Tavela::Foundation::fromJsonString<FSItem>(json);
    EXPECT_TRUE(trace.Has("Type is not registered with SerializationRegistry: class Nowhere::Package")) << trace.Text();
}

TEST_F(Assembly, ANodeListingPassesTheWholeChain) {
    stub->clear();
    auto account = accounts->addNode("n1", "Acme node", stub->baseUrl() + "/node");
    // The server announces the filelocks capability here, and the listed file is expected to carry
    // lock data further down.
    stub->route("GET", "/node/info", 200,
                R"({"application":"node","capabilities":[{"name":"filelocks","value":true}]})");
    stub->route("POST", "/node/files/browse", 200,
                R"({"items":[{"path":"/a.txt","basename":"a.txt","type":"file","size":1,
                              "permissions":[{"name":"edit"}]}],"total_count":1})");
    // The server's answer does not contain this file, so it can reach the listing only from the
    // disk. That makes two items: a.txt from the server and here-only.txt from the local folder.
    write(local("/Acme node/here-only.txt"));

    auto facade = ServiceLocator::resolveNamed<FileSystem>();
    auto root = facade->getRoot("remote");
    auto top = std::make_shared<AccountFSItem>(root, *account);
    ListOptions options;
    auto page = facade->list(top, options);
    ASSERT_EQ(2u, page.size());
    EXPECT_EQ("a.txt", page[0]->name());
    EXPECT_TRUE(page[0]->m_fileLocks);                         // the lock handler
    EXPECT_TRUE(facade->cache()->getItem(page[0]->idPath()));  // the cache handler
    EXPECT_EQ(1u, sent("/node/files/browse").size());          // routed to the Node handler
    EXPECT_EQ("here-only.txt", page[1]->name());               // the local-files handler
    EXPECT_EQ("true", page[1]->getProp("is_local"));
}

TEST_F(Assembly, APackageExchangeListingPassesTheWholeChain) {
    stub->clear();
    auto account = std::make_shared<Account>();
    account->id = "cx";
    account->name = "Exchange";
    account->host = stub->baseUrl() + "/crateo";
    // The account's stored services and the discovery answer routed below name the same service
    // type and the same feed address, so both ways of finding the inbox lead to one stub route.
    account->crateoServices = Tavela::Foundation::fromJsonString<CrateoServices>(
        "{\"" + Tavela::Crateo::V2::kPackageAccessServiceType + "\": \"" + stub->baseUrl() + "/feeds/inbox.atom\"}");
    accounts->put(account);
    stub->route("GET", "/crateo", 200,
                "<?xml version=\"1.0\"?><xrds:XRDS xmlns:xrds=\"xri://$xrds\" xmlns=\"xri://$xrd*($v*2.0)\"><XRD>"
                "<Service><Type>" +
                    Tavela::Crateo::V2::kPackageAccessServiceType + "</Type><URI>" + stub->baseUrl() +
                    "/feeds/inbox.atom</URI></Service></XRD></xrds:XRDS>");
    stub->route("GET", "/feeds/inbox.atom", 200,
                "<?xml version=\"1.0\"?><feed xmlns=\"" + Tavela::Crateo::V2::kAtomNamespace +
                    "\"><title>in</title><entry><id>p1</id><title>Figures</title>"
                    "<link rel=\"package\" href=\"drex://u@h.test/p/1\"/></entry></feed>");
    // Writing the note also creates a local folder "Inbox" under the account. It must merge with
    // the mailbox of that name: the account still lists three entries, not four, and the note
    // shows up only inside Inbox.
    write(local("/Exchange/Inbox/note.txt"));

    auto facade = ServiceLocator::resolveNamed<FileSystem>();
    auto root = facade->getRoot("remote");
    auto top = std::make_shared<AccountFSItem>(root, *account);
    ASSERT_EQ("crateo_box", top->childFileSystem());
    ListOptions boxes;
    auto mailboxes = facade->list(top, boxes);
    // Sorted by name on the way out of the local-files handler.
    ASSERT_EQ(3u, mailboxes.size());
    EXPECT_EQ("Archived", mailboxes[0]->name());
    EXPECT_EQ("Inbox", mailboxes[1]->name());
    EXPECT_EQ("Sent", mailboxes[2]->name());

    ListOptions options;
    auto page = facade->list(mailboxes[1], options);
    ASSERT_EQ(2u, page.size());
    EXPECT_EQ("Figures", page[0]->name());
    EXPECT_TRUE(std::dynamic_pointer_cast<CrateoPackageFSItem>(page[0]));
    EXPECT_TRUE(facade->cache()->getItem(page[0]->idPath()));
    EXPECT_EQ(1u, sent("/feeds/inbox.atom").size());
    EXPECT_FALSE(page[0]->m_fileLocks);  // package-exchange items have no locks
    EXPECT_TRUE(sent("/node/info").empty());
    EXPECT_EQ("note.txt", page[1]->name());
    EXPECT_EQ("true", page[1]->getProp("is_local"));
}

// The root listing looks at each Node account's top folder. When the server
// gives that look no answer, the listing of the folder that follows fails
// at once with the same error instead of waiting out the server again, and
// only a later listing asks afresh; a server that answers, even with an
// error, is asked by the listing that follows.
TEST_F(Assembly, AFolderWhoseServerLeftTheRootListingUnansweredIsNotAskedAgainAtOnce) {
    using Tavela::Testing::StubAnswer;
    StubAnswer held;
    held.hold = true;
    StubAnswer dropped;
    dropped.close = true;
    StubAnswer failed;
    failed.status = 500;
    failed.body = R"({"error": {"code": 500, "user_message": "busy"}})";
    // Each row pairs one way for the server to behave with what the next listing must do: fail
    // without a new request after no answer, or ask again after an error answer.
    struct Case {
        const char* name;
        StubAnswer answer;
        int32_t timeoutMs;  // the client's bound; 0: as it is
        bool askedByTheListing;
        const char* told;  // what the listing that follows fails with
    } cases[] = {
        {"no answer within the time-out", held, 300, false, "Timeout was reached"},
        {"the connection closed unanswered", dropped, 0, false, "Server returned nothing"},
        {"an error answer", failed, 0, true, "busy"},
    };
    const std::string browse = "/slow/files/browse";
    auto client = ServiceLocator::resolveNamed<Tavela::Http::HttpClient2>();
    // The HTTP client is shared by the whole assembly, so its time-out is kept here and put back
    // at the end of each round. Otherwise the 300 ms of the first row would also bound the later
    // rows.
    const int32_t bound = client->timeoutMs();
    auto facade = ServiceLocator::resolveNamed<FileSystem>();
    for (const Case& c : cases) {
        stub->clear();
        accounts->addNode("slow", "Slow node", stub->baseUrl() + "/slow");
        stub->route("GET", "/slow/info", 200, R"({"application":"node"})");
        stub->route("POST", browse, {c.answer});
        if (c.timeoutMs != 0) client->setTimeoutMs(c.timeoutMs);
        ListOptions level;
        // Both flags are set so that the root is really looked at in each round and not served
        // from what an earlier round cached.
        level.forceRefresh = true;
        level.refreshIfExpired = true;
        std::shared_ptr<FSItem> top;
        // The root lists the accounts of other tests as well, so the folder is picked by its id
        // and not by its position.
        for (const auto& item : facade->list(facade->getRoot("remote"), level))
            if (item->id() == "slow") top = item;
        ASSERT_TRUE(top) << c.name;
        // The client itself may try a closed connection once more.
        const size_t byTheRoot = sent(browse).size();
        ASSERT_GE(byTheRoot, 1u) << c.name;

        // Turns the outcome into text: the error's message, or an empty string when the listing
        // succeeds. The listing is forced, which shows that even a forced refresh does not ask the
        // server again right after an unanswered look.
        const auto listed = [&] {
            try {
                ListOptions options;
                options.forceRefresh = true;
                facade->list(top, options);
                return std::string();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        };
        const std::string why = listed();
        EXPECT_NE(std::string::npos, why.find(c.told)) << c.name << ": " << why;
        const size_t byTheListing = sent(browse).size();
        // Only growth beyond the root's own requests counts. If the root sent 2 and the listing
        // none, 2 > 2 is false, as the first two rows expect; after the 500 answer the count has
        // to rise.
        EXPECT_EQ(c.askedByTheListing, byTheListing > byTheRoot) << c.name;
        // The remembered failure is good for one listing only. This second one must fail too, as
        // the route still behaves the same, but the request count has to grow, which proves that
        // the server was asked.
        EXPECT_NE("", listed()) << c.name;
        EXPECT_GT(sent(browse).size(), byTheListing) << c.name;

        client->setTimeoutMs(bound);
        // Lets go of the request held in the first row before the next round sets up its own
        // answer. Removing the account then lets that round add it afresh under the same id.
        stub->release();
        accounts->remove("slow");
    }
}
