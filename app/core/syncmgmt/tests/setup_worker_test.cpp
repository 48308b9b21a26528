// The set-up worker's two roads. The Node road against the API stand-in:
// folder checks, the server's answers turned into sync errors, the start
// specs it keeps. The Files road over the remote-folder tree (a scripted
// browse worker stands in for the Files service): workspaces, shared
// folders and their exclusions, upload permissions and the spec keys. The
// cleaning of local folders that are no longer selected, on real folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <map>
#include <memory>

#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "FilesFSItem.h"
#include "HttpClient.h"
#include "Registry.h"
#include "Session.h"
#include "SetupWorker.h"
#include "StubClientServices.h"
#include "SyncPaths.h"
#include "SyncTask.h"
#include "TaskTestSupport.h"
#include "model/AccountProperties.h"
#include "model/FSFileRepresentation.h"
#include "model/FileInfoGatherer.h"
#include "model/SyncProperties.h"

namespace {

using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;
using tavelamirra::RemoteSelection;
using tavelamirra::SetupWorker;
using tavelamirra::SyncError;
using tavelamirra::SyncProperties;

// Content type for the stub's JSON answers, shared by json() and the routes that are given a plain
// status and body.
const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

StubAnswer json(int status, const std::string& body) {
    StubAnswer a;
    a.status = status;
    a.body = body;
    a.headers = kJson;
    return a;
}

// An answer that closes the connection without a status, so the client sees a transport failure
// and no HTTP code.
StubAnswer dropped() {
    StubAnswer a;
    a.close = true;
    return a;
}

// The worker with its run reachable from the test's thread.
class Worker : public SetupWorker {
public:
    using SetupWorker::run;
    using SetupWorker::SetupWorker;
};

// The worker's errors, for a failure's message.
std::string errorsOf(const SetupWorker& worker) {
    QStringList out;
    for (auto it = worker.errors().constBegin(); it != worker.errors().constEnd(); ++it)
        out.append(tavelamirra::selectionDir(it.key()) + ": " + it.value().describe());
    return out.join("; ").toStdString();
}

// The readable flag is set afterwards, because the helper from tasktest does not take it. It
// decides what a permission error at the listing means for the selection.
RemoteSelection selection(const QString& dir, bool readable = true, const QStringList& include = {}) {
    RemoteSelection s = tasktest::selection(dir, true, include);
    s.setReadable(readable);
    return s;
}

// A browse answer for a folder with these permissions.
std::string folder(const std::string& path, const std::string& type, const std::vector<std::string>& permissions) {
    // Builds a listing with no items, for example permissions {"view","read"} become
    // [{"name":"view"},{"name":"read"}]. Nothing is escaped, so paths and names must not hold
    // quotes or backslashes.
    std::string list;
    for (const std::string& p : permissions)
        list += (list.empty() ? "" : ",") + std::string(R"({"name":")") + p + "\"}";
    return R"({"self":{"path":")" + path + R"(","name":"x","type":")" + type + R"(","permissions":[)" + list +
           R"(]},"items":[]})";
}

// In each pair the first string is the source path and the second ends the fingerprint:
// {"/x/local/A", "2"} gives source /x/local/A and sshfp "fp-2". The fingerprint is what lets a
// test tell which of several specs was kept.
std::string setupAnswer(const std::vector<std::pair<std::string, std::string>>& pathsOfSpecs) {
    std::string specs;
    for (const auto& p : pathsOfSpecs)
        specs += (specs.empty() ? "" : ",") + std::string(R"({"transfer_spec":{"type":"sync_upload","name":"T",)") +
                 R"("remote_host":"node.example","ssh_port":33001,"sshfp":"fp-)" + p.second + R"(",)" +
                 R"("paths":[{"source":")" + p.first + R"(","destination":"/A"}]}})";
    return R"({"transfer_specs":[)" + specs + "]}";
}

// Runs the worker on the test's own thread against the loopback stub. The account's host is the
// stub's address, so the worker's requests land there and can be counted.
class NodeRoadTest : public AppFixture {
protected:
    // Registered only if absent, because the service locator is shared by the whole process and
    // another suite may have filled it already.
    static void SetUpTestSuite() {
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
    }
    void SetUp() override {
        AppFixture::SetUp();
        record();
        // The proxy setting is global to the client; it is switched off so that requests go
        // straight to the stub.
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        account = std::make_shared<Core::Account>(QVariantMap{{"id", "acct-1"},
                                                              {"name", "Work"},
                                                              {"host", QString::fromStdString(stub.baseUrl())},
                                                              {"user", "ann"},
                                                              {"password", "pw"}});
        local = dir("local");
    }
    // The task's map: push of localdir with these selections.
    QVariantMap syncMap(int direction, bool resetOnce = false) {
        // Reads the member local at the time of the call, so a test that wants another folder has
        // to set it before it builds the map.
        SyncProperties p;
        p.setValue("id", "T");
        p.setLocaldir(local);
        p.setDirection(direction);
        p.setResetOnce(resetOnce);
        return p.values();
    }
    // Counts by path only, whatever the method; each match adds one.
    int requests(const std::string& path) {
        int n = 0;
        for (const auto& r : stub.requests()) n += r.path == path;
        return n;
    }

    ApiStub stub;
    std::shared_ptr<Core::Account> account;
    QString local;
};

TEST_F(NodeRoadTest, SelectionsBecomeStartSpecsOrErrors) {
    struct Case {
        const char* what;
        std::vector<StubAnswer> browse;
        std::vector<StubAnswer> setup;
        bool readable;
        // The expected type also chooses the branch below: 0 expects one start spec and no errors,
        // anything else expects one error and no specs.
        int errorType;  // 0: a start spec
        bool recoverable;
        int code;
    };
    const std::string ok = folder("/A", "directory", {"view", "read", "edit", "delete", "mkdir", "rename"});
    // Both specs name the same local folder and differ only in fingerprint, so they compete for
    // one selection.
    const std::string two = setupAnswer({{"/x/local/A", "1"}, {"/x/local/A", "2"}});
    // The same code 9 answer appears twice. A readable selection survives it and still gets its
    // spec from the set-up; an unreadable one becomes an error. At the set-up, 500 and a dropped
    // connection are recoverable, while 401 and an error inside a 200 answer are not.
    const std::vector<Case> cases = {
        {"set up", {json(200, ok)}, {json(200, two)}, true, 0, false, 0},
        {"push without edit",
         {json(200, folder("/A", "directory", {"view", "read", "delete"}))},
         {json(200, two)},
         true,
         93008,
         false,
         0},
        {"insufficient permissions keeps a readable selection",
         {json(200, R"({"error":{"code":9,"user_message":"INSUFFICIENT PERMISSIONS"}})")},
         {json(200, two)},
         true,
         0,
         false,
         0},
        {"insufficient permissions of an unreadable one",
         {json(200, R"({"error":{"code":9,"user_message":"INSUFFICIENT PERMISSIONS"}})")},
         {json(200, two)},
         false,
         93013,
         false,
         9},
        {"401 at the set-up", {json(200, ok)}, {json(401, "{}")}, true, 93003, false, 401},
        {"500 at the set-up", {json(200, ok)}, {json(500, "{}")}, true, 93002, true, 500},
        {"refused connection", {json(200, ok)}, {dropped()}, true, 93001, true, 0},
        {"answer with error 7",
         {json(200, ok)},
         {json(200, R"({"error":{"code":7,"user_message":"quota"}})")},
         true,
         93013,
         false,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row sets its own routes, so answers of the row before must not be left over.
        stub.clear();
        stub.route("POST", "/files/browse", c.browse);
        stub.route("POST", "/files/sync_setup", c.setup);
        // The answer's local folder is the task's selection folder.
        local = QStringLiteral("/x/local");
        Worker worker(syncMap(SyncProperties::Push), account, {selection("/A", c.readable)});
        worker.run();
        // The key is taken from the worker's own result, from the specs if there are any and
        // otherwise from the errors. value(0) gives a default selection on an empty list, so a row
        // with neither fails at the size checks instead of crashing here.
        const RemoteSelection key =
            worker.startSpecs().isEmpty() ? worker.errors().keys().value(0) : worker.startSpecs().keys().value(0);
        if (c.errorType == 0) {
            ASSERT_EQ(1, worker.startSpecs().size()) << errorsOf(worker);
            EXPECT_TRUE(worker.errors().isEmpty());
            // Two transfer specs: the second stays.
            EXPECT_EQ("fp-2", worker.startSpecs().value(key).value("sshfp").toString());
            continue;
        }
        ASSERT_EQ(1, worker.errors().size());
        EXPECT_TRUE(worker.startSpecs().isEmpty());
        const SyncError e = worker.errors().value(key);
        EXPECT_EQ(c.errorType, e.type());
        EXPECT_EQ(c.recoverable, e.isRecoverable());
        // A code of 0 in the table means the code is not checked, as for the dropped connection
        // and the missing edit permission.
        if (c.code) {
            EXPECT_EQ(c.code, e.code());
        }
        EXPECT_EQ("remote directory: /A", e.context().toStdString());
    }
}

TEST_F(NodeRoadTest, OneListingAndOneSetupPerSelection) {
    stub.route("POST", "/files/browse", 200, folder("/A", "directory", {"view", "read", "edit", "delete"}), kJson);
    stub.route("POST", "/files/sync_setup", 200, setupAnswer({{"/x/local/A", "1"}}), kJson);
    local = QStringLiteral("/x/local");
    // The set-up answer names only /x/local/A, whichever selection asked. /B therefore makes its
    // own two requests but finds no spec for its folder, which is why four requests end in a
    // single start spec.
    Worker worker(syncMap(SyncProperties::Push, true), account, {selection("/A"), selection("/B")});
    worker.run();
    EXPECT_EQ(2, requests("/files/browse"));
    EXPECT_EQ(2, requests("/files/sync_setup"));
    // "reset_once" resets this run's sessions; the task's map keeps it.
    ASSERT_EQ(1, worker.startSpecs().size());
    // The flag is turned into "reset" on the start spec and not written into the task's map, so
    // the map still shows the one-time wish and no lasting reset.
    EXPECT_TRUE(worker.startSpecs().values().first().value("reset").toBool());
    EXPECT_TRUE(worker.syncMap().value("reset_once").toBool());
    EXPECT_FALSE(worker.syncMap().value("reset").toBool());
}

TEST_F(NodeRoadTest, FilesAndMissingFoldersAreDroppedQuietly) {
    stub.route("POST", "/files/browse",
               {json(200, folder("/f.txt", "file", {"view", "read", "edit", "delete"})),
                json(404, R"({"error":{"code":404,"user_message":"not found"}})")});
    // The answers are used in order: the listing of type "file" is for /f.txt and the 404 for
    // /gone. Only the second lands in notFound; a selection that turns out to be a file is dropped
    // without a trace there.
    Worker worker(syncMap(SyncProperties::Pull), account, {selection("/f.txt"), selection("/gone")});
    worker.run();
    EXPECT_TRUE(worker.startSpecs().isEmpty());
    EXPECT_TRUE(worker.errors().isEmpty()) << errorsOf(worker);
    ASSERT_EQ(1, worker.notFound().size());
    EXPECT_EQ("/gone", tavelamirra::selectionDir(worker.notFound().first()));
    // Both selections are out before the second step, so no set-up request may be sent for them.
    EXPECT_EQ(0, requests("/files/sync_setup"));
}

TEST_F(NodeRoadTest, EveryRunEndsWithFinished) {
    // An empty Node selection list, and a Files account without a task.
    auto files = tasktest::filesAccount("Cloud");
    for (const std::shared_ptr<Core::Account>& who : {account, files}) {
        // Made with new and not deleted here, since the worker is left to a deferred delete. The
        // checks on it must stay before the event call that carries this out.
        auto* worker = new Worker(syncMap(SyncProperties::Pull), who, {});
        QSignalSpy finished(worker, &SetupWorker::finished);
        worker->handleStart();
        ASSERT_EQ(1, finished.count());
        EXPECT_EQ(worker, finished.at(0).at(0).value<SetupWorker*>());
        EXPECT_TRUE(worker->startSpecs().isEmpty());
        EXPECT_TRUE(worker->errors().isEmpty());
        // The test runs no event loop, so pending deferred deletes are carried out by hand before
        // the next account's turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Comes from the second account: no task is registered for it here, yet its run still ends
    // with finished and without errors.
    EXPECT_TRUE(logged("unable to find account id"));
}

// ------------------------------------------------------------- Files road

using Tavela::FileSystem::FSItem;

// Fills the item's fields directly. Identifier and name are the same string, and the item is
// marked valid so that it passes as a listed entry.
std::shared_ptr<FSItem> fsItem(const std::string& name, const std::string& type) {
    auto item = std::make_shared<Tavela::FileSystem::FilesFSItem>();
    item->m_id = name;
    item->m_name = name;
    item->m_type = type;
    item->m_valid = true;
    return item;
}

// One listed child: its type, whether it may be edited, and whether it
// carries a node access record.
struct Child {
    std::string name;
    std::string type;
    // Both flags default to true, so {"L2", "link", false} is a shared folder that can be read but
    // not uploaded to.
    bool editable = true;
    bool syncable = true;
};

// Lists the scripted tree at once on the caller's thread.
class TreeWorker : public Core::FileInfoGathererBase {
public:
    explicit TreeWorker(std::map<std::string, std::vector<Child>> tree) : m_tree(std::move(tree)) {}
    // Does the whole listing before it returns, so the worker needs no second thread. The item
    // gets its children and is marked loaded before the signal, because a listener may read them
    // as soon as it fires.
    int addRequest(Core::NodeFileModelItem* item) override {
        const std::string path = item->path().toStdString();
        // The root has no parent listing that would have given it a file item, so it gets the
        // account item here.
        if (path == "/") {
            auto account = fsItem("Cloud", "account");
            item->setFsItem(account);
            item->setFileRepresentation(Core::FSFileRepresentation(account, "/"));
        }
        // A path that is not in the tree is entered with an empty list by the map's operator, so
        // unknown folders list as empty instead of failing.
        for (const Child& c : m_tree[path]) {
            auto* child = new Core::NodeFileModelItem(item, true, false);
            auto fs = fsItem(c.name, c.type);
            fs->setWritable(c.editable);
            child->setFsItem(fs);
            // The root already ends in a slash, so it is not doubled: WS1 under "/" becomes /WS1,
            // and L1 under "/WS1" becomes /WS1/L1.
            Core::FSFileRepresentation file(fs,
                                            (path == "/" ? "/" : path + "/").c_str() + QString::fromStdString(c.name));
            file.setType(Core::FileRepresentation::Directory);
            child->setFileRepresentation(file);
            if (c.syncable) {
                Core::NodeSyncInfo info;
                // The access values come from the child's name, such as tok-L1 and id-L1, so each
                // folder has its own.
                info.accessToken = QString::fromStdString("tok-" + c.name);
                info.nodeHost = "node.example";
                info.accessKey = QString::fromStdString("key-" + c.name);
                info.fileId = QString::fromStdString("id-" + c.name);
                child->setSyncInfo(info);
            }
            item->appendChild(child);
        }
        item->setLoaded(true);
        emit filesDiscovered(item);
        return 0;
    }

private:
    std::map<std::string, std::vector<Child>> m_tree;
};

// Links the pieces the worker looks up by itself: the sync module holding the task under the
// account's id, and the factory that hands out the scripted tree.
class FilesRoadTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        module.reset(new tasktest::TaskModule());
        Core::setSyncModuleFactory([this](auto, auto) { return module; });
        account = tasktest::filesAccount("Cloud");
        task.reset(new tavelamirra::SyncTask(QVariantMap{{"id", "T"}, {"account_id", account->id()}}));
        task->properties()->setLocaldir(dir("local"));
        module->tasks.insert(account->id(), task);
        // Each browse worker gets a copy of the tree as it is at that moment, so changes by a test
        // count if made before run().
        Core::setFileInfoGathererFactory([this](auto, auto, auto, bool) { return new TreeWorker(tree); });
    }
    void TearDown() override {
        // The factory captures this fixture, so it is removed before the fixture goes; a later
        // call would otherwise use a dead object.
        Core::setFileInfoGathererFactory(nullptr);
        module->tasks.clear();
        task.reset();
        AppFixture::TearDown();
    }
    // The direction is set on the task first and the map is taken from it, so worker and task
    // agree. The worker is returned after its run, and its results are ready to read.
    std::unique_ptr<Worker> run(int direction, const QList<RemoteSelection>& selections) {
        task->properties()->setDirection(direction);
        auto worker = std::make_unique<Worker>(task->properties()->values(), account, selections);
        worker->run();
        return worker;
    }
    // Sorted, so that the comparisons do not depend on the map's order of selections.
    QStringList remotes(const Worker& worker) {
        QStringList out;
        for (const RemoteSelection& s : worker.startSpecs().keys()) out.append(tavelamirra::selectionDir(s));
        out.sort();
        return out;
    }

    QSharedPointer<tasktest::TaskModule> module;
    std::shared_ptr<Core::Account> account;
    QSharedPointer<tavelamirra::SyncTask> task;
    // WS1 holds an editable link, a read-only link and an ordinary folder, and WS2 is empty. Links
    // are the shared folders that get sessions of their own; "plain" is covered by its workspace.
    std::map<std::string, std::vector<Child>> tree = {
        {"/", {{"WS1", "workspace"}, {"WS2", "workspace"}}},
        {"/WS1", {{"L1", "link"}, {"L2", "link", false}, {"plain", "folder"}}},
        {"/WS2", {}},
    };
};

TEST_F(FilesRoadTest, AccountBecomesItsWorkspacesAndTheirSharedFolders) {
    // The account selected and WS1 selected directly: WS1 only once.
    auto worker = run(SyncProperties::Pull, {selection("/"), selection("/WS1")});
    // "/" expands to both workspaces and these to their links, giving four specs. The plain folder
    // has none, and the read-only L2 is fine because this is a pull.
    EXPECT_EQ(QStringList({"/WS1", "/WS1/L1", "/WS1/L2", "/WS2"}), remotes(*worker));
    EXPECT_TRUE(worker->errors().isEmpty());
    for (auto it = worker->startSpecs().constBegin(); it != worker->startSpecs().constEnd(); ++it) {
        if (tavelamirra::selectionDir(it.key()) != "/WS1") continue;
        // Both links have a session of their own, so the workspace's session must leave them out
        // or their files would be synced twice.
        const QStringList excludes = it.value().value("exclude").toStringList();
        EXPECT_TRUE(excludes.contains("/L1/")) << excludes.join(",").toStdString();
        EXPECT_TRUE(excludes.contains("/L2/"));
    }
}

TEST_F(FilesRoadTest, IncludeListKeepsSharedFoldersOut) {
    auto worker = run(SyncProperties::Pull, {selection("/WS1", true, {"plain"})});
    // The include list names only "plain", so L1 and L2 are not wanted and must not come back as
    // separate sessions.
    EXPECT_EQ(QStringList({"/WS1"}), remotes(*worker));
}

TEST_F(FilesRoadTest, UploadIntoASharedFolderNeedsEdit) {
    auto push = run(SyncProperties::Push, {selection("/WS1")});
    // The read-only link costs only its own session: the workspace and L1 still get their specs,
    // and L2 turns into one error. The pull of the same tree below has no error.
    EXPECT_EQ(QStringList({"/WS1", "/WS1/L1"}), remotes(*push)) << remotes(*push).join(",").toStdString();
    ASSERT_EQ(1, push->errors().size()) << errorsOf(*push);
    const SyncError e = push->errors().values().first();
    EXPECT_EQ(93013, e.type());
    EXPECT_EQ("Permission denied to upload to /WS1/L2", e.message());
    auto pull = run(SyncProperties::Pull, {selection("/WS1")});
    EXPECT_TRUE(pull->errors().isEmpty());
}

TEST_F(FilesRoadTest, TransferSpecKeys) {
    Core::NodeSyncInfo info;
    info.accessToken = "tok";
    info.nodeHost = "node.example";
    info.accessKey = "ak";
    info.fileId = "fid";
    const node::TransferSpec push = SetupWorker::buildFilesTransferSpec(
        selection("/WS1"), "/l", "T", SyncProperties::Push, info, {{"target_rate_kbps", 500}});
    EXPECT_EQ("sync_upload", push.value("type").toString());
    ASSERT_EQ(1, push.paths().size());
    // For a push the source is the local root joined with the selection, "/l" plus "/WS1". The
    // destination is just "/", as the remote folder is given by the file id in the tags.
    EXPECT_EQ("/l/WS1", push.paths().first().source());
    EXPECT_EQ("/", push.paths().first().destination());
    const QVariantMap expected{
        {"name", "T"},
        {"destination_root", ""},
        {"token", "Bearer tok"},
        {"rate_policy_allowed", "fixed"},
        {"rate_policy", "fair"},
        {"target_rate_kbps", 500},
        {"min_rate_kbps", "0"},
        {"remote_host", "node.example"},
        {"remote_user", "xfer"},
        {"sshfp", ""},
        {"ssh_port", 33001},
        {"drex_port", 33001},
        {"http_fallback", "true"},
        {"http_fallback_port", "8443"},
    };
    // Checks only the listed keys, so further keys in the spec do not fail the test; the key is
    // printed to tell which one differs.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        EXPECT_EQ(it.value(), push.value(it.key())) << it.key().toStdString();
    // The identifiers sit three maps deep, and a missing level would give an empty string here,
    // which fails the comparison.
    EXPECT_EQ("fid", push.value("tags").toMap()["tavela"].toMap()["node"].toMap()["file_id"].toString());
    EXPECT_EQ("ak", push.value("tags").toMap()["tavela"].toMap()["node"].toMap()["access_key"].toString());
    const node::TransferSpec bidi =
        SetupWorker::buildFilesTransferSpec(selection("/WS1"), "/l", "T", SyncProperties::Bidi, info, {});
    // A two-way sync has the plain type "sync", and its source is the remote root, unlike the push
    // above, which has the local folder as its source.
    EXPECT_EQ("sync", bidi.value("type").toString());
    EXPECT_EQ("/", bidi.paths().first().source());
}

// ---------------------------------------------------------- the cleaning

class CleanTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        record();
        tavelamirra::SyncPaths::instance().setStateFolder(dir("var/sync"));
        local = dir("local");
        // Each folder holds a file, so a cleaning has to remove contents too. C exists on disk but
        // is not yet among the task's selections or sessions.
        for (const char* name : {"A", "B", "C"}) {
            ASSERT_TRUE(QDir().mkpath(local + "/" + name));
            QFile f(local + "/" + name + "/file");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        task.reset(new tavelamirra::SyncTask(QVariantMap{{"id", "T"}}));
        task->properties()->setActiveSessionRemoteSelection({selection("/A"), selection("/B")});
        // The sessions are made without an engine and are not started; they serve as entries in
        // the task's session table.
        for (const char* name : {"/A", "/B"})
            task->addSession(LocalRemotePair(local, name),
                             new tavelamirra::Session(nullptr, tasktest::startSpec("T", name)));
    }
    // Keeps the stored order, so the expected lists below are checked for order as well.
    QStringList active() {
        QStringList out;
        for (const RemoteSelection& s : task->properties()->activeSessionRemoteSelection())
            out.append(tavelamirra::selectionDir(s));
        return out;
    }
    QString local;
    std::unique_ptr<tavelamirra::SyncTask> task;
};

TEST_F(CleanTest, OnlyFoldersNoLongerSelectedGo) {
    const QList<RemoteSelection> previous = task->properties()->activeSessionRemoteSelection();
    // Previous is {A, B} and current is {B, C}, so only A has dropped out. Its folder and its
    // session go, and the task's active selections become the current list.
    EXPECT_TRUE(SetupWorker::cleanLocalDirectory(local, previous, {selection("/B"), selection("/C")}, task.get()));
    EXPECT_FALSE(QDir(local + "/A").exists());
    EXPECT_TRUE(QDir(local + "/B").exists());
    EXPECT_TRUE(QDir(local + "/C").exists());
    // C is selected now but gets no session here: the cleaning only takes sessions away, leaving
    // B's as the one entry.
    EXPECT_EQ(1, task->sessionTable().size());
    EXPECT_TRUE(task->sessionTable().contains(LocalRemotePair(local, "/B")));
    EXPECT_EQ(QStringList({"/B", "/C"}), active());

    // An empty current list changes nothing.
    EXPECT_FALSE(SetupWorker::cleanLocalDirectory(local, {selection("/B"), selection("/C")}, {}, task.get()));
    // Taken literally, an empty current list would mean that B and C are both deselected. It is
    // treated as nothing to do, with false as the result, so the folders are not wiped.
    EXPECT_TRUE(QDir(local + "/B").exists());
    EXPECT_EQ(QStringList({"/B", "/C"}), active());
}

TEST_F(CleanTest, RootAndClimbingSelectionsAreRefused) {
    ASSERT_TRUE(QDir().mkpath(dir("outside")));
    // Joined to the local folder, these lead to the folder itself, its parent or a sibling:
    // "/A/../.." climbs to the parent, and "/../outside" reaches the folder made above. Removing
    // any of them would destroy data beyond one selection.
    for (const char* bad : {"/", ".", "..", "/A/../..", "/../outside", ""}) {
        SCOPED_TRACE(bad);
        // The current list is not empty, so the early way out for empty lists does not apply and
        // the path check itself is tested. A refusal skips the selection, and the call still
        // returns true.
        EXPECT_TRUE(SetupWorker::cleanLocalDirectory(local, {selection(bad)}, {selection("/B")}, task.get()));
        EXPECT_TRUE(QDir(local + "/A").exists());
        EXPECT_TRUE(QDir(dir("outside")).exists());
        EXPECT_TRUE(QDir(local).exists());
    }
    EXPECT_TRUE(logged("refused to clean"));
}

}  // namespace
