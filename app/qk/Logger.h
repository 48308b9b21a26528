// The category logger of the Qt layers: one process-wide Qk::Core::Logger
// that drops lines below its threshold, puts the level's prefix in front and
// hands them to its appender (to the console before one is installed), and
// Tav::Core::LogAppender, which writes them into the runtime log file.
//
// Thread rule: any thread may log and set the threshold. A line below the
// threshold is dropped on one atomic load, without the lock; installing an
// appender waits for lines being written to finish, so an appender is never
// deleted under a writer.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <shared_mutex>

namespace Qk {
namespace Core {

enum LogLevel { LevelTrace = 1, LevelDebug = 2, LevelInfo = 3, LevelWarning = 4, LevelError = 5, LevelFatal = 6 };

class Appender : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void append(const QString& line) = 0;
};

class Logger : public QObject {
    Q_OBJECT
public:
    static Logger* instance();

    void log(int level, const QString& category, const QString& message);
    // Whether log() would write a line of the level: a message that costs
    // work to build is built only then. A category with a threshold of its
    // own uses that one, every other category the logger's threshold.
    bool isOn(int level, const QString& category = QString()) const;
    // Takes ownership; the previous appender is deleted.
    void setAppender(Appender* appender);
    void setThreshold(int level);
    // Gives a category a threshold of its own, consulted before threshold().
    void setCategoryThreshold(const QString& category, int level);
    // A text no line may carry (the local API's key): replaced by "***"
    // wherever it stands in a line, in any letter case. Empty: none.
    void setHiddenText(const QString& text);
    int threshold() const { return m_threshold.load(); }
    // Level's prefix ("ERROR: "), empty for numbers outside 1..6.
    static QString prefix(int level);

    ~Logger() override;

private:
    Logger() = default;

    Appender* m_appender = nullptr;
    QString m_hidden;                          // guarded by m_lock
    QHash<QString, int> m_categoryThresholds;  // guarded by m_lock
    // Whether m_categoryThresholds holds anything: while it is empty (the
    // program never fills it) a level check stays one load without the lock.
    std::atomic<bool> m_hasCategoryThresholds{false};
    std::atomic<int> m_threshold{LevelWarning};
    mutable std::shared_mutex m_lock;  // guards m_appender, m_hidden and m_categoryThresholds
};

// The empty category's shortcuts.
void logTrace(const QString& message);
void logDebug(const QString& message);
void logInfo(const QString& message);
void logWarning(const QString& message);
void logError(const QString& message);
void logFatal(const QString& message);

}  // namespace Core
}  // namespace Qk

namespace Tav {
namespace Core {

class LogAppender : public Qk::Core::Appender {
    Q_OBJECT
public:
    using Qk::Core::Appender::Appender;
    // Sets the runtime log up with the file once per process: true when this
    // call did it, false after an earlier success or on failure.
    bool init(const QString& logFilePath);
    void append(const QString& line) override;

    // The longest entry written at once; longer lines are cut into pieces.
    static constexpr int kMaxEntry = 3000;
};

}  // namespace Core
}  // namespace Tav
