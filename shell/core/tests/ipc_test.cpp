// The event pipe client against a pipe server made in the test from the
// platform's pipe over a real socket: what reaches the listeners and in
// which order, the messages it refuses (too long, not JSON, unknown type,
// wrong member types), a listener's failure, a server of another user, and
// the stops (a listener stopping its own thread included).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppError.h"
#include "CoreApi.h"
#include "Ipc.h"
#include "LogCapture.h"
#include "PipeServer.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "plat_pipe.h"
#include "plat_session.h"
#include "shell_nsapi.h"

namespace {

using Didez::Ipc;
using Tavela::Foundation::ServiceLocator;

using shelltest::kPatience;
using shelltest::PipeServer;

// What every listener saw, in one list so the order across listeners shows.
class Journal {
public:
    // Called on the pipe's thread while the test's thread waits, so the list is changed and read
    // only under the lock.
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }
    // Returns once at least count entries are there, or false when kPatience runs out. It does not
    // notice entries beyond the count, so the tests stop the client and then compare the whole
    // list.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_entries.size() >= count; });
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

class Recorder : public Didez::IpcListener {
public:
    // Keeps a reference, so the journal has to outlive the recorder; in the fixture journal_ is
    // declared before both recorders for this reason.
    Recorder(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}
    void onAccountsChanged() override { note("accounts", ""); }
    void onSettingsChanged() override { note("settings", ""); }
    void onTransferStarted(const std::string& data) override { note("started", data); }
    void onTransferStopped(const std::string& data) override { note("stopped", data); }
    void onTransferDone(const std::string& data) override { note("done", data); }
    void onTransferFailed(const std::string& data) override { note("failed", data); }
    // Throws AppError for a "transfer_done" of this id.
    std::string failOn;
    // Runs after the entry is in the journal and its lock is released, on the thread that delivers
    // the message.
    std::function<void()> onDone;

private:
    void note(const char* what, const std::string& data) {
        // The throw comes before the entry is made, so a failing listener leaves no trace in the
        // journal.
        if (!failOn.empty() && data == failOn && std::string(what) == "done")
            throw Tavela::Foundation::AppError(5, "listener broke");
        // Data longer than 16 characters is noted as its length, which keeps the full-size
        // messages readable: "after" stays as it is, while 63 times "x" becomes "63".
        m_journal.add(m_name + ":" + what + ":" + (data.size() > 16 ? std::to_string(data.size()) : data));
        if (onDone && std::string(what) == "done") onDone();
    }
    std::string m_name;
    Journal& m_journal;
};

// The parts are joined without escaping, so the data may hold no bare quote and only backslashes
// that form a JSON escape.
std::string event(const std::string& type, const std::string& data) {
    return R"({"type": ")" + type + R"(", "data": ")" + data + R"("})";
}

// A "transfer_done" of exactly size bytes (its data padded with "x").
std::string doneOfSize(size_t size) {
    // The frame with empty data is 37 bytes long, so a size of 100 gives 63 "x". A size below 37
    // would wrap around in the unsigned subtraction.
    const std::string frame = event("transfer_done", "");
    return event("transfer_done", std::string(size - frame.size(), 'x'));
}

// Hears only of connections; one that breaks throws at each.
class ConnectionNoter : public shelltest::ConnectionListener {
public:
    ConnectionNoter(std::string name, Journal& journal, bool breaks)
        : m_name(std::move(name)), m_journal(journal), m_breaks(breaks) {}
    void onPipeConnected() override {
        // Thrown before the entry is added, so a breaking noter shows only in the log.
        if (m_breaks) throw Tavela::Foundation::AppError(5, "catching up broke");
        m_journal.add(m_name + ":connected");
    }

private:
    std::string m_name;
    Journal& m_journal;
    bool m_breaks;
};

class IpcTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ServiceLocator::registerFactory<Didez::CoreApi>(
            false, [](const std::string&) { return std::make_shared<Didez::CoreApi>(); });
        // A client of an earlier test, released just now, raised the flag.
        Didez::setUnloading(false);
    }
    void TearDown() override {
        // Reset here and not in the test that sets it, so it is undone even when a failed ASSERT
        // leaves that test early.
        plat_pipe_set_uid_resolver(nullptr);
        TaskMemFixture::TearDown();
    }

    // The client is returned without being started, so a test can add listeners or set hooks
    // first. module_ is added before controller_, and the journals below rely on that order.
    std::unique_ptr<Ipc> client(bool drain = false) {
        Ipc::Options options;
        options.pollMs = 2;
        options.folder = folder();
        options.drainPerPoll = drain;
        auto ipc = std::make_unique<Ipc>(options);
        ipc->addListener(&module_);
        ipc->addListener(&controller_);
        return ipc;
    }
    std::string folder() const { return dir_.file("run"); }

    TempDir dir_{"tvdrive_ipc"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    Journal journal_;
    Recorder module_{"module", journal_};
    Recorder controller_{"controller", journal_};
};

TEST_F(IpcTest, AFullSizeMessageIsDispatchedAndALongerOneLostWithANewConnection) {
    PipeServer server(folder(), geteuid());
    LogCapture log(2, 1);  // the level-2 lines part the repeated attempts
    auto ipc = client();
    ipc->start();
    ASSERT_TRUE(server.waitClients(1));
    // The limit itself still passes; one byte more loses the message and the connection with it.
    ASSERT_TRUE(server.send(doneOfSize(PLAT_PIPE_MESSAGE_MAX)));
    ASSERT_TRUE(journal_.waitFor(2));
    ASSERT_TRUE(server.send(doneOfSize(PLAT_PIPE_MESSAGE_MAX + 1)));
    // Counts connections since the server began, so 2 means that the client has come back. Sending
    // earlier could put the next message into the connection being dropped.
    ASSERT_TRUE(server.waitClients(2));
    ASSERT_TRUE(server.send(event("transfer_done", "after")));
    ASSERT_TRUE(journal_.waitFor(4));
    ipc->stop();
    // The data is longer than 16 characters, so the recorders noted its length: the limit less the
    // 37 bytes of the frame.
    const std::string size = std::to_string(PLAT_PIPE_MESSAGE_MAX - event("transfer_done", "").size());
    EXPECT_EQ((std::vector<std::string>{"module:done:" + size, "controller:done:" + size, "module:done:after",
                                        "controller:done:after"}),
              journal_.entries());
    EXPECT_GE(log.Count("IPC: attempting connection"), 2) << log.Text();
}

// Each connection is told before its first message, a broken one's
// included, and one listener's failure to catch up leaves the next to it.
TEST_F(IpcTest, EveryConnectionIsToldToEachListenerBeforeItsFirstMessage) {
    PipeServer server(folder(), geteuid());
    LogCapture log;
    ConnectionNoter breaking("breaking", journal_, true);
    ConnectionNoter late("late", journal_, false);
    auto ipc = client();
    // Added before late, so that late shows whether the failure of the listener ahead of it is
    // contained.
    ipc->addListener(&breaking);
    ipc->addListener(&late);
    ipc->start();
    ASSERT_TRUE(server.waitClients(1));
    // Waits until the first connection has been noted, so the message that breaks it cannot
    // overtake that entry.
    ASSERT_TRUE(journal_.waitFor(1));
    ASSERT_TRUE(server.send(doneOfSize(PLAT_PIPE_MESSAGE_MAX + 1)));
    ASSERT_TRUE(server.waitClients(2));
    ASSERT_TRUE(server.send(event("transfer_done", "after")));
    ASSERT_TRUE(journal_.waitFor(4));
    ipc->stop();
    // One entry for each of the two connections, and none for the message that was too long.
    EXPECT_EQ(
        (std::vector<std::string>{"late:connected", "late:connected", "module:done:after", "controller:done:after"}),
        journal_.entries());
    EXPECT_GE(log.Count("catching up broke"), 1) << log.Text();
}

TEST_F(IpcTest, MessagesThatAreNoEventsAreLoggedAndTheThreadLivesOn) {
    PipeServer server(folder(), geteuid());
    LogCapture log;
    auto ipc = client();
    ipc->start();
    ASSERT_TRUE(server.waitClients(1));
    // Interleaved, as the log folds a line repeated right after itself.
    for (const char* text : {"x", "{}", "[1]", R"({"type": "nothing_we_know", "data": "t"})",
                             R"({"type": "transfer_done", "data": 5})", "{}", R"({"type": 7, "data": "t"})"})
        ASSERT_TRUE(server.send(text)) << text;
    // A valid event sent last proves that the thread outlived the bad ones, and waiting for it
    // means that they have all been handled.
    ASSERT_TRUE(server.send(event("transfer_failed", "t1")));
    ASSERT_TRUE(journal_.waitFor(2));
    ipc->stop();
    EXPECT_EQ((std::vector<std::string>{"module:failed:t1", "controller:failed:t1"}), journal_.entries());
    // The four are "x", the array, the number as data and the number as type. An object without a
    // type is valid JSON, so "{}" is counted as an unknown type instead, twice.
    EXPECT_EQ(4, log.Count("IPC message failed to parse")) << log.Text();
    EXPECT_EQ(2, log.Count("Unknown IPC message type received: {}")) << log.Text();
    EXPECT_TRUE(log.Has(R"(Unknown IPC message type received: {"type": "nothing_we_know", "data": "t"})"));
}

TEST_F(IpcTest, MessagesComeInTheirOrderOnePerPollOrAllAtOnce) {
    for (bool drain : {false, true}) {
        // Journal, server and client are new in each round, so the second round's entries do not
        // follow on from the first's. The journal and the recorder are declared before the client
        // and so outlive it.
        Journal journal;
        Recorder only("l", journal);
        PipeServer server(folder(), geteuid());
        Ipc::Options options;
        options.pollMs = 2;
        options.folder = folder();
        options.drainPerPoll = drain;
        Ipc ipc(options);
        ipc.addListener(&only);
        ipc.start();
        ASSERT_TRUE(server.waitClients(1));
        // The four messages are sent without waiting in between, so several can lie in the pipe at
        // one poll; both ways of reading must keep their order.
        ASSERT_TRUE(server.send(event("transfer_started", "a")));
        ASSERT_TRUE(server.send(event("transfer_done", "a")));
        ASSERT_TRUE(server.send(event("account_removed", "acc")));
        ASSERT_TRUE(server.send(event("settings_changed", "")));
        ASSERT_TRUE(journal.waitFor(4));
        ipc.stop();
        EXPECT_EQ((std::vector<std::string>{"l:started:a", "l:done:a", "l:accounts:", "l:settings:"}),
                  journal.entries())
            << drain;
    }
}

TEST_F(IpcTest, AListenerFailureSkipsTheRestOfThatMessageOnly) {
    module_.failOn = "bad";
    LogCapture log;
    auto ipc = client();
    // The client is never started: the message is handed over directly on the test's thread, so
    // neither a server nor any waiting is needed. module_ throws first, so controller_ does not
    // hear of "bad" either.
    ipc->onIpcMessage(event("transfer_done", "bad"));
    ipc->onIpcMessage(event("transfer_done", "good"));
    for (const char* type : {"account_added", "account_changed", "account_removed"})
        ipc->onIpcMessage(event(type, "any"));
    // Empty data is still delivered as an event, while the open_to_path message after it reaches
    // neither recorder.
    ipc->onIpcMessage(event("transfer_done", ""));
    ipc->onIpcMessage(event("open_to_path", "acc1\\folder"));
    EXPECT_EQ(
        (std::vector<std::string>{
            "module:done:good", "controller:done:good", "module:accounts:", "controller:accounts:", "module:accounts:",
            "controller:accounts:", "module:accounts:", "controller:accounts:", "module:done:", "controller:done:"}),
        journal_.entries());
    EXPECT_TRUE(log.Has("Error occured during IPC handling: listener broke")) << log.Text();
}

// Both ends see the other as a user other than this one: the server takes
// the client, the client refuses the server.
int otherUser(int, unsigned* uid) {
    *uid = geteuid() + 1;
    // The lookup itself succeeds, so the refusal rests on the user id and not on a failed query.
    return PLAT_PIPE_OK;
}

TEST_F(IpcTest, AServerOfAnotherUserIsRefusedAndNothingIsRead) {
    // Set before either end exists, as both the server and the client ask this resolver about the
    // other.
    plat_pipe_set_uid_resolver(otherUser);
    PipeServer server(folder(), geteuid() + 1);
    LogCapture log;
    auto ipc = client();
    ipc->start();
    // The client came, left, and came again.
    ASSERT_TRUE(server.waitClients(2));
    TV_IGNORE_RESULT(server.send(event("transfer_done", "t")), "the client has gone already");
    // A third connection shows that the client keeps trying after a refusal and that its thread
    // has not ended.
    ASSERT_TRUE(server.waitClients(3));
    ipc->stop();
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_TRUE(log.Has("IPC: refused a pipe server that runs for another user")) << log.Text();
}

TEST_F(IpcTest, AListenerMayStopThePipeAndAStoppedPipeNeverStartsAgain) {
    PipeServer server(folder(), geteuid());
    auto ipc = client();
    // Here stop() runs on the pipe's own thread, which cannot wait for itself to end. controller_
    // is the last listener, so both entries are in the journal by then.
    controller_.onDone = [&] { ipc->stop(); };
    ipc->start();
    ASSERT_TRUE(server.waitClients(1));
    ASSERT_TRUE(server.send(event("transfer_done", "t")));
    ASSERT_TRUE(journal_.waitFor(2));
    // The journal can be full before the listener's stop() has run, so the test stops the client
    // too before it asks whether it is running.
    ipc->stop();
    EXPECT_FALSE(ipc->running());
    ipc->start();
    EXPECT_FALSE(ipc->running());
    // Stopping once more, with no thread left, has to be harmless.
    ipc->stop();
}

TEST_F(IpcTest, DetachOnlySignalsAndTheHostWaitsForTheThreadOutside) {
    // There is no server, so the thread is still trying to connect when it is told to stop.
    auto ipc = client();
    ipc->start();
    EXPECT_TRUE(ipc->running());
    Didez::setUnloading(true);
    ipc->requestStop();
    // requestStop() returns without waiting for the thread; this call does the waiting, outside
    // the client, and only after it is running() sure to be false.
    tvshell::waitShellThreads();
    EXPECT_FALSE(ipc->running());
    // The flag outlasts the client, so it is lowered again for the tests that follow.
    Didez::setUnloading(false);
}

}  // namespace
