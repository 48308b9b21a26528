// The tool's top-level window as the X server holds it, for the tests on a
// real display: kept apart from the Qt sources, whose names the X headers'
// macros would clash with.
#pragma once

#include <string>

namespace cryptdisplay {

// Whether a window of the display (DISPLAY) has this title and is shown.
bool hasShownWindowTitled(const std::string& title);

// Gives the shown window of that title the keyboard focus and types text
// (lower-case letters and digits) into it, then Return, as key presses and
// releases; false when no such window is shown.
bool typeIn(const std::string& title, const std::string& text);

}  // namespace cryptdisplay
