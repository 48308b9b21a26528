// The stop signals on the runtime's self-pipe (see StopSignals.h).
#include "StopSignals.h"

#include <QSocketNotifier>

namespace Crypt {

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    static const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    // Refused while another object owns the handlers: this one stays idle.
    if (tv_sigpipe_open(&_pipe, kSignals, sizeof kSignals / sizeof kSignals[0]) != TV_OK) return;
    _notifier = new QSocketNotifier(tv_sigpipe_fd(&_pipe), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &StopSignals::onReadable);
}

StopSignals::~StopSignals() {
    delete _notifier;
    tv_sigpipe_close(&_pipe);
}

void StopSignals::onReadable() {
    if (const int signal = tv_sigpipe_take(&_pipe)) emit requested(signal);
}

}  // namespace Crypt

#include "moc_StopSignals.cpp"
