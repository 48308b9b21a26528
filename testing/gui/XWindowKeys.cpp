// Windows found by title and sent keys, through Xlib (see XWindowKeys.h).
#include "XWindowKeys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>

namespace tvx11 {

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// Finds another program's window by walking the window tree down from the root, then sends it
// synthetic key events. Each public call opens its own connection to the display named by DISPLAY
// and closes it on return; without a connection the answer is false.
DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay); }

// From, or the first window below it, whose WM_NAME is title (and viewable,
// when shown); 0 when there is none.
Window findTitled(Display* display, Window from, const std::string& title, bool shown) {
    char* name = nullptr;
    if (XFetchName(display, from, &name) && name) {
        const bool named = title == name;
        XFree(name);
        XWindowAttributes attributes;
        // A window with the right title that is not viewable does not end the search: its children
        // and siblings are still tried.
        if (named &&
            (!shown || (XGetWindowAttributes(display, from, &attributes) && attributes.map_state == IsViewable)))
            return from;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findTitled(display, children[i], title, shown);
    if (children) XFree(children);
    return found;
}

void sendKey(Display* display, Window window, KeySym symbol) {
    for (int type : {KeyPress, KeyRelease}) {
        XKeyEvent key;
        // The zeroed state field means no modifier is held, so the text should hold characters
        // their keys give without Shift.
        std::memset(&key, 0, sizeof key);
        key.type = type;
        key.display = display;
        key.window = window;
        key.root = DefaultRootWindow(display);
        key.time = CurrentTime;
        key.same_screen = True;
        key.keycode = XKeysymToKeycode(display, symbol);
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&key));
    }
}

}  // namespace

bool hasWindowTitled(const std::string& title, bool shown) {
    DisplayPtr display = openDisplay();
    return display && findTitled(display.get(), DefaultRootWindow(display.get()), title, shown) != 0;
}

namespace {

bool typeAfter(const std::string& title, const std::string& text, bool shown, size_t backspaces) {
    DisplayPtr display = openDisplay();
    if (!display) return false;
    Display* d = display.get();
    const Window window = findTitled(d, DefaultRootWindow(d), title, shown);
    if (!window) return false;
    // Without a window manager nobody else gives the window the focus, and
    // a program's shortcuts answer only in its active window.
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    // Waits until the server has handled the focus request before the first key goes out.
    XSync(d, False);
    for (size_t i = 0; i < backspaces; ++i) sendKey(d, window, XK_BackSpace);
    // For ASCII letters and digits the key symbol equals the character code: 'a' is 0x61 in both.
    for (char c : text) sendKey(d, window, static_cast<KeySym>(c));
    sendKey(d, window, XK_Return);
    XSync(d, False);
    // True means the keys were sent, not that the program has acted on them.
    return true;
}

}  // namespace

bool typeIn(const std::string& title, const std::string& text, bool shown) { return typeAfter(title, text, shown, 0); }

// Sends one backspace per new character: "0f3a" gives four, then the four characters and Return.
// This replaces an old entry of at most that length when the cursor stands at its end; of a longer
// one the beginning stays.
bool retypeIn(const std::string& title, const std::string& text, bool shown) {
    return typeAfter(title, text, shown, text.size());
}

}  // namespace tvx11
