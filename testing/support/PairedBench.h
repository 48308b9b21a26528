// The paired measurement the benchmark programs share: our code and a
// reference run in alternating slices so a busy machine slows both alike.
#pragma once

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace benchsupport {

inline double g_seconds = 0.5;

// The middle value of the samples (0 for none).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds since t0.
inline double sinceMs(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Milliseconds to start /bin/true and wait for it: the floor of any
// measurement that starts a program.
inline double processStartMs() {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/true", "true", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return sinceMs(t0);
}

// The reference and ours measured in alternating slices of `batch` calls for
// about g_seconds each, so that a busy machine slows both alike. Figures:
// the calls per second over all slices, the median of the per-slice ratios
// (ours / reference, by elapsed time), and the same median by the calling
// thread's CPU time (which waits on other programs do not count).
struct Figures {
    double reference = 0;
    double ours = 0;
    double ratio = 0;
    double cpuRatio = 0;
};

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

inline Figures compare(const std::function<bool()>& reference, const std::function<bool()>& ours, int batch) {
    Figures f;
    // Warm-up: connections open and past TCP's start-up, caches filled.
    for (auto t0 = std::chrono::steady_clock::now();
         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < g_seconds / 2;)
        if (!reference() || !ours()) return f;
    double refTime = 0, ourTime = 0;
    long refCount = 0, ourCount = 0;
    std::vector<double> ratios, cpuRatios;
    // Elapsed and CPU seconds of one slice; negative when a call failed.
    auto slice = [&](const std::function<bool()>& fn, double& time, long& count, double& cpu) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = threadCpuSeconds();
        for (int i = 0; i < batch; ++i)
            if (!fn()) return -1.0;
        cpu = threadCpuSeconds() - c0;
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        time += took;
        count += batch;
        return took;
    };
    while (refTime + ourTime < 2 * g_seconds || ratios.size() < 9) {
        double refCpu = 0, ourCpu = 0;
        double r = slice(reference, refTime, refCount, refCpu);
        double o = slice(ours, ourTime, ourCount, ourCpu);
        if (r < 0 || o < 0) return Figures();
        ratios.push_back(r / o);
        if (refCpu > 0 && ourCpu > 0) cpuRatios.push_back(refCpu / ourCpu);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(cpuRatios.begin(), cpuRatios.end());
    f.reference = refCount / refTime;
    f.ours = ourCount / ourTime;
    f.ratio = ratios[ratios.size() / 2];
    f.cpuRatio = cpuRatios.empty() ? 0 : cpuRatios[cpuRatios.size() / 2];
    return f;
}

}  // namespace benchsupport
