// Filter lists against fnmatch over the same rules, and the log written from
// four threads against snprintf and one write per line.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "tvplatform/tv_filter.h"
#include "tvplatform/tv_log.h"

namespace {

// Times two library pieces against plain libc code that does similar work. The first half of main
// builds rule lists, cuts them to four or eight entries and passes the same rules and paths to
// ours and reference, whose rates go side by side to bench::row. The second half has both log
// writers run through log_round with four threads, each writer on its own file in a temporary
// directory. That directory has to exist before either log opens, and it is removed after both are
// closed.
std::vector<std::string> make_paths() {
    std::vector<std::string> paths;
    const char* exts[] = {"txt", "jpg", "c", "h", "tmp", "log", "docx", "bak"};
    // The three moduli differ, so directory and extension change independently. For i = 19 the
    // path is /home/user/projects/p2/src/sub4/file_19.h, and each extension occurs on 64 of the
    // 512 paths.
    for (int i = 0; i < 512; i++)
        paths.push_back("/home/user/projects/p" + std::to_string(i % 17) + "/src/sub" + std::to_string(i % 5) +
                        "/file_" + std::to_string(i) + "." + exts[i % 8]);
    return paths;
}

// The rules as (action, pattern) pairs; fnmatch gets each pattern on the
// file name (or the whole path for patterns with "/").
double ours(const std::vector<std::pair<const char*, const char*>>& rules, const std::vector<std::string>& paths) {
    // The list is built once outside the timed lambda, so the measured work is matching alone and
    // not parsing of patterns.
    tv_list* list = nullptr;
    TV_IGNORE_RESULT(tv_list_create(&list, nullptr, nullptr),
                     "the benchmark times the call; its result is not what it measures");
    for (auto& r : rules)
        TV_IGNORE_RESULT(tv_filter_list_add(list, r.first, r.second, 1, nullptr),
                         "the benchmark times the call; its result is not what it measures");
    // Being volatile, the sink forces every result to be used; otherwise the compiler could drop
    // work whose outcome nobody reads.
    volatile int sink = 0;
    // The second argument is the work of one pass in the header's unit: 512 / 1e6 = 0.000512
    // million paths.
    double rate = bench::rate(
        [&] {
            for (auto& p : paths) {
                int v = 0;
                sink = sink + (tv_filter_list_match(list, TV_FILTER_QUERY_FILE, p.c_str(), &v, 1) == TV_OK);
            }
        },
        paths.size() / 1e6);
    tv_list_destroy(&list);
    return rate;
}

double reference(const std::vector<std::pair<const char*, const char*>>& rules, const std::vector<std::string>& paths) {
    volatile int sink = 0;
    return bench::rate(
        [&] {
            for (auto& p : paths) {
                // Relies on every path holding a slash, which make_paths guarantees. Without one,
                // strrchr would return null and the +1 would make a bad pointer.
                const char* name = strrchr(p.c_str(), '/') + 1;
                int decided = 0;
                for (auto& r : rules) {
                    const char* subject = strchr(r.second, '/') ? p.c_str() : name;
                    if (fnmatch(r.second, subject, FNM_PATHNAME | FNM_PERIOD) == 0) {
                        decided = r.first[0] == '+' ? 1 : 2;
                        break;
                    }
                }
                sink = sink + decided;
            }
        },
        paths.size() / 1e6);
}

// One round: every thread writes its lines.
void log_round(int threads, int lines, const std::function<void(int, int)>& line) {
    // The threads hold references to the parameters lines and line, so all must be joined before
    // returning. The number t is captured by value because the loop goes on changing it.
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < lines; i++) line(t, i);
        });
    for (auto& t : ts) t.join();
}

}  // namespace

int main() {
    auto paths = make_paths();
    bench::header("Filter lists vs fnmatch", "M paths/s");
    std::vector<std::pair<const char*, const char*>> literal, ext, wild;
    const char* names[] = {"Makefile", "README", "core", "a.out", "Thumbs.db", "desktop.ini", "notes", "x"};
    for (const char* n : names) literal.push_back({"-", n});
    const char* exts[] = {"*.o", "*.obj", "*.tmp", "*.swp", "*.bak", "*.pyc", "*.class", "*.exe"};
    for (const char* e : exts) ext.push_back({"-", e});
    const char* wilds[] = {"*~", "file_1?.c", "*_[0-9][0-9].h", "f*e_*7.txt", "??le_*", "*.[ch]x", "p*/x*", "*old*"};
    for (const char* w : wilds) wild.push_back({"-", w});
    for (size_t n : {size_t(4), size_t(8)}) {
        // Takes the list by value, so the full one survives for the next size. n must not exceed
        // the eight entries of each table, since resize would then append pairs of null pointers.
        auto cut = [n](std::vector<std::pair<const char*, const char*>> v) {
            v.resize(n);
            return v;
        };
        bench::row("literal names, " + std::to_string(n) + " rules", ours(cut(literal), paths),
                   reference(cut(literal), paths));
        bench::row("*.ext rules, " + std::to_string(n) + " rules", ours(cut(ext), paths), reference(cut(ext), paths));
        bench::row("wildcard rules, " + std::to_string(n) + " rules", ours(cut(wild), paths),
                   reference(cut(wild), paths));
    }

    bench::header("Log lines from 4 threads vs snprintf + write", "k lines/s");
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/tvbenchlogXXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string path = std::string(dir) + "/bench.log";
    std::string ref_path = std::string(dir) + "/ref.log";
    // O_APPEND puts each write at the current end, so the four threads do not overwrite each
    // other, and after a truncation writing starts again at offset 0.
    int fd = open(ref_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return 1;
    // Both logs in turns (see PairedBench.h); ours rotates through 8 MiB
    // files, the reference file is emptied when it passes that size.
    tv_log_close();
    TV_IGNORE_RESULT(tv_log_init(TV_LOG_KIND_FILE, (path + ":8").c_str()),
                     "the own log is optional; the program runs without one");
    for (int lines : {2000, 20000}) {
        // This lambda and the next hide the functions ours and reference for the rest of the loop
        // body.
        auto ours = [lines] {
            log_round(4, lines, [](int t, int i) { tv_log_msg("worker %d wrote line %d of the benchmark", t, i); });
        };
        auto reference = [lines, fd] {
            struct stat st;
            // Checked before the threads of a round start, so no writer is active during the
            // truncation; within a round the file may grow past 8388608 bytes.
            if (fstat(fd, &st) == 0 && st.st_size > (8 << 20) && ftruncate(fd, 0) != 0) std::abort();
            log_round(4, lines, [fd](int t, int i) {
                char line[256];
                struct timespec ts;
                clock_gettime(CLOCK_REALTIME, &ts);
                struct tm tm;
                localtime_r(&ts.tv_sec, &tm);
                // n leaves out the terminating null, so the null does not reach the file. It is
                // also the write length, so the text must stay shorter than the buffer.
                int n = snprintf(line, sizeof line,
                                 "%04d-%02d-%02d %02d:%02d:%02d.%03d [%x-%08x] LOG worker %d wrote line %d of the "
                                 "benchmark\r\n",
                                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                 (int)(ts.tv_nsec / 1000000), (unsigned)getpid(), (unsigned)t, t, i);
                if (write(fd, line, (size_t)n) < 0) std::abort();
            });
        };
        // The work of one round in thousands of lines: 4 x 2000 / 1000 = 8, then 80 for the longer
        // round.
        bench::paired_row("4 threads x " + std::to_string(lines) + " lines", ours, reference, 4.0 * lines / 1e3);
    }
    tv_log_close();
    close(fd);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (std::system(cleanup.c_str()) != 0) return 1;
    return 0;
}
