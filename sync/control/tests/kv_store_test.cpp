// The key-value client, the activity store and its file entries, and the
// reporter driving them, against a real redis-server; KvMonitor shows the
// exact commands the server received.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KvServer.h"
#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "sync_config.h"
#include "sync_db_lib.h"
#include "sync_kv_store.h"
#include "sync_params.h"
#include "sync_reporter.h"
#include "sync_stats.h"
#include "tvplatform/tv_sem.h"

namespace {

// Two connections meet here: raw_ belongs to the test and looks at the keys directly, while the
// stores under test open their own from the settings. Reading back through raw_ keeps the checks
// independent of the client being tested.
class KvTest : public KvServerSuite {
protected:
    void SetUp() override {
        raw_ = redisConnect("127.0.0.1", s_server->Port());
        // A fatal failure in SetUp skips the test body but TearDown still runs, which is why
        // TearDown checks raw_ for null before freeing it.
        ASSERT_TRUE(raw_ && !raw_->err);
        // The tests name literal ids such as "ym:1" and "yf:1:3", so the id counters have to start
        // from nothing in each test.
        Cmd("FLUSHALL");
        // Reset comes first because it would wipe the two values set after it. The port has to be
        // in place before a test builds a Sync_kv_store, whose constructor already connects.
        Sync_settings::Get().Reset();
        Sync_settings::Get().activity_logging = true;
        Sync_settings::Get().kv_port = s_server->Port();
    }
    void TearDown() override {
        if (raw_) redisFree(raw_);
        Sync_settings::Get().Reset();
    }

    // One command on the test's own connection: the reply as text (integers
    // in decimal, arrays joined with ",", nil as "(nil)").
    std::string Cmd(const char* format, ...) {
        // hiredis splits the format at its spaces before it fills in the arguments, so a value
        // passed through %s stays one argument even if it contains a space, while spaces written
        // in the format separate arguments.
        va_list args;
        va_start(args, format);
        auto* reply = static_cast<redisReply*>(redisvCommand(raw_, format, args));
        va_end(args);
        std::string out = Text(reply);
        freeReplyObject(reply);
        return out;
    }
    // Does not free the reply; Cmd does that once for the whole tree, so the recursion into array
    // elements must not free either. An empty array gives "", which is how a test sees that KEYS
    // matched nothing.
    static std::string Text(const redisReply* r) {
        // hiredis returns a null reply when the connection itself fails. An error answered by the
        // server is a real reply and comes out below as its message text.
        if (!r) return "(error)";
        switch (r->type) {
        case REDIS_REPLY_INTEGER: return std::to_string(r->integer);
        case REDIS_REPLY_NIL: return "(nil)";
        case REDIS_REPLY_ARRAY: {
            std::string out;
            for (size_t i = 0; i < r->elements; ++i) out += (i ? "," : "") + Text(r->element[i]);
            return out;
        }
        // Covers strings, status lines and error replies. The explicit length keeps bytes after an
        // embedded zero.
        default: return std::string(r->str, r->len);
        }
    }

    std::unique_ptr<Sync_session_params> Params(const std::string& name = "pairA",
                                                const std::string& direction = "push",
                                                const std::string& host_ip = "10.1.2.3") {
        auto p = std::make_unique<Sync_session_params>();
        p->name = name;
        p->direction = direction;
        p->host_ip = host_ip;
        p->localdir = "/local";
        p->remote_path = "/remote";
        p->user = "ruser";
        p->host = "rhost";
        p->checksum = "sha1";
        return p;
    }
    // A store of a session that has its snid.
    std::unique_ptr<Sync_kv_store> Ready(const std::string& sid = "HASH1", bool server = false) {
        auto params = Params();
        auto store = std::make_unique<Sync_kv_store>(server, *params);
        // The order matters: the sid is set first, Update_sid registers it with the server, and
        // Load_snid then fetches the number that goes into the session's keys. A store that has
        // not been through these steps is usable but writes no session data, as
        // NothingWrittenWithoutSnid checks.
        store->Set_sid(sid);
        store->Update_sid();
        store->Load_snid();
        return store;
    }

    redisContext* raw_ = nullptr;
};

}  // namespace

TEST_F(KvTest, ClientCommands) {
    // Never connected, so no server needs to listen on this port; it serves to check the spec text
    // and close() without a context.
    Sync_db_lib fixed(6379);
    EXPECT_EQ(fixed.Spec(), "type:redis:url:127.0.0.1:6379:5");
    {
        ScopedSyncDebugLevel level(1);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        EXPECT_EQ(fixed.close(), 22);  // never connected
        EXPECT_TRUE(log.Has("redis context is null, skipping close"));
        EXPECT_FALSE(log.Has("error closing"));
    }

    Sync_db_lib db(s_server->Port());
    ASSERT_EQ(db.connect(), 0);
    // A non-null start value proves that get() itself writes nullptr for a missing key. The return
    // value is still 0: a missing key is an answer, not a failure.
    char* value = reinterpret_cast<char*>(1);
    EXPECT_EQ(db.get("missing", &value), 0);
    EXPECT_EQ(value, nullptr);
    value = reinterpret_cast<char*>(1);
    EXPECT_EQ(db.hash_get("missing", "f", &value), 0);
    EXPECT_EQ(value, nullptr);

    // The monitor has to be listening before the commands are sent. Next() passes over lines of
    // other commands: the two later ZADD lines are never asked for, yet the next call finds
    // ZRANGE.
    KvMonitor monitor(s_server->Port());
    ASSERT_TRUE(monitor.Ok());
    EXPECT_EQ(db.zset_add("z", 1.5, "m one"), 0);
    // The score goes out with four decimals, 1.5 as "1.5000", and the member with a space in it
    // arrives as one argument.
    EXPECT_EQ(monitor.Next("\"ZADD\""), "\"ZADD\" \"z\" \"1.5000\" \"m one\"");
    ASSERT_EQ(db.zset_add("z", 2, "b"), 0);
    ASSERT_EQ(db.zset_add("z", 3, "c"), 0);

    // With a "last" flag set, the index counts back from the end and is sent negated: 2 from the
    // end becomes "-2" and 1 becomes "-1". Zero has no negative, so {0, true} sends "0" and means
    // the first member. The counts are for the three members m one, b and c.
    struct Range {
        uint32_t start;
        bool start_last;
        uint32_t stop;
        bool stop_last;
        const char* sent;
        uint32_t count;
    };
    const Range ranges[] = {
        {0, false, 1, true, "\"ZRANGE\" \"z\" \"0\" \"-1\"", 3},
        {0, false, 1, false, "\"ZRANGE\" \"z\" \"0\" \"1\"", 2},
        {0, true, 0, true, "\"ZRANGE\" \"z\" \"0\" \"0\"", 1},
        {2, true, 1, true, "\"ZRANGE\" \"z\" \"-2\" \"-1\"", 2},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.sent);
        char** members = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(db.zset_get_by_index("z", r.start, r.start_last, r.stop, r.stop_last, &members, nullptr, &count), 0);
        EXPECT_EQ(count, r.count);
        EXPECT_EQ(monitor.Next("\"ZRANGE\""), r.sent);
        // Each round gets a newly allocated array, which the caller has to release together with
        // its count before the next query.
        Sync_db_lib::Free_strings(&members, count);
    }

    // list_add appends, so the list starts as a,b,a,c,a. Removing one "a" from the head leaves
    // b,a,c,a, removing one from the tail leaves b,a,c, and the direction no longer matters once
    // the count is 0.
    for (const char* v : {"a", "b", "a", "c", "a"}) ASSERT_EQ(db.list_add("l", v, nullptr), 0);
    ASSERT_EQ(db.list_remove("l", 1, false, "a"), 0);
    EXPECT_EQ(Cmd("LRANGE l 0 -1"), "b,a,c,a");
    ASSERT_EQ(db.list_remove("l", 1, true, "a"), 0);
    EXPECT_EQ(Cmd("LRANGE l 0 -1"), "b,a,c");
    ASSERT_EQ(db.list_remove("l", 0, true, "a"), 0);  // count 0: every occurrence
    EXPECT_EQ(Cmd("LRANGE l 0 -1"), "b,c");

    int64_t n = 0;
    // Redis treats a missing counter as 0, so the first increment yields 1. The step is sent
    // explicitly as INCRBY 1.
    ASSERT_EQ(db.incr("counter", &n), 0);
    EXPECT_EQ(monitor.Next("\"INCRBY\""), "\"INCRBY\" \"counter\" \"1\"");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(db.close(), 0);
}

TEST_F(KvTest, FreshServerAndReusedSnid) {
    auto a = Ready("HASH1");
    ASSERT_TRUE(a->Usable());
    // On an empty database the store writes its layout version itself; the other tests rely on
    // this key being there.
    EXPECT_EQ(Cmd("GET yv"), "4");
    EXPECT_EQ(a->Snid(), "1");
    auto again = Ready("HASH1");  // a later session of the same pair
    EXPECT_EQ(again->Snid(), "1");
    auto other = Ready("HASH2");
    EXPECT_EQ(other->Snid(), "2");
    // Both numbers are listed once, although three stores were opened: the second HASH1 store
    // found the existing number and did not take a new one.
    EXPECT_EQ(Cmd("ZRANGE yq 0 -1"), "1,2");
}

TEST_F(KvTest, OlderLayoutKeepsStoreInactive) {
    // A database with "yn" but no "yv" is taken for layout version 1. The 7 plays no part, as the
    // log line below reports previous=1.
    Cmd("SET yn 7");
    ScopedSyncDebugLevel level(0);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    auto params = Params();
    Sync_kv_store store(false, *params);
    EXPECT_FALSE(store.Active());
    EXPECT_FALSE(store.Usable());
    EXPECT_TRUE(log.Has("Mismatched api versions detected, current=4, previous=1")) << log.Text();
    // The refused store leaves the old data as it was and does not even write its own version key.
    EXPECT_EQ(Cmd("KEYS *"), "yn");

    // An explicit version is compared as well: 3 is not 4, so this store stays inactive too.
    Cmd("SET yv 3");
    Sync_kv_store newer(false, *params);
    EXPECT_FALSE(newer.Active());
}

TEST_F(KvTest, SwitchOffMakesNoConnection) {
    Sync_settings::Get().activity_logging = false;
    auto params = Params();
    Sync_kv_store store(false, *params);
    EXPECT_FALSE(store.Active());
    EXPECT_FALSE(store.Client().Connected());
    // Even the version key is absent, which an active store would have written in its constructor.
    EXPECT_EQ(Cmd("KEYS *"), "");
}

TEST_F(KvTest, SessionInfoDirectionAndAddress) {
    struct Case {
        bool server;
        const char* direction;
        const char* host_ip;
        const char* stored_direction;
        const char* stored_ip;
    };
    const Case cases[] = {
        {true, "push", "10.1.2.3", "pull", "10.1.2.3"},    {true, "pull", "10.1.2.3", "push", "10.1.2.3"},
        {true, "bidi", "10.1.2.3", "bidi", "10.1.2.3"},    {false, "push", "10.1.2.3", "push", "10.1.2.3"},
        {false, "push", "fe80::1", "push", "127.0.0.1"},   {false, "push", "host.example", "push", "127.0.0.1"},
        {false, "push", "1.2.3.4.5", "push", "127.0.0.1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + " " + c.host_ip);
        auto params = Params("pairA", c.direction, c.host_ip);
        Sync_kv_store store(c.server, *params);
        // A fresh sid for each case gives it its own snid, so no case reads fields that an earlier
        // one wrote.
        store.Set_sid("SID" + std::to_string(++n));
        store.Update_sid();
        store.Load_snid();
        store.Write_session_info("drex-7");
        const std::string key = "ym:" + store.Snid();
        EXPECT_EQ(Cmd("HGET %s direction", key.c_str()), c.stored_direction);
        EXPECT_EQ(Cmd("HGET %s rhost_ip", key.c_str()), c.stored_ip);
        EXPECT_EQ(Cmd("HGET %s drex_session_id", key.c_str()), "drex-7");
        EXPECT_EQ(Cmd("HGET %s dedupe_enabled", key.c_str()), "0");
    }
}

TEST_F(KvTest, CounterSamples) {
    auto store = Ready();
    // The first argument is the clock from which elapsed time is measured, the second the current
    // time of the sample. The values 1 to 14 all differ, so a counter stored under the wrong field
    // name would show.
    store->Write_counters(1000, 5000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
    EXPECT_EQ(Cmd("HGET yr:1:1 transferred_bytes"), "13");
    // a brief sample 30000 ms after the last full one
    store->Write_byte_counters(31000, 7000, 20, 21);
    // The brief sample's time is moved on by the time since the full one: 7000 + (31000 - 1000) =
    // 37000. The same value is its score in the sorted set.
    EXPECT_EQ(Cmd("HGET yr:1:2 current_time"), "37000");
    EXPECT_EQ(Cmd("ZSCORE yc:1 2"), "37000");
    // nothing without a current time
    store->Write_counters(1000, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
    // The refused sample did not use up a number either.
    EXPECT_EQ(Cmd("GET ye:1"), "2");

    // These 499 samples join the two already there, 501 in all, one more than the set keeps. Their
    // times start above 49000, so sample 1 has the lowest score and is the one dropped, together
    // with its hash.
    for (int i = 3; i <= 501; ++i) store->Write_byte_counters(40000, 10000 + i, 1, 1);
    EXPECT_EQ(Cmd("ZCARD yc:1"), "500");
    EXPECT_EQ(Cmd("EXISTS yr:1:1"), "0");  // the lowest score went
    EXPECT_EQ(Cmd("EXISTS yr:1:2"), "1");
    EXPECT_EQ(Cmd("GET ye:1"), "501");

    store->Reset_counter_keys();
    EXPECT_EQ(Cmd("EXISTS yc:1"), "0");
    EXPECT_EQ(Cmd("KEYS yr:*"), "");
    // The reset removes the samples but not the counter, so later samples get numbers that were
    // not used before.
    EXPECT_EQ(Cmd("GET ye:1"), "501");
}

TEST_F(KvTest, NothingWrittenWithoutSnid) {
    auto params = Params();
    Sync_kv_store store(false, *params);
    // The store is connected and usable here, so it is the missing snid alone that holds back the
    // writes below. The one key left, "yv", comes from the constructor.
    ASSERT_TRUE(store.Usable());
    store.Update_file("/a", "none", 1, KV_FILE_PENDING, 5, 0);
    store.Touch_file("/a", 100);
    store.Write_session_status(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "running");
    store.Write_counters(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    store.Set_condition(2);
    store.Add_cumulative_bytes(1, 2, 3);
    EXPECT_EQ(Cmd("KEYS *"), "yv");
}

TEST_F(KvTest, FileEntries) {
    auto store = Ready();
    // asking about an unknown path creates its entry
    EXPECT_EQ(store->Get_file_status("/new"), KV_FILE_NONE);
    EXPECT_EQ(Cmd("GET yt:1:/new"), "1");
    // Asking for a size creates an entry just as asking for a status does, so "/other" takes fnid
    // 2 and the next new path gets 3.
    EXPECT_EQ(store->Get_file_size("/other"), 0u);
    EXPECT_EQ(Cmd("GET yt:1:/other"), "2");

    // A checksum of ten characters is too short to be kept and is replaced by "none"; the eleven
    // characters used further down are stored as given.
    store->Update_file("/f one", "0123456789", 10, KV_FILE_TRANSFERRING, 0, 3);
    EXPECT_EQ(Cmd("HGET yf:1:3 checksum"), "none");  // ten characters
    EXPECT_EQ(Cmd("HGET yf:1:3 filename"), "/f one");
    // Status 5 is KV_FILE_TRANSFERRING. The fnid sits in the list of its status, and a separate
    // key per file names that list, so that a later change knows where to remove it from.
    EXPECT_EQ(Cmd("LRANGE yu:1:5 0 -1"), "3");
    EXPECT_EQ(Cmd("GET yp:1:3"), "5");

    KvMonitor monitor(s_server->Port());
    ASSERT_TRUE(monitor.Ok());
    store->Update_file("/f one", "0123456789a", 10, KV_FILE_TRANSFERRING, 0, 7);  // same status
    store->Update_file("/f one", "0123456789a", 10, KV_FILE_DONE, 0, 10);
    EXPECT_EQ(monitor.Next("\"LREM\""), "\"LREM\" \"yu:1:5\" \"1\" \"3\"");  // only the move removes
    EXPECT_EQ(Cmd("HGET yf:1:3 checksum"), "0123456789a");
    // Also shows that the update with an unchanged status did not append the fnid again: the list
    // would have been 3,3, and an LREM with count 1 would have left one behind.
    EXPECT_EQ(Cmd("LRANGE yu:1:5 0 -1"), "");
    EXPECT_EQ(Cmd("LRANGE yu:1:3 0 -1"), "3");
    EXPECT_EQ(Cmd("GET yp:1:3"), "3");
    EXPECT_EQ(Cmd("HGET yf:1:3 status"), "3");
    EXPECT_EQ(store->Get_file_size("/f one"), 10u);
}

TEST_F(KvTest, FileListLimit) {
    auto store = Ready();
    store->Set_max_file_entries(2);
    // Rising times make "/a" the oldest entry, and the oldest is what the limit removes.
    uint64_t now = 1000;
    for (const char* path : {"/a", "/b", "/c"}) {
        store->Update_file(path, "none", 1, KV_FILE_DONE, 1, 1);
        store->Touch_file(path, ++now);
    }
    // With a limit of 2 the third file still fits; the fourth pushes out one entry. The list
    // therefore settles at one above the limit.
    EXPECT_EQ(Cmd("ZCARD yl:1"), "3");
    EXPECT_EQ(Cmd("EXISTS yf:1:1"), "1");  // a still there
    store->Update_file("/d", "none", 1, KV_FILE_DONE, 1, 1);
    store->Touch_file("/d", ++now);
    // Dropping a file has to clear all its traces: the hash, the path lookup, the position key,
    // and its places in the status list and the sorted list. A leftover path lookup would lead to
    // a fnid without an entry.
    EXPECT_EQ(Cmd("EXISTS yf:1:1"), "0");
    EXPECT_EQ(Cmd("EXISTS yt:1:/a"), "0");
    EXPECT_EQ(Cmd("EXISTS yp:1:1"), "0");
    EXPECT_EQ(Cmd("LRANGE yu:1:3 0 -1"), "2,3,4");
    EXPECT_EQ(Cmd("ZRANGE yl:1 0 -1"), "2,3,4");
}

TEST_F(KvTest, Resets) {
    auto store = Ready();
    store->Update_file("/pending", "none", 1, KV_FILE_PENDING, 1, 0);
    store->Update_file("/done", "none", 1, KV_FILE_DONE, 1, 1);
    // Touch_file is what puts an entry into the time-sorted list yl, so both files need it for the
    // check on that list to mean anything.
    store->Touch_file("/pending", 10);
    store->Touch_file("/done", 11);

    // a session with its snapshot database: only the pending files go
    store->Reset_file_keys_with_status(KV_FILE_PENDING);
    EXPECT_EQ(Cmd("EXISTS yf:1:1"), "0");
    EXPECT_EQ(Cmd("EXISTS yt:1:/pending"), "0");
    // Redis deletes a list when its last element goes, so the emptied pending list, status 4, no
    // longer exists as a key.
    EXPECT_EQ(Cmd("EXISTS yu:1:4"), "0");
    EXPECT_EQ(Cmd("EXISTS yf:1:2"), "1");
    EXPECT_EQ(Cmd("ZRANGE yl:1 0 -1"), "2");

    // without one every entry goes, status lists included; fnids go on
    store->Reset_all_file_keys();
    // The pattern covers the yf, yl, yp, yt and yu keys. The counter that hands out fnids lies
    // outside it and survives, so "/again" gets 3 and not 1.
    EXPECT_EQ(Cmd("KEYS y[flptu]:*"), "");
    store->Update_file("/again", "none", 1, KV_FILE_DONE, 1, 1);
    EXPECT_EQ(Cmd("GET yt:1:/again"), "3");
}

TEST_F(KvTest, CleanUpTransferring) {
    auto store = Ready();
    for (const char* path : {"/x", "/y"}) {
        store->Update_file(path, "none", 1, KV_FILE_TRANSFERRING, 0, 0);
        store->Touch_file(path, 5);
    }
    store->Update_file("/z", "none", 1, KV_FILE_DONE, 0, 1);
    store->Touch_file("/z", 6);
    ScopedSyncDebugLevel level(2);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    store->Clean_up_transferring();
    EXPECT_TRUE(log.Has("[KVRESET]: Reset 2 keys.")) << log.Text();
    // Interrupted transfers go back to pending, status 4, so both files count in the "2 keys" of
    // the log line. The finished "/z" keeps status 3.
    EXPECT_EQ(Cmd("HGET yf:1:1 status"), "4");
    EXPECT_EQ(Cmd("HGET yf:1:2 status"), "4");
    EXPECT_EQ(Cmd("HGET yf:1:3 status"), "3");
    EXPECT_EQ(Cmd("EXISTS yu:1:5"), "0");
    EXPECT_EQ(Cmd("GET yp:1:1"), "5");  // the position key still names 5
}

TEST_F(KvTest, StopMarksSessionStopped) {
    {
        // The inner scope ends the store before the checks, because it is the destructor that
        // marks the session stopped and returns the running transfer to pending.
        auto store = Ready();
        store->Write_session_info("d");
        store->Update_file("/x", "none", 1, KV_FILE_TRANSFERRING, 0, 0);
        store->Touch_file("/x", 5);
    }
    EXPECT_EQ(Cmd("HGET ym:1 condition"), "stopped");
    EXPECT_EQ(Cmd("HGET yf:1:1 status"), "4");
}

namespace {

// Lets a test wait until the reporter thread runs. The reporter holds a pointer to the semaphore,
// so the gate is declared before the reporter and is destroyed after it.
class Start_gate {
public:
    Start_gate() { EXPECT_EQ(0, tv_sem_init(&sem_, 0)); }
    ~Start_gate() { EXPECT_EQ(0, tv_sem_destroy(&sem_)); }
    tv_sem* Get() { return &sem_; }
    // The wait is skipped if the thread could not be started, and it is bounded, so a thread that
    // never signals fails the test and does not hang it.
    bool Start(Thread_base& thread) { return thread.Start() == 0 && tv_sem_ntrywait(&sem_, 1, 20000) == 0; }

private:
    tv_sem sem_;
};

// pair_id has to match the id given to Set_activity_store, as it selects the store; pair_hash
// becomes the sid under which the snid is registered, seen later as "yi:HASHA".
Session_report_data* Ready_report(const char* pair_id, const char* pair_hash, bool db_present) {
    auto* r = new Session_report_data(nullptr, pair_id, pair_hash, "pair", "push", "/l", "/r", "u", "10.0.0.1");
    r->db_present = db_present ? 1 : 0;
    return r;
}

// A kind of 1 reports a deletion, 0 is used for a file that was synchronized. The strings are
// separate heap copies, so the record does not depend on the caller's pointers. The hash "h"
// matches no session: the pair id alone finds the store.
File_report_data* Result_report(const char* pair_id, const char* path, const char* type, int32_t kind, uint64_t size) {
    auto* r = new Sync_file_sync_stats{};
    r->path = strdup(path);
    r->type = strdup(type);
    r->result_kind = kind;
    r->size = size;
    r->mtime = 9;
    r->checksum = strdup("");
    r->status = strdup("SYNCHRONIZED");
    return new File_report_data(nullptr, pair_id, "h", "pair", r);
}

// file and path get a copy each, so that freeing both does not free one block twice. total is the
// session's running figure, not the size of one file's share, which ReporterTotals relies on.
File_report_data* Transfer_report(const char* pair_id, const char* path, uint64_t total, uint64_t elapsed) {
    auto* x = new Sync_file_xfer_stats{};
    x->file = strdup(path);
    x->path = strdup(path);
    x->size = total;
    x->written = total;
    x->total_transferred = total;
    x->elapsed = elapsed;
    return new File_report_data(nullptr, pair_id, "h", "pair", x);
}

// Used for the closing event as well as for periodic statistics. Entries of v that are not set
// here are zero through the value initialization.
Session_report_data* Stats_report(const char* pair_id) {
    auto* r = new Session_report_data(nullptr, pair_id, "h", "pair");
    r->stats = new Sync_session_stats_t{};
    r->stats->v[SYNC_STAT_PATHS_TOTAL] = 4;
    return r;
}

}  // namespace

TEST_F(KvTest, ReporterKeepsOneStorePerSession) {
    Sync_stats stats;
    Start_gate gate;
    Sync_reporter reporter(&stats, 1000, gate.Get());
    auto a = Params("pairA");
    auto b = Params("pairB");
    // The reporter takes over the stores before its thread starts, so they are in place when the
    // first ready report is handled.
    reporter.Set_activity_store("idA", std::make_unique<Sync_kv_store>(false, *a));
    reporter.Set_activity_store("idB", std::make_unique<Sync_kv_store>(false, *b));
    ASSERT_TRUE(gate.Start(reporter));
    reporter.Queue_report(SYNC_EVENT_SESSION_READY, Ready_report("idA", "HASHA", false));
    reporter.Queue_report(SYNC_EVENT_SESSION_READY, Ready_report("idB", "HASHB", false));
    reporter.Queue_report(SYNC_EVENT_FILE_SYNC_RESULT, Result_report("idA", "/only-a", "file", 0, 5));
    reporter.Queue_report(SYNC_EVENT_FILE_SYNC_RESULT, Result_report("idB", "/only-b", "file", 0, 6));
    // a directory's result changes neither the store nor the totals
    reporter.Queue_report(SYNC_EVENT_FILE_SYNC_RESULT, Result_report("idA", "/dir", "dir", 0, 4096));
    reporter.Queue_report(SYNC_EVENT_SESSION_CLOSED, Stats_report("idB"));
    reporter.Queue_report(SYNC_EVENT_FILE_SYNC_RESULT, Result_report("idB", "/after-close", "file", 0, 1));
    // The reports are handled on the reporter's thread. The checks below need all of them done, so
    // they must come after Stop.
    EXPECT_EQ(0, reporter.Stop());

    // The snids follow the order of the ready reports: HASHA was queued first and gets 1, HASHB
    // gets 2.
    EXPECT_EQ(Cmd("GET yi:HASHA"), "1");
    EXPECT_EQ(Cmd("GET yi:HASHB"), "2");
    EXPECT_EQ(Cmd("HGET ym:1 pair_name"), "pairA");
    EXPECT_EQ(Cmd("HGET ym:2 pair_name"), "pairB");
    EXPECT_EQ(Cmd("EXISTS yt:1:/only-a"), "1");
    EXPECT_EQ(Cmd("EXISTS yt:2:/only-a"), "0");
    EXPECT_EQ(Cmd("EXISTS yt:2:/only-b"), "1");
    EXPECT_EQ(Cmd("EXISTS yt:1:/dir"), "0");
    EXPECT_EQ(Cmd("EXISTS yt:2:/after-close"), "0");  // B's store went with its session
    EXPECT_EQ(Cmd("HGET ym:2 condition"), "stopped");
    // 5 from "/only-a" and 6 from "/only-b". Neither the directory's 4096 nor the 1 byte reported
    // after the session closed is counted.
    EXPECT_EQ(stats.result_bytes, 11u);
}

TEST_F(KvTest, ReporterTotals) {
    Sync_stats stats;
    Start_gate gate;
    Sync_reporter reporter(&stats, 1000, gate.Get());
    auto a = Params("pairA");
    reporter.Set_activity_store("idA", std::make_unique<Sync_kv_store>(false, *a));
    ASSERT_TRUE(gate.Start(reporter));
    reporter.Queue_report(SYNC_EVENT_SESSION_READY, Ready_report("idA", "HASHA", false));
    reporter.Queue_report(SYNC_EVENT_FILE_TRANSFER_START, Transfer_report("idA", "/big", 100, 50));
    reporter.Queue_report(SYNC_EVENT_FILE_SYNC_RESULT, Result_report("idA", "/big", "file", 0, 100));
    reporter.Queue_report(SYNC_EVENT_SESSION_STATS, Stats_report("idA"));
    // a deletion counts the size the store recorded, not the report's
    reporter.Queue_report(SYNC_EVENT_FILE_SYNC_RESULT, Result_report("idA", "/big", "file", 1, 1));
    reporter.Queue_report(SYNC_EVENT_FILE_TRANSFER_START, Transfer_report("idA", "/more", 250, 80));
    reporter.Queue_report(SYNC_EVENT_SESSION_STATS, Stats_report("idA"));
    EXPECT_EQ(0, reporter.Stop());

    EXPECT_EQ(stats.deleted_bytes, 100u);
    EXPECT_EQ(stats.deleted_paths, 1u);
    // The deleted file keeps its entry and moves to status 6, so its recorded size could still be
    // read for the totals.
    EXPECT_EQ(Cmd("HGET yf:1:1 status"), "6");
    // the cumulative totals grow by what each cycle added
    EXPECT_EQ(Cmd("HGET ym:1 cumulative_transferred_bytes"), "250");
    EXPECT_EQ(Cmd("HGET ym:1 cumulative_deleted_bytes"), "100");
    EXPECT_EQ(Cmd("HGET ym:1 total_paths"), "4");
    // Read while the reporter still owns the store; destroying the store would change the
    // condition to "stopped".
    EXPECT_EQ(Cmd("HGET ym:1 condition"), "idle");
    EXPECT_EQ(Cmd("ZCARD yc:1"), "2");
}

TEST_F(KvTest, UnreachableServerLeavesStoreInactive) {
    // Starting and stopping a second server yields a port where nothing listens any more. The
    // suite's own server keeps running, so raw_ stays valid for this test.
    KvServer stopped;
    ASSERT_TRUE(stopped.Start());
    const int port = stopped.Port();
    stopped.Stop();
    Sync_settings::Get().kv_port = port;
    ScopedSyncDebugLevel level(0);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    auto params = Params();
    Sync_kv_store store(false, *params);
    EXPECT_FALSE(store.Active());
    EXPECT_FALSE(store.Usable());
    EXPECT_TRUE(log.Has("Could not connect to DB with spec 'type:redis:url:127.0.0.1:" + std::to_string(port) + ":5'"))
        << log.Text();
    store.Update_file("/a", "none", 1, KV_FILE_PENDING, 1, 0);  // no connection: nothing happens
}
