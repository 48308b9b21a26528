// Two figures of the watch-tree persistence on a real redis-server.
//  1. Events per second reading a transition of many changed files through
//     Stub::Tree (a new context per batch of 100, as the monitor reads it),
//     beside the floor the protocol sets: the server round trips the read
//     made, times the loopback round-trip time measured in the same run.
//  2. Purging one domain among a million keys with SCAN, beside listing the
//     domain's keys with KEYS: the whole time, and the longest answer another
//     client waited for meanwhile (KEYS holds the server for its listing).
// Built, not run by ctest:  watcher_tree_bench [changed files] [keys]
#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "KVStore/KVStore.h"
#include "KvServer.h"
#include "WatchTreeBuilder.h"
#include "common/persistence/redis/RedisPersistence.h"
#include "stub/Stub.h"
#include "tvplatform/tv_log.h"

using namespace Tavela::Watcher;
using Clock = std::chrono::steady_clock;

namespace {

long long DbSize(redisContext* rc) {
    redisReply* r = (redisReply*)redisCommand(rc, "DBSIZE");
    long long size = r && r->type == REDIS_REPLY_INTEGER ? r->integer : -1;
    if (r) freeReplyObject(r);
    return size;
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Commands the server has run so far (its statistics, not counting INFO).
long long ServerCalls(redisContext* rc) {
    redisReply* r = (redisReply*)redisCommand(rc, "INFO stats");
    long long calls = 0;
    if (r && r->type == REDIS_REPLY_STRING) {
        const char* at = strstr(r->str, "total_commands_processed:");
        if (at) calls = atoll(at + strlen("total_commands_processed:"));
    }
    if (r) freeReplyObject(r);
    return calls;
}

double PingSeconds(redisContext* rc, int n) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) freeReplyObject(redisCommand(rc, "PING"));
    return Since(t0) / n;
}

void TransitionFigures(KvServer& server, redisContext* rc, int files) {
    const std::string domain = "bench";
    Tavela::Testing::WatchTreeBuilder builder(server.Spec(), domain, "/data/w");
    Tavela::Testing::WatchTreeBuilder::Files first, second;
    for (int i = 0; i < files; ++i) {
        std::string path = "d" + std::to_string(i / 100) + "/f" + std::to_string(i % 100);
        first[path] = Tavela::Testing::WatchTreeBuilder::File(1);
        second[path] = Tavela::Testing::WatchTreeBuilder::File(2);
    }
    auto t0 = Clock::now();
    builder.AddSnapshot(first);
    builder.AddSnapshot(second);
    std::printf("tree of %d files written twice in %.2f s\n", files, Since(t0));

    Stub::Tree tree(domain, server.Spec(), "/data/w");
    double rtt = PingSeconds(rc, 2000);
    long long before = ServerCalls(rc);
    t0 = Clock::now();
    auto token = tree.GetToken(0, 1);
    long events = 0;
    while (!token.empty()) events += (long)tree.Next(token, 100).size();
    double took = Since(t0);
    // The INFO of the first count is counted in the second.
    long long trips = ServerCalls(rc) - before - 1;
    std::printf("transition: %ld events in %.3f s = %.0f events/s\n", events, took, events / took);
    std::printf("  reference: %lld round trips x %.1f us loopback = %.3f s (%.0f events/s); ratio %.2f\n", trips,
                rtt * 1e6, trips * rtt, events / (trips * rtt), took / (trips * rtt));
}

// Fills keys other:<n> plus the domain's keys, pipelined.
void Fill(redisContext* rc, const std::string& domain, int others, int own) {
    int pending = 0;
    auto flush = [&] {
        for (; pending > 0; --pending) {
            void* r = nullptr;
            redisGetReply(rc, &r);
            if (r) freeReplyObject(r);
        }
    };
    for (int i = 0; i < others; ++i) {
        redisAppendCommand(rc, "SET other:%d x", i);
        if (++pending == 10000) flush();
    }
    for (int i = 0; i < own; ++i) {
        redisAppendCommand(rc, "SET %s:meta:%d x", domain.c_str(), i);
        if (++pending == 10000) flush();
    }
    flush();
}

// The longest PING answer another client waited for while work ran.
double LongestWait(int port, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread watcher([&] {
        redisContext* rc = redisConnect("127.0.0.1", port);
        while (!done) {
            auto t0 = Clock::now();
            freeReplyObject(redisCommand(rc, "PING"));
            longest = std::max(longest, Since(t0));
        }
        redisFree(rc);
    });
    work();
    done = true;
    watcher.join();
    return longest;
}

void PurgeFigures(KvServer& server, redisContext* rc, int keys) {
    const std::string domain = "wtd:purge";
    const int own = keys / 100;
    const long long before = DbSize(rc);
    Fill(rc, domain, keys - own, own);
    RedisPersistenceStructureFactory factory(domain, server.Spec());
    auto t0 = Clock::now();
    double scanWait = LongestWait(server.Port(), [&] { factory.Purge(); });
    double scanTook = Since(t0);
    long long afterScan = DbSize(rc);

    Fill(rc, domain, 0, own);
    Tavela::KVStore store(server.Spec());
    t0 = Clock::now();
    double keysWait = LongestWait(server.Port(), [&] { store.DeleteKeys(domain + ":*"); });
    double keysTook = Since(t0);
    long long afterKeys = DbSize(rc);
    if (afterScan != before + keys - own || afterKeys != before + keys - own)
        std::printf("unexpected key counts: %lld after SCAN, %lld after KEYS\n", afterScan, afterKeys);
    std::printf("purge of %d keys among %d: SCAN %.3f s (longest wait of another client %.1f ms)\n", own, keys,
                scanTook, scanWait * 1e3);
    std::printf("  reference KEYS + DEL: %.3f s (longest wait %.1f ms); time ratio %.2f\n", keysTook, keysWait * 1e3,
                scanTook / keysTook);
}

}  // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    int keys = argc > 2 ? std::atoi(argv[2]) : 1000000;
    tv_log_set_enabled(0);
    KvServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    redisContext* rc = redisConnect("127.0.0.1", server.Port());
    TransitionFigures(server, rc, files);
    PurgeFigures(server, rc, keys);
    redisFree(rc);
    return 0;
}
