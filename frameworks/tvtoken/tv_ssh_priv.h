/* Shared inside the SSH sessions: the method-list test, the channel's read
 * and write operations and the password prompt on given descriptors. */
#ifndef TV_SSH_PRIV_H
#define TV_SSH_PRIV_H

#include "tv_ssh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when name is a whole item of the server's method list: at its start or
 * after "," or " ", and followed by the end, " " or ",". */
int tv_ssh_method_listed(const char* list, const char* name);

tv_err_t tv_ssh_feed_read(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count);
tv_err_t tv_ssh_feed_write(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count);

/* The console prompt on a terminal input descriptor and an output
 * descriptor. */
tv_err_t tv_ssh_getpass_fd(int in, int out, const char* prompt, int prompt_len, char* buf, int size);

/* Bracket each teardown thread's run so that tv_ssh_fini can wait for the
 * threads still closing sessions before it ends the libraries they use. */
void tv_ssh_teardown_began(void);
void tv_ssh_teardown_ended(void);
/* Teardown threads running now. */
int tv_ssh_teardowns_running(void);

/* Keyboard-interactive rounds tried at most, so that a server that keeps
 * offering the method cannot hold the connect for ever. */
#define TV_SSH_MAX_KBDINT_ROUNDS 8

#ifdef __cplusplus
}
#endif

#endif
