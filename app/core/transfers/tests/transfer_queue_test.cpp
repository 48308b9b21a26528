// The transfer queue through the manager: order by id under the limit, the
// next start when one ends, what occupies a slot, queueing switched off and
// on, limit changes (also through the settings signal), transfers that
// arrive ended, and two real runs of the stand-in one after the other.
#include <QSignalSpy>

#include "TransferManager.h"
#include "TransferTestSupport.h"

namespace {

using Core::Settings;
using Core::STransfer;
using Core::Transfer;
using Core::TransferManager;
using transfertest::WorkerFixture;

class TransferQueueTest : public WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        manager = Core::getTransferManager();
    }
    void TearDown() override {
        manager.reset();
        WorkerFixture::TearDown();
    }
    // A transfer whose mode has no worker: a start leaves it
    // "initializing", holding its slot until the test ends it.
    void add(const QString& id, const QString& state = QString()) {
        QVariantMap v{{"id", id}, {"transfer_mode", "manual-only"}, {"host", "h"}, {"host_user", "u"}};
        if (!state.isEmpty()) v.insert("state", state);
        manager->addTransfer(std::make_shared<Transfer>(v));
    }
    QString states() {
        QStringList out;
        for (const STransfer& t : manager->itemList()) out << t->id() + "=" + t->state();
        return out.join(' ');
    }
    void setState(const QString& id, const QString& state) { manager->item(id)->properties()->setState(state); }

    QSharedPointer<TransferManager> manager;
};

TEST_F(TransferQueueTest, StartsByIdUnderTheLimitAndTheNextWhenOneEnds) {
    manager->setMaxConcurrent(3);
    for (const char* id : {"q5", "q4", "q3", "q2", "q1"}) add(id);
    // Added one by one, the first three to arrive took the free slots.
    EXPECT_EQ(states(), "q1=queued q2=queued q3=initializing q4=initializing q5=initializing");
    EXPECT_EQ(manager->runningCount(), 3);
    EXPECT_EQ(manager->activeCount(), 5);
    EXPECT_EQ(manager->queue().nextQueued()->id(), "q1");

    setState("q5", "finished");
    EXPECT_EQ(states(), "q1=initializing q2=queued q3=initializing q4=initializing q5=finished");
    manager->remove("q4");
    EXPECT_EQ(states(), "q1=initializing q2=initializing q3=initializing q4=removed q5=finished");
    EXPECT_FALSE(manager->queue().nextQueued());
}

TEST_F(TransferQueueTest, WhatOccupiesASlot) {
    manager->setMaxConcurrent(0);
    for (const char* id : {"a", "b", "c", "d", "e"}) add(id);
    EXPECT_EQ(manager->runningCount(), 0);
    struct Case {
        const char* state;
        bool occupies;
    } cases[] = {{"new", true},      {"initializing", true}, {"authenticating", true}, {"measuring", true},
                 {"running", true},  {"retrying", true},     {"stopping", true},       {"queued", false},
                 {"stopped", false}, {"finished", false},    {"failed", false}};
    for (const Case& c : cases) {
        setState("a", c.state);
        EXPECT_EQ(manager->runningCount(), c.occupies ? 1 : 0) << c.state;
    }
    // Limit 0 started nothing; a higher limit starts as many as it frees.
    EXPECT_EQ(states(), "a=failed b=queued c=queued d=queued e=queued");
    manager->setMaxConcurrent(2);
    EXPECT_EQ(states(), "a=failed b=initializing c=initializing d=queued e=queued");
    // A negative limit reads as a very large one.
    manager->setMaxConcurrent(-1);
    EXPECT_EQ(states(), "a=failed b=initializing c=initializing d=initializing e=initializing");
}

TEST_F(TransferQueueTest, SwitchingQueueingOffStartsEveryQueuedTransfer) {
    manager->setMaxConcurrent(1);
    for (const char* id : {"a", "b", "c"}) add(id);
    EXPECT_EQ(states(), "a=initializing b=queued c=queued");
    manager->setQueueEnabled(false);
    Settings::setTransfersQueue(false);
    EXPECT_EQ(states(), "a=initializing b=initializing c=initializing");
    // Off: a new one starts at once, whatever the limit.
    add("d");
    EXPECT_EQ(manager->item("d")->state(), "initializing");
    // On again: the running ones go on, the next one waits.
    Settings::setTransfersQueue(true);
    manager->setQueueEnabled(true);
    add("e");
    EXPECT_EQ(states(), "a=initializing b=initializing c=initializing d=initializing e=queued");
}

TEST_F(TransferQueueTest, SettingsSignalSwitchesQueueingAndChangesTheLimit) {
    Settings::setTransfersMaxConcurrent(1);
    manager->initialize();
    EXPECT_EQ(manager->queue().maxConcurrent(), 1);
    for (const char* id : {"a", "b", "c", "d"}) add(id);
    EXPECT_EQ(states(), "a=initializing b=queued c=queued d=queued");
    Settings::setTransfersMaxConcurrent(2);
    EXPECT_EQ(states(), "a=initializing b=initializing c=queued d=queued");
    Settings::setTransfersQueue(false);
    EXPECT_EQ(states(), "a=initializing b=initializing c=initializing d=initializing");
}

TEST_F(TransferQueueTest, TransfersThatArriveEndedAreNeitherQueuedNorStarted) {
    manager->setMaxConcurrent(5);
    add("s", "stopped");
    add("f", "finished");
    add("x", "failed");
    EXPECT_EQ(states(), "f=finished s=stopped x=initializing");
    // Resuming the account's ended transfers queues them.
    manager->resumeTransfers(QString(), QString());
    EXPECT_EQ(states(), "f=finished s=initializing x=initializing");
}

TEST_F(TransferQueueTest, AResumeWaitsForAFreeSlot) {
    manager->setMaxConcurrent(2);
    for (const char* id : {"a", "b", "c", "d", "e"}) add(id);
    setState("c", "stopped");
    setState("d", "failed");
    EXPECT_EQ(states(), "a=initializing b=initializing c=stopped d=failed e=queued");
    for (const char* id : {"c", "d"}) {
        QString error;
        EXPECT_TRUE(manager->item(id)->resume(QVariantMap(), &error)) << id << ": " << error.toStdString();
    }
    // Both slots are taken: the resumed ones wait their turn by id.
    EXPECT_EQ(states(), "a=initializing b=initializing c=queued d=queued e=queued");
    EXPECT_EQ(manager->runningCount(), 2);
    setState("a", "finished");
    EXPECT_EQ(states(), "a=finished b=initializing c=initializing d=queued e=queued");
    // With a slot free, a resume starts at once.
    setState("b", "stopped");
    EXPECT_EQ(states(), "a=finished b=stopped c=initializing d=initializing e=queued");
    setState("c", "finished");
    EXPECT_EQ(states(), "a=finished b=stopped c=finished d=initializing e=initializing");
    setState("e", "finished");
    QString error;
    EXPECT_TRUE(manager->item("b")->resume(QVariantMap(), &error)) << error.toStdString();
    EXPECT_EQ(states(), "a=finished b=initializing c=finished d=initializing e=finished");
}

TEST_F(TransferQueueTest, OneSlotRunsTheStandInTransfersOneAfterTheOther) {
    scenario("");
    writeLocal("src/a.txt", "first");
    writeLocal("src/b.txt", "second");
    manager->setMaxConcurrent(1);
    for (const char* id : {"xfer-b", "xfer-a"}) {
        auto p = upload({id == QString("xfer-a") ? "a.txt" : "b.txt"}, id);
        p->setAuthenticationMethod("password");
        p->setDataFolder(local(QString("data-") + id));
        manager->addTransfer(std::make_shared<Transfer>(p));
    }
    QStringList finishedOrder;
    QObject::connect(manager.data(), &TransferManager::transferCompleted, [&](QString id) { finishedOrder << id; });
    // xfer-b arrived first and took the slot; xfer-a waited for it.
    EXPECT_EQ(manager->item("xfer-a")->state(), "queued");
    ASSERT_TRUE(waitUntil([&]() { return finishedOrder.size() == 2; }));
    EXPECT_EQ(finishedOrder, (QStringList{"xfer-b", "xfer-a"}));
    EXPECT_EQ(readLocal("remote/inbox/a.txt"), "first");
    EXPECT_EQ(readLocal("remote/inbox/b.txt"), "second");
}

// Stops and removes that land between a start and its handling on a later
// turn of the event loop (the turn the transfer program is spawned in).
class TransferQueueRaceTest : public TransferQueueTest {
protected:
    void SetUp() override {
        TransferQueueTest::SetUp();
        record();
        // Slow: a program that starts stays running until it is stopped.
        scenario("chunk-size 1\nstats-delay-ms 600000\n");
        writeLocal("src/a.txt", QByteArray(100, 'a'));
    }
    void addUpload(const QString& id) {
        auto p = upload({"a.txt"}, id);
        p->setAuthenticationMethod("password");
        p->setDataFolder(local("data-" + id));
        manager->addTransfer(std::make_shared<Transfer>(p));
    }
    void end(const QString& how, const QString& id) {
        if (how == "stop")
            manager->item(id)->stop();
        else
            manager->remove(id);
    }
    // The queued handling of every start requested so far.
    static void handleQueued() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    int spawned() const { return count("Spawning DREX transfer"); }
    // Far above a program's end after its cancel: only a program that runs
    // on reaches it.
    static constexpr int kEndBoundS = 20;
    // The transfer programs this process started that are alive (a killed
    // one not yet reaped does not count).
    static int programsRunning() {
        int n = 0;
        const QString self = QString::number(QCoreApplication::applicationPid());
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat("/proc/" + pid + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            // "pid (comm) state ppid ...": the name may hold blanks, so the
            // fields are read after its closing parenthesis.
            const QString line = QString::fromLocal8Bit(stat.readAll());
            const int close = line.lastIndexOf(')');
            const QStringList rest = line.mid(close + 2).split(' ');
            n += line.contains("(tvcp)") && rest.size() > 1 && rest[0] != "Z" && rest[1] == self;
        }
        return n;
    }
};

TEST_F(TransferQueueRaceTest, AStopOrRemoveBeforeTheDeferredStartIsFinal) {
    const struct {
        const char* how;
        const char* wantState;
    } cases[] = {{"stop", "stopped"}, {"remove", "removed"}};
    manager->setMaxConcurrent(3);
    for (const auto& c : cases) {
        const QString id = QString("race-") + c.how;
        addUpload(id);
        // Started at once (a free slot); its program is spawned on a later turn.
        ASSERT_EQ(manager->item(id)->state(), "initializing");
        end(c.how, id);
        handleQueued();
        EXPECT_EQ(manager->item(id)->state(), c.wantState) << c.how;
    }
    EXPECT_EQ(spawned(), 0);
    EXPECT_EQ(programsRunning(), 0);
    EXPECT_EQ(manager->runningCount(), 0);
}

// A burst: every stop frees a slot, so the queue starts the next transfer,
// which the burst stops in turn, mostly before its start is handled. Once
// every transfer is ended no program is spawned, and never more than the
// limit run at once.
TEST_F(TransferQueueRaceTest, ABurstOfStopsOrRemovesStartsNothingPastTheLimit) {
    manager->setMaxConcurrent(3);
    for (const char* how : {"stop", "remove"}) {
        SCOPED_TRACE(how);
        const int before = spawned();
        QStringList ids;
        for (int i = 0; i < 12; ++i) ids << QString("%1-%2").arg(how).arg(i, 2, 10, QLatin1Char('0'));
        for (const QString& id : ids) addUpload(id);
        // The first three run their programs, the rest wait in the queue.
        ASSERT_TRUE(waitUntil([&]() {
            int running = 0;
            for (const QString& id : ids) running += manager->item(id)->state() == "running";
            return running == 3;
        }));
        EXPECT_EQ(spawned() - before, 3);
        // Ended in a burst, the queue's starts handled now and then between.
        for (int i = 0; i < ids.size(); ++i) {
            end(how, ids[i]);
            if (i % 4 == 3) handleQueued();
            // A program the burst ended may still be on its way out for a
            // moment (it answers the cancel by ending, and a removed
            // transfer's slot is free at once); none runs on past the limit.
            EXPECT_TRUE(waitUntil([]() { return programsRunning() <= 3; }, kEndBoundS))
                << programsRunning() << " programs";
        }
        const int atEnd = spawned();
        handleQueued();
        EXPECT_EQ(spawned(), atEnd);
        ASSERT_TRUE(waitUntil([&]() { return manager->runningCount() == 0 && programsRunning() == 0; }))
            << states().toStdString();
        EXPECT_EQ(spawned(), atEnd);
        for (const QString& id : ids)
            EXPECT_EQ(manager->item(id)->state(), how == QString("stop") ? "stopped" : "removed") << id.toStdString();
    }
}

}  // namespace
