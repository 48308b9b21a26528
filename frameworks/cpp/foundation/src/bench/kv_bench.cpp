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
#include "KVStore/KVStoreScripts.h"
#include "KvServer.h"
#include "PairedBench.h"
#include "tvdb/tv_db.h"

using Clock = std::chrono::steady_clock;

namespace {

using benchsupport::compare;
using benchsupport::Figures;
using benchsupport::g_seconds;

// Takes ownership of the reply. The verdict is worked out before the free because it reads
// r->type. hiredis returns null when the connection fails, so null counts as failure, while a nil
// reply to a GET counts as success.
bool rawOk(redisContext* c, redisReply* r) {
    bool ok = r && !c->err && r->type != REDIS_REPLY_ERROR;
    if (r) freeReplyObject(r);
    return ok;
}

// Returns the digest that EVALSHA takes in place of the script text, or an empty string if loading
// failed. hiredis passes a %s value as part of a single argument, so spaces and line breaks in the
// script don't split it.
std::string load(redisContext* c, const char* script) {
    redisReply* r = static_cast<redisReply*>(redisCommand(c, "SCRIPT LOAD %s", script));
    std::string sha = r && r->type == REDIS_REPLY_STRING ? std::string(r->str, r->len) : std::string();
    if (r) freeReplyObject(r);
    return sha;
}

// Flushes after each row so that a figure shows as soon as it is measured, even when stdout is a
// pipe and thus fully buffered.
void row(const char* what, const Figures& f) {
    std::printf("%-30s hiredis %7.0f/s  ours %7.0f/s  ratio %.2f (cpu %.2f)\n", what, f.reference, f.ours, f.ratio,
                f.cpuRatio);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    KvServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    timeval tv{5, 0};
    redisContext* raw = redisConnectWithTimeout("127.0.0.1", server.Port(), tv);
    tv_db_ctx* ctx = nullptr;
    // The order matters: raw is tested for null before its err field is read, and the second
    // connection is tried only once the first is up.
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
    for (size_t size : {16, 1024, 16384}) {
        const std::string value(size, 'v');
        char label[64];

        std::snprintf(label, sizeof label, "tv_db_set %zu B", size);
        // Both sides write the same key and the same value, so the get figures below find a value
        // of the current size under "k" whichever side wrote last.
        row(label, compare([&] { return rawSet("k", value); },
                           [&] { return tv_db_set(ctx, "k", value.c_str()) == TV_OK; }, batch));

        std::snprintf(label, sizeof label, "tv_db_get %zu B", size);
        row(label, compare([&] { return rawGet("k"); },
                           [&] {
                               // The copy is freed inside the timed call, just as rawOk frees its
                               // reply inside the reference call.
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
        // The length is the success test: in the 16-byte pass, a result of any other length counts
        // as a failed call.
        row(label, compare([&] { return rawGet("s"); }, [&] { return store.GetKey("s").size() == size; }, batch));
    }

    // Loaded once before timing, so the reference sends only the digest on each call.
    const std::string acquire = load(raw, Tavela::KVStoreScripts::kAcquireLock);
    const std::string release = load(raw, Tavela::KVStoreScripts::kReleaseLock);
    // Each call makes two requests, an acquire and a release, so the batch is halved: 25 calls
    // make the same 50 requests as a batch in the rows above.
    row("KVStore lock acquire+release",
        compare(
            [&] {
                // The 1 is the key count: the lock name reaches the script as a key and the rest
                // as plain arguments. The release is sent only if the acquire got a reply without
                // error.
                return rawOk(raw, static_cast<redisReply*>(redisCommand(raw, "EVALSHA %s 1 %s %s %s", acquire.c_str(),
                                                                        "lock:r", "alice", "30000"))) &&
                       rawOk(raw, static_cast<redisReply*>(
                                      redisCommand(raw, "EVALSHA %s 1 %s %s", release.c_str(), "lock:r", "alice")));
            },
            [&] {
                // Uses a different lock name from the reference, so neither side can find the lock
                // held by the other. Releasing within the call leaves it free for the next one.
                bool ok = store.AcquireLock("lock:o", "alice", 30);
                store.ReleaseLock("lock:o", "alice");
                return ok;
            },
            batch / 2));

    redisFree(raw);
    TV_IGNORE_RESULT(tv_db_disconnect(ctx), "closing a connection: nothing to recover");
    return 0;
}
