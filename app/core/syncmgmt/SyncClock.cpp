// The default clocks of the sync side (see SyncClock.h).
#include "SyncClock.h"

#include <chrono>

namespace tavelamirra {

MonotonicClock steadyClock() {
    return [] {
        using namespace std::chrono;
        return static_cast<qint64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

WallClock systemClock() {
    return [] { return QDateTime::currentDateTime(); };
}

}  // namespace tavelamirra
