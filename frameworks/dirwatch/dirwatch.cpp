// Directory change notifications over inotify and eventfd (see dirwatch.h).
#include "dirwatch.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "tvplatform/tv_err.h"

namespace {

// What every directory of a tree is watched for. IN_EXCL_UNLINK: a file that
// is gone from the tree reports nothing more.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR |
                                IN_DONT_FOLLOW;
// One wait covers at most this many events (the monitor uses three).
constexpr unsigned kMaxWaitEvents = 64;
// Raw kernel events are read in pieces of this size.
constexpr size_t kRawReadSize = 64 * 1024;
// Records translated but not yet handed out, at most: beyond it the kernel
// keeps the events, and its own queue's overflow says that changes were lost.
constexpr size_t kQueueCap = 65536;
// A read's buffer holds at least two records of a full-length path, so that a
// rename pair always fits an empty buffer.
constexpr size_t kMinReadBuffer = 2 * (sizeof(Dw_record) + PATH_MAX + 4);

int64_t Monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Join(const std::string& dir, const char* name) {
    if (dir.empty()) return name;
    return dir + "/" + name;
}

bool Is_same_or_under(const std::string& path, const std::string& dir) {
    return path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// One change waiting to be handed to a read.
struct Queued {
    uint32_t action;
    std::string name;
    bool overflow;   // no record: the completion that says changes were lost
    bool pair_head;  // the old name of a rename: goes with the next one
};

}  // namespace

struct Dw_event {
    int efd = -1;
    Dw_watch* pending = nullptr;  // the watch whose read this event completes
};

struct Dw_watch {
    int fd = -1;
    int root_wd = -1;
    std::string root;
    std::unordered_map<int, std::string> dirs;  // kernel watch -> directory relative to root ("" for the root)
    std::deque<Queued> queue;
    std::vector<uint64_t> raw;  // the kernel's events, aligned for inotify_event
    // the pending read
    unsigned char* buf = nullptr;
    size_t size = 0;
    Dw_event* ev = nullptr;
    // the last completion
    uint32_t bytes = 0;
    int status = 0;
    int failure = 0;            // sticky: set once the watch cannot go on
    bool failure_told = false;  // its completion was handed out
};

namespace {

void Push(Dw_watch* w, uint32_t action, const std::string& name, bool pair_head = false) {
    // A writer's burst of writes and its close fold into one record.
    if (action == DW_ACTION_MODIFIED && !w->queue.empty()) {
        const Queued& back = w->queue.back();
        if (!back.overflow && back.action == DW_ACTION_MODIFIED && back.name == name) return;
    }
    w->queue.push_back(Queued{action, name, false, pair_head});
}

void Push_overflow(Dw_watch* w) { w->queue.push_back(Queued{0, std::string(), true, false}); }

// Watches the directory rel (relative to the root) and every directory under
// it; with list set, queues every entry found as added. 0, or the code of the
// kernel's refusal for rel itself. A subdirectory that vanished meanwhile or
// that we may not read is skipped (the scanner reports those); one the kernel
// refuses for want of watches queues an overflow (the caller must look again).
int Add_tree(Dw_watch* w, const std::string& rel, bool list) {
    const std::string full = rel.empty() ? w->root : w->root + "/" + rel;
    const int wd = inotify_add_watch(w->fd, full.c_str(), kWatchMask);
    if (wd < 0) return tv_err_last();
    w->dirs[wd] = rel;
    if (rel.empty()) w->root_wd = wd;

    DIR* d = opendir(full.c_str());
    if (!d) return 0;  // gone again, or unreadable: its own events say more
    std::vector<std::string> subdirs;
    while (struct dirent* de = readdir(d)) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        bool is_dir = de->d_type == DT_DIR;
        if (de->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = lstat((full + "/" + de->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        const std::string child = Join(rel, de->d_name);
        if (list) Push(w, DW_ACTION_ADDED, child);
        if (is_dir) subdirs.push_back(child);
    }
    closedir(d);
    for (const std::string& sub : subdirs) {
        const int rc = Add_tree(w, sub, list);
        if (rc != 0 && rc != TV_ENOENT && rc != TV_ENOTDIR && rc != TV_EACCES) Push_overflow(w);
    }
    return 0;
}

// Forgets (and removes from the kernel) the watches of dir and everything
// under it: the tree left the watched tree.
void Drop_tree(Dw_watch* w, const std::string& dir) {
    for (auto it = w->dirs.begin(); it != w->dirs.end();) {
        if (it->first != w->root_wd && Is_same_or_under(it->second, dir)) {
            inotify_rm_watch(w->fd, it->first);
            it = w->dirs.erase(it);
        } else {
            ++it;
        }
    }
}

// A directory moved inside the tree: its watches stay, their paths change.
void Rename_tree(Dw_watch* w, const std::string& from, const std::string& to) {
    for (auto& entry : w->dirs) {
        if (entry.first != w->root_wd && Is_same_or_under(entry.second, from))
            entry.second = to + entry.second.substr(from.size());
    }
}

struct Raw {
    int wd;
    uint32_t mask;
    uint32_t cookie;
    std::string name;
    bool used;
};

// Turns the kernel events of one read into queued records.
void Translate(Dw_watch* w, std::vector<Raw>& batch) {
    // The arriving half of each move in this read, by its cookie.
    std::unordered_map<uint32_t, size_t> arrivals;
    for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].mask & IN_MOVED_TO) arrivals.emplace(batch[i].cookie, i);
    for (size_t i = 0; i < batch.size(); ++i) {
        Raw& e = batch[i];
        if (e.used) continue;
        if (e.mask & IN_Q_OVERFLOW) {
            Push_overflow(w);
            // Directories made meanwhile may have no watch yet.
            Add_tree(w, std::string(), false);
            continue;
        }
        auto dir = w->dirs.find(e.wd);
        if (dir == w->dirs.end()) continue;  // a watch already dropped
        if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A subdirectory's own end is reported by its parent's events.
            if (e.wd == w->root_wd && !w->failure) w->failure = TV_ENOENT;
            if (e.mask & IN_IGNORED) w->dirs.erase(dir);
            continue;
        }
        // A directory's own attribute change: its parent's watch names it.
        if (e.name.empty()) continue;
        const std::string rel = Join(dir->second, e.name.c_str());
        const bool is_dir = (e.mask & IN_ISDIR) != 0;
        if (e.mask & IN_CREATE) {
            Push(w, DW_ACTION_ADDED, rel);
            // Entries made before the new directory's watch existed are
            // reported from its listing.
            if (is_dir && Add_tree(w, rel, true) != 0) Push_overflow(w);
        } else if (e.mask & IN_DELETE) {
            Push(w, DW_ACTION_REMOVED, rel);
        } else if (e.mask & IN_MOVED_FROM) {
            const auto arrival = arrivals.find(e.cookie);
            const size_t j = arrival == arrivals.end() || arrival->second < i ? batch.size() : arrival->second;
            if (j == batch.size()) {
                Push(w, DW_ACTION_REMOVED, rel);
                if (is_dir) Drop_tree(w, rel);
                continue;
            }
            batch[j].used = true;
            auto to_dir = w->dirs.find(batch[j].wd);
            if (to_dir == w->dirs.end()) {  // cannot happen: both halves come from watched directories
                Push(w, DW_ACTION_REMOVED, rel);
                if (is_dir) Drop_tree(w, rel);
                continue;
            }
            const std::string to = Join(to_dir->second, batch[j].name.c_str());
            if (batch[j].wd == e.wd) {
                Push(w, DW_ACTION_RENAMED_OLD_NAME, rel, true);
                Push(w, DW_ACTION_RENAMED_NEW_NAME, to);
            } else {
                Push(w, DW_ACTION_REMOVED, rel);
                Push(w, DW_ACTION_ADDED, to);
            }
            if (is_dir) Rename_tree(w, rel, to);
        } else if (e.mask & IN_MOVED_TO) {
            Push(w, DW_ACTION_ADDED, rel);
            if (is_dir && Add_tree(w, rel, false) != 0) Push_overflow(w);
        } else if (e.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
            Push(w, DW_ACTION_MODIFIED, rel);
        }
    }
}

// Reads everything the kernel holds for the watch into its queue.
void Drain(Dw_watch* w) {
    if (w->raw.empty()) w->raw.resize(kRawReadSize / sizeof(uint64_t));
    const char* raw = reinterpret_cast<const char*>(w->raw.data());
    while (w->queue.size() < kQueueCap) {
        const ssize_t n = read(w->fd, w->raw.data(), w->raw.size() * sizeof(uint64_t));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && !w->failure) w->failure = tv_err_last();
            return;
        }
        if (n == 0) return;
        std::vector<Raw> batch;
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(raw + off);
            batch.push_back(Raw{e->wd, e->mask, e->cookie, e->len ? std::string(e->name) : std::string(), false});
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        }
        Translate(w, batch);
    }
}

bool Has_completion(const Dw_watch* w) { return !w->queue.empty() || (w->failure && !w->failure_told); }

// Completes the watch's pending read from its queue.
void Complete(Dw_watch* w) {
    Dw_record_writer wr;
    dw_writer_init(&wr, w->buf, w->size);
    w->status = 0;
    if (!w->queue.empty() && w->queue.front().overflow) {
        w->queue.pop_front();
    } else if (w->queue.empty()) {
        w->status = w->failure;
        w->failure_told = true;
    } else {
        while (!w->queue.empty() && !w->queue.front().overflow) {
            const Queued& q = w->queue.front();
            size_t need = dw_record_size(q.name.size());
            if (q.pair_head && w->queue.size() > 1) need += dw_record_size(w->queue[1].name.size());
            if (wr.used + need > wr.size) {
                if (wr.used > 0) break;
                // A name too long for any buffer: it is lost, say so.
                w->queue.pop_front();
                w->queue.push_front(Queued{0, std::string(), true, false});
                break;
            }
            dw_writer_append(&wr, q.action, q.name.data(), q.name.size());
            w->queue.pop_front();
        }
    }
    w->bytes = wr.used;
    w->ev->pending = nullptr;
    w->ev = nullptr;
    w->buf = nullptr;
}

}  // namespace

int dw_event_create(Dw_event** out) {
    if (!out) return TV_EINVAL;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return tv_err_last();
    *out = new Dw_event;
    (*out)->efd = fd;
    return 0;
}

void dw_event_set(Dw_event* ev) {
    if (!ev) return;
    const uint64_t one = 1;
    // A full counter is signalled already: nothing lost.
    ssize_t rc;
    do rc = write(ev->efd, &one, sizeof one);
    while (rc < 0 && errno == EINTR);
}

void dw_event_destroy(Dw_event* ev) {
    if (!ev) return;
    if (ev->pending) {
        ev->pending->ev = nullptr;
        ev->pending->buf = nullptr;
    }
    close(ev->efd);
    delete ev;
}

int dw_wait_any(Dw_event* const* events, unsigned count, int timeout_ms) {
    if (!events || count == 0 || count > kMaxWaitEvents) return DW_WAIT_FAILED;
    const int64_t deadline = timeout_ms < 0 ? -1 : Monotonic_ms() + timeout_ms;
    struct pollfd fds[2 * kMaxWaitEvents];
    for (;;) {
        bool ready = false;
        nfds_t n = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (!events[i]) return DW_WAIT_FAILED;
            fds[n++] = {events[i]->efd, POLLIN, 0};
            Dw_watch* w = events[i]->pending;
            fds[n++] = {w ? w->fd : -1, POLLIN, 0};  // a negative descriptor is skipped by poll
            if (w && Has_completion(w)) ready = true;
        }
        int wait = -1;
        if (ready) {
            wait = 0;
        } else if (deadline >= 0) {
            const int64_t left = deadline - Monotonic_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int rc = poll(fds, n, wait);
        if (rc < 0 && errno != EINTR) return DW_WAIT_FAILED;
        for (unsigned i = 0; rc >= 0 && i < count; ++i) {
            if (fds[2 * i].revents & POLLIN) {
                uint64_t value;
                if (read(events[i]->efd, &value, sizeof value) == static_cast<ssize_t>(sizeof value))
                    return static_cast<int>(i);
            }
            Dw_watch* w = events[i]->pending;
            if (!w) continue;
            if (fds[2 * i + 1].revents & (POLLIN | POLLERR | POLLHUP)) Drain(w);
            if (Has_completion(w)) {
                Complete(w);
                return static_cast<int>(i);
            }
        }
        if (deadline >= 0 && Monotonic_ms() >= deadline) return DW_WAIT_TIMEOUT;
    }
}

int dw_watch_open(const char* path, Dw_watch** out) {
    if (!path || !*path || !out) return TV_EINVAL;
    struct stat st;
    if (stat(path, &st) != 0) return tv_err_last();
    if (!S_ISDIR(st.st_mode)) return TV_ENOTDIR;
    Dw_watch* w = new Dw_watch;
    w->root = path;
    while (w->root.size() > 1 && w->root.back() == '/') w->root.pop_back();
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->fd < 0) {
        const int rc = tv_err_last();
        delete w;
        return rc;
    }
    const int rc = Add_tree(w, std::string(), false);
    if (rc != 0) {
        dw_watch_close(w);
        return rc;
    }
    // A subdirectory the kernel refused leaves a marker: the tree is not
    // fully watched.
    for (const Queued& q : w->queue) {
        if (q.overflow) {
            dw_watch_close(w);
            return TV_ENOSPC;
        }
    }
    *out = w;
    return 0;
}

void dw_watch_close(Dw_watch* w) {
    if (!w) return;
    if (w->ev) w->ev->pending = nullptr;
    if (w->fd >= 0) close(w->fd);
    delete w;
}

int dw_watch_read(Dw_watch* w, void* buf, size_t size, Dw_event* ev) {
    if (!w || !buf || !ev || size < kMinReadBuffer) return TV_EINVAL;
    // A failed watch completes no more reads; its failure was handed out.
    if (w->failure && w->failure_told) return w->failure;
    if (w->ev && w->ev != ev) w->ev->pending = nullptr;
    if (ev->pending && ev->pending != w) {
        ev->pending->ev = nullptr;
        ev->pending->buf = nullptr;
    }
    w->buf = static_cast<unsigned char*>(buf);
    w->size = size;
    w->ev = ev;
    ev->pending = w;
    return 0;
}

int dw_watch_result(const Dw_watch* w, uint32_t* bytes) {
    if (!w || !bytes) return TV_EINVAL;
    *bytes = w->bytes;
    return w->status;
}

size_t dw_record_size(size_t name_length) {
    return (sizeof(Dw_record) + name_length + 1 + 3) & ~static_cast<size_t>(3);
}

void dw_writer_init(Dw_record_writer* wr, void* buf, size_t size) {
    wr->buf = static_cast<unsigned char*>(buf);
    wr->size = size;
    wr->used = 0;
    wr->last = -1;
}

int dw_writer_append(Dw_record_writer* wr, uint32_t action, const char* name, size_t name_length) {
    const size_t need = dw_record_size(name_length);
    if (need > wr->size - wr->used || name_length > UINT32_MAX) return TV_EBUFFER;
    Dw_record rec{0, action, static_cast<uint32_t>(name_length)};
    unsigned char* at = wr->buf + wr->used;
    memcpy(at, &rec, sizeof rec);
    memcpy(at + sizeof rec, name, name_length);
    memset(at + sizeof rec + name_length, 0, need - sizeof rec - name_length);
    if (wr->last >= 0) {
        const uint32_t offset = wr->used - static_cast<uint32_t>(wr->last);
        memcpy(wr->buf + wr->last, &offset, sizeof offset);
    }
    wr->last = wr->used;
    wr->used += static_cast<uint32_t>(need);
    return 0;
}
