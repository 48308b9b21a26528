// Throughput of the key-value client (tv_db_) and of Tavela::KVStore beside
// raw hiredis sending the same commands over one connection, against a
// redis-server child on loopback (testing/kvserver), in the same run.
//
//   kv_bench [seconds-per-figure]     (default 0.5)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "KVStore/KVStore.h"
#include "KvServer.h"
#include "tvdb/tv_db.h"

using Clock = std::chrono::steady_clock;

namespace {

// The activity-lock scripts as Tavela::KVStore sends them; the reference
// runs them by digest, loaded once.
const char k_acquire[] =
    "-- Acquires an activity lock\n"
    "-- KEYS[1]: the lock key\n"
    "-- ARGV[1]: the owner; ARGV[2]: the time-out in milliseconds\n"
    "-- Replies: \"TV_OK\" when the owner holds the lock now (a renewal counts one\n"
    "-- more version), \"TV_ELOCKED\" when another owner holds it\n"
    "local raw = redis.call('GET', KEYS[1])\n"
    "local lock\n"
    "if raw then\n"
    "  lock = cjson.decode(raw)\n"
    "  if lock.locked_by ~= nil and lock.locked_by ~= cjson.null and lock.locked_by ~= ARGV[1] then\n"
    "    return 'TV_ELOCKED'\n"
    "  end\n"
    "else\n"
    "  lock = {version = 0}\n"
    "end\n"
    "lock.locked_by = ARGV[1]\n"
    "lock.timeout = tonumber(ARGV[2])\n"
    "lock.version = (tonumber(lock.version) or 0) + 1\n"
    "redis.call('SET', KEYS[1], cjson.encode(lock), 'PX', ARGV[2])\n"
    "return 'TV_OK'\n";

const char k_release[] =
    "-- Releases an activity lock\n"
    "-- KEYS[1]: the lock key\n"
    "-- ARGV[1]: the owner\n"
    "-- Replies: \"TV_OK\" when the lock is free now, \"TV_EACCES\" when another\n"
    "-- owner holds it\n"
    "local raw = redis.call('GET', KEYS[1])\n"
    "if not raw then return 'TV_OK' end\n"
    "local lock = cjson.decode(raw)\n"
    "if lock.locked_by == nil or lock.locked_by == cjson.null then return 'TV_OK' end\n"
    "if lock.locked_by ~= ARGV[1] then return 'TV_EACCES' end\n"
    "redis.call('DEL', KEYS[1])\n"
    "return 'TV_OK'\n";

// Seconds for each side of a comparison. compare() also spends half of this on warming up, so the
// default of 0.5 costs about 1.25 s for one printed row.
double g_seconds = 0.5;

// The reference and ours measured in alternating slices of `batch` calls for
// about g_seconds each, so that a busy machine slows both alike. Figures:
// the calls per second over all slices, the median of the per-slice ratios
// (ours / reference, by elapsed time), and the same median by the calling
// thread's CPU time (which waits on other programs do not count).
struct Figures {
    double reference = 0;
    double ours = 0;
    // Above 1 means ours was the faster: a reference slice of 3 ms beside one of ours of 2 ms
    // gives 1.5.
    double ratio = 0;
    double cpuRatio = 0;
};

// Only the difference of two readings on the same thread has a meaning here; slice() takes one
// before and one after its calls.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Calls alternate between the two functions, first singly to warm up and then in slices. A call
// that returns false at any point ends the comparison with all figures zero, so a row of zeros
// means a failure and not a slow run.
Figures compare(const std::function<bool()>& reference, const std::function<bool()>& ours, int batch) {
    Figures f;
    // Warm-up: connections open and past TCP's start-up, caches filled.
    for (auto t0 = Clock::now(); std::chrono::duration<double>(Clock::now() - t0).count() < g_seconds / 2;)
        if (!reference() || !ours()) return f;
    double refTime = 0, ourTime = 0;
    long refCount = 0, ourCount = 0;
    std::vector<double> ratios, cpuRatios;
    // Elapsed and CPU seconds of one slice; negative when a call failed.
    auto slice = [&](const std::function<bool()>& fn, double& time, long& count, double& cpu) {
        // The elapsed clock is read first here and last below, so the CPU interval lies inside the
        // elapsed one and the cost of reading the CPU clock falls on the elapsed time of both
        // sides alike.
        auto t0 = Clock::now();
        double c0 = threadCpuSeconds();
        // A failed call leaves before time and count are touched. Elapsed time cannot be negative,
        // so -1 is free to mark the failure.
        for (int i = 0; i < batch; ++i)
            if (!fn()) return -1.0;
        cpu = threadCpuSeconds() - c0;
        double took = std::chrono::duration<double>(Clock::now() - t0).count();
        time += took;
        count += batch;
        return took;
    };
    // Two conditions must both be met: the total time of both sides, 1 s by default, and nine
    // pairs of slices. With slices of 0.1 s the time is used up after five pairs, yet the loop
    // goes on to nine so that the median has enough values.
    while (refTime + ourTime < 2 * g_seconds || ratios.size() < 9) {
        double refCpu = 0, ourCpu = 0;
        double r = slice(reference, refTime, refCount, refCpu);
        double o = slice(ours, ourTime, ourCount, ourCpu);
        if (r < 0 || o < 0) return Figures();
        // Each ratio comes from two neighbouring slices, so a load that lasts longer than a pair
        // affects both its terms and mostly cancels out.
        ratios.push_back(r / o);
        // A coarse CPU clock can show no progress over a short slice; such a pair is left out,
        // which also avoids a division by zero.
        if (refCpu > 0 && ourCpu > 0) cpuRatios.push_back(refCpu / ourCpu);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(cpuRatios.begin(), cpuRatios.end());
    f.reference = refCount / refTime;
    f.ours = ourCount / ourTime;
    // The loop above guarantees nine entries, so the index is valid. With an even number the upper
    // of the two middle values is taken: index 5 of ten.
    f.ratio = ratios[ratios.size() / 2];
    f.cpuRatio = cpuRatios.empty() ? 0 : cpuRatios[cpuRatios.size() / 2];
    return f;
}

// Takes over the reply and frees it, so callers must not touch it afterwards. hiredis returns a
// null reply when the connection fails. A nil reply, as GET gives for an absent key, still counts
// as success.
bool rawOk(redisContext* c, redisReply* r) {
    bool ok = r && !c->err && r->type != REDIS_REPLY_ERROR;
    if (r) freeReplyObject(r);
    return ok;
}

// hiredis sends each %s as one argument whatever spaces or line ends it holds, so the whole script
// arrives in one piece. The result is the digest that EVALSHA needs, or an empty string when
// loading failed.
std::string load(redisContext* c, const char* script) {
    redisReply* r = static_cast<redisReply*>(redisCommand(c, "SCRIPT LOAD %s", script));
    std::string sha = r && r->type == REDIS_REPLY_STRING ? std::string(r->str, r->len) : std::string();
    if (r) freeReplyObject(r);
    return sha;
}

void row(const char* what, const Figures& f) {
    std::printf("%-30s hiredis %7.0f/s  ours %7.0f/s  ratio %.2f (cpu %.2f)\n", what, f.reference, f.ours, f.ratio,
                f.cpuRatio);
    // A row appears as soon as it is measured, also when the output goes to a pipe.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // atof turns text that is no number into 0; the warm-up is then skipped and each row rests on
    // the nine mandatory pairs alone.
    if (argc > 1) g_seconds = std::atof(argv[1]);
    KvServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    timeval tv{5, 0};
    redisContext* raw = redisConnectWithTimeout("127.0.0.1", server.Port(), tv);
    tv_db_ctx* ctx = nullptr;
    // The order of the tests matters: raw must be known to be non-null before its err field is
    // read, and our client connects only when the reference could.
    if (!raw || raw->err || tv_db_connect(server.Spec().c_str(), nullptr, "bench", TV_DB_CONNECT_MUTEX, &ctx)) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    Tavela::KVStore store(server.Spec());

    auto rawSet = [&](const char* key, const std::string& value) {
        return rawOk(raw, static_cast<redisReply*>(redisCommand(raw, "SET %s %s", key, value.c_str())));
    };
    auto rawGet = [&](const char* key) {
        return rawOk(raw, static_cast<redisReply*>(redisCommand(raw, "GET %s", key)));
    };
    const int batch = 50;
    // Each set row runs before the get row of its key, so the get finds a value of the current
    // size.
    for (size_t size : {16, 1024, 16384}) {
        const std::string value(size, 'v');
        char label[64];

        std::snprintf(label, sizeof label, "tv_db_set %zu B", size);
        row(label, compare([&] { return rawSet("k", value); },
                           [&] { return tv_db_set(ctx, "k", value.c_str()) == TV_OK; }, batch));

        std::snprintf(label, sizeof label, "tv_db_get %zu B", size);
        row(label, compare([&] { return rawGet("k"); },
                           [&] {
                               // A null value counts as a failure, and the text is released inside
                               // the measured call, as the reference does with its reply.
                               char* got = nullptr;
                               bool ok = tv_db_get(ctx, "k", &got) == TV_OK && got;
                               tv_db_free_and_clear(&got);
                               return ok;
                           },
                           batch));

        std::snprintf(label, sizeof label, "KVStore::SetKey %zu B", size);
        row(label, compare([&] { return rawSet("s", value); },
                           [&] {
                               store.SetKey("s", value);
                               return true;
                           },
                           batch));

        std::snprintf(label, sizeof label, "KVStore::GetKey %zu B", size);
        row(label, compare([&] { return rawGet("s"); }, [&] { return store.GetKey("s").size() == size; }, batch));
    }

    // The scripts are loaded once, outside the timing. Every measured call below makes an acquire
    // and a release, hence half the batch: 25 calls are 50 script runs.
    const std::string acquire = load(raw, k_acquire);
    const std::string release = load(raw, k_release);
    row("KVStore lock acquire+release",
        compare(
            [&] {
                // The 1 tells Redis that one key follows; the rest become ARGV. The two sides use
                // different lock keys, so neither ever meets a lock the other holds.
                return rawOk(raw, static_cast<redisReply*>(redisCommand(raw, "EVALSHA %s 1 %s %s %s", acquire.c_str(),
                                                                        "lock:r", "alice", "30000"))) &&
                       rawOk(raw, static_cast<redisReply*>(
                                      redisCommand(raw, "EVALSHA %s 1 %s %s", release.c_str(), "lock:r", "alice")));
            },
            [&] {
                // The release is sent whatever the acquire returned, but only the acquire decides
                // whether the call counts as good.
                bool ok = store.AcquireLock("lock:o", "alice", 30);
                store.ReleaseLock("lock:o", "alice");
                return ok;
            },
            batch / 2));

    redisFree(raw);
    tv_db_disconnect(ctx);
    return 0;
}
