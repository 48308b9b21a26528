// The system's requests to stop the tool (SIGTERM, SIGINT, SIGHUP) as an
// event of the main loop, so that they take the window's stop path: the
// handlers only write the signal's number into a socket pair, and a
// notifier on the other end emits requested() on the GUI thread.
//
// One object per process; its destructor puts the earlier handlers back.
//
// Thread rule: made, used and destroyed on the GUI thread; the handlers run
// on whichever thread the system picks and touch nothing but the pipe.
#pragma once

#include <QObject>

#include <signal.h>

class QSocketNotifier;

namespace Crypt {

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    bool isInstalled() const { return _installed; }

signals:
    void requested(int signal);

private:
    void onReadable();

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

    int _fds[2] = {-1, -1};
    bool _installed = false;
    struct sigaction _previous[kSignalCount];
    QSocketNotifier* _notifier = nullptr;
};

}  // namespace Crypt
