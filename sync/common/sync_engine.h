/* The sync engine's public interface for its host: the entry points, the
 * report callback, the report event types and records, and the statistics
 * block of one session. C linkage, no Qt; a C translation unit sees the entry
 * points, the constants, the statistics block and the attachments, and uses
 * the report records only by pointer.
 *
 * Thread rule: sync_initialize and sync_terminate run on the host's main
 * thread while no other entry point runs; sync_start and sync_stop may be
 * called from several host threads at once. Callbacks arrive on the engine's
 * reporter thread, one report at a time; a record belongs to the engine and
 * is destroyed after the last callback has returned. */
#ifndef SYNC_ENGINE_H
#define SYNC_ENGINE_H

#include <stdint.h>

#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tv_feed tv_feed;

/* Report event types. */
enum {
    SYNC_EVENT_INSTANCE_READY = 1,
    SYNC_EVENT_INSTANCE_ERROR = 2,
    SYNC_EVENT_SESSION_OPENED = 16,
    SYNC_EVENT_SESSION_CLOSED = 17,
    SYNC_EVENT_SESSION_READY = 18,
    SYNC_EVENT_SESSION_SCAN_START = 19,
    SYNC_EVENT_SESSION_SCAN_DONE = 20,
    SYNC_EVENT_SESSION_STATS = 21,
    SYNC_EVENT_SESSION_IDLE = 22,
    SYNC_EVENT_SESSION_ERROR = 23,
    SYNC_EVENT_SESSION_STARTUP_ERROR = 24,
    SYNC_EVENT_SESSION_RATE_CHANGE = 25,
    SYNC_EVENT_FILE_ADMIT_CANDIDATE = 4097,
    SYNC_EVENT_FILE_COOLOFF = 4098,
    SYNC_EVENT_FILE_CKSUM_START = 4099,
    SYNC_EVENT_FILE_CKSUM_FINISHED = 4100,
    SYNC_EVENT_FILE_TRANSFER_START = 4101,
    SYNC_EVENT_FILE_TRANSFER_PROGRESS = 4102,
    SYNC_EVENT_FILE_TRANSFER_FINISHED = 4103,
    SYNC_EVENT_FILE_SYNC_RESULT = 4104,
    SYNC_EVENT_FILE_SCANNED_PATH = 4105,
    SYNC_EVENT_FILE_NOTIFIED_PATH = 4106,
    SYNC_EVENT_FILE_DISCARD_CANDIDATE = 4107
};

/* result_kind of a file's sync result. */
enum {
    SYNC_RESULT_SYNCHRONIZED = 0,
    SYNC_RESULT_DELETED = 1,
    SYNC_RESULT_DEDUPLICATED = 2,
    SYNC_RESULT_EXISTS = 3,
    SYNC_RESULT_SKIPPED = 4,
    SYNC_RESULT_MOVED = 5,
    SYNC_RESULT_CONFLICT = 6,
    SYNC_RESULT_ERROR = 7,
    SYNC_RESULT_POTENTIAL_CONFLICT = 8,
    SYNC_RESULT_DIRECTORY = 9 /* statistics only: a result 0 without transfer */
};

/* Transfer direction of a file's sync result and transfer statistics. */
enum { SYNC_DIRECTION_NONE = 0, SYNC_DIRECTION_SENT = 1, SYNC_DIRECTION_RECEIVED = 2 };

/* The engine's code for an invalid argument or handle. */
#define SYNC_ERR_GENERIC 45056

/* The report callback: event type, the record (may be null), the context
 * given at registration. */
typedef void (*Sync_callback_fn)(int32_t event, void* record, void* context);

/* Instance and session handles are opaque. Texts go to the caller's error
 * buffer (size bytes; a text of size bytes or more is cut and then not
 * terminated). */
TV_NODISCARD int32_t sync_initialize(void** instance_out, const char* init_text, int32_t init_length,
                                     tv_feed* client_channel, const char* program_path, char* error_buffer,
                                     int32_t error_buffer_size);
void register_callback(void* instance, Sync_callback_fn callback, void* context);
void deregister_callback(void* instance, Sync_callback_fn callback);
TV_NODISCARD int32_t sync_start(void* instance, void** session_out, tv_feed* peer_channel, const char* init_text,
                                int32_t init_length, const char* transfer_password, char* error_buffer,
                                int32_t error_buffer_size);
TV_NODISCARD int32_t sync_stop(void* instance, void* session, int32_t error_code, const char* message, int32_t force);
TV_NODISCARD int32_t sync_terminate(void* instance);
/* The symbolic-link text for 45113, default_text (which may be null) for
 * every other code. */
const char* sync_error_text(int32_t code, const char* default_text);

/* Slots of a session's statistics block, in the block's order. */
enum {
    SYNC_STAT_SCAN_FULL = 0,
    SYNC_STAT_SCAN_PARTIAL = 1,
    SYNC_STAT_SCAN_FILES = 2,
    SYNC_STAT_SCAN_DIRS = 3,
    SYNC_STAT_SCAN_SPECIAL = 4,
    SYNC_STAT_SCAN_SYMLINKS = 5,
    SYNC_STAT_SCAN_ERRORS = 6,
    SYNC_STAT_NOTIFY_FILE_CREATED = 7,
    SYNC_STAT_NOTIFY_FILE_MODIFIED = 8,
    SYNC_STAT_NOTIFY_FILE_REMOVED = 9,
    SYNC_STAT_NOTIFY_FILE_MOVED = 10,
    SYNC_STAT_NOTIFY_DIR_CREATED = 11,
    SYNC_STAT_NOTIFY_DIR_REMOVED = 12,
    SYNC_STAT_NOTIFY_DIR_MOVED = 13,
    SYNC_STAT_NOTIFY_SN = 14,
    SYNC_STAT_NOTIFY_SD = 15,
    SYNC_STAT_CKSUM_DONE = 16,
    SYNC_STAT_CAND_FILE_QUEUED = 17,
    SYNC_STAT_CAND_FILE_DEQUEUED = 18,
    SYNC_STAT_CAND_FILE_DISCARDED = 19,
    SYNC_STAT_CAND_FILE_ADMITTED = 20,
    SYNC_STAT_CAND_DIR_QUEUED = 21,
    SYNC_STAT_CAND_DIR_DEQUEUED = 22,
    SYNC_STAT_CAND_DIR_DISCARDED = 23,
    SYNC_STAT_CAND_DIR_ADMITTED = 24,
    SYNC_STAT_SENT_META_REQ = 25,
    SYNC_STAT_SENT_CONT_REQ = 26,
    SYNC_STAT_SENT_CANCEL = 27,
    SYNC_STAT_SENT_META_RESP = 28,
    SYNC_STAT_SENT_CONT_RESP = 29,
    SYNC_STAT_SENT_RESULT = 30,
    SYNC_STAT_RECD_META_REQ = 31,
    SYNC_STAT_RECD_CONT_REQ = 32,
    SYNC_STAT_RECD_CANCEL = 33,
    SYNC_STAT_RECD_META_RESP = 34,
    SYNC_STAT_RECD_CONT_RESP = 35,
    SYNC_STAT_RECD_RESULT = 36,
    SYNC_STAT_PATHS_TOTAL = 37,
    SYNC_STAT_PATHS_PENDING = 38,
    SYNC_STAT_PATHS_SYNCD = 39,
    SYNC_STAT_PATHS_ERROR = 40,
    SYNC_STAT_PATHS_CONFLICT = 41,
    SYNC_STAT_PATHS_POTENTIAL_CONFLICT = 42,
    SYNC_STAT_BYTES_TOTAL = 43,
    SYNC_STAT_BYTES_PENDING = 44,
    SYNC_STAT_BYTES_SYNCD = 45,
    SYNC_STAT_BYTES_ERROR = 46,
    SYNC_STAT_BYTES_CONFLICT = 47,
    SYNC_STAT_BYTES_POTENTIAL_CONFLICT = 48,
    SYNC_STAT_CANDIDATES_QUEUED = 49,
    SYNC_STAT_CANDIDATE_BYTES = 50,
    SYNC_STAT_COOLOFF_ADDED = 51,
    SYNC_STAT_COOLOFF_IN = 52,
    SYNC_STAT_COOLOFF_OUT = 53,
    SYNC_STAT_CKSUM_ADDED = 54,
    SYNC_STAT_CKSUM_IN = 55,
    SYNC_STAT_CKSUM_OUT = 56,
    SYNC_STAT_SEND_IN = 57,
    SYNC_STAT_RECV_IN = 58,
    SYNC_STAT_RECV_OUT = 59,
    SYNC_STAT_PUSH_BYTES = 60,
    SYNC_STAT_PULL_BYTES = 61,
    SYNC_STAT_TRANSFERS_STARTED = 62,
    SYNC_STAT_TRANSFERS_DONE = 63,
    SYNC_STAT_TRANSFERS_FAILED = 64,
    SYNC_STAT_OUT_QUEUE = 65,
    SYNC_STAT_IN_QUEUE = 66,
    SYNC_STAT_RESULTS_DIR = 67,
    SYNC_STAT_RESULTS_XFR = 68,
    SYNC_STAT_RESULTS_DUP = 69,
    SYNC_STAT_RESULTS_EXS = 70,
    SYNC_STAT_RESULTS_SKP = 71,
    SYNC_STAT_RESULTS_DEL = 72,
    SYNC_STAT_RESULTS_MOV = 73,
    SYNC_STAT_RESULTS_ERR = 74,
    SYNC_STAT_RESULTS_CFL = 75,
    SYNC_STAT_RESULT_BYTES_XFR = 76,
    SYNC_STAT_RESULT_BYTES_DUP = 77,
    SYNC_STAT_RESULT_BYTES_EXS = 78,
    SYNC_STAT_RESULT_BYTES_SKP = 79,
    SYNC_STAT_RESULT_BYTES_DEL = 80,
    SYNC_STAT_RESULT_BYTES_MOV = 81,
    SYNC_STAT_RESULT_BYTES_ERR = 82,
    SYNC_STAT_RESULT_BYTES_CFL = 83,
    SYNC_STAT_SESSION_CONDITION = 84,
    SYNC_STAT_SUM_CANDIDATES = 85,
    SYNC_STAT_SUM_PENDING = 86,
    SYNC_STAT_SUM_PROBLEMS = 87,
    SYNC_STAT_SUM_SYNCD = 88,
    SYNC_STAT_SUM_CANDIDATE_BYTES = 89,
    SYNC_STAT_SUM_PENDING_BYTES = 90,
    SYNC_STAT_SUM_PROBLEM_BYTES = 91,
    SYNC_STAT_SUM_SYNCD_BYTES = 92,
    /* What this session's transfers have sent and still have to send, and
     * the same for what they receive: done counts finished files whole and
     * running ones as far as they got, and never goes back; pending is what
     * the transfer queues still hold beyond that. */
    SYNC_STAT_UPLOAD_BYTES_DONE = 93,
    SYNC_STAT_UPLOAD_BYTES_PENDING = 94,
    SYNC_STAT_DOWNLOAD_BYTES_DONE = 95,
    SYNC_STAT_DOWNLOAD_BYTES_PENDING = 96,
    SYNC_STAT_RESERVED_FIRST = 97,
    SYNC_STAT_SLOTS = 101
};

/* Where the host reads its counters: files total, pending, synchronised, in
 * error and in conflict (conflict = the two conflict slots added); the same
 * for bytes; bytes being pushed and pulled; the session's file and byte
 * results (failed, transferred, deleted, skipped); and the bytes uploaded and
 * downloaded so far and still to go, from which a running session's share
 * done and time remaining follow. */
enum {
    SYNC_HOST_FILES_TOTAL = SYNC_STAT_PATHS_TOTAL,
    SYNC_HOST_FILES_PENDING = SYNC_STAT_PATHS_PENDING,
    SYNC_HOST_FILES_SYNCD = SYNC_STAT_PATHS_SYNCD,
    SYNC_HOST_FILES_ERROR = SYNC_STAT_PATHS_ERROR,
    SYNC_HOST_FILES_CONFLICT = SYNC_STAT_PATHS_CONFLICT,
    SYNC_HOST_FILES_CONFLICT_2 = SYNC_STAT_PATHS_POTENTIAL_CONFLICT,
    SYNC_HOST_BYTES_TOTAL = SYNC_STAT_BYTES_TOTAL,
    SYNC_HOST_BYTES_PENDING = SYNC_STAT_BYTES_PENDING,
    SYNC_HOST_BYTES_SYNCD = SYNC_STAT_BYTES_SYNCD,
    SYNC_HOST_BYTES_ERROR = SYNC_STAT_BYTES_ERROR,
    SYNC_HOST_BYTES_CONFLICT = SYNC_STAT_BYTES_CONFLICT,
    SYNC_HOST_BYTES_CONFLICT_2 = SYNC_STAT_BYTES_POTENTIAL_CONFLICT,
    SYNC_HOST_PUSH_BYTES = SYNC_STAT_PUSH_BYTES,
    SYNC_HOST_PULL_BYTES = SYNC_STAT_PULL_BYTES,
    SYNC_HOST_SESSION_FILES_FAILED = SYNC_STAT_RESULTS_ERR,
    SYNC_HOST_SESSION_FILES_TRANSFERRED = SYNC_STAT_RESULTS_XFR,
    SYNC_HOST_SESSION_FILES_DELETED = SYNC_STAT_RESULTS_DEL,
    SYNC_HOST_SESSION_FILES_SKIPPED = SYNC_STAT_RESULTS_SKP,
    SYNC_HOST_SESSION_BYTES_FAILED = SYNC_STAT_RESULT_BYTES_ERR,
    SYNC_HOST_SESSION_BYTES_TRANSFERRED = SYNC_STAT_RESULT_BYTES_XFR,
    SYNC_HOST_SESSION_BYTES_DELETED = SYNC_STAT_RESULT_BYTES_DEL,
    SYNC_HOST_UPLOAD_BYTES_DONE = SYNC_STAT_UPLOAD_BYTES_DONE,
    SYNC_HOST_UPLOAD_BYTES_PENDING = SYNC_STAT_UPLOAD_BYTES_PENDING,
    SYNC_HOST_DOWNLOAD_BYTES_DONE = SYNC_STAT_DOWNLOAD_BYTES_DONE,
    SYNC_HOST_DOWNLOAD_BYTES_PENDING = SYNC_STAT_DOWNLOAD_BYTES_PENDING
};

/* The 101 counters and gauges of one session, all unsigned 64-bit. */
typedef struct Sync_session_stats_t {
    uint64_t v[SYNC_STAT_SLOTS];
} Sync_session_stats_t;

/* Attachments of file reports. Texts are owned, zero-terminated, freed with
 * free() by the record that carries the attachment. */
typedef struct Sync_file_path_info {
    char* event;
    uint64_t size;
    uint64_t mtime;
    uint64_t nid;
    char* path;
    char* type;
} Sync_file_path_info;

typedef struct Sync_file_cooloff_info {
    char* path;
    uint64_t modtime;
    uint64_t nid;
    uint64_t timestamp;
} Sync_file_cooloff_info;

typedef struct Sync_file_cksum_info {
    char* checksum;
    char* path;
    uint64_t nid;
    char* result;
    uint64_t timestamp;
} Sync_file_cksum_info;

typedef struct Sync_file_sync_stats {
    char* checksum;
    uint32_t reserved; /* always 0 */
    char* path;
    uint64_t size;
    char* message;
    uint64_t mtime;
    uint64_t nid;
    char* type;
    int32_t result_kind;
    int32_t direction; /* SYNC_DIRECTION_* */
    char* status;
} Sync_file_sync_stats;

typedef struct Sync_file_xfer_stats {
    char* file; /* absolute file name */
    char* path; /* relative to the pair's root */
    uint32_t flags;
    int32_t direction; /* SYNC_DIRECTION_* */
    uint64_t ratecap;
    uint64_t size;
    uint64_t written;
    uint64_t figure1;
    uint64_t figure2;
    uint64_t total_written;
    uint64_t total_transferred;
    uint64_t elapsed;
    char* text1;
    char* text2;
    char* text3;
    uint64_t delay;
    uint64_t lost;
    int32_t error_code;
    char* error_text;
} Sync_file_xfer_stats;

#ifdef __cplusplus
}

class Sync_session;

/* Every record owns its texts (copied with strdup, freed with free) and its
 * attachment or statistics, but not the session. */
class Report_data {
public:
    explicit Report_data(const char* text = nullptr);
    virtual ~Report_data();
    Report_data(const Report_data&) = delete;
    Report_data& operator=(const Report_data&) = delete;

    char* text;
};

class Session_report_data : public Report_data {
public:
    Session_report_data(Sync_session* session, const char* pair_id, const char* pair_hash, const char* name,
                        const char* direction = nullptr, const char* localdir = nullptr,
                        const char* remote_path = nullptr, const char* user = nullptr, const char* host_ip = nullptr);
    ~Session_report_data() override;

    Sync_session* session;
    char* pair_id;
    char* pair_hash;
    char* name;
    char* direction;
    char* localdir;
    char* remote_path;
    char* user;
    char* host_ip;
    char* directory;
    uint8_t db_present;
    int32_t error_code;
    Sync_session_stats_t* stats; /* owned, allocated with new */
    /* SESSION_CLOSED: the code the session ended with, 0 when it ended
       well (its SESSION_ERROR carried the same code); error_code stays 0 on
       a close. */
    int32_t ended_code;
};

class File_report_data : public Session_report_data {
public:
    /* Each takes ownership of its attachment (allocated with new). */
    File_report_data(Sync_session* session, const char* pair_id, const char* pair_hash, const char* name,
                     Sync_file_xfer_stats* xfer);
    File_report_data(Sync_session* session, const char* pair_id, const char* pair_hash, const char* name,
                     Sync_file_path_info* path_info);
    File_report_data(Sync_session* session, const char* pair_id, const char* pair_hash, const char* name,
                     Sync_file_cooloff_info* cooloff_info);
    File_report_data(Sync_session* session, const char* pair_id, const char* pair_hash, const char* name,
                     Sync_file_cksum_info* cksum_info);
    File_report_data(Sync_session* session, const char* pair_id, const char* pair_hash, const char* name,
                     Sync_file_sync_stats* result);
    ~File_report_data() override;

    Sync_file_xfer_stats* xfer = nullptr;
    Sync_file_path_info* path_info = nullptr;
    Sync_file_cooloff_info* cooloff_info = nullptr;
    Sync_file_cksum_info* cksum_info = nullptr;
    Sync_file_sync_stats* result = nullptr;
};

class Session_error_report_data : public Report_data {
public:
    Session_error_report_data(const char* text, const char* pair_name, int32_t code);
    ~Session_error_report_data() override;

    char* pair_name;
    int32_t code;
};

class Rate_change_report_data : public Session_report_data {
public:
    Rate_change_report_data(Sync_session* session, const char* pair_id, const char* name, uint64_t target_rate,
                            uint64_t min_rate, const char* policy);
    ~Rate_change_report_data() override;

    uint64_t target_rate;
    uint64_t min_rate;
    char* policy;
};

#else

/* Report records, seen by C only by pointer. */
typedef struct Report_data Report_data;
typedef struct Session_report_data Session_report_data;
typedef struct File_report_data File_report_data;
typedef struct Session_error_report_data Session_error_report_data;
typedef struct Rate_change_report_data Rate_change_report_data;

#endif

#endif
