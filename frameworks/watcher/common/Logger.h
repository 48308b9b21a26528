// The named logger of the file-watch client's classes: one per object, shared
// by that object's threads. A LogScope holds the logger's mutex for one line,
// so lines of different threads never mix; the line is written when the
// scope ends, as "[<name>] <text>" at the scope's level.
#pragma once

#include <sstream>
#include <string>

#include "Mutex.h"

namespace Tavela {
namespace Watcher {

class Logger {
public:
    explicit Logger(const std::string& name) : m_name(name) {}
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& Name() const { return m_name; }

private:
    friend class LogScope;
    std::string m_name;
    std::ostringstream m_stream;
    Mutex m_mutex;
};

class LogScope {
public:
    // Levels; any other number writes nothing.
    enum Level { kInfo = 1, kError = 2, kDebug = 3, kTrace = 4 };

    LogScope(Logger& logger, int level);
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;
    ~LogScope();

    std::ostream& Stream() { return m_logger.m_stream; }

private:
    Logger& m_logger;
    int m_level;
    AutoLock m_lock;
};

}  // namespace Watcher
}  // namespace Tavela

// One line on a logger: TV_WLOG(m_logger, LogScope::kError) << "text";
#define TV_WLOG(logger, level) ::Tavela::Watcher::LogScope((logger), (level)).Stream()
