// How long a file dialog waits for a remote file it opens before it asks
// the desktop program how the transfer stands and lets the user go on.
//
// Thread rule: any thread; the limit is process-wide.
#pragma once

#include <chrono>

namespace Didez {

constexpr std::chrono::milliseconds kDefaultFetchWaitLimit{std::chrono::minutes(10)};

// The time limit of BaseItem::waitForFuture (tests shorten it).
void setFetchWaitLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds fetchWaitLimit();

}  // namespace Didez
