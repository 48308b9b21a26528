// Feed channels and buffered socket I/O against plain write/read of the same
// bytes over the same kind of connected pair of stream sockets.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_sock.h"

namespace {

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
double reference(size_t size, int count) {
    Pair p;
    std::vector<char> out(size + 4, 'x'), in(size + 4);
    auto start = std::chrono::steady_clock::now();
    std::thread w([&] {
        for (int i = 0; i < count; i++) {
            size_t done = 0;
            while (done < size + 4) done += (size_t)write(p.fd[0], out.data() + done, size + 4 - done);
        }
    });
    for (int i = 0; i < count; i++) {
        size_t done = 0;
        while (done < size + 4) done += (size_t)read(p.fd[1], in.data() + done, size + 4 - done);
    }
    w.join();
    return count * (double)size / (1 << 20) /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double channels(size_t size, int count) {
    Pair p;
    tv_feed a, b;
    tv_sock s0{p.fd[0]}, s1{p.fd[1]};
    tv_sock_set_nonblocking(&s0);
    tv_sock_set_nonblocking(&s1);
    tv_feed_init_socket(&a, s0, s0);
    tv_feed_init_socket(&b, s1, s1);
    tv_feed_enable_channels(&a);
    tv_feed_enable_channels(&b);
    std::vector<char> out(size, 'x'), in(size);
    auto start = std::chrono::steady_clock::now();
    std::thread w([&] {
        for (int i = 0; i < count; i++) {
            size_t n = 0;
            tv_feed_write_channel(&a, out.data(), size, &n, 5000, 3);
        }
    });
    for (int i = 0; i < count;) {
        size_t n = 0;
        if (tv_feed_read_channel(&b, in.data(), size, &n, 5000, 3) == TV_OK && n) i++;
    }
    w.join();
    double r = count * (double)size / (1 << 20) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tv_feed_destroy(&a);
    tv_feed_destroy(&b);
    return r;
}

double raw_feed(size_t size, int count) {
    Pair p;
    tv_feed a, b;
    tv_sock s0{p.fd[0]}, s1{p.fd[1]};
    tv_sock_set_nonblocking(&s0);
    tv_sock_set_nonblocking(&s1);
    tv_feed_init_socket(&a, s0, s0);
    tv_feed_init_socket(&b, s1, s1);
    std::vector<char> out(size + 4, 'x'), in(size + 4);
    auto start = std::chrono::steady_clock::now();
    std::thread w([&] {
        for (int i = 0; i < count; i++) {
            size_t n = 0;
            tv_feed_write_tmout(&a, out.data(), size + 4, &n, 5000);
        }
    });
    for (int i = 0; i < count; i++) {
        size_t n = 0;
        tv_feed_read_timeout(&b, in.data(), size + 4, &n, 5000);
    }
    w.join();
    double r = count * (double)size / (1 << 20) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tv_feed_destroy(&a);
    tv_feed_destroy(&b);
    return r;
}

double buf_io(size_t size, int count) {
    Pair p;
    tv_sock s0{p.fd[0]}, s1{p.fd[1]};
    std::vector<char> out(size + 4, 'x'), in(size + 4);
    auto start = std::chrono::steady_clock::now();
    std::thread w([&] {
        for (int i = 0; i < count; i++) {
            size_t n = 0;
            tv_buf_io(TV_BUF_IO_WRITE, &s0, nullptr, out.data(), size + 4, &n, 5);
        }
    });
    for (int i = 0; i < count; i++) {
        size_t n = 0;
        tv_buf_io(TV_BUF_IO_READ, &s1, in.data(), nullptr, size + 4, &n, 5);
    }
    w.join();
    return count * (double)size / (1 << 20) /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The better of three runs of each, so one scheduling hiccup does not decide.
double best(double (*fn)(size_t, int), size_t size, int count) {
    double b = 0;
    for (int i = 0; i < 3; i++) b = std::max(b, fn(size, count));
    return b;
}

}  // namespace

int main() {
    bench::header("Feeds and buffered socket I/O vs write/read", "MiB/s");
    for (size_t size : {size_t(256), size_t(4096), size_t(16000)}) {
        int count = (int)((size_t(64) << 20) / size);
        if (count > 100000) count = 100000;
        double ref = best(reference, size, count);
        bench::row("channel frames of " + bench::size_name(size), best(channels, size, count), ref);
        bench::row("feed raw stream of " + bench::size_name(size), best(raw_feed, size, count), ref);
        bench::row("tv_buf_io with time-out, " + bench::size_name(size), best(buf_io, size, count), ref);
    }
    return 0;
}
