// The category logger: threshold, prefixes, the console without an
// appender, the runtime-log appender's cut of long lines and its single init.
#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "FdCapture.h"
#include "LogCapture.h"
#include "RecordingAppender.h"
#include "TempDir.h"
#include "qk/Logger.h"
#include "tvplatform/tv_log.h"

namespace {

using Qk::Core::Logger;

// Each test leaves the logger as it found it: default threshold, no appender.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::instance()->setAppender(new RecordingAppender(&lines_)); }
    void TearDown() override {
        Logger::instance()->setAppender(nullptr);
        Logger::instance()->setThreshold(Qk::Core::LevelWarning);
    }
    QStringList lines_;
};

TEST_F(LoggerTest, ThresholdAndPrefixes) {
    Logger* log = Logger::instance();
    EXPECT_EQ(log->threshold(), Qk::Core::LevelWarning);
    log->log(3, QString(), QStringLiteral("dropped"));
    log->log(5, QString(), QStringLiteral("kept"));
    log->log(7, QStringLiteral("qk.net.http"), QStringLiteral("no prefix"));
    EXPECT_EQ(lines_, QStringList({"ERROR: kept", "no prefix"}));

    lines_.clear();
    log->setThreshold(1);
    const struct {
        int level;
        const char* want;
    } cases[] = {{1, "TRACE: m"}, {2, "DEBUG: m"}, {3, "INFO: m"}, {4, "WARNING: m"},
                 {5, "ERROR: m"}, {6, "FATAL: m"}, {0, nullptr},   {-3, nullptr}};
    for (const auto& c : cases) {
        lines_.clear();
        log->log(c.level, QString(), QStringLiteral("m"));
        if (c.want)
            EXPECT_EQ(lines_, QStringList({c.want})) << c.level;
        else
            EXPECT_TRUE(lines_.isEmpty()) << c.level;  // below threshold 1
    }
    lines_.clear();
    Qk::Core::logDebug(QStringLiteral("d"));
    Qk::Core::logError(QStringLiteral("e"));
    EXPECT_EQ(lines_, QStringList({"DEBUG: d", "ERROR: e"}));
}

// A category's own threshold comes before the logger's, either way; other
// categories keep the logger's.
TEST_F(LoggerTest, ACategorysOwnThresholdComesFirst) {
    Logger* log = Logger::instance();
    const QString quiet = QStringLiteral("tv.test.quiet");
    const QString chatty = QStringLiteral("tv.test.chatty");
    log->setCategoryThreshold(quiet, Qk::Core::LevelFatal);
    log->setCategoryThreshold(chatty, Qk::Core::LevelDebug);
    const struct {
        const QString* category;
        int level;
        bool on;
    } cases[] = {{&quiet, Qk::Core::LevelError, false},  {&quiet, Qk::Core::LevelFatal, true},
                 {&chatty, Qk::Core::LevelDebug, true},  {&chatty, Qk::Core::LevelTrace, false},
                 {nullptr, Qk::Core::LevelDebug, false}, {nullptr, Qk::Core::LevelError, true}};
    for (const auto& c : cases) {
        const QString category = c.category ? *c.category : QStringLiteral("tv.test.other");
        lines_.clear();
        EXPECT_EQ(log->isOn(c.level, category), c.on) << category.toStdString() << " " << c.level;
        log->log(c.level, category, QStringLiteral("m"));
        EXPECT_EQ(lines_.size(), c.on ? 1 : 0) << category.toStdString() << " " << c.level;
    }
}

// The hidden text is replaced in every line, in any letter case, and the
// lines are as they were once it is cleared.
TEST_F(LoggerTest, AHiddenTextNeverReachesALine) {
    Logger* log = Logger::instance();
    log->setHiddenText(QStringLiteral("ab12-cd"));
    Qk::Core::logError(QStringLiteral("GET /v5/ab12-cd and /AB12-CDx"));
    Qk::Core::logWarning(QStringLiteral("ab12-c"));
    log->setHiddenText(QString());
    Qk::Core::logError(QStringLiteral("ab12-cd"));
    EXPECT_EQ(lines_, QStringList({"ERROR: GET /v5/*** and /***x", "WARNING: ab12-c", "ERROR: ab12-cd"}));
}

TEST_F(LoggerTest, WithoutAppenderErrorsGoToStderrAndTheRestToStdout) {
    Logger::instance()->setAppender(nullptr);
    FdCapture out(1);
    FdCapture err(2);
    Qk::Core::logError(QStringLiteral("to stderr \u00e9"));
    Qk::Core::logFatal(QStringLiteral("to stdout"));
    Qk::Core::logInfo(QStringLiteral("below threshold"));
    const std::string e = err.Take();
    const std::string o = out.Take();
    EXPECT_EQ(e, "to stderr \xC3\xA9\n");
    EXPECT_EQ(o, "to stdout\n");
}

// Counts lines into a shared total; the count survives the appender.
class Counter : public Qk::Core::Appender {
public:
    explicit Counter(std::atomic<long>* total) : total_(total) {}
    void append(const QString&) override { total_->fetch_add(1); }

private:
    std::atomic<long>* total_;
};

TEST(LoggerThreads, AppendersAreReplacedSafelyWhileThreadsLog) {
    Logger* log = Logger::instance();
    std::atomic<long> total{0};
    log->setAppender(new Counter(&total));
    constexpr int kThreads = 4;
    constexpr int kLines = 20000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([log] {
            for (int i = 0; i < kLines; ++i) log->log(Qk::Core::LevelError, QString(), QStringLiteral("line"));
        });
    // Replace the appender over and over while the lines are written: no
    // line may reach a deleted appender, and none is lost.
    for (int i = 0; i < 2000; ++i) log->setAppender(new Counter(&total));
    for (auto& w : writers) w.join();
    log->setAppender(nullptr);
    EXPECT_EQ(total.load(), static_cast<long>(kThreads) * kLines);
}

TEST(LogAppender, LongLinesAreWrittenInPieces) {
    LogCapture capture;
    Tav::Core::LogAppender appender;
    QString line = QString(3000, 'a') + QString(3000, 'b') + QString(1000, 'c');
    appender.append(line);
    appender.append(QString(3001, 'd'));
    appender.append(QString());
    const std::string& text = capture.Text();
    EXPECT_EQ(capture.Count(std::string(3000, 'a')), 1);
    EXPECT_EQ(capture.Count(std::string(3000, 'b')), 1);
    EXPECT_EQ(capture.Count(std::string(1000, 'c')), 1);
    // Each piece is its own entry: a piece never runs into the next one.
    EXPECT_EQ(text.find(std::string(3000, 'a') + "b"), std::string::npos);
    EXPECT_EQ(capture.Count(std::string(3000, 'd')), 1);
    EXPECT_EQ(text.find(std::string(3001, 'd')), std::string::npos);
}

// A cut never splits a character outside the basic plane: the piece that
// would end inside it ends before it, and the next one starts with it.
TEST(LogAppender, APieceEndsBetweenCharacters) {
    LogCapture capture;
    Tav::Core::LogAppender appender;
    const QString smile = QString::fromUcs4(U"\U0001F600");
    ASSERT_EQ(smile.size(), 2);
    QString line = QString(Tav::Core::LogAppender::kMaxEntry - 1, 'a') + smile + QStringLiteral("tail");
    appender.append(line);
    const std::string utf8 = smile.toStdString();
    EXPECT_EQ(capture.Count(std::string(Tav::Core::LogAppender::kMaxEntry - 1, 'a')), 1);
    EXPECT_EQ(capture.Count(utf8 + "tail"), 1) << "the character reaches the log whole";
    EXPECT_EQ(capture.Text().find('?'), std::string::npos);
}

TEST(LogAppender, InitSetsTheRuntimeLogUpOnce) {
    TempDir dir("tv_qklog");
    tv_log_close();
    Tav::Core::LogAppender appender;
    ASSERT_TRUE(appender.init(QString::fromStdString(dir.file("first.log"))));
    EXPECT_FALSE(appender.init(QString::fromStdString(dir.file("second.log"))));
    appender.append(QStringLiteral("into the first file"));
    tv_log_flush();
    tv_log_close();
    EXPECT_TRUE(std::ifstream(dir.file("first.log")).good() || std::ifstream(dir.file("first.0.log")).good());
    EXPECT_FALSE(std::ifstream(dir.file("second.log")).good());
    EXPECT_FALSE(std::ifstream(dir.file("second.0.log")).good());
}

}  // namespace
