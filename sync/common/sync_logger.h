// The engine's per-component logger: a named object that composes one line at
// a time in a string stream and hands the finished line, as "[name] text", to
// the runtime's leveled log. Also the scoped line (Sync_log_line), the scoped
// holder of a runtime mutex (Scoped_mutex) and the call-site macro SYNC_LOG.
//
// Thread rule: a logger is used from every thread that runs code of its owner;
// its mutex is held from the start of a line to its end (Sync_log_line) and by
// Log, and only then, so the pieces of two threads' lines never mix and the
// stream is empty between lines. Sync_debug_level is read without a lock.
#pragma once

#include <cstdint>
#include <mutex>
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

    // The stream the current line is composed in; use it only while holding
    // the mutex (through Sync_log_line).
    std::ostream& Stream() { return stream_; }
    // Writes the stream's text at the level when the runtime's gates let it
    // through, then empties the stream in every case. The caller holds the
    // mutex.
    void Flush(int32_t level);
    // Writes a complete text at the normal level, under the mutex.
    void Log(const char* text);

    const std::string& Name() const { return name_; }
    std::mutex& Mutex() { return mutex_; }

private:
    std::string name_;
    std::ostringstream stream_;
    std::mutex mutex_;
};

// One line: locks the logger for its lifetime and flushes at the end.
class Sync_log_line {
public:
    Sync_log_line(Sync_logger* logger, int32_t level) : logger_(logger), level_(level), lock_(logger->Mutex()) {}
    ~Sync_log_line() { logger_->Flush(level_); }
    Sync_log_line(const Sync_log_line&) = delete;
    Sync_log_line& operator=(const Sync_log_line&) = delete;

    std::ostream& Stream() { return logger_->Stream(); }

private:
    Sync_logger* logger_;
    int32_t level_;
    std::lock_guard<std::mutex> lock_;
};

// SYNC_LOG(logger_ptr, level) << a << b; composes nothing, takes no lock and
// allocates nothing when the logger is missing or the engine's debug level
// keeps the line out. The logger expression is evaluated twice. A statement
// of its own, so it may stand as the body of an if without braces.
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
