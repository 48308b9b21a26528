// The lock-file content reader fed arbitrary file contents. A lock file
// someone else wrote (whatever its bytes) keeps the lock taken and is
// reported as read, cut to the longest line, unless it names a process of
// this computer that has ended, which is taken over at once; a held lock whose file was
// rewritten with other bytes is not released and its file is left alone.
// The files live in one private folder made for the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "tvplatform/tv_lockfile.h"

namespace {

std::string g_dir;

void removeDir() {
    std::remove((g_dir + "/l.lck").c_str());
    rmdir(g_dir.c_str());
}

const std::string& folder() {
    if (g_dir.empty()) {
        char templ[] = "/tmp/tv-fuzz-lock-XXXXXX";
        FUZZ_CHECK(mkdtemp(templ) != nullptr);
        g_dir = templ;
        std::atexit(removeDir);
    }
    return g_dir;
}

void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

// What the reader must see before it takes a lock over at once: a line that
// starts with the decimal id of a process that no longer exists and names
// this computer after its last ":".
bool namesAnEndedHolderHere(const std::string& line) {
    const size_t digits = line.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || digits > 9 || line[digits] != ':') return false;
    const long pid = std::strtol(line.substr(0, digits).c_str(), nullptr, 10);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return false;
    const size_t colon = line.rfind(':');
    return line.compare(colon + 1, std::strlen(host), host) == 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 4096) return 0;
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string name = folder() + "/l";
    const std::string path = name + ".lck";
    // What a reader can see of the file: up to the longest line, up to a NUL.
    std::string seen = content.substr(0, TV_LOCKFILE_LINE_MAX);
    seen = seen.substr(0, seen.find('\0'));

    writeFile(path, content);
    tv_lockfile lock;
    const tv_err_t first = tv_lockfile_acquire_once(&lock, name.c_str(), 3600);
    if (first == TV_OK) {
        FUZZ_CHECK(namesAnEndedHolderHere(seen));
        FUZZ_CHECK(tv_lockfile_release(&lock) == TV_OK);
        std::remove(path.c_str());
        return 0;
    }
    FUZZ_CHECK(first == TV_ELOCKED);
    FUZZ_CHECK(std::string(lock.other) == seen);

    std::remove(path.c_str());
    FUZZ_CHECK(tv_lockfile_acquire_once(&lock, name.c_str(), 3600) == TV_OK);
    const bool mine = seen == lock.line;
    writeFile(path, content);
    tv_err_t rc = tv_lockfile_release(&lock);
    if (mine) {
        FUZZ_CHECK(rc == TV_OK && !exists(path));
    } else {
        FUZZ_CHECK(rc == (content.empty() ? TV_ELOCKINVAL : TV_ELOCKED));
        FUZZ_CHECK(exists(path));
        if (rc == TV_ELOCKED) FUZZ_CHECK(std::string(lock.other) == seen);
    }
    std::remove(path.c_str());
    return 0;
}
