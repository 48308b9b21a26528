// The initiator of the two-engine kill tests, in a process of its own so that
// the test can kill it: a client-mode engine runs one session on the channel
// it inherits as descriptor 3 (connected, the preamble written) and prints
// every report as one line on its standard output, as soon as the engine
// gives it:
//
//   START <code> <text>      what sync_start returned
//   R <type> <code> <direction> <status> <path> <text>
//                            one report (SyncPair::Report_of), the fields
//                            separated by tabs, each escaped: "\\" for a
//                            backslash, "\t" and "\n"
//   END                      the session closed and the engine ended
//
// Usage: sync_pair_child <tvcp folder> <engine log> <key=value>...
// The settings are the session's, in sync_start's order.
//
// Thread rule: the report callback runs on the engine's reporter thread and
// writes each line with one write() under a mutex; main waits on the
// condition for the session's end.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sync_engine.h"
#include "sync_pair.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_log.h"

namespace {

using Tavela::Testing::SyncPair;
using Tavela::Testing::SyncReport;

// The channel the test hands over.
constexpr int kChannelFd = 3;
// Far above any session of the tests: only keeps an orphan from living on.
constexpr auto kSessionBound = std::chrono::minutes(5);

std::mutex out_mutex;
std::condition_variable closed_cond;
bool closed = false;

void Say(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        // The test stopped reading: nothing is left to tell.
        if (n <= 0) _exit(3);
        done += static_cast<size_t>(n);
    }
}

std::string Escaped(const std::string& field) {
    std::string out;
    for (char c : field) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void Report(int32_t type, void* record, void*) {
    const SyncReport r = SyncPair::Report_of(type, record);
    std::lock_guard<std::mutex> hold(out_mutex);
    Say("R\t" + std::to_string(r.type) + "\t" + std::to_string(r.code) + "\t" + std::to_string(r.direction) + "\t" +
        Escaped(r.status) + "\t" + Escaped(r.path) + "\t" + Escaped(r.text));
    if (type == SYNC_EVENT_SESSION_CLOSED) {
        closed = true;
        closed_cond.notify_all();
    }
}

std::string Nul_list(const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& e : entries) list += e + '\0';
    list += '\0';
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // A reader that went away shows as a failed write, not a signal.
    signal(SIGPIPE, SIG_IGN);
    const std::string tvcp_dir = argv[1];
    TV_IGNORE_RESULT(tv_log_init(TV_LOG_KIND_FILE, argv[2]), "the own log is optional; the program runs without one");
    const std::vector<std::string> settings(argv + 3, argv + argc);

    const std::string init = Nul_list({"dbglevel=0", "tvcp_dir=" + tvcp_dir});
    void* instance = nullptr;
    char error[256] = "";
    if (sync_initialize(&instance, init.data(), static_cast<int32_t>(init.size()), nullptr,
                        (tvcp_dir + "/tvcp").c_str(), error, sizeof error) != 0) {
        std::lock_guard<std::mutex> hold(out_mutex);
        Say(std::string("START -1 ") + error);
        return 1;
    }
    register_callback(instance, &Report, nullptr);

    tv_feed feed{};
    const tv_sock channel{kChannelFd};
    TV_IGNORE_RESULT(tv_feed_init_socket(&feed, channel, channel), "fails only for a null feed, never passed here");
    const std::string list = Nul_list(settings);
    void* session = nullptr;
    const int32_t rc = sync_start(instance, &session, &feed, list.data(), static_cast<int32_t>(list.size()), nullptr,
                                  error, sizeof error);
    {
        std::lock_guard<std::mutex> hold(out_mutex);
        Say("START " + std::to_string(rc) + " " + error);
    }
    if (rc == 0) {
        std::unique_lock<std::mutex> hold(out_mutex);
        closed_cond.wait_for(hold, kSessionBound, [] { return closed; });
    }
    deregister_callback(instance, &Report);
    TV_IGNORE_RESULT(sync_terminate(instance), "the child ends here; its parent checks what it reported");
    TV_IGNORE_RESULT(tv_feed_destroy(&feed), "tear-down: nothing is left to do if it fails");
    {
        std::lock_guard<std::mutex> hold(out_mutex);
        Say("END");
    }
    tv_log_close();
    return rc == 0 && closed ? 0 : 1;
}
