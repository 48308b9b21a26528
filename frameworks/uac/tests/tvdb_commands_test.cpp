// Typed key-value commands against a real redis-server: the exact arguments
// the server receives (seen through MONITOR) for indices, score bounds,
// limits, scans and scores; results read back; renames moving value and
// expiry, also through dump and restore; the script cache across a flush.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KvServer.h"
#include "tvdb/tv_db.h"

namespace {

class TvDbCommands : public KvServerSuite {
protected:
    void SetUp() override {
        ASSERT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, 1, &m_ctx), 0);
        ASSERT_EQ(tv_db_command(m_ctx, "FLUSHALL"), 0);
    }
    void TearDown() override {
        if (m_ctx) {
            EXPECT_EQ(0, tv_db_disconnect(m_ctx));
        }
    }
    tv_db_ctx* Spankv() {
        std::string spec = "type:spankv:url:127.0.0.1:" + std::to_string(s_server->Port()) + ":5";
        tv_db_ctx* ctx = nullptr;
        EXPECT_EQ(tv_db_connect(spec.c_str(), nullptr, nullptr, 1, &ctx), 0);
        return ctx;
    }
    int64_t Pttl(const char* key) {
        redisReply* r = nullptr;
        EXPECT_EQ(tv_db_command_reply(m_ctx, &r, "PTTL %s", key), 0);
        int64_t v = r ? r->integer : -99;
        if (r) freeReplyObject(r);
        return v;
    }

    tv_db_ctx* m_ctx = nullptr;
};

TEST_F(TvDbCommands, WireForms) {
    struct Case {
        const char* name;
        std::function<tv_err_t(tv_db_ctx*)> call;
        std::string sent;  // the whole command as MONITOR shows it
    };
    char** out = nullptr;
    double* scores = nullptr;
    uint32_t n = 0;
    uint64_t cursor = 0;
    int64_t size = 0;
    auto freeOut = [&] {
        tv_db_free_string_array(&out, n);
        tv_db_free_and_clear(&scores);
    };
    const std::vector<Case> cases = {
        {"zrange whole set", [&](tv_db_ctx* c) { return tv_db_zrange(c, "z", 0, 0, 1, 1, &out, nullptr, &n); },
         "\"ZRANGE\" \"z\" \"0\" \"-1\""},
        {"zrange stop 0 from the end is 0",
         [&](tv_db_ctx* c) { return tv_db_zrange(c, "z", 0, 1, 0, 1, &out, &scores, &n); },
         "\"ZRANGE\" \"z\" \"0\" \"0\" \"WITHSCORES\""},
        {"lrange from the tail", [&](tv_db_ctx* c) { return tv_db_lrange_str(c, "l", 2, 1, 1, 1, &out, &n); },
         "\"LRANGE\" \"l\" \"-2\" \"-1\""},
        {"lrem from the tail", [&](tv_db_ctx* c) { return tv_db_lrem(c, "l", 2, 1, "v"); },
         "\"LREM\" \"l\" \"-2\" \"v\""},
        {"lrem all", [&](tv_db_ctx* c) { return tv_db_lrem(c, "l", 0, 1, "v"); }, "\"LREM\" \"l\" \"0\" \"v\""},
        {"score range infinite to exclusive",
         [&](tv_db_ctx* c) {
             return tv_db_zrangebyscore(c, "z", 0, TV_DB_BOUND_INF, 5, TV_DB_BOUND_EXCL, 0, 0, &out, nullptr, &n);
         },
         "\"ZRANGEBYSCORE\" \"z\" \"-inf\" \"(5.000000\""},
        {"reverse score range, both infinite, with scores",
         [&](tv_db_ctx* c) {
             return tv_db_zrevrangebyscore(c, "z", 0, TV_DB_BOUND_INF, 0, TV_DB_BOUND_INF, 0, 0, &out, &scores, &n);
         },
         "\"ZREVRANGEBYSCORE\" \"z\" \"+inf\" \"-inf\" \"WITHSCORES\""},
        {"score range with a limit",
         [&](tv_db_ctx* c) {
             return tv_db_zrangebyscore(c, "z", 1, TV_DB_BOUND_INCL, 2.5, TV_DB_BOUND_INCL, 0, 3, &out, nullptr, &n);
         },
         "\"ZRANGEBYSCORE\" \"z\" \"1.000000\" \"2.500000\" \"LIMIT\" \"0\" \"3\""},
        {"scan defaults",
         [&](tv_db_ctx* c) {
             cursor = 0;
             return tv_db_scan(c, &cursor, nullptr, 0, &out, &n);
         },
         "\"SCAN\" \"0\" \"MATCH\" \"*\" \"COUNT\" \"10\""},
        {"zadd four decimals", [&](tv_db_ctx* c) { return tv_db_zadd(c, "z", 1.23456, "m"); },
         "\"ZADD\" \"z\" \"1.2346\" \"m\""},
        {"zadd many",
         [&](tv_db_ctx* c) {
             const double s[] = {1.5, 2};
             const char* m[] = {"a", "b c"};
             return tv_db_zadd_multi(c, "z", s, m, 2);
         },
         "\"ZADD\" \"z\" \"1.500000\" \"a\" \"2.000000\" \"b c\""},
        {"union store",
         [&](tv_db_ctx* c) {
             const char* keys[] = {"z", "y"};
             return tv_db_zunionstore(c, "d", keys, 2, TV_DB_AGGR_MAX, &size);
         },
         "\"ZUNIONSTORE\" \"d\" \"2\" \"z\" \"y\" \"AGGREGATE\" \"MAX\""},
        {"intersection store",
         [&](tv_db_ctx* c) { return tv_db_zinterstore(c, "d", TV_DB_AGGR_MIN, &size, 2, "z", "y"); },
         "\"ZINTERSTORE\" \"d\" \"2\" \"z\" \"y\" \"AGGREGATE\" \"MIN\""},
        {"negative delta", [&](tv_db_ctx* c) { return tv_db_incrby(c, "n", -5, &size); }, "\"INCRBY\" \"n\" \"-5\""},
        {"binary value", [&](tv_db_ctx* c) { return tv_db_rpush(c, "l", "a\0b", 3, nullptr); },
         "\"RPUSH\" \"l\" \"a\\x00b\""},
        {"hash multi set", [&](tv_db_ctx* c) { return tv_db_hmset_v(c, "h", 2, "f1", "v 1", "f2", "v2"); },
         "\"HMSET\" \"h\" \"f1\" \"v 1\" \"f2\" \"v2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvMonitor mon(s_server->Port());
        ASSERT_TRUE(mon.Ok());
        EXPECT_EQ(c.call(m_ctx), 0);
        freeOut();
        std::string verb = c.sent.substr(0, c.sent.find(' '));
        EXPECT_EQ(mon.Next(verb), c.sent);
    }
}

TEST_F(TvDbCommands, NothingSentWhereNothingIsNeeded) {
    tv_db_ctx* spank = Spankv();
    KvMonitor mon(s_server->Port());
    ASSERT_TRUE(mon.Ok());
    EXPECT_EQ(tv_db_rename(m_ctx, "same", "same"), 0);
    EXPECT_EQ(tv_db_multi(spank), 0);
    EXPECT_EQ(tv_db_exec(spank), 0);
    EXPECT_EQ(tv_db_discard(spank), 0);
    uint64_t cursor = 0;
    char** keys = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(tv_db_scan(spank, &cursor, "*", 0, &keys, &n), TV_ENOTSUP);
    EXPECT_EQ(tv_db_ping(m_ctx), 0);  // a marker: everything before it was seen first
    std::string first = mon.Next("\"");
    EXPECT_EQ(first, "\"PING\"");
    EXPECT_EQ(0, tv_db_disconnect(spank));
}

TEST_F(TvDbCommands, StringsAndKeys) {
    char* value = reinterpret_cast<char*>(1);
    EXPECT_EQ(tv_db_get(m_ctx, "missing", &value), 0);
    EXPECT_EQ(value, nullptr);
    ASSERT_EQ(tv_db_set(m_ctx, "k1", "hello world"), 0);
    ASSERT_EQ(tv_db_get(m_ctx, "k1", &value), 0);
    EXPECT_STREQ(value, "hello world");
    tv_db_free_and_clear(&value);

    int exists = -1;
    EXPECT_EQ(tv_db_exists(m_ctx, "k1", &exists), 0);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(tv_db_exists(m_ctx, "missing", &exists), 0);
    EXPECT_EQ(exists, 0);

    int64_t n = 0;
    char* text = nullptr;
    EXPECT_EQ(tv_db_incr(m_ctx, "ctr", &n, &text), 0);
    EXPECT_EQ(tv_db_incrby(m_ctx, "ctr", 41, &n), 0);
    EXPECT_EQ(n, 42);
    EXPECT_STREQ(text, "1");
    tv_db_free_and_clear(&text);
    EXPECT_EQ(tv_db_incr(m_ctx, "k1", &n, nullptr), TV_EINVAL);  // not a number

    char** keys = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(tv_db_keys(m_ctx, "k*", &keys, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(keys[0], "k1");
    tv_db_free_string_array(&keys, count);

    // a full cursor walk sees every key once
    for (int i = 0; i < 30; ++i) ASSERT_EQ(tv_db_set(m_ctx, ("scan:" + std::to_string(i)).c_str(), "v"), 0);
    uint64_t cursor = 0;
    uint32_t seen = 0;
    do {
        ASSERT_EQ(tv_db_scan(m_ctx, &cursor, "scan:*", 5, &keys, &count), 0);
        seen += count;
        tv_db_free_string_array(&keys, count);
    } while (cursor != 0);
    EXPECT_EQ(seen, 30u);

    ASSERT_EQ(tv_db_command(m_ctx, "HSET %s %s %s", "h", "f", "v"), 0);
    ASSERT_EQ(tv_db_command(m_ctx, "RPUSH %s %s", "l", "v"), 0);
    ASSERT_EQ(tv_db_command(m_ctx, "SADD %s %s", "s", "v"), 0);
    ASSERT_EQ(tv_db_zadd(m_ctx, "z", 1, "v"), 0);
    struct {
        const char* key;
        int type;
    } types[] = {{"k1", TV_DB_KEY_STRING}, {"h", TV_DB_KEY_HASH}, {"l", TV_DB_KEY_LIST},
                 {"s", TV_DB_KEY_SET},     {"z", TV_DB_KEY_ZSET}, {"missing", TV_DB_KEY_NONE}};
    for (const auto& t : types) {
        int type = -1;
        EXPECT_EQ(tv_db_type(m_ctx, t.key, &type), 0);
        EXPECT_EQ(type, t.type) << t.key;
    }

    EXPECT_EQ(tv_db_move(m_ctx, "k1", 2), 0);
    EXPECT_EQ(tv_db_exists(m_ctx, "k1", &exists), 0);
    EXPECT_EQ(exists, 0);
    ASSERT_EQ(tv_db_select(m_ctx, 2), 0);
    EXPECT_EQ(tv_db_exists(m_ctx, "k1", &exists), 0);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(tv_db_del(m_ctx, "k1"), 0);
    EXPECT_EQ(tv_db_select(m_ctx, 0), 0);

    char* info = nullptr;
    ASSERT_EQ(tv_db_info(m_ctx, nullptr, &info), 0);
    EXPECT_NE(std::string(info).find("redis_version:"), std::string::npos);
    tv_db_free_and_clear(&info);
}

TEST_F(TvDbCommands, Hashes) {
    const char* fields[] = {"a", "b", "c"};
    const char* values[] = {"1", "two", ""};
    ASSERT_EQ(tv_db_hmset(m_ctx, "h", fields, values, 3), 0);
    EXPECT_EQ(tv_db_hmset(m_ctx, "h", fields, values, 0), TV_EINVAL);
    tv_db_pair pairs[] = {{"d", "4"}};
    ASSERT_EQ(tv_db_hmset_pairs(m_ctx, "h", 1, pairs), 0);
    ASSERT_EQ(tv_db_hset(m_ctx, "h", "e", "five"), 0);

    char* v = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(tv_db_hget(m_ctx, "h", "b", &v, &len), 0);
    EXPECT_STREQ(v, "two");
    EXPECT_EQ(len, 3u);
    tv_db_free_and_clear(&v);
    ASSERT_EQ(tv_db_hget_str(m_ctx, "h", "nope", &v), 0);
    EXPECT_EQ(v, nullptr);

    int flag = -1, size = 0;
    EXPECT_EQ(tv_db_hexists(m_ctx, "h", "a", &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(tv_db_hlen(m_ctx, "h", &size), 0);
    EXPECT_EQ(size, 5);
    int64_t n = 0;
    EXPECT_EQ(tv_db_hincrby(m_ctx, "h", "a", -3, &n), 0);
    EXPECT_EQ(n, -2);

    char** got = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(tv_db_hmget(m_ctx, "h", &got, &count, 3, "b", "missing", "d"), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(got[0], "two");
    EXPECT_EQ(got[1], nullptr);
    EXPECT_STREQ(got[2], "4");
    tv_db_free_string_array(&got, count);

    char** fs = nullptr;
    char** vs = nullptr;
    uint32_t* ls = nullptr;
    ASSERT_EQ(tv_db_hgetall(m_ctx, "h", &fs, &vs, &ls, &count), 0);
    EXPECT_EQ(count, 5u);
    for (uint32_t i = 0; i < count; ++i) {
        if (std::string(fs[i]) == "c") {
            EXPECT_EQ(ls[i], 0u);
        }
    }
    tv_db_free_string_array(&fs, count);
    tv_db_free_string_array(&vs, count);
    tv_db_free_and_clear(&ls);

    const char* del[] = {"a", "b"};
    EXPECT_EQ(tv_db_hdel_fields(m_ctx, "h", del, 2), 0);
    EXPECT_EQ(tv_db_hdel(m_ctx, "h", "c"), 0);
    EXPECT_EQ(tv_db_hlen(m_ctx, "h", &size), 0);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(tv_db_hdel_fields(m_ctx, "h", del, 0), TV_EINVAL);
}

TEST_F(TvDbCommands, ListsAndSets) {
    int len = 0;
    ASSERT_EQ(tv_db_rpush_str(m_ctx, "l", "a", &len), 0);
    ASSERT_EQ(tv_db_rpush(m_ctx, "l", "b\0c", 3, &len), 0);
    ASSERT_EQ(tv_db_rpush_str(m_ctx, "l", "a", &len), 0);
    EXPECT_EQ(len, 3);
    char** vals = nullptr;
    uint32_t* lens = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(tv_db_lrange(m_ctx, "l", 0, 0, 1, 1, &vals, &lens, &n), 0);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::string(vals[1], lens[1]), std::string("b\0c", 3));
    tv_db_free_string_array(&vals, n);
    tv_db_free_and_clear(&lens);
    // from the tail: the last element alone
    ASSERT_EQ(tv_db_lrange_str(m_ctx, "l", 1, 1, 1, 1, &vals, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(vals[0], "a");
    tv_db_free_string_array(&vals, n);
    EXPECT_EQ(tv_db_lrem(m_ctx, "l", 0, 0, "a"), 0);
    EXPECT_EQ(tv_db_llen(m_ctx, "l", &len), 0);
    EXPECT_EQ(len, 1);

    ASSERT_EQ(tv_db_sadd_str(m_ctx, "s", "x"), 0);
    ASSERT_EQ(tv_db_sadd(m_ctx, "s", "y\0z", 3), 0);
    int member = -1;
    EXPECT_EQ(tv_db_sismember(m_ctx, "s", "x", &member), 0);
    EXPECT_EQ(member, 1);
    EXPECT_EQ(tv_db_srem(m_ctx, "s", "x", 1), 0);
    EXPECT_EQ(tv_db_sismember(m_ctx, "s", "x", &member), 0);
    EXPECT_EQ(member, 0);
    ASSERT_EQ(tv_db_smembers(m_ctx, "s", &vals, &lens, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(lens[0], 3u);
    tv_db_free_string_array(&vals, n);
    tv_db_free_and_clear(&lens);
    EXPECT_EQ(tv_db_llen(m_ctx, "s", &len), TV_EINVAL);  // WRONGTYPE
}

TEST_F(TvDbCommands, SortedSets) {
    const double s[] = {3, 1, 2};
    const char* m[] = {"c", "a", "b"};
    ASSERT_EQ(tv_db_zadd_multi(m_ctx, "z", s, m, 3), 0);
    ASSERT_EQ(tv_db_zadd(m_ctx, "z", 1.23456, "d"), 0);

    double score = 0;
    int found = -1;
    EXPECT_EQ(tv_db_zscore(m_ctx, "z", "d", &score, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_DOUBLE_EQ(score, 1.2346);
    EXPECT_EQ(tv_db_zscore(m_ctx, "z", "none", &score, &found), 0);
    EXPECT_EQ(found, 0);
    // scores far beyond a short printing buffer arrive whole
    const double big[] = {-1e200};
    const char* bigm[] = {"tiny"};
    ASSERT_EQ(tv_db_zadd(m_ctx, "zbig", 1e100, "huge"), 0);
    ASSERT_EQ(tv_db_zadd_multi(m_ctx, "zbig", big, bigm, 1), 0);
    struct {
        const char* member;
        double score;
    } bigs[] = {{"huge", 1e100}, {"tiny", -1e200}};
    for (const auto& b : bigs) {
        EXPECT_EQ(tv_db_zscore(m_ctx, "zbig", b.member, &score, &found), 0);
        EXPECT_EQ(found, 1);
        EXPECT_DOUBLE_EQ(score, b.score) << b.member;
    }
    uint64_t rank = 0;
    EXPECT_EQ(tv_db_zrank(m_ctx, "z", "b", &rank, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(rank, 2u);
    EXPECT_EQ(tv_db_zrank(m_ctx, "z", "none", &rank, &found), 0);
    EXPECT_EQ(found, 0);
    unsigned card = 0;
    EXPECT_EQ(tv_db_zcard(m_ctx, "z", &card), 0);
    EXPECT_EQ(card, 4u);

    char** members = nullptr;
    double* scores = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(tv_db_zrange(m_ctx, "z", 0, 0, 1, 1, &members, &scores, &n), 0);
    ASSERT_EQ(n, 4u);
    EXPECT_STREQ(members[0], "a");
    EXPECT_STREQ(members[3], "c");
    EXPECT_DOUBLE_EQ(scores[3], 3);
    tv_db_free_string_array(&members, n);
    tv_db_free_and_clear(&scores);

    // (1, +inf): exclusive lower bound drops "a"
    ASSERT_EQ(tv_db_zrangebyscore(m_ctx, "z", 1, TV_DB_BOUND_EXCL, 0, TV_DB_BOUND_INF, 0, 0, &members, &scores, &n), 0);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(members[0], "d");
    EXPECT_DOUBLE_EQ(scores[0], 1.2346);
    tv_db_free_string_array(&members, n);
    tv_db_free_and_clear(&scores);
    // reverse with offset 1 count 1: the second highest
    ASSERT_EQ(tv_db_zrevrangebyscore(m_ctx, "z", 0, TV_DB_BOUND_INF, 0, TV_DB_BOUND_INF, 1, 1, &members, nullptr, &n),
              0);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(members[0], "b");
    tv_db_free_string_array(&members, n);

    EXPECT_EQ(tv_db_zremrangebyrank(m_ctx, "z", 0, 0, 1, 0), 0);  // the two lowest
    EXPECT_EQ(tv_db_zcard(m_ctx, "z", &card), 0);
    EXPECT_EQ(card, 2u);
    EXPECT_EQ(tv_db_zrem(m_ctx, "z", "c"), 0);
    ASSERT_EQ(tv_db_zadd(m_ctx, "y", 5, "b"), 0);
    int64_t size = 0;
    const char* keys[] = {"z", "y"};
    EXPECT_EQ(tv_db_zunionstore(m_ctx, "u", keys, 2, TV_DB_AGGR_SUM, &size), 0);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(tv_db_zscore(m_ctx, "u", "b", &score, &found), 0);
    EXPECT_DOUBLE_EQ(score, 7);
    EXPECT_EQ(tv_db_zinterstore(m_ctx, "i", TV_DB_AGGR_MAX, &size, 2, "z", "y"), 0);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(tv_db_zunionstore(m_ctx, "u", keys, 2, 3, &size), TV_EINVAL);
}

TEST_F(TvDbCommands, RenameMovesValueAndExpiry) {
    tv_db_ctx* spank = Spankv();
    struct {
        const char* name;
        tv_db_ctx* ctx;
    } cases[] = {{"rename", m_ctx}, {"dump and restore", spank}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tv_db_command(m_ctx, "SET %s %b", "src", "bin\0\xff", (size_t)5), 0);
        ASSERT_EQ(tv_db_command(m_ctx, "PEXPIRE %s 100000", "src"), 0);
        ASSERT_EQ(tv_db_set(m_ctx, "dst", "old"), 0);
        EXPECT_EQ(tv_db_rename(c.ctx, "src", "dst"), 0);
        int exists = -1;
        EXPECT_EQ(tv_db_exists(m_ctx, "src", &exists), 0);
        EXPECT_EQ(exists, 0);
        redisReply* r = nullptr;
        ASSERT_EQ(tv_db_command_reply(m_ctx, &r, "GET %s", "dst"), 0);
        EXPECT_EQ(std::string(r->str, r->len), std::string("bin\0\xff", 5));
        freeReplyObject(r);
        int64_t ttl = Pttl("dst");
        EXPECT_GT(ttl, 90000);
        EXPECT_LE(ttl, 100000);
    }
    // without expiry the destination has none either
    ASSERT_EQ(tv_db_set(m_ctx, "plain", "v"), 0);
    EXPECT_EQ(tv_db_rename(spank, "plain", "plain2"), 0);
    EXPECT_EQ(Pttl("plain2"), -1);
    // a missing key dumps as empty text and no time to live
    char* hex = nullptr;
    uint64_t ttl = 7;
    ASSERT_EQ(tv_db_dump(spank, "missing", &hex, &ttl), 0);
    EXPECT_STREQ(hex, "");
    EXPECT_EQ(ttl, 0u);
    tv_db_free_and_clear(&hex);
    EXPECT_NE(tv_db_rename(m_ctx, "missing", "other"), 0);
    EXPECT_EQ(0, tv_db_disconnect(spank));
}

TEST_F(TvDbCommands, RenameWhoseSourceStaysIsAFailure) {
    // A server that refuses the delete of the source: the dump-and-restore
    // rename copied the value, but the source is still there.
    tv_db_ctx* spank = Spankv();
    ASSERT_EQ(tv_db_set(m_ctx, "kept", "v"), 0);
    ASSERT_EQ(tv_db_command(m_ctx, "ACL SETUSER default -del"), 0);
    const tv_err_t rc = tv_db_rename(spank, "kept", "copy");
    ASSERT_EQ(tv_db_command(m_ctx, "ACL SETUSER default +del"), 0);
    EXPECT_NE(rc, 0);
    int exists = 0;
    EXPECT_EQ(tv_db_exists(m_ctx, "kept", &exists), 0);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(0, tv_db_disconnect(spank));
}

TEST_F(TvDbCommands, ScriptCacheSurvivesFlush) {
    static const char script[] = "return 'cached'";
    char cache[TV_DB_SHA_SIZE] = "";
    ASSERT_EQ(tv_db_script_ensure(m_ctx, script, cache, sizeof cache), 0);
    EXPECT_EQ(strlen(cache), 40u);
    {
        KvMonitor mon(s_server->Port());
        ASSERT_EQ(tv_db_script_ensure(m_ctx, script, cache, sizeof cache), 0);
        EXPECT_EQ(mon.Next("\"SCRIPT\""), "\"SCRIPT\" \"EXISTS\" \"" + std::string(cache) + "\"");
        ASSERT_EQ(tv_db_ping(m_ctx), 0);
        EXPECT_EQ(mon.Next("\""), "\"PING\"");  // no load in between
    }
    ASSERT_EQ(tv_db_command(m_ctx, "SCRIPT FLUSH"), 0);
    tv_db_result* tree = nullptr;
    EXPECT_EQ(tv_db_evalsha(m_ctx, cache, &tree, 0, 0), TV_ENOENT);
    {
        KvMonitor mon(s_server->Port());
        ASSERT_EQ(tv_db_script_ensure(m_ctx, script, cache, sizeof cache), 0);
        EXPECT_EQ(mon.Next("\"SCRIPT\""), "\"SCRIPT\" \"EXISTS\" \"" + std::string(cache) + "\"");
        EXPECT_EQ(mon.Next("\"SCRIPT\""), "\"SCRIPT\" \"LOAD\" \"return 'cached'\"");
    }
    ASSERT_EQ(tv_db_evalsha(m_ctx, cache, &tree, 0, 0), 0);
    EXPECT_EQ(tree->type, TV_DB_RESULT_STRING);
    EXPECT_STREQ(tree->u.str.str, "cached");
    tv_db_eval_result_free(&tree);

    // the built-in dump script is reloaded too
    tv_db_ctx* spank = Spankv();
    ASSERT_EQ(tv_db_set(m_ctx, "a", "1"), 0);
    ASSERT_EQ(tv_db_rename(spank, "a", "b"), 0);
    ASSERT_EQ(tv_db_command(m_ctx, "SCRIPT FLUSH"), 0);
    EXPECT_EQ(tv_db_rename(spank, "b", "c"), 0);
    char* v = nullptr;
    ASSERT_EQ(tv_db_get(m_ctx, "c", &v), 0);
    EXPECT_STREQ(v, "1");
    tv_db_free_and_clear(&v);
    EXPECT_EQ(0, tv_db_disconnect(spank));
}

TEST_F(TvDbCommands, Eval) {
    const char* args[] = {"k", "x", "y"};
    tv_db_result* tree = nullptr;
    ASSERT_EQ(tv_db_eval(m_ctx, "return {KEYS[1], ARGV[1], ARGV[2], 7, false, redis.status_reply('fine')}", &tree, 1, 2,
                         args),
              0);
    ASSERT_EQ(tree->type, TV_DB_RESULT_ARRAY);
    ASSERT_EQ(tree->u.arr.count, 6u);
    EXPECT_STREQ(tree->u.arr.items[0].u.str.str, "k");
    EXPECT_STREQ(tree->u.arr.items[2].u.str.str, "y");
    EXPECT_EQ(tree->u.arr.items[3].type, TV_DB_RESULT_INTEGER);
    EXPECT_EQ(tree->u.arr.items[3].u.integer, 7);
    EXPECT_EQ(tree->u.arr.items[4].type, TV_DB_RESULT_NIL);
    EXPECT_EQ(tree->u.arr.items[5].type, TV_DB_RESULT_STATUS);
    tv_db_eval_result_free(&tree);
    EXPECT_EQ(tv_db_eval(m_ctx, "return redis.call('GET', KEYS[1])", nullptr, 1, 0, args), 0);
    EXPECT_EQ(tv_db_eval(m_ctx, "return redis.error_reply('NOSCRIPT x')", &tree, 0, 0, nullptr), TV_ENOENT);
    EXPECT_EQ(tree, nullptr);
    const char* holes[] = {"k", nullptr};
    EXPECT_EQ(tv_db_eval(m_ctx, "return 1", nullptr, 1, 1, holes), TV_EINVAL);
}

}  // namespace
