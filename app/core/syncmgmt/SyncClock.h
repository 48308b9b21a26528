// The clocks of the sync side's task bookkeeping, injectable so tests drive
// time instead of waiting for it:
//   tavelamirra::MonotonicClock  milliseconds of a clock that never jumps;
//                                every age (an error's, a retry delay's) is
//                                measured on it; kNoTime stands for "none";
//   tavelamirra::WallClock       the date and time that is shown and stored.
//
// Thread rule: the default clocks may be read from any thread.
#pragma once

#include <QDateTime>

#include <functional>

namespace tavelamirra {

using MonotonicClock = std::function<qint64()>;
using WallClock = std::function<QDateTime()>;

constexpr qint64 kNoTime = -1;

// A steady process clock, started at its first use.
MonotonicClock steadyClock();
// The local date and time (QDateTime::currentDateTime), read again only once
// the steady clock has moved on by a millisecond: Qt consults the time-zone
// file for every local time it makes, which cost most of an engine report's
// way through the module. Kept per thread.
QDateTime localNow();
// A clock that reads localNow.
WallClock systemClock();

}  // namespace tavelamirra
