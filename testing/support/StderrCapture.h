// Captures what the process writes to file descriptor 2 between construction
// and Take(), through a real temporary file, so tests can compare the bytes
// the log and the option parser print to standard error.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>

class StderrCapture {
public:
    StderrCapture() {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { Take(); }

    // Restores standard error and returns everything written meanwhile.
    std::string Take() {
        if (!file_) return text_;
        fflush(stderr);
        dup2(saved_, 2);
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
    FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};
