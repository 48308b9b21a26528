// The session table: the duplicate tuple, references and the closing report,
// the snapshot of all sessions, the marks of Stop_all, and a table destroyed
// with a session still in it. Real sessions over temporary folders, the real
// reporter thread and statistics.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "session_test_host.h"
#include "tvplatform/tv_err.h"

namespace {

// Gives each test a table wired to the host in both directions: the table gets the host's address,
// and the host a plain pointer back. The members are built in the order dir_, host_, table_ and
// destroyed in reverse, so the table goes while its host still exists. Keep that order when adding
// members.
class SessionsTest : public testing::Test {
protected:
    SessionsTest() : table_(std::make_unique<Sessions>(&host_)) { host_.table = table_.get(); }
    ~SessionsTest() override {
        // Sessions still listed are stopped and given back like an engine
        // stop would.
        for (Sync_session* s : table_->Snapshot()) {
            // Snapshot took a reference on each session, and this gives it back while the table's
            // own still keeps s alive. Stop then gives back the table's, so s must not be used
            // after it.
            table_->Release(s);
            TV_IGNORE_RESULT(s->Stop(), "tear-down: the session goes either way");
        }
        host_.table = nullptr;
    }

    // A responder session as the peer link would hand it over.
    Sync_session* Make_responder(const std::string& localdir, const std::string& remote, const std::string& host) {
        auto params = Make_pair_params(localdir, remote, host);
        // release() ends this function's ownership of the parameters. With remote "/r" the ids are
        // "own-/r" and "peer-/r"; the second is the one the tests look for in a report's pair_id.
        return new Sync_session(&host_, nullptr, "own-" + remote, "peer-" + remote, nullptr, params.release(),
                                SYNC_ROLE_RESPONDER);
    }

    TempDir dir_{"sessions"};
    Test_session_host host_;
    std::unique_ptr<Sessions> table_;
};

TEST_F(SessionsTest, ResponderTupleIsComparedByteForByte) {
    const std::string root = dir_.path();
    Sync_session* first = Make_responder(root + "/Data", "/remote", "host.example");
    ASSERT_EQ(0, table_->Add_responder_session(first));

    struct Case {
        const char* what;
        std::string localdir, remote, host;
        int32_t code;
    };
    // Each row differs from the first session in at most one field, so a wrong result names the
    // field that was compared loosely. Accepted rows stay listed, and listed runs 1, 1, 2, 3, 4.
    const Case cases[] = {
        {"same tuple", root + "/Data", "/remote", "host.example", SESSION_ERR_DUPLICATE_SESSION},
        {"local folder differs by case", root + "/data", "/remote", "host.example", 0},
        {"other remote path", root + "/Data", "/remote2", "host.example", 0},
        {"other host text", root + "/Data", "/remote", "10.0.0.1", 0},
    };
    size_t listed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sync_session* s = Make_responder(c.localdir, c.remote, c.host);
        EXPECT_EQ(c.code, table_->Add_responder_session(s));
        if (c.code == 0) {
            ++listed;
        } else {
            // A refused session stays with its caller.
            EXPECT_FALSE(table_->Get(s));
            TV_IGNORE_RESULT(s->Stop(), "tear-down: the session goes either way");
            delete s;
        }
        EXPECT_EQ(listed, table_->Count());
    }
    const auto opened = host_.Wait_for(SYNC_EVENT_SESSION_OPENED, listed);
    // Wait_for also returns when its 10 s run out, so the size must be asserted before opened[0]
    // is read.
    ASSERT_EQ(listed, opened.size());
    EXPECT_EQ(first, opened[0].session);
    EXPECT_EQ("peer-/remote", opened[0].pair_id);  // a responder's pair is the peer's id
    EXPECT_EQ(root + "/Data", opened[0].localdir);
    EXPECT_EQ("host.example", opened[0].host_ip);  // the session's host
}

// Follows one session's count: 1 after the add, 2 after Get, 1 after Stop, 0 after Release. Just
// the last step may delete the session and queue the closing report.
TEST_F(SessionsTest, LastReleaseDeletesAndReportsClosed) {
    Sync_session* s = Make_responder(dir_.file("a"), "/r", "h");
    ASSERT_EQ(0, table_->Add_responder_session(s));
    ASSERT_TRUE(table_->Get(s));
    EXPECT_EQ(2, s->Reference_count());
    EXPECT_EQ("[" + dir_.file("a") + "|h|/r][ref=2]", s->Session_text());

    TV_IGNORE_RESULT(s->Stop(),
                     "the count below is what is checked");  // gives the table's reference back; one holder remains
    EXPECT_EQ(1u, table_->Count());
    // Seen lets the reporter's queue drain first, so an empty result means that no report was
    // made, not that it is still on its way.
    EXPECT_TRUE(host_.Seen(SYNC_EVENT_SESSION_CLOSED).empty());

    EXPECT_TRUE(table_->Release(s));
    EXPECT_EQ(0u, table_->Count());
    const auto closed = host_.Wait_for(SYNC_EVENT_SESSION_CLOSED, 1);
    ASSERT_EQ(1u, closed.size());
    // The session is already deleted when this report is read, so it carries no pointer to it; the
    // pair's id, name and folders still tell which one closed.
    EXPECT_EQ(nullptr, closed[0].session);
    EXPECT_EQ("peer-/r", closed[0].pair_id);
    EXPECT_EQ("pair", closed[0].name);
    EXPECT_EQ(dir_.file("a"), closed[0].localdir);
    EXPECT_EQ("/r", closed[0].remote_path);
    EXPECT_TRUE(closed[0].has_stats);

    // A pointer the table does not hold changes nothing.
    EXPECT_FALSE(table_->Release(s));
    // s points to a deleted session here, as it does in the Release above, so the table has to
    // answer from the address alone.
    EXPECT_FALSE(table_->Get(s));
}

TEST_F(SessionsTest, SnapshotAndReleaseKeepEveryCount) {
    std::vector<Sync_session*> added;
    for (const char* name : {"one", "two", "three"}) {
        added.push_back(Make_responder(dir_.file(name), "/r", "h"));
        ASSERT_EQ(0, table_->Add_responder_session(added.back()));
    }
    ASSERT_TRUE(table_->Get(added[1]));  // one more holder on the middle one

    const std::vector<Sync_session*> snapshot = table_->Snapshot();
    EXPECT_EQ(added, snapshot);  // in order of addition
    // One reference is the table's and one the snapshot's, which makes 2; the middle session has a
    // third from the Get above.
    const std::vector<int32_t> during = {2, 3, 2};
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(during[i], added[i]->Reference_count());

    // False means that the session lives on: the table's reference is still there after the
    // snapshot's is given back.
    for (Sync_session* s : snapshot) EXPECT_FALSE(table_->Release(s));
    const std::vector<int32_t> after = {1, 2, 1};
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(after[i], added[i]->Reference_count());
    EXPECT_EQ(3u, table_->Count());
    EXPECT_TRUE(host_.Seen(SYNC_EVENT_SESSION_CLOSED).empty());
    // Gives back the extra Get. The tear-down returns just its own snapshot's reference and the
    // table's, so the middle session would otherwise outlive the test.
    table_->Release(added[1]);
}

TEST_F(SessionsTest, StopAllMarksEverySessionAndWaitsForNone) {
    Sync_session* a = Make_responder(dir_.file("a"), "/r", "h");
    Sync_session* b = Make_responder(dir_.file("b"), "/r", "h");
    ASSERT_EQ(0, table_->Add_responder_session(a));
    ASSERT_EQ(0, table_->Add_responder_session(b));
    // Only marks the sessions; the fixture's destructor is what stops them.
    EXPECT_TRUE(table_->Stop_all());
    EXPECT_EQ(STERM_HALFCLOSE_LOCL, a->Term_state());
    EXPECT_EQ(STERM_HALFCLOSE_LOCL, b->Term_state());
    EXPECT_EQ(2u, table_->Count());  // nothing stopped yet
    EXPECT_EQ(0, a->Error_code());   // an ordinary end records no error
}

// Uses no fixture, because the tear-down there would stop the session before the table is
// destroyed.
TEST(SessionsTable, DestroyedWithASessionLeftOnlyReportsIt) {
    TempDir dir("sessions");
    Test_session_host host;
    auto table = std::make_unique<Sessions>(&host);
    host.table = table.get();
    Sync_session* s = new Sync_session(&host, nullptr, "own", "peer", nullptr,
                                       Make_pair_params(dir.file("a"), "/r", "h").release(), SYNC_ROLE_RESPONDER);
    ASSERT_EQ(0, table->Add_responder_session(s));
    {
        ScopedSyncDebugLevel level(0);
        // Must be in place before the reset, since the line looked for is written while the table
        // is destroyed.
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        table.reset();
        EXPECT_TRUE(log.Has("[Sessions] Leaving 1 unstopped sessions")) << log.Text();
    }
    // Otherwise the host would hand out a pointer to the destroyed table while the session is
    // deleted below.
    host.table = nullptr;
    // The session itself was left alone.
    EXPECT_EQ(1, s->Reference_count());
    EXPECT_FALSE(s->Is_stopped());
    // The count is still 1, the reference the table never gave back, and no table is left to
    // release it through.
    delete s;
}

TEST_F(SessionsTest, InitiatorRefusalsBeforeAnyExchange) {
    Peer_pipe peer;
    Sync_session* existing = Make_responder(dir_.file("a"), "/r", "10.1.2.3");
    ASSERT_EQ(0, table_->Add_responder_session(existing));

    // Any non-null address will do: the check for nullptr at the end then proves that the refused
    // call cleared it.
    Sync_session* out = reinterpret_cast<Sync_session*>(this);
    std::string error;
    struct Case {
        const char* what;
        bool params;
        tv_feed* channel;
    };
    const Case cases[] = {{"no parameters", false, &peer.feed}, {"no channel", true, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedSyncDebugLevel level(0);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        auto params = c.params ? Make_pair_params(dir_.file("b"), "/r", "h") : nullptr;
        EXPECT_EQ(SESSION_ERR_INVALID, table_->Add_initiator_session(std::move(params), &out, c.channel, error));
        EXPECT_TRUE(log.Has("[Sessions] Add_initiator_session: Invalid parameter")) << log.Text();
    }

    // host_ip equal to a listed session's host: refused before the set-up,
    // and the peer hears nothing.
    auto params = Make_pair_params(dir_.file("a"), "/r", "10.1.2.3");
    params->host = "peer.example";
    EXPECT_EQ(SESSION_ERR_DUPLICATE_SESSION, table_->Add_initiator_session(std::move(params), &out, &peer.feed, error));
    EXPECT_EQ("duplicate local session", error);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1u, table_->Count());
    EXPECT_EQ(0u, peer.Pending_bytes(100));
}

}  // namespace
