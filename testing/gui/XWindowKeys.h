// A program's top-level window found by its title on the display (DISPLAY)
// and sent keys, through Xlib, for tests that drive another process's
// window. Kept apart from Qt sources, whose names the X headers' macros
// would clash with.
#pragma once

#include <string>

namespace tvx11 {

// Whether a window of the display has this title; with shown, only one
// that is mapped and viewable counts.
bool hasWindowTitled(const std::string& title, bool shown);

// Gives the window of that title (shown, as above, when asked) the
// keyboard focus and types text into it (lower-case letters and digits,
// which are their own key symbols), then Return, as key presses and
// releases; false when no such window is there.
bool typeIn(const std::string& title, const std::string& text, bool shown);

// typeIn once more after one whose keys may or may not have reached the
// field (a window shown before its field took the focus): first as many
// BackSpaces as text has characters, which empty whatever part of text the
// earlier typeIn left there, then text and Return.
bool retypeIn(const std::string& title, const std::string& text, bool shown);

}  // namespace tvx11
