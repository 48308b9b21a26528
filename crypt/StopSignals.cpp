// The self-pipe of the stop signals (see StopSignals.h).
#include "StopSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Crypt {

namespace {

// The write end the handlers use; -1 while no object is installed.
volatile sig_atomic_t g_stopWrite = -1;

void onSignal(int signal) {
    const int fd = g_stopWrite;
    if (fd < 0) return;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Nothing else is safe here; a full pipe means a wake-up is pending.
    (void)!::write(fd, &byte, 1);
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    std::memset(_previous, 0, sizeof _previous);
    if (g_stopWrite >= 0) return;  // another object owns the handlers
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, _fds) != 0) return;
    // The handler must never block on a full pipe.
    ::fcntl(_fds[1], F_SETFL, ::fcntl(_fds[1], F_GETFL) | O_NONBLOCK);
    g_stopWrite = _fds[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &_previous[i]);
    _notifier = new QSocketNotifier(_fds[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
    _installed = true;
}

StopSignals::~StopSignals() {
    if (_installed) {
        for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &_previous[i], nullptr);
        g_stopWrite = -1;
    }
    delete _notifier;
    for (int& fd : _fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void StopSignals::onReadable() {
    unsigned char byte = 0;
    if (::read(_fds[0], &byte, 1) == 1) emit requested(byte);
}

}  // namespace Crypt

#include "moc_StopSignals.cpp"
