// The checksum processor of a sync session: computes the content checksum
// of every local file that has come out of the cool-off timeline. The
// Consumer hands it cool-off elements; each becomes a job on the engine's
// shared worker pool, which stores the checksum text in the file's node and
// puts the node on the done list, from which the Consumer takes it. A
// session configured without checksums gets a substitute made from the
// file's size and modification time, without reading the file.
//
// Checksums are full (the whole file) or sparse (files above 5 MiB are
// sampled as 80 pieces of 64 KiB spread over the file), with SHA-1, MD5 or
// MD4 as the digest; the text is upper-case hexadecimal.
//
// The processor is reference-counted: the session holds the first
// reference, every job on the pool one more, so a job still running after
// the session let go keeps it alive; the last release deletes it. Before a
// session gives up its file system it detaches the processor: it waits, up
// to a bound, for the jobs still out, and from then on a job that ends late
// drops its node without its file system and reports nothing.
//
// Thread rule: Add and Get_next run on the Consumer's thread, Run on the
// processor's thread, Do_cksum on the pool's worker, Detach on the session's
// thread. The pending queue has its mutex and condition, the done list a
// second mutex, the count the reference base's own, the jobs-out count and
// the detached mark the owner mutex (whose condition also wakes a back-off
// when a job ends or the thread stops), which is held wherever a job reaches the
// session or its file system (never while a file is read) and may be
// followed by the done list's; no other two are held together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "event_item.h"
#include "ref_counted.h"
#include "sync_logger.h"
#include "thread_base.h"
#include "tvplatform/tv_file.h"

class OS_file_system_node;
class Sync_session_base;
class Thread_pool;
struct tv_sem;

class Cksum_processor : public Thread_base, public Event_item_container, public Ref_counted {
public:
    enum Algorithm_kind { ALGO_SHA1 = 1, ALGO_MD4 = 2, ALGO_MD5 = 3, ALGO_NONE = 4 };
    enum Type_kind { TYPE_SPARSE = 1, TYPE_FULL = 2, TYPE_NONE = 3 };

    // The open flags of checksum reads: read access, shared for reading and
    // writing.
    static constexpr int READ_OPEN_FLAGS = TV_FILE_READ | TV_FILE_SHARE_READ | TV_FILE_SHARE_WRITE;
    // The longest back-off while the pool's queue is full: the thread
    // retries as soon as one of its own jobs ends (which may have made
    // room), or after this bound when the queue is full of other sessions'
    // jobs.
    static constexpr unsigned long BUSY_BACKOFF_MS = 10;
    // The done list is empty.
    static constexpr int32_t ERR_EMPTY = 0xB022;  // 45090
    // The session's checksum when it sets none.
    static constexpr const char* DEFAULT_SPEC = "sha1-sparse";

    // The opener of checksum reads and of the test open (a seam: tests make
    // a path fail as if another process held it locked).
    using Open_fn = std::function<tv_err_t(const std::string& path, tv_handle* handle, int flags)>;

    // spec: the session's "checksum" parameter (empty: DEFAULT_SPEC).
    // "none" sets the engine-wide checksum-off switch. The count starts at 1,
    // the caller's reference. session may be null (no parameters, reports or
    // statistics).
    Cksum_processor(const std::string& logger_name, const std::string& spec, Sync_session_base* session);

    // 1 SHA-1, 2 MD4, 3 MD5, 4 none.
    int Algorithm() const { return algorithm_; }
    // 1 sparse, 2 full, 3 none.
    int Type() const { return type_; }

    // Takes a cool-off element (Sync_cool_off_item) over; always 0. With the
    // checksum-off switch set the node goes to the done list at once with
    // its substitute checksum.
    [[nodiscard]] int Add(Event_item* item) override;
    // 0 with the oldest finished node (the caller owns it); ERR_EMPTY with
    // *out null when the done list is empty; SYNC_ERR_INVALID_ARG for a null
    // out-pointer.
    [[nodiscard]] int Get_next(Event_item** out) override;
    virtual size_t Done_count();
    size_t Pending_count();
    // Computes one checksum; the pool's worker runs it. Owns the item.
    virtual void Do_cksum(Event_item* item);

    // The texts of the file reports: the session's two identity strings and
    // the pair name.
    void Set_report_identity(const std::string& pair_id, const std::string& session_id, const std::string& pair_name);
    // Posted once when the thread starts.
    void Set_start_gate(tv_sem* gate) { start_gate_ = gate; }
    // The pool jobs go to (null: the process-wide pool). Set before Start.
    void Set_pool(Thread_pool* pool) { pool_ = pool; }
    // The back-off's bound (a seam: tests set it long, so that only a job's
    // end can cut the wait short). Set before Start.
    void Set_busy_backoff_ms(unsigned long bound_ms) { busy_backoff_ms_ = bound_ms; }
    // A substituted opener may answer with a sharing violation: the test open
    // of the checksum-off path asks it from then on.
    void Set_open_function(Open_fn open) {
        open_ = std::move(open);
        test_open_ = true;
    }

    // Stops the thread, waits up to bound_ms for the jobs still out, then
    // cuts the processor off its session and file system: true when no job
    // was out any more. Nodes still on the done list are given back first.
    bool Detach(unsigned bound_ms);
    // Jobs handed to the pool that have not ended.
    int Jobs_out();

    // The checksum text of a file: upper-case hexadecimal of the digest over
    // the whole file (full) or its sampled pieces (sparse); 0 or the
    // runtime's code (TV_EHASHSUM when the digest is not available).
    [[nodiscard]] static tv_err_t Digest_file(tv_handle* file, int algorithm, int type, std::string& hex);
    // The substitute checksum: "%016llu%016llu" of size and mtime.
    static std::string Substitute_checksum(uint64_t size, int64_t mtime);
    // The node's file error for a failed open or digest.
    static int32_t File_error_of(tv_err_t code);

protected:
    // Only the last Release deletes the processor.
    ~Cksum_processor() override;
    void Run() override;
    void Wake() override;

private:
    struct Job {
        Cksum_processor* processor;
        Event_item* item;
    };
    static void Job_main(void* arg);
    // A job the pool will not run: its item is discarded and its reference
    // on the processor given back.
    static void Job_dropped(void* arg);
    // Parses the checksum setting into algorithm_ and type_.
    void Parse_spec(const std::string& spec);
    // Appends the node to the done list and wakes the Consumer.
    void Finish(OS_file_system_node* node, bool count_done);
    // Drops an item (and the node it carries) that will not be checksummed.
    void Discard(Event_item* item);
    // Gives a node back to its file system, or, once detached, frees it
    // without touching the file system that is gone.
    void Drop(OS_file_system_node* node);
    // A job has ended: one less out, one more ended; wakes a back-off.
    void Job_ended();
    // After the pool refused a job: waits until a job ended after
    // ended_before was read, the stop, or the back-off's bound.
    void Back_off(uint64_t ended_before);
    uint64_t Jobs_ended();
    void Report(int32_t event, const OS_file_system_node* node, bool finished);
    void Publish_pending();

    Sync_logger logger_;
    tv_sem* start_gate_ = nullptr;
    int algorithm_ = ALGO_SHA1;
    int type_ = TYPE_SPARSE;
    std::deque<Event_item*> pending_;
    std::mutex pending_mutex_;
    std::condition_variable pending_cond_;
    std::deque<OS_file_system_node*> done_;
    std::mutex done_mutex_;
    Sync_session_base* session_;
    std::string pair_id_, session_id_, pair_name_;
    bool restore_access_time_ = false;
    bool mtime_in_substitute_ = false;
    Thread_pool* pool_ = nullptr;
    Open_fn open_;
    // Whether the checksum-off path opens each file to see whether another
    // process holds it locked: only where an open can say so.
    bool test_open_;
    std::mutex owner_mutex_;
    std::condition_variable owner_cond_;
    int jobs_out_ = 0;
    uint64_t jobs_ended_ = 0;
    bool detached_ = false;
    unsigned long busy_backoff_ms_ = BUSY_BACKOFF_MS;
};
