// The tool's window found by its title, through Xlib.
#include "display_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>

#include <memory>

namespace cryptdisplay {

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// From, or the first window below it, that is viewable with WM_NAME title;
// 0 when there is none.
Window findShown(Display* display, Window from, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, from, &name) && name) {
        const bool named = title == name;
        XFree(name);
        XWindowAttributes attributes;
        if (named && XGetWindowAttributes(display, from, &attributes) && attributes.map_state == IsViewable)
            return from;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findShown(display, children[i], title);
    if (children) XFree(children);
    return found;
}

void sendKey(Display* display, Window window, KeySym symbol) {
    for (int type : {KeyPress, KeyRelease}) {
        XKeyEvent key;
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

bool hasShownWindowTitled(const std::string& title) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    return display && findShown(display.get(), DefaultRootWindow(display.get()), title) != 0;
}

bool typeIn(const std::string& title, const std::string& text) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return false;
    Display* d = display.get();
    const Window window = findShown(d, DefaultRootWindow(d), title);
    if (!window) return false;
    // Without a window manager nobody else gives the window the focus.
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    // Lower-case letters and digits are their own key symbols.
    for (char c : text) sendKey(d, window, static_cast<KeySym>(c));
    sendKey(d, window, XK_Return);
    XSync(d, False);
    return true;
}

}  // namespace cryptdisplay
