// How far one session's transfers have got in each direction: what they have
// moved (finished files whole, running files as far as their last report)
// and what the transfer queues still hold beyond that. The figures fill the
// upload and download slots of the session's statistics, so that a caller
// sees a running session's share done rather than 0 until the end.
//
// Done never goes back: a running file's count only grows, and a finished
// file keeps the larger of its last progress and its final count.
//
// Thread rule: any thread; every call takes the object's one mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class Transfer_progress {
public:
    struct Figures {
        uint64_t upload_done = 0;
        uint64_t upload_pending = 0;
        uint64_t download_done = 0;
        uint64_t download_pending = 0;
    };

    // The bytes of every file a direction's queue holds, running ones
    // included.
    Figures Set_queued_bytes(bool upload, uint64_t bytes);
    // A running file (by its name) has moved written bytes so far.
    Figures File_progress(bool upload, const std::string& file, uint64_t written);
    // A file has ended, having moved written bytes.
    Figures File_finished(bool upload, const std::string& file, uint64_t written);
    Figures Get();

private:
    struct Direction {
        uint64_t finished = 0;
        uint64_t queued = 0;
        std::map<std::string, uint64_t> running;
        uint64_t Running_total() const;
    };
    Figures Figures_locked() const;
    Direction& Of(bool upload) { return upload ? upload_ : download_; }

    std::mutex mutex_;
    Direction upload_, download_;
};
