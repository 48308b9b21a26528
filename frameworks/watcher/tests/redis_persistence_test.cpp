// The key-value structures against a real redis-server, each case with the
// exact commands the server received; the domain lock with a shortened
// expiry; and the purge of one domain among others.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/persistence/Persistence.h"
#include "common/persistence/redis/RedisPersistence.h"
#include "persistence_support.h"

using namespace Tavela::Watcher;
using namespace watcher_test;

namespace {

class RedisPersistenceTest : public KvServerSuite {
protected:
    std::unique_ptr<PersistenceContext> Open(const std::string& domain, int lockSeconds = 10) {
        return std::unique_ptr<PersistenceContext>(
            new PersistenceContext(new RedisPersistenceStructureFactory(domain, s_server->Spec(), lockSeconds)));
    }
};

// One case: what the server holds under the key before, what the structures
// do (with their results checked inside), and the commands that reach the
// server meanwhile ("K" standing for the key).
struct Case {
    const char* name;
    std::function<void(Tavela::KVStore& server, const std::string& key)> before;
    std::function<void(PersistenceContext& context)> act;
    const char* commands;
};

TEST_F(RedisPersistenceTest, StructuresSendOnlyWhatTheyMust) {
    const Case cases[] = {
        {"append then size reads the length, not the entries",
         [](Tavela::KVStore& s, const std::string& k) {
             s.AddListEntry(k, "a");
             s.AddListEntry(k, "b");
         },
         [](PersistenceContext& c) {
             c.List(":k").Append("x");
             EXPECT_EQ(c.List(":k").Size(), 3);
             c.Commit();
         },
         "\"LLEN\" \"K\"\n\"MULTI\"\n\"RPUSH\" \"K\" \"x\"\n\"EXEC\"\n"},
        {"a doubled entry is removed twice",
         [](Tavela::KVStore& s, const std::string& k) {
             for (const char* v : {"x", "y", "x"}) s.AddListEntry(k, v);
         },
         [](PersistenceContext& c) {
             c.List(":k").Remove("x");
             EXPECT_EQ(c.List(":k").GetAll(), std::vector<std::string>{"y"});
             c.Commit();
         },
         "\"LRANGE\" \"K\" \"0\" \"-1\"\n\"MULTI\"\n\"LREM\" \"K\" \"0\" \"x\"\n\"LREM\" \"K\" \"0\" "
         "\"x\"\n\"EXEC\"\n"},
        {"the last entry of an empty list", [](Tavela::KVStore&, const std::string&) {},
         [](PersistenceContext& c) {
             Failure f = Catch([&] { c.List(":k").Get(-1); });
             EXPECT_EQ(f.code, 2);
             EXPECT_EQ(f.reason, "Entry -1 does not exist");
             EXPECT_EQ(Catch([&] { c.List(":k").Back(); }).reason, "Entry -1 does not exist");
             EXPECT_FALSE(c.List(":k").Has(0));
         },
         "\"LRANGE\" \"K\" \"0\" \"-1\"\n"},
        {"a negative index beyond the start prints the adjusted index",
         [](Tavela::KVStore& s, const std::string& k) {
             for (const char* v : {"a", "b", "c"}) s.AddListEntry(k, v);
         },
         [](PersistenceContext& c) {
             EXPECT_EQ(Catch([&] { c.List(":k").Get(-5); }).reason, "Entry -2 does not exist");
             EXPECT_EQ(c.List(":k").Get(-1), "c");
         },
         "\"LRANGE\" \"K\" \"0\" \"-1\"\n"},
        {"a field set and removed before the commit is only deleted", [](Tavela::KVStore&, const std::string&) {},
         [](PersistenceContext& c) {
             c.Map(":k").Set("f", "v");
             c.Map(":k").Remove("f");
             c.Commit();
         },
         "\"MULTI\"\n\"HDEL\" \"K\" \"f\"\n\"EXEC\"\n"},
        {"a field of a missing map", [](Tavela::KVStore&, const std::string&) {},
         [](PersistenceContext& c) {
             Failure f = Catch([&] { c.Map(":k").Get("f", false); });
             EXPECT_EQ(f.code, 2);
             EXPECT_EQ(f.reason, "Key f not present");
         },
         "\"HGET\" \"K\" \"f\"\n"},
        {"a whole map read once, then served locally",
         [](Tavela::KVStore& s, const std::string& k) {
             s.SetHashValues(k, {{"a", "1"}, {"b", "2"}});
         },
         [](PersistenceContext& c) {
             EXPECT_EQ(c.Map(":k").Get("a", true), "1");
             EXPECT_TRUE(c.Map(":k").Has("b", false));
             EXPECT_EQ(c.Map(":k").Size(), 2);
         },
         "\"HGETALL\" \"K\"\n"},
        {"a set member the server does not hold",
         [](Tavela::KVStore& s, const std::string& k) { s.AddSetMember(k, "n"); },
         [](PersistenceContext& c) {
             std::unique_ptr<PersistenceSet> set(c.Factory().Set(&c, ":k"));
             EXPECT_FALSE(set->Has("m"));
             EXPECT_FALSE(set->Has("m"));
             EXPECT_TRUE(set->Has("n"));
         },
         "\"SISMEMBER\" \"K\" \"m\"\n\"SISMEMBER\" \"K\" \"n\"\n"},
        {"a member removed before the set was read stays removed",
         [](Tavela::KVStore& s, const std::string& k) {
             s.AddSetMember(k, "m");
             s.AddSetMember(k, "n");
         },
         [](PersistenceContext& c) {
             std::unique_ptr<PersistenceSet> set(c.Factory().Set(&c, ":k"));
             set->Remove("m");
             EXPECT_EQ(set->Members(), std::set<std::string>{"n"});
             c.Commit();
         },
         "\"SMEMBERS\" \"K\"\n\"MULTI\"\n\"SREM\" \"K\" \"m\"\n\"EXEC\"\n"},
        {"an empty value deletes the key", [](Tavela::KVStore& s, const std::string& k) { s.SetKey(k, "v"); },
         [](PersistenceContext& c) {
             c.Value(":k").Set("");
             EXPECT_FALSE(c.Value(":k").Exists());
             c.Commit();
         },
         "\"MULTI\"\n\"DEL\" \"K\"\n\"EXEC\"\n"},
        {"increment of a number", [](Tavela::KVStore& s, const std::string& k) { s.SetKey(k, "41"); },
         [](PersistenceContext& c) {
             EXPECT_EQ(c.Value(":k").Increment(), "42");
             c.Commit();
         },
         "\"GET\" \"K\"\n\"MULTI\"\n\"SET\" \"K\" \"42\"\n\"EXEC\"\n"},
        {"increment of a text that is no number", [](Tavela::KVStore& s, const std::string& k) { s.SetKey(k, "abc"); },
         [](PersistenceContext& c) { EXPECT_EQ(c.Value(":k").Increment(), "1"); }, "\"GET\" \"K\"\n"},
        {"increment of a missing value", [](Tavela::KVStore&, const std::string&) {},
         [](PersistenceContext& c) {
             Failure f = Catch([&] { c.Value(":k").Increment(); });
             EXPECT_EQ(f.code, 2);
             EXPECT_NE(f.reason.find(" does not exist"), std::string::npos);
         },
         "\"GET\" \"K\"\n"},
        {"a score reaches the server with four decimals", [](Tavela::KVStore&, const std::string&) {},
         [](PersistenceContext& c) {
             c.Zset(":k").Add("a", 1.23456);
             EXPECT_EQ(c.Zset(":k").Get("a", false), 1.23456);
             c.Commit();
             c.Reset();
             EXPECT_EQ(c.Zset(":k").Get("a", false), 1.2346);
         },
         "\"MULTI\"\n\"ZADD\" \"K\" \"1.2346\" \"a\"\n\"EXEC\"\n\"ZSCORE\" \"K\" \"a\"\n"},
        {"members of one score, one read from the server without load_all",
         [](Tavela::KVStore& s, const std::string& k) {
             s.AddZsetMember(k, 5, "b");
             s.AddZsetMember(k, 5, "a");
         },
         [](PersistenceContext& c) {
             EXPECT_EQ(c.Zset(":k").GetByScore(5, false), std::set<std::string>{"a"});
             c.Reset();
             EXPECT_EQ(c.Zset(":k").GetByScore(5, true), (std::set<std::string>{"a", "b"}));
         },
         "\"ZRANGEBYSCORE\" \"K\" \"5.000000\" \"5.000000\" \"WITHSCORES\"\n"
         "\"ZRANGEBYSCORE\" \"K\" \"-inf\" \"+inf\" \"WITHSCORES\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string domain = FreshDomain();
        Tavela::KVStore server(s_server->Spec());
        c.before(server, domain + ":k");
        auto context = Open(domain);
        Recorder recorder(s_server->Port(), s_server->Spec());
        ASSERT_TRUE(recorder.Ok());
        c.act(*context);
        EXPECT_EQ(Join(recorder.Stop(domain + ":k")), c.commands);
    }
}

TEST_F(RedisPersistenceTest, CommittedStructuresReadBackInANewContext) {
    const std::string domain = FreshDomain();
    {
        auto context = Open(domain);
        context->List(":l").Append("a");
        context->List(":l").Append("b");
        context->Map(":m").SetAll({{"f", "1"}, {"g", "2"}});
        context->Value(":v").Set("7");
        PersistenceZset::Entries entries;
        entries.insert({"x", 2});
        entries.insert({"y", 1});
        context->Zset(":z").AddAll(entries);
        context->Commit();
    }
    auto context = Open(domain);
    EXPECT_EQ(context->List(":l").GetAll(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(context->Map(":m").Keys(), (std::set<std::string>{"f", "g"}));
    EXPECT_EQ(context->Value(":v").Get(), "7");
    std::vector<std::string> byScore;
    PersistenceZset::Entries all = context->Zset(":z").GetAll();
    for (const auto& entry : all.get<PersistenceZset::ByScore>()) byScore.push_back(entry.member);
    EXPECT_EQ(byScore, (std::vector<std::string>{"y", "x"}));
    // Cleared structures are emptied on the server.
    context->List(":l").Clear();
    context->Map(":m").Clear();
    context->Zset(":z").Clear();
    context->Commit();
    context->Reset();
    EXPECT_TRUE(context->List(":l").IsEmpty());
    EXPECT_TRUE(context->Map(":m").IsEmpty());
    EXPECT_EQ(context->Zset(":z").Size(), 0);
}

TEST_F(RedisPersistenceTest, QueuePopsInOrderAndFailsWhenEmpty) {
    const std::string domain = FreshDomain();
    auto context = Open(domain);
    std::unique_ptr<PersistenceQueue> queue(context->Factory().Queue(context.get(), ":q"));
    queue->Push("a");
    queue->Push("b");
    EXPECT_EQ(queue->Pop(), "a");
    context->Commit();
    EXPECT_EQ(queue->Pop(), "b");
    Failure f = Catch([&] { queue->Pop(); });
    EXPECT_EQ(f.code, 2);
    EXPECT_EQ(f.reason, "Queue is empty");
    Tavela::KVStore server(s_server->Spec());
    EXPECT_EQ(server.GetListEntries(domain + ":q", 0, -1), std::vector<std::string>{"b"});
}

TEST_F(RedisPersistenceTest, DomainLockRefusedAtOnceAndFreeAfterExpiry) {
    const std::string domain = FreshDomain();
    auto holder = Open(domain, 1);
    auto other = Open(domain);
    holder->AcquireLock();
    // The holder renews its own lock.
    EXPECT_NO_THROW(holder->AcquireLock());
    Failure refused = Catch([&] { other->AcquireLock(); });
    EXPECT_EQ(refused.code, 10035);
    EXPECT_EQ(refused.reason, "Unable to acquire lock");
    Failure release = Catch([&] { other->ReleaseLock(); });
    EXPECT_EQ(release.code, 5);
    EXPECT_EQ(release.reason, "Unable to release lock");

    // Not renewed, the holder's lock expires after its second. The server
    // ends it by the lock key's expiry: the test reads that expiry and then
    // brings it forward instead of spending it.
    tv_db_ctx* admin = nullptr;
    ASSERT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &admin), 0);
    const std::string lockKey = domain + ":lock";
    redisReply* reply = nullptr;
    ASSERT_EQ(tv_db_command_reply(admin, &reply, "PTTL %s", lockKey.c_str()), 0);
    ASSERT_EQ(reply->type, REDIS_REPLY_INTEGER);
    EXPECT_GT(reply->integer, 0) << "the lock expires";
    EXPECT_LE(reply->integer, 1000) << "within its second";
    freeReplyObject(reply);
    ASSERT_EQ(tv_db_command(admin, "PEXPIRE %s 1", lockKey.c_str()), 0);
    EXPECT_EQ(0, tv_db_disconnect(admin));
    bool granted = false;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!granted && std::chrono::steady_clock::now() < give_up) {
        granted = Catch([&] { other->AcquireLock(); }).code == 0;
        if (!granted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(granted);
    EXPECT_EQ(Catch([&] { holder->AcquireLock(); }).code, 10035);
    other->ReleaseLock();
    EXPECT_NO_THROW(holder->AcquireLock());
    holder->ReleaseLock();
}

TEST_F(RedisPersistenceTest, PurgeDeletesOnlyTheDomainsOwnKeys) {
    const std::string domain = FreshDomain("wtd:p");  // wtd:pN
    Tavela::KVStore server(s_server->Spec());
    const std::vector<std::string> own = {domain + ":root", domain + ":meta:1", domain + "jnl3", domain + "jnl12"};
    const std::vector<std::string> others = {domain + "0:root", domain + "0jnl2", domain + "jnlx", domain,
                                             "other" + domain + ":root"};
    for (const std::string& key : own) server.SetKey(key, "x");
    for (const std::string& key : others) server.SetKey(key, "x");
    auto context = Open(domain);
    context->AcquireLock();
    ASSERT_TRUE(server.HasKey(domain + ":lock"));

    Recorder recorder(s_server->Port(), s_server->Spec());
    context->Purge();
    std::string sent = Join(recorder.Stop());
    EXPECT_EQ(sent.find("\"KEYS\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"SCAN\""), std::string::npos) << sent;
    for (const std::string& key : own) EXPECT_FALSE(server.HasKey(key)) << key;
    EXPECT_FALSE(server.HasKey(domain + ":lock"));
    for (const std::string& key : others) EXPECT_TRUE(server.HasKey(key)) << key;
}

TEST_F(RedisPersistenceTest, PurgeTakesGlobCharactersInTheDomainLiterally) {
    Tavela::KVStore server(s_server->Spec());
    const std::string stem = FreshDomain("wtd:g");
    server.SetKey(stem + "a:root", "x");
    server.SetKey(stem + "*:root", "x");
    server.SetKey(stem + "[a]:root", "x");
    Open(stem + "*")->Purge();
    Open(stem + "[a]")->Purge();
    EXPECT_FALSE(server.HasKey(stem + "*:root"));
    EXPECT_FALSE(server.HasKey(stem + "[a]:root"));
    EXPECT_TRUE(server.HasKey(stem + "a:root"));
    EXPECT_EQ(tv_kv_literal_prefix_pattern("a*b?[c]\\"), "a\\*b\\?\\[c\\]\\\\*");
}

}  // namespace
