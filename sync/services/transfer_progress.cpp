// The upload and download figures of a session's transfers.
#include "transfer_progress.h"

#include <algorithm>

// Turns per-file progress into done and pending bytes for uploads and downloads. Each update
// changes one direction under the mutex and returns the figures for both, computed before the lock
// is released. A file is in the running map from its first progress report until it finishes, when
// its bytes move to the finished total.
uint64_t Transfer_progress::Direction::Running_total() const {
    uint64_t total = 0;
    for (const auto& file : running) total += file.second;
    return total;
}

// The caller must hold the mutex. With 1000 bytes queued and 300 moved, pending is 700; if the
// queue figure has already dropped to 200, pending is 0 and does not wrap.
Transfer_progress::Figures Transfer_progress::Figures_locked() const {
    Figures f;
    const uint64_t up_running = upload_.Running_total();
    const uint64_t down_running = download_.Running_total();
    f.upload_done = upload_.finished + up_running;
    f.download_done = download_.finished + down_running;
    // The queue still holds the running files whole: what they moved is
    // done, not pending.
    f.upload_pending = upload_.queued > up_running ? upload_.queued - up_running : 0;
    f.download_pending = download_.queued > down_running ? download_.queued - down_running : 0;
    return f;
}

Transfer_progress::Figures Transfer_progress::Set_queued_bytes(bool upload, uint64_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    Of(upload).queued = bytes;
    return Figures_locked();
}

Transfer_progress::Figures Transfer_progress::File_progress(bool upload, const std::string& file, uint64_t written) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A first report creates the entry at 0; a late, smaller one changes nothing.
    uint64_t& moved = Of(upload).running[file];
    moved = std::max(moved, written);
    return Figures_locked();
}

Transfer_progress::Figures Transfer_progress::File_finished(bool upload, const std::string& file, uint64_t written) {
    std::lock_guard<std::mutex> hold(mutex_);
    Direction& d = Of(upload);
    // A file with no progress report counts as written. One last seen at 500 that ends with 400
    // adds 500.
    uint64_t moved = written;
    const auto found = d.running.find(file);
    if (found != d.running.end()) {
        moved = std::max(moved, found->second);
        d.running.erase(found);
    }
    d.finished += moved;
    return Figures_locked();
}

Transfer_progress::Figures Transfer_progress::Get() {
    std::lock_guard<std::mutex> hold(mutex_);
    return Figures_locked();
}
