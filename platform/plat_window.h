/* Top-level windows of any process on the user's display, named by their
 * window-system id: where one is on the screen, and moving it. The X
 * display of $DISPLAY, reached with a connection of its own per call.
 *
 * Results are 0 or a POSIX errno value: ENXIO without a display, ENOENT for
 * an id that names no window.
 * Thread rule: any thread; calls share nothing. */
#ifndef PLAT_WINDOW_H
#define PLAT_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plat_window_rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} plat_window_rect;

/* The window's area on the screen (what it shows, without the frame the
 * window manager adds), and the size of the screen it is on. */
int plat_window_rect_of(uint64_t window, plat_window_rect* rect, int32_t* screen_width, int32_t* screen_height);

/* Moves the window so that its area begins at (left, top) on the screen. */
int plat_window_move(uint64_t window, int32_t left, int32_t top);

#ifdef __cplusplus
}
#endif

#endif
