// The management socket reader: STATS messages read per second with
// tv_mgmt_read_msg (one receive call per byte, so nothing after a message
// leaves the socket) beside a bulk receive and a memchr scan for the empty
// line over the same bytes. Each side reads its own loopback connection fed
// by a writer thread that sends the same stream of messages.
// Also: one STATS message written to 32 management sockets of which one is
// stalled (MB/s and the backlog bytes each message adds) beside a memcpy of
// the message into 32 buffers; and a reused parsed-message record beside one
// allocated per read.
// Run: mgmt_bench [seconds per figure, default 0.5].
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PairedBench.h"
#include "tvmgmt/tv_mgmt.h"
#include "tvmgmt/tv_mgmt_sock.h"

namespace {

// Nothing here cleans up after itself. Once the feeder runs, its owner has to close the reader,
// join the feeder and then close the writer; destroying a thread that was not joined ends the
// process.
struct Connection {
    tv_sock reader{-1};
    tv_sock writer{-1};
    std::thread feeder;
};

// Port "0" lets the system choose a free port, which getsockname reads back. One thread can
// connect first and accept afterwards, because the listening socket's queue completes the
// connection.
bool connectPair(Connection& c) {
    tv_sock listener{-1};
    if (tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener) != TV_OK) return false;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(listener.fd, (sockaddr*)&sin, &len);
    std::string port = std::to_string(ntohs(sin.sin_port));
    bool ok = tv_sock_connect("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &c.writer) == TV_OK;
    c.reader.fd = ok ? accept(listener.fd, nullptr, nullptr) : -1;
    TV_IGNORE_RESULT(tv_sock_close(&listener), "closing after use or on a failure path: nothing to recover");
    return ok && c.reader.fd >= 0;
}

// Sends the block again and again until the reader goes away.
void feed(tv_sock sock, const std::string* block) {
    for (;;) {
        size_t done = 0;
        while (done < block->size()) {
            // A send may take only part of the block, so the loop goes on from done and keeps the
            // message stream unbroken. MSG_NOSIGNAL turns a closed reader into an error return,
            // which ends the thread, instead of a signal that would end the process.
            ssize_t n = send(sock.fd, block->data() + done, block->size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += (size_t)n;
        }
    }
}

// The reference: bulk receive into a buffer and find each message's end.
struct BulkReader {
    tv_sock sock{-1};
    std::vector<char> buf = std::vector<char>(1 << 16);
    // The bytes received but not yet handed out lie from start up to end.
    size_t start = 0, end = 0;
    bool next() {
        for (;;) {
            for (const char* p = buf.data() + start; p < buf.data() + end;) {
                const char* nl = (const char*)memchr(p, '\n', buf.data() + end - p);
                // A newline that is the last byte received cannot be judged yet, since the second
                // one may still be on its way. The scan stops, receives more and looks at the same
                // message again.
                if (!nl || nl + 1 >= buf.data() + end) break;
                if (nl[1] == '\n') {
                    start = (size_t)(nl + 2 - buf.data());
                    return true;
                }
                p = nl + 1;
            }
            // Moves the unfinished message to the front, so the next receive has the rest of the
            // buffer as room.
            if (start > 0) {
                memmove(buf.data(), buf.data() + start, end - start);
                end -= start;
                start = 0;
            }
            // A message that fills all 65536 bytes without an empty line leaves no room: the
            // receive asks for 0 bytes, gets 0 and the reader stops.
            ssize_t n = recv(sock.fd, buf.data() + end, buf.size() - end, 0);
            if (n <= 0) return false;
            end += (size_t)n;
        }
    }
};

std::string statsMessage(const std::string& file) {
    // On the heap, as a record is far too large to put on the stack lightly.
    std::unique_ptr<tv_mgmt_args> a(new tv_mgmt_args);
    tv_mgmt_init_args(a.get());
    a->version = 2;
    a->command = TV_MGMT_STATS;
    auto set = [&](int f, const std::string& v) { snprintf(a->values[f], TV_MGMT_VALUE_SIZE, "%s", v.c_str()); };
    set(TV_MGMT_F_File, file);
    set(TV_MGMT_F_Size, "104857600");
    set(TV_MGMT_F_Written, "52428800");
    set(TV_MGMT_F_Bytescont, "0");
    set(TV_MGMT_F_Rate, "100000");
    set(TV_MGMT_F_Loss, "0");
    set(TV_MGMT_F_Elapsedusec, "12345678");
    set(TV_MGMT_F_SessionId, "7");
    set(TV_MGMT_F_TransferBytes, "52428800");
    set(TV_MGMT_F_FileBytes, "52428800");
    set(TV_MGMT_F_Delay, "12");
    char buf[TV_MGMT_MAX_MESSAGE];
    // Goes in as the buffer's size and comes back as the message's length, which the returned
    // string uses.
    int size = sizeof buf;
    if (tv_mgmt_write_msg_buf(buf, &size, a.get()) != TV_MGMT_WRITE_OK) return std::string();
    return std::string(buf, size);
}

bool measure(const char* label, const std::string& message) {
    // Whole messages only, up to at least 65536 bytes, so that the feeder can repeat the block
    // without breaking a message: one of 300 bytes is repeated 219 times, giving 65700. The
    // feeders hold a pointer to it, so they must be joined before it goes away.
    std::string block;
    while (block.size() < (1u << 16)) block += message;
    Connection ours, ref;
    if (!connectPair(ours) || !connectPair(ref)) return false;
    ours.feeder = std::thread(feed, ours.writer, &block);
    ref.feeder = std::thread(feed, ref.writer, &block);
    std::unique_ptr<tv_mgmt_args> args(new tv_mgmt_args);
    BulkReader bulk;
    // Borrows the descriptor; the cleanup loop closes it through ref.
    bulk.sock = ref.reader;
    // The reference comes first and the measured code second, an order recordReuse follows too.
    auto figures = benchsupport::compare([&] { return bulk.next(); },
                                         [&] { return tv_mgmt_read_msg(&ours.reader, args.get()) == 0; }, 200);
    for (Connection* c : {&ours, &ref}) {
        // Closing with unread bytes resets the connection, which ends the feeder's send.
        TV_IGNORE_RESULT(tv_sock_close(&c->reader), "closing after use or on a failure path: nothing to recover");
        // Joined before the writer is closed, so the feeder never sends on a descriptor that is
        // already closed or reused.
        c->feeder.join();
        TV_IGNORE_RESULT(tv_sock_close(&c->writer), "closing after use or on a failure path: nothing to recover");
    }
    printf(
        "%s (%zu bytes): tv_mgmt_read_msg %.0f msg/s, bulk recv + memchr (reference) %.0f msg/s, "
        "ours / reference %.2e (by CPU time %.2e)\n",
        label, message.size(), figures.ours, figures.reference, figures.ratio, figures.cpuRatio);
    return figures.ours > 0;
}

// A loopback listener for the fan-out; stalled ones never read.
struct Listener {
    int listenFd = -1, fd = -1;
    uint16_t port = 0;
    explicit Listener(bool stalled) {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        if (stalled) {
            // Set on the listening socket before any connection is made, because the accepted
            // socket inherits it. The small buffer fills early, so the stall reaches the sender
            // soon.
            int small = 4096;
            setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the system picks one; getsockname below reads it back.
        bind(listenFd, (sockaddr*)&sin, sizeof sin);
        listen(listenFd, 1);
        socklen_t len = sizeof sin;
        getsockname(listenFd, (sockaddr*)&sin, &len);
        port = ntohs(sin.sin_port);
    }
    ~Listener() {
        if (fd >= 0) close(fd);
        close(listenFd);
    }
};

bool fanOut(const std::string& message) {
    const int kSockets = TV_MGMT_MAX_SOCKETS;
    const long kMessages = 100000;
    std::vector<std::unique_ptr<Listener>> listeners;
    tv_mgmt_context ctx{};
    // In a zeroed context this field would name descriptor 0, a valid one; -1 means no socket.
    ctx.raw_socket = -1;
    if (tv_mgmt_init(&ctx) != 0) return false;
    for (int i = 0; i < kSockets; ++i) {
        // Only the first listener is stalled. The drain thread below starts at index 1 for that
        // reason.
        listeners.emplace_back(new Listener(i == 0));
        if (tv_mgmt_connect(&ctx, nullptr, listeners.back()->port, 0, 0) < 0) return false;
        listeners.back()->fd = accept(listeners.back()->listenFd, nullptr, nullptr);
    }
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<pollfd> fds;
        // Leaves out listener 0, whose data must stay unread. The 10 ms limit of the poll lets the
        // thread notice stop even when no data arrives.
        for (int i = 1; i < kSockets; ++i) fds.push_back({listeners[i]->fd, POLLIN, 0});
        char buf[65536];
        while (!stop)
            if (poll(fds.data(), fds.size(), 10) > 0)
                for (auto& p : fds)
                    if (p.revents & POLLIN) recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
    });
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < kMessages; ++i)
        if (tv_mgmt_write(&ctx, message.data(), message.size()) < 0) return false;
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Read before tv_mgmt_close, while the context still holds the bytes waiting for the stalled
    // first socket.
    int64_t backlog = ctx.pending[0];
    std::vector<std::vector<char>> copies(kSockets, std::vector<char>(message.size()));
    t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < kMessages; ++i)
        for (auto& c : copies) memcpy(c.data(), message.data(), message.size());
    double ref = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The drain thread uses the listeners' descriptors, so it has to end before the listeners are
    // destroyed on return.
    stop = true;
    drain.join();
    tv_mgmt_close(&ctx);
    // Counts each message once, not once per socket, for both figures: 100000 messages of 300
    // bytes are 30 MB. As both sides move the same amount, the ratio printed below is simply ref /
    // ours in time.
    double mb = kMessages * (double)message.size() / 1e6;
    printf(
        "fan-out to %d sockets, one stalled (%zu-byte messages): tv_mgmt_write %.1f MB/s, memcpy into %d buffers "
        "(reference) %.1f MB/s, ours / reference %.3f; backlog bytes per message %.1f\n",
        kSockets, message.size(), mb / ours, kSockets, mb / ref, ref / ours, (double)backlog / kMessages);
    return true;
}

// The parsed-message record reused for every read, beside one allocated (and
// cleared) per read, over the same buffer of messages.
void recordReuse(const std::string& message) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += message;
    std::unique_ptr<tv_mgmt_args> kept(new tv_mgmt_args);
    auto figures = benchsupport::compare(
        [&] {
            // Each step parses all 200 messages, pos carrying the place from one read to the next.
            // Only this side pays for allocating and clearing a record.
            size_t pos = 0;
            for (int i = 0; i < 200; ++i) {
                std::unique_ptr<tv_mgmt_args> fresh(new tv_mgmt_args);
                tv_mgmt_init_args(fresh.get());
                if (tv_mgmt_read_msg_buf_to(fresh.get(), text.data(), text.size(), &pos) != 0) return false;
            }
            return true;
        },
        [&] {
            size_t pos = 0;
            for (int i = 0; i < 200; ++i)
                if (tv_mgmt_read_msg_buf_to(kept.get(), text.data(), text.size(), &pos) != 0) return false;
            return true;
        },
        5);
    // A step stands for 200 messages, so the rates are multiplied by 200; the ratio needs no such
    // change.
    printf(
        "record reused: %.0f msg/s, a record allocated per message (reference) %.0f msg/s, ours / reference "
        "%.2f\n",
        figures.ours * 200, figures.reference * 200, figures.ratio);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the first comparison, so that every figure uses it.
    if (argc > 1) benchsupport::g_seconds = atof(argv[1]);
    bool ok = measure("STATS, short path", statsMessage("/data/a.bin"));
    const std::string m300 = statsMessage("/data/" + std::string(98, 'p') + "/file.bin");
    // The call stands before "&& ok", so an earlier failure does not skip the later measurements
    // but still decides the exit code.
    ok = measure("STATS, 300 bytes", m300) && ok;
    ok = measure("STATS, long path", statsMessage("/data/" + std::string(200, 'p') + "/file.bin")) && ok;
    ok = fanOut(m300) && ok;
    recordReuse(m300);
    return ok ? 0 : 1;
}
