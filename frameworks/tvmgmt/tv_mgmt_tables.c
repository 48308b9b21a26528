/* The DREXMGR vocabularies: command names, field names, error texts and the
 * retry classes of error codes. Constant tables; no state. */
#include <stdlib.h>
#include <string.h>

#include "tv_mgmt.h"

static const char* const k_undefined = "Undefined";

static const char* const k_commands[TV_MGMT_NUM_COMMANDS] = {
    "NOP",    "START",        "QUERY", "QUERYRSP",  "STATS",   "STOP",         "ERROR",
    "CANCEL", "DONE",         "RATE",  "FILEERROR", "SESSION", "NOTIFICATION", "INIT",
    "VLINK",  "NOTIFICATION", "PUT",   "WRITE",     "CLOSE",   "SKIP",         "ARGSTOP",
};

#define TV_MGMT_FIELD_NAME(name) #name,
static const char* const k_fields[TV_MGMT_NUM_FIELDS] = {TV_MGMT_FIELD_LIST(TV_MGMT_FIELD_NAME)};
#undef TV_MGMT_FIELD_NAME

/* Gaps in the numbering (9, 10, 29, 30, 38) have no text of their own. */
static const char* const k_errors[TV_MGMT_MAX_ERROR + 1] = {
    [0] = "No error",
    [1] = "DREX error",
    [2] = "TVCP error",
    [3] = "Ambiguous target",
    [4] = "No such file or directory",
    [5] = "Insufficient permissions",
    [6] = "Target must be a directory",
    [7] = "Expected regular file",
    [8] = "Incorrect usage of Tavela scp command",
    [11] = "Internal error",
    [12] = "Error establishing SSH connection (check SSH port and firewall)",
    [13] = "Timeout establishing SSH connection (check SSH port and firewall)",
    [14] = "Error establishing UDP connection (check UDP port and firewall)",
    [15] = "Timeout establishing UDP connection (check UDP port and firewall)",
    [16] = "Connection lost",
    [17] = "Network failure (receiver can't send feedback)",
    [18] = "Network failure (receiver can't receive UDP data)",
    [19] = "Authentication failure",
    [20] = "Nothing to transfer",
    [21] = "Not a regular file",
    [22] = "File table overflow",
    [23] = "Too many files open",
    [24] = "File too big for filesystem",
    [25] = "No space left on disk",
    [26] = "Read only filesystem",
    [27] = "One or more files failed",
    [28] = "Cancelled by user",
    [31] = "Unable to set up socket",
    [32] = "Out of memory",
    [33] = "Unable to spawn thread",
    [34] = "Unauthorized",
    [35] = "Disk read error",
    [36] = "Disk write error",
    [37] = "Authorization failure",
    [39] = "Peer aborted session",
    [40] = "Data transfer stalled, timed out",
    [41] = "File location is outside 'docroot' hierarchy",
    [42] = "File or directory already exists",
    [43] = "Cannot collect details about file or directory",
    [44] = "UDP session initiation fatal error",
    [45] = "Bandwidth measurement fatal error",
    [46] = "Virtual link error",
    [47] = "Error establishing HTTP connection (check HTTP port and firewall)",
    [48] = "File encryption/decryption error, e.g. corrupt file",
    [49] = "File decryption error, bad passphrase",
    [50] = "Invalid configuration",
    [51] = "Remote host is not who we expected",
    [52] = "File start validation failed",
    [53] = "File stop validation failed",
    [54] = "File threshold validation failed",
    [55] = "File path exceeds underlying file system limit",
    [56] = "Path being written to Windows file system contains illegal characters",
    [57] = "Data size must match storage chunk size and alignment requirements",
    [58] = "Session aborted due to validation error(s)",
};

/* Failures of the network or of resources that a later attempt may not meet. */
static const unsigned char k_retryable[] = {12, 13, 14, 15, 16, 17, 18, 23, 32, 33, 35, 36, 37, 39, 40, 44, 45, 47};

const char* tv_mgmt_cmd2str(unsigned int command) {
    return command < TV_MGMT_NUM_COMMANDS ? k_commands[command] : k_undefined;
}

const char* tv_mgmt_field2str(unsigned int field) { return field < TV_MGMT_NUM_FIELDS ? k_fields[field] : k_undefined; }

const char* tv_mgmt_err2str(unsigned int code) {
    if (code > TV_MGMT_MAX_ERROR) return k_undefined;
    /* A code inside the range without a text of its own. */
    return k_errors[code] ? k_errors[code] : k_undefined;
}

int tv_mgmt_str2cmd(const char* name) {
    if (!name) return TV_MGMT_NOP;
    for (int i = 0; i < TV_MGMT_NUM_COMMANDS; ++i)
        if (strcmp(k_commands[i], name) == 0) return i;
    return TV_MGMT_NOP;
}

int tv_mgmt_str2field(const char* name, size_t len) {
    if (!name) return -1;
    // The key comes from the wire and may hold a 0 byte: compare lengths
    // first so a table name is never read beyond its own end.
    for (int i = 0; i < TV_MGMT_NUM_FIELDS; ++i)
        if (strlen(k_fields[i]) == len && memcmp(k_fields[i], name, len) == 0) return i;
    return -1;
}

int tv_mgmt_err_is_retryable(unsigned int code) {
    for (size_t i = 0; i < sizeof k_retryable; ++i)
        if (k_retryable[i] == code) return 1;
    return 0;
}

int tv_mgmt_err_is_resumable(unsigned int code) {
    (void)code;
    return 1;
}

int tv_mgmt_init_args(tv_mgmt_args* args) {
    if (!args) return 0;
    memset(args, 0, sizeof *args);
    return 0;
}
