// Directory change notifications in the shape the change monitor waits on:
// events (auto-reset, set by another thread or completed by a read), a
// recursive watch of one directory tree, a read that fills the caller's
// buffer with change records and completes an event, and a wait on several
// events with a time-out.
//
// Over inotify: every directory of the tree gets its own kernel watch; a
// directory that appears later is watched at once, and a directory created
// inside the tree is listed at once (its entries come as DW_ACTION_ADDED, as
// they may have been made before its watch existed). A rename inside one
// directory seen in one kernel read gives DW_ACTION_RENAMED_OLD_NAME and
// DW_ACTION_RENAMED_NEW_NAME next to each other in one completion; a move
// between two directories gives DW_ACTION_REMOVED and then DW_ACTION_ADDED;
// a move out of the tree DW_ACTION_REMOVED, into it DW_ACTION_ADDED. Content
// writes, attribute changes and a closed writer all give DW_ACTION_MODIFIED
// (repeats of one name next to each other are folded). A kernel queue
// overflow gives one completion with no records: the caller has lost changes
// and must look at the whole tree again.
//
// A read is completed inside dw_wait_any by the thread that waits on its
// event: the records are translated there, into the buffer given to
// dw_watch_read. Records that do not fit wait for the next read, which then
// completes at once; a rename pair is never split between two completions.
//
// Thread rule: dw_event_set may be called from any thread. A watch, its reads
// and the waits on its event belong to one thread at a time (the waiter);
// opening a watch on one thread and handing it to the waiter is fine.
#pragma once

#include <cstddef>
#include <cstdint>

// Record actions (the values the monitor's readers compare).
constexpr uint32_t DW_ACTION_ADDED = 1;
constexpr uint32_t DW_ACTION_REMOVED = 2;
constexpr uint32_t DW_ACTION_MODIFIED = 3;
constexpr uint32_t DW_ACTION_RENAMED_OLD_NAME = 4;
constexpr uint32_t DW_ACTION_RENAMED_NEW_NAME = 5;

// dw_wait_any's answers besides an index.
constexpr int DW_WAIT_TIMEOUT = -1;
constexpr int DW_WAIT_FAILED = -2;
// dw_wait_any's time-out that never ends.
constexpr int DW_INFINITE = -1;

// One change record in a read's buffer, 4-byte aligned. The name (relative
// to the watched directory, "/" between components, UTF-8, name_length bytes,
// followed by a terminating 0 that name_length does not count) starts right
// after the header. next_entry_offset is the distance to the next record, 0
// on the last one.
struct Dw_record {
    uint32_t next_entry_offset;
    uint32_t action;
    uint32_t name_length;
};

inline const char* dw_record_name(const Dw_record* rec) { return reinterpret_cast<const char*>(rec + 1); }

struct Dw_event;
struct Dw_watch;

// --- events ---
// 0, or the runtime's code of the failure (tv_err_t).
int dw_event_create(Dw_event** out);
// Signals the event; a waiter that takes it resets it.
void dw_event_set(Dw_event* ev);
// Null is ignored. A read pending on the event is forgotten.
void dw_event_destroy(Dw_event* ev);

// Waits until one of the first count events is signalled or its pending read
// completes, for at most timeout_ms (DW_INFINITE: no limit). Returns the
// lowest such index (and resets that event), DW_WAIT_TIMEOUT, or
// DW_WAIT_FAILED (null or too many events, a failed poll).
int dw_wait_any(Dw_event* const* events, unsigned count, int timeout_ms);

// --- watches ---
// Watches the directory tree at path. 0; TV_ENOENT (2) when the directory
// does not exist; TV_ENOTDIR (267) when it is no directory; another runtime
// code when it cannot be watched (no access, out of kernel watches).
int dw_watch_open(const char* path, Dw_watch** out);
// Ends the pending read and releases the kernel watches. Null is ignored.
void dw_watch_close(Dw_watch* w);
// Starts one read into buf (size bytes, 4-byte aligned) that completes ev.
// A second read before the first completed replaces it. 0, or TV_EINVAL for
// nulls or a buffer too small for one record of a full-length name.
int dw_watch_read(Dw_watch* w, void* buf, size_t size, Dw_event* ev);
// The outcome of the last completed read: 0 with *bytes the length of its
// records (0: the kernel dropped changes, the tree must be looked at again),
// or a runtime code when the watch has failed (the watched directory itself
// went away or the kernel refused): no further read completes.
int dw_watch_result(const Dw_watch* w, uint32_t* bytes);

// Builds a buffer of records (a read's completion; tests use it for
// hand-made buffers). dw_writer_append: 0, or TV_EBUFFER when the record
// does not fit (nothing written). Every appended record is linked from the
// one before it; used is the length of the records so far.
struct Dw_record_writer {
    unsigned char* buf;
    size_t size;
    uint32_t used;
    int64_t last;  // offset of the last record, -1 before the first
};
void dw_writer_init(Dw_record_writer* wr, void* buf, size_t size);
int dw_writer_append(Dw_record_writer* wr, uint32_t action, const char* name, size_t name_length);
// The space one record of a name of this length takes.
size_t dw_record_size(size_t name_length);
