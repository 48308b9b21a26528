/* Reading a password from the console without echo. */
#include <errno.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "tv_ssh_priv.h"

#define KEY_KILL 0x15 /* control-U */
#define KEY_BACKSPACE 0x08
#define KEY_DELETE 0x7F

static void put(int out, const char* text, size_t len) {
    while (len > 0) {
        ssize_t n = write(out, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

tv_err_t tv_ssh_getpass_fd(int in, int out, const char* prompt, int prompt_len, char* buf, int size) {
    if (!buf || size < 1) return TV_EINVAL;
    struct termios saved, raw;
    if (tcgetattr(in, &saved) != 0) return TV_EIO;
    raw = saved;
    raw.c_lflag &= ~(tcflag_t)(ECHO | ICANON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in, TCSANOW, &raw) != 0) return TV_EIO;
    size_t plen = prompt ? (prompt_len >= 0 ? (size_t)prompt_len : strlen(prompt)) : 0;
    put(out, "\n", 1);
    put(out, prompt, plen);
    int len = 0;
    for (;;) {
        if (len >= size - 1) break; /* one byte left for the terminator */
        char c;
        ssize_t n = read(in, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n' || c == '\r') break;
        if (c == KEY_KILL) {
            len = 0;
            put(out, "\n", 1);
            put(out, prompt, plen);
        } else if (c == KEY_BACKSPACE || c == KEY_DELETE) {
            if (len > 0 && --len == 0) {
                put(out, "\n", 1);
                put(out, prompt, plen);
            }
        } else {
            buf[len++] = c;
        }
    }
    buf[len] = '\0';
    put(out, "\n", 1);
    if (tcsetattr(in, TCSANOW, &saved) != 0) return TV_EIO;
    return TV_OK;
}

tv_err_t tv_ssh_getpass_console(const char* prompt, int prompt_len, char* buf, int size) {
    return tv_ssh_getpass_fd(STDIN_FILENO, STDERR_FILENO, prompt, prompt_len, buf, size);
}
