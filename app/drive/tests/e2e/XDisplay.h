// The X display of an end-to-end run (the test runs under xvfb-run), seen
// from the test's side: a system tray host, so that the program's tray icon
// has a slot to dock in, and grabs of windows as images. There is no window
// manager and no other tray, so the program docks here or nowhere.
//
// The tray host owns the screen's tray selection, announces itself to the
// root window as trays do, and takes every dock request: the icon's window
// is reparented into the host's window, given one icon slot and mapped.
// Requests are handled in pump(), which the test calls while it waits.
//
// Thread rule: one thread (the test's); the connection is not shared.
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QString>

#include <vector>

namespace drivetest {

class XDisplay {
public:
    // Connects to $DISPLAY; ok() tells whether it worked.
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool ok() const { return m_connection != nullptr; }
    int screenWidth() const;
    int screenHeight() const;

    // Becomes the screen's system tray: false when another client owns the
    // tray selection or the window cannot be made.
    bool hostTray();
    // Handles what arrived (dock requests among it); returns at once.
    void pump();
    // The icon windows docked so far.
    const std::vector<xcb_window_t>& docked() const { return m_docked; }

    // Whether a window manager runs: the root names its check window.
    bool hasWindowManager() const;
    // Asks the window manager to close the window, as its close button or
    // Alt+F4 does (the manager then sends the client WM_DELETE_WINDOW).
    void askToClose(xcb_window_t window) const;
    // Presses and releases the key of keysym with the modifiers held
    // (XCB_MOD_MASK_*), as the keyboard would send them to the window that
    // has the focus; false when no key of the keyboard has the symbol.
    bool pressKey(xcb_window_t window, uint32_t keysym, uint16_t modifiers) const;
    // Whether the window exists and is mapped with all its ancestors.
    bool viewable(xcb_window_t window) const;
    // Whether some client holds the keyboard grabbed: a grab of this
    // connection is refused then (one that was taken is let go at once).
    bool keyboardGrabbedElsewhere() const;

    // The tray window's content, or the whole screen's; a null image when
    // the server refuses the grab.
    QImage grabTray() const;
    QImage grabScreen() const;

    // A grab written as PNG to path (folders made); false when the image is
    // null, has a single colour or cannot be written.
    static bool keep(const QImage& image, const QString& path);
    // The number of distinct colours, up to limit.
    static int colours(const QImage& image, int limit = 16);

private:
    xcb_atom_t atom(const char* name) const;
    QImage grab(xcb_window_t window, int width, int height) const;

    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    int m_screenNumber = 0;
    xcb_window_t m_tray = 0;
    xcb_atom_t m_opcode = 0;
    std::vector<xcb_window_t> m_docked;
};

}  // namespace drivetest
