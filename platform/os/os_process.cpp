// The process table from procfs and the program's own name.
#include "os_process.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <mutex>

#include <dirent.h>
#include <unistd.h>

#include "plat_exe.h"
#include "plat_session.h"

namespace tvos {

namespace {

struct Injected {
    std::mutex mutex;
    std::vector<ProcessEntry> entries;
    std::string processName;
};
Injected& injected() {
    static Injected* s = new Injected;  // lives to process exit
    return *s;
}

constexpr char kWindowsExeSuffix[] = ".exe";

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string readLink(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

bool isPid(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// The names a Windows-side executable name stands for here.
bool nameMatches(const std::string& wanted, const std::string& candidate) {
    const std::string w = lowerAscii(wanted), c = lowerAscii(candidate);
    if (w == c) return true;
    const std::string suffix = kWindowsExeSuffix;
    if (*plat_exe_suffix() == '\0' && w.size() > suffix.size() &&
        w.compare(w.size() - suffix.size(), suffix.size(), suffix) == 0)
        return w.substr(0, w.size() - suffix.size()) == c;
    return false;
}

}  // namespace

std::vector<ProcessEntry> processTable(const std::string& procRoot) {
    std::vector<ProcessEntry> out;
    if (DIR* dir = opendir(procRoot.c_str())) {
        while (dirent* d = readdir(dir)) {
            if (!isPid(d->d_name)) continue;
            const std::string base = procRoot + "/" + d->d_name;
            ProcessEntry e;
            e.pid = static_cast<uint32_t>(std::stoul(d->d_name));
            std::ifstream comm(base + "/comm");
            if (!std::getline(comm, e.comm)) continue;  // gone meanwhile
            e.exe = readLink(base + "/exe");
            // A deleted executable reads "<path> (deleted)": the name is the path's.
            constexpr char kDeleted[] = " (deleted)";
            if (e.exe.size() > sizeof kDeleted &&
                e.exe.compare(e.exe.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
                e.exe.resize(e.exe.size() - (sizeof kDeleted - 1));
            e.session = plat_session_id_of(base.c_str());
            out.push_back(std::move(e));
        }
        closedir(dir);
    }
    Injected& s = injected();
    std::lock_guard<std::mutex> g(s.mutex);
    out.insert(out.end(), s.entries.begin(), s.entries.end());
    return out;
}

void injectProcess(const ProcessEntry& entry) {
    Injected& s = injected();
    std::lock_guard<std::mutex> g(s.mutex);
    s.entries.push_back(entry);
}

void clearInjectedProcesses() {
    Injected& s = injected();
    std::lock_guard<std::mutex> g(s.mutex);
    s.entries.clear();
}

uint32_t findProcessInSession(const std::string& name, const std::string& procRoot) {
    if (name.empty()) return 0;
    const unsigned long session = plat_session_id();
    for (const ProcessEntry& e : processTable(procRoot)) {
        if (e.pid == 0 || e.session != session) continue;
        const std::string candidate = e.exe.empty() ? e.comm : fileName(e.exe);
        if (nameMatches(name, candidate)) return e.pid;
    }
    return 0;
}

std::string currentProcessName() {
    {
        Injected& s = injected();
        std::lock_guard<std::mutex> g(s.mutex);
        if (!s.processName.empty()) return s.processName;
    }
    return lowerAscii(fileName(readLink("/proc/self/exe")));
}

void setCurrentProcessName(const std::string& name) {
    Injected& s = injected();
    std::lock_guard<std::mutex> g(s.mutex);
    s.processName = lowerAscii(name);
}

}  // namespace tvos
