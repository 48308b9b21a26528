// Points the runtime log at standard error and collects what it writes while
// an object of this class lives, so tests can look for the exact lines the
// users, variables and lock-file modules log.
#pragma once

#include <string>

#include "stderr_capture.h"
#include "tvplatform/tv_log.h"

class LogLines {
public:
    explicit LogLines(int level = 0) {
        tv_log_close();
        tv_log_init(TV_LOG_KIND_FILE, "-");
        tv_log_set_echo_level(-1);
        tv_log_set_level(level);
        tv_log_set_debug(level > 0);
    }
    ~LogLines() { Text(); }

    // Everything logged so far; stops collecting.
    const std::string& Text() {
        if (!done_) {
            tv_log_flush();
            tv_log_close();
            tv_log_set_level(0);
            tv_log_set_debug(0);
            text_ = capture_.Take();
            done_ = true;
        }
        return text_;
    }
    bool Has(const std::string& needle) { return Text().find(needle) != std::string::npos; }

private:
    StderrCapture capture_;
    std::string text_;
    bool done_ = false;
};
