// The session's start and the engine's stop:
// - sync_start up to SESSION_READY for an empty pair against mirra in a
//   child process, over a socket pair and over loopback TCP, beside the
//   start of /bin/true measured in the same run (the process start that
//   every socket-pair session pays for its responder);
// - sync_terminate of an engine with 8 idle sessions (continuous pairs that
//   are in step), beside sync_terminate of an engine with none.
// Medians of alternating rounds.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PairedBench.h"
#include "sync_engine.h"
#include "sync_pair.h"

namespace {

using Tavela::Testing::SyncPair;

constexpr int kRounds = 7;
constexpr int kIdleSessions = 8;
constexpr int kReadyBoundMs = 60000;

// sync_start to SESSION_READY of one empty pair (the responder already
// running and connected); -1 when it failed.
double Ready_ms(bool tcp) {
    SyncPair pair(tcp ? SyncPair::Transport::Tcp : SyncPair::Transport::SocketPair);
    if (!pair.Start_initiator() || !pair.Start_responder()) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    if (pair.Start_session() != 0 || !pair.Wait_for(SYNC_EVENT_SESSION_READY, kReadyBoundMs)) return -1;
    const double ms = benchsupport::sinceMs(t0);
    pair.Wait_for(SYNC_EVENT_SESSION_CLOSED, kReadyBoundMs);
    return ms;
}

// sync_terminate of an engine with sessions idle continuous pairs, each
// against a mirra of its own; -1 when a pair did not start.
double Terminate_ms(int sessions) {
    std::vector<std::unique_ptr<SyncPair>> pairs;
    SyncPair engine(SyncPair::Transport::SocketPair);
    if (!engine.Start_initiator()) return -1;
    // Every pair's session runs on the one engine of the first.
    auto release = [&] {
        for (auto& p : pairs) p->Release_initiator();
    };
    for (int i = 0; i < sessions; ++i) {
        pairs.push_back(std::make_unique<SyncPair>(SyncPair::Transport::SocketPair));
        SyncPair& p = *pairs.back();
        p.Share_initiator(engine);
        if (!p.Start_responder() || p.Start_session({"continuous=1", "name=pair" + std::to_string(i)}) != 0) {
            release();
            return -1;
        }
    }
    // Idle: every pair in step with its (empty) peer.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto t0 = std::chrono::steady_clock::now();
    engine.Stop_initiator();
    const double ms = benchsupport::sinceMs(t0);
    release();
    return ms;
}

}  // namespace

int main() {
    std::vector<double> reference, pair_ready, tcp_ready, idle_stop, empty_stop;
    for (int round = 0; round < kRounds; ++round) {
        reference.push_back(benchsupport::processStartMs());
        const double a = Ready_ms(false);
        const double b = Ready_ms(true);
        if (a < 0 || b < 0) {
            fprintf(stderr, "a session did not become ready\n");
            return 1;
        }
        pair_ready.push_back(a);
        tcp_ready.push_back(b);
    }
    for (int round = 0; round < 3; ++round) {
        empty_stop.push_back(Terminate_ms(0));
        const double ms = Terminate_ms(kIdleSessions);
        if (ms < 0) {
            fprintf(stderr, "an idle pair did not start\n");
            return 1;
        }
        idle_stop.push_back(ms);
    }
    const double ref = benchsupport::median(reference);
    printf(
        "sync_start to SESSION_READY, empty pair, socket pair: %8.1f ms   reference /bin/true start: %6.2f ms"
        "   ratio %.0fx\n",
        benchsupport::median(pair_ready), ref, benchsupport::median(pair_ready) / ref);
    printf(
        "sync_start to SESSION_READY, empty pair, loopback TCP: %7.1f ms   reference /bin/true start: %6.2f ms"
        "   ratio %.0fx\n",
        benchsupport::median(tcp_ready), ref, benchsupport::median(tcp_ready) / ref);
    printf(
        "sync_terminate with %d idle sessions: %8.1f ms   reference sync_terminate with none: %6.1f ms"
        "   ratio %.1fx\n",
        kIdleSessions, benchsupport::median(idle_stop), benchsupport::median(empty_stop),
        benchsupport::median(idle_stop) / benchsupport::median(empty_stop));
    return 0;
}
