// What the tests of the local-change handlers share: reading a record of the
// harness's snapshot as a plain copy, putting a record into a chosen state,
// and writing files into the pair's local folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "algo_harness.h"
#include "candidates.h"
#include "snap_file_system.h"
#include "sync_algo.h"

namespace local_change {

using Tavela::Testing::Algo_harness;

// The live record of the path as a copy; an empty record when there is none.
inline Sdr Live(Algo_harness& h, const std::string& path) {
    Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path(path);
    Sdr copy = n ? static_cast<const Sdr&>(*n) : Sdr();
    h.Algo().Snap()->Release_node(n);
    return copy;
}

// The record with the local record id (also one marked for deletion).
inline Sdr By_id(Algo_harness& h, uint64_t id) {
    Snap_file_system_node* n = h.Algo().Snap()->Find_node_by_locl_rec_id(id);
    Sdr copy = n ? static_cast<const Sdr&>(*n) : Sdr();
    h.Algo().Snap()->Release_node(n);
    return copy;
}

// Puts the live record of the path into state (and the deferred-checksum
// flag, the node id and scan flags where asked) and commits it.
struct Shape {
    int state;
    bool deferred = false;
    uint64_t nodeid = 0;  // 0: keep
    bool scn_required = false;
    bool candidate_in_prog = false;
};
inline void Put(Algo_harness& h, const std::string& path, const Shape& s) {
    Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path(path);
    ASSERT_NE(nullptr, n) << path;
    ASSERT_NE(0u, n->record_id) << path;
    const uint8_t before = n->state;
    n->Set_state(static_cast<uint8_t>(s.state));
    if (s.nodeid) n->Set_nodeid(s.nodeid);
    if (s.deferred) n->Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
    if (s.scn_required) n->Set_flag(SDR_FLAG_SCN_REQUIRED, true);
    if (s.candidate_in_prog) n->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, true);
    ASSERT_EQ(0, h.Algo().Commit_record(before, n)) << path;
    h.Algo().Snap()->Release_node(n);
}

inline std::string Full(Algo_harness& h, const std::string& relative) { return h.Local_dir() + relative; }

inline void Write(Algo_harness& h, const std::string& relative, const std::string& text) {
    std::ofstream out(Full(h, relative), std::ios::binary | std::ios::trunc);
    out << text;
}

inline void Make_dir(Algo_harness& h, const std::string& relative) {
    ASSERT_EQ(0, mkdir(Full(h, relative).c_str(), 0755)) << relative;
}

inline bool Exists(Algo_harness& h, const std::string& relative) {
    struct stat st;
    return lstat(Full(h, relative).c_str(), &st) == 0;
}

// Sets the file's modification time (seconds).
inline void Touch(Algo_harness& h, const std::string& relative, int64_t mtime) {
    const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, Full(h, relative).c_str(), times, 0)) << relative;
}

// Runs a candidate whose handler has one followup.
inline int Run_one(Algo_harness& h, Candidate_item* c, Algo_followup& f) {
    Algo_followup unused;
    return h.Run(c, f, unused);
}

// Gives back the file-system nodes a followup handed over.
inline void Release_nodes(Algo_harness& h, Algo_followup& f) {
    if (f.cooloff_element) h.Algo().Fs()->Release_node(f.cooloff_element);
    f.cooloff_element = nullptr;
    for (OS_file_system_node* n : f.cooloff_children) h.Algo().Fs()->Release_node(n);
    f.cooloff_children.clear();
}

}  // namespace local_change
