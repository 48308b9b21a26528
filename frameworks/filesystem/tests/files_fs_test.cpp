// The Files file system against the loopback stand-in scripted as a Files
// API with two nodes: listings (read-only parents, the end without a total),
// the node request and its refusals before any traffic, deletes of links,
// requests per API name, previews, folder creation, moves (a rename, or a
// transfer handed to the recording transfer manager), and the link details
// on the bounded pool.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AppError.h"
#include "AuthError.h"
#include "LogCapture.h"
#include "files_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

StubAnswer filesAnswer(int status, const std::string& body, const std::string& type = "application/json") {
    StubAnswer a;
    a.status = status;
    a.body = body;
    if (!type.empty()) a.headers.push_back({"Content-Type", type});
    return a;
}

class FilesFileSystem : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stub = new ApiStub(); }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        stub->clear();
        world = std::make_unique<fstest::FilesWorld>(*stub);
    }
    void TearDown() override { world.reset(); }
    void expectAppError(const std::function<void()>& call, int code, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const AppError& e) {
            EXPECT_EQ(code, e.code());
            EXPECT_EQ(message, e.what());
        }
    }
    // A page of links L<i> shared from node n2 (target T<i>).
    static std::string links(int n) {
        std::string out = "[";
        for (int i = 0; i < n; ++i) {
            if (i) out += ",";
            out += R"({"id":"L)" + std::to_string(i) + R"(","name":"l)" + std::to_string(i) +
                   R"(","type":"link","access_level":"view","target_id":"T)" + std::to_string(i) +
                   R"(","target_node_id":"n2"})";
        }
        return out + "]";
    }
    void routeLinkDetails(int n, const std::string& permissions) {
        for (int i = 0; i < n; ++i) {
            stub->route("GET", "/node2/files/T" + std::to_string(i), 200,
                        R"({"id":"T)" + std::to_string(i) + R"(","name":"t","type":"folder","access_level":"edit"})");
        }
        stub->route("GET", "/node2/permissions", 200, permissions);
    }

    static ApiStub* stub;
    std::unique_ptr<fstest::FilesWorld> world;
};

ApiStub* FilesFileSystem::stub = nullptr;

}  // namespace

TEST_F(FilesFileSystem, AReadOnlyFolderListsReadOnlyChildrenExceptLinks) {
    auto folder = world->item("f0", "/Acme/Team/Files", "folder", false);
    StubAnswer page = filesAnswer(200, R"([{"id":"a","name":"a.txt","type":"file","access_level":"edit"},
                                      {"id":"l","name":"share","type":"link","access_level":"edit",
                                       "target_id":"t","target_node_id":"n2"}])");
    page.headers.push_back({"X-Total-Count", "2"});
    stub->route("GET", "/node1/files/f0/files", {page});
    ListOptions options;
    options.page = 2;
    options.perPage = 50;
    auto items = world->files->list(folder, options);
    ASSERT_EQ(2u, items.size());
    EXPECT_FALSE(items[0]->isWritable());
    EXPECT_TRUE(items[1]->isWritable());
    EXPECT_EQ("share (Shared)", items[1]->name());
    EXPECT_EQ(2, options.total);
    EXPECT_FALSE(options.finished);

    auto sent = world->sent("GET", "/node1/files/f0/files");
    ASSERT_EQ(1u, sent.size());
    const std::string& target = sent[0].target;
    for (const char* part : {"page=2", "per_page=50", "sort=name", "include%5b%5d=access_level"})
        EXPECT_NE(std::string::npos, target.find(part)) << target;
    EXPECT_EQ("Bearer T", sent[0].header("Authorization"));
    EXPECT_EQ("ak1", sent[0].header("X-Tavela-AccessKey"));
    // Nothing was asked about the link without prefetchDetails.
    EXPECT_FALSE(items[1]->hasProp("shared_by"));
    EXPECT_FALSE(items[1]->hasProp("target_access"));
}

TEST_F(FilesFileSystem, AnEmptyPageFinishesWithoutATotal) {
    auto folder = world->item("f0", "/Acme/Team/Files");
    stub->route("GET", "/node1/files/f0/files", 200, "[]");
    ListOptions options;
    EXPECT_TRUE(world->files->list(folder, options).empty());
    EXPECT_TRUE(options.finished);
    EXPECT_EQ(-1, options.total);
}

// A listing answered with anything but a list is the server's error, never
// an empty folder.
TEST_F(FilesFileSystem, AListingThatIsNoListIsAnError) {
    auto folder = world->item("f0", "/Acme/Team/Files");
    for (const char* body : {R"({"id":"f1","name":"a.txt","type":"file"})", "null", "7"}) {
        SCOPED_TRACE(body);
        stub->route("GET", "/node1/files/f0/files", 200, body);
        ListOptions options;
        try {
            world->files->list(folder, options);
            ADD_FAILURE() << "listed";
        } catch (const AppError& e) {
            EXPECT_STREQ("The server's listing of the folder is not a list.", e.what());
        }
    }
}

TEST_F(FilesFileSystem, MissingLocationPartsAreRefusedBeforeAnyTraffic) {
    stub->clear();
    auto noNode = world->item("f0", "/Acme/x");
    noNode->setProp("node_id", "");
    expectAppError([&] { world->files->createNodeRequest(noNode, true); }, 0, "Node id is empty");
    ListOptions options;
    expectAppError([&] { world->files->list(noNode, options); }, 0, "Node id is empty");
    auto noId = world->item("", "/Acme/y");
    expectAppError([&] { world->files->createNodeRequest(noId, false); }, 0, "File id is empty");
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(FilesFileSystem, DeletingALinkAddressesTheLinkItself) {
    auto link = world->item("L1", "/Acme/Team/Files/share", "link");
    link->setProp("target_id", "T9");
    link->setProp("target_node_id", "n2");
    auto file = world->item("F2", "/Acme/Team/Files/a.txt", "file");
    stub->route("DELETE", "/node1/files/L1", 204, "");
    stub->route("DELETE", "/node1/files/F2", 204, "");
    world->files->del({link, file});
    EXPECT_EQ(1u, world->sent("DELETE", "/node1/files/L1").size());
    EXPECT_EQ(1u, world->sent("DELETE", "/node1/files/F2").size());
    EXPECT_TRUE(world->sent("DELETE", "/node2/files/T9").empty());
    std::vector<std::string> order;
    for (const auto& r : stub->requests())
        if (r.method == "DELETE") order.push_back(r.path);
    EXPECT_EQ((std::vector<std::string>{"/node1/files/L1", "/node1/files/F2"}), order);
}

TEST_F(FilesFileSystem, TheRequestOfEachApiName) {
    auto link = world->item("L1", "/Acme/Team/Files/share", "link");
    link->setProp("target_id", "T9");
    link->setProp("target_node_id", "n2");
    auto files = world->files->createApiRequest(link, "files");
    EXPECT_EQ(stub->baseUrl() + "/api", files.url().toString());
    EXPECT_EQ("bearer-acc", files.bearerToken());
    auto node = world->files->createApiRequest(link, "node");
    EXPECT_EQ(stub->baseUrl() + "/node2", node.url().toString());
    EXPECT_EQ("T", node.bearerToken());
    EXPECT_EQ("ak2", node.accessKey());
    EXPECT_TRUE(world->files->createApiRequest(link, "other").url().toString().empty());
}

TEST_F(FilesFileSystem, PreviewsAreKeptOnlyForGoodAnswersOfTheKindAsked) {
    struct Case {
        bool video;
        StubAnswer reply;
        bool stored;
    };
    const std::vector<Case> cases = {
        {false, filesAnswer(200, "PNGDATA", "image/png"), true},
        {true, filesAnswer(200, "MP4DATA", "video/mp4; codecs=x"), true},
        {false, filesAnswer(200, "", "image/png"), false},
        {false, filesAnswer(404, "<html>not found</html>", "text/html"), false},
        {false, filesAnswer(500, "PNGDATA", "image/png"), false},
        {false, filesAnswer(200, "<html>oops</html>", "text/html"), false},
        {true, filesAnswer(200, "PNGDATA", "image/png"), false},
    };
    for (const auto& c : cases) {
        stub->clear();
        world = std::make_unique<fstest::FilesWorld>(*stub);
        auto file = world->item("F1", "/Acme/Team/Files/a.mov", "file");
        stub->route("GET", "/node1/files/F1/preview", {c.reply});
        world->files->preview(file, c.video);
        EXPECT_EQ(c.stored, !file->previewData().empty()) << c.reply.body;
        if (c.stored) {
            EXPECT_EQ(c.reply.body, std::string(file->previewData().begin(), file->previewData().end()));
        }
        auto sent = world->sent("GET", "/node1/files/F1/preview");
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.video ? "video/*" : "image/png", sent[0].header("Accept"));
    }
}

TEST_F(FilesFileSystem, FoldersAndFilesAreMadeEditableAndAnEmptyAnswerIsAnError) {
    auto folder = world->item("f0", "/Acme/Team/Files");
    stub->route("POST", "/node1/files/f0/files",
                {filesAnswer(200, R"({"id":"new1","name":"new","type":"folder","access_level":"view"})"),
                 filesAnswer(201, "")});
    auto made = world->files->mkdir(folder, "new");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isWritable());
    EXPECT_EQ("/Acme/Team/Files/new", made->path());
    rapidjson::Document body;
    body.Parse(world->sent("POST", "/node1/files/f0/files").at(0).body.c_str());
    EXPECT_STREQ("folder", body["type"].GetString());
    EXPECT_STREQ("new", body["name"].GetString());
    expectAppError([&] { world->files->mkfile(folder, "b.txt"); }, 22, "Invalid arguments");
}

TEST_F(FilesFileSystem, AMoveWithinTheFolderIsARenameAndElsewhereATransfer) {
    auto docs = world->item("D", "/Acme/Team/Files/docs");
    auto archive = world->item("A", "/Acme/Team/Files/archive");
    auto file = std::make_shared<FilesFSItem>();
    file->m_id = "F1";
    file->m_idPath = "rv>acc>D>F1";
    file->m_path = "/Acme/Team/Files/docs/a.txt";
    file->m_name = "a.txt";
    file->m_type = "file";
    file->m_accountId = "acc";
    file->m_parentFileSystem = "fls";
    file->setProp("node_id", "n1");
    world->services.facade->cache()->addItem(file);

    stub->route("PUT", "/node1/files/F1", 204, "");
    auto renamed = world->files->move(file, docs, "b.txt");
    EXPECT_EQ(file, renamed);
    EXPECT_EQ("/Acme/Team/Files/docs/b.txt", file->path());
    rapidjson::Document body;
    body.Parse(world->sent("PUT", "/node1/files/F1").at(0).body.c_str());
    EXPECT_STREQ("b.txt", body["name"].GetString());
    EXPECT_TRUE(world->transfers->started.empty());

    auto moved = world->files->move(file, archive, "b.txt");
    EXPECT_EQ(file, moved);
    EXPECT_EQ("/Acme/Team/Files/docs/b.txt", file->path());
    ASSERT_EQ(1u, world->transfers->started.size());
    auto wrapper = world->transfers->started[0]->transferSpecs.at(0);
    EXPECT_EQ("node", wrapper->tavelaConnectSettings->transferMode);
    EXPECT_EQ("acc", wrapper->tavelaConnectSettings->accountId);
    EXPECT_EQ("n1", wrapper->tavelaConnectSettings->nodeId);
    auto spec = wrapper->transferSpec;
    EXPECT_TRUE(spec->deleteSource);
    EXPECT_EQ("receive", spec->direction);
    EXPECT_EQ("A", spec->destinationRootId);
    EXPECT_EQ("D", spec->sourceRootId);
    ASSERT_EQ(1u, spec->paths.size());
    EXPECT_EQ("b.txt", spec->paths[0]->source);
    const auto& affected = spec->tags->tavela->drive->affectedPaths;
    EXPECT_EQ("/Acme/Team/Files/archive", affected.back());

    // Without a target, or without the cached folder to move from.
    expectAppError([&] { world->files->move(file, nullptr, "x"); }, 22, "Invalid arguments");
    auto stray = world->item("S", "/Acme/elsewhere/s.txt", "file");
    stray->m_idPath = "rv>nowhere>S";
    expectAppError([&] { world->files->move(stray, archive, "s.txt"); }, 22, "Invalid arguments");
    EXPECT_EQ(1u, world->transfers->started.size());
}

TEST_F(FilesFileSystem, LinkDetailsFromTargetAndPermissions) {
    struct Case {
        std::string permissions;
        std::string sharedBy;
    };
    const std::vector<Case> cases = {
        {R"([{"created_by_id":"u5"}])", "five@example.test"},
        {R"([{"created_by_id":"u5"},{"created_by_id":"TAVELA_ACCESS_KEY_ADMIN"}])", "Administratively Shared"},
        {R"([{"created_by_id":"TAVELA_ACCESS_KEY_ADMIN"},{"created_by_id":"u5"}])", "Administratively Shared"},
        {R"([{"created_by_id":""},{"id":"p"}])", ""},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        stub->clear();
        world = std::make_unique<fstest::FilesWorld>(*stub);
        auto folder = world->item("f0", "/Acme/Team/Files");
        stub->route("GET", "/node1/files/f0/files", 200, links(1));
        stub->route("GET", "/api/users/u5", 200, R"({"id":"u5","email":"five@example.test"})");
        routeLinkDetails(1, c.permissions);
        ListOptions options;
        options.prefetchDetails = true;
        options.prefetchInParallel = true;
        auto items = world->files->list(folder, options);
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ("edit", items[0]->getProp("target_access")) << c.permissions;
        ASSERT_TRUE(items[0]->target());
        EXPECT_EQ("T0", items[0]->target()->id());
        EXPECT_EQ(c.sharedBy, items[0]->getProp("shared_by")) << c.permissions;
        auto asked = world->sent("GET", "/node2/permissions");
        ASSERT_EQ(1u, asked.size());
        EXPECT_NE(std::string::npos, asked[0].target.find("file_id=L0")) << asked[0].target;
    }
}

TEST_F(FilesFileSystem, AnUnreadableTargetMarksTheLinkInvalidUntilAForcedRetry) {
    auto folder = world->item("f0", "/Acme/Team/Files");
    auto link = world->item("L0", "/Acme/Team/Files/l0 (Shared)", "link");
    link->setProp("target_id", "T0");
    link->setProp("target_node_id", "n2");
    stub->route("GET", "/node2/files/T0", 403, R"({"message":"forbidden"})");
    stub->route("GET", "/node2/permissions", 200, "[]");
    world->files->prefetchExtras({link}, false, true);
    EXPECT_FALSE(link->isValid());
    EXPECT_FALSE(link->target());
    const size_t asked = world->sent("GET", "/node2/files/T0").size();
    EXPECT_EQ(1u, asked);

    world->files->prefetchExtras({link}, false, true);
    EXPECT_EQ(asked, world->sent("GET", "/node2/files/T0").size());

    world->files->prefetchExtras({link}, true, true);
    EXPECT_EQ(asked + 1, world->sent("GET", "/node2/files/T0").size());

    // Folders and files are never touched.
    stub->clear();
    auto plain = world->item("F9", "/Acme/Team/Files/f.txt", "file");
    world->files->prefetchExtras({folder, plain}, true, true);
    EXPECT_TRUE(stub->requests().empty());
    EXPECT_FALSE(plain->hasProp("shared_by"));
}

TEST_F(FilesFileSystem, ManyLinksRunOnTheBoundedPoolAndWithoutWaitTheDetailsFollow) {
    world.reset();
    stub->clear();
    // A fresh world and a Files file system whose pool has 3 threads.
    world = std::make_unique<fstest::FilesWorld>(*stub);
    world->services.config->setInt("fs.prefetch.threads", 3);
    auto files = std::make_shared<FilesFS>();
    ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls", files);
    const int n = 24;
    auto folder = world->item("f0", "/Acme/Team/Files");
    stub->route("GET", "/node1/files/f0/files", 200, links(n));
    routeLinkDetails(n, R"([{"created_by_id":"TAVELA_ACCESS_KEY_ADMIN"}])");
    ListOptions options;
    options.prefetchDetails = true;
    options.prefetchInParallel = true;
    auto items = files->list(folder, options);
    ASSERT_EQ(static_cast<size_t>(n), items.size());
    for (const auto& item : items) EXPECT_EQ("Administratively Shared", item->getProp("shared_by"));
    EXPECT_EQ(3u, files->prefetchPool().size());
    EXPECT_LE(files->prefetchPool().mostBusy(), 3u);
    EXPECT_GE(files->prefetchPool().mostBusy(), 1u);

    // Without the wait flag the listing returns first; the details follow.
    stub->route("GET", "/node2/permissions", 200, R"([{"created_by_id":"u5"}])");
    stub->route("GET", "/api/users/u5", 200, R"({"id":"u5","email":"five@example.test"})");
    ListOptions later;
    later.prefetchDetails = true;
    later.forceRefresh = true;
    auto again = files->list(folder, later);
    for (int i = 0; i < 1000; ++i) {
        bool all = true;
        for (const auto& item : again) all = all && item->hasProp("shared_by");
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& item : again) EXPECT_EQ("five@example.test", item->getProp("shared_by"));
    ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls", world->files);
}

TEST(LinkPool, AFailingJobIsLoggedAndNeitherEndsAWorkerNorStrandsTheWaiter) {
    WorkerPool pool(2);
    std::atomic<int> ran{0};
    LogCapture log;
    pool.run({[] { throw std::runtime_error("broken answer"); }, [&] { ++ran; }, [] { throw 42; }, [&] { ++ran; }},
             true);
    EXPECT_EQ(2, ran.load());
    pool.run({[&] { ++ran; }}, true);
    EXPECT_EQ(3, ran.load());
    EXPECT_LE(pool.mostBusy(), 2u);
    EXPECT_TRUE(log.Has("FilesFS - link details job failed [broken answer]"));
    EXPECT_TRUE(log.Has("FilesFS - link details job failed [unknown error]"));
}
