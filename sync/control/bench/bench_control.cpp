// Benchmarks of the engine's small hot paths, each against a reference
// measured in the same run: a debug line that the engine's level keeps out
// against an empty inline call, the peer block of a 60 KiB attribute set
// against a memcpy of the same block, and a job's way through the pool
// against a direct call. Built, never run by ctest.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PairedBench.h"
#include "sync_logger.h"
#include "sync_xattrs.h"
#include "thread_pool.h"
#include "tv_meta.h"

namespace {

volatile int g_sink = 0;

inline void Empty_inline(int value) { g_sink = value; }

void Print(const char* what, const benchsupport::Figures& f) {
    std::printf("%-34s ours %12.0f/s  reference %12.0f/s  ratio (reference time / ours) %.2f (cpu %.2f)\n", what,
                f.ours, f.reference, f.ratio, f.cpuRatio);
}

// A job that tells the waiting submitter it ran.
struct Ping {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

void Ping_job(void* arg) {
    auto* p = static_cast<Ping*>(arg);
    std::lock_guard<std::mutex> lock(p->m);
    p->done = true;
    p->cv.notify_one();
}

}  // namespace

int main() {
    Sync_debug_level = 0;
    Sync_logger logger("Bench");
    int counter = 0;
    Print("disabled debug line", benchsupport::compare(
                                     [&] {
                                         Empty_inline(++counter);
                                         return true;
                                     },
                                     [&] {
                                         SYNC_LOG(&logger, SYNC_LOG_DEBUG) << "value " << ++counter;
                                         g_sink = counter;
                                         return true;
                                     },
                                     100000));

    // 60 KiB of attributes in six entries of 10 KiB.
    tv_meta_coll* coll = tv_meta_new();
    const std::string value(10 * 1024, 'v');
    for (int i = 0; i < 6; ++i) {
        const tv_meta_value v{static_cast<uint32_t>(value.size()),
                              reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()))};
        TV_IGNORE_RESULT(tv_meta_set(coll, ("user.attr" + std::to_string(i)).c_str(), &v),
                         "the benchmark times the set, whatever it reports");
    }
    Sync_xattrs set;
    set.Assign(Xattrs_ref::Adopt(coll).Holder());
    std::string block;
    if (set.Serialize(nullptr, block) != 0) {
        std::fprintf(stderr, "serialisation failed\n");
        return 1;
    }
    std::vector<char> copy(block.size());
    Print("Serialize 60 KiB set", benchsupport::compare(
                                      [&] {
                                          std::memcpy(copy.data(), block.data(), block.size());
                                          g_sink = copy[block.size() / 2];
                                          return true;
                                      },
                                      [&] {
                                          std::string out;
                                          return set.Serialize(nullptr, out) == 0 && out.size() == block.size();
                                      },
                                      200));

    Thread_pool pool;
    Print("pool submit-to-run", benchsupport::compare(
                                    [&] {
                                        Ping p;
                                        Ping_job(&p);
                                        return p.done;
                                    },
                                    [&] {
                                        Ping p;
                                        if (pool.Submit_job(Ping_job, &p) != 0) return false;
                                        std::unique_lock<std::mutex> lock(p.m);
                                        p.cv.wait(lock, [&] { return p.done; });
                                        return true;
                                    },
                                    1000));
    return 0;
}
