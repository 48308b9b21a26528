// The engine logger (see sync_logger.h).
#include "sync_logger.h"

#include "tvplatform/tv_log.h"

Sync_logger::Sync_logger(const char* name) : name_(name ? name : "") {}

Sync_logger::Sync_logger(const std::string& name) : name_(name) {}

Sync_logger::~Sync_logger() = default;

void Sync_logger::Write(int32_t level, const std::string& text) const {
    switch (level) {
    case SYNC_LOG_NORMAL: tv_log_msg("[%s] %s", name_.c_str(), text.c_str()); break;
    case SYNC_LOG_ERROR: tv_log_err("[%s] %s", name_.c_str(), text.c_str()); break;
    case SYNC_LOG_DEBUG:
        if (tv_log_get_level() >= 1 && tv_log_get_debug()) tv_log_dbg("[%s] %s", name_.c_str(), text.c_str());
        break;
    case SYNC_LOG_TRACE:
        if (tv_log_get_level() >= 2 && tv_log_get_debug()) tv_log_dbg("[%s] %s", name_.c_str(), text.c_str());
        break;
    default: break;
    }
}

void Sync_logger::Log(const char* text) const { tv_log_msg("[%s] %s", name_.c_str(), text ? text : ""); }

Scoped_mutex::Scoped_mutex(tv_mutex* mutex) : mutex_(mutex) {
    if (mutex_ && tv_mutex_acquire(mutex_) != TV_OK) mutex_ = nullptr;
}

tv_err_t Scoped_mutex::Release() {
    if (!mutex_) return TV_OK;
    tv_mutex* held = mutex_;
    mutex_ = nullptr;
    return tv_mutex_release(held);
}

std::string Uint32_to_text(uint32_t value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
