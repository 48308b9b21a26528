/* SSH sessions of the sync side over libssh2: the handshake on a socket the
 * caller connected, the host-key check against a known SHA-1 fingerprint,
 * authentication (key files, then the agent only without key files, then a
 * password or keyboard-interactive prompts), and a feed whose reads and
 * writes carry the remote command's standard output and input.
 *
 * The library is started once at application start-up and ended once at
 * shutdown. Thread rule: a feed is used by one thread at a time; the
 * library holds no lock. After tv_ssh_disconnect_and_free the teardown
 * thread owns the feed. Log lines begin "[tvssh]"; passwords and key
 * passphrases never reach a log line or an error text. */
#ifndef TV_SSH_H
#define TV_SSH_H

#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_feed.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the TLS library's tables, installs the runtime's TLS locking when no
 * other locking is installed, then libssh2 without its own crypto start:
 * 0, or TV_EINVAL (logged) when libssh2 refuses. */
tv_err_t tv_ssh_init(void);

/* Waits for the sessions still closing on teardown threads, then ends
 * libssh2 and the locking that tv_ssh_init installed: 0. When some are
 * still closing after the wait, both stay started (logged). */
tv_err_t tv_ssh_fini(void);

/* Asked for passwords, key passphrases and keyboard-interactive answers:
 * writes a terminated answer into answer (size bytes, always 1024) and
 * returns 0, or returns anything else when it has none. */
typedef int (*tv_ssh_password_cb)(const char* prompt, int prompt_len, char* answer, int size, void* arg);

#define TV_SSH_MAX_KEY_FILES 20
#define TV_SSH_ANSWER_SIZE 1024
/* 40 lower-case hexadecimal digits and the terminator. */
#define TV_SSH_FINGERPRINT_SIZE 41
/* Prefix of a key given as text instead of a file path. */
#define TV_SSH_MEM_KEY_PREFIX "mem://"

enum { TV_SSH_MODE_COMMAND = 1, TV_SSH_MODE_FORWARD = 2, TV_SSH_MODE_TEST_LOGIN = 3 };

struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;

typedef struct tv_ssh_feed_t {
    tv_feed feed; /* read and write descriptors are the socket; err_text the last error */
    tv_sock sock;
    struct _LIBSSH2_SESSION* session; /* its user data is this feed */
    struct _LIBSSH2_CHANNEL* channel;
    int stream_id;      /* 0: the command's standard output and input */
    int last_ssh_error; /* libssh2's code of the last failed read or write */
    /* set only while authentication runs */
    const char* auth_password;
    tv_ssh_password_cb auth_cb;
    void* auth_arg;
    /* the fingerprint of the host key the server presented at the last
     * handshake (40 lower-case hex digits), empty before one; kept on a
     * mismatch too, so the caller can name the key it refused */
    char host_fingerprint[TV_SSH_FINGERPRINT_SIZE];
} tv_ssh_feed_t;

typedef struct tv_ssh_connect_options {
    /* Expected host-key fingerprint, or an empty buffer of at least
     * TV_SSH_FINGERPRINT_SIZE bytes that receives the server's, for the
     * caller to keep and pass next time. Required. */
    char* fingerprint;
    const char* user;
    const char* password; /* also tried as the key files' passphrase */
    const char* const* key_files;
    uint16_t key_count;
    tv_ssh_password_cb password_cb;
    void* cb_arg;
    int mode;
    const char* command;
    const char* forward_host;
    uint16_t forward_port;
    int keepalive; /* seconds; 0 for none */
} tv_ssh_connect_options;

/* A new zeroed feed (null when memory runs out). */
tv_ssh_feed_t* tv_ssh_create_feed(void);
/* With init_lib set starts libssh2 first (with its own crypto start only
 * when with_crypto is set); then as tv_ssh_create_feed. */
tv_ssh_feed_t* tv_ssh_init_feed(int init_lib, int with_crypto);

/* One key file (none when null or empty); mode 3 with test_login, else 1. */
tv_err_t tv_ssh_connect(tv_ssh_feed_t* feed, tv_sock sock, char* fingerprint, const char* user, const char* password,
                        const char* key_file, tv_ssh_password_cb cb, void* cb_arg, const char* command, int keepalive,
                        int test_login);
tv_err_t tv_ssh_connect_multi_pkfiles(tv_ssh_feed_t* feed, tv_sock sock, char* fingerprint, const char* user,
                                      const char* password, const char* const* key_files, uint16_t key_count,
                                      tv_ssh_password_cb cb, void* cb_arg, const char* command, int keepalive,
                                      int test_login);
/* 0, or the failing step's code with its text in feed->feed.err_text. */
tv_err_t tv_ssh_connect_ex(tv_ssh_feed_t* feed, tv_sock sock, const tv_ssh_connect_options* options);

/* Closes channel and session; returns code (TV_EINVAL for a null feed). */
tv_err_t tv_ssh_disconnect(tv_ssh_feed_t* feed, tv_err_t code, const char* text);
/* Disconnects, closes the socket and frees the feed on a new thread; the
 * result of starting it. */
tv_err_t tv_ssh_disconnect_and_free(tv_ssh_feed_t* feed);

/* At most size - 1 bytes of the command's standard error, terminated, one
 * trailing newline dropped; an empty read leaves buf untouched. */
void tv_ssh_read_stderr(tv_ssh_feed_t* feed, char* buf, size_t size);

void tv_ssh_set_blocking(tv_ssh_feed_t* feed);
void tv_ssh_set_nonblocking(tv_ssh_feed_t* feed);

/* Reads a password from the console (standard input, prompt on standard
 * error) without echo: 0, or TV_EIO when the console mode cannot be changed
 * or restored. */
tv_err_t tv_ssh_getpass_console(const char* prompt, int prompt_len, char* buf, int size);

/* Test seam: while code is non-zero, tv_ssh_init does nothing and returns it.
 * 0 restores the real start. */
void tv_ssh_set_init_fault(tv_err_t code);

#ifdef __cplusplus
}
#endif

#endif
