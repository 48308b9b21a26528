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

struct Sdr {
    Sdr();
    Sdr(const Sdr&) = default;
    Sdr& operator=(const Sdr&) = default;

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

// Writes the record for the logs; "{EMPTY}" when its three ids are 0.
std::ostream& Sdr_dump(std::ostream& out, const Sdr& r);
