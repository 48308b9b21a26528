// mirra: the responder built from our own engine, the sync program a server
// runs for a peer. It starts one server-mode engine instance and serves
// either the channel on its standard input and output (-s-) or a listening
// socket on loopback (--port N; 0 picks a free port, announced on standard
// output as "PORT <n>"). It ends with sync_terminate on SIGTERM or SIGINT,
// when the peer closes its channel, or, on the standard streams, once their
// one session failed: its peer may never have heard of the end (a write to
// it timed out), and only the channel's close tells it.
//
//   mirra [-q] -S (-s- | --port N) [--init key=value]...
//
// -q keeps the engine's log quiet (errors only). The configuration file is
// found the way the engine finds it (the install tree around the program)
// unless an --init conf_file=... names one.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mirra_serve.h"
#include "sync_engine.h"
#include "tvplatform/tv_log.h"

namespace {

// Exit codes: 0 a clean end, 1 the engine did not start, 2 a wrong command
// line, 3 a mode this engine cannot serve.
constexpr int EXIT_START_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_UNAVAILABLE = 3;
// How often the channel is looked at while no signal comes.
constexpr long CHANNEL_CHECK_MS = 200;
constexpr int32_t ERROR_BUFFER_SIZE = 256;

struct Options {
    bool quiet = false;
    bool server = false;
    bool serve_stdio = false;
    bool listen = false;
    long port = -1;
    std::vector<std::string> init;
};

void Usage(const char* why) {
    fprintf(stderr, "mirra: %s\nusage: mirra [-q] -S (-s- | --port N) [--init key=value]...\n", why);
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-q") {
            options.quiet = true;
        } else if (arg == "-S") {
            options.server = true;
        } else if (arg == "-s-") {
            options.serve_stdio = true;
        } else if (arg == "--port" || arg == "--init") {
            if (i + 1 >= argc) {
                Usage(("missing value after " + arg).c_str());
                return false;
            }
            const std::string value = argv[++i];
            if (arg == "--init") {
                // A key=value entry; the engine refuses unknown keys itself.
                if (value.find('=') == std::string::npos || value[0] == '=') {
                    Usage("an --init value is key=value");
                    return false;
                }
                options.init.push_back(value);
                continue;
            }
            char* end = nullptr;
            errno = 0;
            const long port = strtol(value.c_str(), &end, 10);
            if (errno != 0 || end == value.c_str() || *end != '\0' || port < 0 || port > 65535) {
                Usage("the port is a number from 0 to 65535");
                return false;
            }
            options.listen = true;
            options.port = port;
        } else {
            Usage(("unknown argument " + arg).c_str());
            return false;
        }
    }
    if (!options.server) {
        Usage("only the server mode (-S) exists");
        return false;
    }
    if (options.serve_stdio == options.listen) {
        Usage("give exactly one of -s- and --port N");
        return false;
    }
    return true;
}

// The engine's parameter list: entries ended by a zero byte, the list by an
// empty entry.
std::string Init_list(const Options& options) {
    std::vector<std::string> entries = {"servermode=1"};
    if (options.listen) entries.push_back("serverport=" + std::to_string(options.port));
    if (options.quiet) entries.push_back("quiet=1");
    entries.insert(entries.end(), options.init.begin(), options.init.end());
    std::string list;
    for (const std::string& entry : entries) {
        list += entry;
        list += '\0';
    }
    list += '\0';
    return list;
}

// The transfer program beside this one.
std::string Transfer_program_path() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "tvcp";
    self[n] = '\0';
    std::string path = self;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/tvcp";
}

// Set on the engine's reporter thread, read by main.
std::atomic<bool> session_failed{false};

void Note_report(int32_t type, void* record, void* /*context*/) {
    if (type != SYNC_EVENT_SESSION_CLOSED || !record) return;
    // The engine makes a session record for every session report.
    if (static_cast<const Session_report_data*>(record)->ended_code != 0) session_failed.store(true);
}

// True once the peer has closed the channel on standard input.
bool Channel_closed() {
    pollfd fd{STDIN_FILENO, POLLRDHUP, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) return EXIT_USAGE;

    // Signals are taken by this thread alone: the engine's threads start
    // with them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    TV_IGNORE_RESULT(tv_log_init(TV_LOG_KIND_FILE, "-"), "the own log is optional; the program runs without one");
    tv_log_set_enabled(1);
    tv_log_set_errors_only(options.quiet ? 1 : 0);

    Mirra_channel channel;
    if (options.serve_stdio) {
        std::string why;
        if (!channel.Open_stdio(&why)) {
            fprintf(stderr, "mirra: -s- is not available: %s\n", why.c_str());
            return EXIT_UNAVAILABLE;
        }
    }

    const std::string list = Init_list(options);
    const std::string program = Transfer_program_path();
    char error[ERROR_BUFFER_SIZE] = "";
    void* instance = nullptr;
    const int32_t rc = sync_initialize(&instance, list.data(), static_cast<int32_t>(list.size()), channel.Feed(),
                                       program.c_str(), error, sizeof error);
    if (rc != 0) {
        const char* text = error[0] ? error : sync_error_text(rc, "the engine did not start");
        fprintf(stderr, "mirra: %s (%d)\n", text ? text : "the engine did not start", rc);
        return EXIT_START_FAILED;
    }
    if (options.listen) {
        const int port = Mirra_listening_port(instance);
        if (port <= 0) {
            fprintf(stderr, "mirra: the engine listens on no port\n");
            TV_IGNORE_RESULT(sync_terminate(instance), "the start already failed and says so");
            return EXIT_UNAVAILABLE;
        }
        printf("PORT %d\n", port);
        fflush(stdout);
    }

    if (options.serve_stdio) register_callback(instance, &Note_report, nullptr);
    const timespec check{0, CHANNEL_CHECK_MS * 1000000L};
    for (;;) {
        const int signal_number = sigtimedwait(&stop_signals, nullptr, &check);
        if (signal_number == SIGTERM || signal_number == SIGINT) break;
        if (options.serve_stdio && (Channel_closed() || session_failed.load())) break;
    }
    if (options.serve_stdio) deregister_callback(instance, &Note_report);
    // A shutdown that failed is no clean exit.
    if (sync_terminate(instance) != 0) {
        fprintf(stderr, "mirra: the engine did not shut down cleanly\n");
        return EXIT_START_FAILED;
    }
    return 0;
}
