// Core::TerminationSignals: the system's requests to end the program
// (SIGTERM, SIGINT) as an event of the main loop. The handlers only write
// the signal's number into a socket pair; a notifier on the other end emits
// requested() on the thread that made the object, where anything may run.
//
// One object at a time per process; its destructor puts the handlers that
// were installed before it back.
//
// Thread rule: made, used and destroyed on the main thread; the handlers run
// on whichever thread the system picks and touch nothing but the pipe.
#pragma once

#include <QObject>

#include <signal.h>

class QSocketNotifier;

namespace Core {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Whether the pipe and both handlers are in place.
    bool isInstalled() const { return m_installed; }

signals:
    // A signal arrived (its number); emitted once per signal received.
    void requested(int signal);

private:
    void onReadable();

    int m_fds[2] = {-1, -1};
    bool m_installed = false;
    struct sigaction m_oldTerm;
    struct sigaction m_oldInt;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace Core
