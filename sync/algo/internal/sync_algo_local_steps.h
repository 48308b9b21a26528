// Steps that the handlers of local changes share: the printers their log
// lines use, the look-up of a candidate's record, the removal of an older record of another node that a created
// or moved node replaces, and the state table of that removal.
//
// Thread rule: called from the handlers only, under the algorithm's mutex.
#pragma once

#include <cstdint>
#include <ostream>

#include "sdr.h"
#include "sync_algo.h"

class Candidate_item;
class OS_file_system_node;

namespace Algo_local {

// "<state name>" of a record state, for "<<".
struct State {
    int32_t value;
};
std::ostream& operator<<(std::ostream& out, State s);

// The record's dump ("{EMPTY}" for an empty one, "NULL" for none).
struct Record {
    const Sdr* record;
};
std::ostream& operator<<(std::ostream& out, Record r);

// A local node's dump ("NULL" for none).
struct Node_text {
    const OS_file_system_node* node;
};
std::ostream& operator<<(std::ostream& out, Node_text n);

// Whether the node's state could not be read here because this side is kept
// out (a folder above it shut for a while): it is not known to be gone or
// changed, and a peer's request on it is answered as an error.
bool Kept_out(const OS_file_system_node* node);

// A folder mode that keeps its owner from listing it (no read or no search
// permission for the owner): the folder is shut, not given a new mode.
bool Shut_folder_mode(uint32_t mode);

// The candidate's dump.
struct Candidate {
    const Candidate_item* candidate;
};
std::ostream& operator<<(std::ostream& out, Candidate c);

// Whether a record state is one of the 25 known ones.
inline bool Known_state(uint32_t state) { return state <= SS_HALF_CONFLICT; }

// The record found at the path of a created node or a move's destination
// belongs to another node and holds a file: it goes toward removal. Moves the
// record by the replace table (logging under handler), fills the removal
// followup (SA_PROCEED, SMSG_FLAG_REMOVE, the record's file-system metadata
// as old_meta) and commits the record with the state it had; a failed commit
// is logged and turns the removal followup back to SA_NOP.
void Replace_older_record(Sync_algo& algo, const char* handler, Sdr* record, const Candidate_item* candidate,
                          Algo_followup& removal);

// The record a modification or move candidate names: by its record id when
// the scan found it (an empty record when the candidate carries none or the
// record is marked for deletion), else the live record at its path. Null,
// after logging under handler, when the look-up failed.
Snap_file_system_node* Candidate_record(Sync_algo& algo, const char* handler, const Candidate_item* c);

// The record of a node the peer is to create: W_META_RESP_CR with pending
// as the metadata asked for and the fetched metadata, no confirmed metadata,
// and the request number of the candidate that asked.
void Await_creation(Sync_algo& algo, Sdr* record, const Sync_meta& pending, uint32_t request_no);

// Whether the replace check applies to the record found at a path that a
// node with node_id now holds.
bool Replaces_older_record(const Sync_algo& algo, const Sdr& record, uint64_t node_id);

}  // namespace Algo_local
