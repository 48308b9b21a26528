// A test fixture that sends the runtime log to a file in a fresh temp folder
// and reads it back, so tests can check the exact lines a function wrote;
// and the log on standard error for the length of one case.
#ifndef TV_TEST_LOG_FILE_FIXTURE_H
#define TV_TEST_LOG_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "tvplatform/tv_log.h"

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        log_path_ = dir_ + "/test.log";
        tv_log_close();
        ASSERT_EQ(0, tv_log_init(TV_LOG_KIND_FILE, log_path_.c_str()));
        tv_log_set_enabled(1);
        tv_log_set_debug(1);
        tv_log_set_level(2);
    }
    void TearDown() override {
        tv_log_close();
        tv_log_set_level(0);
        tv_log_set_debug(0);
    }
    // Everything logged so far.
    std::string Log() {
        tv_log_flush();
        std::ifstream in(log_path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // How many lines contain text.
    int Count(const std::string& text) {
        std::string all = Log();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    TempDir tmp_{"tv_plat"};
    std::string dir_, log_path_;
};

// Starts the log on standard error and closes it when it goes, so the next
// case finds the process's log not started, as the log's own tests expect
// (a started log keeps its sink: a later start is a no-op).
class StderrLogScope {
public:
    StderrLogScope() { EXPECT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, "-")); }
    ~StderrLogScope() { tv_log_close(); }
    StderrLogScope(const StderrLogScope&) = delete;
    StderrLogScope& operator=(const StderrLogScope&) = delete;
};

#endif
