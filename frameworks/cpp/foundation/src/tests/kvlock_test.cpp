// Activity locks of Tavela::KVStore on a real redis-server: acquisition,
// renewal with versions, refusal, release rules and expiry.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Exception.h"
#include "KVStore/KVStore.h"
#include "KvServer.h"

using Tavela::KVStore;

namespace {

class KVLockTest : public KvServerSuite {};

bool Has(const std::string& json, const std::string& member) { return json.find(member) != std::string::npos; }

TEST_F(KVLockTest, AcquireRenewRefuseRelease) {
    KVStore store(s_server->Spec());
    store.DeleteKey("lock:a");

    struct Step {
        const char* owner;
        bool acquired;
        const char* version;  // in the stored JSON after the step (null: unchanged owner check only)
    } steps[] = {
        {"alice", true, "\"version\":1"},
        {"alice", true, "\"version\":2"},
        {"bob", false, "\"version\":2"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.owner);
        EXPECT_EQ(store.AcquireLock("lock:a", s.owner, 30), s.acquired);
        std::string json = store.GetKey("lock:a");
        EXPECT_TRUE(Has(json, s.version)) << json;
        EXPECT_TRUE(Has(json, "\"locked_by\":\"alice\"")) << json;
        EXPECT_TRUE(Has(json, "\"timeout\":30000")) << json;
    }

    // someone else's lock cannot be released
    try {
        store.ReleaseLock("lock:a", "bob");
        ADD_FAILURE() << "no exception";
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(e.Code(), 5);
        EXPECT_EQ(e.Reason(), "Unable to release lock");
    }
    EXPECT_TRUE(store.HasKey("lock:a"));
    store.ReleaseLock("lock:a", "alice");
    EXPECT_FALSE(store.HasKey("lock:a"));

    // releasing a missing key or a free lock succeeds
    store.ReleaseLock("lock:none", "bob");
    store.SetKey("lock:free", "{\"locked_by\":null,\"timeout\":1000,\"version\":4}");
    store.ReleaseLock("lock:free", "bob");
    // a free lock is taken by anyone and counts on from its version
    EXPECT_TRUE(store.AcquireLock("lock:free", "bob", 30));
    EXPECT_TRUE(Has(store.GetKey("lock:free"), "\"version\":5"));
}

// The lock's time-out is the key's expiry on the server, so the server ends
// it: the test reads the expiry the lock left and then brings that expiry
// forward instead of spending it.
TEST_F(KVLockTest, ExpiresWithItsTimeout) {
    KVStore store(s_server->Spec());
    store.DeleteKey("lock:t");
    ASSERT_TRUE(store.AcquireLock("lock:t", "alice", 1));
    EXPECT_FALSE(store.AcquireLock("lock:t", "bob", 1));
    tv_db_ctx* admin = nullptr;
    ASSERT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &admin), 0);
    redisReply* reply = nullptr;
    ASSERT_EQ(tv_db_command_reply(admin, &reply, "PTTL %s", "lock:t"), 0);
    ASSERT_EQ(reply->type, REDIS_REPLY_INTEGER);
    EXPECT_GT(reply->integer, 0) << "the lock expires";
    EXPECT_LE(reply->integer, 1000) << "within its one second";
    freeReplyObject(reply);
    ASSERT_EQ(tv_db_command(admin, "PEXPIRE %s 1", "lock:t"), 0);
    EXPECT_EQ(0, tv_db_disconnect(admin));
    bool gone = false;
    for (int i = 0; i < 5000 && !gone; ++i) {
        gone = !store.HasKey("lock:t");
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(store.AcquireLock("lock:t", "bob", 1));
    EXPECT_TRUE(Has(store.GetKey("lock:t"), "\"version\":1"));
}

// The lock scripts run by digest; after the server lost its scripts they
// run by text once (and exactly once: the version counts one renewal), then
// by digest again.
TEST_F(KVLockTest, ScriptsRunByDigestAndByTextAfterAFlush) {
    KVStore store(s_server->Spec());
    store.DeleteKey("lock:d");
    KvMonitor monitor(s_server->Port());
    ASSERT_TRUE(monitor.Ok());
    tv_db_ctx* admin = nullptr;
    ASSERT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &admin), 0);

    EXPECT_TRUE(store.AcquireLock("lock:d", "alice", 30));
    std::string sent = monitor.Next("\"EVAL");
    EXPECT_EQ(sent.rfind("\"EVALSHA\" ", 0), 0u) << sent;
    EXPECT_NE(sent.find("\"lock:d\" \"alice\" \"30000\""), std::string::npos) << sent;

    ASSERT_EQ(tv_db_command(admin, "SCRIPT FLUSH"), 0);
    EXPECT_TRUE(store.AcquireLock("lock:d", "alice", 30));
    sent = monitor.Next("\"EVAL");
    EXPECT_EQ(sent.rfind("\"EVALSHA\" ", 0), 0u) << sent;
    sent = monitor.Next("\"EVAL");
    EXPECT_EQ(sent.rfind("\"EVAL\" \"-- Acquires an activity lock", 0), 0u) << sent;
    EXPECT_TRUE(Has(store.GetKey("lock:d"), "\"version\":2"));

    EXPECT_TRUE(store.AcquireLock("lock:d", "alice", 30));
    sent = monitor.Next("\"EVAL");
    EXPECT_EQ(sent.rfind("\"EVALSHA\" ", 0), 0u) << sent;
    EXPECT_TRUE(Has(store.GetKey("lock:d"), "\"version\":3"));

    // The release script was lost too; it still releases.
    ASSERT_EQ(tv_db_command(admin, "SCRIPT FLUSH"), 0);
    store.ReleaseLock("lock:d", "alice");
    EXPECT_FALSE(store.HasKey("lock:d"));
    EXPECT_EQ(0, tv_db_disconnect(admin));
}

}  // namespace
