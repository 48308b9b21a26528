// The application log: the level table and its three outputs, level changes
// through the settings' signals, Qt's messages with their context prefix,
// and the free functions before a log exists and after it stopped.
#include <QtGlobal>

#include "CoreAppFixture.h"
#include "model/Exceptions.h"
#include "sync_control.h"
#include "tvplatform/tv_log.h"

namespace {

// Checks how one log level is spread over the logger's threshold, the runtime's debug switch and
// the sync library's verbosity, and which messages then get through. The level comes from
// setLevel() or from the settings, whose changes and reloads the log follows. Tests start the log
// with initLog() first and only then swap in the recorder, since it replaces the appender of the
// started log. Runtime switch and sync verbosity are process-wide, so the fixture resets both
// after each test.
class ApplicationLog : public AppFixture {
protected:
    void TearDown() override {
        AppFixture::TearDown();
        tv_log_set_debug(0);
        Sync_debug_level = 0;
    }
    // Puts a recorder in the started log's place.
    void recordLog() { Qk::Core::Logger::instance()->setAppender(new Recorder(&lines, &linesLock)); }
};

TEST_F(ApplicationLog, EachLevelSteersTheThreeOutputs) {
    struct Case {
        int level;
        int threshold;
        int runtimeDebug;
        int syncVerbosity;
        bool debug;
        bool trace;
    };
    // Level 2 is the only one that turns on the runtime's and the sync library's output. Level 3
    // reports debug and trace as on while the logger itself stays at info, and -1 behaves like 0.
    const Case cases[] = {
        {0, Qk::Core::LevelInfo, 0, 0, false, false},  {1, Qk::Core::LevelDebug, 0, 0, true, false},
        {2, Qk::Core::LevelTrace, 1, 2, true, true},   {3, Qk::Core::LevelInfo, 0, 0, true, true},
        {-1, Qk::Core::LevelInfo, 0, 0, false, false},
    };
    // Without settings to follow, the level changes only through setLevel().
    Core::initLog(dir("log/app.log"), QSharedPointer<Core::Settings>());
    for (const Case& c : cases) {
        Core::processLog()->setLevel(c.level);
        EXPECT_EQ(Qk::Core::Logger::instance()->threshold(), c.threshold) << c.level;
        EXPECT_EQ(tv_log_get_debug(), c.runtimeDebug) << c.level;
        EXPECT_EQ(Sync_debug_level, c.syncVerbosity) << c.level;
        EXPECT_EQ(Core::isDebugLogging(), c.debug) << c.level;
        EXPECT_EQ(Core::isTraceLogging(), c.trace) << c.level;
    }
}

TEST_F(ApplicationLog, TheSettingsLevelIsFollowedAtOnce) {
    auto settings = Core::getSettings();
    // Above the highest level, so it is cut down: 7 is stored, 3 is in force, with the info
    // threshold of that row in the table.
    settings->setValue("logging.level", 7);
    Core::initLog(dir("log/app.log"), settings);
    EXPECT_EQ(Core::logLevel(), 3);
    EXPECT_EQ(Qk::Core::Logger::instance()->threshold(), Qk::Core::LevelInfo);
    EXPECT_TRUE(Core::isDebugLogging());

    recordLog();
    Core::Settings::setLoggingLevel(2);
    EXPECT_EQ(tv_log_get_debug(), 1);
    Core::logTrace("t-shown");
    Core::Settings::setLoggingLevel(0);
    EXPECT_EQ(tv_log_get_debug(), 0);
    Core::logDebug("d-hidden");
    Core::logInfo("i-shown");
    // Trace passes at level 2 and info still passes at level 0. Filtering by suffix ignores other
    // lines the log may write in between.
    EXPECT_EQ(lines.filter("-shown"), QStringList({"TRACE: t-shown", "INFO: i-shown"}));
    EXPECT_TRUE(lines.filter("-hidden").isEmpty());

    // A reload applies the stored level again.
    settings->setValue("logging.level", 1);
    settings->store();
    // Moves the log away from the stored level without touching the settings: stored is 1, in
    // force is 0, and only the reload by sync() can bring back 1.
    Core::processLog()->setLevel(0);
    settings->sync();
    EXPECT_EQ(Core::logLevel(), 1);
}

TEST_F(ApplicationLog, QtMessagesCarryTheirContextAndMapToLevels) {
    Core::initLog(dir("log/app.log"), QSharedPointer<Core::Settings>());
    // Level 1 is needed for the qDebug line to pass the threshold.
    Core::processLog()->setLevel(1);
    recordLog();
    qDebug("qt-debug");
    qInfo("qt-info");
    qWarning("qt-warning");
    qCritical("qt-critical");
    // The loop below indexes four lines, so a different count must end the test here.
    ASSERT_EQ(lines.size(), 4);
    const char* prefixes[] = {"DEBUG: file:", "INFO: file:", "WARNING: file:", "ERROR: file:"};
    const char* texts[] = {" - qt-debug", " - qt-info", " - qt-warning", " - qt-critical"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines[i].startsWith(prefixes[i])) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith(texts[i])) << lines[i].toStdString();
        // Qt fills in file, line and function only when message context is compiled in, as in
        // debug builds or with QT_MESSAGELOGCONTEXT.
        EXPECT_TRUE(lines[i].contains("log_test.cpp,line:")) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].contains(",function:")) << lines[i].toStdString();
    }
}

TEST_F(ApplicationLog, NothingIsWrittenBeforeTheLogExistsOrAfterItStopped) {
    record();
    // Forces the state, so the result does not depend on which tests ran before. With the
    // threshold at trace, the silence can only come from the -1, which logLevel() reports as 0.
    Core::setLogState(-1, Qk::Core::LevelTrace);  // no log yet
    Core::logError("before");
    EXPECT_FALSE(Core::isDebugLogging());
    EXPECT_EQ(Core::logLevel(), 0);
    EXPECT_TRUE(lines.isEmpty());

    Core::initLog(dir("log/app.log"), QSharedPointer<Core::Settings>());
    recordLog();
    Core::logException(Core::Exception("HTTP", 404, "x"));
    EXPECT_EQ(lines, QStringList({"ERROR: Exception thrown for domain HTTP, code 404. x"}));
    Core::processLog()->stop();  // takes the recorder off the logger
    EXPECT_FALSE(Core::processLog()->isRunning());
    Core::logError("after stop");
    EXPECT_EQ(lines.size(), 1);

    // A second initLog restarts the same log.
    Core::Log* log = Core::processLog();
    Core::initLog(dir("log/app.log"), QSharedPointer<Core::Settings>());
    // The object is reused, so pointers taken before a stop stay valid after the restart.
    EXPECT_EQ(Core::processLog(), log);
    EXPECT_TRUE(log->isRunning());
    EXPECT_EQ(log->fileName(), dir("log/app.log"));
}

}  // namespace
