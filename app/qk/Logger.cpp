// The category logger and the runtime-log appender.
#include "Logger.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "tvplatform/tv_log.h"

namespace Qk {
namespace Core {

Logger* Logger::instance() {
    // A function-local static is created once even when threads race to it.
    static Logger* logger = new Logger();
    return logger;
}

Logger::~Logger() { delete m_appender; }

QString Logger::prefix(int level) {
    switch (level) {
    case LevelTrace: return QStringLiteral("TRACE: ");
    case LevelDebug: return QStringLiteral("DEBUG: ");
    case LevelInfo: return QStringLiteral("INFO: ");
    case LevelWarning: return QStringLiteral("WARNING: ");
    case LevelError: return QStringLiteral("ERROR: ");
    case LevelFatal: return QStringLiteral("FATAL: ");
    default: return QString();
    }
}

bool Logger::isOn(int level, const QString& category) const {
    if (m_hasCategoryThresholds.load(std::memory_order_acquire)) {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        auto found = m_categoryThresholds.constFind(category);
        if (found != m_categoryThresholds.constEnd()) return level >= found.value();
    }
    return level >= m_threshold.load(std::memory_order_relaxed);
}

void Logger::log(int level, const QString& category, const QString& message) {
    // Off lines, most trace and debug ones, cost this load and nothing else.
    if (!isOn(level, category)) return;
    std::shared_lock<std::shared_mutex> hold(m_lock);
    QString line = message;
    if (!m_hidden.isEmpty()) line.replace(m_hidden, QStringLiteral("***"), Qt::CaseInsensitive);
    if (m_appender) {
        m_appender->append(prefix(level) + line);
        return;
    }
    FILE* out = level == LevelError ? stderr : stdout;
    QByteArray bytes = line.toUtf8();
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
    fputc('\n', out);
    fflush(out);
}

void Logger::setAppender(Appender* appender) {
    Appender* old = nullptr;
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        old = m_appender;
        m_appender = appender;
    }
    if (old != appender) delete old;
}

void Logger::setThreshold(int level) { m_threshold.store(level); }

void Logger::setCategoryThreshold(const QString& category, int level) {
    std::unique_lock<std::shared_mutex> hold(m_lock);
    m_categoryThresholds.insert(category, level);
    m_hasCategoryThresholds.store(true, std::memory_order_release);
}

void Logger::setHiddenText(const QString& text) {
    std::unique_lock<std::shared_mutex> hold(m_lock);
    m_hidden = text;
}

void logTrace(const QString& message) { Logger::instance()->log(LevelTrace, QString(), message); }
void logDebug(const QString& message) { Logger::instance()->log(LevelDebug, QString(), message); }
void logInfo(const QString& message) { Logger::instance()->log(LevelInfo, QString(), message); }
void logWarning(const QString& message) { Logger::instance()->log(LevelWarning, QString(), message); }
void logError(const QString& message) { Logger::instance()->log(LevelError, QString(), message); }
void logFatal(const QString& message) { Logger::instance()->log(LevelFatal, QString(), message); }

}  // namespace Core
}  // namespace Qk

namespace Tav {
namespace Core {

namespace {
std::atomic<bool> g_logReady{false};
std::mutex g_initLock;
}  // namespace

bool LogAppender::init(const QString& logFilePath) {
    std::lock_guard<std::mutex> hold(g_initLock);
    if (g_logReady.load()) return false;
    if (tv_log_init(TV_LOG_KIND_FILE, logFilePath.toUtf8().constData()) != 0) return false;
    g_logReady.store(true);
    return true;
}

void LogAppender::append(const QString& line) {
    // Pieces are cut between characters: a cut that would split a surrogate
    // pair moves one unit earlier, so both halves stay whole in UTF-8.
    int at = 0;
    do {
        int length = std::min(kMaxEntry, static_cast<int>(line.size()) - at);
        if (at + length < line.size() && length > 1 && line.at(at + length - 1).isHighSurrogate() &&
            line.at(at + length).isLowSurrogate())
            --length;
        tv_log_msg("%s", line.mid(at, length).toUtf8().constData());
        at += length;
    } while (at < line.size());
}

}  // namespace Core
}  // namespace Tav

#include "moc_Logger.cpp"
