// Lines of the peer codecs.
#include "peer_log.h"

#include "tvplatform/tv_log.h"

// Collects the text of one log line and emits it on destruction, through the given logger or,
// without one, to the process log.
Peer_log_line::~Peer_log_line() {
    const std::string text = text_.str();
    if (logger_) {
        Sync_log_line line(logger_, level_);
        line.Stream() << text;
        return;
    }
    switch (level_) {
    case SYNC_LOG_ERROR: tv_log_err("%s", text.c_str()); break;
    case SYNC_LOG_NORMAL: tv_log_msg("%s", text.c_str()); break;
    default: tv_log_dbg("%s", text.c_str()); break;
    }
}
