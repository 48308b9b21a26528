// Upgrades of the node database cut off by the network: each layer's upgrade
// from a seeded old layout runs through a proxy that closes the connection
// after its first N requests (every N, with the last answer delivered or
// lost), then the check runs again straight to the server. It must end with
// exactly the keys and values of an uncut run, and a database still holding
// keys of an older layout is never taken as current.
#include <hiredis/hiredis.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "kivdb_fixture.h"

namespace {

// The content of databases 0 to 2, one line per key: its database, name,
// type and value in a form that does not depend on the server's encoding.
class Contents {
public:
    explicit Contents(tv_db_ctx* h) : h_(h) {}

    std::string Dump() {
        std::string out;
        for (int db : {0, 1, 2}) {
            EXPECT_EQ(TV_OK, tv_db_select(h_, db));
            std::vector<std::string> keys = Strings({"KEYS", "*"});
            std::sort(keys.begin(), keys.end());
            for (const std::string& key : keys) out += std::to_string(db) + " " + key + " " + Value(key) + "\n";
        }
        EXPECT_EQ(TV_OK, tv_db_select(h_, 0));
        return out;
    }

private:
    std::vector<std::string> Strings(std::vector<std::string> args) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.c_str());
            lens.push_back(a.size());
        }
        redisReply* r = nullptr;
        std::vector<std::string> out;
        EXPECT_EQ(TV_OK, tv_db_command_argv_reply(h_, &r, (int)argv.size(), argv.data(), lens.data()));
        if (!r) return out;
        if (r->type == REDIS_REPLY_ARRAY)
            for (size_t i = 0; i < r->elements; i++) out.emplace_back(r->element[i]->str, r->element[i]->len);
        else if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)
            out.emplace_back(r->str, r->len);
        freeReplyObject(r);
        return out;
    }
    std::string Joined(std::vector<std::string> items, bool sort) {
        if (sort) std::sort(items.begin(), items.end());
        std::string out;
        for (const auto& i : items) out += "[" + i + "]";
        return out;
    }
    std::string Value(const std::string& key) {
        const std::string type = Strings({"TYPE", key}).at(0);
        if (type == "string") return "string " + Strings({"GET", key}).at(0);
        if (type == "list") return "list " + Joined(Strings({"LRANGE", key, "0", "-1"}), false);
        if (type == "set") return "set " + Joined(Strings({"SMEMBERS", key}), true);
        if (type == "zset") return "zset " + Joined(Strings({"ZRANGE", key, "0", "-1", "WITHSCORES"}), false);
        if (type == "hash") {
            std::vector<std::string> flat = Strings({"HGETALL", key}), pairs;
            for (size_t i = 0; i + 1 < flat.size(); i += 2) pairs.push_back(flat[i] + "=" + flat[i + 1]);
            return "hash " + Joined(pairs, true);
        }
        return type;
    }

    tv_db_ctx* h_;
};

class KivDbUpgradeCut : public KivDbTest {
protected:
    void Flush() {
        for (int db : {2, 1, 0}) {
            ASSERT_EQ(TV_OK, tv_db_select(h_, db));
            ASSERT_EQ(TV_OK, tv_db_command(h_, "FLUSHDB"));
        }
    }
    void In(int db, std::initializer_list<std::initializer_list<std::string>> commands) {
        ASSERT_EQ(TV_OK, tv_db_select(h_, db));
        for (const auto& c : commands) Cmd(c);
        ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
    }

    struct Case {
        const char* name;
        std::function<void(KivDbUpgradeCut&)> seed;
        std::function<tv_err_t(tv_db_ctx*)> check;
    };

    // Cuts the upgrade after every number of requests until one run needs no
    // cut; after each cut the check runs again on the server itself.
    void Sweep(const Case& c, bool loseLastReply) {
        Contents contents(h_);
        Flush();
        c.seed(*this);
        StderrCapture quiet;  // the transfers' time fallback writes lines
        ASSERT_EQ(TV_OK, c.check(h_)) << c.name;
        const std::string want = contents.Dump();
        int cuts = 0;
        for (int n = 0; n < 5000; n++) {
            Flush();
            c.seed(*this);
            KvCutProxy proxy(s_server->Port(), n, loseLastReply);
            tv_db_ctx* cut = nullptr;
            if (tv_db_connect(proxy.Spec().c_str(), nullptr, "kiv_db_lib", 5, &cut) == TV_OK) {
                tv_err_t rc = c.check(cut);
                TV_IGNORE_RESULT(tv_db_disconnect(cut), "the proxy may have closed the connection");
                if (!proxy.Cut()) {
                    EXPECT_EQ(TV_OK, rc) << c.name << " with " << n << " requests";
                    EXPECT_EQ(want, contents.Dump()) << c.name;
                    EXPECT_GT(cuts, 3) << c.name << ": the sweep reached no step";
                    return;
                }
            }
            ++cuts;
            ASSERT_EQ(TV_OK, c.check(h_)) << c.name << " run again after a cut at request " << n;
            ASSERT_EQ(want, contents.Dump()) << c.name << " run again after a cut at request " << n;
        }
        ADD_FAILURE() << c.name << ": the upgrade never ran whole through the proxy";
    }

    static std::vector<Case> Cases() {
        return {
            {"admin from 1",
             [](KivDbUpgradeCut& t) {
                 t.In(1, {{"SET", "nc:ri", "1"},
                          {"SET", "nu:alice", "a"},
                          {"SET", "nu:bob", "b"},
                          {"SET", "cm", "master"},
                          {"SET", "notes", "n"}});
                 t.In(0, {{"SADD", "tbl:admin:{set}", "x"}});
             },
             [](tv_db_ctx* h) { return kiv_db_admin(h, "4", 1); }},
            {"mirra from 1",
             [](KivDbUpgradeCut& t) {
                 t.In(2, {{"SET", "yn", "1"},
                          {"SET", "ym:p1", "pair:lu:lh:ru:rh:1.2.3.4:push:1:md5:no:S:/r:/l"},
                          {"SET", "ym:p2", "two:lu:lh:ru:rh:1.2.3.5:pull:1:md5:no:S:/r2:/l2"},
                          // read in two ways, so kept whole
                          {"SET", "ym:p3", "three:lu:lh:ru:rh:1.2.3.6:push:1:md5:no:S:/a:/b:/l3"},
                          {"SET", "yi:sess9", "p1"},
                          {"SET", "yt:p1", "10:20:3:0:3:0:0:0:0:100:0:0:ok"},
                          {"SET", "ya:p1", "1000:0:5"},
                          {"SET", "yp:p1:a", "3:rest"},
                          {"SET", "yf:p1:1", "10:20:10:done:7:abc:a.txt"},
                          {"SET", "yf:p1:2", "11:21:11:done:8:abd:b.txt"},
                          {"SET", "yc:p1", "1433375802:1:0:1:0:0:0:0:1:1:0:0:0:10:0"},
                          {"SET", "yc:p2", "1433375803:2:0:2:0:0:0:0:2:2:0:0:0:20:0"},
                          {"SET", "ye:p2", "4"},
                          {"RPUSH", "yl:p1", "f1", "f2"},
                          {"SET", "yx:p1", "x"}});
                 t.In(0, {{"SADD", "tbl:mirra:{set}", "x"}});
             },
             [](tv_db_ctx* h) { return kiv_db_mirra(h, "5", 1); }},
            {"mirra from 2, with a list an older run left half converted",
             [](KivDbUpgradeCut& t) {
                 t.In(0, {{"SET", "yv", "2"}});
                 t.In(2, {{"SET", "yn", "1"},
                          {"HSET", "ym:p1", "pair_name", "pair"},
                          {"HSET", "ym:p2", "pair_name", "two"},
                          {"RPUSH", "yl:p1", "f1", "f2", "f3"},
                          {"RPUSH", "tmp:yl:p2", "g1", "g2", "g3"},
                          {"ZADD", "yl:p2", "0", "g1"},
                          {"SET", "yx:p1", "x"},
                          {"SET", "yx:p2", "y"}});
             },
             [](tv_db_ctx* h) { return kiv_db_mirra(h, "5", 1); }},
            {"events from 1",
             [](KivDbUpgradeCut& t) {
                 t.In(0, {{"SET", "evnt:ver:str", "1"},
                          {"ZADD", "evnt:enid:{zset}:7", "0", "15", "0", "3"},
                          {"ZADD", "evnt:enid:{zset}:8", "0", "4"},
                          {"SET", "evnt:rec:7:15", "r"},
                          {"SADD", "tbl:evnt:{set}", "x"}});
             },
             [](tv_db_ctx* h) { return kiv_db_events(h, "3", 1); }},
            {"transfers from 1, with a key an older run left under its moving name",
             [](KivDbUpgradeCut& t) {
                 t.In(0, {{"SET", "xv", "1"},
                          {"SET", "xy", "7"},
                          {"SET", "xn", "23"},
                          {"ZADD", "{ms}:xout", "0", "22"},
                          {"ZADD", "{ms}:xa", "0", "21"},
                          {"ZADD", "xq", "0", "21", "0", "22", "0", "23"},
                          {"SET", "xi:21c", "21"},
                          {"SET", "xi:22c", "22"},
                          {"SET", "xgx:0:23x", "23"},
                          {"HSET", "xm:21", "endpoint", "h", "rate", "(nil)"},
                          {"HSET", "xs:21", "direction", "1", "note", "(nil)"},
                          {"HSET", "xs:22", "direction", "2"},
                          {"HSET", "xj:21", "a", "(nil)", "b", "1"},
                          {"ZADD", "xo:21", "0", "5", "0", "6"},
                          {"ZADD", "xl:21", "0", "9"},
                          {"SET", "xu:21", "u"},
                          {"SET", "xylophone", "keep"}});
             },
             [](tv_db_ctx* h) { return kiv_db_transfers(h, "2", 1); }},
            {"transfers from 3",
             [](KivDbUpgradeCut& t) {
                 t.In(0, {{"SET", "xfer:ver:str", "3"},
                          {"ZADD", "xfer:xnid:{zset}:0", "1", "1", "2", "2", "3", "3"},
                          {"HSET", "xss:0:1:1", "submission_time_usec", "1500000000999999", "num_excludes", "2",
                           "excludes:0", "*.tmp", "excludes:1", "*.bak"},
                          {"HSET", "xss:0:2:1", "submission_time_usec", "12", "num_cludes", "1", "cludes:0", "*.doc"},
                          {"HSET", "xsm:0:2:1", "start_time_usec", "1600000000000000", "elapsed_usec", "5"},
                          {"SET", "xfer:xnid:incr:0", "3"},
                          {"ZADD", "xfer:xnid_client:{zset}:0", "1", "1"},
                          {"SADD", "tbl:xfer:{set}", "x"}});
             },
             [](tv_db_ctx* h) { return kiv_db_transfers(h, "6", 1); }},
        };
    }
};

TEST_F(KivDbUpgradeCut, EveryCutRunsAgainToTheKeysOfAnUncutRun) {
    for (const Case& c : Cases()) Sweep(c, false);
}

TEST_F(KivDbUpgradeCut, EveryCutWithItsLastAnswerLostRunsAgainToTheSameKeys) {
    for (const Case& c : Cases()) Sweep(c, true);
}

TEST(KvCutProxyRequests, WholeRequestsOnly) {
    const struct {
        const char* bytes;
        size_t length;
    } cases[] = {{"", 0},
                 {"*1\r\n$4\r\nPING\r\n", 14},
                 {"*1\r\n$4\r\nPING\r\n*1\r\n", 14},
                 {"*2\r\n$3\r\nGET\r\n$1\r\n", 0},
                 {"*2\r\n$3\r\nGET\r\n$1\r\nk", 0},
                 {"*2\r\n$3\r\nGET\r\n$1\r\nk\r\n", 20},
                 {"PING\r\n", 6}};
    for (const auto& c : cases) EXPECT_EQ(c.length, KvCutProxy::RequestLength(c.bytes)) << c.bytes;
}

// Without either version key, a database that still holds keys of the first
// transfer layout is of that layout, not current.
TEST_F(KivDbUpgradeCut, TransfersWithoutVersionKeysButOldKeysAreNotCurrent) {
    Cmd({"SET", "xi:21c", "21"});
    EXPECT_EQ(TV_EINVAL, kiv_db_transfers(h_, "6", 0));
    Cmd({"DEL", "xi:21c"});
    Cmd({"SET", "xfer:xnid:incr:0", "4"});  // the current layout's keys alone
    EXPECT_EQ(TV_OK, kiv_db_transfers(h_, "6", 0));
}

}  // namespace
