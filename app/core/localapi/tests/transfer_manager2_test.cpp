// The shared libraries' transfer manager over the real local API start, the
// real transfer manager and the transfer program's stand-in: the future's
// value on "finished" and its errors on "failed", a refused start, a stop,
// a removal and shutdown; the caller's key replaced; ids of several specs;
// the six events in order on the main thread; callers on a second thread
// and callers that drop the result at once.
#include <QDir>
#include <QFile>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppError.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "TransferManager.h"
#include "TransferManager2.h"
#include "TransferTestSupport.h"

namespace {

using Core::Settings;
using Core::TransferManager2;
using Tavela::Node::V2::TransferSpecCollection;

// One event as a subscriber saw it.
struct Seen {
    // state stays empty for the five events that pass an id alone; eventsOf relies on that to tell
    // "completed" from "status:finished".
    std::string event, id, state;
    // Worked out while the callback runs, because the thread cannot be told afterwards.
    bool onMainThread;
};

// Records the same run twice: what TransferManager2 passes on to its subscribers, and what the
// manager underneath emits. Tests compare the two by id.
class TransferManager2Test : public transfertest::WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        Settings::setDownloadsDefaultDir(local("downloads"));
        Settings::setDownloadsPromptForDir(false);
        // With retries on, a failed run could go to "retrying" instead of ending, and the test of
        // a failed transfer would not see its future settle.
        Settings::setRetryEnable(false);
        folder.setScenario("[default]\nremote-root " + folder.file("remote") + "\n");
        writeLocal("src/a.txt", "alpha");
        writeLocal("src/b.txt", "beta");
        manager = Core::getTransferManager();
        // Created after the manager it reports on, and released before it in TearDown.
        tm2 = std::make_unique<TransferManager2>();
        subscribe();
        recordManagerSignals();
    }
    void TearDown() override {
        // The subscriptions belong to events inside tm2 and their callbacks write into this
        // fixture, so they go first, then tm2, then this reference to the manager.
        handles.clear();
        tm2.reset();
        manager.reset();
        WorkerFixture::TearDown();
    }

    void subscribe() {
        // SetUp runs on the test's main thread, so its id is the one later events are measured
        // against.
        const std::thread::id main = std::this_thread::get_id();
        auto note = [this, main](const char* event, const std::string& id, const std::string& state = {}) {
            // A callback on a wrong thread is just what the tests look for, so the list is locked
            // even though all events should arrive on one thread.
            std::lock_guard<std::mutex> hold(seenLock);
            seen.push_back({event, id, state, std::this_thread::get_id() == main});
        };
        handles.push_back(tm2->transferAddedEvent.subscribe([=](std::string id) { note("added", id); }));
        handles.push_back(tm2->transferCompletedEvent.subscribe([=](std::string id) { note("completed", id); }));
        handles.push_back(tm2->transferRemovedEvent.subscribe([=](std::string id) { note("removed", id); }));
        handles.push_back(tm2->transferStartedEvent.subscribe([=](std::string id) { note("started", id); }));
        handles.push_back(tm2->transferStatusChangedEvent.subscribe(
            [=](std::string id, std::string state) { note("status", id, state); }));
        handles.push_back(tm2->transferStoppedEvent.subscribe([=](std::string id) { note("stopped", id); }));
    }
    // The manager's own signals, in the order it emitted them.
    void recordManagerSignals() {
        // The lambdas hang on the manager itself and a raw pointer serves as their context. A
        // shared pointer captured there would keep the manager alive through its own connections.
        Core::TransferManager* m = manager.data();
        auto note = [this](const QString& id, const std::string& what) {
            managerSignals.emplace_back(id.toStdString(), what);
        };
        QObject::connect(m, &Core::TransferManager::transferAdded, m, [=](QString id) { note(id, "added"); });
        QObject::connect(m, &Core::TransferManager::transferCompleted, m, [=](QString id) { note(id, "completed"); });
        QObject::connect(m, &Core::TransferManager::transferRemoved, m, [=](QString id) { note(id, "removed"); });
        QObject::connect(m, &Core::TransferManager::transferStarted, m, [=](QString id) { note(id, "started"); });
        QObject::connect(m, &Core::TransferManager::transferStatusChanged, m,
                         [=](QString id, QString state) { note(id, "status:" + state.toStdString()); });
        QObject::connect(m, &Core::TransferManager::transferStopped, m, [=](QString id) { note(id, "stopped"); });
    }
    // Uses the same "status:state" form as eventsOf, so the two lists can be compared directly.
    std::vector<std::string> managerSignalsOf(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& s : managerSignals)
            if (s.first == id) out.push_back(s.second);
        return out;
    }

    // The events seen for one id, as "name" or "status:state".
    std::vector<std::string> eventsOf(const std::string& id) {
        // The matching entries are copied under the lock, so the caller can search the result
        // without holding it.
        std::lock_guard<std::mutex> hold(seenLock);
        std::vector<std::string> out;
        for (const Seen& s : seen)
            if (s.id == id) out.push_back(s.state.empty() ? s.event : s.event + ":" + s.state);
        return out;
    }
    bool allOnMainThread() {
        std::lock_guard<std::mutex> hold(seenLock);
        for (const Seen& s : seen)
            if (!s.onMainThread) return false;
        // Without any event the answer is false, so a test in which nothing arrived cannot pass by
        // accident.
        return !seen.empty();
    }

    // A request of uploads of the named files below src, as a library
    // would build it (the password is a member the record does not declare).
    std::shared_ptr<TransferSpecCollection> request(const std::vector<std::string>& files) {
        std::string specs;
        for (const std::string& f : files) {
            // A comma goes before each spec but the first: {"a.txt", "b.txt"} gives two objects
            // with one comma between them, and one file gives none.
            if (!specs.empty()) specs += ",";
            specs += R"({"transfer_spec":{"direction":"send","remote_host":"files.example.test",)"
                     R"("remote_user":"bob","remote_password":"pw-1","destination_root":"/inbox",)"
                     R"("paths":[{"source":")" +
                     local("src").toStdString() + "/" + f + R"("}]}})";
        }
        auto r = Tavela::Foundation::fromJsonString<TransferSpecCollection>(
            R"({"authorization_key":"a-stale-key","transfer_specs":[)" + specs + "]}");
        // An ASSERT macro returns without a value and so does not compile in a function that
        // returns one; hence the expectation.
        EXPECT_TRUE(r);
        return r;
    }
    // Starts from a thread of its own, as the remote file system does.
    ITransferManager::StartResult startFromAnotherThread(std::shared_ptr<TransferSpecCollection> r) {
        ITransferManager::StartResult result;
        // The main thread sits in join until the call returns, so startTransfer must not wait for
        // anything that has to run there. It also means result is fully written before it is read.
        std::thread caller([&] { result = tm2->startTransfer(r); });
        caller.join();
        return result;
    }
    // The future's error text ("" when it holds a value).
    static std::string errorOf(const Tavela::Foundation::Future<std::string>& future, int* code = nullptr) {
        try {
            future.get();
        } catch (const Tavela::Foundation::AppError& e) {
            // Written only when the future holds an error. Callers preset -1, so a reported code
            // of 0 can be told from one that was never set.
            if (code) *code = e.code();
            return e.what();
        }
        return std::string();
    }
    bool settled(const Tavela::Foundation::Future<std::string>& future) {
        // Ready means settled either way, with the id or with an error, so the outcome needs a
        // check of its own afterwards.
        return waitUntil([&] { return future.isReady(); });
    }

    QSharedPointer<Core::TransferManager> manager;
    std::unique_ptr<TransferManager2> tm2;
    std::vector<Tavela::Foundation::EventBase::SubscriptionHandle> handles;
    // Guards seen and nothing else; managerSignals goes without a lock because it is touched on
    // one thread.
    std::mutex seenLock;
    std::vector<Seen> seen;
    std::vector<std::pair<std::string, std::string>> managerSignals;  // main thread only
};

TEST_F(TransferManager2Test, AFinishedTransferGivesItsIdWithEveryEventInOrderOnTheMainThread) {
    auto r = request({"a.txt"});
    ITransferManager::StartResult result = startFromAnotherThread(r);
    ASSERT_FALSE(result.id.empty());
    EXPECT_FALSE(result.request);
    // The caller's record carries the program's key now.
    EXPECT_EQ(app->authorizationKey().toStdString(), r->authorizationKey);
    // Counted as pending as soon as the call has returned, before the main thread has had a chance
    // to start the transfer.
    EXPECT_EQ(1u, tm2->pendingCount());

    ASSERT_TRUE(settled(result.future));
    // The future's value is the id already handed out at the start, so a caller can use either.
    EXPECT_EQ(result.id, result.future.get());
    EXPECT_EQ(0u, tm2->pendingCount());
    EXPECT_EQ(QByteArray("alpha"), readLocal("remote/inbox/a.txt"));

    // Passed on as the manager gave them, nothing left out or reordered.
    const std::vector<std::string> events = eventsOf(result.id);
    // The two recordings must be equal element by element. That fixes the order, so the loop below
    // only has to check that the important events occurred at all.
    EXPECT_EQ(managerSignalsOf(result.id), events);
    for (const char* expected : {"added", "started", "completed", "status:finished"})
        EXPECT_NE(events.end(), std::find(events.begin(), events.end(), expected)) << expected;
    EXPECT_TRUE(allOnMainThread());
}

TEST_F(TransferManager2Test, AFailedTransferFailsTheFutureAndALaterFinishChangesNothing) {
    // The script makes the run fail with a number and text of its own. Neither reaches the future,
    // which reports "Transfer failed" with code 0.
    folder.setScenario("[default]\nremote-root " + folder.file("remote") + "\nerror-after-files 0 41 bad path\n");
    ITransferManager::StartResult result = startFromAnotherThread(request({"a.txt"}));
    ASSERT_TRUE(settled(result.future));
    int code = -1;
    EXPECT_EQ("Transfer failed", errorOf(result.future, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(0u, tm2->pendingCount());
    // A completion for the same id is emitted by hand once the future has failed. The request is
    // no longer pending, so the late signal must not turn the error into a value or settle it
    // twice.
    emit manager->transferCompleted(QString::fromStdString(result.id));
    EXPECT_EQ("Transfer failed", errorOf(result.future));
}

TEST_F(TransferManager2Test, ARefusedStartFailsTheFutureWithTheRefusal) {
    // With no slot to run in, a request that was wrongly accepted would stay in the manager's
    // table and be caught by the contains check.
    manager->setMaxConcurrent(0);
    using Spec = Tavela::Node::V2::TransferSpec;
    struct Case {
        const char* name;
        // Changes one field of a request that is otherwise valid, so the refusal can be put down
        // to that field.
        std::function<void(Spec&)> change;
        const char* message;  // null: any refusal text
    } cases[] = {
        {"no user", [](Spec& s) { s.remoteUser.clear(); }, "User is empty."},
        {"bad direction", [](Spec& s) { s.direction = "sideways"; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the change and startTransfer both write into the
        // record.
        auto r = request({"a.txt"});
        c.change(*r->transferSpecs.at(0)->transferSpec);
        ITransferManager::StartResult result = startFromAnotherThread(r);
        ASSERT_TRUE(settled(result.future));
        const std::string error = errorOf(result.future);
        if (c.message)
            EXPECT_EQ(c.message, error);
        else
            EXPECT_FALSE(error.empty());
        EXPECT_EQ(0u, tm2->pendingCount());
        // The caller gets an id for a refused start too, but the manager has no transfer under it.
        EXPECT_FALSE(manager->contains(QString::fromStdString(result.id)));
    }
}

TEST_F(TransferManager2Test, StopAndRemovalSettleTheFuture) {
    // A slow run that waits for the controller after its first chunk.
    folder.setScenario("[default]\nremote-root " + folder.file("remote") + "\nchunk-size 1\nstats-delay-ms 600000\n");
    // The scripted delay of 600000 ms is ten minutes, so the run cannot end by itself before the
    // stop below.
    ITransferManager::StartResult running = startFromAnotherThread(request({"a.txt"}));
    const QString runningId = QString::fromStdString(running.id);
    // Waits for "started" so that the stop meets a running transfer; the queued case follows
    // separately.
    ASSERT_TRUE(waitUntil([&] {
        auto events = eventsOf(running.id);
        return std::find(events.begin(), events.end(), "started") != events.end();
    }));
    ASSERT_TRUE(manager->item(runningId));
    manager->item(runningId)->stop();
    ASSERT_TRUE(settled(running.future));
    EXPECT_EQ("Transfer stopped", errorOf(running.future));

    // Stays in force to the end of the test, so neither of the two later transfers can finish and
    // settle its future that way.
    manager->setMaxConcurrent(0);  // the next one waits in the queue
    ITransferManager::StartResult queued = startFromAnotherThread(request({"b.txt"}));
    const QString queuedId = QString::fromStdString(queued.id);
    ASSERT_TRUE(waitUntil([&] { return manager->contains(queuedId); }));
    // Being in the manager's table settles nothing; the future stays open for as long as the
    // transfer waits.
    EXPECT_FALSE(queued.future.isReady());
    // The manager stops a queued transfer on its way out: the stop settles it.
    manager->remove(queuedId);
    ASSERT_TRUE(settled(queued.future));
    EXPECT_EQ("Transfer stopped", errorOf(queued.future));
    // One copy is searched twice, since iterators can be compared by position only within the same
    // vector.
    const std::vector<std::string> events = eventsOf(queued.id);
    EXPECT_LT(std::find(events.begin(), events.end(), "status:stopped"),
              std::find(events.begin(), events.end(), "removed"));

    // A removal without a stop before it settles the request as well.
    ITransferManager::StartResult removed = startFromAnotherThread(request({"b.txt"}));
    const QString removedId = QString::fromStdString(removed.id);
    ASSERT_TRUE(waitUntil([&] { return manager->contains(removedId); }));
    // Only the signal is sent, so no stop comes before it. The different text, "Transfer removed",
    // shows that the removal itself settled the request.
    emit manager->transferRemoved(removedId);
    ASSERT_TRUE(settled(removed.future));
    EXPECT_EQ("Transfer removed", errorOf(removed.future));
    EXPECT_EQ(0u, tm2->pendingCount());
}

TEST_F(TransferManager2Test, APhaseIsReadFromTheTransfersRecordAndARemovalHolds) {
    using Phase = ITransferManager::Phase;
    manager->setMaxConcurrent(0);
    ITransferManager::StartResult result = startFromAnotherThread(request({"a.txt"}));
    // Asked for, not yet in the table: it may still run.
    EXPECT_EQ(Phase::Active, tm2->transferPhase(result.id));
    const QString id = QString::fromStdString(result.id);
    ASSERT_TRUE(waitUntil([&] { return manager->contains(id); }));
    struct Case {
        const char* state;
        Phase phase;
    };
    // Stopped and failed transfers are Halted, kept apart from Finished, while queued and retrying
    // ones are still Active.
    const std::vector<Case> cases = {
        {"queued", Phase::Active},    {"running", Phase::Active},  {"stopped", Phase::Halted},
        {"failed", Phase::Halted},    {"retrying", Phase::Active}, {"finished", Phase::Finished},
        {"removed", Phase::Finished},  // removed once it had finished
    };
    // The order of the rows matters: "removed" comes right after "finished", and its phase depends
    // on the state before it. Placed after "stopped" it would be a different case.
    for (const Case& c : cases) {
        manager->item(id)->properties()->setState(c.state);
        EXPECT_EQ(c.phase, tm2->transferPhase(result.id)) << c.state;
    }
    // An id that is neither pending nor in the table is Gone, unlike the one above that was merely
    // not added yet.
    EXPECT_EQ(Phase::Gone, tm2->transferPhase("never-started"));

    // Removed from a request thread: queued to the main thread, and gone.
    ITransferManager::StartResult second = startFromAnotherThread(request({"b.txt"}));
    const QString secondId = QString::fromStdString(second.id);
    ASSERT_TRUE(waitUntil([&] { return manager->contains(secondId); }));
    manager->item(secondId)->properties()->setState("stopped");
    bool removed = false;
    // The main thread is blocked in join while this runs, so true means that the removal was
    // accepted, not that it has happened. The wait below covers the rest.
    std::thread caller([&] { removed = tm2->removeTransfer(second.id); });
    caller.join();
    EXPECT_TRUE(removed);
    ASSERT_TRUE(waitUntil([&] { return tm2->transferPhase(second.id) == Phase::Gone; }));
    // The record can still be read after the removal. Its phase is nevertheless Gone, because it
    // was stopped and not finished when it was removed.
    EXPECT_EQ("removed", manager->item(secondId)->state().toStdString());
}

TEST_F(TransferManager2Test, RequestsStillOpenAtShutdownBreakTheirPromise) {
    manager->setMaxConcurrent(0);
    ITransferManager::StartResult open = startFromAnotherThread(request({"a.txt"}));
    ASSERT_TRUE(waitUntil([&] { return manager->contains(QString::fromStdString(open.id)); }));
    // Outcomes of transfers started elsewhere only fire the events.
    emit manager->transferCompleted("started-elsewhere");
    // A failure under an id that was not requested here must leave the open request alone, which
    // the pending count of 1 confirms.
    emit manager->transferStatusChanged("started-elsewhere", "failed");
    // The outer parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ((std::vector<std::string>{"completed", "status:failed"}), eventsOf("started-elsewhere"));
    EXPECT_EQ(1u, tm2->pendingCount());
    EXPECT_FALSE(open.future.isReady());

    handles.clear();
    tm2.reset();
    // Checked directly after the reset, without waiting, so destroying tm2 has to settle the open
    // request itself. The future stays usable after the object that made it is gone.
    ASSERT_TRUE(open.future.isReady());
    int code = -1;
    EXPECT_EQ("Promise broken", errorOf(open.future, &code));
    EXPECT_EQ(0, code);
}

TEST_F(TransferManager2Test, SeveralSpecsTheFirstTakesTheRequestIdTheOthersFreshOnes) {
    manager->setMaxConcurrent(0);
    ITransferManager::StartResult result = startFromAnotherThread(request({"a.txt", "b.txt"}));
    // One call with two specs makes two transfers, although the result carries just one id and one
    // future.
    ASSERT_TRUE(waitUntil([&] { return manager->count() == 2; }));
    const QString first = QString::fromStdString(result.id);
    EXPECT_TRUE(manager->contains(first));
    QStringList ids;
    for (const auto& t : manager->itemList()) ids << t->id();
    // removeAll takes out every match, so if the second transfer had been given the request's id
    // too, the list would now be empty and not hold one entry.
    ids.removeAll(first);
    ASSERT_EQ(1, ids.size());
    EXPECT_FALSE(ids.first().isEmpty());
    // Each transfer's stored request names its own id.
    for (const auto& t : manager->itemList())
        EXPECT_TRUE(t->properties()->input().contains(t->id())) << t->id().toStdString();
}

TEST_F(TransferManager2Test, CallersThatDropTheResultStillGetTheirTransfers) {
    // Shows that both calls returned on the second thread. The callers are joined before the main
    // thread waits for the transfers, so neither call needed it to make progress.
    std::atomic<int> started{0};
    std::thread callers([&] {
        for (const char* f : {"a.txt", "b.txt"}) {
            (void)tm2->startTransfer(request({f}));
            ++started;
        }
    });
    callers.join();
    ASSERT_EQ(2, started.load());
    // The results were dropped at once, so the outcome is read from the files received and from
    // the pending count, which must fall to 0 even though nobody holds a future.
    ASSERT_TRUE(waitUntil([&] {
        return readLocal("remote/inbox/a.txt") == "alpha" && readLocal("remote/inbox/b.txt") == "beta" &&
               tm2->pendingCount() == 0;
    }));
    EXPECT_TRUE(allOnMainThread());
}

TEST_F(TransferManager2Test, RegisteredAsTheProgramsTransferManager) {
    // A second instance beside the fixture's tm2; the checks up to the reset of the locator
    // concern this one.
    std::shared_ptr<TransferManager2> installed = TransferManager2::install();
    // Compared as interface pointers, the type the locator hands out, so both sides refer to the
    // same part of the object.
    EXPECT_EQ(static_cast<ITransferManager*>(installed.get()),
              Tavela::Foundation::ServiceLocator::resolveNamed<ITransferManager>().get());
    // qt_metacast returns a void pointer to the part asked for. The cast goes through
    // ITransferManager first, because with several base classes that part may have another address
    // than the whole object.
    EXPECT_EQ(static_cast<void*>(static_cast<ITransferManager*>(installed.get())),
              installed->qt_metacast("ITransferManager"));
    EXPECT_EQ(static_cast<void*>(installed.get()), installed->qt_metacast("Core::TransferManager2"));
    // Takes the instance out of the locator again, so that code running later does not find this
    // test's manager there.
    Tavela::Foundation::ServiceLocator::registerInstance<ITransferManager>(nullptr);

    // A missing request fails at once.
    ITransferManager::StartResult empty = tm2->startTransfer(nullptr);
    ASSERT_TRUE(empty.future.isReady());
    EXPECT_EQ("The transfer request is empty.", errorOf(empty.future));
}

}  // namespace
