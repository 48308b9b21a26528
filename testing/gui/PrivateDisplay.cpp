// The private X server: its authority file, its start and its stop.
#include "PrivateDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace Tavela {
namespace Testing {

namespace {

// The one entry of the authority file, in the format libXau reads. Family
// "wild" and an empty display number match any address and any number, so
// the file is complete before the server has chosen its number, and the
// server reads the same file for the cookie it asks of its clients.
constexpr uint16_t kFamilyWild = 0xFFFF;
const char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr size_t kCookieBytes = 16;

// A server that takes the stop signal just before it goes back to wait
// sleeps through it until its own time-out, minutes later: the signal is
// sent again while it stays, and a server that stays regardless is killed.
constexpr int kStopRounds = 10;  // of about a second each
constexpr int kLooksPerRound = 20;
constexpr useconds_t kLookUs = 50000;

void appendField(std::string& record, const void* data, size_t size) {
    record += static_cast<char>(size >> 8);
    record += static_cast<char>(size & 0xFF);
    record.append(static_cast<const char*>(data), size);
}

bool writeWhole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

PrivateDisplay::PrivateDisplay() {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/tv_display_XXXXXX";
    if (!mkdtemp(folder.data())) {
        m_error = std::string("no folder for the authority file: ") + std::strerror(errno);
        return;
    }
    m_folder = folder;
    m_authority = m_folder + "/Xauthority";
    if (writeAuthority()) start();
}

PrivateDisplay::~PrivateDisplay() {
    stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

bool PrivateDisplay::writeAuthority() {
    unsigned char cookie[kCookieBytes];
    // A guessable cookie would let any local program onto the display.
    if (getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) {
        m_error = "no random bytes for the cookie";
        return false;
    }
    std::string record;
    record += static_cast<char>(kFamilyWild >> 8);
    record += static_cast<char>(kFamilyWild & 0xFF);
    appendField(record, "", 0);  // address
    appendField(record, "", 0);  // display number
    appendField(record, kCookieName, sizeof kCookieName - 1);
    appendField(record, cookie, sizeof cookie);
    const int fd = open(m_authority.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        m_error = "cannot write the authority file " + m_authority + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeWhole(fd, record);
    if (close(fd) != 0 || !written) {
        m_error = "cannot write the authority file " + m_authority;
        return false;
    }
    return true;
}

void PrivateDisplay::start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_error = std::string("no pipe for the display number: ") + std::strerror(errno);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        close(fds[0]);
        // The server must not outlive a test program that crashed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The server writes its number into this end: it must stay open
        // across exec, the read end must not.
        if (fcntl(fds[1], F_SETFD, 0) != 0) _exit(127);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", m_authority.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (m_pid < 0) {
        m_error = std::string("cannot start Xvfb: ") + std::strerror(errno);
        close(fds[0]);
        return;
    }
    // The server writes its display number and a line end once it accepts
    // clients; end of file means it failed to start.
    std::string number;
    char c;
    ssize_t n;
    while ((n = read(fds[0], &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
        if (n != 1) continue;
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        m_error = "Xvfb did not start";
        stop();
        return;
    }
    m_display = ":" + number;
}

void PrivateDisplay::stop() {
    if (m_pid <= 0) return;
    const pid_t pid = m_pid;
    m_pid = -1;
    int status;
    for (int round = 0; round < kStopRounds; ++round) {
        kill(pid, SIGTERM);
        for (int look = 0; look < kLooksPerRound; ++look) {
            const pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid || (got < 0 && errno != EINTR)) return;
            usleep(kLookUs);
        }
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace Testing
}  // namespace Tavela
