// The engine's start: sync_initialize up to the queued ready report in
// client mode (in this process), and a server-mode engine (mirra) from its
// process start to its announced port, each beside the start of /bin/true
// measured in the same run. Medians of alternating rounds.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MirraHarness.h"
#include "PairedBench.h"
#include "TempDir.h"
#include "sync_engine.h"

namespace {

constexpr int ROUNDS = 15;

// sync_initialize in client mode; the terminate is timed apart.
bool Client_ms(double* start_ms, double* stop_ms) {
    std::string list = std::string("dbglevel=0") + '\0' + '\0';
    void* handle = nullptr;
    char error[256] = "";
    auto t0 = std::chrono::steady_clock::now();
    if (sync_initialize(&handle, list.data(), static_cast<int32_t>(list.size()), nullptr, "/usr/bin/tvcp", error,
                        sizeof error) != 0)
        return false;
    *start_ms = benchsupport::sinceMs(t0);
    t0 = std::chrono::steady_clock::now();
    TV_IGNORE_RESULT(sync_terminate(handle), "the stop is timed; a failed one shows in the next start");
    *stop_ms = benchsupport::sinceMs(t0);
    return true;
}

// mirra from its start to "PORT <n>", then stopped (not timed).
bool Server_ms(const std::string& conf, const std::string& err, double* ms) {
    const auto t0 = std::chrono::steady_clock::now();
    mirra_test::Listening_mirra mirra;
    if (!mirra.Start({"-q", "--init", "conf_file=" + conf}, err)) return false;
    *ms = benchsupport::sinceMs(t0);
    mirra.child.stop(SIGTERM);
    return true;
}

}  // namespace

int main() {
    TempDir dir("bench_instance");
    const std::string conf = dir.file("tavela.conf");
    if (!mirra_test::Write_conf(conf, dir.path())) {
        fprintf(stderr, "cannot write the configuration\n");
        return 1;
    }
    std::vector<double> reference, client, client_stop, server;
    for (int round = 0; round < ROUNDS; ++round) {
        reference.push_back(benchsupport::processStartMs());
        double start = 0, stop = 0, served = 0;
        if (!Client_ms(&start, &stop) || !Server_ms(conf, dir.file("err"), &served)) {
            fprintf(stderr, "a start failed\n");
            return 1;
        }
        client.push_back(start);
        client_stop.push_back(stop);
        server.push_back(served);
    }
    const double ref = benchsupport::median(reference);
    printf("reference: /bin/true start to exit          %8.3f ms\n", ref);
    printf("client: sync_initialize to ready queued     %8.3f ms  (%.1fx reference)\n", benchsupport::median(client),
           benchsupport::median(client) / ref);
    printf("client: sync_terminate                      %8.3f ms\n", benchsupport::median(client_stop));
    printf("server: mirra start to its announced port   %8.3f ms  (%.1fx reference)\n", benchsupport::median(server),
           benchsupport::median(server) / ref);
    return 0;
}
