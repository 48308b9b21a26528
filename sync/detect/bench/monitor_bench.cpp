// Measures the change monitor beside "inotifywait -m" in the same run, each
// watching a tree of its own, in alternating rounds:
//   - throughput: a burst of files created in a watched directory, timed from
//     the first creation until the last one has reached the session as a
//     candidate (ours) or as a line of inotifywait's output (reference);
//   - latency: one file created, timed from just before its creation until
//     the same point; median and 95th percentile over many files.
// Our session side builds a real Candidate_item and queues it, as the
// session does; the reference only prints the name.
// Usage: monitor_bench [files per burst] [rounds] [latency samples]
// (defaults 3000, 5 and 200).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PairedBench.h"
#include "TempDir.h"
#include "candidates.h"
#include "sync_monitor_windows.h"
#include "sync_types.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "monitor_bench: %s\n", what);
    std::exit(1);
}

// Counts the arrivals of one watcher and lets the producer wait for a count.
class Arrivals {
public:
    void Arrived() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        last_ = Clock::now();
        cond_.notify_all();
    }
    // The time the count reached n, or false after a generous limit.
    bool Wait(long n, Clock::time_point* at) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= n; })) return false;
        *at = last_;
        return true;
    }
    long Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    long count_ = 0;
    Clock::time_point last_;
};

// The session side of ours: every creation becomes a candidate on a real
// queue, which the "Consumer" (here: the same thread) takes out again.
class Bench_client : public Sync_monitor_client {
public:
    explicit Bench_client(std::string dir) : dir_(std::move(dir)), candidates_("Candidates/bench", nullptr) {}

    int Handle_monitor_notification(uint32_t change, int, bool is_dir, int, const tv_stat* st, const tv_stat* parent,
                                    const std::string& path, const std::string& parent_path, int*,
                                    const std::string& new_path) override {
        auto* c = new Candidate_item(change, st->file_id, parent->file_id, parent_path, 0, is_dir ? FT_DIR : FT_FILE,
                                     static_cast<uint32_t>(st->mode), static_cast<uint32_t>(st->uid),
                                     static_cast<uint32_t>(st->gid), st->mod_time, st->access_time, st->change_time,
                                     st->size, Xattrs_ref(), path, new_path, false, false);
        if (candidates_.Add(c) != 0) {
            delete c;
            return 0;
        }
        Event_item* taken = nullptr;
        if (candidates_.Get_next(&taken) == 0) delete taken;
        if (change == C_CREATE) arrivals.Arrived();
        return 0;
    }
    std::string Get_local_dir() override { return dir_; }
    bool Accepts_path(const std::string& rel) override { return !Sync_monitor_is_private_path(rel); }
    int Get_node_id_by_path(const std::string&, uint64_t*) override { return 2; }

    Arrivals arrivals;

private:
    std::string dir_;
    Candidates candidates_;
};

// inotifywait in a child process of ours, its output lines counted by a
// thread; ended by its process id.
class Reference_watcher {
public:
    explicit Reference_watcher(const std::string& dir) {
        int fds[2];
        if (pipe(fds) != 0) Fail("no pipe");
        pid_ = fork();
        if (pid_ < 0) Fail("cannot fork");
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            execlp("inotifywait", "inotifywait", "-m", "-r", "-e", "create", "--format", "%w%f", dir.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        if (!out_) Fail("no pipe stream");
        char line[4096];
        // It says so on its error stream once every watch is in place.
        bool ready = false;
        while (!ready && fgets(line, sizeof line, out_)) ready = std::strstr(line, "Watches established") != nullptr;
        if (!ready) Fail("inotifywait did not start (Debian package inotify-tools)");
        reader_ = std::thread([this] {
            char buf[4096];
            while (fgets(buf, sizeof buf, out_)) arrivals.Arrived();
        });
    }
    ~Reference_watcher() {
        // Its output ends with it, and the reader with that.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        reader_.join();
        fclose(out_);
    }

    Arrivals arrivals;

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::thread reader_;
};

void Create(const std::string& path) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) Fail("cannot create a file");
    close(fd);
}

// Seconds from the first creation until the last of n arrived.
double Burst(const std::string& dir, int round, long n, Arrivals& arrivals) {
    const long base = arrivals.Count();
    const auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) Create(dir + "/b" + std::to_string(round) + "_" + std::to_string(i));
    Clock::time_point end;
    if (!arrivals.Wait(base + n, &end)) Fail("not every creation arrived");
    return std::chrono::duration<double>(end - t0).count();
}

// Microseconds from just before one creation until it arrived.
double One(const std::string& dir, int i, Arrivals& arrivals) {
    const long base = arrivals.Count();
    const auto t0 = Clock::now();
    Create(dir + "/l" + std::to_string(i));
    Clock::time_point end;
    if (!arrivals.Wait(base + 1, &end)) Fail("a creation did not arrive");
    return std::chrono::duration<double, std::micro>(end - t0).count();
}

double Percentile95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 3000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int samples = argc > 3 ? std::atoi(argv[3]) : 200;
    if (files <= 0 || rounds <= 0 || samples <= 0) Fail("usage: monitor_bench [files per burst] [rounds] [samples]");

    TempDir ours_dir{"tv_monbench_ours"}, ref_dir{"tv_monbench_ref"};
    if (ours_dir.path().empty() || ref_dir.path().empty()) Fail("no temporary folder");
    for (const TempDir* d : {&ours_dir, &ref_dir}) {
        std::filesystem::create_directories(d->file("burst"));
        std::filesystem::create_directories(d->file("latency"));
    }

    Sync_monitor_windows monitor;
    Bench_client client(ours_dir.path());
    monitor.Register_client(&client);
    if (monitor.Add_watch(ours_dir.path(), &client) != 0) Fail("cannot watch the tree");
    Reference_watcher reference(ref_dir.path());

    std::vector<double> ours_rate, ref_rate;
    for (int r = 0; r < rounds; ++r) {
        ref_rate.push_back(files / Burst(ref_dir.file("burst"), r, files, reference.arrivals));
        ours_rate.push_back(files / Burst(ours_dir.file("burst"), r, files, client.arrivals));
    }
    std::vector<double> ours_lat, ref_lat;
    for (int i = 0; i < samples; ++i) {
        ref_lat.push_back(One(ref_dir.file("latency"), i, reference.arrivals));
        ours_lat.push_back(One(ours_dir.file("latency"), i, client.arrivals));
    }
    monitor.Unregister_client(&client);

    std::printf("monitor_bench: %ld files per burst, %d rounds, %d latency samples\n", files, rounds, samples);
    std::printf("%-36s ours %10.0f/s    inotifywait %10.0f/s    ratio %5.2f\n", "creations to candidates (median)",
                benchsupport::median(ours_rate), benchsupport::median(ref_rate),
                benchsupport::median(ours_rate) / benchsupport::median(ref_rate));
    std::printf("%-36s ours %10.0f us   inotifywait %10.0f us   ratio %5.2f\n", "notify latency (median)",
                benchsupport::median(ours_lat), benchsupport::median(ref_lat),
                benchsupport::median(ours_lat) / benchsupport::median(ref_lat));
    std::printf("%-36s ours %10.0f us   inotifywait %10.0f us   ratio %5.2f\n", "notify latency (95th percentile)",
                Percentile95(ours_lat), Percentile95(ref_lat), Percentile95(ours_lat) / Percentile95(ref_lat));
    return 0;
}
