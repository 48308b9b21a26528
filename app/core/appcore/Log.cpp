// Core::Log and the process log's life (see Log.h). The free record
// functions are the data model's (model/CoreServices.cpp); this unit sets
// the level they honour.
#include "Log.h"

#include <cstdlib>
#include <memory>

#include "Settings.h"
#include "model/CoreServices.h"
#include "qk/Logger.h"
#include "sync_control.h"
#include "tvplatform/tv_log.h"

namespace Core {

namespace {

constexpr int kNoLog = -1;
constexpr int kHighestLevel = 3;  // any stored level above trace
constexpr int kTraceLevel = 2;
constexpr int kDebugLevel = 1;
constexpr int kRuntimeLogLevel = 2;
constexpr int kSyncDetailed = 2;
const QString kLevelKey = QStringLiteral("logging.level");

std::unique_ptr<Log> g_log;  // set and cleared on the main thread

int limited(int level) { return level > kHighestLevel ? kHighestLevel : level; }

}  // namespace

Log::Log(const QString& filePath, const QSharedPointer<Settings>& settings) : QObject(nullptr), m_filePath(filePath) {
    if (settings) {
        m_level = limited(settings->value(kLevelKey, 0).toInt());
        connect(settings.data(), &Settings::settingsChanged, this, &Log::settingsChanged);
        connect(settings.data(), &Settings::settingsSynced, this, &Log::onSettingsSynced);
    }
    // Records pass from now on, under the logger's current threshold until
    // start applies the level.
    setLogState(m_level, Qk::Core::Logger::instance()->threshold());
    qInstallMessageHandler(logMessageHandler);
}

Log::~Log() {
    if (m_running) stop();
    qInstallMessageHandler(nullptr);
    setLogState(kNoLog, Qk::Core::Logger::instance()->threshold());
}

void Log::start() {
    if (m_running) stop();
    auto* appender = new Tav::Core::LogAppender();
    appender->init(m_filePath);
    Qk::Core::Logger::instance()->setAppender(appender);
    setLevel(m_level);
    tv_log_set_level(kRuntimeLogLevel);
    m_running = true;
}

void Log::stop() {
    // The logger owns its appender and swaps it under its lock, so no record
    // is being written to it when it goes.
    if (m_running) Qk::Core::Logger::instance()->setAppender(nullptr);
    m_running = false;
}

QString Log::fileName() const { return m_filePath; }

int Log::level() const { return m_level; }

void Log::setLevel(int level) {
    m_level = level;
    int threshold = Qk::Core::LevelInfo;
    bool runtimeDebug = false;
    int32_t syncVerbosity = 0;
    if (level == kDebugLevel) {
        threshold = Qk::Core::LevelDebug;
    } else if (level == kTraceLevel) {
        threshold = Qk::Core::LevelTrace;
        runtimeDebug = true;
        syncVerbosity = kSyncDetailed;
    }
    setLogState(level < 0 ? 0 : level, threshold);
    tv_log_set_debug(runtimeDebug ? 1 : 0);
    Sync_debug_level = syncVerbosity;
}

void Log::settingsChanged(QString key, QVariant value) {
    if (key == kLevelKey) setLevel(limited(value.toInt()));
}

void Log::onSettingsSynced() { setLevel(limited(Settings::getLoggingLevel())); }

void initLog(const QString& filePath, const QSharedPointer<Settings>& settings) {
    if (!g_log) g_log.reset(new Log(filePath, settings));
    g_log->start();
    // The data file opens before the log: a file it set aside is told here,
    // where the user looks.
    const QString notice = takeDataFileNotice();
    if (!notice.isEmpty()) logWarning(notice);
}

Log* processLog() { return g_log.get(); }

void destroyLog() { g_log.reset(); }

int logLevel() { return g_log ? g_log->level() : 0; }

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString text = QStringLiteral("file:%1,line:%2,function:%3 - %4")
                             .arg(QString::fromUtf8(context.file ? context.file : ""))
                             .arg(context.line)
                             .arg(QString::fromUtf8(context.function ? context.function : ""), message);
    int level = Qk::Core::LevelInfo;
    switch (type) {
    case QtDebugMsg: level = Qk::Core::LevelDebug; break;
    case QtWarningMsg: level = Qk::Core::LevelWarning; break;
    case QtCriticalMsg: level = Qk::Core::LevelError; break;
    case QtFatalMsg: level = Qk::Core::LevelFatal; break;
    default: break;
    }
    Qk::Core::Logger::instance()->log(level, QString(), text);
    if (type == QtFatalMsg) std::abort();
}

}  // namespace Core

#include "moc_Log.cpp"
