// The responder's activity logging against a real redis-server: after a
// one-shot push the server holds the layout version, the session record in
// condition "stopped" and one file record per pushed file, synchronised;
// with the switch off the same server gets nothing.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "KvServer.h"
#include "sync_pair.h"

namespace {

using Tavela::Testing::SyncPair;

// Long bounds: they only keep a broken build from hanging the run.
constexpr int kSessionMs = 60000;
constexpr int kResponderEndMs = 30000;
// The file status of a synchronised file in the store.
constexpr const char* kSynchronisedStatus = "3";

// One connection of the test to the server; each command's reply as text
// (arrays joined with "\n", nil as "(nil)").
class Kv {
public:
    explicit Kv(int port) : rc_(redisConnect("127.0.0.1", port)) {}
    ~Kv() {
        if (rc_) redisFree(rc_);
    }
    Kv(const Kv&) = delete;
    Kv& operator=(const Kv&) = delete;
    bool Ok() const { return rc_ && !rc_->err; }

    std::string Cmd(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const std::string& a : args) argv.push_back(a.c_str()), lens.push_back(a.size());
        auto* reply =
            static_cast<redisReply*>(redisCommandArgv(rc_, static_cast<int>(args.size()), argv.data(), lens.data()));
        std::string out = Text(reply);
        if (reply) freeReplyObject(reply);
        return out;
    }
    std::vector<std::string> List(const std::vector<std::string>& args) {
        std::vector<std::string> out;
        const std::string all = Cmd(args);
        for (size_t at = 0; !all.empty() && at <= all.size();) {
            const size_t end = std::min(all.find('\n', at), all.size());
            out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

private:
    static std::string Text(const redisReply* r) {
        if (!r) return "(error)";
        switch (r->type) {
        case REDIS_REPLY_INTEGER: return std::to_string(r->integer);
        case REDIS_REPLY_NIL: return "(nil)";
        case REDIS_REPLY_ARRAY: {
            std::string out;
            for (size_t i = 0; i < r->elements; ++i) out += (i ? "\n" : "") + Text(r->element[i]);
            return out;
        }
        default: return std::string(r->str, r->len);
        }
    }
    redisContext* rc_;
};

struct Row {
    const char* name;
    bool logging;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Activity : public testing::TestWithParam<Row> {};

TEST_P(Activity, OneShotPushRecordedByTheResponder) {
    KvServer server;
    ASSERT_TRUE(server.Start());
    Kv kv(server.Port());
    ASSERT_TRUE(kv.Ok());

    SyncPair pair(SyncPair::Transport::SocketPair);
    if (GetParam().logging)
        pair.Set_activity_logging(server.Port());
    else  // the server's port is known, only the switch is off
        pair.Add_responder_conf("", "<server><db_port>" + std::to_string(server.Port()) + "</db_port></server>");
    const std::vector<std::string> files = SyncPair::Write_mixed_tree(pair.Local(), "");
    ASSERT_EQ("", pair.Run_session({"cooloff=0"}, kSessionMs));
    // The store stops (condition "stopped") when the responder's session
    // goes.
    EXPECT_NE(-1, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote()));

    if (!GetParam().logging) {
        EXPECT_EQ("0", kv.Cmd({"DBSIZE"})) << kv.Cmd({"KEYS", "*"});
        return;
    }
    EXPECT_EQ("4", kv.Cmd({"GET", "yv"}));
    // One session: the first session number, filed under its sid.
    ASSERT_EQ("1", kv.Cmd({"GET", "yn"})) << pair.Responder_log();
    const std::string snid = "1";
    EXPECT_EQ(std::vector<std::string>{snid}, kv.List({"ZRANGE", "yq", "0", "-1"}));
    const std::string sid = kv.Cmd({"HGET", "ym:" + snid, "sid"});
    ASSERT_NE("(nil)", sid);
    EXPECT_EQ(snid, kv.Cmd({"GET", "yi:" + sid}));

    EXPECT_EQ("stopped", kv.Cmd({"HGET", "ym:" + snid, "condition"}));
    EXPECT_EQ("pairA", kv.Cmd({"HGET", "ym:" + snid, "pair_name"}));
    // The responder's session is a pull; its record names the direction as
    // the initiator asked for it.
    EXPECT_EQ("push", kv.Cmd({"HGET", "ym:" + snid, "direction"}));

    // One file record per pushed file, each synchronised, filed in the
    // status cache of that status.
    const std::vector<std::string> fnids = kv.List({"ZRANGE", "yl:" + snid, "0", "-1"});
    std::vector<std::string> names;
    for (const std::string& fnid : fnids) {
        const std::string key = "yf:" + snid + ":" + fnid;
        EXPECT_EQ(kSynchronisedStatus, kv.Cmd({"HGET", key, "status"})) << kv.Cmd({"HGETALL", key});
        EXPECT_EQ(fnid, kv.Cmd({"HGET", key, "fnid"}));
        names.push_back(kv.Cmd({"HGET", key, "filename"}));
    }
    std::vector<std::string> expected;
    for (const std::string& f : files) expected.push_back("/" + f);  // below the responder's root
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(expected, names);
    EXPECT_EQ(std::to_string(files.size()), kv.Cmd({"LLEN", "yu:" + snid + ":" + kSynchronisedStatus}));
}

INSTANTIATE_TEST_SUITE_P(Rows, Activity, testing::Values(Row{"LoggingOn", true}, Row{"SwitchOff", false}),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
