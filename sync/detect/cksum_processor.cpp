/*
 * Computes the checksums of a session's files on pool threads and hands the finished nodes back
 * through a done list. Add() queues an item, Run() takes it on the processor's own thread and
 * submits it as a job, and Do_cksum() digests the file and passes the node to Finish(), from where
 * Get_next() collects it. With checksums turned off, Add() fills in a substitute and goes straight
 * to Finish(). Each job holds a reference to the processor and is counted in jobs_out_, so that
 * Detach() can wait for the jobs before the session goes. Where owner_mutex_ and done_mutex_ are
 * both needed, owner_mutex_ is taken first.
 */
#include "cksum_processor.h"

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "cool_off.h"
#include "os_file_system.h"
#include "sync_algo.h"
#include "sync_engine.h"
#include "sync_file_helpers.h"
#include "sync_result_codes.h"
#include "sync_session_base.h"
#include "sync_validate.h"
#include "thread_pool.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_sem.h"
#include "tvplatform/tv_thread.h"

namespace {

// The longest checksum setting that is looked at.
constexpr size_t SPEC_MAX = 127;
// Runtime codes of a failed open or read.
constexpr tv_err_t OPEN_NOT_PERMITTED = TV_EPERM;
constexpr tv_err_t OPEN_ACCESS_DENIED = TV_EACCES;
constexpr tv_err_t OPEN_NOT_FOUND = TV_ENOENT;
constexpr tv_err_t OPEN_PATH_NOT_FOUND = TV_ESRCH;
constexpr tv_err_t OPEN_SHARING_VIOLATION = 32;

// Digest indexes of Sync_digest_by_index.
constexpr int DIGEST_MD4 = 0;
constexpr int DIGEST_MD5 = 1;
constexpr int DIGEST_SHA1 = 2;

const char* Algorithm_name(int algorithm) {
    switch (algorithm) {
    case Cksum_processor::ALGO_SHA1: return "SHA1";
    case Cksum_processor::ALGO_MD4: return "MD4";
    case Cksum_processor::ALGO_MD5: return "MD5";
    case Cksum_processor::ALGO_NONE: return "None";
    default: return "Err!";
    }
}

// Decides only whether Parse_spec() logs a notice. The text must already be in lower case and
// match a whole name.
bool Known_spec(const std::string& text) {
    static const char* const names[] = {"sha1", "sha1-sparse", "md5", "md5-sparse", "md4", "md4-sparse"};
    for (const char* name : names)
        if (text == name) return true;
    return false;
}

// The copy comes from strdup(), so it has to be released with free().
char* Cksum_dup(const std::string& text) { return strdup(text.c_str()); }

tv_err_t Runtime_open(const std::string& path, tv_handle* handle, int flags) {
    return tv_file_open(path.c_str(), handle, flags);
}

// Whether the runtime's open takes sharing modes and so can fail because
// another process holds the file: not on POSIX systems (no mandatory locks),
// where the checksum-off path's test open would find nothing.
#ifdef _WIN32
constexpr bool kRuntimeOpenShares = true;
#else
constexpr bool kRuntimeOpenShares = false;
#endif

}  // namespace

Cksum_processor::Cksum_processor(const std::string& logger_name, const std::string& spec, Sync_session_base* session)
    : logger_(logger_name), session_(session), open_(Runtime_open), test_open_(kRuntimeOpenShares) {
    // The creator's reference. Run() adds one more for each job, given back when the job ends, is
    // dropped or is refused.
    Add_ref();
    Parse_spec(spec.empty() ? std::string(DEFAULT_SPEC) : spec);
    // The settings are copied once, so jobs need not ask the session for them, which may be gone
    // by then. Later changes of the parameters have no effect on this processor.
    if (session_) {
        restore_access_time_ = session_->Get_param("preserve_access_time") == "1";
        mtime_in_substitute_ = session_->Get_param("preserve_modification_time") == "1";
    }
}

Cksum_processor::~Cksum_processor() {
    // Stopping comes first, so that Run() is not still taking items while the lists are emptied.
    TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    if (Count() != 0) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "~Cksum_processor() there are outstanding checksums";
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        for (Event_item* item : pending_) Discard(item);
        pending_.clear();
    }
    std::deque<OS_file_system_node*> done;
    {
        std::lock_guard<std::mutex> guard(done_mutex_);
        // The list is swapped out and its nodes dropped without done_mutex_. Drop() takes
        // owner_mutex_, and Finish() takes done_mutex_ while holding that one, so dropping under
        // done_mutex_ would reverse the lock order and could deadlock.
        done.swap(done_);
    }
    for (OS_file_system_node* node : done) Drop(node);
}

void Cksum_processor::Parse_spec(const std::string& spec) {
    std::string text = spec.substr(0, SPEC_MAX);
    // Lowers only ASCII letters, so the outcome does not depend on the locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (text == "none") {
        algorithm_ = ALGO_NONE;
        type_ = TYPE_NONE;
        // Add() goes by this flag and not by algorithm_, so setting it is what turns the digests
        // off.
        Sync_no_checksum = 1;
    } else {
        // The names are searched for within the text and SHA-1 is the fallback. "MD5-Sparse" is
        // lowered first and gives ALGO_MD5 with TYPE_SPARSE; "sha256" contains neither name and
        // gives ALGO_SHA1 with TYPE_FULL.
        algorithm_ = text.find("md5") != std::string::npos   ? ALGO_MD5
                     : text.find("md4") != std::string::npos ? ALGO_MD4
                                                             : ALGO_SHA1;
        type_ = text.find("-sparse") != std::string::npos ? TYPE_SPARSE : TYPE_FULL;
        // Both peers digest an unknown name (such as sha256) the same way.
        if (!Known_spec(text))
            SYNC_LOG(&logger_, SYNC_LOG_NORMAL)
                << "Checksum " << text << " is not supported; SHA-1 of the whole file is computed instead";
    }
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Checksum algo=" << Algorithm_name(algorithm_)
                                       << " type=" << (type_ == TYPE_SPARSE ? "sparse" : "full");
}

void Cksum_processor::Set_report_identity(const std::string& pair_id, const std::string& session_id,
                                          const std::string& pair_name) {
    pair_id_ = pair_id;
    session_id_ = session_id;
    pair_name_ = pair_name;
}

// Joins both numbers in decimal, each padded to at least 16 digits: size 1234 with time 0 gives
// 0000000000001234 followed by 16 zeros. A larger number widens its half, up to 20 digits, so the
// text needs at most 41 bytes with its terminator and fits the buffer.
std::string Cksum_processor::Substitute_checksum(uint64_t size, int64_t mtime) {
    char text[48];
    std::snprintf(text, sizeof text, "%016llu%016llu", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(mtime));
    return text;
}

// Turns a runtime code into the file error kept in the node. Whatever is not a known failure to
// open, such as a failed read or a missing digest, becomes the general checksum error.
int32_t Cksum_processor::File_error_of(tv_err_t code) {
    switch (code) {
    case OPEN_NOT_PERMITTED:
    case OPEN_ACCESS_DENIED: return SYNC_FILE_ACCESS_DENIED;
    case OPEN_NOT_FOUND:
    case OPEN_PATH_NOT_FOUND: return SYNC_FILE_INVALID_PATH;
    case OPEN_SHARING_VIOLATION: return SYNC_FILE_SHARING_VIOLATION;
    default: return SYNC_FILE_CHECKSUM_ERROR;
    }
}

// The caller opens and closes the handle. Any algorithm other than MD4 and MD5 is digested as
// SHA-1, and any type other than TYPE_FULL as sparse. On failure hex is left as it was; on success
// it is in upper case.
tv_err_t Cksum_processor::Digest_file(tv_handle* file, int algorithm, int type, std::string& hex) {
    const int index = algorithm == ALGO_MD4 ? DIGEST_MD4 : algorithm == ALGO_MD5 ? DIGEST_MD5 : DIGEST_SHA1;
    // MD4 needs the TLS library's legacy provider; without it there is no
    // digest to compute.
    const EVP_MD* md = Sync_digest_by_index(index);
    if (!md) return TV_EHASHSUM;
    tv_digest_result result;
    const tv_err_t rc =
        evpsum(file, md, &result, type == TYPE_FULL ? TV_EVPSUM_FULL : TV_EVPSUM_SPARSE, 0, TV_EVPSUM_TO_END);
    if (rc != TV_OK) return rc;
    hex = result.hex;
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return TV_OK;
}

// Takes the node out of its item before deleting the item, because the node has to go through
// Drop(). Items of another type carry no node here and are just deleted.
void Cksum_processor::Discard(Event_item* item) {
    auto* element = dynamic_cast<Sync_cool_off_item*>(item);
    OS_file_system_node* node = element ? element->Take_node() : nullptr;
    delete item;
    Drop(node);
}

// The lock covers both the look at detached_ and the release, so Detach() cannot finish in between
// and leave the node with a file system that is gone. Callers must not hold owner_mutex_, which is
// not recursive.
void Cksum_processor::Drop(OS_file_system_node* node) {
    if (!node) return;
    std::lock_guard<std::mutex> owner(owner_mutex_);
    // Detached: the file system the node came from is gone.
    if (detached_) node->fs = nullptr;
    OS_file_system_node::Release(node);
}

// Wakes both kinds of waiter: Detach(), which waits for jobs_out_ to reach 0, and Back_off(),
// which waits for jobs_ended_ to move.
void Cksum_processor::Job_ended() {
    std::lock_guard<std::mutex> owner(owner_mutex_);
    --jobs_out_;
    ++jobs_ended_;
    owner_cond_.notify_all();
}

uint64_t Cksum_processor::Jobs_ended() {
    std::lock_guard<std::mutex> owner(owner_mutex_);
    return jobs_ended_;
}

// Waits until a job has ended, a stop is requested or the bound passes. If ended_before is 5 and a
// job has since raised the counter to 6, the condition already holds and there is no wait at all.
void Cksum_processor::Back_off(uint64_t ended_before) {
    std::unique_lock<std::mutex> owner(owner_mutex_);
    // A job of this processor that ended since the refused submission took
    // its place off the pool's queue; a full queue of other sessions' jobs
    // only the bound ends.
    TV_IGNORE_RESULT(owner_cond_.wait_for(owner, std::chrono::milliseconds(busy_backoff_ms_),
                                          [&] { return jobs_ended_ != ended_before || stop_requested.load(); }),
                     "the bound passing only means the submission is retried");
}

int Cksum_processor::Jobs_out() {
    std::lock_guard<std::mutex> owner(owner_mutex_);
    return jobs_out_;
}

// Cuts the processor off from its session and returns whether every job ended within the bound.
// After false, jobs may still be running, but they no longer reach the session: Report() finds no
// sink, and Finish() drops the node with its file system pointer cleared.
bool Cksum_processor::Detach(unsigned bound_ms) {
    TV_IGNORE_RESULT(Stop(), "a processor that was never started has nothing to stop; the jobs are waited for below");
    // What waits here still has its file system: given back while it does.
    std::deque<Event_item*> pending;
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        pending.swap(pending_);
    }
    for (Event_item* item : pending) Discard(item);
    std::deque<OS_file_system_node*> done;
    {
        std::lock_guard<std::mutex> guard(done_mutex_);
        done.swap(done_);
    }
    for (OS_file_system_node* node : done) Drop(node);

    std::unique_lock<std::mutex> owner(owner_mutex_);
    const bool all_ended =
        owner_cond_.wait_for(owner, std::chrono::milliseconds(bound_ms), [this] { return jobs_out_ == 0; });
    // Still under the lock that the wait took back, so a job in Report() or Finish() sees the
    // processor either wholly attached or wholly detached.
    detached_ = true;
    session_ = nullptr;
    if (!all_ended)
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Detach(): " << jobs_out_ << " checksum(s) still running; "
                                            << "their results are dropped";
    return all_ended;
}

void Cksum_processor::Publish_pending() {
    Sync_stats_base* stats = session_ ? session_->Stats() : nullptr;
    if (!stats) return;
    size_t length;
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        length = pending_.size();
    }
    stats->Set_cksum_pending_length(length);
}

size_t Cksum_processor::Done_count() {
    std::lock_guard<std::mutex> guard(done_mutex_);
    return done_.size();
}

size_t Cksum_processor::Pending_count() {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    return pending_.size();
}

// Puts a node on the done list, after which it may be taken by another thread; the caller must not
// touch it again. owner_mutex_ is held to the end so that Detach() cannot clear session_ while its
// statistics are in use.
void Cksum_processor::Finish(OS_file_system_node* node, bool count_done) {
    std::unique_lock<std::mutex> owner(owner_mutex_);
    if (detached_) {
        // Nobody takes the result any more.
        owner.unlock();
        // The lock is released first because Drop() takes it itself.
        Drop(node);
        return;
    }
    size_t length;
    {
        std::lock_guard<std::mutex> guard(done_mutex_);
        // Set before the node enters the list, since afterwards it belongs to whoever takes it.
        node->place = EVI_CKSUM_RDY;
        done_.push_back(node);
        length = done_.size();
    }
    Sync_stats_base* stats = session_ ? session_->Stats() : nullptr;
    if (stats) {
        stats->Set_cksum_done_length(length);
        if (count_done) stats->Count_cksum_done();
    }
    // Runs with owner_mutex_ held, so nothing it calls on this thread may take that lock.
    if (length > 0) Signal();
}

// Takes over the item. An item that carries no node is queued even when checksums are off, and
// Do_cksum() then logs and discards it.
int Cksum_processor::Add(Event_item* item) {
    Sync_cool_off_item* element = dynamic_cast<Sync_cool_off_item*>(item);
    OS_file_system_node* node = element ? element->node : nullptr;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Add: file=" << (node ? node->relative_path : std::string("unknown"));
    if (Sync_no_checksum && node) {
        element->Take_node();
        delete element;
        // The time counts only if modification times are preserved. Otherwise two copies of the
        // same size but with different times would get different substitutes, so 0 is used.
        node->checksum = Substitute_checksum(node->size, mtime_in_substitute_ ? node->mtime : 0);
        // The test open looks for just one thing, another process holding the file. Other failures
        // to open are left unrecorded here, and the substitute stays in the node in either case.
        if (test_open_ && node->fs && node->fs->Is_local_docroot()) {
            tv_handle handle;
            TV_IGNORE_RESULT(tv_handle_init(&handle), "fails only for a null argument, never passed here");
            const tv_err_t rc = open_(node->full_path, &handle, READ_OPEN_FLAGS);
            if (rc == TV_OK)
                TV_IGNORE_RESULT(tv_handle_close(&handle),
                                 "closing a handle only read from, or on clean-up: nothing to recover");
            else if (rc == OPEN_SHARING_VIOLATION)
                node->file_error = SYNC_FILE_SHARING_VIOLATION;
        }
        // False because no digest was computed, so the count of finished checksums does not move.
        Finish(node, false);
    } else {
        {
            std::lock_guard<std::mutex> guard(pending_mutex_);
            pending_.push_back(item);
        }
        pending_cond_.notify_one();
    }
    Sync_stats_base* stats = session_ ? session_->Stats() : nullptr;
    if (stats) stats->Count_cksum_add();
    Publish_pending();
    return 0;
}

// Never waits: with nothing finished it returns ERR_EMPTY and leaves the output null. On success
// the node is off the list and belongs to the caller.
int Cksum_processor::Get_next(Event_item** out) {
    if (!out) return SYNC_ERR_INVALID_ARG;
    *out = nullptr;
    size_t length;
    {
        std::lock_guard<std::mutex> guard(done_mutex_);
        if (done_.empty()) return ERR_EMPTY;
        *out = done_.front();
        done_.pop_front();
        length = done_.size();
        SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Get: " << [&] {
            std::ostringstream text;
            Print_event_item(text, **out);
            return text.str();
        }();
    }
    Sync_stats_base* stats = session_ ? session_->Stats() : nullptr;
    if (stats) stats->Set_cksum_done_length(length);
    return 0;
}

// Tells the session that a checksum has started or finished, if the session takes such reports.
// The checksum text is filled only for a finished file without an error, and the result name only
// for a finished one; otherwise they are empty strings, not null. The sink is called under
// owner_mutex_, which keeps the session from being detached meanwhile.
void Cksum_processor::Report(int32_t event, const OS_file_system_node* node, bool finished) {
    std::lock_guard<std::mutex> owner(owner_mutex_);
    Sync_result_sink* sink = detached_ ? nullptr : dynamic_cast<Sync_result_sink*>(session_);
    if (!sink) return;
    auto* info = new Sync_file_cksum_info{};
    info->path = Cksum_dup(node->relative_path);
    info->nid = node->id;
    info->timestamp = static_cast<uint64_t>(std::time(nullptr));
    info->checksum = Cksum_dup(finished && node->file_error == 0 ? node->checksum : std::string());
    info->result = Cksum_dup(finished ? File_error_name(node->file_error) : std::string());
    sink->Update_transfer_counters(
        event, new File_report_data(nullptr, pair_id_.c_str(), session_id_.c_str(), pair_name_.c_str(), info));
}

// Runs on a pool thread and takes over the item. Once the node is out, each path ends in exactly
// one of two ways: Finish() hands it on, with a checksum or an error, or Drop() releases it
// because a stop was requested.
void Cksum_processor::Do_cksum(Event_item* item) {
    Sync_cool_off_item* element = dynamic_cast<Sync_cool_off_item*>(item);
    if (!element) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Do_cksum(): invalid Sync_cool_off_item pointer";
        delete item;
        return;
    }
    OS_file_system_node* node = element->Take_node();
    delete element;
    if (!node) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Invalid Event_item pointer";
        return;
    }
    if (node->file_error != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Do_cksum(): Error " << node->file_error << " observed "
                                           << "in osfsn passed to checksummer. Return without cksum";
        // The node is handed on and not dropped, so that whoever collects it sees the earlier
        // error.
        Finish(node, false);
        return;
    }
    // Checked before the start report, so a job given up here leaves no report of a start without
    // a finish.
    if (stop_requested.load()) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "End condition noticed at start of cksum computation";
        Drop(node);
        return;
    }
    node->place = EVI_CKSUM_PROCES;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Starting checksum on (" << node->full_path << ")";
    Report(SYNC_EVENT_FILE_CKSUM_START, node, false);

    tv_handle handle;
    TV_IGNORE_RESULT(tv_handle_init(&handle), "fails only for a null argument, never passed here");
    tv_err_t rc = open_(node->full_path, &handle, READ_OPEN_FLAGS);
    std::string hex;
    if (rc == TV_OK) {
        rc = Digest_file(&handle, algorithm_, type_, hex);
        TV_IGNORE_RESULT(tv_handle_close(&handle),
                         "closing a handle only read from, or on clean-up: nothing to recover");
    }
    if (rc == TV_OK) {
        node->checksum = hex;
    } else {
        // The checksum field stays untouched on failure, so file_error is what tells the collector
        // that there is no new digest.
        node->file_error = File_error_of(rc);
        char text[128];
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Do_cksum(): Failed for (" << node->full_path << "), "
                                           << ", err = " << tv_err_desc(rc, text, sizeof text);
    }
    // Has to follow the block above, because the report reads the checksum and the error from the
    // node.
    Report(SYNC_EVENT_FILE_CKSUM_FINISHED, node, true);
    // Reading the file for its checksum is no access of the user's.
    if (restore_access_time_) OS_file_system_node::Restore_access_time(node);

    if (stop_requested.load()) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "End condition noticed at end of cksum computation";
        Drop(node);
        return;
    }
    // A failed digest also arrives here and is counted as done. The log line after it uses the
    // list size and not the node, which another thread may already own.
    Finish(node, true);
    SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Do_cksum(): at end, done-list size = " << Done_count()
                                       << ", Refcount = " << Count();
}

// The order is fixed. The node is dealt with before the job counts as ended, so a Detach() that
// saw all jobs end leaves none of them still working on a file. Release() follows Job_ended()
// because it may give up the last reference, after which the processor must not be touched.
void Cksum_processor::Job_main(void* arg) {
    Job* job = static_cast<Job*>(arg);
    job->processor->Do_cksum(job->item);
    job->processor->Job_ended();
    job->processor->Release();
    delete job;
}

// The counterpart of Job_main() for a job that is discarded without being run: no digest, but the
// same count and reference are given back, so that Detach() does not wait for it.
void Cksum_processor::Job_dropped(void* arg) {
    Job* job = static_cast<Job*>(arg);
    job->processor->Discard(job->item);
    job->processor->Job_ended();
    job->processor->Release();
    delete job;
}

void Cksum_processor::Wake() {
    // Each lock orders its notice after a waiter's last look at the flag:
    // the wait for work, then the back-off.
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        pending_cond_.notify_all();
    }
    std::lock_guard<std::mutex> owner(owner_mutex_);
    owner_cond_.notify_all();
}

void Cksum_processor::Run() {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Cksum_processor thread starting...";
    if (start_gate_) TV_IGNORE_RESULT(tv_sem_post(start_gate_), "waking waiters on a live object cannot fail");
    while (!stop_requested.load()) {
        // Looked up in each round. A missing pool is treated below like a full one: the item goes
        // back and is tried again later.
        Thread_pool* pool = pool_ ? pool_ : Thread_pool::Get_or_create();
        Event_item* item = nullptr;
        {
            std::unique_lock<std::mutex> lock(pending_mutex_);
            SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Run(): @start iteration size = " << pending_.size();
            if (!pending_.empty()) {
                SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Run(): popped item without wait";
            } else {
                // The loop checks the list again after each wake-up, since a condition variable
                // may wake without a notice.
                while (pending_.empty() && !stop_requested.load()) {
                    SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Run(): About to wait";
                    pending_cond_.wait(lock);
                }
                if (stop_requested.load()) {
                    SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Run(): end condition set";
                    break;
                }
                SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Run(): popped item after wait";
            }
            item = pending_.front();
            pending_.pop_front();
        }
        if (stop_requested.load()) {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): coming out of loop as end is set";
            // The item has already left pending_, so neither Detach() nor the destructor would
            // find it there; it has to be released here.
            Discard(item);
            break;
        }
        Job* job = new Job{this, item};
        // Read before the submission, so that a job ending between a refusal
        // and the back-off still cuts the back-off short.
        const uint64_t ended_before = Jobs_ended();
        // The reference and the count are taken before the submission because the job may run to
        // its end before Submit_job() returns. Taken afterwards, the count could drop below zero,
        // and the job could give back a reference not yet added.
        Add_ref();
        {
            std::lock_guard<std::mutex> owner(owner_mutex_);
            ++jobs_out_;
        }
        // Only SYNC_ERR_NOT_YET means the job was refused and is still ours. After any other
        // answer the job must not be touched, as a pool thread may already have deleted it.
        if (!pool ||
            pool->Submit_job(&Cksum_processor::Job_main, job, &Cksum_processor::Job_dropped) == SYNC_ERR_NOT_YET) {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): Submit_job failed: delay";
            {
                // Never out: not counted as ended, which would end the back-off.
                std::lock_guard<std::mutex> owner(owner_mutex_);
                --jobs_out_;
                owner_cond_.notify_all();  // a Detach waiting for none out
            }
            Release();
            delete job;
            {
                std::lock_guard<std::mutex> guard(pending_mutex_);
                // Back at the front, so a refused item keeps its turn ahead of those added since.
                // Only the job wrapper was deleted, not the item.
                pending_.push_front(item);
            }
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "sleep due to cksum busy, " << busy_backoff_ms_ << "ms";
            Back_off(ended_before);
        }
        SYNC_LOG(&logger_, SYNC_LOG_TRACE)
            << "Run(): at end of iteration, list size = " << Pending_count() << ", Refcount = " << Count();
        // Published at the end of the round, when a refused item is back in the list and is
        // counted again.
        Publish_pending();
    }
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Cksum_processor thread finished.";
}
