// Core::TerminationSignals: the system's requests to end the program
// (SIGTERM, SIGINT) as an event of the main loop. The runtime's self-pipe
// (tv_sigpipe) carries them; a notifier on its socket emits requested() on
// the thread that made the object, where anything may run.
//
// One object at a time per process; its destructor puts the handlers that
// were installed before it back.
//
// Thread rule: made, used and destroyed on the main thread; the handlers run
// on whichever thread the system picks and touch nothing but the pipe.
#pragma once

#include <QObject>

#include "tvplatform/tv_sigpipe.h"

class QSocketNotifier;

namespace Core {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Whether the pipe and both handlers are in place.
    bool isInstalled() const { return tv_sigpipe_fd(&m_pipe) >= 0; }

signals:
    // A signal arrived (its number); emitted once per signal received.
    void requested(int signal);

private:
    void onReadable();

    tv_sigpipe m_pipe;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace Core
