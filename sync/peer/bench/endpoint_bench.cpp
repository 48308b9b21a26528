// Benchmark of the peer endpoint against a scripted peer, each figure beside
// a raw exchange of the same frames on the same kind of socket measured in
// the same run: update items per second from the peer into the sessions'
// in queues and from the sessions' out queues to the peer, with 1 and 8
// sessions, over a socket pair and over loopback TCP; the latency of one
// item each way; and the longest a running session waits for an item while
// a silent newcomer is being set up on a listening endpoint. Built, never
// run by ctest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PairedBench.h"
#include "connection.h"
#include "rpc_host_stand_in.h"
#include "sync_config.h"
#include "sync_control.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_rpc_host.h"
#include "sync_session_base.h"
#include "sync_types.h"
#include "sync_updates.h"
#include "tvplatform/tv_lockfile.h"
#include "update_items.h"

// Reaches the endpoint's listening socket, which the set-up would open.
class Sync_rpc_test_access {
public:
    static void Set_server_socket(Sync_rpc& endpoint, tv_sock sock) { endpoint.server_socket_ = sock; }
};

namespace {

using Bytes = std::vector<uint8_t>;

// Items moved per call of a measured function, per session.
constexpr int kItemsPerCall = 64;
constexpr int kOutItemsPerCall = 4096;

// A connected pair of sockets: the endpoint's end (non-blocking, as an
// accepted socket is) and the peer's.
struct Socket_pair {
    int mine = -1;
    int peer = -1;
};

Socket_pair Make_pair(bool tcp) {
    Socket_pair p;
    if (!tcp) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return p;
        p.mine = sv[0];
        p.peer = sv[1];
    } else {
        tv_sock listener{-1}, near{-1};
        if (tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener) != TV_OK) return p;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &len);
        const std::string port = std::to_string(ntohs(a.sin_port));
        if (tv_sock_connect("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &near) == TV_OK) {
            p.peer = near.fd;
            p.mine = accept(listener.fd, nullptr, nullptr);
            const int one = 1;
            setsockopt(p.mine, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(p.peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        TV_IGNORE_RESULT(tv_sock_close(&listener), "closing after use or on a failure path: nothing to recover");
    }
    tv_sock s{p.mine};
    TV_IGNORE_RESULT(tv_sock_set_nonblocking(&s), "a socket left in its mode shows in the next read or write");
    return p;
}

bool Write_all(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool Read_all(int fd, uint8_t* into, size_t length) {
    while (length > 0) {
        const ssize_t n = read(fd, into, length);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return false;
        into += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one frame; false when the connection ends or the header is wrong.
bool Read_frame(int fd, Bytes& payload) {
    uint8_t head[Sync_rpc::kHeaderSize];
    Rpc_header header{};
    if (!Read_all(fd, head, sizeof head) || !Sync_rpc::Extract_rpc_header(head, header)) return false;
    payload.resize(header.payld);
    return Read_all(fd, payload.data(), payload.size());
}

// The frame of one content response, as the peer sends it.
Bytes One_item_frame() {
    Cont_resp_update_item item(EVI_OUTQ, SMSG_RESP_CONT, 1, SMSG_FLAG_XFER, 7, 8, 1, 2, 1);
    Bytes frame(256);
    const size_t n =
        Sync_rpc::Create_resp_cont(&item, frame.data() + Sync_rpc::kHeaderSize, frame.size() - Sync_rpc::kHeaderSize);
    Sync_rpc::Create_rpc_header(Rpc_header{1, SMSG_RESP_CONT, static_cast<uint32_t>(n)}, frame.data());
    frame.resize(Sync_rpc::kHeaderSize + n);
    return frame;
}

// A lean session: counts what arrives, sends what its out queue holds.
class Bench_session : public Sync_session_base {
public:
    explicit Bench_session(Connection* connection)
        : connection_(connection), outq(nullptr, "outQ/b", SYNC_UPDATES_OUT) {}
    Sync_stats_base* Stats() override { return nullptr; }
    std::string Get_param(const std::string&) override { return std::string(); }
    int Handle_peer_update_items(std::list<Update_item*>& items) override {
        received.fetch_add(items.size());
        for (Update_item* item : items) delete item;
        items.clear();
        return 0;
    }
    int Send_local_update_item(Sync_rpc& endpoint) override {
        Event_item* next = nullptr;
        const int got = outq.Get_next(&next);
        if (got != 0) return got;
        std::unique_ptr<Update_item> item(static_cast<Update_item*>(next));
        return endpoint.Send_message(connection_, item.get());
    }
    Connection* Peer_connection() override { return connection_; }

    std::atomic<uint64_t> received{0};

private:
    Connection* connection_;

public:
    Sync_updates outq;
};

class Bench_host : public Rpc_host_stand_in {
public:
    bool Is_server_mode() const override { return server_mode; }
    std::vector<Sync_session_base*> Get_all_sessions() override { return sessions; }
    void Release_session(Sync_session_base*) override {}

    std::vector<Sync_session_base*> sessions;  // fixed before the thread starts
    bool server_mode = false;
};

// A raw pair: a plain reader thread counts the frames that arrive on its end
// and a plain writer thread writes frames on request, standing in for the
// endpoint with nothing between the socket and the count.
class Raw_pump {
public:
    Raw_pump(bool tcp, const Bytes& frame) : pair_(Make_pair(tcp)), frame_(frame) {
        tv_sock s{pair_.mine};
        TV_IGNORE_RESULT(
            tv_sock_set_blocking(&s),
            "a socket left in its mode shows in the next read or write");  // the plain threads wait in the calls
        reader_ = std::thread([this] {
            Bytes payload;
            while (Read_frame(pair_.mine, payload)) received.fetch_add(1);
        });
        writer_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                cond_.wait(lock, [this] { return stop_ || to_write_ > 0; });
                if (stop_) return;
                // One write per frame, as the endpoint writes one message at
                // a time.
                const int frames = to_write_;
                to_write_ = 0;
                lock.unlock();
                for (int i = 0; i < frames; ++i) Write_all(pair_.mine, frame_.data(), frame_.size());
                lock.lock();
            }
        });
    }
    ~Raw_pump() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cond_.notify_one();
        writer_.join();
        shutdown(pair_.peer, SHUT_RDWR);
        reader_.join();
        close(pair_.mine);
        close(pair_.peer);
    }
    void Write(int frames) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            to_write_ += frames;
        }
        cond_.notify_one();
    }
    int Peer() const { return pair_.peer; }

    std::atomic<uint64_t> received{0};

private:
    Socket_pair pair_;
    Bytes frame_;
    std::mutex mutex_;
    std::condition_variable cond_;
    int to_write_ = 0;
    bool stop_ = false;
    std::thread reader_, writer_;
};

// N sessions on one running endpoint, and beside them N raw pairs of the
// same kind.
class Rig {
public:
    Rig(int sessions, bool tcp) : frame_(One_item_frame()) {
        for (int i = 0; i < sessions; ++i) {
            Socket_pair p = Make_pair(tcp);
            peers_.push_back(p.peer);
            connections_.emplace_back(new Connection(tv_sock{p.mine}, Connection_endpoint{}, Connection_endpoint{}));
            sessions_.emplace_back(new Bench_session(connections_.back().get()));
            host_.sessions.push_back(sessions_.back().get());
            raw_.emplace_back(new Raw_pump(tcp, frame_));
        }
        endpoint_.reset(new Sync_rpc(&host_));
        TV_IGNORE_RESULT(endpoint_->Start(), "an endpoint that does not start moves no items, which the figures show");
    }
    ~Rig() {
        endpoint_->Shutdown();
        TV_IGNORE_RESULT(endpoint_->Stop(), "the run's figures are taken already");
        for (int fd : peers_) close(fd);
    }

    // Peer to sessions through the endpoint: every peer writes its items,
    // then the call waits until every session has them.
    bool Inbound(int per_session) {
        Bytes batch;
        for (int i = 0; i < per_session; ++i) batch.insert(batch.end(), frame_.begin(), frame_.end());
        std::vector<uint64_t> targets;
        for (auto& s : sessions_) targets.push_back(s->received.load() + static_cast<uint64_t>(per_session));
        for (int fd : peers_)
            if (!Write_all(fd, batch.data(), batch.size())) return false;
        for (size_t i = 0; i < sessions_.size(); ++i)
            while (sessions_[i]->received.load() < targets[i]) std::this_thread::yield();
        return true;
    }
    // The same frames into the plain reader threads.
    bool Raw_inbound(int per_session) {
        Bytes batch;
        for (int i = 0; i < per_session; ++i) batch.insert(batch.end(), frame_.begin(), frame_.end());
        std::vector<uint64_t> targets;
        for (auto& r : raw_) targets.push_back(r->received.load() + static_cast<uint64_t>(per_session));
        for (auto& r : raw_)
            if (!Write_all(r->Peer(), batch.data(), batch.size())) return false;
        for (size_t i = 0; i < raw_.size(); ++i)
            while (raw_[i]->received.load() < targets[i]) std::this_thread::yield();
        return true;
    }
    // Sessions to peer through the endpoint: the items go into the out
    // queues and the call waits until every peer has read them.
    bool Outbound(int per_session) {
        for (auto& s : sessions_)
            for (int i = 0; i < per_session; ++i)
                TV_IGNORE_RESULT(
                    s->outq.Add(new Cont_resp_update_item(EVI_OUTQ, SMSG_RESP_CONT, 1, SMSG_FLAG_XFER, 7, 8, 1, 2, 1)),
                    "an unbounded queue takes every item");
        return Read_from(peers_, per_session);
    }
    // The same frames from the plain writer threads.
    bool Raw_outbound(int per_session) {
        std::vector<int> readers;
        for (auto& r : raw_) {
            r->Write(per_session);
            readers.push_back(r->Peer());
        }
        return Read_from(readers, per_session);
    }

private:
    // Reads per_session frames from every peer, whichever has bytes first:
    // reading them one after the other would leave the others' buffers full
    // and the writers waiting.
    static bool Read_from(const std::vector<int>& fds, int per_session) {
        std::vector<Bytes> pending(fds.size());
        std::vector<int> frames(fds.size(), 0);
        size_t done = 0;
        uint8_t chunk[65536];
        while (done < fds.size()) {
            std::vector<pollfd> waits;
            std::vector<size_t> index;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (frames[i] >= per_session) continue;
                waits.push_back({fds[i], POLLIN, 0});
                index.push_back(i);
            }
            if (poll(waits.data(), waits.size(), 10000) <= 0) return false;
            for (size_t k = 0; k < waits.size(); ++k) {
                if (!(waits[k].revents & (POLLIN | POLLHUP))) continue;
                const size_t i = index[k];
                const ssize_t n = read(fds[i], chunk, sizeof chunk);
                if (n <= 0) return false;
                Bytes& buf = pending[i];
                buf.insert(buf.end(), chunk, chunk + n);
                size_t at = 0;
                Rpc_header header{};
                while (buf.size() - at >= Sync_rpc::kHeaderSize &&
                       Sync_rpc::Extract_rpc_header(buf.data() + at, header) &&
                       buf.size() - at >= Sync_rpc::kHeaderSize + header.payld) {
                    at += Sync_rpc::kHeaderSize + header.payld;
                    if (++frames[i] == per_session) ++done;
                }
                buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
            }
        }
        return true;
    }

    Bytes frame_;
    Bench_host host_;
    std::vector<int> peers_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Bench_session>> sessions_;
    std::vector<std::unique_ptr<Raw_pump>> raw_;
    std::unique_ptr<Sync_rpc> endpoint_;
};

// The longest a session waits for one item from its peer while pings go
// every millisecond for the given time; with a silent newcomer connecting
// to the listening endpoint half-way, whose set-up runs on the endpoint's
// thread until the set-up time-out.
double Longest_ping_ms(bool with_silent_client, int run_ms) {
    Bench_host host;
    host.server_mode = true;
    Socket_pair pair = Make_pair(false);
    Connection connection(tv_sock{pair.mine}, Connection_endpoint{}, Connection_endpoint{});
    Bench_session session(&connection);
    host.sessions.push_back(&session);
    tv_sock listener{-1};
    if (tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener) != TV_OK) return -1;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    Sync_rpc endpoint(&host);
    Sync_rpc_test_access::Set_server_socket(endpoint, listener);
    TV_IGNORE_RESULT(endpoint.Start(), "an endpoint that does not start moves no items, which the figures show");
    const Bytes frame = One_item_frame();
    tv_sock silent{-1};
    double longest = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > run_ms) break;
        if (with_silent_client && silent.fd < 0 && elapsed > run_ms / 4.0)
            TV_IGNORE_RESULT(tv_sock_connect("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &silent),
                             "the benchmark times the call; its result is not what it measures");
        const uint64_t target = session.received.load() + 1;
        const auto sent = std::chrono::steady_clock::now();
        if (!Write_all(pair.peer, frame.data(), frame.size())) break;
        while (session.received.load() < target) std::this_thread::yield();
        longest = std::max(longest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    endpoint.Shutdown();
    TV_IGNORE_RESULT(endpoint.Stop(), "the run's figures are taken already");
    TV_IGNORE_RESULT(tv_sock_close(&silent), "closing after use or on a failure path: nothing to recover");
    close(pair.peer);
    return longest;
}

void Print(const char* what, const benchsupport::Figures& f, double per_call, const char* unit) {
    std::printf("%-44s ours %12.0f %s  raw %12.0f %s  ratio (raw time / ours) %.3f (cpu %.3f)\n", what,
                f.ours * per_call, unit, f.reference * per_call, unit, f.ratio, f.cpuRatio);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    Sync_debug_level = -1;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (bool tcp : {false, true}) {
        for (int sessions : {1, 8}) {
            Rig rig(sessions, tcp);
            const double items = static_cast<double>(kItemsPerCall) * sessions;
            char what[96];
            std::snprintf(what, sizeof what, "%s, %d session%s, peer -> sessions", tcp ? "loopback TCP" : "socket pair",
                          sessions, sessions > 1 ? "s" : "");
            Print(what,
                  benchsupport::compare([&] { return rig.Raw_inbound(kItemsPerCall); },
                                        [&] { return rig.Inbound(kItemsPerCall); }, 4),
                  items, "items/s");
            // Sending waits for the thread's next pass, up to 100 ms after an
            // idle one: enough items per call that the steady rate shows.
            std::snprintf(what, sizeof what, "%s, %d session%s, sessions -> peer", tcp ? "loopback TCP" : "socket pair",
                          sessions, sessions > 1 ? "s" : "");
            Print(what,
                  benchsupport::compare([&] { return rig.Raw_outbound(kOutItemsPerCall); },
                                        [&] { return rig.Outbound(kOutItemsPerCall); }, 1),
                  static_cast<double>(kOutItemsPerCall) * sessions, "items/s");
        }
        Rig rig(1, tcp);
        const benchsupport::Figures in =
            benchsupport::compare([&] { return rig.Raw_inbound(1); }, [&] { return rig.Inbound(1); }, 16);
        const benchsupport::Figures out =
            benchsupport::compare([&] { return rig.Raw_outbound(1); }, [&] { return rig.Outbound(1); }, 2);
        const char* kind = tcp ? "loopback TCP" : "socket pair";
        std::printf("%-12s latency of one item, peer -> session  ours %10.1f us  raw %10.1f us\n", kind,
                    in.ours > 0 ? 1e6 / in.ours : 0.0, in.reference > 0 ? 1e6 / in.reference : 0.0);
        std::printf("%-12s latency of one item, session -> peer  ours %10.1f us  raw %10.1f us\n", kind,
                    out.ours > 0 ? 1e6 / out.ours : 0.0, out.reference > 0 ? 1e6 / out.reference : 0.0);
    }
    // A silent newcomer holds the listening endpoint's thread in its set-up
    // for the set-up time-out, 1 s here.
    Sync_settings::Get().peer_request_timeout_ms = 1000;
    const double alone = Longest_ping_ms(false, 3000);
    const double stalled = Longest_ping_ms(true, 3000);
    std::printf("%-44s ours %10.1f ms  without the newcomer %10.1f ms  (set-up time-out 1000 ms)\n",
                "longest item wait with a silent newcomer", stalled, alone);
    return 0;
}
