// The sync timer with its remaining time (see TvTimer.h).
#include "TvTimer.h"

namespace utils {

namespace {

// Remaining time is worked out from a clock reading stamped before each QTimer call here. Those
// QTimer methods aren't virtual, so calls through a QTimer pointer leave the stamp old.
qint64 monotonicNow() {
    static QElapsedTimer* const origin = [] {
        auto* timer = new QElapsedTimer();
        timer->start();
        return timer;
    }();
    return origin->elapsed();
}

}  // namespace

TvTimer::TvTimer(QObject* parent) : TvTimer(Clock(), parent) {}

TvTimer::TvTimer(Clock clock, QObject* parent) : QTimer(parent), m_clock(std::move(clock)) {}

qint64 TvTimer::now() const { return m_clock ? m_clock() : monotonicNow(); }

void TvTimer::restartClock() { m_startedAt = now(); }

void TvTimer::setInterval(int msec) {
    restartClock();
    QTimer::setInterval(msec);
}

int TvTimer::remainingTime() const {
    if (m_startedAt < 0) return interval();
    // With interval 5000 and stamp 1200, a reading of 4200 leaves 2000; a reading of 7000 gives
    // -800, returned as 0.
    const qint64 left = static_cast<qint64>(interval()) - (now() - m_startedAt);
    return left < 0 ? 0 : static_cast<int>(left);
}

void TvTimer::start(int msec) {
    restartClock();
    QTimer::start(msec);
}

void TvTimer::start() {
    restartClock();
    QTimer::start();
}

}  // namespace utils

#include "moc_TvTimer.cpp"
