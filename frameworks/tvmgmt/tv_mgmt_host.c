/* The strict DREXMGR parser for hosts that hand over one message at a time,
 * and the batch that cuts a text into messages for it. Unlike the general
 * reader it refuses instead of skipping: only versions 2 and 4, every field
 * line must be well formed and named, and "NOP" is a command like any other. */
#include <string.h>

#include "tv_mgmt.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

#define MIN_MESSAGE 14
#define SPEC_LOG_BYTES 40

static const char* const k_headers[] = {"DREXMGR 2\n", "DREXMGR 2\r\n", "DREXMGR 4\n", "DREXMGR 4\r\n"};

static int is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* Length of the header that text begins with, or 0. */
static size_t header_length(const char* text, size_t left) {
    for (size_t i = 0; i < sizeof k_headers / sizeof k_headers[0]; ++i) {
        size_t n = strlen(k_headers[i]);
        if (left >= n && memcmp(text, k_headers[i], n) == 0) return n;
    }
    return 0;
}

static int bad_line(const char* line, const char* end) {
    size_t n = (size_t)(end - line);
    const char* nl = memchr(line, '\n', n);
    if (nl) n = (size_t)(nl - line);
    if (n > SPEC_LOG_BYTES) n = SPEC_LOG_BYTES;
    tv_log_err("management argument error, bad argument spec %.*s", (int)n, line);
    return TV_MGMT_HOST_BAD_LINE;
}

int tv_mgmt_parse_host_msg(const char* start, const char* end, tv_mgmt_args* args) {
    if (!start || !end || !args || end < start) return TV_MGMT_HOST_BAD_NAME;
    const char* p = start;
    while (p < end && is_space(*p)) ++p;
    if (p == end) return TV_MGMT_HOST_OK;
    for (int i = 0; i < TV_MGMT_NUM_FIELDS; ++i) args->values[i][0] = '\0';

    size_t left = (size_t)(end - p);
    size_t header = left < MIN_MESSAGE ? 0 : header_length(p, left);
    if (header == 0) {
        const char* nl = memchr(p, '\n', left);
        int n = (int)(nl ? (size_t)(nl - p) : left);
        tv_log_err("management command error, unknown protocol %.*s", n, p);
        return TV_MGMT_HOST_BAD_NAME;
    }
    p += header;

    for (;;) {
        if (p == end) return bad_line(p, end); /* the text ends before the empty line */
        if (*p == '\n' || *p == '\r') break;
        const char* nl = memchr(p, '\n', (size_t)(end - p));
        if (!nl) return bad_line(p, end);
        const char* line_end = nl;
        if (line_end > p && line_end[-1] == '\r') --line_end; /* not part of the value */
        const char* colon = memchr(p, ':', (size_t)(line_end - p));
        if (!colon || colon + 1 >= line_end || colon[1] != ' ') return bad_line(p, end);
        const char* value = colon + 2;
        size_t value_len = (size_t)(line_end - value);
        if (value_len > TV_MGMT_VALUE_SIZE - 1) return bad_line(p, end);
        int field = tv_mgmt_str2field(p, (size_t)(colon - p));
        if (field < 0) {
            tv_log_err("management command error, unknown argument name %.*s", (int)(colon - p), p);
            return TV_MGMT_HOST_BAD_NAME;
        }
        memcpy(args->values[field], value, value_len);
        args->values[field][value_len] = '\0';
        p = nl + 1;
    }

    const char* type = args->values[TV_MGMT_F_Type];
    if (!type[0]) {
        tv_log_err("management command error, no \"Type:\" line");
        return TV_MGMT_HOST_BAD_NAME;
    }
    int command = tv_mgmt_str2cmd(type);
    if (command == TV_MGMT_NOP && strcmp(type, "NOP") != 0) {
        tv_log_err("management command error, unknown command %s", type);
        return TV_MGMT_HOST_BAD_NAME;
    }
    args->command = command;
    return TV_MGMT_HOST_OK;
}

/* Position just past the end of the first complete message in [p, end), or
 * null: a line feed after a line feed, or after a carriage return and a line
 * feed. */
static const char* message_end(const char* p, const char* end) {
    for (const char* q = p; q < end; ++q) {
        if (*q != '\n') continue;
        if (q + 1 < end && q[1] == '\n') return q + 2;
        if (q + 2 < end && q[1] == '\r' && q[2] == '\n') return q + 3;
    }
    return NULL;
}

int tv_mgmt_process_host_msgs(const char* text, size_t len, tv_mgmt_args* args, tv_mgmt_host_msg_fn fn, void* user) {
    if (!text || !args || !fn) return TV_EINVAL;
    const char* p = text;
    const char* end = text + len;
    for (const char* stop; (stop = message_end(p, end)) != NULL; p = stop) {
        const char* q = p;
        while (q < stop && is_space(*q)) ++q;
        if (q == stop) continue; /* white space only: nothing to hand over */
        if (tv_mgmt_parse_host_msg(p, stop, args) != TV_MGMT_HOST_OK) return TV_EINVAL;
        if (fn(user, args) != 0) return TV_EINVAL;
    }
    return 0;
}
