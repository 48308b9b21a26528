// Collects the lines the runtime log writes while an object of this class
// lives (the log goes to standard error, standard error to a temp file),
// with debug lines switched on.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "tvplatform/tv_log.h"

class LogLines {
public:
    LogLines() {
        char path[] = "/tmp/uac_log_XXXXXX";
        int fd = mkstemp(path);
        m_path = path;
        fflush(stderr);
        m_saved = dup(2);
        dup2(fd, 2);
        close(fd);
        tv_log_init(2, "-");
        tv_log_set_debug(1);
        tv_log_set_level(2);
    }
    ~LogLines() {
        Stop();
        unlink(m_path.c_str());
    }
    // Everything written so far; stops capturing.
    std::string Text() {
        Stop();
        std::ifstream in(m_path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void Stop() {
        if (m_saved < 0) return;
        tv_log_flush();
        tv_log_close();
        tv_log_set_debug(0);
        tv_log_set_level(0);
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }

    std::string m_path;
    int m_saved = -1;
};
