// Every road on which the lock manager deletes or uploads for the user
// (check-in and the release after its upload, revert, the undoing of a
// check-out whose download failed, the check-outs a deleted item takes
// with it), each with the server refusing at each
// step and with twin names (one file name in two folders, one path given
// twice, a path that is not checked out beside one that is): nothing is
// uploaded that was not chosen, and no lock or copy goes whose step before
// did not succeed. On the lock fixture: a SQLite store on disk, the API
// stand-in as the Node server, and uploads run as the program runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "AsyncNodeInfoProvider.h"
#include "FileLocksHandler.h"
#include "locks_fixture.h"

using namespace lockstest;

namespace {

const std::string kA = "/ws/a/doc.txt";
const std::string kB = "/ws/b/doc.txt";
const std::string kDoc = "/ws/doc.txt";
const std::string kLockPath = "/node/files/f1/filelock";

class LockRoads;
struct Road;
void PrintTo(const Road& road, std::ostream* out);

struct Road {
    const char* name;
    // Refusals routed on the stand-in, before the user's step.
    std::function<void(LockRoads&)> arrange;
    // The user's step, as the local API or the file manager takes it.
    std::function<void(LockRoads&)> act;
    // What may go: the remote paths whose lock and copy are gone at the end.
    std::set<std::string> released;
    // What the server receives, by file name, from every upload.
    std::map<std::string, std::string> sent;
    // Nothing was refused, so the user is told nothing.
    bool quiet = false;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class LockRoads : public Locks, public ::testing::WithParamInterface<Road> {
public:
    // What the roads' steps reach.
    using Locks::file;
    using Locks::manager;
    using Locks::stub;
    using Locks::transfers;
    using Locks::tree;

    void SetUp() override {
        Locks::SetUp();
        tree->add("/ws/a", "ws-folder", "folder");
        tree->add("/ws/b", "ws-folder", "folder");
        // Twin names: doc.txt checked out in two folders, edited apart.
        checkedOut("EDIT-A", kA);
        checkedOut("EDIT-B", kB);
    }
    void refuse(const std::string& method, const std::string& path, int status) {
        stub->route(method, path, status, R"({"error": {"user_message": "refused"}})");
    }
    // The file manager deletes an item through the lock handler, the server
    // having deleted it.
    void deleteItem(const std::string& remote, const std::string& id) {
        ServiceLocator::registerInstance<FileLocksManager>(manager);
        ServiceLocator::registerInstance<Tavela::Node::NodeInfoCache>(std::make_shared<Tavela::Node::NodeInfoCache>());
        ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
        auto handler = std::make_shared<FileLocksHandler>();
        handler->setNext(tree);
        handler->del({tree->add(remote, id, "file")});
    }
    void checkIn(const std::vector<std::string>& remotes, bool revert = false) {
        std::vector<std::string> paths;
        for (const auto& remote : remotes) paths.push_back(local(remote));
        manager->checkin(paths, revert);
    }

protected:
    // Runs every upload started to its end as the program would, the server
    // keeping what each read.
    void runUploads() {
        if (transfers->failStart) return;  // the host started none of them
        for (size_t n = 1; n <= transfers->started.size(); ++n) {
            if (transfers->started[n - 1]->transferSpecs.at(0)->transferSpec->direction != "send") continue;
            auto run = upload(n);
            for (const auto& entry : run->received) ASSERT_TRUE(sent.emplace(entry).second) << entry.first;
            run->finish();
        }
    }
    std::map<std::string, std::string> sent;
    std::vector<std::string> told;
};

TEST_P(LockRoads, NothingGoesThatWasNotChosenOrWhoseStepBeforeFailed) {
    const Road& road = GetParam();
    if (road.arrange) road.arrange(*this);
    auto checkinSub =
        manager->checkinFailed.subscribe([&](std::shared_ptr<FileLock>, std::string m) { told.push_back(m); });
    try {
        road.act(*this);
    } catch (const AppError& e) {
        told.push_back(e.what());
    }
    ASSERT_NO_FATAL_FAILURE(runUploads());
    EXPECT_EQ(road.sent, sent);
    const std::map<std::string, std::string> edits{{kA, "EDIT-A"}, {kB, "EDIT-B"}};
    for (const auto& [remote, text] : edits) {
        const bool gone = road.released.count(remote) > 0;
        EXPECT_EQ(gone, manager->findStoredLock(remote) == nullptr) << remote;
        EXPECT_EQ(gone ? "" : text, read(local(remote))) << remote;
    }
    // A step that released nothing was refused aloud; nothing waits in the
    // store, and no download runs for a lock that is gone.
    if (road.released.empty() && !road.quiet) {
        EXPECT_FALSE(told.empty());
    }
    EXPECT_EQ(0u, pendingRecords());
    for (size_t n = 1; n <= transfers->started.size(); ++n) {
        if (transfers->started[n - 1]->transferSpecs.at(0)->transferSpec->direction != "receive") continue;
        const std::string id = "t" + std::to_string(n);
        const bool removed =
            std::find(transfers->removed.begin(), transfers->removed.end(), id) != transfers->removed.end();
        EXPECT_TRUE(removed || manager->findStoredLock(kDoc)) << id << " runs for a released lock";
    }
}

const Road kRoads[] = {
    {"CheckinOfOneTwin", nullptr, [](LockRoads& t) { t.checkIn({kA}); }, {kA}, {{"doc.txt", "EDIT-A"}}},
    {"CheckinOfOnePathGivenTwice",
     nullptr,
     [](LockRoads& t) {
         t.checkIn({kA, kA});
     },
     {kA},
     {{"doc.txt", "EDIT-A"}}},
    {"CheckinOfAPathNotCheckedOutBesideOneThatIs",
     [](LockRoads& t) { t.tree->add("/ws/a/plain.txt", "f9", "file"); },
     [](LockRoads& t) {
         t.checkIn({kA, "/ws/a/plain.txt"});
     },
     {},
     {}},
    {"CheckinOfAPathWithNoItem", nullptr, [](LockRoads& t) { t.checkIn({"/ws/a/gone.txt"}); }, {}, {}},
    {"CheckinWhoseLockReadIsRefused",
     [](LockRoads& t) { t.refuse("GET", kLockPath, 500); },
     [](LockRoads& t) { t.checkIn({kA}); },
     {},
     {}},
    {"CheckinWhoseLockIsGone",
     [](LockRoads& t) { t.refuse("GET", kLockPath, 404); },
     [](LockRoads& t) { t.checkIn({kA}); },
     {},
     {}},
    {"CheckinWhosePermissionReadIsRefused",
     [](LockRoads& t) { t.refuse("GET", "/node/files/ws-folder", 500); },
     [](LockRoads& t) { t.checkIn({kA}); },
     {},
     {}},
    {"CheckinWithoutWritePermission",
     [](LockRoads& t) {
         t.stub->route("GET", "/node/files/ws-folder", 200, R"({"id":"ws-folder","access_level":"view"})");
     },
     [](LockRoads& t) { t.checkIn({kA}); },
     {},
     {}},
    {"CheckinWhoseUploadCannotStart",
     [](LockRoads& t) { t.transfers->failStart = true; },
     [](LockRoads& t) { t.checkIn({kA}); },
     {},
     {}},
    {"CheckinWhoseReleaseIsRefused",
     [](LockRoads& t) { t.refuse("DELETE", kLockPath, 500); },
     [](LockRoads& t) { t.checkIn({kA}); },
     {},
     {{"doc.txt", "EDIT-A"}}},
    {"RevertOfOneTwin", nullptr, [](LockRoads& t) { t.checkIn({kA}, true); }, {kA}, {}},
    {"RevertWhileItsDownloadRuns",
     [](LockRoads& t) { ASSERT_EQ("t1", t.manager->checkoutRemoteFile(t.file, CheckoutOptions()).id); },
     [](LockRoads& t) { t.manager->revert(t.manager->findStoredLock(kDoc)); },
     {kDoc},
     {}},
    {"RevertRefusedByTheServer",
     [](LockRoads& t) { t.refuse("REVERT", kLockPath, 500); },
     [](LockRoads& t) { t.checkIn({kA}, true); },
     {},
     {}},
    {"RevertOfANewFileWhoseDeleteIsRefused",
     [](LockRoads& t) {
         auto lock = t.manager->findStoredLock(kA);
         lock->tags->isNewFile = true;
         t.manager->storeLock(lock);
         t.refuse("DELETE", "/node/files/f1", 500);
     },
     [](LockRoads& t) { t.manager->revert(t.manager->findStoredLock(kA)); },
     {},
     {}},
    // Another item of a checked-out file's name: its check-out stays.
    {"DeleteOfATwinOfACheckedOutFile", nullptr, [](LockRoads& t) { t.deleteItem(kA, "f2"); }, {}, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Roads, LockRoads, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// A check-out whose download failed for good: the download is removed, the
// server's lock released, the user told, and nothing stays pending; when
// the server refuses the release, the lock stays for a revert and the user
// is told that too.
struct FailedDownload {
    const char* name;
    int releaseStatus;
    bool lockKept;
};

void PrintTo(const FailedDownload& road, std::ostream* out) { *out << road.name; }

class FailedCheckout : public Locks, public ::testing::WithParamInterface<FailedDownload> {};

TEST_P(FailedCheckout, IsUndoneAndTold) {
    const FailedDownload& road = GetParam();
    stub->route("DELETE", kLockPath, road.releaseStatus, "");
    std::vector<std::string> told;
    auto sub = manager->checkoutFailed.subscribe([&](std::shared_ptr<FileLock>, std::string m) { told.push_back(m); });
    auto result = manager->checkoutRemoteFile(file, CheckoutOptions());
    ASSERT_EQ("t1", result.id);
    write(local("/ws/doc.txt"), "PARTIAL");
    transfers->failed("t1");
    EXPECT_EQ(std::vector<std::string>{"t1"}, transfers->removed);
    EXPECT_EQ(1u, count("DELETE", kLockPath));
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(0u, told[0].find("'doc.txt' could not be checked out: its download did not finish.")) << told[0];
    EXPECT_EQ(road.lockKept, manager->findStoredLock("/ws/doc.txt") != nullptr);
    EXPECT_EQ(0u, pendingRecords());
    // A failure that repeats tells nothing twice.
    transfers->failed("t1");
    EXPECT_EQ(1u, told.size());
}

INSTANTIATE_TEST_SUITE_P(Roads, FailedCheckout,
                         ::testing::Values(FailedDownload{"Released", 204, false},
                                           FailedDownload{"ReleaseRefused", 500, true}),
                         [](const ::testing::TestParamInfo<FailedDownload>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
