// Captures what the process writes to one file descriptor (1 or 2) while the
// object lives, through a real temporary file.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>

class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd) {
        fflush(stdout);
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    ~FdCapture() { Take(); }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    std::string Take() {
        if (!file_) return text_;
        fflush(stdout);
        fflush(stderr);
        dup2(saved_, fd_);
        close(saved_);
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
        fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    FILE* file_ = nullptr;
    std::string text_;
};
