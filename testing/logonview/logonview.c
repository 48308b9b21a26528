/* The sign-on library's stand-in: the seven exports the desktop program
 * looks up, answering from what they were given instead of signing anyone
 * in, so a test can see exactly what crossed the boundary.
 *
 * A record export (token, refresh, user name) answers, for the account id
 *   "fail"   failure, error SSO_ERR_IO "Sign-in failed.";
 *   "len:N"  N bytes of "x" (failing with "Output buffer too small." when
 *            they do not fit together with their NUL);
 *   other    "host=<n> url=<text|-> id=<text> name=<text|-> show=<0|1>
 *             cred=<0|1> client=<0|1> redirect=<0|1> resource=<0|1>"
 *            (1: the field was set).
 * AccountExistsExternal answers 1 for "exists"; IsTokenExpiredExternal 0 for
 * "fresh", else 1. Built without IsTokenExpiredExternal when
 * LOGONVIEW_WITHOUT_EXPIRY is defined (a library with six of the seven).
 *
 * Beside the library file (never from the environment):
 *   logonview.delay  milliseconds each record export (the calls that reach
 *                    a provider: token, refresh, user name) waits before it
 *                    answers; the store's questions answer at once;
 *   logonview.hold   while it exists, each record export waits (at most
 *                    LV_MAX_DELAY_MS) before its delay until the file is
 *                    removed or its text changes, having appended "<export>
 *                    held id=<id>" to logonview.calls; a wait that reached
 *                    the bound appends "<export> held too long id=<id>"
 *                    (a new text lets the held calls go and holds the later
 *                    ones);
 *   logonview.calls  one line appended per call: the export's name and what
 *                    it received, data file and log path included. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "sso_records.h"

#define LV_EXPORT __attribute__((visibility("default")))
#define LV_PATH_MAX 4096
#define LV_LINE_MAX 8192
#define LV_MAX_DELAY_MS 60000L

static const char kDelayFile[] = "logonview.delay";
static const char kHoldFile[] = "logonview.hold";
static const char kCallsFile[] = "logonview.calls";
static const char kLengthPrefix[] = "len:";

static pthread_mutex_t g_record_lock = PTHREAD_MUTEX_INITIALIZER;

/* The path of a file in this library's own folder; 0 when unknown. */
static int beside_library(const char* name, char* out, size_t cap) {
    Dl_info info;
    if (!dladdr((void*)beside_library, &info) || !info.dli_fname) return 0;
    const char* slash = strrchr(info.dli_fname, '/');
    if (!slash) return 0;
    int n = snprintf(out, cap, "%.*s/%s", (int)(slash - info.dli_fname), info.dli_fname, name);
    return n > 0 && (size_t)n < cap;
}

static const char* text_or_dash(const char* text) { return text ? text : "-"; }

static void record_call(const char* line) {
    char path[LV_PATH_MAX];
    if (!beside_library(kCallsFile, path, sizeof path)) return;
    pthread_mutex_lock(&g_record_lock);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        size_t len = strlen(line);
        /* One write per line, so lines of concurrent callers never mix. */
        char buf[LV_LINE_MAX + 1];
        if (len > LV_LINE_MAX) len = LV_LINE_MAX;
        memcpy(buf, line, len);
        buf[len] = '\n';
        ssize_t ignored = write(fd, buf, len + 1);
        (void)ignored;
        close(fd);
    }
    pthread_mutex_unlock(&g_record_lock);
}

static void wait_as_told(void) {
    char path[LV_PATH_MAX];
    if (!beside_library(kDelayFile, path, sizeof path)) return;
    FILE* f = fopen(path, "re");
    if (!f) return;
    long ms = 0;
    if (fscanf(f, "%ld", &ms) != 1) ms = 0;
    fclose(f);
    if (ms <= 0) return;
    if (ms > LV_MAX_DELAY_MS) ms = LV_MAX_DELAY_MS;
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

/* Polled: the test lets every held call go at once by removing the file. */
#define LV_HOLD_POLL_MS 10L

/* The hold file's first line; 0 when there is none. */
static int read_hold(const char* path, char* out, size_t cap) {
    FILE* f = fopen(path, "re");
    if (!f) return 0;
    if (!fgets(out, (int)cap, f)) out[0] = '\0';
    fclose(f);
    return 1;
}

static void hold_as_told(const char* export_name, const char* id) {
    char path[LV_PATH_MAX];
    char held[64];
    char now[64];
    if (!beside_library(kHoldFile, path, sizeof path) || !read_hold(path, held, sizeof held)) return;
    char line[LV_LINE_MAX];
    snprintf(line, sizeof line, "%s held id=%s", export_name, id);
    record_call(line);
    for (long waited = 0; read_hold(path, now, sizeof now) && strcmp(now, held) == 0; waited += LV_HOLD_POLL_MS) {
        if (waited >= LV_MAX_DELAY_MS) {
            snprintf(line, sizeof line, "%s held too long id=%s", export_name, id);
            record_call(line);
            return;
        }
        struct timespec left = {0, LV_HOLD_POLL_MS * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

static void set_error(SsoOutputRecord* response, int32_t code, const char* message) {
    if (!response->errorText) return;
    size_t len = strlen(message);
    if (response->errorTextCapacity > len) memcpy(response->errorText, message, len + 1);
    response->errorCode = code;
}

/* The common frame of the three record exports. */
static int32_t answer_record(const char* export_name, const SsoInputRecord* request, SsoOutputRecord* response) {
    const char* id = request && request->accountId ? request->accountId : "";
    hold_as_told(export_name, id);
    wait_as_told();
    char line[LV_LINE_MAX];
    snprintf(line, sizeof line, "%s id=%s db=%s log=%s level=%d proxy=%d", export_name, id,
             text_or_dash(request ? request->tokenDbPath : NULL), text_or_dash(request ? request->logPath : NULL),
             request ? (int)request->logLevel : 0, request && request->proxyProvider ? 1 : 0);
    record_call(line);
    if (!response) return 0;
    if (!response->buffer) {
        set_error(response, SSO_ERR_RANGE, "Output buffer is NULL.");
        return 0;
    }
    memset(response->buffer, 0, response->capacity);
    if (!request || strcmp(id, "fail") == 0) {
        set_error(response, SSO_ERR_IO, "Sign-in failed.");
        return 0;
    }

    size_t len;
    if (strncmp(id, kLengthPrefix, sizeof kLengthPrefix - 1) == 0) {
        len = (size_t)strtoul(id + sizeof kLengthPrefix - 1, NULL, 10);
        if (len >= response->capacity) {
            set_error(response, SSO_ERR_RANGE, "Output buffer too small.");
            return 0;
        }
        memset(response->buffer, 'x', len);
        return 1;
    }

    char answer[LV_LINE_MAX];
    int n = snprintf(answer, sizeof answer,
                     "host=%d url=%s id=%s name=%s show=%d cred=%d client=%d redirect=%d resource=%d",
                     (int)request->hostType, text_or_dash(request->serverUrl), id, text_or_dash(request->displayName),
                     request->showUI ? 1 : 0, request->clientCredential ? 1 : 0, request->clientId ? 1 : 0,
                     request->redirectUri ? 1 : 0, request->resource ? 1 : 0);
    if (n < 0) return 0;
    len = (size_t)n;
    if (len >= response->capacity) {
        set_error(response, SSO_ERR_RANGE, "Output buffer too small.");
        return 0;
    }
    memcpy(response->buffer, answer, len + 1);
    return 1;
}

static void record_texts(const char* export_name, const char* first, const char* second, const char* path) {
    char line[LV_LINE_MAX];
    if (second)
        snprintf(line, sizeof line, "%s id=%s to=%s db=%s", export_name, text_or_dash(first), second,
                 text_or_dash(path));
    else
        snprintf(line, sizeof line, "%s id=%s db=%s", export_name, text_or_dash(first), text_or_dash(path));
    record_call(line);
}

LV_EXPORT int32_t GetTokenExternal(const SsoInputRecord* request, SsoOutputRecord* response) {
    return answer_record(SSO_EXPORT_GET_TOKEN, request, response);
}

LV_EXPORT int32_t RefreshTokenExternal(const SsoInputRecord* request, SsoOutputRecord* response) {
    return answer_record(SSO_EXPORT_REFRESH_TOKEN, request, response);
}

LV_EXPORT int32_t GetAuthenticatedUserName(const SsoInputRecord* request, SsoOutputRecord* response) {
    return answer_record(SSO_EXPORT_USER_NAME, request, response);
}

LV_EXPORT void DeleteTokenExternal(const char* accountId, const char* tokenDbPath) {
    record_texts(SSO_EXPORT_DELETE_TOKEN, accountId, NULL, tokenDbPath);
}

LV_EXPORT void RenameAccountExternal(const char* oldAccountId, const char* newAccountId, const char* tokenDbPath) {
    record_texts(SSO_EXPORT_RENAME_ACCOUNT, oldAccountId, newAccountId ? newAccountId : "-", tokenDbPath);
}

LV_EXPORT int32_t AccountExistsExternal(const char* accountId, const char* tokenDbPath) {
    record_texts(SSO_EXPORT_ACCOUNT_EXISTS, accountId, NULL, tokenDbPath);
    return accountId && strcmp(accountId, "exists") == 0;
}

#ifndef LOGONVIEW_WITHOUT_EXPIRY
LV_EXPORT int32_t IsTokenExpiredExternal(const char* accountId, const char* tokenDbPath) {
    record_texts(SSO_EXPORT_TOKEN_EXPIRED, accountId, NULL, tokenDbPath);
    return !(accountId && strcmp(accountId, "fresh") == 0);
}
#endif
