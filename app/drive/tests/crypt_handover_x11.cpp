// The tool's window found by its title and sent a key, through Xlib.
#include "crypt_handover_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>

namespace cryptx11 {

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay); }

// The first window below from (itself included) whose WM_NAME is title.
Window findTitled(Display* display, Window from, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, from, &name) && name) {
        const bool hit = title == name;
        XFree(name);
        if (hit) return from;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findTitled(display, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

bool hasWindowTitled(const std::string& title) {
    DisplayPtr display = openDisplay();
    return display && findTitled(display.get(), DefaultRootWindow(display.get()), title) != 0;
}

bool pressReturnIn(const std::string& title) {
    DisplayPtr display = openDisplay();
    if (!display) return false;
    Display* d = display.get();
    const Window window = findTitled(d, DefaultRootWindow(d), title);
    if (!window) return false;
    // Without a window manager nobody else gives the window the focus, and
    // the tool's Return shortcut answers only in its active window.
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    for (int type : {KeyPress, KeyRelease}) {
        XKeyEvent key;
        std::memset(&key, 0, sizeof key);
        key.type = type;
        key.display = d;
        key.window = window;
        key.root = DefaultRootWindow(d);
        key.time = CurrentTime;
        key.same_screen = True;
        key.keycode = XKeysymToKeycode(d, XK_Return);
        XSendEvent(d, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    }
    XSync(d, False);
    return true;
}

}  // namespace cryptx11
