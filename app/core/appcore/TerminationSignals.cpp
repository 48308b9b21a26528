// Core::TerminationSignals: SIGTERM and SIGINT on the runtime's self-pipe
// (see TerminationSignals.h).
#include "TerminationSignals.h"

#include <QSocketNotifier>

namespace Core {

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    static const int kSignals[] = {SIGTERM, SIGINT};
    // Refused while another object owns the handlers: this one stays idle.
    if (tv_sigpipe_open(&m_pipe, kSignals, sizeof kSignals / sizeof kSignals[0]) != TV_OK) return;
    m_notifier = new QSocketNotifier(tv_sigpipe_fd(&m_pipe), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
}

TerminationSignals::~TerminationSignals() {
    delete m_notifier;
    tv_sigpipe_close(&m_pipe);
}

void TerminationSignals::onReadable() {
    // One wake-up per signal received: a byte each.
    if (const int signal = tv_sigpipe_take(&m_pipe)) emit requested(signal);
}

}  // namespace Core

#include "moc_TerminationSignals.cpp"
