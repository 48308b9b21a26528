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
// QDateTime::currentDateTime.
WallClock systemClock();

}  // namespace tavelamirra
