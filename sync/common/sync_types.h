// The engine's value records (a node's metadata and content state, the shared
// reference to its attribute table), its fixed enumerations and the printers
// that write them into log streams.
//
// Thread rule: records hold no locks and are used by one thread at a time.
// The share count of an attribute table is atomic, so records that share a
// table may be copied and destroyed on different threads; the table itself is
// still used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "tvplatform/tv_hash.h"

// Record states (the snapshot's state column); printed from the low 8 bits.
enum Sync_state : int32_t {
    SS_NIL = 0,
    W_META_RESP_CR = 1,
    W_META_RESP_UP = 2,
    W_META_RESP_RM = 3,
    W_META_RESP_CR_W_META_RESP_UP = 4,
    W_META_RESP_UP_W_CSUM = 5,
    W_META_RESP_RM_W_CSUM = 6,
    W_META_RESP_UP_W_CONT_RESP = 7,
    W_META_RESP_RM_W_CONT_RESP = 8,
    W_META_RESP_UP_W_XFER_RES = 9,
    W_META_RESP_RM_W_XFER_RES = 10,
    W_META_RESP_CR_W_CONT_REQ = 11,
    W_CONT_REQ_W_CSUM = 12,
    W_CSUM = 13,
    W_CSUM_PEND_PEER_CONT_REQ = 14,
    W_CONT_RESP = 15,
    W_XFER_RES = 16,
    W_CONT_REQ = 17,
    W_PEER_XFER = 18,
    SS_SYNCD = 19,
    SS_ERROR = 20,
    SS_CONFLICT = 21,
    SS_POTENTIAL_CONFLICT = 22,
    SS_HALF_SYNCD = 23,
    SS_HALF_CONFLICT = 24,
};

// Change types of a candidate.
enum Sync_change_type : int32_t {
    C_CREATE = 1,
    C_MODIFY = 2,
    C_REMOVE = 3,
    C_MOVE = 4,
    C_SCANFAIL = 5,
    C_METACHANGE = 6,
};

// Kinds of the peer's session control messages.
enum Sync_sessctrl_kind : int32_t {
    SESSCTRL_TERM_REQ = 1,
    SESSCTRL_TERM_RESP = 2,
    SESSCTRL_SYNC_DONE = 3,
};

// The pipeline stage a queued item is in.
enum Sync_event_item_place : int32_t {
    EVI_CANDIDATE = 1,
    EVI_COOLOFF = 2,
    EVI_CKSUM_QD = 3,
    EVI_CKSUM_PROCES = 4,
    EVI_CKSUM_RDY = 5,
    EVI_OUTQ = 6,
    EVI_INQ = 7,
    EVI_XFER = 8,
    EVI_POSTPONE = 9,
};

// File types of a node (stored in the snapshot).
enum Sync_file_type : int32_t {
    FT_DIR = 1,
    FT_FILE = 2,
    FT_ABSENT = 3,
    FT_ERROR = 4,
    FT_NIL = 5,
};

// Flags of the peer's update messages.
enum Sync_smsg_flag : int32_t {
    SMSG_FLAG_CREATE = 1,
    SMSG_FLAG_MODIFY = 2,
    SMSG_FLAG_REMOVE = 3,
    SMSG_FLAG_UPDATE = 4,
    SMSG_FLAG_CREATEACK = 5,
    SMSG_FLAG_XFER = 6,
    SMSG_FLAG_SYNCD = 7,
    SMSG_FLAG_ERROR = 8,
    SMSG_FLAG_CONFLICT = 9,
    SMSG_FLAG_POTCONFL = 10,
    SMSG_FLAG_NOP = 11,
};

// Types of the peer protocol's messages.
enum Sync_smsg_type : int32_t {
    SMSG_SETUP_REQ = 1,
    SMSG_SETUP_RESP = 2,
    SMSG_SETUP_CONF = 3,
    SMSG_REQ_META = 4,
    SMSG_REQ_CONT = 5,
    SMSG_REQ_CANCEL = 6,
    SMSG_RESP_META = 7,
    SMSG_RESP_CONT = 8,
    SMSG_RESULT_CONT = 9,
    SMSG_JOURNAL = 10,
    SMSG_CTRL_MSG = 11,
};

// Life stages of a session.
enum Sync_session_condition : int32_t {
    SESSION_IDLE = 0,
    SESSION_STARTING = 1,
    SESSION_RUNNING = 2,
    SESSION_STOPPING = 3,
    SESSION_STOPPED = 4,
};

// The block that shares one attribute table between records.
struct Xattrs_holder {
    tv_hash* table;
    std::atomic<int32_t> count;
};

// A counted share of one attribute table, or empty (no attributes). Copying
// shares; the last release destroys the table and the holder.
class Xattrs_ref {
public:
    Xattrs_ref() = default;
    // Takes a share of the holder (none: empty).
    explicit Xattrs_ref(Xattrs_holder* holder);
    Xattrs_ref(const Xattrs_ref& other);
    Xattrs_ref& operator=(const Xattrs_ref& other);
    ~Xattrs_ref() { Release(); }

    // A new holder that owns table (which may be null), with one share here.
    static Xattrs_ref Adopt(tv_hash* table);

    void Release();
    Xattrs_holder* Holder() const { return holder_; }
    tv_hash* Table() const { return holder_ ? holder_->table : nullptr; }
    // Shares of the holder, 0 when empty.
    int32_t Share_count() const { return holder_ ? holder_->count.load() : 0; }

private:
    Xattrs_holder* holder_ = nullptr;
};

// The content state of one node.
struct Sync_content {
    uint64_t size = 0;
    std::string checksum;
    int64_t mtime = 0;
    int64_t timestamp = 0;
    // When a file was first seen changing while it cools off (seconds; 0
    // until set). Not stored: it lives with the record in the write-back
    // cache while the record waits for its checksum.
    int64_t cooloff_start = 0;
    // The nanoseconds within mtime's second as the file system showed them;
    // -1 where they are not known (the peer's content, a record written
    // before they were kept). Only the file-system part stores them.
    int32_t mtime_ns = -1;

    Sync_content() = default;
    Sync_content(uint64_t size_, std::string checksum_, int64_t mtime_, int64_t timestamp_)
        : size(size_), checksum(std::move(checksum_)), mtime(mtime_), timestamp(timestamp_) {}
};

// Whether a file's modification time is the one a content recorded: the
// whole seconds, and the nanoseconds where both sides know them (an edit
// that keeps the size and moves the time within its second is told only by
// them).
inline bool Same_file_time(const Sync_content& recorded, int64_t mtime, int32_t mtime_ns) {
    return recorded.mtime == mtime && (recorded.mtime_ns < 0 || mtime_ns < 0 || recorded.mtime_ns == mtime_ns);
}

// The metadata of one node.
struct Sync_meta {
    int32_t type = FT_ABSENT;
    uint64_t parentrid = 0;
    std::string path;
    std::string attrs;  // mode bits as decimal text; empty for mode 0
    Xattrs_ref xattrs;
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t mtime = 0;
    int64_t atime = 0;
    int64_t ctime = 0;

    Sync_meta() = default;
    Sync_meta(int32_t type_, uint64_t parentrid_, std::string path_);
    Sync_meta(int32_t type_, uint64_t parentrid_, std::string path_, std::string attrs_, const Xattrs_ref& xattrs_);
    Sync_meta(int32_t type_, uint64_t parentrid_, std::string path_, std::string attrs_, const Xattrs_ref& xattrs_,
              uint32_t uid_, uint32_t gid_, int64_t mtime_, int64_t atime_, int64_t ctime_);
    Sync_meta(int32_t type_, uint64_t parentrid_, std::string path_, uint32_t mode, const Xattrs_ref& xattrs_,
              uint32_t uid_, uint32_t gid_, int64_t mtime_, int64_t atime_, int64_t ctime_);

    // attrs read as a decimal number; 0 when empty.
    int32_t Mode() const;
};

// One side of a node.
struct Sync_meta_content {
    Sync_meta meta;
    Sync_content content;
};

// "%u" of value, but the empty text for 0.
std::string Uint_to_string(uint32_t value);
// atoi of the text; 0 when empty.
int32_t Str_to_int(const std::string& text);
// A change-detection node kind as a file type: 1 is a directory, anything
// else a file.
int32_t File_type_from_kind(int32_t kind);

std::ostream& Print_content(std::ostream& out, const Sync_content& content);
std::ostream& Print_meta(std::ostream& out, const Sync_meta& meta);
std::ostream& Print_meta_content(std::ostream& out, const Sync_meta_content& mc);

std::ostream& Print_sync_state(std::ostream& out, int32_t state);
std::ostream& Print_change_type(std::ostream& out, int32_t type);
// The name Print_change_type prints, without a stream.
const char* Change_type_name(int32_t type);
std::ostream& Print_sessctrl_kind(std::ostream& out, int32_t kind);
std::ostream& Event_item_place_name(std::ostream& out, int32_t place);
std::ostream& Print_file_type(std::ostream& out, int32_t type);
std::ostream& Print_smsg_flag(std::ostream& out, int32_t flag);
std::ostream& Print_smsg_type(std::ostream& out, int32_t type);
std::ostream& Print_session_condition(std::ostream& out, int32_t condition);
// The condition's name, one constant text shared by all callers.
const std::string& Session_condition_name(int32_t condition);
