// The key-value client under sharing and failure: one handle used by several
// threads across a server restart, the broken-connection check, the SIGPIPE
// hold of a thread, and scripts run by digest with the fall-back to their
// text when the server lost them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "KvServer.h"
#include "tvdb/tv_db.h"

namespace {

class TvDbShared : public KvServerSuite {};

bool PipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool PipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// A plain hiredis connection for commands the client does not offer.
void RawCommand(int port, const char* command) {
    timeval tv{5, 0};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, tv);
    ASSERT_TRUE(c && !c->err);
    redisReply* r = static_cast<redisReply*>(redisCommand(c, command));
    ASSERT_TRUE(r && r->type != REDIS_REPLY_ERROR);
    freeReplyObject(r);
    redisFree(c);
}

TEST_F(TvDbShared, BrokenCheckFollowsTheConnection) {
    KvServer own;
    ASSERT_TRUE(own.Start());
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(own.Spec().c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &ctx), 0);
    EXPECT_EQ(tv_db_is_broken(ctx), 0);
    ASSERT_TRUE(own.Restart());
    EXPECT_EQ(tv_db_is_broken(ctx), 0);  // nothing sent yet: nothing known
    EXPECT_NE(tv_db_ping(ctx), 0);
    EXPECT_EQ(tv_db_is_broken(ctx), 1);
    EXPECT_EQ(tv_db_reconnect(ctx), 0);
    EXPECT_EQ(tv_db_is_broken(ctx), 0);
    own.Stop();
    EXPECT_NE(tv_db_reconnect(ctx), 0);
    EXPECT_EQ(tv_db_is_broken(ctx), 1);
    TV_IGNORE_RESULT(tv_db_disconnect(ctx), "the connection was broken on purpose; the disconnect still frees it");
    EXPECT_EQ(tv_db_is_broken(nullptr), 1);
}

// On a thread of its own, so the test thread's mask is never touched.
TEST_F(TvDbShared, SigpipeIsHeldOncePerThreadAndDrainedAfterABrokenPipe) {
    KvServer own;
    ASSERT_TRUE(own.Start());
    std::thread([&] {
        // A new thread inherits its creator's mask: start from an unblocked one.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ASSERT_FALSE(PipeBlocked());
        tv_db_ctx* ctx = nullptr;
        ASSERT_EQ(tv_db_connect(own.Spec().c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &ctx), 0);
        EXPECT_TRUE(PipeBlocked());  // held from the first use on
        EXPECT_EQ(tv_db_set(ctx, "shared:a", "1"), 0);
        EXPECT_EQ(tv_db_set(ctx, "shared:a", "2"), 0);
        EXPECT_TRUE(PipeBlocked());

        // A request too large for one write meets the closed peer: a code,
        // the SIGPIPE it raised taken off, the thread's mask as it was.
        ASSERT_TRUE(own.Restart());
        const std::string big(8 << 20, 'x');
        tv_err_t rc = tv_db_set(ctx, "shared:big", big.c_str());
        EXPECT_TRUE(rc == TV_EIO || rc == TV_ENOTCONN) << rc;
        EXPECT_FALSE(PipePending());
        EXPECT_FALSE(PipeBlocked());

        // Held again by the next request, and a thread that blocks SIGPIPE
        // itself keeps its own mask and its own pending signals.
        EXPECT_EQ(tv_db_reconnect(ctx), 0);
        EXPECT_EQ(tv_db_ping(ctx), 0);
        EXPECT_TRUE(PipeBlocked());
        EXPECT_EQ(0, tv_db_disconnect(ctx));
    }).join();

    std::thread([&] {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &only, nullptr);
        pthread_kill(pthread_self(), SIGPIPE);  // the thread's own, waiting
        tv_db_ctx* ctx = nullptr;
        ASSERT_EQ(tv_db_connect(own.Spec().c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &ctx), 0);
        ASSERT_TRUE(own.Restart());
        EXPECT_NE(tv_db_ping(ctx), 0);
        EXPECT_TRUE(PipeBlocked());
        EXPECT_TRUE(PipePending());
        const timespec none = {0, 0};
        sigtimedwait(&only, nullptr, &none);
        TV_IGNORE_RESULT(tv_db_disconnect(ctx), "the connection was broken on purpose; the disconnect still frees it");
    }).join();
}

// Several threads on one handle while the server restarts: every one of them
// gets through again after a reconnect, whichever thread made it.
TEST_F(TvDbShared, ThreadsShareOneHandleAcrossARestart) {
    KvServer own;
    ASSERT_TRUE(own.Start());
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(own.Spec().c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &ctx), 0);
    constexpr int kThreads = 4;
    std::atomic<int> phase{0};  // 0 before, 1 restarting, 2 after the restart
    std::atomic<int> doneAfter{0};
    std::atomic<int> ranBefore{0};  // threads that have used the first server
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string key = "shared:t" + std::to_string(t);
            int good = 0;
            // Bounded, so that a fault ends the test instead of hanging it.
            for (int i = 0; good < 50 && i < 1000000; ++i) {
                const std::string value = std::to_string(i);
                bool after = phase.load() == 2;
                if (after && tv_db_is_broken(ctx)) {
                    EXPECT_EQ(0, tv_db_reconnect(ctx));
                }
                char* got = nullptr;
                if (tv_db_set(ctx, key.c_str(), value.c_str()) == 0 && tv_db_get(ctx, key.c_str(), &got) == 0 &&
                    after) {
                    // No restart comes any more: what was set is what is read.
                    EXPECT_STREQ(got, value.c_str());
                    ++good;
                }
                if (i == 0 && got) ++ranBefore;
                tv_db_free_and_clear(&got);
                if (!after) std::this_thread::yield();
            }
            if (good == 50) ++doneAfter;
        });
    }
    // Let the threads run against the first server, then restart it.
    for (int i = 0; i < 10000 && ranBefore.load() < kThreads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ranBefore.load(), kThreads) << "every thread ran on the first server";
    phase = 1;
    ASSERT_TRUE(own.Restart());
    phase = 2;
    for (auto& t : threads) t.join();
    EXPECT_EQ(doneAfter.load(), kThreads);
    EXPECT_EQ(tv_db_is_broken(ctx), 0);
    EXPECT_EQ(0, tv_db_disconnect(ctx));
}

TEST_F(TvDbShared, ScriptsRunByDigestAndByTextWhenTheServerLostThem) {
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &ctx), 0);
    const char* script = "return 'got ' .. KEYS[1] .. ' ' .. ARGV[1]";
    const char* args[] = {"k", "v"};
    char cache[TV_DB_SHA_SIZE] = {};
    KvMonitor monitor(s_server->Port());
    ASSERT_TRUE(monitor.Ok());

    struct Step {
        const char* name;
        bool flushFirst;
        std::vector<std::string> seen;  // the script commands the server receives, in order
    } steps[] = {
        {"first use loads the script", false, {"\"SCRIPT\" \"LOAD\"", "\"EVALSHA\""}},
        {"then by digest only", false, {"\"EVALSHA\""}},
        {"flushed: digest, then text", true, {"\"EVALSHA\"", "\"EVAL\""}},
        {"known again by digest", false, {"\"EVALSHA\""}},
    };
    std::string digest;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.flushFirst) RawCommand(s_server->Port(), "SCRIPT FLUSH");
        tv_db_result* tree = nullptr;
        ASSERT_EQ(tv_db_eval_cached(ctx, script, cache, sizeof cache, &tree, 1, 1, args), 0);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->type, TV_DB_RESULT_STRING);
        EXPECT_EQ(std::string(tree->u.str.str, tree->u.str.len), "got k v");
        tv_db_eval_result_free(&tree);
        EXPECT_EQ(std::strlen(cache), 40u);
        if (digest.empty()) digest = cache;
        EXPECT_EQ(digest, cache);  // the digest depends on the text alone
        for (const auto& command : s.seen) {
            std::string got = monitor.Next(command.rfind("\"SCRIPT\"", 0) == 0 ? "\"SCRIPT\"" : "\"EVAL");
            EXPECT_EQ(got.compare(0, command.size(), command), 0) << got;
            if (command == "\"EVALSHA\"") {
                EXPECT_NE(got.find(digest), std::string::npos) << got;
            }
            if (command == "\"EVAL\"") {
                EXPECT_NE(got.find("return 'got '"), std::string::npos) << got;
            }
        }
    }

    // A script's own error is its answer, never a reason to run it again.
    char other[TV_DB_SHA_SIZE] = {};
    const char* counting = "redis.call('INCR', KEYS[1]) return redis.error_reply('NOSCRIPT of its own')";
    const char* key[] = {"shared:count"};
    EXPECT_EQ(0, tv_db_del(ctx, key[0]));
    EXPECT_EQ(tv_db_eval_cached(ctx, counting, other, sizeof other, nullptr, 1, 0, key), TV_ENOENT);
    char* count = nullptr;
    ASSERT_EQ(tv_db_get(ctx, key[0], &count), 0);
    EXPECT_STREQ(count, "1");
    tv_db_free_and_clear(&count);

    // Bad input is refused before anything is sent.
    char small[8] = {};
    EXPECT_EQ(tv_db_eval_cached(ctx, script, small, sizeof small, nullptr, 1, 1, args), TV_EINVAL);
    EXPECT_EQ(tv_db_eval_cached(ctx, nullptr, cache, sizeof cache, nullptr, 1, 1, args), TV_EINVAL);
    const char* holes[] = {"k", nullptr};
    EXPECT_EQ(tv_db_eval_cached(ctx, script, cache, sizeof cache, nullptr, 1, 1, holes), TV_EINVAL);
    EXPECT_EQ(0, tv_db_disconnect(ctx));
}

}  // namespace
