// The settle test of the cool-off timeline: whether a local file that
// changed has stopped changing long enough to be checksummed. While it has
// not, the snapshot record follows what the file shows; elements that can
// no longer settle are given up with their file error set.
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_cool_off_item.h"
#include "sync_file_helpers.h"
#include "tvplatform/tv_log.h"

using namespace Algo_local;

namespace {

// Decides when a queued local file may leave the cool-off wait. The item's method takes the
// algorithm's mutex and hands its node to the algorithm's test, which takes no lock of its own.
// That test finds the snapshot record by id, looks at the disk under the record's path and
// compares mtime and size with the record's pending content. A difference restarts the wait and is
// written back to the record, so each call builds on what the one before it stored.
const char* const kSettle = "Sync_algo::Is_cooled_off";
const char* const kItem = "Sync_cool_off_item::Is_cooled_off";

// These are the states in which an element may still be waited for. For any other, the caller
// gives the element up with an error and leaves the record as it is.
bool Settle_state(uint32_t state) {
    switch (state) {
    case W_META_RESP_UP_W_CSUM:
    case W_META_RESP_RM_W_CSUM:
    case W_CONT_REQ_W_CSUM:
    case W_CSUM:
    case W_CSUM_PEND_PEER_CONT_REQ:
    case SS_ERROR:
    case SS_CONFLICT:
    case SS_POTENTIAL_CONFLICT: return true;
    default: return false;
    }
}

}  // namespace

// The item holds a reference to its node for as long as it lives and gives it back here.
Sync_cool_off_item::~Sync_cool_off_item() { OS_file_system_node::Release(node); }

// An item without algorithm or node answers true, since waiting longer could not change the
// result.
bool Sync_cool_off_item::Is_cooled_off() {
    if (!algo || !node) {
        if (tv_log_get_level() >= 1) tv_log_dbg("%s: item has null pointers", kItem);
        return true;
    }
    Scoped_mutex lock(algo->Mutex());
    const bool settled = algo->Is_cooled_off(node);
    TV_IGNORE_RESULT(lock.Release(), "releasing a mutex this thread holds cannot fail");
    if (tv_log_get_level() >= 1)
        tv_log_dbg("%s: path(%s) %s cooled off", kItem, node->full_path.c_str(), settled ? "has" : "has not");
    return settled;
}

// True means that the wait is over, not that the file is ready: a vanished record, a lost file and
// an exceeded maximum end it too. Read element->file_error to tell an abandoned element from a
// settled one. The element's paths may also be rewritten here.
bool Sync_algo::Is_cooled_off(OS_file_system_node* element) {
    Sync_logger* log = Logger();
    Snap_file_system* snap = Snap();
    if (!element) return true;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": Called with ofn = " << Node_text{element};
    Snap_file_system_node* r = snap->Find_node_by_locl_rec_id(element->record_id);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": ssfsn (recid=" << element->record_id << "): " << Record{r};
    if (!r || r->state == SS_NIL) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle
                                      << ": record of cooloff element is absent in DB. May be parent/grandparent "
                                         "directories got deleted. Return true";
        snap->Release_node(r);
        return true;
    }
    if (r->tobe_deleted) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": record of cooloff element is marked for deletion, and is in "
                                      << State{r->state} << ". Return true";
        snap->Release_node(r);
        return true;
    }
    if (r->nodeid != element->id && !Trust_paths())
        SYNC_LOG(log, SYNC_LOG_ERROR) << kSettle << ": ss record and ofn have different ids";
    // Set_state below may replace the state, while Commit_record needs the one the record had on
    // entry.
    const uint8_t before = r->state;
    if (!Settle_state(before)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kSettle << ": Snapshot in unexpected state " << State{before};
        element->file_error = SYNC_FILE_COOLOFF_ERROR;
        snap->Release_node(r);
        return true;
    }

    // The record's path is used because the element may still carry the one from before a rename.
    OS_file_system_node* node = Find_os_node(r->f_meta.path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": ofn (from ss meta path) = " << Node_text{node};
    const int64_t now = calendar_clock_ ? calendar_clock_() : (node ? node->stat_time : 0);
    Sync_content pending = r->p_cont;
    // The timestamp moves with every change seen, the start does not. If both moved, a file that
    // changes before each look would never reach the cool-off maximum.
    if (pending.cooloff_start == 0) pending.cooloff_start = pending.timestamp;

    // Another file may have taken the path, so the ids must match unless paths are trusted; even
    // then an id of 0 counts as not found.
    const bool located = node && node->id != 0 && (node->id == element->id || Trust_paths());
    if (!located) {
        if (node) fs_->Release_node(node);
        // In a continuous session the file may come back, but not for ever:
        // an element whose file stays lost is given up after the cool-off
        // maximum (an hour without one).
        const int64_t limit = cooloff_max_ > 0 ? cooloff_max_ : LOST_ELEMENT_LIMIT;
        // With a start of 1000 and a limit of 600, the element still waits at 1599 and is given up
        // at 1600. Without a known start this stays false.
        const bool lost_too_long = pending.cooloff_start > 0 && now - pending.cooloff_start >= limit;
        if (Continuous() && !lost_too_long) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": Actual path of cooloff element cannot "
                                          << "be located. Returning false";
            snap->Release_node(r);
            return false;
        }
        SYNC_LOG(log, SYNC_LOG_ERROR) << kSettle << ": Actual path of cooloff element cannot "
                                      << "be located. Mark error and return true";
        element->file_error = SYNC_FILE_COOLOFF_ERROR;
        Set_state(r, SS_ERROR);
        if (Commit_record(before, r) != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kSettle << ": Failed to commit record";
        snap->Release_node(r);
        return true;
    }

    const std::string record_path = Fs_path(r->f_meta.path);
    // Done before the settle test, so that an element reported as settled names the file's present
    // place.
    if (element->relative_path != record_path) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": Node changed path from (" << element->relative_path << ") to ("
                                      << record_path << "). Updating cooloff item";
        element->relative_path = record_path;
        element->full_path = Local_path(r->f_meta.path);
    }

    SYNC_LOG(log, SYNC_LOG_NORMAL) << kSettle << ": path=" << r->f_meta.path << " ssMT=" << pending.mtime
                                   << " osMT=" << node->mtime << " ssSZ=" << pending.size << " osSZ=" << node->size
                                   << " ssTS=" << pending.timestamp << " now=" << now;
    bool settled;
    // The test is for equality, so an mtime that was set back counts as a change too.
    if (node->mtime == pending.mtime && node->size == pending.size) {
        const int64_t waited = now - pending.timestamp;
        // With a cool-off of 10 and a timestamp of 1000, 1009 is too early and 1010 settles. A
        // clock behind the timestamp gives a negative wait, which also counts as too early.
        if (waited < 0 || waited < cooloff_) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": Cooloff time has not passed";
            settled = false;
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": mtime hasn't changed during cooloff period";
            if (Commit_record(before, r) != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kSettle << ": Failed to commit record";
            settled = true;
        }
    } else if (cooloff_max_ != 0 && now - pending.cooloff_start >= cooloff_max_) {
        // Reached only if the file differs again at this look; an unchanged file is judged by the
        // cool-off alone. With a maximum of 300 and a start of 1000, a change found at 1300 ends
        // the wait, even if the last one was stored at 1200.
        SYNC_LOG(log, SYNC_LOG_NORMAL) << kSettle << ": Cooloff for " << r->f_meta.path
                                       << " exceeded cooloff maximum of " << cooloff_max_
                                       << " seconds, skipping sync for item";
        element->file_error = SYNC_FILE_COOLOFF_MAX_TIME;
        settled = true;
    } else {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kSettle << ": mtime changed. Updating cooloff item "
                                      << "as well as db record";
        // The next call compares against these values, so the file must show them unchanged for a
        // full cool-off counted from now.
        pending.mtime = node->mtime;
        pending.mtime_ns = node->mtime_ns;
        pending.size = node->size;
        pending.timestamp = now;
        r->Set_p_content(pending);
        r->Set_f_content(pending);
        // Not a column: carried by the cached record itself.
        r->p_cont.cooloff_start = pending.cooloff_start;
        if (Commit_record(before, r) != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kSettle << ": Failed to commit record";
        settled = false;
    }
    fs_->Release_node(node);
    snap->Release_node(r);
    return settled;
}
