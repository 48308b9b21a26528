// Collects the lines the runtime log writes while an object of this class
// lives: the log is pointed at standard error and standard error at a real
// temporary file, so tests compare the exact bytes a module logs.
//
// The log is opened afresh for each capture, so an expected line is never
// swallowed by the folding of repeated lines. The level and debug switches are
// set for the capture (or kept, with -1) and put back when it ends.
#pragma once

#include <string>

#include "StderrCapture.h"
#include "tvplatform/tv_log.h"

class LogCapture {
public:
    explicit LogCapture(int level = -1, int debug = -1)
        : saved_level_(tv_log_get_level()), saved_debug_(tv_log_get_debug()) {
        tv_log_close();
        TV_IGNORE_RESULT(tv_log_init(TV_LOG_KIND_FILE, "-"), "the own log is optional; the program runs without one");
        tv_log_set_echo_level(-1);
        if (level >= 0) tv_log_set_level(level);
        if (debug >= 0) tv_log_set_debug(debug);
    }
    ~LogCapture() { Text(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far; stops collecting.
    const std::string& Text() {
        if (!done_) {
            tv_log_flush();
            tv_log_close();
            tv_log_set_level(saved_level_);
            tv_log_set_debug(saved_debug_);
            text_ = capture_.Take();
            done_ = true;
        }
        return text_;
    }
    bool Has(const std::string& needle) { return Text().find(needle) != std::string::npos; }
    // How often needle occurs.
    int Count(const std::string& needle) {
        const std::string& text = Text();
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
        return n;
    }

private:
    StderrCapture capture_;  // first, so it is in place before the log opens
    int saved_level_;
    int saved_debug_;
    std::string text_;
    bool done_ = false;
};
