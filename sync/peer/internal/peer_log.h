// Lines of the peer codecs: through the caller's component logger, or, when
// the caller gives none, through the process log at the matching level.
//
// Thread rule: one line object per line, on the calling thread.
#pragma once

#include <sstream>

#include "sync_logger.h"

class Peer_log_line {
public:
    Peer_log_line(Sync_logger* logger, int32_t level) : logger_(logger), level_(level) {}
    ~Peer_log_line();
    Peer_log_line(const Peer_log_line&) = delete;
    Peer_log_line& operator=(const Peer_log_line&) = delete;

    std::ostream& Stream() { return text_; }

private:
    Sync_logger* logger_;
    int32_t level_;
    std::ostringstream text_;
};

// PEER_LOG(logger_or_null, level) << a << b; composes nothing when the
// engine's debug level keeps the line out.
#define PEER_LOG(logger_ptr, level)                                                                  \
    for (bool peer_log_wanted_ = Sync_log_wanted(level); peer_log_wanted_; peer_log_wanted_ = false) \
    Peer_log_line((logger_ptr), (level)).Stream()
