// Core::TerminationSignals: the self-pipe of SIGTERM and SIGINT (see
// TerminationSignals.h).
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Core {

namespace {

// The write end the handlers use; -1 while no object is installed.
volatile sig_atomic_t g_signalWrite = -1;

void onSignal(int signal) {
    const int fd = g_signalWrite;
    if (fd < 0) return;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Nothing else is safe here; a full pipe means a wake-up is pending.
    (void)!write(fd, &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    std::memset(&m_oldTerm, 0, sizeof m_oldTerm);
    std::memset(&m_oldInt, 0, sizeof m_oldInt);
    if (g_signalWrite >= 0) return;  // another object owns the handlers
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) return;
    // The handler must never block on a full pipe.
    fcntl(m_fds[1], F_SETFL, fcntl(m_fds[1], F_GETFL) | O_NONBLOCK);
    g_signalWrite = m_fds[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &m_oldTerm);
    sigaction(SIGINT, &action, &m_oldInt);
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    m_installed = true;
}

TerminationSignals::~TerminationSignals() {
    if (m_installed) {
        sigaction(SIGTERM, &m_oldTerm, nullptr);
        sigaction(SIGINT, &m_oldInt, nullptr);
        g_signalWrite = -1;
    }
    delete m_notifier;
    for (int& fd : m_fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::onReadable() {
    unsigned char byte = 0;
    const ssize_t got = ::read(m_fds[0], &byte, 1);
    if (got == 1) emit requested(byte);
}

}  // namespace Core

#include "moc_TerminationSignals.cpp"
