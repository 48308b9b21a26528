// The reference the configuration benchmarks print beside their loads: the
// seconds of one "xmllint --stream --noout" run of the file, with its start.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace benchsupport {

// Average seconds over runs, or -1 when xmllint fails or is missing.
inline double XmllintSeconds(const std::string& path, int runs) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("xmllint", "xmllint", "--stream", "--noout", path.c_str(), (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

}  // namespace benchsupport
