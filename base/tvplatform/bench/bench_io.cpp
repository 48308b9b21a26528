// Feed channels and buffered socket I/O against plain write/read of the same
// bytes over the same kind of connected pair of stream sockets.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_sock.h"

namespace {

// Throughput of one run by elapsed time and by the CPU time of both threads
// (which waits on other programs do not count), in MiB/s.
struct Rate {
    double wall = 0, cpu = 0;
};

// This clock adds up the CPU time of all threads of the process, so one reading covers writer and
// reader. The nanoseconds supply the fraction of a second.
double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Times one run from its construction to finish().
struct Timer {
    // Both clocks are read as the object is constructed, so a run declares its Timer after sockets
    // and buffers are ready and just before the writer thread starts.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double cpu0 = process_cpu_seconds();
    Rate finish(size_t size, int count) const {
        // Credits the payload only: runs that move size + 4 bytes per message still count size.
        // 8192 messages of 256 bytes make 2 MiB.
        double mib = count * (double)size / (1 << 20);
        Rate r;
        r.wall = mib / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu = process_cpu_seconds() - cpu0;
        // A run too short for the clock to advance reports 0 instead of dividing by zero.
        r.cpu = cpu > 0 ? mib / cpu : 0;
        return r;
    }
};

// Owns both descriptors and closes them at the end of the scope. A copy would close them a second
// time, so it is used only as a local variable.
struct Pair {
    int fd[2];
    Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~Pair() {
        close(fd[0]);
        close(fd[1]);
    }
};

// Moves `count` messages of `size` bytes from one end to the other: the
// writer runs in a thread, the reader here.
Rate reference(size_t size, int count) {
    Pair p;
    std::vector<char> out(size + 4, 'x'), in(size + 4);
    Timer timer;
    std::thread w([&] {
        for (int i = 0; i < count; i++) {
            // A stream socket may accept fewer bytes than offered, so the loop continues from
            // where the last write stopped.
            size_t done = 0;
            while (done < size + 4) done += (size_t)write(p.fd[0], out.data() + done, size + 4 - done);
        }
    });
    for (int i = 0; i < count; i++) {
        // Asks only for the rest of the current message, so a read never runs into the next one,
        // even if more is already waiting.
        size_t done = 0;
        while (done < size + 4) done += (size_t)read(p.fd[1], in.data() + done, size + 4 - done);
    }
    // Joined before finish(), so the measured span holds all of the writer's work, and before the
    // buffers and sockets it refers to are destroyed.
    w.join();
    return timer.finish(size, count);
}

Rate channels(size_t size, int count) {
    Pair p;
    tv_feed a, b;
    tv_sock s0{p.fd[0]}, s1{p.fd[1]};
    TV_IGNORE_RESULT(tv_sock_set_nonblocking(&s0), "a socket left in its mode shows in the next read or write");
    TV_IGNORE_RESULT(tv_sock_set_nonblocking(&s1), "a socket left in its mode shows in the next read or write");
    TV_IGNORE_RESULT(tv_feed_init_socket(&a, s0, s0),
                     "the benchmark times the call; its result is not what it measures");
    TV_IGNORE_RESULT(tv_feed_init_socket(&b, s1, s1),
                     "the benchmark times the call; its result is not what it measures");
    // Both feeds are switched before the writer starts, so the two ends agree on the framing from
    // the first message.
    TV_IGNORE_RESULT(tv_feed_enable_channels(&a), "the benchmark times the call; its result is not what it measures");
    TV_IGNORE_RESULT(tv_feed_enable_channels(&b), "the benchmark times the call; its result is not what it measures");
    std::vector<char> out(size, 'x'), in(size);
    Timer timer;
    std::thread w([&] {
        for (int i = 0; i < count; i++) {
            size_t n = 0;
            TV_IGNORE_RESULT(tv_feed_write_channel(&a, out.data(), size, &n, 5000, 3),
                             "the benchmark times the call; its result is not what it measures");
        }
    });
    // Only a successful read that brought bytes counts as a message; after any other result the
    // read is tried again, so an empty-handed call does not shorten the run.
    for (int i = 0; i < count;) {
        size_t n = 0;
        if (tv_feed_read_channel(&b, in.data(), size, &n, 5000, 3) == TV_OK && n) i++;
    }
    w.join();
    // Taken before the feeds are destroyed, so tear-down is not part of the figure.
    Rate r = timer.finish(size, count);
    TV_IGNORE_RESULT(tv_feed_destroy(&a), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_feed_destroy(&b), "tear-down: nothing is left to do if it fails");
    return r;
}

// Like channels() but without switching channels on, and with size + 4 bytes per message, the same
// amount reference() moves.
Rate raw_feed(size_t size, int count) {
    Pair p;
    tv_feed a, b;
    tv_sock s0{p.fd[0]}, s1{p.fd[1]};
    TV_IGNORE_RESULT(tv_sock_set_nonblocking(&s0), "a socket left in its mode shows in the next read or write");
    TV_IGNORE_RESULT(tv_sock_set_nonblocking(&s1), "a socket left in its mode shows in the next read or write");
    TV_IGNORE_RESULT(tv_feed_init_socket(&a, s0, s0),
                     "the benchmark times the call; its result is not what it measures");
    TV_IGNORE_RESULT(tv_feed_init_socket(&b, s1, s1),
                     "the benchmark times the call; its result is not what it measures");
    std::vector<char> out(size + 4, 'x'), in(size + 4);
    Timer timer;
    std::thread w([&] {
        for (int i = 0; i < count; i++) {
            size_t n = 0;
            TV_IGNORE_RESULT(tv_feed_write_tmout(&a, out.data(), size + 4, &n, 5000),
                             "the benchmark times the call; its result is not what it measures");
        }
    });
    for (int i = 0; i < count; i++) {
        size_t n = 0;
        TV_IGNORE_RESULT(tv_feed_read_timeout(&b, in.data(), size + 4, &n, 5000),
                         "the benchmark times the call; its result is not what it measures");
    }
    w.join();
    Rate r = timer.finish(size, count);
    TV_IGNORE_RESULT(tv_feed_destroy(&a), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_feed_destroy(&b), "tear-down: nothing is left to do if it fails");
    return r;
}

// The sockets keep the blocking mode socketpair() gives them, unlike in the two feed runs. Writing
// passes the data in the second pointer, reading passes the buffer in the first.
Rate buf_io(size_t size, int count) {
    Pair p;
    tv_sock s0{p.fd[0]}, s1{p.fd[1]};
    std::vector<char> out(size + 4, 'x'), in(size + 4);
    Timer timer;
    std::thread w([&] {
        for (int i = 0; i < count; i++) {
            size_t n = 0;
            TV_IGNORE_RESULT(tv_buf_io(TV_BUF_IO_WRITE, &s0, nullptr, out.data(), size + 4, &n, 5),
                             "the benchmark times the call; its result is not what it measures");
        }
    });
    for (int i = 0; i < count; i++) {
        size_t n = 0;
        TV_IGNORE_RESULT(tv_buf_io(TV_BUF_IO_READ, &s1, in.data(), nullptr, size + 4, &n, 5),
                         "the benchmark times the call; its result is not what it measures");
    }
    w.join();
    return timer.finish(size, count);
}

// Runs the reference and ours in turns, `rounds` pairs with the order
// swapped every pair, so that a busy machine slows both alike. The row shows
// the median rates, the median of the pairs' ratios by elapsed time and the
// same by the CPU time both threads used.
void paired(const std::string& name, Rate (*ours)(size_t, int), size_t size, int count, int rounds) {
    std::vector<double> mine, refs, ratios, cpu_ratios;
    for (int i = 0; i < rounds; i++) {
        Rate r, o;
        // Odd rounds start with ours, even rounds with the reference; of 15 rounds, 8 start with
        // the reference.
        if (i % 2) {
            o = ours(size, count);
            r = reference(size, count);
        } else {
            r = reference(size, count);
            o = ours(size, count);
        }
        mine.push_back(o.wall);
        refs.push_back(r.wall);
        // The ratio is formed within a pair, whose two runs were neighbours in time. The printed
        // ratio is the median of these, so it need not equal the quotient of the two printed
        // rates.
        ratios.push_back(r.wall > 0 ? o.wall / r.wall : 0);
        cpu_ratios.push_back(r.cpu > 0 ? o.cpu / r.cpu : 0);
    }
    // Takes its vector by value, so sorting leaves the caller's order alone. It needs at least one
    // element; 15 values give index 7, the true middle, while an even number would give the upper
    // of the two middle ones.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%-44s %12.1f %12.1f %7.2f %7.2f\n", name.c_str(), median(mine), median(refs), median(ratios),
                median(cpu_ratios));
}

}  // namespace

int main() {
    std::printf("\nFeeds and buffered socket I/O vs write/read, in turns (MiB/s)\n%-44s %12s %12s %7s %7s\n", "case",
                "ours", "reference", "ratio", "by CPU");
    for (size_t size : {size_t(256), size_t(4096), size_t(16000)}) {
        // Enough messages per run that starting the threads does not count.
        size_t bytes = size < 1024 ? size_t(2) << 20 : size_t(16) << 20;
        // 8192 messages of 256 bytes, 4096 of 4096 bytes, and 1048 of 16000 bytes, where the
        // division drops the remainder.
        int count = (int)(bytes / size);
        const int rounds = 15;
        // size_name() rounds down to whole KiB, so the 16000-byte rows are labelled 15 KiB.
        paired("channel frames of " + bench::size_name(size), channels, size, count, rounds);
        paired("feed raw stream of " + bench::size_name(size), raw_feed, size, count, rounds);
        paired("tv_buf_io with time-out, " + bench::size_name(size), buf_io, size, count, rounds);
    }
    return 0;
}
