// The default clocks of the sync side (see SyncClock.h).
#include "SyncClock.h"

#include <chrono>

namespace tavelamirra {

namespace {

// Reads the steady clock in whole milliseconds and uses that reading to decide when the cached
// local time is stale.
qint64 steadyMs() {
    using namespace std::chrono;
    return static_cast<qint64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

MonotonicClock steadyClock() { return &steadyMs; }

QDateTime localNow() {
    thread_local qint64 readAt = kNoTime;
    thread_local QDateTime last;
    const qint64 now = steadyMs();
    // Calls on one thread within the same millisecond get the same QDateTime.
    if (now != readAt) {
        last = QDateTime::currentDateTime();
        readAt = now;
    }
    return last;
}

WallClock systemClock() { return &localNow; }

}  // namespace tavelamirra
