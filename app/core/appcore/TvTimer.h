// utils::TvTimer: a Qt timer that can tell how much of its interval is left.
// Beside the timer runs an elapsed-time clock, restarted whenever the timer
// is started or its interval set; remainingTime is the interval minus that
// clock, never below 0. The sync task's set-up timer is one, and the sync
// rows show its remaining time.
//
// Thread rule: like QTimer, used only on the thread it lives on.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace utils {

class TvTimer : public QTimer {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock; tests pass their own.
    using Clock = std::function<qint64()>;

    explicit TvTimer(QObject* parent = nullptr);
    TvTimer(Clock clock, QObject* parent);

    // Restarts the clock and sets the interval without starting an inactive
    // timer (an active one restarts with the new interval).
    void setInterval(int msec);
    // The interval minus the milliseconds since the clock was last
    // restarted; 0 once that is negative, and the whole interval while the
    // clock has never been started.
    int remainingTime() const;

public slots:
    void start(int msec);
    void start();

private:
    void restartClock();
    qint64 now() const;

    Clock m_clock;
    qint64 m_startedAt = -1;  // clock reading at the last restart; -1 before any
};

}  // namespace utils
