// The tool's window found by its title, through Xlib.
#include "display_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace cryptdisplay {

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// Whether from, or a window below it, is viewable with WM_NAME title.
bool findShown(Display* display, Window from, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, from, &name) && name) {
        const bool named = title == name;
        XFree(name);
        XWindowAttributes attributes;
        if (named && XGetWindowAttributes(display, from, &attributes) && attributes.map_state == IsViewable)
            return true;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, from, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) found = findShown(display, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

bool hasShownWindowTitled(const std::string& title) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    return display && findShown(display.get(), DefaultRootWindow(display.get()), title);
}

}  // namespace cryptdisplay
