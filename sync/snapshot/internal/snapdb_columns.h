// The columns of sync_snapdb_table in table order, and where the change mask
// of a record (Sdr_field_bit) puts each of them.
//
// Thread rule: constant tables only.
#pragma once

#include <cstring>

#include "sdr.h"

constexpr int SNAPDB_COLUMN_COUNT = 55;

enum Snapdb_column : int {
    COL_RECORD_ID = 0,
    COL_SCN_REQUIRED = 32,
    COL_CANDIDATE_IN_PROG = 33,
    COL_RECURSIVE_MTIME = 51,
    COL_PEER_NODEID = 52,
    COL_F_CONT_MTIME_NS = 53,
    COL_C_CONT_MTIME_NS = 54,
};

inline const char* const* Snapdb_columns() {
    static const char* const names[SNAPDB_COLUMN_COUNT] = {"record_id",        "nodeid",
                                                           "peer_rid",         "state",
                                                           "version",          "c_meta_type",
                                                           "c_meta_parentrid", "c_meta_path",
                                                           "c_meta_attrs",     "c_cont_size",
                                                           "c_cont_csum",      "c_cont_mtime",
                                                           "c_cont_timestamp", "p_cont_size",
                                                           "p_cont_csum",      "p_cont_mtime",
                                                           "p_cont_timestamp", "f_meta_type",
                                                           "f_meta_parentrid", "f_meta_path",
                                                           "f_meta_attrs",     "f_cont_size",
                                                           "f_cont_csum",      "f_cont_mtime",
                                                           "f_cont_timestamp", "pcr_reqno",
                                                           "pp_cont_size",     "pp_cont_csum",
                                                           "pp_cont_mtime",    "pp_cont_timestamp",
                                                           "tobe_deleted",     "scn_not_visited",
                                                           "scn_required",     "candidate_in_prog",
                                                           "meta_lastreq_no",  "meta_lastresp_no",
                                                           "commit_version",   "peer_commit_version",
                                                           "message",          "c_meta_uid",
                                                           "c_meta_gid",       "c_meta_mtime",
                                                           "c_meta_atime",     "c_meta_ctime",
                                                           "c_meta_xattrs",    "f_meta_uid",
                                                           "f_meta_gid",       "f_meta_mtime",
                                                           "f_meta_atime",     "f_meta_ctime",
                                                           "f_meta_xattrs",    "recursive_mtime",
                                                           "peer_nodeid",      "f_cont_mtime_ns",
                                                           "c_cont_mtime_ns"};
    return names;
}

inline int Snapdb_column_index(const char* name) {
    const char* const* names = Snapdb_columns();
    for (int i = 0; i < SNAPDB_COLUMN_COUNT; ++i)
        if (std::strcmp(names[i], name) == 0) return i;
    return -1;
}

// The change-mask bit of a table column; -1 for record_id and
// recursive_mtime, which have none.
inline int Snapdb_column_bit(int column) {
    if (column >= 1 && column <= 8) return column - 1;    // nodeid .. c_meta_attrs
    if (column >= 9 && column <= 16) return column + 3;   // c_cont_* and p_cont_*
    if (column >= 17 && column <= 20) return column - 9;  // f_meta_type .. f_meta_attrs
    if (column >= 21 && column <= 50) return column - 1;  // f_cont_size .. f_meta_xattrs
    if (column == COL_PEER_NODEID) return SDR_BIT_PEER_NODEID;
    if (column == COL_F_CONT_MTIME_NS) return SDR_BIT_F_CONT_MTIME_NS;
    if (column == COL_C_CONT_MTIME_NS) return SDR_BIT_C_CONT_MTIME_NS;
    return -1;
}
