/*
 * Talks to the X server over one XCB connection so that a test can act as a system tray host, send
 * window and key requests, and read pixels back. The constructor sets the connection and the
 * screen together or leaves both null, and the public calls then answer false, zero or a null
 * image, or do nothing. hostTray() has to succeed before pump() has anything to dock, because it
 * makes the tray window and stores the opcode atom that pump() compares messages with. pump() then
 * fills the list of docked icons, and grabTray() shows the result. Most queries wait for the
 * server's reply, while plain requests are queued until a flush.
 */
#include "XDisplay.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace drivetest {

namespace {

// The tray's window: a strip with room for a few icon slots.
constexpr int kTrayWidth = 160;
constexpr int kTrayHeight = 40;
constexpr int kSlot = 32;
// Slots start every 36 pixels: x = 4, 40, 76 and 112, so the fourth icon ends at 144 and a fifth,
// at 148 to 180, would be cut by the 160-pixel strip. The height is one slot with a margin above
// and below: 4 + 32 + 4 = 40.
constexpr int kMargin = 4;
// A mid grey, so an icon of any colour stands out.
constexpr uint32_t kTrayBackground = 0x808080;
// The opcode of a dock request in the tray protocol.
constexpr uint32_t kRequestDock = 0;
// The only bit depth a grab is converted from (Xvfb's 24-bit screen).
constexpr uint8_t kDepth = 24;

// XCB hands out replies and events as malloc'ed blocks that the caller frees; this owner does so
// on every return path and accepts the null of a failed request.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

XDisplay::XDisplay() {
    xcb_connection_t* connection = xcb_connect(nullptr, &m_screenNumber);
    // xcb_connect returns an object even on failure, and that object must still be passed to
    // xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Roots are a list of variable-sized records, so the default screen is reached by stepping,
    // not by indexing. If rem runs out first, the display has no such screen.
    for (int i = 0; i < m_screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return;
    }
    // Assigned only once the screen is known, so the other methods test m_connection alone before
    // using m_screen. The screen record lies in the connection's setup data and is valid only
    // until the disconnect.
    m_connection = connection;
    m_screen = it.data;
}

XDisplay::~XDisplay() {
    // The server destroys the tray window and drops its selection when the connection closes, so
    // neither needs its own clean-up.
    if (m_connection) xcb_disconnect(m_connection);
}

int XDisplay::screenWidth() const { return m_screen ? m_screen->width_in_pixels : 0; }
int XDisplay::screenHeight() const { return m_screen ? m_screen->height_in_pixels : 0; }

// Costs one round trip and needs a live connection, which the callers check. The 0 passed as
// only_if_exists creates a missing atom, so XCB_ATOM_NONE means that the request failed.
xcb_atom_t XDisplay::atom(const char* name) const {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

bool XDisplay::hostTray() {
    if (!m_connection) return false;
    // Each screen has its own tray selection: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(m_screenNumber);
    const xcb_atom_t selection = atom(selectionName.c_str());
    m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t manager = atom("MANAGER");
    if (selection == XCB_ATOM_NONE || m_opcode == XCB_ATOM_NONE || manager == XCB_ATOM_NONE) return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr),
        &std::free);
    // Setting the owner would silently take the selection from a running tray, so an existing
    // owner ends the attempt before anything is created.
    if (!owner || owner->owner != XCB_WINDOW_NONE) return false;

    // Override-redirect: placed where asked even if a window manager ran.
    m_tray = xcb_generate_id(m_connection);
    // The server reads these in ascending order of the mask bits: back pixel, override-redirect,
    // event mask. A new attribute must be inserted at its bit's place.
    const uint32_t values[] = {kTrayBackground, 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_tray, m_screen->root, 0, 0, kTrayWidth, kTrayHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(m_connection, m_tray);
    xcb_set_selection_owner(m_connection, m_tray, selection, XCB_CURRENT_TIME);

    // Clients that wait for a tray learn of this one from the root window.
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = m_screen->root;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = m_tray;
    xcb_send_event(m_connection, 0, m_screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&announce));
    xcb_flush(m_connection);

    // Setting the owner returns no reply, so the selection is read back; the answer also shows
    // that the server has processed the requests queued before it.
    Reply<xcb_get_selection_owner_reply_t> now(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr),
        &std::free);
    return now && now->owner == m_tray;
}

void XDisplay::pump() {
    if (!m_connection) return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        Reply<xcb_generic_event_t> hold(event, &std::free);
        // The top bit marks an event made by a client with SendEvent, as dock requests are;
        // without clearing it, 0x80 | 33 would not match the client message code 33.
        if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) continue;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type != m_opcode || message->data.data32[1] != kRequestDock) continue;
        const xcb_window_t icon = message->data.data32[2];
        // The slot is the number of icons docked before, so slots are never reused: the third icon
        // gets slot 2 and x = 4 + 2 * 36 = 76.
        const int slot = static_cast<int>(m_docked.size());
        xcb_reparent_window(m_connection, icon, m_tray, static_cast<int16_t>(kMargin + slot * (kSlot + kMargin)),
                            kMargin);
        const uint32_t size[] = {kSlot, kSlot};
        xcb_configure_window(m_connection, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_map_window(m_connection, icon);
        xcb_flush(m_connection);
        m_docked.push_back(icon);
    }
}

bool XDisplay::hasWindowManager() const {
    if (!m_connection) return false;
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    // The length is in bytes, and one 32-bit unit was asked for. An absent property, or one of
    // another type, gives length 0.
    return reply && xcb_get_property_value_length(reply.get()) >= static_cast<int>(sizeof(xcb_window_t));
}

void XDisplay::askToClose(xcb_window_t window) const {
    if (!m_connection) return;
    // The desktop's request to close a window: source 2, a pager or the
    // user's direct action.
    constexpr uint32_t kSourceUser = 2;
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = window;
    close.type = atom("_NET_CLOSE_WINDOW");
    close.data.data32[0] = XCB_CURRENT_TIME;
    close.data.data32[1] = kSourceUser;
    // The message goes to the root, not to the window, because a window manager listens there with
    // the redirect mask; close.window names the target.
    xcb_send_event(m_connection, 0, m_screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&close));
    xcb_flush(m_connection);
}

bool XDisplay::pressKey(xcb_window_t window, uint32_t keysym, uint16_t modifiers) const {
    if (!m_connection) return false;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const uint8_t first = setup->min_keycode;
    // Keycodes lie between 8 and 255, so the count is at most 248 and fits in a byte.
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - first + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(m_connection, xcb_get_keyboard_mapping(m_connection, first, count), nullptr),
        &std::free);
    if (!mapping) return false;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    // Zero is below the lowest valid keycode, so it can stand for "not found".
    xcb_keycode_t code = 0;
    // The table is flat, perKey symbols for each key: with 7 per key, level 1 of key 30 is entry
    // 211. The first match wins and its level is dropped, so a symbol on the shifted level needs
    // Shift in modifiers from the caller.
    for (int key = 0; key < count && !code; ++key)
        for (int level = 0; level < perKey; ++level)
            if (symbols[key * perKey + level] == keysym) {
                code = static_cast<xcb_keycode_t>(first + key);
                break;
            }
    if (!code) return false;
    // Press and release events share one layout, so a single struct serves both, and the order
    // makes a complete keystroke.
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t key{};
        key.response_type = type;
        key.detail = code;
        key.time = XCB_CURRENT_TIME;
        key.root = m_screen->root;
        key.event = window;
        key.child = XCB_WINDOW_NONE;
        key.state = modifiers;
        key.same_screen = 1;
        xcb_send_event(m_connection, 1, window,
                       type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&key));
    }
    xcb_flush(m_connection);
    // True means that the events were sent, not that the window acted on them.
    return true;
}

bool XDisplay::viewable(xcb_window_t window) const {
    if (!m_connection || window == XCB_WINDOW_NONE) return false;
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr),
        &std::free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XDisplay::keyboardGrabbedElsewhere() const {
    if (!m_connection) return false;
    Reply<xcb_grab_keyboard_reply_t> reply(
        xcb_grab_keyboard_reply(m_connection,
                                xcb_grab_keyboard(m_connection, 0, m_screen->root, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr),
        &std::free);
    // The only way to ask is to try, so a grab that succeeds must be released and flushed at once,
    // or this connection would keep the keyboard from the program.
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        return false;
    }
    // Refusals for other reasons, and a failed request, count as not grabbed.
    return reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

QImage XDisplay::grab(xcb_window_t window, int width, int height) const {
    if (!m_connection || width <= 0 || height <= 0) return QImage();
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                            nullptr),
        &std::free);
    if (!reply || reply->depth != kDepth) return QImage();
    // The size is checked before the buffer is wrapped, since QImage reads it unchecked: the tray
    // needs 160 * 40 * 4 = 25600 bytes.
    const int length = xcb_get_image_data_length(reply.get());
    // 24-bit pixels travel as 32-bit words, as Format_RGB32 keeps them.
    if (length < width * height * 4) return QImage();
    QImage image(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_RGB32);
    // The wrapped image only points into the reply, which is freed on return, so the caller gets a
    // deep copy.
    return image.copy();
}

QImage XDisplay::grabTray() const { return m_tray ? grab(m_tray, kTrayWidth, kTrayHeight) : QImage(); }

QImage XDisplay::grabScreen() const {
    return m_screen ? grab(m_screen->root, screenWidth(), screenHeight()) : QImage();
}

// Both loops stop once limit colours are seen, so a colourful image costs few pixel reads; a null
// image gives 0.
int XDisplay::colours(const QImage& image, int limit) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height() && seen.size() < limit; ++y)
        for (int x = 0; x < image.width() && seen.size() < limit; ++x) seen.insert(image.pixel(x, y));
    return seen.size();
}

bool XDisplay::keep(const QImage& image, const QString& path) {
    // Two colours already prove that something was painted, so the count stops there.
    if (image.isNull() || colours(image, 2) < 2) return false;
    // The result is not tested here: if the folder cannot be made, the save below fails and
    // returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

}  // namespace drivetest
