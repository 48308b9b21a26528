// The transfer channel's jobs against the real transfer manager: the tvcp
// stand-in launched as the initiator's push and pull jobs (its record shows
// the command line it was given), the responder waiting for the far end of
// those jobs (a bare program speaking DREXMGR to the manager), the start
// time-out, the bounded stop with the jobs' removal, and the cache clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "store_fixture.h"
#include "transport_fixture.h"

using namespace transport_test;

namespace {

using Clock = std::chrono::steady_clock;

long Ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool Has(const std::vector<std::string>& tokens, const std::string& token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

class Jobs_test : public Transport_fixture {};

TEST_F(Jobs_test, InitiatorLaunchesOneJobPerEnabledDirection) {
    const struct {
        const char* direction;
        bool push, pull;
    } cases[] = {{"push", true, false}, {"pull", false, true}, {"bidi", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        DREX_transport_manager& m = Channel(true, c.push, c.pull);
        DREX_transport& t = Transport();
        ASSERT_EQ(m.Start(true, Port(), true, false, true, "SHA256:abc"), 0);
        const std::string push_jid = t.Job_id(XFER_PUSH), pull_jid = t.Job_id(XFER_PULL);
        EXPECT_EQ(!push_jid.empty(), c.push);
        EXPECT_EQ(!pull_jid.empty(), c.pull);
        EXPECT_EQ(t.State(XFER_PUSH), c.push ? XFER_STATE_RUNNING : XFER_STATE_STOPPED);
        EXPECT_EQ(t.State(XFER_PULL), c.pull ? XFER_STATE_RUNNING : XFER_STATE_STOPPED);
        // (The manager also lists the far ends' sessions, which report to
        // it as well.)
        for (const std::string& jid : {push_jid, pull_jid}) {
            if (jid.empty()) continue;
            EXPECT_TRUE(Has(Job_ids(), jid));
        }

        // Each launched program got the cookie and the extra options, in
        // the order the channel appended them.
        for (const std::string& jid : {push_jid, pull_jid}) {
            if (jid.empty()) continue;
            tvcpharness::Record r = tvcpharness::readRecord(tvcp.recordPath(jid));
            EXPECT_TRUE(r.hasEnv("TAVELA_SCP_COOKIE=" + t.Cookie()));
            const auto at = std::find(r.argv.begin(), r.argv.end(), "--subprocess-mode");
            ASSERT_NE(at, r.argv.end());
            const std::vector<std::string> extra(at, r.argv.end());
            const std::vector<std::string> expected = {"--subprocess-mode",
                                                       "--no-mgmt-port-files",
                                                       "-S",
                                                       "tvcp --no-mgmt-port-files -M" + std::to_string(Port()),
                                                       "--preserve-access-time",
                                                       "--preserve-creation-time",
                                                       "--check-sshfp=SHA256:abc"};
            ASSERT_GE(extra.size(), expected.size());
            EXPECT_EQ(std::vector<std::string>(extra.begin(), extra.begin() + expected.size()), expected);
            EXPECT_TRUE(Has(r.argv, jid == push_jid ? "--mode=send" : "--mode=recv"));
            EXPECT_TRUE(Has(r.argv, "--keepalive"));
        }

        // The stop asks every job to end, waits for their stop and removes
        // them from the manager.
        LogCapture log(-1, 0);
        EXPECT_EQ(m.Stop(), 0);
        EXPECT_EQ(t.Job_id(XFER_PUSH), "");
        EXPECT_EQ(t.Job_id(XFER_PULL), "");
        EXPECT_FALSE(Has(Job_ids(), push_jid));
        EXPECT_FALSE(Has(Job_ids(), pull_jid));
        for (const std::string& jid : {push_jid, pull_jid}) {
            if (jid.empty()) continue;
            tvcpharness::Record r = tvcpharness::waitForRecord(tvcp.recordPath(jid));
            EXPECT_EQ(r.exitCode, 0);
        }
        auto* late = new Transfer_item(1, 2, 3, 0, 0, "/a", local + "/a", 1);
        const int refused = t.Add(late);
        EXPECT_EQ(refused, XFER_ERR_STOPPING);
        if (refused != 0) delete late;  // a refused item stays the caller's
        channel.reset();
    }
}

TEST_F(Jobs_test, ExtraOptionsOfBothRoles) {
    session.params["preserve_access_time"] = "1";
    session.params["preserve_modification_time"] = "1";
    session.params["preserve_creation_time"] = "1";
    session.params["hostkeyfp"] = "fp1";
    {
        DREX_transport_manager& m = Channel(true, true, false);
        m.Params().peer_mgmt_port = Port();
        ASSERT_EQ(m.Start(), 0);
        EXPECT_EQ(Transport().Extra_option_text(),
                  " --subprocess-mode  --no-mgmt-port-files -S \"tvcp --no-mgmt-port-files -M" +
                      std::to_string(Port()) +
                      "\""
                      " --preserve-access-time  --preserve-modification-time  --preserve-creation-time "
                      " --check-sshfp=fp1");
        EXPECT_EQ(0, m.Stop());
    }
    // The responder launches nothing and adds nothing; it waits for the far
    // end of the initiator's jobs (here a bare program reporting as remote).
    // Its directions are its own: the far end of the initiator's push
    // receives, which the responder takes in, a pull from where it stands.
    start_timeout_ms = 5000;
    DREX_transport_manager& m = Channel(false, false, true);
    // Read before the start: the start holds the channel while it waits.
    const std::string cookie = Transport().Cookie();
    auto started = std::async(std::launch::async, [&m] { return m.Start(); });
    Bare_program far(Port(), &counter);
    ASSERT_TRUE(far.connected());
    ASSERT_TRUE(far.Send("INIT", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Receive"}}));
    ASSERT_TRUE(far.Send("SESSION", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Receive"}}));
    EXPECT_EQ(started.get(), 0);
    EXPECT_EQ(Transport().Extra_option_text(), " --subprocess-mode ");
}

TEST_F(Jobs_test, ResponderWaitsForTheRemoteSessions) {
    start_timeout_ms = 20000;
    DREX_transport_manager& m = Channel(false, true, true);
    DREX_transport& t = Transport();
    const std::string cookie = t.Cookie();
    auto started = std::async(std::launch::async, [&m] { return m.Start(false, 0, false, false, false, ""); });

    // Programs that report as local, or with another cookie, are not the
    // ones the responder waits for.
    Bare_program local_one(Port(), &counter), foreign(Port(), &counter);
    ASSERT_TRUE(local_one.Send("INIT", {{"Cookie", cookie}, {"Remote", "No"}, {"Direction", "Send"}}));
    ASSERT_TRUE(local_one.Send("SESSION", {{"Cookie", cookie}, {"Remote", "No"}, {"Direction", "Send"}}));
    ASSERT_TRUE(foreign.Send("SESSION", {{"Cookie", cookie + "-1"}, {"Remote", "Yes"}, {"Direction", "Send"}}));
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(t.State(XFER_PUSH), XFER_STATE_STOPPED);
    EXPECT_EQ(t.State(XFER_PULL), XFER_STATE_STOPPED);

    // The far ends of the initiator's push and pull jobs: two starts.
    Bare_program push_end(Port(), &counter), pull_end(Port(), &counter);
    ASSERT_TRUE(push_end.Send("INIT", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Receive"}}));
    ASSERT_TRUE(push_end.Send("SESSION", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Receive"}}));
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ASSERT_TRUE(pull_end.Send("INIT", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Send"}}));
    ASSERT_TRUE(pull_end.Send("SESSION", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Send"}}));
    ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(started.get(), 0);
    // The responder learnt the jobs' ids from their events.
    const std::string pull_jid = t.Job_id(XFER_PULL), push_jid = t.Job_id(XFER_PUSH);
    EXPECT_FALSE(pull_jid.empty());
    EXPECT_FALSE(push_jid.empty());

    // At the stop the responder asks nothing of the jobs; their stop events
    // end the wait, and the finished jobs are removed.
    auto stopped = std::async(std::launch::async, [&m] { return m.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(push_end.Send("DONE", {}));
    ASSERT_TRUE(pull_end.Send("DONE", {}));
    ASSERT_EQ(stopped.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(t.Job_id(XFER_PULL), "");
    EXPECT_EQ(t.Job_id(XFER_PUSH), "");
    const std::vector<std::string> left = Job_ids();
    EXPECT_FALSE(Has(left, pull_jid));
    EXPECT_FALSE(Has(left, push_jid));
}

TEST_F(Jobs_test, StopWaitsAtMostItsBoundThenRemovesWhatItCan) {
    DREX_transport_manager& m = Channel(false, false, true);
    DREX_transport& t = Transport();
    const std::string cookie = t.Cookie();
    Bare_program far(Port(), &counter);
    ASSERT_TRUE(far.Send("INIT", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Receive"}}));
    ASSERT_TRUE(far.Send("SESSION", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Receive"}}));
    ASSERT_EQ(t.State(XFER_PULL), XFER_STATE_RUNNING);
    const std::string jid = t.Job_id(XFER_PULL);

    // The far end never stops: the wait ends at its bound, and the job,
    // still running, cannot be removed; its id stays.
    LogCapture log(-1, 0);
    const auto start = Clock::now();
    EXPECT_EQ(m.Stop(), 0);
    const long took = Ms_since(start);
    EXPECT_GE(took, XFER_STOP_WAIT_MS - 50);
    EXPECT_LT(took, XFER_STOP_WAIT_MS + 10000);
    EXPECT_EQ(t.Request(XFER_PULL), XFER_REQUEST_STOP);
    EXPECT_TRUE(log.Has("Failed to stop drex sessions cleanly: ")) << log.Text();
    EXPECT_TRUE(log.Has("Failed to remove transfer job: pull (")) << log.Text();
    EXPECT_EQ(t.Job_id(XFER_PULL), jid);
    EXPECT_TRUE(Has(Job_ids(), jid));
}

TEST_F(Jobs_test, NoStartWithinTheTimeOut) {
    // The program never connects: the start gives up after the time-out and
    // its grace, stops what it launched and fails the start.
    tvcp.setScenario("exit-before-connect 3\n");
    start_timeout_ms = 200;
    DREX_transport_manager& m = Channel(true, true, false);
    LogCapture log(-1, 0);
    const auto start = Clock::now();
    EXPECT_EQ(m.Start(true, 1, false, false, false, ""), XFER_ERR_START_TIMEOUT);
    const long took = Ms_since(start);
    EXPECT_GE(took, 200 + XFER_START_GRACE_MS - 50);
    EXPECT_LT(took, 200 + XFER_START_GRACE_MS + XFER_STOP_WAIT_MS + 10000);
    EXPECT_TRUE(log.Has("Failed to start drex sessions: ")) << log.Text();
    EXPECT_TRUE(log.Has("Start(): Failed to start transport session 0.")) << log.Text();
}

TEST_F(Jobs_test, SessionErrorAtStartFailsTheStart) {
    // One far end starts, the other reports and then fails before its
    // session starts: the error releases the wait at once, and a failed
    // session is no started one.
    DREX_transport_manager& m = Channel(false, true, true);
    DREX_transport& t = Transport();
    const std::string cookie = t.Cookie();
    const auto start = Clock::now();
    auto started = std::async(std::launch::async, [&m] { return m.Start(); });
    Bare_program far(Port(), &counter), other(Port(), &counter);
    ASSERT_TRUE(other.Send("SESSION", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Send"}}));
    ASSERT_TRUE(far.Send("INIT", {{"Cookie", cookie}, {"Remote", "Yes"}, {"Direction", "Receive"}}));
    ASSERT_TRUE(far.Send("ERROR", {{"Code", "12"}, {"Description", "link refused"}}));
    ASSERT_EQ(started.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(started.get(), XFER_ERR_START_TIMEOUT);
    EXPECT_LT(Ms_since(start), 15000);  // well before the default 20 s
    EXPECT_EQ(t.State(XFER_PULL), XFER_STATE_ERROR);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(transport_errors.size(), 1u);
    EXPECT_EQ(transport_errors[0].first, XFER_ERR_SESSION);
    EXPECT_EQ(transport_errors[0].second, "link refused");
}

TEST_F(Jobs_test, LaunchFailureIsReported) {
    // A program that cannot be started.
    start_timeout_ms = 200;
    DREX_transport_manager& m = Channel(true, true, true);
    SetTvcpPath((dir.path() + "/no-such-program").c_str());
    LogCapture log(-1, 0);
    const int rc = m.Start(true, 1, false, false, false, "");
    // The manager may start the missing program and see it never report
    // (a time-out) or refuse it at once (a launch failure).
    EXPECT_TRUE(rc == XFER_ERR_LAUNCH || rc == XFER_ERR_START_TIMEOUT) << rc;
    if (rc == XFER_ERR_LAUNCH) {
        EXPECT_TRUE(log.Has("Failed to start transfer session: push (")) << log.Text();
        EXPECT_TRUE(log.Has("Failed to start drex push session")) << log.Text();
    }
}

TEST_F(Jobs_test, CleanCacheKeepsTheSnapshotDatabase) {
    const std::string cache = local + "/~private-tav";
    std::filesystem::create_directories(cache + "/sub");
    for (const char* name : {"snap.db", "snap.db-journal", "snap.db-wal", "1;2;3;n;;a.txt", "4;5;6;z;;b", "other"})
        std::ofstream(cache + "/" + name) << "x";
    const struct {
        const char* local_cache;
        std::vector<std::string> left;
    } cases[] = {
        {"0", {"1;2;3;n;;a.txt", "4;5;6;z;;b", "other", "snap.db", "snap.db-journal", "snap.db-wal", "sub"}},
        {"1", {"snap.db", "snap.db-journal", "snap.db-wal", "sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local_cache);
        session.params["local-cache"] = c.local_cache;
        Channel(true);
        EXPECT_EQ(Transport().Clean_cache_dir(), 0);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(cache)) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
    }
    std::filesystem::remove_all(cache);
    EXPECT_EQ(Transport().Clean_cache_dir(), XFER_ERR_CACHE_LIST);
}

}  // namespace
