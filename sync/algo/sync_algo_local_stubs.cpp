// Placeholders of the local-change handlers until they are written: each
// logs that it is not built and refuses the candidate.
#include "candidates.h"
#include "sync_algo.h"

namespace {

// The fixed error code is the return value, so a handler can log and fail in one return statement.
int Not_built(Sync_logger* logger, const char* name) {
    SYNC_LOG(logger, SYNC_LOG_ERROR) << name << ": not built";
    return ALGO_ERR_INVALID;
}

}  // namespace

int Sync_algo::Process_locl_new_node(Candidate_item*, Algo_followup& followup, Algo_followup& remove_followup) {
    // Both followups are written although the call fails, so one reused from an earlier candidate
    // can't carry its old action along. Only action is reset; recid and resp_flag keep what they
    // held.
    followup.action = SA_NOP;
    remove_followup.action = SA_NOP;
    return Not_built(Logger(), "Sync_algo::Process_locl_new_node");
}

int Sync_algo::Process_locl_mod_node(Candidate_item*, Algo_followup& followup) {
    followup.action = SA_NOP;
    return Not_built(Logger(), "Sync_algo::Process_locl_mod_node");
}

// The candidate is never read, so a null pointer gets the same error.
int Sync_algo::Process_locl_del_node(Candidate_item*, Algo_followup& followup) {
    followup.action = SA_NOP;
    return Not_built(Logger(), "Sync_algo::Process_locl_del_node");
}

int Sync_algo::Process_locl_mv_node(Candidate_item*, Algo_followup& followup, Algo_followup& remove_followup) {
    followup.action = SA_NOP;
    remove_followup.action = SA_NOP;
    // The name is plain text, to be changed by hand if the method is renamed.
    return Not_built(Logger(), "Sync_algo::Process_locl_mv_node");
}
