// The directory-notification change monitor: its client map, the containers'
// threads and watches, and the reading of their completions (see
// sync_monitor_windows.h).
#include "sync_monitor_windows.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "sync_types.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_time.h"

namespace {

// Someone holds the entry open in a way that refuses our open.
constexpr int kSharingViolation = 32;
// While a delete waits for its creation the loop looks at its deadline this
// often.
constexpr int kPendingPollMs = 200;
// A wait that fails (it should not) is not retried in a busy loop.
constexpr int kWaitFailurePauseMs = 200;

// dir + "/" + name, normalised, within the engine's path buffers; false when
// it does not fit.
bool Join(const std::string& dir, const std::string& name, std::string* out) {
    // A failed join leaves *out as it was, so the caller has to skip the record and not use the
    // path.
    char buf[TV_PATH_MAX];
    if (tv_path_join(dir.c_str(), name.c_str(), buf, sizeof buf) != 0) return false;
    *out = buf;
    return true;
}

}  // namespace

// --- the reader ---

Sync_monitor_reader::Sync_monitor_reader(Sync_monitor_client* client, Sync_logger* logger,
                                         const Sync_monitor_seams* seams)
    : client_(client), logger_(logger), seams_(seams) {}

// Whole seconds, from the seams' clock when one is set. The deletion deadline is set and checked
// through this same source.
int64_t Sync_monitor_reader::Now() {
    if (seams_ && seams_->clock) return seams_->clock();
    tv_timeval now{};
    TV_IGNORE_RESULT(tv_time_now(&now), "the wall clock does not fail on this platform");
    return now.tv_sec;
}

int Sync_monitor_reader::Stat(const std::string& path, tv_stat* st, int flags) {
    if (seams_ && seams_->stat) return seams_->stat(path, st, flags);
    return tv_file_stat(path.c_str(), st, flags);
}

// Each round asks for the node id first and, if someone holds the entry open, for the plain
// attributes. When both are refused it pauses and tries again, up to STAT_ROUNDS times. Other
// errors return at once, and a last refusal returns the sharing violation.
int Sync_monitor_reader::Stat_with_node_id(const std::string& path, tv_stat* st) {
    int rc = TV_OK;
    for (int round = 0; round < STAT_ROUNDS; ++round) {
        if (round > 0) {
            if (seams_ && seams_->pause)
                seams_->pause(STAT_PAUSE_MS);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(STAT_PAUSE_MS));
        }
        rc = Stat(path, st, TV_STAT_ID);
        if (rc != kSharingViolation) return rc;
        rc = Stat(path, st, 0);
        if (rc == TV_OK) {
            // This stat brought no id, so 1 is stored in its place: the result is TV_OK, but
            // file_id does not identify the entry. Read_buffer then compares this 1 with the held
            // id, and a deletion with another id is reported apart from the creation, not as a
            // move.
            st->file_id = 1;
            return rc;
        }
        if (rc != kSharingViolation) return rc;
    }
    return rc;
}

// Falls back to the path as given when it cannot be normalised. "/data/docs/a.txt" gives
// "/data/docs", "/a" gives "/", and a name without a slash comes back whole.
std::string Sync_monitor_reader::Parent_path(const std::string& path) {
    char norm[TV_PATH_MAX];
    std::string p = tv_path_normalize(path.c_str(), norm, sizeof norm) == 0 ? std::string(norm) : path;
    // A drive root such as "C:/" is its own parent; without this test the next step would strip
    // its slash and the result would be "C:".
    if (p.size() == 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '/') return p;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return p;
    // The parent of an entry of the file system's root is that root.
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// An unreadable parent does not stop the report: st is zeroed, so the client gets an all-zero
// record and not a half-filled one.
void Sync_monitor_reader::Stat_parent(const std::string& disk_path, tv_stat* st) {
    const std::string parent = Parent_path(disk_path);
    if (Stat_with_node_id(parent, st) != TV_OK) {
        SYNC_LOG(logger_, SYNC_LOG_ERROR) << "Stat failed on parent (" << parent << ")";
        std::memset(st, 0, sizeof *st);
    }
}

// path, below the client's local directory, is what the client is told; disk_path, below the
// watched directory, is what is read from disk. The other reports keep the same split.
void Sync_monitor_reader::Report_creation(const std::string& path, const std::string& disk_path) {
    SYNC_LOG(logger_, SYNC_LOG_DEBUG) << "FS_WIN_MON: Process creation of (" << path << ")";
    tv_stat st{};
    const int rc = Stat_with_node_id(disk_path, &st);
    if (rc != TV_OK) {
        SYNC_LOG(logger_, SYNC_LOG_NORMAL)
            << "FS_WIN_MON: Stat failed on creation (" << path << ") Error " << rc << ". Discarding notification.";
        return;
    }
    tv_stat parent{};
    Stat_parent(disk_path, &parent);
    client_->Handle_monitor_notification(C_CREATE, 0, st.type == TV_FILE_TYPE_DIR, 0, &st, &parent, path,
                                         Parent_path(path), nullptr, std::string());
}

// One empty record stands for both the entry and its parent, and the parent path stays empty, so
// the client has the path alone to find the entry by.
void Sync_monitor_reader::Report_deletion(const std::string& path) {
    SYNC_LOG(logger_, SYNC_LOG_DEBUG) << "FS_WIN_MON: Process deletion of (" << path << ")";
    // Nothing is left to stat: a deletion always reads as a file's.
    tv_stat none{};
    none.type = TV_FILE_TYPE_REG;
    client_->Handle_monitor_notification(C_REMOVE, 0, false, 0, &none, &none, path, std::string(), nullptr,
                                         std::string());
}

void Sync_monitor_reader::Report_modification(const std::string& path, const std::string& disk_path) {
    SYNC_LOG(logger_, SYNC_LOG_DEBUG) << "FS_WIN_MON: Process modification of (" << path << ")";
    tv_stat st{};
    const int rc = Stat_with_node_id(disk_path, &st);
    if (rc != TV_OK) {
        SYNC_LOG(logger_, SYNC_LOG_NORMAL)
            << "FS_WIN_MON: Stat failed on modification (" << path << ") Error " << rc << ". Discarding notification.";
        return;
    }
    // A directory's own times and attributes are not synchronised as changes.
    if (st.type == TV_FILE_TYPE_DIR) return;
    tv_stat parent{};
    Stat_parent(disk_path, &parent);
    client_->Handle_monitor_notification(C_MODIFY, 0, false, 0, &st, &parent, path, Parent_path(path), nullptr,
                                         std::string());
}

// The entry now exists at its destination, so it and its parent are read there. The old path goes
// where the other reports put the entry's path, the new path goes last, and the parent path is
// that of the new place.
void Sync_monitor_reader::Report_move(const std::string& old_path, const std::string& new_path,
                                      const std::string& new_disk_path) {
    SYNC_LOG(logger_, SYNC_LOG_DEBUG) << "FS_WIN_MON: Process move of (" << old_path << "), new path is (" << new_path
                                      << ")";
    tv_stat st{};
    const int rc = Stat_with_node_id(new_disk_path, &st);
    if (rc != TV_OK) {
        SYNC_LOG(logger_, SYNC_LOG_ERROR)
            << "FS_WIN_MON: Stat failed on move destination (" << new_path << ") Error " << rc << ".";
        return;
    }
    tv_stat parent{};
    Stat_parent(new_disk_path, &parent);
    client_->Handle_monitor_notification(C_MOVE, 0, st.type == TV_FILE_TYPE_DIR, 0, &st, &parent, old_path,
                                         Parent_path(new_path), nullptr, new_path);
}

void Sync_monitor_reader::Report_pending_delete() {
    // Copied and cleared before the report, so the client is called with this deletion no longer
    // held.
    const std::string path = pending_path_;
    pending_path_.clear();
    Report_deletion(path);
}

void Sync_monitor_reader::Check_deadline() {
    // The comparison is strict and in whole seconds: with a deadline of 102 the deletion goes out
    // at 103 at the earliest. A deletion noted late in its second thus still gets the full wait.
    if (!Delete_pending() || Now() <= pending_deadline_) return;
    tv_log_dbg("%s delete event timed out.  Allowing to proceed", pending_path_.c_str());
    Report_pending_delete();
}

// Success with zero bytes means that the changes did not fit the buffer. Nothing is parsed then,
// and a held deletion stays held until a later record or its deadline.
void Sync_monitor_reader::Read_completion(const std::string& watch_path, const void* buf, uint32_t bytes, int status) {
    if (status == 0 && bytes > 0) {
        Read_buffer(watch_path, static_cast<const unsigned char*>(buf), bytes);
        return;
    }
    // Changes were lost: only a full look at the tree finds them.
    if (status != 0)
        SYNC_LOG(logger_, SYNC_LOG_ERROR)
            << "FS_WIN_MON: Watch of (" << watch_path << ") failed (Error " << status << "). Asking for a full rescan.";
    else
        SYNC_LOG(logger_, SYNC_LOG_ERROR)
            << "FS_WIN_MON: Notifications of (" << watch_path << ") were lost. Asking for a full rescan.";
    const int rc = client_->Request_rescan(watch_path);
    if (rc != 0)
        SYNC_LOG(logger_, SYNC_LOG_ERROR)
            << "FS_WIN_MON: Full rescan of (" << watch_path << ") not queued (" << rc << ")";
}

// Walks a chain of variable-length records; off never exceeds bytes, so the unsigned subtractions
// cannot wrap. A move between directories can arrive as a removal and then an addition, so a
// removal with a known id is held back until the next usable record. Unlike the rename halves, it
// is kept in members and survives from one completion to the next.
void Sync_monitor_reader::Read_buffer(const std::string& watch_path, const unsigned char* buf, uint32_t bytes) {
    // The rename pair lives within one completion.
    unsigned rename_mask = 0;
    std::string old_path, new_path, new_disk_path;
    const std::string local_dir = client_->Get_local_dir();

    for (uint32_t off = 0;;) {
        // A record that runs past the completion's length ends the reading.
        if (bytes - off < sizeof(Dw_record)) break;
        Dw_record rec;
        // Copied out, so that the fields can be read whatever the record's alignment in the
        // buffer.
        std::memcpy(&rec, buf + off, sizeof rec);
        // The check above proved that the header fits. With 100 bytes, off at 60 and a header of,
        // say, 12 bytes, a name of up to 28 bytes passes.
        if (rec.name_length > bytes - off - sizeof rec) break;
        const std::string rel(reinterpret_cast<const char*>(buf + off + sizeof rec), rec.name_length);
        const uint32_t next = rec.next_entry_offset;

        std::string path, disk_path;
        if (!client_->Accepts_path(rel)) {
            // the engine's own entries: not even a pending delete is touched
        } else if (!Join(local_dir, rel, &path) || !Join(watch_path, rel, &disk_path)) {
            SYNC_LOG(logger_, SYNC_LOG_ERROR)
                << "FS_WIN_MON: Path not usable (too long or malformed), change not reported (" << rel << ")";
        } else if (rec.action == DW_ACTION_ADDED) {
            if (Delete_pending()) {
                tv_stat st{};
                // The node id decides: a removal held with id 77 and an addition whose stat gives
                // 77 are one entry that moved. Without a stat there is no id to compare, and both
                // are reported as they came.
                if (Stat_with_node_id(disk_path, &st) != TV_OK) {
                    tv_log_dbg("Unable to stat new dir (%s).  Processing separately", path.c_str());
                    Report_pending_delete();
                    Report_creation(path, disk_path);
                } else if (st.file_id == pending_id_) {
                    tv_log_dbg("Create event matches previous delete event.  Processing as a move (%llu)",
                               static_cast<unsigned long long>(st.file_id));
                    const std::string from = pending_path_;
                    pending_path_.clear();
                    Report_move(from, path, disk_path);
                } else {
                    tv_log_dbg(
                        "Create event does not match previous delete event.  Processing both separately. "
                        "(%llu!=%llu)",
                        static_cast<unsigned long long>(pending_id_), static_cast<unsigned long long>(st.file_id));
                    // The deletion goes first: when an entry is replaced under the same path, the
                    // other order would have the client delete what it had just been told of.
                    Report_pending_delete();
                    Report_creation(path, disk_path);
                }
            } else {
                Report_creation(path, disk_path);
            }
        } else {
            // An action other than an addition ends the hold, even one that the switch ignores,
            // which keeps the client's reports in the order of the changes.
            if (Delete_pending()) {
                tv_log_dbg("%s delete event not matched by next event.  Allowing to proceed", pending_path_.c_str());
                Report_pending_delete();
            }
            switch (rec.action) {
            case DW_ACTION_REMOVED: {
                // The snapshot's form: "/" and the path below the root.
                uint64_t id = 0;
                // The entry is gone from disk, so its id has to come from the client. Without an
                // id no addition could be matched, so on any error the deletion is reported at
                // once.
                const int rc = client_->Get_node_id_by_path("/" + rel, &id);
                if (rc == 0) {
                    tv_log_dbg("%s delete notification.  Waiting to see if it is the first half of a move.",
                               path.c_str());
                    // One deletion is held at a time; an earlier one was released above, before
                    // these fields are overwritten.
                    pending_id_ = id;
                    pending_path_ = path;
                    pending_disk_path_ = disk_path;
                    pending_deadline_ = Now() + DELETE_WAIT_SEC;
                } else {
                    if (rc == TV_ENOENT)
                        tv_log_dbg("Unknown file or directory %s deleted.", path.c_str());
                    else
                        tv_log_err("Error %d querying node id of %s", rc, path.c_str());
                    Report_deletion(path);
                }
                break;
            }
            case DW_ACTION_MODIFIED: Report_modification(path, disk_path); break;
            case DW_ACTION_RENAMED_OLD_NAME:
                // 2 marks the old name and 1 the new one; at 3 both are known, in whichever order
                // they came, and the move is reported.
                rename_mask |= 2;
                old_path = path;
                break;
            case DW_ACTION_RENAMED_NEW_NAME:
                rename_mask |= 1;
                new_path = path;
                new_disk_path = disk_path;
                break;
            default: break;
            }
            if (rename_mask == 3) {
                // Cleared so that a further rename in this buffer needs both of its own halves.
                rename_mask = 0;
                Report_move(old_path, new_path, new_disk_path);
            }
        }
        // next counts from the start of this record, and 0 marks the last one. With 100 bytes and
        // off at 60, a step of 48 exceeds the 40 left and ends the reading; a step of 40 passes
        // and the check at the top of the loop ends it.
        if (next == 0 || next > bytes - off) break;
        off += next;
    }
}

// --- a session's container ---

Sync_monitor_client_container::Sync_monitor_client_container(Sync_monitor_client* client, Sync_logger* logger,
                                                             uint32_t mbuf_words, const Sync_monitor_seams* seams)
    : client_(client), logger_(logger), mbuf_words_(mbuf_words), seams_(seams) {
    // Slot 0 is the control event, which wakes the thread for a stop or a new watch; watches take
    // the slots from 1. If it cannot be created, the null makes Add_watch fail.
    if (dw_event_create(&handles_[0]) != 0) handles_[0] = nullptr;
    // Reserved, not touched: the system commits the pages a burst fills.
    for (uint32_t i = 1; i < HANDLES_MAX; ++i) watches_[i].buf.reset(new uint32_t[mbuf_words_]);
}

Sync_monitor_client_container::~Sync_monitor_client_container() {
    TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    // The thread is gone: no read is pending on a buffer any more.
    for (uint32_t i = 1; i < count_; ++i) dw_watch_close(watches_[i].dir);
    for (Dw_event* ev : handles_) dw_event_destroy(ev);
}

// The directory is opened outside lock_, so room is checked twice: first to fail early, then again
// before the slot is taken. Failures before that point close what was opened.
int Sync_monitor_client_container::Add_watch(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (count_ >= HANDLES_MAX) return SYNC_MON_ERR_WATCHES_FULL;
    }
    // A longer path leaves no room for its terminator in a TV_PATH_MAX buffer, and an embedded
    // null character would make c_str() name a shorter path than was asked for.
    if (path.empty() || path.size() >= TV_PATH_MAX || path.find('\0') != std::string::npos) {
        tv_log_err("Watch request contains invalid path string");
        return SYNC_ERR_INVALID_ARG;
    }
    Dw_watch* dir = nullptr;
    const int rc = dw_watch_open(path.c_str(), &dir);
    if (rc == TV_ENOENT) {
        tv_log_err("Watch request contains non-existent path");
        return SYNC_MON_ERR_NO_DIR;
    }
    if (rc != 0) return SYNC_MON_ERR_OPEN;
    Dw_event* ev = nullptr;
    if (!handles_[0] || dw_event_create(&ev) != 0) {
        dw_watch_close(dir);
        return SYNC_MON_ERR_OPEN;
    }

    bool first;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Another thread may have added one meanwhile.
        if (count_ >= HANDLES_MAX) {
            dw_watch_close(dir);
            dw_event_destroy(ev);
            return SYNC_MON_ERR_WATCHES_FULL;
        }
        // count_ includes slot 0, so it is also the index of the next free slot.
        const uint32_t n = count_;
        Watch_record& w = watches_[n];
        w.path = path;
        w.dir = dir;
        // The read is under way before the thread can wait on its event.
        dw_watch_read(dir, w.buf.get(), static_cast<size_t>(mbuf_words_) * 4, ev);
        // Handle and count change under the lock that Run copies them with, so the thread never
        // sees a slot whose record is incomplete.
        handles_[n] = ev;
        ++count_;
        // 2 means the control event and one watch, so this add has to start the thread.
        first = count_ == 2;
    }
    // A watch whose thread did not start is never read: the add failed.
    if (first) return Start();
    // The running thread may be waiting on a table without this watch; the control event sends it
    // round to copy the table again.
    dw_event_set(handles_[0]);
    return 0;
}

// Ends the wait in Run through slot 0. Run then tests stop_requested, so a stop has to set that
// flag before it calls this.
void Sync_monitor_client_container::Wake() { dw_event_set(handles_[0]); }

void Sync_monitor_client_container::Run() {
    Sync_monitor_reader reader(client_, logger_, seams_);
    Dw_event* table[HANDLES_MAX];
    for (;;) {
        if (stop_requested.load()) break;
        uint32_t count;
        {
            // The table is copied so that the wait runs without lock_; otherwise Add_watch would
            // be blocked until the next change.
            std::lock_guard<std::mutex> guard(lock_);
            count = count_;
            for (uint32_t i = 0; i < count; ++i) table[i] = handles_[i];
        }
        // With no deletion held there is no deadline to watch, so the wait may be endless.
        const int index = dw_wait_any(table, count, reader.Delete_pending() ? kPendingPollMs : DW_INFINITE);
        if (index == 0) {
            if (stop_requested.load()) break;
        } else if (index > 0) {
            // A record's fields are written before its handle is published
            // and stay as they are.
            Watch_record& w = watches_[index];
            uint32_t bytes = 0;
            const int status = dw_watch_result(w.dir, &bytes);
            reader.Read_completion(w.path, w.buf.get(), bytes, status);
            dw_watch_read(w.dir, w.buf.get(), static_cast<size_t>(mbuf_words_) * 4, table[index]);
        } else if (index == DW_WAIT_FAILED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitFailurePauseMs));
        }
        // Runs after completions as well as timeouts, so a steady stream of changes cannot keep a
        // held deletion past its deadline.
        reader.Check_deadline();
    }
    // A session that stops has no use for the deletion it held back.
    reader.Drop_pending();
}

// --- the monitor ---

Sync_monitor_windows::Sync_monitor_windows(uint32_t mbuf_words)
    : mbuf_words_(mbuf_words < SYNC_MONITOR_MBUF_WORDS_MIN ? SYNC_MONITOR_MBUF_WORDS_MIN : mbuf_words) {}

// The containers point to logger_ and seams_, so they are destroyed here in the body, while both
// still exist.
Sync_monitor_windows::~Sync_monitor_windows() {
    std::lock_guard<std::mutex> guard(lock_);
    clients_.clear();
}

// The caller must hold lock_. The container is made on first use and the map owns it.
Sync_monitor_client_container* Sync_monitor_windows::Container_locked(Sync_monitor_client* client) {
    std::unique_ptr<Sync_monitor_client_container>& slot = clients_[client];
    if (!slot) slot.reset(new Sync_monitor_client_container(client, &logger_, mbuf_words_, &seams_));
    return slot.get();
}

// The pointer is valid until Unregister_client or the destructor deletes the container; lock_ no
// longer protects it after the return.
Sync_monitor_client_container* Sync_monitor_windows::Get_container(Sync_monitor_client* client) {
    if (!client) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    return Container_locked(client);
}

// Makes the container without starting a thread, which waits for the first watch. A null client is
// ignored.
void Sync_monitor_windows::Register_client(Sync_monitor_client* client) { Get_container(client); }

// An unknown client is no error. lock_ stays held during the join, so a client's notification
// handler must not call into this monitor: each side would wait for the other.
void Sync_monitor_windows::Unregister_client(Sync_monitor_client* client) {
    std::lock_guard<std::mutex> guard(lock_);
    // Deleting the container stops and joins its thread.
    clients_.erase(client);
}

// A client that was not registered gets its container here.
int Sync_monitor_windows::Add_watch(const std::string& path, Sync_monitor_client* client) {
    if (!client) return SYNC_ERR_INVALID_ARG;
    // Held throughout, so that a session stopping meanwhile cannot delete
    // the container under the request.
    std::lock_guard<std::mutex> guard(lock_);
    return Container_locked(client)->Add_watch(path);
}
