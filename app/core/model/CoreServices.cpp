// The data model's view of the application core (see CoreServices.h).
#include "CoreServices.h"

#include <atomic>
#include <mutex>

#include "Exceptions.h"
#include "Utils.h"
#include "qk/Logger.h"

namespace Core {

namespace {

constexpr int kNoLog = -1;
constexpr int kMaxLevel = 2;

std::mutex g_lock;
std::shared_ptr<Utils> g_utils;
std::shared_ptr<Settings> g_settings;
std::atomic<int> g_level{kNoLog};

void write(int level, const QString& message) {
    if (g_level.load() == kNoLog) return;
    Qk::Core::Logger::instance()->log(level, QString(), message);
}

}  // namespace

std::shared_ptr<Utils> getUtils() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_utils) g_utils = std::make_shared<Utils>();
    return g_utils;
}

void setUtils(std::shared_ptr<Utils> utils) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_utils = std::move(utils);
}

std::shared_ptr<Settings> getSettings() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_settings;
}

void setSettings(std::shared_ptr<Settings> settings) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_settings = std::move(settings);
}

void setLoggingLevel(int level) {
    if (level < 0) {
        g_level.store(kNoLog);
        return;
    }
    level = level > kMaxLevel ? kMaxLevel : level;
    g_level.store(level);
    const int threshold = level == 2 ? Qk::Core::LevelTrace : level == 1 ? Qk::Core::LevelDebug : Qk::Core::LevelInfo;
    Qk::Core::Logger::instance()->setThreshold(threshold);
}

int loggingLevel() { return g_level.load(); }

bool isDebugLogging() { return g_level.load() > 0; }
bool isTraceLogging() { return g_level.load() > 1; }

void logError(const QString& message) { write(Qk::Core::LevelError, message); }
void logWarning(const QString& message) { write(Qk::Core::LevelWarning, message); }
void logInfo(const QString& message) { write(Qk::Core::LevelInfo, message); }
void logDebug(const QString& message) { write(Qk::Core::LevelDebug, message); }
void logTrace(const QString& message) { write(Qk::Core::LevelTrace, message); }

void logException(const Exception& e) {
    logError(QStringLiteral("Exception thrown for domain %1, code %2. %3").arg(e.category()).arg(e.code()).arg(e.message()));
}

}  // namespace Core
