#include "Logger.h"

#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Watcher {

LogScope::LogScope(Logger& logger, int level) : m_logger(logger), m_level(level), m_lock(logger.m_mutex) {}

LogScope::~LogScope() {
    std::string text = m_logger.m_stream.str();
    if (!text.empty()) {
        const char* name = m_logger.m_name.c_str();
        switch (m_level) {
        case kInfo: tv_log_msg("[%s] %s", name, text.c_str()); break;
        case kError: tv_log_err("[%s] %s", name, text.c_str()); break;
        case kDebug:
            if (tv_log_get_level() > 0) tv_log_dbg("[%s] %s", name, text.c_str());
            break;
        case kTrace:
            if (tv_log_get_level() >= 2) tv_log_dbg("[%s] %s", name, text.c_str());
            break;
        default: break;
        }
    }
    m_logger.m_stream.str(std::string());
    m_logger.m_stream.clear();
}

}  // namespace Watcher
}  // namespace Tavela
