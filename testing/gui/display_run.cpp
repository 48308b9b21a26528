// tv_display_run PROGRAM [ARGUMENTS...]: runs one test program on an X
// server of its own (PrivateDisplay) and answers its exit status (128 + the
// signal's number when a signal ended it). The program gets DISPLAY and
// XAUTHORITY, which it passes on to the children it starts; everything else
// of the environment is left as it came. A stop signal sent to this process
// (a test's time-out) goes on to the program; the server ends with this
// process in every case.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PrivateDisplay.h"

namespace {

// The exit status of a launcher that could not run the program at all, as
// a shell answers for a command it cannot start.
constexpr int kNotStarted = 127;
constexpr int kSignalBase = 128;

volatile sig_atomic_t g_program = 0;

void passOn(int signal) {
    if (g_program > 0) kill(static_cast<pid_t>(g_program), signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return kNotStarted;
    }
    Tavela::Testing::PrivateDisplay display;
    if (display.display().empty()) {
        std::fprintf(stderr, "tv_display_run: %s\n", display.error().c_str());
        return kNotStarted;
    }
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("XAUTHORITY", display.authority().c_str(), 1);

    struct sigaction action {};
    action.sa_handler = passOn;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);

    const pid_t program = fork();
    if (program == 0) {
        // A launcher killed outright (SIGKILL) takes the program with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "tv_display_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(kNotStarted);
    }
    if (program < 0) {
        std::fprintf(stderr, "tv_display_run: cannot start %s: %s\n", argv[1], std::strerror(errno));
        return kNotStarted;
    }
    g_program = program;
    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) return kNotStarted;
    }
    g_program = 0;
    if (WIFSIGNALED(status)) return kSignalBase + WTERMSIG(status);
    return WEXITSTATUS(status);
}
