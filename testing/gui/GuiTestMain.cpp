// The GoogleTest main of the window tests. Listing the tests (the build
// asks for the list, without a display) needs nothing more; running them
// gets a world of their own first:
// - a private X server (Xvfb, 1280x1024x24), its display number read from
//   -displayfd, so parallel test programs never race for a number; it ends
//   with this process, also when this process dies;
// - a temporary HOME with its XDG folders, the C locale, no session bus;
// - the xcb platform and DejaVu Sans as the application font, so every
//   run lays out and draws the same.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TempDir.h"

namespace {

// The X server of this test program.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            // The server must not outlive a test program that crashed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return;
        }
        // The server writes its display number and a line end once it
        // accepts clients; end of file means it failed to start.
        std::string number;
        char c;
        ssize_t n;
        while ((n = read(fds[0], &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
            if (n != 1) continue;
            if (c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    // A server that takes the stop signal just before it goes back to wait
    // sleeps through it until its own time-out, minutes later: the signal
    // is sent again while it stays, and a server that stays regardless is
    // killed.
    ~PrivateDisplay() {
        if (m_pid <= 0) return;
        int status;
        for (int round = 0; round < kStopRounds; ++round) {
            kill(m_pid, SIGTERM);
            for (int look = 0; look < kLooksPerRound; ++look) {
                const pid_t got = waitpid(m_pid, &status, WNOHANG);
                if (got == m_pid || (got < 0 && errno != EINTR)) return;
                usleep(kLookUs);
            }
        }
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return m_display; }

private:
    static constexpr int kStopRounds = 10;  // of about a second each
    static constexpr int kLooksPerRound = 20;
    static constexpr useconds_t kLookUs = 50000;
    pid_t m_pid = -1;
    std::string m_display;
};

void setHome(const std::string& root) {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("TV_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    setenv("TV_DATAPROTECT_DIR", (root + "/keys").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    TempDir home("tv_guitest");
    if (home.path().empty()) {
        std::fprintf(stderr, "guitest: cannot make the temporary home\n");
        return 1;
    }
    setHome(home.path());
    setenv("LC_ALL", "C", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A desktop bus of the machine would switch accessibility on and off
    // behind the tests' back.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("SESSION_MANAGER");

    PrivateDisplay display;
    if (display.display().empty()) {
        std::fprintf(stderr, "guitest: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.display().c_str(), 1);

    // The windows are plain raster ones, as the desktop program's are: no
    // OpenGL visual, so the display's GL driver is never loaded.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return RUN_ALL_TESTS();
}
