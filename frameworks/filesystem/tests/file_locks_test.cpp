// The lock manager on a SQLite file, against the loopback API stand-in and a
// recording transfer manager: the lock table and its events, check-out with
// and without download, check-in with its checks, revert, release, move,
// and the cases where server answers or names try to reach outside the
// local cache folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "ChildProcess.h"
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "LogCapture.h"
#include "Promise.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "TransferBuilder.h"
#include "lock_test_support.h"
#include "locks_fixture.h"
#include "node/NodeApi.h"

// The fixture's names (the file system's, the stand-in's, fs).
using namespace lockstest;

TEST_F(Locks, ToRemotePathInsideOutsideAndLookAlike) {
    const std::string root = manager->cacheRoot();
    EXPECT_EQ(home.path() + "/.tavela/localcache", root);
    EXPECT_EQ("/a/b.txt", manager->toRemotePath(root + "/a/b.txt"));
    for (const std::string& outside :
         {home.path() + "/a/b.txt", root + "2/a.txt", root, root + "/../x.txt", std::string("/etc/passwd")})
        expectAppError([&] { manager->toRemotePath(outside); }, 22, "Path is not in local cache");
}

TEST_F(Locks, StoreEventsAndPrefixOnTheSeparator) {
    std::vector<std::string> added, removed;
    auto a = manager->lockAdded.subscribe([&](std::shared_ptr<FileLock> l) { added.push_back(l->tags->remotePath); });
    auto r =
        manager->lockRemoved.subscribe([&](std::shared_ptr<FileLock> l) { removed.push_back(l->tags->remotePath); });
    EXPECT_TRUE(manager->getLocks().empty());
    for (const std::string p : {"/ws/doc", "/ws/doc/x.txt", "/ws/document.txt"}) manager->addLock(storedLock(p, true));
    EXPECT_EQ(3u, added.size());
    EXPECT_EQ(3u, FileLocksManager().getLocks().size());  // a second manager reads them from the file

    manager->forgetLocksOf("/ws/doc", "f1");
    EXPECT_EQ(2u, removed.size());
    ASSERT_EQ(1u, manager->getLocks().size());
    EXPECT_EQ("/ws/document.txt", manager->getLocks()[0]->tags->remotePath);

    // A lock whose record is gone still leaves the map with its event.
    auto ghost = storedLock("/ws/ghost.txt", true);
    manager->removeLockFromDb(ghost);
    EXPECT_EQ("/ws/ghost.txt", removed.back());
}

TEST_F(Locks, CheckoutDownloadsAndCompletionMarksTheRecord) {
    std::vector<std::string> changed;
    auto c = manager->lockChanged.subscribe([&](std::shared_ptr<FileLock> l) { changed.push_back(l->tags->uuid); });
    CheckoutOptions options;
    options.withDialogs = true;
    options.openAfterDownload = true;
    auto result = manager->checkoutRemoteFile(file, options);
    ASSERT_TRUE(result.lock);
    EXPECT_EQ("t1", result.id);
    EXPECT_EQ(1u, count("POST", "/node/files/f1/filelock"));
    ASSERT_EQ(1u, transfers->started.size());
    auto& wrapper = transfers->started[0]->transferSpecs[0];
    EXPECT_EQ("receive", wrapper->transferSpec->direction);
    EXPECT_EQ("doc.txt", wrapper->transferSpec->paths[0]->source);
    EXPECT_EQ(local("/ws/doc.txt"), wrapper->transferSpec->paths[0]->destination);
    EXPECT_EQ(local("/ws/doc.txt"), wrapper->tavelaConnectSettings->openPath);
    EXPECT_TRUE(wrapper->tavelaConnectSettings->allowDialogs);
    // Written where the lock expects the copy, not below the download folder.
    EXPECT_TRUE(wrapper->tavelaConnectSettings->useAbsoluteDestinationPath);
    EXPECT_EQ(file->fileLock(), result.lock);

    // Check-in before the download completed is refused.
    expectAppError([&] { manager->checkin(result.lock, false); }, 5, "Download has not completed.");

    // A repeated check-out is refused before any server call.
    const size_t before = stub->requests().size();
    expectAppError([&] { manager->checkoutRemoteFile(file, options); }, 0,
                   "Item is already checked out locally. See 'My Checkouts' to view local changes.");
    EXPECT_EQ(before, stub->requests().size());

    transfers->transferCompletedEvent.fire("t1");
    ASSERT_EQ(1u, changed.size());
    EXPECT_TRUE(manager->getLock(result.lock->tags->uuid)->tags->transferCompleted);
}

TEST_F(Locks, ARestartDoesNotStrandThePendingDownload) {
    auto result = manager->checkoutRemoteFile(file, CheckoutOptions());
    ASSERT_EQ("t1", result.id);
    const std::string key = result.lock->tags->uuid;
    // The program restarts; the transfer completes afterwards.
    manager.reset();
    auto restarted = std::make_shared<FileLocksManager>();
    restarted->connectTransferManager();
    transfers->transferCompletedEvent.fire("t1");
    EXPECT_TRUE(restarted->getLock(key)->tags->transferCompleted);
}

TEST_F(Locks, SkipDownloadAndNoTransferManager) {
    CheckoutOptions skip;
    skip.skipDownload = true;
    auto result = manager->checkoutRemoteFile(file, skip);
    EXPECT_TRUE(result.id.empty());
    EXPECT_TRUE(result.future.isReady());
    EXPECT_EQ("", result.future.get());
    EXPECT_TRUE(result.lock->tags->transferCompleted);
    EXPECT_TRUE(transfers->started.empty());

    // Without a transfer manager the lock is stored and the download fails.
    ServiceLocator::registerInstance<ITransferManager>(nullptr);
    auto fresh = std::make_shared<FileLocksManager>();
    auto other = tree->add("/ws/other.txt", "f1", "file");
    auto failed = fresh->checkoutRemoteFile(other, CheckoutOptions());
    EXPECT_FALSE(failed.lock->tags->transferCompleted);
    try {
        failed.future.get();
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_STREQ("Transfer failed.", e.what());
    }
    EXPECT_TRUE(fresh->findLockByRemotePath("/ws/other.txt"));
}

TEST_F(Locks, CheckinChecksFailClosedAndNothingIsUploaded) {
    struct Case {
        std::string what;
        StubAnswer lockAnswer;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"lock gone", locksAnswer(404), 403, "You no longer have a lock on 'doc.txt'"},
        {"server error", locksAnswer(500), 5, "Unable to verify the lock on 'doc.txt'."},
        {"someone else's lock", locksAnswer(200, R"({"file_id":"f1","created_by_id":"u2"})"), 403,
         "You no longer have a lock on 'doc.txt'"},
    };
    auto lock = storedLock("/ws/doc.txt", true);
    manager->addLock(lock);
    for (const Case& c : cases) {
        stub->route("GET", "/node/files/f1/filelock", {c.lockAnswer});
        expectAppError([&] { manager->checkin(lock, false); }, c.code, c.message);
    }
    stub->route("GET", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
    stub->route("GET", "/node/files/ws-folder", 200, R"({"id":"ws-folder","access_level":"view"})");
    expectAppError([&] { manager->checkin(lock, false); }, 5, "You no longer have permission to write to the folder.");
    stub->route("GET", "/node/files/ws-folder", 503, "{}");
    expectAppError([&] { manager->checkin(lock, false); }, 5, "Unable to verify write permission to the folder.");
    EXPECT_TRUE(transfers->started.empty());
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/doc.txt"));
}

TEST_F(Locks, CheckinOfTwoFilesIsOneUploadAndReleasesOnCompletion) {
    auto second = tree->add("/ws/b.txt", "f1", "file");
    auto l1 = storedLock("/ws/doc.txt", true);
    auto l2 = storedLock("/ws/b.txt", true);
    manager->addLock(l1);
    manager->addLock(l2);
    file->setFileLock(l1);
    second->setFileLock(l2);
    write(local("/ws/doc.txt"));
    write(local("/ws/b.txt"));
    manager->checkin({local("/ws/doc.txt"), local("/ws/b.txt")}, false);
    ASSERT_EQ(1u, transfers->started.size());
    auto& wrapper = transfers->started[0]->transferSpecs[0];
    EXPECT_EQ(2u, wrapper->transferSpec->paths.size());
    EXPECT_EQ("send", wrapper->transferSpec->direction);
    // The release deletes the copies, after comparing them; never the transfer.
    EXPECT_FALSE(wrapper->tavelaConnectSettings->deleteUploadFilesOnComplete);
    EXPECT_EQ(2u, manager->getLocks().size());

    transfers->transferCompletedEvent.fire("t1");
    EXPECT_TRUE(manager->getLocks().empty());
    EXPECT_EQ(2u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_FALSE(fs::exists(local("/ws/doc.txt")));
    EXPECT_FALSE(fs::exists(local("/ws/b.txt")));
}

TEST_F(Locks, RevertOfANewFileAndARefusedRevert) {
    stub->route("POST", "/node/files/new-n.txt/filelock", 200, R"({"file_id":"new-n.txt"})");
    stub->route("REVERT", "/node/files/new-n.txt/filelock", 204, "");
    stub->route("DELETE", "/node/files/new-n.txt", 204, "");
    auto parent = tree->byPath["/ws"];
    auto lock = manager->checkoutNewFile(parent, "n.txt");
    EXPECT_TRUE(lock->tags->isNewFile);
    EXPECT_EQ("new-n.txt", lock->fileId);
    EXPECT_EQ("u1", lock->createdById);
    // A second registration gives the same lock and calls nothing.
    const size_t before = stub->requests().size();
    EXPECT_EQ(lock, manager->checkoutNewFile(parent, "n.txt"));
    EXPECT_EQ(before, stub->requests().size());

    write(local("/ws/n.txt"));
    manager->revert(lock);
    EXPECT_EQ(1u, count("REVERT", "/node/files/new-n.txt/filelock"));
    EXPECT_EQ(1u, count("DELETE", "/node/files/new-n.txt"));
    EXPECT_FALSE(fs::exists(local("/ws/n.txt")));
    EXPECT_FALSE(manager->findLockByRemotePath("/ws/n.txt"));

    // The server refuses: the record and the user's file stay.
    auto kept = storedLock("/ws/doc.txt", true);
    manager->addLock(kept);
    write(local("/ws/doc.txt"));
    stub->route("REVERT", "/node/files/f1/filelock", 500, "{}");
    EXPECT_THROW(manager->revert(kept), AppError);
    EXPECT_TRUE(fs::exists(local("/ws/doc.txt")));
    EXPECT_TRUE(manager->getLock(kept->tags->uuid));
}

TEST_F(Locks, AFailedServerCreationKeepsTheLocalLockAndReportsTheError) {
    tree->failMkfile = true;
    auto parent = tree->byPath["/ws"];
    EXPECT_THROW(manager->checkoutNewFile(parent, "x.txt"), AppError);
    auto lock = manager->findLockByRemotePath("/ws/x.txt");
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->tags->isNewFile);
    EXPECT_EQ(36u, lock->fileId.size());  // still its UUID
}

TEST_F(Locks, TwoMovesKeepTheFirstOriginalPath) {
    auto lock = storedLock("/ws/doc.txt", true);
    manager->addLock(lock);
    auto parent = tree->byPath["/ws"];
    manager->move(lock, parent, "renamed.txt");
    manager->move(lock, parent, "again.txt");
    auto stored = manager->getLock(lock->tags->uuid);
    ASSERT_TRUE(stored);
    EXPECT_EQ("/ws/doc.txt", stored->tags->originalPath);
    EXPECT_EQ("/ws/again.txt", stored->tags->remotePath);
    EXPECT_EQ(local("/ws/again.txt"), stored->tags->localPath);
    EXPECT_EQ(1u, manager->getLocks().size());
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/again.txt"));
}

TEST_F(Locks, NamesAndServerTagsCannotReachOutsideTheCache) {
    auto parent = tree->byPath["/ws"];
    const size_t before = stub->requests().size();
    for (const std::string& bad : std::vector<std::string>{"..", ".", "", "a/b", std::string("x\0y", 3)})
        expectAppError([&] { manager->checkoutNewFile(parent, bad); }, 22, "Invalid file name");
    auto escaping = tree->add("/ws/../../outside.txt", "f1", "file");
    expectAppError([&] { manager->checkoutRemoteFile(escaping, CheckoutOptions()); }, 22, "Invalid remote path");
    EXPECT_EQ(before, stub->requests().size());
    EXPECT_TRUE(manager->getLocks().empty());

    // The server's answer names a file outside the cache: it is ignored.
    const std::string victim = home.path() + "/victim.txt";
    write(victim);
    stub->route("POST", "/node/files/f1/filelock", 200,
                R"({"file_id":"f1","created_by_id":"u1","tags":{"local_path":")" + victim +
                    R"(","remote_path":"/../../victim.txt"}})");
    CheckoutOptions skip;
    skip.skipDownload = true;
    auto result = manager->checkoutRemoteFile(file, skip);
    EXPECT_EQ("/ws/doc.txt", result.lock->tags->remotePath);
    EXPECT_EQ(local("/ws/doc.txt"), result.lock->tags->localPath);
    manager->revert(result.lock);
    EXPECT_TRUE(fs::exists(victim));

    // A link inside the cache that points outside is not followed.
    const std::string outsideDir = home.path() + "/elsewhere";
    fs::create_directories(outsideDir);
    write(outsideDir + "/doc.txt");
    fs::create_directories(manager->cacheRoot());
    fs::create_directory_symlink(outsideDir, local("/ln"));
    auto linked = storedLock("/ln/doc.txt", true);
    manager->addLock(linked);
    manager->removeLockedFiles(linked);
    EXPECT_TRUE(fs::exists(outsideDir + "/doc.txt"));
}

TEST_F(Locks, AFailureAfterTheServerLockGivesItBack) {
    // The download cannot be built (the parent's account is unknown): the
    // server lock is released and nothing is stored.
    tree->byPath["/ws"]->m_accountId = "ghost";
    expectAppError([&] { manager->checkoutRemoteFile(file, CheckoutOptions()); }, 22, "Invalid account");
    EXPECT_EQ(1u, count("POST", "/node/files/f1/filelock"));
    EXPECT_EQ(1u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_TRUE(manager->getLocks().empty());
    EXPECT_FALSE(file->fileLock());
}

// ---- a check-in loses no edit ----

TEST_F(Locks, AnEditSavedDuringTheUploadKeepsTheCopyAndTheLock) {
    std::vector<std::string> told;
    auto sub = manager->checkinFailed.subscribe(
        [&](std::shared_ptr<FileLock> l, std::string message) { told.push_back(l->tags->name + ": " + message); });
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    auto first = upload(1);
    // An editor's autosave after the upload read the file: same length.
    write(local("/ws/doc.txt"), "EDIT-2");
    first->finish();
    EXPECT_EQ("EDIT-1", first->received["doc.txt"]);
    EXPECT_EQ("EDIT-2", read(local("/ws/doc.txt")));
    EXPECT_TRUE(manager->getLock(lock->tags->uuid));
    EXPECT_EQ(0u, count("DELETE", "/node/files/f1/filelock"));
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(
        "doc.txt: 'doc.txt' changed while it was being checked in. Your changes were kept and the file is still "
        "checked out: check it in again to upload them.",
        told[0]);
    EXPECT_EQ(0u, pendingRecords());

    // Checked in again, unchanged during its upload: released and removed.
    manager->checkin(lock, false);
    auto second = upload(2);
    second->finish();
    EXPECT_EQ("EDIT-2", second->received["doc.txt"]);
    EXPECT_FALSE(fs::exists(local("/ws/doc.txt")));
    EXPECT_FALSE(manager->getLock(lock->tags->uuid));
    EXPECT_EQ(1u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_EQ(1u, told.size());
}

TEST_F(Locks, ASecondCheckinWhileTheFirstUploadsIsRefusedAndTheNewestEditSurvives) {
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    auto slow = upload(1);
    write(local("/ws/doc.txt"), "EDIT-2-LATEST");
    const std::string refusal = "'doc.txt' is still being checked in. Check it in again once that upload has finished.";
    expectAppError([&] { manager->checkin(lock, false); }, 409, refusal);
    // The list form, as the local API calls it, and a restart in between.
    expectAppError([&] { manager->checkin({local("/ws/doc.txt")}, false); }, 409, refusal);
    manager.reset();
    manager = std::make_shared<FileLocksManager>();
    manager->connectTransferManager();
    expectAppError([&] { manager->checkin(lock, false); }, 409, refusal);
    EXPECT_EQ(1u, transfers->started.size());

    slow->finish();
    EXPECT_EQ("EDIT-1", slow->received["doc.txt"]);
    EXPECT_EQ("EDIT-2-LATEST", read(local("/ws/doc.txt")));
    EXPECT_EQ(0u, count("DELETE", "/node/files/f1/filelock"));
    // Now the newest edit goes up and the release follows it.
    manager->checkin(lock, false);
    auto last = upload(2);
    last->finish();
    EXPECT_EQ("EDIT-2-LATEST", last->received["doc.txt"]);
    EXPECT_FALSE(fs::exists(local("/ws/doc.txt")));
    EXPECT_EQ(1u, count("DELETE", "/node/files/f1/filelock"));
}

TEST_F(Locks, ARevertOfAStoppedUploadLeavesNothingForItsEnd) {
    std::vector<std::string> told;
    auto sub = manager->checkinFailed.subscribe([&](std::shared_ptr<FileLock>, std::string m) { told.push_back(m); });
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    auto running = upload(1);
    // The user stops it, then reverts: the stopped upload is removed first.
    transfers->setPhase("t1", ITransferManager::Phase::Halted);
    manager->revert(lock);
    EXPECT_EQ((std::vector<std::string>{"t1"}), transfers->removed);
    EXPECT_EQ(1u, count("REVERT", "/node/files/f1/filelock"));
    // Checked out afresh before the old upload's end is heard: its copy is
    // not touched.
    auto again = checkedOut("NEW-CHECKOUT");
    running->finish();
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(0u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_EQ("NEW-CHECKOUT", read(local("/ws/doc.txt")));
    EXPECT_TRUE(manager->getLock(again->tags->uuid));
}

TEST_F(Locks, ARefusedCheckinCanBeRepeatedAtOnce) {
    // A check-in that fails its checks, or has no transfer to run, leaves the
    // lock free for the next one.
    auto lock = checkedOut("EDIT-1");
    stub->route("GET", "/node/files/f1/filelock", {locksAnswer(500)});
    expectAppError([&] { manager->checkin(lock, false); }, 5, "Unable to verify the lock on 'doc.txt'.");
    stub->route("GET", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
    ServiceLocator::registerInstance<ITransferManager>(nullptr);
    auto without = std::make_shared<FileLocksManager>();
    without->checkin(lock, false);
    without->checkin(lock, false);
    EXPECT_TRUE(transfers->started.empty());
    without.reset();
    ServiceLocator::registerInstance<ITransferManager>(transfers);
    manager->checkin(lock, false);
    EXPECT_EQ(1u, transfers->started.size());
}

TEST_F(Locks, TwoCheckoutsOfOneFileAtOnceTakeOneLock) {
    stub->route("POST", "/node/files/f1/filelock",
                {StubAnswer{200, R"({"file_id":"f1","created_by_id":"u1"})", {}, 0, false, true}});
    CheckoutOptions skip;
    skip.skipDownload = true;
    std::vector<std::string> outcomes(2);
    const auto checkOut = [&](size_t n) {
        return std::thread([&, n] {
            try {
                manager->checkoutRemoteFile(file, skip);
                outcomes[n] = "ok";
            } catch (const std::exception& e) {
                outcomes[n] = e.what();
            }
        });
    };
    std::thread first = checkOut(0);
    // The first holds the server's answer; the second comes meanwhile.
    EXPECT_TRUE(tvtest::waitFor([&] { return count("POST", "/node/files/f1/filelock") == 1; }));
    std::thread second = checkOut(1);
    // Gives the second the time to pass where today's test stood; the outcome
    // does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stub->release();
    first.join();
    second.join();
    EXPECT_EQ("ok", outcomes[0]);
    EXPECT_EQ("Item is already checked out locally. See 'My Checkouts' to view local changes.", outcomes[1]);
    EXPECT_EQ(1u, count("POST", "/node/files/f1/filelock"));
    EXPECT_EQ(1u, manager->getLocks().size());
}

// ---- the pending transfers ----

TEST_F(Locks, ACheckinPendingAtARestartIsFinishedByTheNextRun) {
    struct Case {
        const char* remote;
        const char* editAfterRestart;  // null: none
        bool released;
    };
    const std::vector<Case> cases = {
        {"/ws/unchanged.txt", nullptr, true},
        {"/ws/edited-while-down.txt", "EDIT-2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        auto lock = checkedOut("EDIT-1", c.remote);
        manager->checkin(lock, false);
        const std::string id = "t" + std::to_string(transfers->started.size());
        const size_t releases = count("DELETE", "/node/files/f1/filelock");
        const std::string copy = local(c.remote);
        manager.reset();
        if (c.editAfterRestart) write(copy, c.editAfterRestart);
        manager = std::make_shared<FileLocksManager>();
        manager->connectTransferManager();
        transfers->transferCompletedEvent.fire(id);
        EXPECT_EQ(!c.released, fs::exists(local(c.remote)));
        EXPECT_EQ(!c.released, static_cast<bool>(manager->getLock(lock->tags->uuid)));
        EXPECT_EQ(c.released ? 1u : 0u, count("DELETE", "/node/files/f1/filelock") - releases);
        EXPECT_EQ(0u, pendingRecords());
    }
}

TEST_F(Locks, AFailedTransferStaysPendingAndARemovedOneIsGivenUp) {
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    EXPECT_EQ(1u, pendingRecords());
    upload(1, false)->finish();
    // Failed for good, it may still be resumed: it stays, across a restart.
    EXPECT_EQ(1u, pendingRecords());
    EXPECT_EQ("EDIT-1", read(local("/ws/doc.txt")));
    manager.reset();
    manager = std::make_shared<FileLocksManager>();
    manager->connectTransferManager();
    EXPECT_EQ(1u, pendingRecords());
    // A new check-in takes its place: the failed one is removed first.
    manager->checkin(lock, false);
    EXPECT_EQ((std::vector<std::string>{"t1"}), transfers->removed);
    upload(2)->finish();
    EXPECT_EQ(0u, pendingRecords());
    EXPECT_FALSE(manager->getLock(lock->tags->uuid));

    // A check-in whose transfer the user removes: the lock is free again.
    auto second = checkedOut("EDIT-1");
    manager->checkin(second, false);
    transfers->transferRemovedEvent.fire("t3");
    EXPECT_EQ(0u, pendingRecords());
    manager->checkin(second, false);
    EXPECT_EQ(4u, transfers->started.size());

    // A download that failed for good is no check-in: it is removed and its
    // check-out undone, so nothing of it stays pending.
    auto other = tree->add("/ws/other.txt", "f1", "file");
    auto result = manager->checkoutRemoteFile(other, CheckoutOptions());
    EXPECT_EQ(2u, pendingRecords());
    transfers->failed(result.id);
    EXPECT_EQ(1u, pendingRecords());
    EXPECT_EQ(result.id, transfers->removed.back());
    EXPECT_FALSE(manager->getLock(result.lock->tags->uuid));
    transfers->transferRemovedEvent.fire(result.id);
    EXPECT_EQ(1u, pendingRecords());
}

TEST_F(Locks, ATransferThatFailsAndIsRetriedStillFinishes) {
    // The program retries a failed transfer under its id.
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    transfers->transferStatusChangedEvent.fire("t1", "failed");
    transfers->transferCompletedEvent.fire("t1");
    EXPECT_FALSE(manager->getLock(lock->tags->uuid));
    EXPECT_FALSE(fs::exists(local("/ws/doc.txt")));

    auto result = manager->checkoutRemoteFile(file, CheckoutOptions());
    transfers->transferStatusChangedEvent.fire(result.id, "failed");
    transfers->transferCompletedEvent.fire(result.id);
    EXPECT_TRUE(manager->getLock(result.lock->tags->uuid)->tags->transferCompleted);
    EXPECT_EQ(0u, pendingRecords());
}

TEST_F(Locks, AReleaseTheServerRefusesAfterTheUploadIsToldToTheUser) {
    std::vector<std::string> told;
    auto sub = manager->checkinFailed.subscribe(
        [&](std::shared_ptr<FileLock>, std::string message) { told.push_back(message); });
    auto lock = checkedOut("EDIT-1");
    stub->route("DELETE", "/node/files/f1/filelock", 500, "{}");
    manager->checkin(lock, false);
    upload(1)->finish();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ("The server did not release the lock on 'doc.txt'. The file was uploaded and is still checked out.",
              told[0]);
    EXPECT_TRUE(manager->getLock(lock->tags->uuid));
    EXPECT_EQ("EDIT-1", read(local("/ws/doc.txt")));
}

TEST_F(Locks, PendingEntriesAreKnownTypes) {
    LogCapture trace(2, 1);
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    manager->checkoutRemoteFile(tree->add("/ws/other.txt", "f1", "file"), CheckoutOptions());
    FileLocksManager restarted;
    EXPECT_EQ(0, trace.Count("Type is not registered with SerializationRegistry")) << trace.Text();
}

// ---- check-ins crossed by retries, stops, reverts and restarts ----

TEST_F(Locks, AnEarlierUploadThatMayStillRunKeepsANewerCheckinOut) {
    using Phase = ITransferManager::Phase;
    struct Case {
        const char* what;
        Phase earlier;      // the first upload after its failure or stop
        bool removable;     // whether the program removes it when asked
        bool refused;       // the second check-in is refused
        const char* error;  // its message
    };
    const std::vector<Case> cases = {
        {"a retry on its way", Phase::Active, true, true,
         "'doc.txt' is still being checked in. Check it in again once that upload has finished."},
        {"failed for good", Phase::Halted, true, false, ""},
        {"stopped, not removable", Phase::Halted, false, true,
         "'doc.txt' has an earlier upload that was stopped or failed. Resume it, or remove it in Transfers, and "
         "then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transfers->removable = c.removable;
        transfers->removed.clear();
        auto lock = checkedOut("V1");
        manager->checkin(lock, false);
        const std::string first = "t" + std::to_string(transfers->started.size());
        transfers->failed(first, c.earlier);
        write(local("/ws/doc.txt"), "V2-NEWER");
        if (c.refused) {
            expectAppError([&] { manager->checkin(lock, false); }, 409, c.error);
            EXPECT_TRUE(transfers->removed.empty());
            // The earlier upload ends: what it sent was V1, the newer copy stays.
            transfers->finished(first);
            EXPECT_EQ("V2-NEWER", read(local("/ws/doc.txt")));
            EXPECT_TRUE(manager->getLock(lock->tags->uuid));
            manager->checkin(lock, false);
        } else {
            manager->checkin(lock, false);
            EXPECT_EQ((std::vector<std::string>{first}), transfers->removed);
        }
        // The newest edit is what goes up last, and the release follows it.
        auto last = upload(transfers->started.size());
        last->finish();
        EXPECT_EQ("V2-NEWER", last->received["doc.txt"]);
        EXPECT_FALSE(manager->getLock(lock->tags->uuid));
        EXPECT_EQ(0u, pendingRecords());
    }
}

TEST_F(Locks, ARevertWhileTheUploadMayStillRunIsRefused) {
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    auto running = upload(1);
    for (bool listForm : {false, true}) {
        SCOPED_TRACE(listForm ? "list form" : "lock form");
        expectAppError(
            [&] {
                if (listForm)
                    manager->checkin({local("/ws/doc.txt")}, true);
                else
                    manager->revert(lock);
            },
            409, "'doc.txt' is still being checked in. Stop its upload in Transfers before you revert it.");
    }
    EXPECT_EQ(0u, count("REVERT", "/node/files/f1/filelock"));
    EXPECT_EQ("EDIT-1", read(local("/ws/doc.txt")));
    running->finish();
    EXPECT_FALSE(manager->getLock(lock->tags->uuid));
}

TEST_F(Locks, ACheckinIsSettledFromItsTransfersStateNotOnlyFromAnEvent) {
    using Phase = ITransferManager::Phase;
    struct Case {
        const char* what;
        bool failedFirst;    // the upload failed once before the restart
        bool eventAfter;     // a completion event comes after the restart
        Phase atStart;       // the phase the transfer has at the restart
        const char* status;  // a status change heard after the restart; null none
        bool released;
    };
    const std::vector<Case> cases = {
        {"failed, retried after a restart", true, true, Phase::Active, nullptr, true},
        {"failed, finished while the program was down", true, false, Phase::Finished, nullptr, true},
        {"finished, the event missed", false, false, Phase::Finished, nullptr, true},
        {"finished, heard as a status change", false, false, Phase::Active, "finished", true},
        {"removed while the program was down", true, false, Phase::Gone, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto lock = checkedOut("EDIT-1");
        manager->checkin(lock, false);
        const std::string id = "t" + std::to_string(transfers->started.size());
        if (c.failedFirst) transfers->failed(id, Phase::Active);
        manager.reset();
        transfers->setPhase(id, c.atStart);
        manager = std::make_shared<FileLocksManager>();
        manager->connectTransferManager();
        if (c.status) {
            transfers->setPhase(id, Phase::Finished);
            transfers->transferStatusChangedEvent.fire(id, c.status);
        }
        if (c.eventAfter) transfers->finished(id);
        EXPECT_EQ(!c.released, static_cast<bool>(manager->getLock(lock->tags->uuid)));
        EXPECT_EQ(!c.released, fs::exists(local("/ws/doc.txt")));
        EXPECT_EQ(0u, pendingRecords());
        // Nothing is left to block the next check-in of the file.
        if (!c.released) {
            manager->checkin(lock, false);
            transfers->finished("t" + std::to_string(transfers->started.size()));
            EXPECT_FALSE(manager->getLock(lock->tags->uuid));
        }
        fs::remove_all(manager->snapshotRoot());
    }
}

TEST_F(Locks, TheUploadSendsTheCopyAsItWasAtCheckin) {
    std::vector<std::string> told;
    auto sub = manager->checkinFailed.subscribe([&](std::shared_ptr<FileLock>, std::string m) { told.push_back(m); });
    auto lock = checkedOut("B-first-version");
    manager->checkin(lock, false);
    // Saved again before the upload has read a byte.
    write(local("/ws/doc.txt"), "B-EDIT4-second-version-saved-during-upload");
    auto sending = upload(1);
    sending->finish();
    EXPECT_EQ("B-first-version", sending->received["doc.txt"]);
    // The newer edit stays checked out, and the user is told.
    EXPECT_EQ("B-EDIT4-second-version-saved-during-upload", read(local("/ws/doc.txt")));
    EXPECT_TRUE(manager->getLock(lock->tags->uuid));
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos, told[0].find("changed while it was being checked in")) << told[0];
    // The snapshot goes with its check-in.
    EXPECT_TRUE(fs::is_empty(manager->snapshotRoot()));
}

TEST_F(Locks, AMissingLocalCopyIsSaidAndBlocksNothing) {
    auto lock = checkedOut("EDIT-1");
    fs::rename(local("/ws/doc.txt"), local("/ws/renamed.txt"));
    expectAppError([&] { manager->checkin(lock, false); }, 5,
                   "The local copy of 'doc.txt' is missing, so it was not checked in. It was expected at " +
                       local("/ws/doc.txt") + ".");
    EXPECT_TRUE(transfers->started.empty());
    fs::rename(local("/ws/renamed.txt"), local("/ws/doc.txt"));
    manager->checkin(lock, false);
    EXPECT_EQ(1u, transfers->started.size());
}

TEST_F(Locks, TheServersReasonForARefusedLockIsPassedOn) {
    struct Case {
        int status;
        const char* body;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {409, R"({"error":{"code":409,"user_message":"b.txt is checked out by Bob Other"}})",
         "b.txt is checked out by Bob Other"},
        {403, R"({"error":{"code":403,"user_message":"You may not lock files here"}})", "You may not lock files here"},
        {409, R"({"user_message":"locked at the top"})", "locked at the top"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        stub->route("POST", "/node/files/f1/filelock", c.status, c.body);
        try {
            manager->checkoutRemoteFile(file, CheckoutOptions());
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(c.status, e.code());
            EXPECT_STREQ(c.shown, e.what());
        }
        EXPECT_TRUE(manager->getLocks().empty());
    }
}

TEST_F(Locks, ACheckoutIsRecordedBeforeTheServerIsAskedAndUndoneWhole) {
    stub->route("POST", "/node/files/f1/filelock",
                {StubAnswer{200, R"({"file_id":"f1","created_by_id":"u1"})", {}, 0, false, true}});
    CheckoutOptions skip;
    skip.skipDownload = true;
    std::thread checkingOut([&] { manager->checkoutRemoteFile(file, skip); });
    EXPECT_TRUE(tvtest::waitFor([&] { return count("POST", "/node/files/f1/filelock") == 1; }));
    // While the server answers, a process that ended here would leave a
    // check-out the table (and so My Checkouts) knows of.
    auto other = std::make_shared<FileLocksManager>();
    EXPECT_TRUE(other->findStoredLock("/ws/doc.txt"));
    stub->release();
    checkingOut.join();
    auto kept = other->findStoredLock("/ws/doc.txt");
    ASSERT_TRUE(kept);
    EXPECT_EQ("u1", kept->createdById);
    manager->releaseLock(kept, true);

    // A download that cannot be started: the lock is given back and the
    // record goes with it.
    stub->route("POST", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
    transfers->failStart = true;
    EXPECT_THROW(manager->checkoutRemoteFile(file, CheckoutOptions()), std::exception);
    EXPECT_EQ(1u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_FALSE(other->findStoredLock("/ws/doc.txt"));
}

TEST_F(Locks, TwoProcessesOverOneLockTableAgreeOnTheLocks) {
    // The program's manager and the file manager's own, over one store.
    CheckoutOptions skip;
    skip.skipDownload = true;
    auto taken = manager->checkoutRemoteFile(file, skip);
    auto host = std::make_shared<FileLocksManager>();
    // Checked in from the file manager: released in the table.
    host->releaseLock(host->findStoredLock("/ws/doc.txt"), false);
    EXPECT_FALSE(host->findStoredLock("/ws/doc.txt"));
    // The program checks it out again at once.
    auto again = manager->checkoutRemoteFile(file, skip);
    EXPECT_NE(taken.lock->tags->uuid, again.lock->tags->uuid);
    // And the file manager sees the new check-out, taken after it started.
    auto seen = host->findStoredLock("/ws/doc.txt");
    ASSERT_TRUE(seen);
    EXPECT_EQ(again.lock->tags->uuid, seen->tags->uuid);
}

TEST_F(Locks, AFirstConnectionDuringACheckoutSettlesOutsideItsHold) {
    auto lock = checkedOut("EDIT-1", "/ws/b.txt");
    manager->checkin(lock, false);
    // Finished while no manager listened; the next one is not connected yet.
    transfers->setPhase("t1", ITransferManager::Phase::Finished);
    manager.reset();
    manager = std::make_shared<FileLocksManager>();
    CheckoutOptions skip;
    skip.skipDownload = true;
    // Settling releases a lock, which takes the hold a check-out has.
    manager->checkoutRemoteFile(file, skip);
    EXPECT_FALSE(manager->getLock(lock->tags->uuid));
    EXPECT_TRUE(manager->findStoredLock("/ws/doc.txt"));
}

TEST_F(Locks, ATransferFiledByAnEndedProcessIsSettledByTheOneThatHearsItsEnd) {
    // The program's manager runs and listens; a file manager's, over the
    // same store, files the transfer and ends before the transfer does.
    struct Case {
        const char* what;
        bool checkin;  // else a check-out's download
        bool asStatus;
        bool endedFirst;  // the transfer ended before the file manager filed it
    };
    const std::vector<Case> cases = {
        {"a check-in, its end heard as a completion", true, false, false},
        {"a check-in, its end heard as a status change", true, true, false},
        {"a check-out's download, its end heard as a completion", false, false, false},
        {"a check-out's download that ended before it was filed", false, false, true},
        {"a check-in whose upload ended before it was filed", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager->connectTransferManager();
        auto host = std::make_shared<FileLocksManager>();
        const std::string id = "t" + std::to_string(transfers->started.size() + 1);
        std::string key;
        // Finished at once: the program heard of its end before the file
        // manager filed it, and nothing more happens to it.
        if (c.endedFirst) transfers->setPhase(id, ITransferManager::Phase::Finished);
        if (c.checkin) {
            auto lock = checkedOut("EDIT-1");
            key = lock->tags->uuid;
            host->checkin(host->findStoredLock("/ws/doc.txt"), false);
        } else {
            key = host->checkoutRemoteFile(file, CheckoutOptions()).lock->tags->uuid;
        }
        EXPECT_EQ(c.endedFirst ? 0u : 1u, pendingRecords());
        host.reset();
        if (!c.endedFirst) {
            if (c.asStatus) {
                transfers->setPhase(id, ITransferManager::Phase::Finished);
                transfers->transferStatusChangedEvent.fire(id, "finished");
            } else {
                transfers->finished(id);
            }
        }
        EXPECT_EQ(0u, pendingRecords());
        auto stored = manager->findStoredLock("/ws/doc.txt");
        if (c.checkin) {
            EXPECT_FALSE(stored);
        } else {
            ASSERT_TRUE(stored);
            EXPECT_TRUE(stored->tags->transferCompleted);
            manager->removeLockFromDb(stored);
        }
        fs::remove_all(manager->snapshotRoot());
    }
}
