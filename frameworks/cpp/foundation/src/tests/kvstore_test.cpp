// Tavela::KVStore against a real redis-server (and a RESP stand-in for
// replies it cannot be made to give): connecting on first use, missing data
// as code 2 with its message, which failures are retried, a server restart
// between two calls, transactions, scores and ranges, publish/subscribe,
// printed forms and the db-spec helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "KVStore/KVStore.h"
#include "KVStore/KVStoreCommands.h"
#include "KvServer.h"

using Tavela::KVStore;

namespace {

using Clock = std::chrono::steady_clock;

// Empties the database before each test through a short-lived store of its own, so that keys such
// as "k", "l" or "q", which several tests use, do not carry over from one test to the next.
class KVStoreTest : public KvServerSuite {
protected:
    void SetUp() override {
        KVStore admin(s_server->Spec());
        admin.DeleteKeys("*");
    }
};

// Runs fn, which must throw Tavela::Exception; gives its code and reason.
template <typename Fn>
std::pair<int, std::string> Failure(Fn fn) {
    // Exceptions of other types are not caught and fail the test directly.
    try {
        fn();
    } catch (const Tavela::Exception& e) {
        return {e.Code(), e.Reason()};
    }
    // Code 0 stands for "nothing was thrown", so a test that expects a failure sees a mismatch
    // instead of a crash.
    return {0, "no exception"};
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST_F(KVStoreTest, ConnectsOnFirstUseAndRefusesBadSpecs) {
    KVStore store(s_server->Spec());
    store.SetKey("a", "1");
    EXPECT_EQ(store.GetKey("a"), "1");

    RespStub closed({});
    std::string refused = "type:redis:url:127.0.0.1:" + std::to_string(closed.Port()) + ":5";
    struct {
        std::string spec;
        int code;
    } cases[] = {{"type:redis:url:127.0.0.1", 22}, {"type:memcache:url:127.0.0.1:1:5", 22}};
    for (const auto& c : cases) {
        // Built outside Failure on purpose: the constructor must accept even a bad spec, and the
        // error may come only with the first command, which opens the connection.
        KVStore bad(c.spec);
        auto f = Failure([&] { bad.GetKey("a"); });
        EXPECT_EQ(f.first, c.code);
        EXPECT_EQ(f.second, "Unable to open connection " + c.spec);
    }
}

TEST_F(KVStoreTest, MissingDataIsCodeTwoAndNotRetried) {
    KVStore store(s_server->Spec());
    store.SetKey("k", "v");  // connected before the monitor starts
    KvMonitor mon(s_server->Port());
    auto f = Failure([&] { store.GetKey("nokey"); });
    EXPECT_EQ(f.first, 2);
    EXPECT_EQ(f.second, "Key nokey does not exist");
    EXPECT_EQ(mon.Next("\"GET\""), "\"GET\" \"nokey\"");
    // A marker command. The monitor reports commands in the order the server ran them, so if the
    // next one is this EXISTS, nothing was sent in between.
    store.HasKey("marker");
    EXPECT_EQ(mon.Next("\""), "\"EXISTS\" \"marker\"");  // no second GET

    f = Failure([&] { store.GetHashValue("h", "f"); });
    EXPECT_EQ(f.first, 2);
    EXPECT_EQ(f.second, "Field f in hash h does not exist");

    auto t = Clock::now();
    f = Failure([&] { store.BLPopListEntry("q", 1); });
    // The pop has to wait for its time-out of one second before it reports an empty list. The
    // limit is 0.9 to leave room for timer differences.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - t).count(), 0.9);
    EXPECT_EQ(f.first, 2);
    EXPECT_EQ(f.second, "List q is empty");
}

TEST_F(KVStoreTest, ValuesAndCollections) {
    KVStore store(s_server->Spec());
    {
        KVStore raw(s_server->Spec());
        // The length is given explicitly because a string built from the bare literal would end at
        // the zero byte. List entries must come back with all five bytes, while GetKey below stops
        // at the zero.
        raw.AddListEntry("bin", std::string("ab\0cd", 5));
    }
    EXPECT_EQ(store.BLPopListEntry("bin", 1), std::string("ab\0cd", 5));

    // a stored value with a zero byte reads up to it
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, 1, &ctx), 0);
    // Written with a raw command so that the stored value really holds the zero byte. The length
    // for %b travels through variable arguments, where no conversion takes place, hence the cast
    // to size_t.
    ASSERT_EQ(tv_db_command(ctx, "SET %s %b", "zero", "ab\0cd", (size_t)5), 0);
    EXPECT_EQ(0, tv_db_disconnect(ctx));
    EXPECT_EQ(store.GetKey("zero"), "ab");

    store.AddListEntry("l", "x");
    store.AddListEntry("l", "y");
    store.AddListEntry("l", "x");
    EXPECT_EQ(store.GetListLength("l"), 3);
    EXPECT_EQ(store.GetListEntries("l", 0, -1), (std::vector<std::string>{"x", "y", "x"}));
    // Negative positions count from the end, so -2 to -1 gives the last two of x, y, x.
    EXPECT_EQ(store.GetListEntries("l", -2, -1), (std::vector<std::string>{"y", "x"}));
    // Removes every equal entry, not just the first: x, y, x becomes y.
    store.RemoveListEntry("l", "x");
    EXPECT_EQ(store.GetListEntries("l", 0, -1), (std::vector<std::string>{"y"}));

    store.SetHashValues("h", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    ASSERT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, 1, &ctx), 0);
    // Overwrites field c with three bytes, the middle one zero; the hash getters must return all
    // three. The hash still has three fields, as c existed before.
    ASSERT_EQ(tv_db_command(ctx, "HSET %s %s %b", "h", "c", "3\0x", (size_t)3),
              0);  // values are read with their length
    EXPECT_EQ(0, tv_db_disconnect(ctx));
    EXPECT_EQ(store.GetHashSize("h"), 3);
    EXPECT_EQ(store.GetHashValue("h", "c"), std::string("3\0x", 3));
    store.DeleteHashFields("h", {"a"});
    EXPECT_EQ(store.GetHash("h"), (std::map<std::string, std::string>{{"b", "2"}, {"c", std::string("3\0x", 3)}}));

    store.AddSetMember("s", "m1");
    store.AddSetMember("s", "m2");
    EXPECT_TRUE(store.HasSetMember("s", "m1"));
    store.RemoveSetMember("s", "m1");
    EXPECT_FALSE(store.HasSetMember("s", "m1"));
    EXPECT_EQ(store.GetSetMembers("s"), (std::set<std::string>{"m2"}));

    EXPECT_TRUE(store.HasKey("s"));
    store.SetKey("del:1", "x");
    store.SetKey("del:2", "x");
    EXPECT_EQ(store.GetKeys("del:*"), (std::set<std::string>{"del:1", "del:2"}));
    store.DeleteKeys("del:*");
    EXPECT_TRUE(store.GetKeys("del:*").empty());
    store.DeleteKey("s");
    EXPECT_FALSE(store.HasKey("s"));
}

TEST_F(KVStoreTest, EmptyFieldSetsAndMapsSendNothing) {
    KVStore store(s_server->Spec());
    // Opens the connection before the monitor starts, so that whatever connecting sends cannot be
    // taken for one of the commands under test.
    store.HasKey("warm-up");
    KvMonitor mon(s_server->Port());
    store.DeleteHashFields("h", {});
    store.SetHashValues("h", {});
    // Two keys are announced but only one argument is given. The check is made before sending, so
    // the server never sees the script.
    auto f = Failure([&] { store.Eval("return 1", 2, {"only-one"}); });
    EXPECT_EQ(f.first, 22);
    EXPECT_EQ(f.second, "Keycount exceeds #arguments");
    store.HasKey("marker");
    // The pattern is a single quote, which matches any command. Seeing the marker first proves
    // that none of the three calls above sent anything.
    EXPECT_EQ(mon.Next("\""), "\"EXISTS\" \"marker\"");
}

TEST_F(KVStoreTest, SortedSets) {
    KVStore store(s_server->Spec());
    // Scores are sent with four decimals, so 1.23456 is stored and read back as 1.2346.
    store.AddZsetMember("z", 1.23456, "a");
    store.AddZsetMember("z", 3, "c");
    store.AddZsetMember("z", 2, "b");
    EXPECT_EQ(store.GetZsetSize("z"), 3u);
    auto score = store.GetZsetScore("z", "a");
    EXPECT_TRUE(score.first);
    EXPECT_DOUBLE_EQ(score.second, 1.2346);
    // The first part of the pair tells whether the member exists; a missing member is no exception
    // here, unlike a missing key or hash field.
    EXPECT_FALSE(store.GetZsetScore("z", "none").first);

    KvMonitor mon(s_server->Port());
    // After the two limits come their options: 2 means unbounded, so the limits of 0 are ignored
    // and "-inf" and "+inf" are sent. Offset and count of 0 leave out the LIMIT part.
    auto all = store.GetZsetByScore("z", 0, 0, 2, 2, 0, 0);
    EXPECT_EQ(mon.Next("\"ZRANGEBYSCORE\""), "\"ZRANGEBYSCORE\" \"z\" \"-inf\" \"+inf\" \"WITHSCORES\"");
    EXPECT_EQ(all.first, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(all.second, (std::vector<double>{1.2346, 2, 3}));
    // Option 1 excludes the limit itself and option 0 includes it. The range is therefore above 2
    // up to 3, which drops b with score 2 and leaves c.
    auto some = store.GetZsetByScore("z", 2, 3, 1, 0, 0, 5);
    EXPECT_EQ(mon.Next("\"ZRANGEBYSCORE\""),
              "\"ZRANGEBYSCORE\" \"z\" \"(2.000000\" \"3.000000\" \"WITHSCORES\" \"LIMIT\" \"0\" \"5\"");
    EXPECT_EQ(some.first, (std::vector<std::string>{"c"}));

    // the command itself also reads in reverse
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(s_server->Spec().c_str(), nullptr, nullptr, 1, &ctx), 0);
    KVStore::CommandGetZsetByScore rev("z", 0, 0, 2, 2, 0, 0, true);
    // Runs the command directly on a connection, without the store and its retries. The members
    // stay in the command object and can still be read after that.
    rev.Execute(ctx);
    EXPECT_EQ(rev.Members(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(0, tv_db_disconnect(ctx));

    store.RemoveZsetMember("z", "a");
    EXPECT_EQ(store.GetZsetSize("z"), 2u);
}

TEST_F(KVStoreTest, PublishAndGetReply) {
    KVStore receiver(s_server->Spec());
    // A second store is needed because a Redis connection that has subscribed is reserved for
    // messages and cannot publish as usual.
    KVStore sender(s_server->Spec());
    receiver.Subscribe("news");
    // Nothing has been published yet. The server's confirmation of the subscription must not be
    // mistaken for a message.
    auto f = Failure([&] { receiver.GetReply(0); });
    EXPECT_EQ(f.first, 2);
    EXPECT_EQ(f.second, "No message found");
    // Has to come after Subscribe: Redis does not keep published messages for later subscribers.
    sender.Publish("news", "hello");
    EXPECT_EQ(receiver.GetReply(2), "hello");
}

// Which codes are retried: each stand-in answers every request the same way.
TEST_F(KVStoreTest, RetriedCodes) {
    struct {
        const char* name;
        std::string reply;
        int code;
        size_t attempts;
        bool listPush;  // AddListEntry instead of GetKey
    } cases[] = {
        {"loading is retried", "-LOADING Redis is loading the dataset in memory\r\n", 21, 2, false},
        {"read-only is retried", "-READONLY You can't write against a read only replica.\r\n", 1, 2, false},
        {"auth is not", "-NOAUTH Authentication required.\r\n", 5, 1, false},
        {"invalid is not", "-ERR wrong number of arguments\r\n", 22, 1, false},
        {"missing script is not", "-NOSCRIPT No matching script.\r\n", 2, 1, false},
        {"closed connection is retried", "", 10057, 2, false},
        {"closed connection, push not repeated", "", 10057, 1, true},
        {"loading, push retried", "-LOADING Redis is loading the dataset in memory\r\n", 21, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RespStub stub({c.reply});
        KVStore store(stub.Spec());
        auto f = Failure([&] {
            if (c.listPush)
                store.AddListEntry("q", "v");
            else
                store.GetKey("k");
        });
        EXPECT_EQ(f.first, c.code);
        // In the Redis protocol the command name is followed by a line end, so each hit is one
        // request. A push is repeated after -LOADING, where the server refused it, but not after a
        // closed connection, where it may already have been carried out.
        EXPECT_EQ(Count(stub.Received(), c.listPush ? "RPUSH\r\n" : "GET\r\n"), c.attempts);
    }
}

TEST_F(KVStoreTest, ServerRestartBetweenTwoCalls) {
    // A private server, because restarting or stopping the one shared by the suite would disturb
    // the other tests.
    KvServer own;
    ASSERT_TRUE(own.Start());
    KVStore store(own.Spec());
    store.SetKey("k", "before");
    ASSERT_TRUE(own.Restart());
    store.SetKey("k", "after");  // fails on the old connection, succeeds after a reconnect
    EXPECT_EQ(store.GetKey("k"), "after");

    // A value too large for one write meets the closed connection mid-way:
    // retried like any transport failure, not the end of the process.
    ASSERT_TRUE(own.Restart());
    // 8 << 20 is 8388608 bytes, 8 MiB.
    const std::string big(8 << 20, 'b');
    store.SetKey("big", big);
    EXPECT_EQ(store.GetKey("big").size(), big.size());

    // A push may have reached the server before the connection broke: it is
    // reported, not repeated, and the next call works on a new connection.
    ASSERT_TRUE(own.Restart());
    auto f = Failure([&] { store.AddListEntry("q", "once"); });
    EXPECT_TRUE(f.first == 10057 || f.first == 31) << f.first;
    store.AddListEntry("q", "twice");
    // Just the second push is in the list. A hidden repeat of the first one would have put "once"
    // in front of it.
    EXPECT_EQ(store.GetListEntries("q", 0, -1), (std::vector<std::string>{"twice"}));

    // with the server gone the reconnect fails: no connection
    own.Stop();
    f = Failure([&] { store.GetKey("k"); });
    // The reason now names the connection and not the key, since the command never got as far as
    // the server.
    EXPECT_EQ(f.second, "Unable to open connection " + own.Spec());
}

// Several threads share one store while its server restarts: each thread
// still holding the old connection fails once and retries on the new one
// (made once, by whichever thread came first), so after the restart every
// call gets through and reads what it wrote.
TEST_F(KVStoreTest, ThreadsShareOneStoreAcrossARestart) {
    KvServer own;
    ASSERT_TRUE(own.Start());
    KVStore store(own.Spec());
    store.SetKey("warm", "1");
    constexpr int kThreads = 4;
    std::atomic<int> phase{0};  // 0 before, 1 restarting, 2 after the restart
    // Counts failures of calls that began after the restart was complete; earlier failures are
    // expected and ignored.
    std::atomic<int> failedAfter{0};
    std::atomic<int> doneAfter{0};
    std::atomic<int> ranBefore{0};  // threads that have used the first server
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own key, so a value read back must be the one this thread wrote
            // last.
            const std::string key = "th" + std::to_string(t);
            int good = 0;
            // Bounded, so that a fault ends the test instead of hanging it.
            for (int i = 0; good < 50 && i < 1000000; ++i) {
                const std::string value = std::to_string(i);
                // Read once, before the calls. If the phase turned to 2 between the calls, a
                // failure caused by the restart could otherwise be counted as one after it.
                bool after = phase.load() == 2;
                try {
                    store.SetKey(key, value);
                    std::string got = store.GetKey(key);
                    // Counted only when the first round got through, which shows that the thread
                    // really used the server before the restart.
                    if (i == 0) ++ranBefore;
                    if (after) {
                        EXPECT_EQ(got, value);
                        // Only rounds begun after the restart count, so every thread has to finish
                        // 50 of them on the new connection.
                        ++good;
                    }
                } catch (const Tavela::Exception& e) {
                    if (after) {
                        ++failedAfter;
                        ADD_FAILURE() << e.Code() << " " << e.Reason();
                    }
                }
                // Gives the other threads a turn while this one merely loops through the phases
                // before and during the restart.
                if (!after) std::this_thread::yield();
            }
            if (good == 50) ++doneAfter;
        });
    }
    // Waits up to 10000 times one millisecond for all threads to have used the first server.
    // Restarting earlier would let a thread start on the new one and miss the case under test.
    for (int i = 0; i < 10000 && ranBefore.load() < kThreads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ranBefore.load(), kThreads) << "every thread ran on the first server";
    phase = 1;
    ASSERT_TRUE(own.Restart());
    // Set only once Restart() has reported success, because from here on the threads treat any
    // exception as a failure.
    phase = 2;
    for (auto& t : threads) t.join();
    // A thread that used up its rounds without 50 good ones is not counted, so this check also
    // finds threads that gave up quietly.
    EXPECT_EQ(doneAfter.load(), kThreads);
    EXPECT_EQ(failedAfter.load(), 0);
}

TEST_F(KVStoreTest, Transactions) {
    KVStore store(s_server->Spec());
    store.StartTransaction();
    store.SetKey("t", "1");
    store.AddListEntry("tl", "x");
    store.Commit();
    EXPECT_EQ(store.GetKey("t"), "1");
    store.StartTransaction();
    store.SetKey("t", "2");
    // The queued SetKey is thrown away, so the value from the committed transaction remains.
    store.Discard();
    EXPECT_EQ(store.GetKey("t"), "1");
    auto f = Failure([&] { store.Commit(); });  // EXEC without MULTI
    EXPECT_EQ(f.first, 22);
    EXPECT_EQ(f.second, "Unable to start transaction");
    f = Failure([&] { store.Discard(); });
    EXPECT_EQ(f.second, "Unable to discard transaction");
}

TEST_F(KVStoreTest, FailureInsideTransactionIsReported) {
    KvServer own;
    ASSERT_TRUE(own.Start());
    KVStore store(own.Spec());
    store.StartTransaction();
    // Only queued on the server, so the restart loses it together with the open transaction.
    store.SetKey("a", "1");
    ASSERT_TRUE(own.Restart());
    // A reconnect here would run the rest outside the transaction.
    auto f = Failure([&] { store.SetKey("b", "2"); });
    EXPECT_NE(f.first, 0);
    // The reason is that of the command itself, not a failed connection, although the connection
    // is what broke.
    EXPECT_EQ(f.second, "Unable to set key b to 2");
    // Commit must fail although the server is running again, since the new server process knows
    // nothing of the transaction. The failed Commit also ends the transaction for the store, so
    // the HasKey calls below may reconnect.
    f = Failure([&] { store.Commit(); });
    EXPECT_NE(f.first, 0);
    EXPECT_FALSE(store.HasKey("a"));  // a new connection after the transaction
    EXPECT_FALSE(store.HasKey("b"));
}

TEST_F(KVStoreTest, PrintedForms) {
    struct {
        // Printed through the base type, as code that handles commands in general would do.
        std::shared_ptr<KVStore::Command> command;
        const char* text;
    } cases[] = {
        {std::make_shared<KVStore::CommandSetKey>("k", "v"), "[command=SET_KEY,key=k,value=v]"},
        {std::make_shared<KVStore::CommandGetListEntries>("l", 0, -1), "[command=GET_LIST_ENTRIES,key=l,range=[0,-1]]"},
        {std::make_shared<KVStore::CommandEval>("return 1", 1, std::vector<std::string>{"a", "b"}),
         "[command=EVAL,script=return 1,arguments=[a,b]]"},
        {std::make_shared<KVStore::CommandAddZsetMember>("z", 1.23456, "m"),
         "[command=ADD_ZSET_MEMBER,key=z,score=1.23456,member=m]"},
        {std::make_shared<KVStore::CommandGetZsetByScore>("z", 1, 2.5, 0, 1, 3, 4, false),
         "[command=GET_ZSET_BY_SCORE,min_score=1,min_option=0,max_score=2.5,max_option=1,offset=3,count=4,"
         "reverse=0]"},
        {std::make_shared<KVStore::CommandGetZsetScore>("z", "m"), "[command=GET_ZSET_SCORE,member=m]"},
        {std::make_shared<KVStore::CommandGetZsetSize>("z"), "[command=GET_ZSET_SIZE,size=0]"},
        {std::make_shared<KVStore::CommandGetReply>(3), "[command=GET_REPLY]"},
        {std::make_shared<KVStore::CommandTransaction>(), "[command=TRANSACTION]\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        // None of the commands has been executed, which is why the set size prints as 0. The score
        // prints as 1.23456, without the rounding to four decimals seen in the stored value.
        c.command->Print(os);
        EXPECT_EQ(os.str(), c.text);
    }
}

TEST_F(KVStoreTest, ReplyWithoutTree) {
    // A reply object may be built around a null pointer; the failure comes from Get(), as an
    // exception instead of a null access.
    KVStore::Reply empty(nullptr);
    auto f = Failure([&] { empty.Get(); });
    EXPECT_EQ(f.first, 22);
    EXPECT_EQ(f.second, "No reply");
}

// A plain TEST without the fixture, as these helpers work on text alone and need no server.
TEST(KVStoreSpec, TypeSpecSplitDigits) {
    EXPECT_EQ(Tavela::tv_kvstore_type("type:redis:url:host:1234:5"), "redis");
    // An empty type between two colons is accepted and returned as it is; only a spec without any
    // separator is refused.
    EXPECT_EQ(Tavela::tv_kvstore_type("type::url"), "");
    auto f = Failure([] { Tavela::tv_kvstore_type("redis"); });
    EXPECT_EQ(f.first, 22);
    EXPECT_EQ(f.second, "redis has no type");
    // The last part, 5, is added by the helper; the caller passes just type, host and port.
    EXPECT_EQ(Tavela::tv_kvstore_spec("redis", "127.0.0.1", 6379), "type:redis:url:127.0.0.1:6379:5");

    struct {
        const char* text;
        // Drops empty pieces. For an empty text this makes the difference between no piece at all
        // and one empty piece.
        bool skip;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a::b", false, {"a", "", "b"}}, {"a::b", true, {"a", "b"}}, {"", false, {""}}, {"", true, {}},
        {":a:", false, {"", "a", ""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out;
        Tavela::splitOn(c.text, ":", c.skip, out);
        EXPECT_EQ(out, c.pieces) << c.text << " skip=" << c.skip;
    }
    // An empty text passes because it has no character that is not a digit; callers that need a
    // number must check for emptiness themselves.
    EXPECT_TRUE(tv_str_is_digits(""));
    EXPECT_TRUE(tv_str_is_digits("0123"));
    EXPECT_FALSE(tv_str_is_digits("12a"));
}

}  // namespace
