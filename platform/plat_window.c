/* Top-level windows on the X display through xcb. */
#include "plat_window.h"

#include <errno.h>
#include <stdlib.h>

#include <xcb/xcb.h>

/* Window ids are 32 bits on the wire: a larger value names no window. */
static int to_xid(uint64_t window, xcb_window_t* out) {
    if (window == 0 || window > UINT32_MAX) return ENOENT;
    *out = (xcb_window_t)window;
    return 0;
}

static xcb_connection_t* open_display(xcb_screen_t** screen) {
    int number = 0;
    xcb_connection_t* c = xcb_connect(NULL, &number);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return NULL;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; i++) xcb_screen_next(&it);
    *screen = it.rem ? it.data : NULL;
    if (!*screen) {
        xcb_disconnect(c);
        return NULL;
    }
    return c;
}

int plat_window_rect_of(uint64_t window, plat_window_rect* rect, int32_t* screen_width, int32_t* screen_height) {
    if (!rect) return EINVAL;
    xcb_window_t id = 0;
    int rc = to_xid(window, &id);
    if (rc) return rc;
    xcb_screen_t* screen = NULL;
    xcb_connection_t* c = open_display(&screen);
    if (!c) return ENXIO;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), NULL);
    xcb_translate_coordinates_reply_t* at =
        geometry ? xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, screen->root, 0, 0), NULL)
                 : NULL;
    if (!geometry || !at) {
        rc = ENOENT;
    } else {
        rect->left = at->dst_x;
        rect->top = at->dst_y;
        rect->right = at->dst_x + geometry->width;
        rect->bottom = at->dst_y + geometry->height;
        if (screen_width) *screen_width = screen->width_in_pixels;
        if (screen_height) *screen_height = screen->height_in_pixels;
    }
    free(at);
    free(geometry);
    xcb_disconnect(c);
    return rc;
}

int plat_window_move(uint64_t window, int32_t left, int32_t top) {
    xcb_window_t id = 0;
    int rc = to_xid(window, &id);
    if (rc) return rc;
    xcb_screen_t* screen = NULL;
    xcb_connection_t* c = open_display(&screen);
    if (!c) return ENXIO;
    const uint32_t values[] = {(uint32_t)left, (uint32_t)top};
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_configure_window_checked(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values));
    rc = error ? ENOENT : 0;
    free(error);
    xcb_disconnect(c);
    return rc;
}
