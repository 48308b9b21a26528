// The system's requests to stop the tool (SIGTERM, SIGINT, SIGHUP) as an
// event of the main loop, so that they take the window's stop path: the
// runtime's self-pipe (tv_sigpipe) carries them, and a notifier on its
// socket emits requested() on the GUI thread.
//
// One object per process; its destructor puts the earlier handlers back.
//
// Thread rule: made, used and destroyed on the GUI thread; the handlers run
// on whichever thread the system picks and touch nothing but the pipe.
#pragma once

#include <QObject>

#include "tvplatform/tv_sigpipe.h"

class QSocketNotifier;

namespace Crypt {

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    bool isInstalled() const { return tv_sigpipe_fd(&_pipe) >= 0; }

signals:
    void requested(int signal);

private:
    void onReadable();

    tv_sigpipe _pipe;
    QSocketNotifier* _notifier = nullptr;
};

}  // namespace Crypt
