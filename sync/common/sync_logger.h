// The engine's per-component logger: a named object that hands each finished
// line, as "[name] text", to the runtime's leveled log. Also the scoped line
// (Sync_log_line), the scoped holder of a runtime mutex (Scoped_mutex) and the
// call-site macro SYNC_LOG.
//
// Thread rule: a logger is used from every thread that runs code of its owner
// and holds no lock. Each line is composed in a stream of its own and written
// whole by the runtime log, which never mixes two lines; so a line's operands
// may take any lock (a queue's length, say) while another thread writes a
// line of the same logger under that lock, and neither waits for the other.
// Sync_debug_level is read without a lock.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "sync_control.h"
#include "tvplatform/tv_mutex.h"

// Levels of a line. Any other value writes nothing.
enum Sync_log_level : int32_t {
    SYNC_LOG_NORMAL = 1,
    SYNC_LOG_ERROR = 2,
    SYNC_LOG_DEBUG = 3,
    SYNC_LOG_TRACE = 4,
};

// Whether Sync_debug_level lets a line of this level be composed at all:
// error lines at -1 and above, normal at 0, debug at 1, trace at 2.
inline bool Sync_log_wanted(int32_t level) {
    switch (level) {
    case SYNC_LOG_ERROR: return Sync_debug_level >= -1;
    case SYNC_LOG_NORMAL: return Sync_debug_level >= 0;
    case SYNC_LOG_DEBUG: return Sync_debug_level >= 1;
    case SYNC_LOG_TRACE: return Sync_debug_level >= 2;
    default: return false;
    }
}

class Sync_logger {
public:
    explicit Sync_logger(const char* name);
    explicit Sync_logger(const std::string& name);
    ~Sync_logger();
    Sync_logger(const Sync_logger&) = delete;
    Sync_logger& operator=(const Sync_logger&) = delete;

    // Writes a composed line at the level when the runtime's gates let it
    // through; any other level writes nothing.
    void Write(int32_t level, const std::string& text) const;
    // Writes a complete text at the normal level.
    void Log(const char* text) const;

    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

// One line: composed in its own stream and written at the end.
class Sync_log_line {
public:
    Sync_log_line(const Sync_logger* logger, int32_t level) : logger_(logger), level_(level) {}
    ~Sync_log_line() { logger_->Write(level_, stream_.str()); }
    Sync_log_line(const Sync_log_line&) = delete;
    Sync_log_line& operator=(const Sync_log_line&) = delete;

    std::ostream& Stream() { return stream_; }

private:
    const Sync_logger* logger_;
    int32_t level_;
    std::ostringstream stream_;
};

// SYNC_LOG(logger_ptr, level) << a << b; composes nothing and allocates
// nothing when the logger is missing or the engine's debug level keeps the
// line out. The logger expression is evaluated twice. A statement of its own,
// so it may stand as the body of an if without braces.
#define SYNC_LOG(logger_ptr, level)                                                                   \
    for (bool sync_log_wanted_ = (logger_ptr) != nullptr && Sync_log_wanted(level); sync_log_wanted_; \
         sync_log_wanted_ = false)                                                                    \
    Sync_log_line((logger_ptr), (level)).Stream()

// Holds a runtime mutex from construction until Release or the end of scope.
class Scoped_mutex {
public:
    explicit Scoped_mutex(tv_mutex* mutex);
    ~Scoped_mutex() { TV_IGNORE_RESULT(Release(), "releasing a mutex this thread holds cannot fail"); }
    Scoped_mutex(const Scoped_mutex&) = delete;
    Scoped_mutex& operator=(const Scoped_mutex&) = delete;

    // Releases the mutex when still held and forgets it: the runtime's
    // result, or 0 when nothing is held (so a second call does nothing).
    [[nodiscard]] tv_err_t Release();

private:
    tv_mutex* mutex_;
};

// The decimal text of an unsigned 32-bit number ("0" for 0).
std::string Uint32_to_text(uint32_t value);
