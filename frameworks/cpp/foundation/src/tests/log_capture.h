// Collects the lines the runtime log writes while an object of this class
// lives: the log is pointed at standard error, and standard error at a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "tvplatform/tv_log.h"

class LogCapture {
public:
    LogCapture() {
        char path[] = "/tmp/foundation_log_XXXXXX";
        int fd = mkstemp(path);
        m_path = path;
        fflush(stderr);
        m_saved = dup(2);
        dup2(fd, 2);
        close(fd);
        tv_log_init(2, "-");
    }
    ~LogCapture() {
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
    // Lines holding needle.
    int Count(const std::string& needle) {
        std::string text = Text();
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
        return n;
    }

private:
    void Stop() {
        if (m_saved < 0) return;
        tv_log_flush();
        tv_log_close();
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }

    std::string m_path;
    int m_saved = -1;
};
