// One snapshot record: what both sides last agreed on, what the peer last
// reported, what the local file system shows, the record's state and the
// bookkeeping of scans, requests and commits. On disk it is one row of
// sync_snapdb_table; the stored fields carry their column's name.
//
// Thread rule: a record has no lock; it is used by one thread at a time.
// Copies share the attribute tables (the share count is atomic).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "sync_types.h"

// Marks a record object that the write-back cache holds. It belongs to the
// object, not to the record's values: a copy is never the cache's.
struct Sdr_cache_mark {
    bool cached = false;
    Sdr_cache_mark() = default;
    Sdr_cache_mark(const Sdr_cache_mark&) {}
    Sdr_cache_mark& operator=(const Sdr_cache_mark&) { return *this; }
};

struct Sdr {
    Sdr();
    Sdr(const Sdr&) = default;
    Sdr& operator=(const Sdr&) = default;
    // A moved record hands over its texts; the cache mark stays behind.
    Sdr(Sdr&&) = default;
    Sdr& operator=(Sdr&&) = default;

    // Setters: each assigns and marks the column of every value that
    // differs from the new one; equal values mark nothing. The attribute
    // tables are compared through their digest, which is 0 for every table,
    // so assigning a table never marks a column.
    void Set_nodeid(uint64_t value);
    void Set_peer_rid(uint64_t value);
    void Set_state(uint8_t value);
    // The parent record id of the current, peer and file-system parts.
    void Set_parent_rids(uint64_t value);
    void Set_c_meta(const Sync_meta& meta);
    void Set_f_meta(const Sync_meta& meta);
    // The peer part has no columns: assigned without a mark.
    void Set_p_meta(const Sync_meta& meta);
    void Set_c_xattrs(const Xattrs_ref& xattrs);
    void Set_f_xattrs(const Xattrs_ref& xattrs);
    void Set_p_xattrs(const Xattrs_ref& xattrs);
    void Set_pending_xattrs(const Xattrs_ref& xattrs);
    void Set_c_content(const Sync_content& content);
    void Set_p_content(const Sync_content& content);
    void Set_f_content(const Sync_content& content);
    void Set_pp_content(const Sync_content& content);
    void Set_pcr_reqno(uint64_t value);
    void Set_meta_lastreq_no(uint64_t value);
    void Set_peer_commit_version(uint64_t value);
    void Set_peer_nodeid(uint64_t value);
    void Set_message(const std::string& value);
    // Kinds: 1 tobe_deleted, 2 deferred checksum (no column), 3
    // scn_not_visited, 4 scn_required, 5 candidate_in_prog; any other kind
    // does nothing.
    void Set_flag(int kind, bool value);
    // A metadata request is still waiting for its response.
    bool Meta_request_outstanding() const { return meta_lastresp_no < meta_lastreq_no; }

    uint64_t record_id = 0;
    uint64_t nodeid = 0;
    uint64_t peer_rid = 0;
    uint32_t version = 0;
    uint8_t state = SS_NIL;
    // Current part (both sides agree), peer part, file-system part.
    Sync_meta c_meta;
    Sync_content c_cont;
    Sync_meta p_meta;  // no column: the peer metadata travels in the journal
    Sync_content p_cont;
    Sync_meta f_meta;
    Sync_content f_cont;
    uint64_t pcr_reqno = 0;
    Sync_content pp_cont;
    uint64_t peer_nodeid = 0;
    Xattrs_ref pending_xattrs;
    bool tobe_deleted = false;
    bool deferred_csum = false;  // no column
    bool scn_not_visited = false;
    bool scn_required = false;
    bool candidate_in_prog = false;
    uint64_t meta_lastreq_no = 0;
    uint64_t meta_lastresp_no = 0;
    uint64_t commit_version = 0;
    uint64_t peer_commit_version = 0;
    std::string message;
    // The values under which the record is included in the counters.
    uint8_t counted_state = 0;
    int32_t counted_type = FT_NIL;
    int64_t counted_size = 0;
    int64_t recursive_mtime = -1;
    // One bit per column changed since the record was read or written.
    uint64_t changed_field = 0;
    bool in_db = false;
    // Set on the cache's own objects, so that whoever receives one from a
    // select never frees it, whatever its state.
    Sdr_cache_mark cache_mark;
};

// SS_SYNCD, SS_ERROR, SS_CONFLICT and SS_POTENTIAL_CONFLICT: records in these
// states are rows; records in any other state live in the write-back cache.
inline bool Sdr_is_settled_state(uint32_t state) { return state >= SS_SYNCD && state <= SS_POTENTIAL_CONFLICT; }

// The counting values of a record: its state, its first known type and its
// first known size (current, peer, file-system part in that order).
int32_t Sdr_counting_type(const Sdr& r);
int64_t Sdr_counting_size(const Sdr& r);

// The stored forms of the scan and candidate flags, relative to the scan
// value S and the candidate value C of the open database, and back.
inline uint64_t Encode_scn_not_visited(bool flag, uint64_t s) { return flag ? s - 1 : s; }
inline uint64_t Encode_scn_required(bool flag, uint64_t s) { return flag ? s : s - 1; }
inline uint64_t Encode_candidate_in_prog(bool flag, uint64_t c) { return flag ? c : 0; }
inline bool Decode_scn_not_visited(uint64_t stored, uint64_t s) { return stored < s; }
inline bool Decode_scn_required(uint64_t stored, uint64_t s) { return stored == s; }
inline bool Decode_candidate_in_prog(uint64_t stored, uint64_t c) { return stored == c; }

// The bits of changed_field, one per stored column (record_id and
// recursive_mtime have none). The nanoseconds of the file-system and the
// current content came last, so their bits follow the others.
enum Sdr_field_bit : int {
    SDR_BIT_NODEID = 0,
    SDR_BIT_PEER_RID = 1,
    SDR_BIT_STATE = 2,
    SDR_BIT_VERSION = 3,
    SDR_BIT_C_META_TYPE = 4,
    SDR_BIT_C_META_PARENTRID = 5,
    SDR_BIT_C_META_PATH = 6,
    SDR_BIT_C_META_ATTRS = 7,
    SDR_BIT_F_META_TYPE = 8,
    SDR_BIT_F_META_PARENTRID = 9,
    SDR_BIT_F_META_PATH = 10,
    SDR_BIT_F_META_ATTRS = 11,
    SDR_BIT_C_CONT_SIZE = 12,
    SDR_BIT_C_CONT_CSUM = 13,
    SDR_BIT_C_CONT_MTIME = 14,
    SDR_BIT_C_CONT_TIMESTAMP = 15,
    SDR_BIT_P_CONT_SIZE = 16,
    SDR_BIT_P_CONT_CSUM = 17,
    SDR_BIT_P_CONT_MTIME = 18,
    SDR_BIT_P_CONT_TIMESTAMP = 19,
    SDR_BIT_F_CONT_SIZE = 20,
    SDR_BIT_F_CONT_CSUM = 21,
    SDR_BIT_F_CONT_MTIME = 22,
    SDR_BIT_F_CONT_TIMESTAMP = 23,
    SDR_BIT_PCR_REQNO = 24,
    SDR_BIT_PP_CONT_SIZE = 25,
    SDR_BIT_PP_CONT_CSUM = 26,
    SDR_BIT_PP_CONT_MTIME = 27,
    SDR_BIT_PP_CONT_TIMESTAMP = 28,
    SDR_BIT_TOBE_DELETED = 29,
    SDR_BIT_SCN_NOT_VISITED = 30,
    SDR_BIT_SCN_REQUIRED = 31,
    SDR_BIT_CANDIDATE_IN_PROG = 32,
    SDR_BIT_META_LASTREQ_NO = 33,
    SDR_BIT_META_LASTRESP_NO = 34,
    SDR_BIT_COMMIT_VERSION = 35,
    SDR_BIT_PEER_COMMIT_VERSION = 36,
    SDR_BIT_MESSAGE = 37,
    SDR_BIT_C_META_UID = 38,
    SDR_BIT_C_META_GID = 39,
    SDR_BIT_C_META_MTIME = 40,
    SDR_BIT_C_META_ATIME = 41,
    SDR_BIT_C_META_CTIME = 42,
    SDR_BIT_C_META_XATTRS = 43,
    SDR_BIT_F_META_UID = 44,
    SDR_BIT_F_META_GID = 45,
    SDR_BIT_F_META_MTIME = 46,
    SDR_BIT_F_META_ATIME = 47,
    SDR_BIT_F_META_CTIME = 48,
    SDR_BIT_F_META_XATTRS = 49,
    SDR_BIT_PEER_NODEID = 50,
    SDR_BIT_F_CONT_MTIME_NS = 51,
    SDR_BIT_C_CONT_MTIME_NS = 52,
    SDR_BIT_COUNT = 53,
};
constexpr uint64_t Sdr_bit(int bit) { return uint64_t{1} << bit; }
// Every column bit.
constexpr uint64_t SDR_ALL_FIELDS = (uint64_t{1} << SDR_BIT_COUNT) - 1;

// The flag kinds of Sdr::Set_flag and of the bulk marks.
enum Sdr_flag_kind : int {
    SDR_FLAG_TOBE_DELETED = 1,
    SDR_FLAG_DEFERRED_CSUM = 2,
    SDR_FLAG_SCN_NOT_VISITED = 3,
    SDR_FLAG_SCN_REQUIRED = 4,
    SDR_FLAG_CANDIDATE_IN_PROG = 5,
};

// Sets the commit version; marks the column changed only when it differs.
void Sdr_set_commit_version(Sdr& r, uint64_t value);

// Writes the record for the logs; "{EMPTY}" when its three ids are 0.
std::ostream& Sdr_dump(std::ostream& out, const Sdr& r);
