// "/v5/filelocks" over a real loopback client, with the real lock manager
// on a SQLite record store, the API stand-in answering the Files and Node
// routes, and the facade over a tree handler: the command's spellings, lock
// and unlock, a declined revert that changes nothing, a path that does not
// resolve, application errors as Node errors with valid statuses, wrong
// methods and commands, and the key rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "FileLocksHttpHandler.h"
#include "FileLocksManager.h"
#include "FilesApi.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "Promise.h"
#include "TransferBuilder.h"
#include "localapi_support.h"
#include "lock_test_support.h"
#include "model/CoreServices.h"
#include "model/Utils.h"
#include "node/NodeApi.h"
#include "remotefs_support.h"

using localapi::Answer;
using Tavela::Foundation::ServiceLocator;
using namespace Tavela::FileSystem;

namespace {

// Despite the name, names that begin with "~$" do count as hidden. rfind with position 0 can match
// only at the start, so "~$doc.txt" is hidden and "doc~$.txt" is not.
class NoHidden : public IHiddenFileFilter {
public:
    bool isHidden(const std::string& name) const override { return name.rfind("~$", 0) == 0; }
};

// Records every start; the test completes transfers by hand.
class RecordingTransfers : public ITransferManager {
public:
    // Nothing is transferred. The collection is kept for the test to inspect, and the id is
    // numbered after the push, so the first start is "t1" and sits at started[0]. Tests end a
    // transfer by firing transferCompletedEvent with that id.
    StartResult startTransfer(std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> collection) override {
        std::lock_guard<std::mutex> guard(lock);
        started.push_back(collection);
        StartResult result;
        result.id = "t" + std::to_string(started.size());
        // The promise is stored so that it outlives this call; no test here resolves it, and
        // completion is reported through the event instead.
        promises.push_back(std::make_shared<Tavela::Foundation::Promise<std::string>>());
        result.future = promises.back()->getFuture();
        return result;
    }
    // Guards both vectors while a start is recorded. The tests read started without it, so they do
    // so only after the answer to their request has arrived.
    std::mutex lock;
    std::vector<std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>> started;
    std::vector<std::shared_ptr<Tavela::Foundation::Promise<std::string>>> promises;
};

// Answers every question as told and counts them.
class AnsweringUtils : public Core::Utils {
public:
    explicit AnsweringUtils(bool yes) : m_yes(yes) {}
    // The question is stored before the fixed answer is returned, so a test can check that the
    // user was asked, how often and in which words.
    bool confirm(const QString& question) override {
        questions.append(question);
        return m_yes;
    }
    QStringList questions;

private:
    bool m_yes;
};

// Requests go through the real server, handler and lock manager. Only the edges are replaced: the
// stub answers the API and node calls, the tree holds the items, and transfers are recorded
// instead of run. One stub serves the whole suite, while everything else is built anew for each
// test.
class FileLocksApi : public localapi::ServerFixture {
protected:
    static void SetUpTestSuite() {
        fstest::registerLockClients();
        stub = new Tavela::Testing::ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }

    void SetUp() override {
        ServerFixture::SetUp();
        // The stub outlives each test, so it is cleared first; otherwise requests from an earlier
        // test would be included in count().
        stub->clear();
        // Reset here before the services are built on this test's own folder, and again in
        // TearDown, so that no cached profile directory passes from one test to the next.
        Tavela::Foundation::detail::resetUserProfileDirCache();
        services = std::make_unique<remotefs::RemoteServices>(tmp.path());
        // The account's base URL ends in "/api", which is why the API routes below start with it,
        // while the node's routes start with "/node".
        accounts->add("acc", "files.example.test", stub->baseUrl() + "/api");
        ServiceLocator::registerInstance<AccountProvider>(accounts);
        ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<NoHidden>());
        ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
        ServiceLocator::registerInstance<ITransferManager>(transfers);

        // The same folder under the API's view and the lock manager's.
        auto& tree = *services->tree;
        folder = tree.add("drive_api", "ws-folder", "ws", "folder", "/ws");
        tree.alias("remote-view", folder);
        file = tree.add("drive_api>ws-folder", "f1", "doc.txt", "file", "/ws/doc.txt");
        // This item stands for a file that exists only locally: "is_local" is what sets it apart
        // from doc.txt, and locking it must not start a download.
        fresh = tree.add("drive_api>ws-folder", "l1", "new.txt", "file", "/ws/new.txt");
        fresh->setProp("is_local", "true");
        // target_id equals the item's own id, so locking doc.txt leads to the node path
        // "/node/files/f1/filelock" that the routes below answer.
        for (const auto& item : {folder, file, fresh}) {
            item->m_childFileSystem = item->m_parentFileSystem = "fls";
            item->setProp("target_node_id", "n1");
            item->setProp("target_id", item->id());
            item->setProp("parent_target_id", "ws-folder");
        }

        // The node's url points back to the same stub under "/node", so calls to the API and to
        // the node are recorded in one place.
        stub->route("GET", "/api/nodes", 200,
                    R"([{"id":"n1","access_key":"ak","url":")" + stub->baseUrl() + R"(/node"}])");
        stub->route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T","expires_in":3600})");
        // The user's id "u1" is also the created_by_id in the lock answers, which makes the lock
        // on f1 the user's own.
        stub->route("GET", "/api/self", 200, R"({"id":"u1"})");
        stub->route("POST", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
        stub->route("GET", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
        stub->route("REVERT", "/node/files/f1/filelock", 204, "");
        // The new file's lock goes to the id "new-new.txt", not to its item id "l1", so the route
        // has to be written with that name.
        stub->route("POST", "/node/files/new-new.txt/filelock", 200, R"({"file_id":"new-new.txt"})");
        stub->route("GET", "/node/files/ws-folder", 200, R"({"id":"ws-folder","access_level":"edit"})");
        // Created after the accounts, provider, transfers and routes are in place, and registered
        // so that the handler works on the very instance the tests inspect.
        manager = std::make_shared<FileLocksManager>();
        ServiceLocator::registerInstance<FileLocksManager>(manager);
        server->registerHandler(QStringLiteral("/v5/filelocks"), new Core::FileLocksHttpHandlerFactory());
    }
    void TearDown() override {
        Core::setUtils(nullptr);
        // The server fixture is taken down before the manager and the services are released, since
        // its handler works with them.
        ServerFixture::TearDown();
        manager.reset();
        services.reset();
        Tavela::Foundation::detail::resetUserProfileDirCache();
    }

    Answer call(const std::string& method, const std::string& target, const std::string& body = std::string(),
                bool withKey = true) {
        const std::string header = withKey ? "Authorization: Bearer " + key() + "\r\n" : std::string();
        return exchange(request(method, target, body, header));
    }
    // Method and path must both match exactly. The tests use this to prove that a refused or
    // declined command sent nothing to the node, which its answer alone would not show.
    size_t count(const std::string& method, const std::string& path) {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.method == method && r.path == path) ++n;
        return n;
    }
    // The local copy mirrors the remote path below the cache root: "/ws/doc.txt" becomes the cache
    // root followed by "/ws/doc.txt".
    std::string local(const std::string& remote) { return manager->cacheRoot() + remote; }
    // Replaces the utilities object for the requests that follow and returns it, so its questions
    // can be read later. Each call starts a new, empty list. Before the first call the plain
    // object is in use, which declines.
    std::shared_ptr<AnsweringUtils> answer(bool yes) {
        auto utils = std::make_shared<AnsweringUtils>(yes);
        Core::setUtils(utils);
        return utils;
    }

    // Static because SetUpTestSuite runs before any fixture object exists.
    static Tavela::Testing::ApiStub* stub;
    std::unique_ptr<remotefs::RemoteServices> services;
    std::shared_ptr<fstest::MapAccounts> accounts = std::make_shared<fstest::MapAccounts>();
    // A new fixture object is made for each test, so started begins empty and the ids begin again
    // at "t1".
    std::shared_ptr<RecordingTransfers> transfers = std::make_shared<RecordingTransfers>();
    std::shared_ptr<FileLocksManager> manager;
    std::shared_ptr<FSItem> folder, file, fresh;
};

Tavela::Testing::ApiStub* FileLocksApi::stub = nullptr;

const std::string kLockDoc = R"({"path":"/ws/doc.txt"})";

}  // namespace

TEST_F(FileLocksApi, LockChecksTheFileOutAndStartsItsDownload) {
    Answer locked = call("POST", "/v5/filelocks/lock", kLockDoc);
    EXPECT_EQ(200, locked.status) << locked.body.toStdString();
    EXPECT_TRUE(locked.body.isEmpty());
    // An empty success answer carries no content type either, as there is no content to describe.
    EXPECT_FALSE(locked.has("content-type"));
    EXPECT_EQ(1u, count("POST", "/node/files/f1/filelock"));
    ASSERT_TRUE(manager->findLockByRemotePath("/ws/doc.txt"));
    // This must be fatal: the next line indexes started[0].
    ASSERT_EQ(1u, transfers->started.size());
    auto& settings = transfers->started[0]->transferSpecs[0]->tavelaConnectSettings;
    EXPECT_TRUE(settings->allowDialogs);
    EXPECT_TRUE(settings->openWhenDone);

    // A second lock: the manager's code 0 keeps its place in the body, the
    // status is a valid one.
    Answer again = call("POST", "/v5/filelocks/lock", kLockDoc);
    EXPECT_EQ(500, again.status);
    // The whole object is compared, so a "code" key would fail here. The later tests expect that
    // key for the codes 5 and 2.
    EXPECT_EQ(QJsonObject(
                  {{"user_message", "Item is already checked out locally. See 'My Checkouts' to view local changes."}}),
              again.json());
    EXPECT_EQ(QStringLiteral("application/json; charset=utf-8"), again.header("content-type"));
    // The count is still one, so the second lock was refused from what the manager knows locally,
    // without asking the node again.
    EXPECT_EQ(1u, count("POST", "/node/files/f1/filelock"));

    // A file made locally inside a checked-out folder is recorded as the
    // user's, without a download.
    Answer local = call("POST", "/v5/filelocks/lock", R"({"path":"/ws/new.txt"})");
    EXPECT_EQ(200, local.status) << local.body.toStdString();
    auto recorded = manager->findLockByRemotePath("/ws/new.txt");
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(recorded->tags->isNewFile);
    // Still the single start from doc.txt: recording the new file as locked added no transfer.
    EXPECT_EQ(1u, transfers->started.size());
}

TEST_F(FileLocksApi, UnlockAsksBeforeDiscardingAndADeclineChangesNothing) {
    ASSERT_EQ(200, call("POST", "/v5/filelocks/lock", kLockDoc).status);
    // Ends the download that the lock started. Without this the unlock would be answered with
    // "Download has not completed." and no question would be reached.
    transfers->transferCompletedEvent.fire("t1");
    const std::string body = R"({"path":")" + local("/ws/doc.txt") + R"(","revert":true})";

    // The plain utilities object declines without asking anybody.
    Answer declined = call("POST", "/v5/filelocks/unlock", body);
    // A decline is a success with an empty body, the same answer a completed revert gives. Only
    // the remaining lock and the absent REVERT request tell the two apart.
    EXPECT_EQ(200, declined.status);
    EXPECT_TRUE(declined.body.isEmpty());
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/doc.txt"));
    EXPECT_EQ(0u, count("REVERT", "/node/files/f1/filelock"));

    auto no = answer(false);
    EXPECT_EQ(200, call("POST", "/v5/filelocks/unlock", body).status);
    ASSERT_EQ(1, no->questions.size());
    EXPECT_EQ(QStringLiteral("Are you sure you want to discard your changes to the selected files?"), no->questions[0]);
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/doc.txt"));

    auto yes = answer(true);
    Answer reverted = call("POST", "/v5/filelocks/unlock", body);
    EXPECT_EQ(200, reverted.status) << reverted.body.toStdString();
    // This object was installed after the declined attempt, so its count covers the last request
    // alone.
    EXPECT_EQ(1, yes->questions.size());
    EXPECT_EQ(1u, count("REVERT", "/node/files/f1/filelock"));
    EXPECT_FALSE(manager->findLockByRemotePath("/ws/doc.txt"));
}

// While the check-in's upload may still write, the revert is refused before
// the user is asked to discard the changes the upload carries.
TEST_F(FileLocksApi, ARevertThatWouldBeRefusedAsksNothing) {
    ASSERT_EQ(200, call("POST", "/v5/filelocks/lock", kLockDoc).status);
    // The recorded download writes nothing, so the test creates the folder and the local copy
    // itself.
    std::filesystem::create_directories(std::filesystem::path(local("/ws/doc.txt")).parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next step can read it.
    std::ofstream(local("/ws/doc.txt")) << "EDITED";
    transfers->transferCompletedEvent.fire("t1");
    // Without "revert" the unlock is a check-in, which starts the upload as the second transfer,
    // "t2". That id stays open until it is fired further down.
    ASSERT_EQ(200, call("POST", "/v5/filelocks/unlock", kLockDoc).status);
    ASSERT_EQ(2u, transfers->started.size());

    // The answer is yes on purpose: if the question were asked, it would be counted and the revert
    // would go ahead.
    auto yes = answer(true);
    Answer refused = call("POST", "/v5/filelocks/unlock", R"({"path":"/ws/doc.txt","revert":true})");
    EXPECT_EQ(409, refused.status) << refused.body.toStdString();
    EXPECT_EQ(QStringLiteral("'doc.txt' is still being checked in. Stop its upload in Transfers before you revert it."),
              refused.json().value("user_message").toString());
    EXPECT_TRUE(yes->questions.isEmpty()) << yes->questions.join('|').toStdString();
    EXPECT_EQ(0u, count("REVERT", "/node/files/f1/filelock"));
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/doc.txt"));

    // Once the upload has ended the revert asks again as before.
    transfers->transferCompletedEvent.fire("t2");
    // The file can be locked again because the end of "t2" released it. This lock starts a new
    // download, "t3", which must end before the revert.
    ASSERT_EQ(200, call("POST", "/v5/filelocks/lock", kLockDoc).status);
    transfers->transferCompletedEvent.fire("t3");
    EXPECT_EQ(200, call("POST", "/v5/filelocks/unlock", R"({"path":"/ws/doc.txt","revert":true})").status);
    // The same object has been in place since before the refused attempt, so a total of one shows
    // that only the second revert asked.
    EXPECT_EQ(1, yes->questions.size());
    EXPECT_EQ(1u, count("REVERT", "/node/files/f1/filelock"));
}

// Clients name the file to check in by the remote path they locked it by;
// the check-in works on its local copy, with and without "revert".
TEST_F(FileLocksApi, UnlockByTheRemotePathChecksTheLocalCopyIn) {
    auto yes = answer(true);
    ASSERT_EQ(200, call("POST", "/v5/filelocks/lock", kLockDoc).status);
    transfers->transferCompletedEvent.fire("t1");
    Answer reverted = call("POST", "/v5/filelocks/unlock", R"({"path":"/ws/doc.txt","revert":true})");
    EXPECT_EQ(200, reverted.status) << reverted.body.toStdString();
    EXPECT_EQ(1u, count("REVERT", "/node/files/f1/filelock"));
    EXPECT_FALSE(manager->findLockByRemotePath("/ws/doc.txt"));

    // The revert released the lock, so the same file can be locked again; its download is the
    // second start, "t2".
    ASSERT_EQ(200, call("POST", "/v5/filelocks/lock", kLockDoc).status);
    ASSERT_EQ(2u, transfers->started.size());
    // What the download brought.
    std::filesystem::create_directories(std::filesystem::path(local("/ws/doc.txt")).parent_path());
    std::ofstream(local("/ws/doc.txt")) << "EDITED";
    transfers->transferCompletedEvent.fire("t2");
    Answer checkedIn = call("POST", "/v5/filelocks/unlock", kLockDoc);
    EXPECT_EQ(200, checkedIn.status) << checkedIn.body.toStdString();
    // The upload of the local copy has started; the lock stays until it ends.
    ASSERT_EQ(3u, transfers->started.size());
    // Index 2 is the third start: two downloads came first, then this upload, which alone has to
    // have the direction "send".
    const auto& spec = transfers->started[2]->transferSpecs[0]->transferSpec;
    ASSERT_TRUE(spec);
    EXPECT_EQ("send", spec->direction);
    ASSERT_EQ(1u, spec->paths.size());
    // It reads the copy as it was at the check-in, taken aside under its name.
    const std::string source = spec->paths[0]->source;
    EXPECT_EQ("doc.txt", std::filesystem::path(source).filename().string());
    std::ifstream sent(source);
    // Reads the whole file. If it could not be opened the string would be empty and the comparison
    // would fail, so no separate check is needed.
    EXPECT_EQ("EDITED", std::string(std::istreambuf_iterator<char>(sent), std::istreambuf_iterator<char>()));
    // "t3" is never fired in this test, so the upload counts as running and the lock has to
    // remain.
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/doc.txt"));
    // The one question belongs to the revert at the start; the check-in added none.
    EXPECT_EQ(1, yes->questions.size());
}

TEST_F(FileLocksApi, UnlockWithoutRevertAsksNothingAndErrorsKeepTheirCodes) {
    ASSERT_EQ(200, call("POST", "/v5/filelocks/lock", kLockDoc).status);
    auto yes = answer(true);
    // The download is still running: the manager's code 5 in the body, 500
    // as the status (a status of 5 is no HTTP status).
    Answer early = call("POST", "/v5/filelocks/unlock", R"({"path":")" + local("/ws/doc.txt") + R"("})");
    EXPECT_EQ(500, early.status);
    EXPECT_EQ(QJsonObject({{"code", 5}, {"user_message", "Download has not completed."}}), early.json());
    // Two reasons meet here: the request has no "revert", and it is refused before anything could
    // be discarded.
    EXPECT_TRUE(yes->questions.isEmpty());
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/doc.txt"));

    // A remote path whose local copy would lie outside the local copies: code 22.
    Answer outside = call("POST", "/v5/filelocks/unlock", R"({"path":"/../../../../etc/passwd","revert":false})");
    EXPECT_EQ(500, outside.status);
    EXPECT_EQ(22, outside.json().value("code").toInt());

    // The lock manager cannot be had: its error, answered the same way.
    ServiceLocator::registerFactory<FileLocksManager>(
        true, [](const std::string&) -> std::shared_ptr<FileLocksManager> {
            throw Tavela::Foundation::AppError(2, "Type is not registered: lock manager");
        });
    Answer missing = call("POST", "/v5/filelocks/lock", kLockDoc);
    EXPECT_EQ(500, missing.status);
    EXPECT_EQ(QJsonObject({{"code", 2}, {"user_message", "Type is not registered: lock manager"}}), missing.json());
}

TEST_F(FileLocksApi, CommandSpellingsMethodsAndPathsThatDoNotResolve) {
    const std::string missing = R"({"path":"/ws/none.txt"})";
    // The status alone is not enough, since 404 arises in two ways: the command ran and found no
    // item, or no command matched. The body tells them apart.
    struct Case {
        const char* method;
        const char* target;
        int status;
        bool jsonError;  // false: the command ran and answered an empty body
    };
    const Case cases[] = {
        {"POST", "/v5/filelocks/lock", 404, false},  // the path names no item
        {"POST", "/v5/filelocks/LOCK", 404, false},
        {"POST", "/v5/filelocks//lock", 404, false},
        {"POST", "/v5/filelocks/lock/more", 404, false},
        {"POST", "/v5/filelocks/Unlock", 200, false},  // declined by the plain utilities
        {"POST", "/v5/filelocks//unlock/", 200, false},
        {"GET", "/v5/filelocks/lock", 404, true},
        {"PUT", "/v5/filelocks/unlock", 404, true},
        {"POST", "/v5/filelocks/info", 404, true},
        {"POST", "/v5/filelocks", 404, true},
        {"POST", "/v5/filelocks/", 404, true},
    };
    for (const Case& c : cases) {
        // "nlock" occurs in both "Unlock" and "unlock" but in none of the lock targets, so unlock
        // commands get a revert body and the others get a path that names no item.
        const std::string body =
            std::string(c.target).find("nlock") != std::string::npos ? R"({"path":"/x","revert":true})" : missing;
        Answer answer = call(c.method, c.target, body);
        EXPECT_EQ(c.status, answer.status) << c.method << " " << c.target;
        if (c.jsonError) {
            EXPECT_EQ(404, answer.json().value("error").toObject().value("code").toInt()) << c.target;
        } else {
            EXPECT_TRUE(answer.body.isEmpty()) << c.target << " " << answer.body.toStdString();
        }
    }
    // None of the spellings may leave a trace: no lock is recorded and no lock request reached the
    // node.
    EXPECT_TRUE(manager->getLocks().empty());
    EXPECT_EQ(0u, count("POST", "/node/files/f1/filelock"));
}

TEST_F(FileLocksApi, LockAndUnlockNeedTheKeyAndNoAnswerIsForOtherOrigins) {
    for (const char* target : {"/v5/filelocks/lock", "/v5/filelocks/unlock"}) {
        Answer refused = call("POST", target, kLockDoc, false);
        EXPECT_EQ(401, refused.status) << target;
        EXPECT_FALSE(refused.has("access-control-allow-origin"));
        // A wrong key is treated like a missing one; it is sent through exchange() because call()
        // can only add the right key.
        EXPECT_EQ(401, exchange(request("POST", target, kLockDoc, "Authorization: Bearer wrong\r\n")).status);
    }
    EXPECT_FALSE(manager->findLockByRemotePath("/ws/doc.txt"));
    EXPECT_EQ(0u, count("POST", "/node/files/f1/filelock"));

    // No header is sent, so the key in the body is what lets this request through, next to the
    // path the command needs.
    Answer keyed =
        call("POST", "/v5/filelocks/lock", R"({"path":"/ws/doc.txt","authorization_key":")" + key() + "\"}", false);
    EXPECT_EQ(200, keyed.status);
    EXPECT_FALSE(keyed.has("access-control-allow-origin"));
}
