/* What the prompt and queue code of this library asks of the window table:
 * the host of a window that has one takes its posted messages. */
#ifndef TV_UI_WINDOW_INTERNAL_H
#define TV_UI_WINDOW_INTERNAL_H

#include "ui_window.h"

namespace tvui::detail {

// True when hwnd has a host that queued the message.
bool postToHost(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace tvui::detail

#endif
