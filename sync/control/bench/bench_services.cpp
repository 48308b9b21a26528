// Benchmarks of the engine services, each printed beside a reference measured
// in the same run: a statistics update with 8 sessions and 4 updating threads
// against an uncontended std::mutex lock/unlock pair; the reporter's event
// rate and its queue after a burst of 100,000 events against calling the
// callback directly; and the activity store's file events against raw hiredis
// sending the same commands unpipelined to the same redis-server. Built,
// never run by ctest.
#include <hiredis/hiredis.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvServer.h"
#include "PairedBench.h"
#include "sync_config.h"
#include "sync_kv_store.h"
#include "sync_params.h"
#include "sync_reporter.h"
#include "sync_stats.h"
#include "tvplatform/tv_sem.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort a figure.
double Seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::atomic<uint64_t> g_calls{0};
// Stands in for a consumer and does nothing but count. Relaxed order is enough, because no other
// data is handed over through the counter.
void Count_call(int32_t, void*, void*) { g_calls.fetch_add(1, std::memory_order_relaxed); }

void Bench_counting() {
    constexpr int SESSIONS = 8;
    constexpr int THREADS = 4;
    constexpr int OPS = 2000000;  // per thread
    Sync_stats stats;
    // Only the addresses matter: each element's address is the key of one session, and the ints
    // are never read. The array must stay in place while the threads run.
    int keys[SESSIONS];
    for (int i = 0; i < SESSIONS; ++i) stats.Add_session(&keys[i], "s" + std::to_string(i), "id", "hash", "");
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < OPS; ++i) {
                // Each thread starts one session further on, so the threads meet on the same
                // sessions without marching in step by design. For t = 3 and i = 9 the index is 12
                // % 8 = 4, and the odd i makes it a queued-file update.
                const void* key = &keys[(i + t) % SESSIONS];
                if (i & 1)
                    stats.Count_file_queued(key);
                else
                    stats.Count_result(key, SYNC_RESULT_SYNCHRONIZED, 10);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Wall time over the updates of all threads together, 8,000,000 here. A run of 0.8 s gives 100
    // ns, which is a throughput figure and not the time one call takes. Starting and joining the
    // threads is included.
    const double ours_ns = Seconds_since(t0) * 1e9 / (double(THREADS) * OPS);

    std::mutex m;
    // Volatile keeps the compiler from folding the additions into one.
    volatile uint64_t sink = 0;
    const auto r0 = Clock::now();
    for (int i = 0; i < OPS; ++i) {
        m.lock();
        sink = sink + 1;
        m.unlock();
    }
    const double ref_ns = Seconds_since(r0) * 1e9 / OPS;
    std::printf("%-44s ours %8.1f ns/update (4 threads, 8 sessions)  reference %6.1f ns/lock+unlock  ratio %.1f\n",
                "statistics update", ours_ns, ref_ns, ours_ns / ref_ns);
}

void Bench_reporter() {
    constexpr int BURST = 100000;
    tv_sem gate;
    TV_IGNORE_RESULT(tv_sem_init(&gate, 0), "the benchmark times the call; its result is not what it measures");
    Sync_reporter reporter(nullptr, 0, &gate);
    // Registered before Start, so the callback is in place from the first event.
    reporter.Register_callback(Count_call, nullptr);
    TV_IGNORE_RESULT(reporter.Start(), "a reporter that does not start shows in the figures");
    TV_IGNORE_RESULT(tv_sem_ntrywait(&gate, 1, 10000),
                     "the benchmark times the call; its result is not what it measures");
    // Reset after the wait on the gate, so that calls made while the reporter started do not count
    // towards the burst.
    g_calls = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < BURST; ++i)
        reporter.Queue_report(SYNC_EVENT_SESSION_IDLE, new Session_report_data(nullptr, "id", "hash", "pair"));
    const double queue_seconds = Seconds_since(t0);
    // Read right after the last event is queued, so it shows how far the reporter lags behind the
    // producer.
    const size_t after_burst = reporter.Queue_length();
    while (g_calls.load() < BURST) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The clock has run since the first event was queued, so the rate covers queueing and
    // delivery: 100,000 events in 0.05 s give 2,000,000 per second. The polling sleep above adds a
    // little to the time.
    const double ours = BURST / Seconds_since(t0);
    TV_IGNORE_RESULT(reporter.Stop(), "the benchmark's figures are printed already");
    TV_IGNORE_RESULT(tv_sem_destroy(&gate), "tear-down: nothing is left to do if it fails");

    // Reference: the same record made, handed to the callback and freed on
    // one thread, without queue or thread.
    const auto r0 = Clock::now();
    for (int i = 0; i < BURST; ++i) {
        auto* record = new Session_report_data(nullptr, "id", "hash", "pair");
        Count_call(SYNC_EVENT_SESSION_IDLE, record, nullptr);
        delete record;
    }
    const double reference = BURST / Seconds_since(r0);
    // The ratio is reference rate over ours, so 2.00 means that the reporter handles half as many
    // events per second as the direct call.
    std::printf(
        "%-44s ours %10.0f events/s  reference %10.0f/s  ratio %.2f  queue after burst %zu (queued in %.1f ms)\n",
        "reporter, burst of 100000", ours, reference, reference / ours, after_burst, queue_seconds * 1e3);
}

// A server or connection that fails prints a line and ends only this benchmark; main still returns
// 0.
void Bench_store() {
    KvServer server;
    if (!server.Start()) {
        std::printf("activity store: redis-server did not start\n");
        return;
    }
    // The process-wide settings are filled in before the store is made, with the port of the
    // server just started.
    Sync_settings::Get().activity_logging = true;
    Sync_settings::Get().kv_port = server.Port();
    Sync_session_params params;
    params.name = "bench";
    params.host_ip = "127.0.0.1";
    Sync_kv_store store(false, params);
    store.Set_sid("BENCH");
    store.Update_sid();
    store.Load_snid();
    redisContext* raw = redisConnect("127.0.0.1", server.Port());
    // redisConnect can return null or a context with err set, so both are tested, in that order.
    if (!raw || raw->err || !store.Usable()) {
        std::printf("activity store: no connection\n");
        return;
    }
    // A known file moving between transferring and done: EXISTS, GET, HMSET,
    // EXISTS, GET, LREM, RPUSH, SET, then the touch's EXISTS, GET, ZADD.
    store.Update_file("/bench/file", "none", 10, KV_FILE_TRANSFERRING, 0, 0);
    uint64_t n = 0;
    const std::string snid = store.Snid();
    // The raw side uses its own path and the file id 999, apart from the file the store updates.
    const std::string path_key = "yt:" + snid + ":/raw/file";
    redisCommand(raw, "SET %s %s", path_key.c_str(), "999");
    auto ours = [&] {
        ++n;
        // The file was left as transferring, so n = 1 sets done, n = 2 transferring again, and
        // each call is a real change of status.
        const int32_t status = (n & 1) ? KV_FILE_DONE : KV_FILE_TRANSFERRING;
        store.Update_file("/bench/file", "none", 10, status, 5, n);
        store.Touch_file("/bench/file", n);
        return true;
    };
    // redisCommand waits for the reply, so each command costs a full round trip. The reply belongs
    // to the caller and is freed at once.
    auto command = [&](const char* format, auto... args) { freeReplyObject(redisCommand(raw, format, args...)); };
    const std::string f = "yf:" + snid + ":999", p = "yp:" + snid + ":999", l = "yl:" + snid;
    uint64_t m = 0;
    auto reference = [&] {
        ++m;
        // Mirrors the status change of the other side: m = 1 moves 999 from the list ending in 5
        // to the one ending in 3, and m = 2 moves it back.
        const char* status = (m & 1) ? "3" : "5";
        const char* old = (m & 1) ? "5" : "3";
        const std::string written = std::to_string(m);
        command("EXISTS %s", path_key.c_str());
        command("GET %s", path_key.c_str());
        command("HMSET %s size 10 mtime 5 bytes_written %s status %s fnid 999 checksum none filename /raw/file",
                f.c_str(), written.c_str(), status);
        command("EXISTS %s", p.c_str());
        command("GET %s", p.c_str());
        // Removing the old entry before the push keeps the lists from growing with the rounds. In
        // the first round there is nothing to remove, but the round trip is still made.
        command("LREM %s 1 999", ("yu:" + snid + ":" + old).c_str());
        command("RPUSH %s 999", ("yu:" + snid + ":" + status).c_str());
        command("SET %s %s", p.c_str(), status);
        command("EXISTS %s", path_key.c_str());
        command("GET %s", path_key.c_str());
        command("ZADD %s %s 999", l.c_str(), written.c_str());
        return true;
    };
    const benchsupport::Figures fig = benchsupport::compare(reference, ours, 200);
    std::printf("%-44s ours %10.0f events/s  raw hiredis %10.0f/s  ratio (reference time / ours) %.2f (cpu %.2f)\n",
                "activity store file event (11 commands)", fig.ours, fig.reference, fig.ratio, fig.cpuRatio);
    redisFree(raw);
}

}  // namespace

int main() {
    Sync_debug_level = -2;  // no engine lines: the figures are the work, not the log
    Bench_counting();
    Bench_reporter();
    // Runs last because it changes the process-wide settings, which the two benchmarks before it
    // therefore see untouched.
    Bench_store();
    return 0;
}
