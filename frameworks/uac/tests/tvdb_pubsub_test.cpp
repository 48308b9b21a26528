// Blocking pops, publish/subscribe with time-outs, and transactions, against
// a real redis-server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "KvServer.h"
#include "tvdb/tv_db.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs on the steady clock, so a change of the system time cannot shift the bounds the tests put
// on waits.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class TvDbPubSub : public KvServerSuite {
protected:
    // The caller owns the handle and closes it with tv_db_disconnect. A failed connect is only
    // recorded, so the test still goes on with the returned pointer.
    tv_db_ctx* Open() {
        tv_db_ctx* ctx = nullptr;
        EXPECT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, 1, &ctx), 0);
        return ctx;
    }
};

// Whether the server counts a client as blocked in a pop.
bool SomeoneBlocked(tv_db_ctx* ctx) {
    // A failed command or a reply that is not a string counts as nobody blocked, so the caller
    // simply polls again.
    redisReply* reply = nullptr;
    if (tv_db_command_reply(ctx, &reply, "INFO clients") != 0) return false;
    const std::string info = reply->type == REDIS_REPLY_STRING ? std::string(reply->str, reply->len) : std::string();
    freeReplyObject(reply);
    const size_t at = info.find("blocked_clients:");
    // 16 is the length of "blocked_clients:", so atoi starts at the digits and stops at the line
    // end: "blocked_clients:1" gives 1, hence true.
    return at != std::string::npos && std::atoi(info.c_str() + at + 16) > 0;
}

TEST_F(TvDbPubSub, BlockingPop) {
    tv_db_ctx* ctx = Open();
    // Junk start values for pointer and length prove that a timed-out pop resets both, not that
    // they merely stayed empty.
    char* v = reinterpret_cast<char*>(1);
    uint32_t len = 9;
    auto t = Clock::now();
    EXPECT_EQ(tv_db_blpop(ctx, "empty", 1, &v, &len), 0);
    EXPECT_GE(Since(t), 0.9);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(len, 0u);

    // The zero byte inside the value shows that lengths are carried through. A text compare would
    // stop after "a".
    ASSERT_EQ(tv_db_rpush(ctx, "q", "a\0b", 3, nullptr), 0);
    t = Clock::now();
    ASSERT_EQ(tv_db_blpop(ctx, "q", 5, &v, &len), 0);
    EXPECT_LT(Since(t), 1.0);
    EXPECT_EQ(std::string(v, len), std::string("a\0b", 3));
    tv_db_free_and_clear(&v);

    // a value pushed while the pop waits is handed over
    tv_db_ctx* other = Open();
    // The push needs a second handle, as the first is busy in its pop. Polling the server first
    // makes sure the pop really waits; the loop is bounded so a fault cannot hang it.
    std::thread pusher([&] {
        for (int i = 0; i < 10000 && !SomeoneBlocked(other); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(0, tv_db_rpush_str(other, "q2", "late", nullptr));
    });
    ASSERT_EQ(tv_db_blpop(ctx, "q2", 5, &v, &len), 0);
    pusher.join();
    EXPECT_STREQ(v, "late");
    tv_db_free_and_clear(&v);
    EXPECT_EQ(0, tv_db_disconnect(other));
    EXPECT_EQ(0, tv_db_disconnect(ctx));
}

TEST_F(TvDbPubSub, MessagesAndTimeouts) {
    tv_db_ctx* sub = Open();
    tv_db_ctx* pub = Open();
    ASSERT_EQ(tv_db_subscribe(sub, "chan"), 0);

    char* payload = reinterpret_cast<char*>(1);
    uint32_t len = 9;
    // 200000 microseconds are 0.2 s; the check below allows a hair less, 0.19 s.
    tv_timeval wait{0, 200000};
    auto t = Clock::now();
    EXPECT_EQ(tv_db_get_message(sub, &wait, &payload, &len), 0);
    EXPECT_GE(Since(t), 0.19);
    EXPECT_EQ(payload, nullptr);
    EXPECT_EQ(len, 0u);

    ASSERT_EQ(tv_db_publish(pub, "chan", "hi\0there", 8), 0);
    // Sent between the two "chan" messages: the second read must return "second", so this channel
    // is filtered out without using up a read.
    ASSERT_EQ(tv_db_publish(pub, "other", "ignored", 7), 0);
    ASSERT_EQ(tv_db_publish(pub, "chan", "second", 6), 0);
    tv_timeval longer{2, 0};
    ASSERT_EQ(tv_db_get_message(sub, &longer, &payload, &len), 0);
    EXPECT_EQ(std::string(payload, len), std::string("hi\0there", 8));
    tv_db_free_and_clear(&payload);
    ASSERT_EQ(tv_db_get_message(sub, &longer, &payload, &len), 0);
    EXPECT_STREQ(payload, "second");
    tv_db_free_and_clear(&payload);

    // a message sent while the wait runs arrives before the time-out
    std::thread later([&] {
        // The delay lets the main thread enter its wait first. The 1.5 s bound below lies under
        // the 2 s time-out, so only an early wake-up passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(0, tv_db_publish(pub, "chan", "late", 4));
    });
    t = Clock::now();
    ASSERT_EQ(tv_db_get_message(sub, &longer, &payload, &len), 0);
    later.join();
    EXPECT_LT(Since(t), 1.5);
    EXPECT_STREQ(payload, "late");
    tv_db_free_and_clear(&payload);

    // A missing time-out is refused, not taken as a wait without end.
    EXPECT_EQ(tv_db_get_message(sub, nullptr, &payload, &len), TV_EINVAL);
    EXPECT_EQ(0, tv_db_disconnect(pub));
    EXPECT_EQ(0, tv_db_disconnect(sub));
}

TEST_F(TvDbPubSub, BufferedConfirmationIsNotAMessage) {
    tv_db_ctx* sub = Open();
    // Two channels in one request: the first confirmation is the reply, the
    // second stays in the client's buffer.
    ASSERT_EQ(tv_db_command(sub, "SUBSCRIBE %s %s", "c1", "c2"), 0);
    char* payload = nullptr;
    uint32_t len = 0;
    tv_timeval wait{1, 0};
    // The buffered confirmation for the second channel is read here and reported as an error, with
    // the payload left null.
    EXPECT_EQ(tv_db_get_message(sub, &wait, &payload, &len), TV_EINVAL);
    EXPECT_EQ(payload, nullptr);
    EXPECT_EQ(0, tv_db_disconnect(sub));
}

TEST_F(TvDbPubSub, ReadMessageOnBrokenConnection) {
    RespStub stub({""});
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(stub.Spec().c_str(), nullptr, nullptr, 1, &ctx), 0);
    // Once the subscribe has failed, the read below must give an error code as well, not a
    // time-out with TV_OK.
    EXPECT_NE(tv_db_subscribe(ctx, "c"), 0);
    char* payload = nullptr;
    uint32_t len = 0;
    tv_timeval wait{0, 100000};
    EXPECT_EQ(tv_db_get_message(ctx, &wait, &payload, &len), TV_EINVAL);
    TV_IGNORE_RESULT(tv_db_disconnect(ctx), "the connection was broken on purpose; the disconnect still frees it");
}

TEST_F(TvDbPubSub, Transactions) {
    tv_db_ctx* ctx = Open();
    // Removing the key first means that its existence after EXEC can only come from the queued
    // SET.
    ASSERT_EQ(tv_db_del(ctx, "t1"), 0);
    ASSERT_EQ(tv_db_multi(ctx), 0);
    ASSERT_EQ(tv_db_set(ctx, "t1", "v"), 0);
    ASSERT_EQ(tv_db_rpush_str(ctx, "t2", "v", nullptr), 0);  // queued: no length yet
    ASSERT_EQ(tv_db_exec(ctx), 0);
    int exists = 0;
    EXPECT_EQ(tv_db_exists(ctx, "t1", &exists), 0);
    EXPECT_EQ(exists, 1);

    ASSERT_EQ(tv_db_multi(ctx), 0);
    ASSERT_EQ(tv_db_del(ctx, "t1"), 0);
    // The queued DEL is dropped, so the key set by the first transaction is still there.
    ASSERT_EQ(tv_db_discard(ctx), 0);
    EXPECT_EQ(tv_db_exists(ctx, "t1", &exists), 0);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(tv_db_exec(ctx), TV_EINVAL);  // EXEC without MULTI
    EXPECT_EQ(0, tv_db_disconnect(ctx));
}

}  // namespace
