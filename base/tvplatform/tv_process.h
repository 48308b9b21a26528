/* Starting child processes from a UTF-8 command line, optionally with a
 * given environment, and the UTF-16 forms those starts pass through.
 *
 * The command line is split into arguments by tv_cmdline_split (double
 * quotes group, backslashes escape a quote only), and the first argument
 * names the program: a path, or a name
 * looked up in the parent's PATH. The child inherits no descriptors beyond
 * standard input, output and error. */
#ifndef TV_PROCESS_H
#define TV_PROCESS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A started process. The caller owns it: it waits for pid (waitpid), reads
 * the exit status and closes process_handle when that is not -1. */
typedef struct tv_process {
    int process_handle; /* a process descriptor (pidfd), or -1 where the system has none */
    int thread_handle;  /* always -1: threads have no separate handle here */
    int pid;
    int tid;          /* the first thread's id, which is the process id */
    int extra_handle; /* always -1 */
} tv_process;

#define TV_PROCESS_ENV_MAX 2046

/* Starts the command line with the parent's environment and directory. On
 * failure the record is left cleared and the code returned (TV_ENOENT when
 * the program is not found). */
TV_NODISCARD tv_err_t tv_process_create(tv_process* proc, const char* cmdline);

/* Starts the command line with an environment of "SystemRoot=<parent's
 * value>" and the count entries ("NAME=value", at most 2046), sorted; waits
 * up to 500 ms for it and returns 0 (a child still running then keeps
 * running and is reaped when it ends). */
TV_NODISCARD tv_err_t tv_process_run_env(const char* cmdline, const char* const* entries, int count);
TV_NODISCARD tv_err_t tv_process_run(const char* cmdline, const char* const* entries, int count);

/* What ends a start's wait before its bound: nonzero once the caller knows
 * the program is up (it has reported back, say). Called from the starting
 * thread between checks of the child. */
typedef int (*tv_process_started_fn)(void* arg);

/* tv_process_run_env whose wait also ends as soon as started(arg) answers
 * nonzero: a program that stays running is known to be up long before the
 * 500 ms pass. A null started waits as tv_process_run_env does. */
TV_NODISCARD tv_err_t tv_process_run_env_until(const char* cmdline, const char* const* entries, int count,
                                               tv_process_started_fn started, void* arg);

/* Converts text into buf (size in bytes); when that is too small, into a new
 * 65536-byte heap buffer returned through *heap (the caller frees it). TV_EINVAL
 * when heap is null. */
TV_NODISCARD tv_err_t tv_utf8_to_wide_alloc(const char* text, char16_t* buf, size_t size, char16_t** heap);

/* A sorted UTF-16 environment block of the entries: each entry with its
 * terminator, then an empty entry; null or empty entries are left out, as
 * they would end the block early. *block is heap memory the caller frees.
 * TV_ENOMEM when an entry does not convert or the entries pass 32766 bytes. */
TV_NODISCARD tv_err_t tv_env_block_build(const char* const* entries, int count, char16_t** block);

#ifdef __cplusplus
}
#endif

#endif
