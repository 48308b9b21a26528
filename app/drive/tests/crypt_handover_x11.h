// The decryption tool's top-level window as the X server holds it, for the
// hand-over test: kept apart from the Qt sources, whose names the X headers'
// macros would clash with.
#pragma once

#include <string>

namespace cryptx11 {

// Whether a top-level window of the display (DISPLAY) has this title.
bool hasWindowTitled(const std::string& title);

// Gives the window of that title the keyboard focus and sends it a press
// and release of Return; false when no window has the title.
bool pressReturnIn(const std::string& title);

}  // namespace cryptx11
