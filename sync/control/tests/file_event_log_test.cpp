// The file-event log on real files: the time prefix (with the time zone
// pinned), appending, the log's absence, closing twice, and whole lines from
// several threads.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScopedEnv.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "file_event_log.h"

namespace {

// Returns the file's whole content; a file that cannot be opened gives an empty string and no
// error.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(FileEventLog, PrefixIsLocalTime) {
    ScopedEnv tz("TZ", "UTC");
    // The C library keeps its own copy of the zone, so tzset has to follow a change of TZ.
    tzset();
    char out[32];
    // 2021-03-05 07:08:09 UTC
    EXPECT_EQ(20u, Format_file_event_prefix(1614928089, out, sizeof out));
    // Ten characters of date, a comma, eight of time and a space make the 20 returned; the zero
    // byte is not counted.
    EXPECT_STREQ("2021-03-05,07:08:09 ", out);
    {
        // The sign in a POSIX zone is reversed: UTC-2 lies two hours east, so 07:08:09 becomes
        // 09:08:09.
        ScopedEnv east("TZ", "UTC-2");
        tzset();
        EXPECT_EQ(20u, Format_file_event_prefix(1614928089, out, sizeof out));
        EXPECT_STREQ("2021-03-05,09:08:09 ", out);
    }
    tzset();
}

TEST(FileEventLog, AppendsLinesAndClosesOnce) {
    ScopedSyncDebugLevel engine(0);
    TempDir dir;
    const std::string path = dir.file("events.log");
    { std::ofstream(path) << "earlier line\n"; }
    LogCapture log;
    tv_log_set_enabled(1);
    Sync_logger logger("Sync_instance");
    ASSERT_EQ(0, Open_file_event_log(&logger, path.c_str()));
    Write_file_event_timestamp("yy:cn:ad:%s\n", "a/b.txt");
    Write_file_event_timestamp("yy:sc:pr:%s\n", "c");
    EXPECT_EQ(0, Close_file_event_log(&logger));
    // A second close is no error and logs nothing, which is why the stop line is counted once
    // below.
    EXPECT_EQ(0, Close_file_event_log(&logger));
    Write_file_event_timestamp("yy:cs:lc:%s\n", "after close");

    const std::string text = Read(path);
    // The expression has to match the whole text, so the line written after the close would make
    // it fail.
    EXPECT_TRUE(std::regex_match(text, std::regex("earlier line\n"
                                                  "\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d yy:cn:ad:a/b\\.txt\n"
                                                  "\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d yy:sc:pr:c\n")))
        << text;
    EXPECT_EQ(1, log.Count("[Sync_instance] Start global event log to \"" + path + "\""));
    EXPECT_EQ(1, log.Count("[Sync_instance] Stop global event log"));
}

TEST(FileEventLog, NothingWithoutAnOpenLog) {
    TempDir dir;
    Write_file_event_timestamp("yy:cn:ad:%s\n", "x");  // no file configured: nothing happens
    const std::string path = dir.file("missing/events.log");
    LogCapture log;
    Sync_logger logger("Sync_instance");
    // Opening does not create the missing folder, hence ENOENT; the write that follows has no file
    // to go to.
    EXPECT_EQ(TV_ENOENT, Open_file_event_log(&logger, path.c_str()));
    Write_file_event_timestamp("yy:cn:ad:%s\n", "y");
    EXPECT_TRUE(log.Has("Can't open file event log file \"" + path + "\" (ENOENT)"));
    EXPECT_EQ(0, Close_file_event_log(&logger));
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(FileEventLog, LinesFromSeveralThreadsStayWhole) {
    TempDir dir;
    const std::string path = dir.file("events.log");
    ASSERT_EQ(0, Open_file_event_log(nullptr, path.c_str()));
    // Long lines make it more likely that a line written in several pieces is mixed with another
    // thread's.
    const std::string long_path(300, 'p');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t, &long_path] {
            for (int i = 0; i < 200; ++i) Write_file_event_timestamp("yy:cn:ad:%d/%s\n", t, long_path.c_str());
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(0, Close_file_event_log(nullptr));
    std::istringstream lines(Read(path));
    const std::regex whole("\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d yy:cn:ad:[0-3]/p{300}");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, whole)) << line;
    // Four writers with 200 lines each: the expression above finds torn lines, this count finds
    // lost ones.
    EXPECT_EQ(800, count);
}
