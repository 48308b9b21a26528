// Integrity, version, language, module files and known folders.
#include "os_facts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include <dlfcn.h>

#include "plat_links.h"
#include "plat_shellsvc.h"
#include "plat_sysinfo.h"

namespace tvos {

namespace {

struct Facts {
    std::mutex mutex;
    Integrity integrity = Integrity::Medium;
    OsVersion version{10, 0, 0};
    int wow64 = -1;  // injected answer, -1 for the real fact
    std::map<KnownFolder, std::string> folders;
};
Facts& facts() {
    static Facts* f = new Facts;  // lives to process exit
    return *f;
}

constexpr char kDefaultLocale[] = "en_US";
constexpr size_t kPathMax = 4096;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int home(std::string* out) {
    *out = env("HOME");
    return out->empty() ? ENOENT : 0;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" from user-dirs.dirs, "$HOME" expanded.
std::string desktopFromUserDirs(const std::string& homeDir) {
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty()) config = homeDir + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string key = "XDG_DESKTOP_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) != 0) continue;
        const size_t end = line.find('"', key.size());
        if (end == std::string::npos) return std::string();
        std::string value = line.substr(key.size(), end - key.size());
        if (value.compare(0, 5, "$HOME") == 0) value = homeDir + value.substr(5);
        // Only an absolute result is a folder; anything else is ignored.
        return !value.empty() && value[0] == '/' ? value : std::string();
    }
    return std::string();
}

}  // namespace

Integrity integrityLevel() {
    Facts& f = facts();
    std::lock_guard<std::mutex> g(f.mutex);
    return f.integrity;
}

void setIntegrityLevel(Integrity level) {
    Facts& f = facts();
    std::lock_guard<std::mutex> g(f.mutex);
    f.integrity = level;
}

bool isLowIntegrityProcess() { return integrityLevel() == Integrity::Low; }

OsVersion osVersion() {
    Facts& f = facts();
    std::lock_guard<std::mutex> g(f.mutex);
    return f.version;
}

void setOsVersion(const OsVersion& version) {
    Facts& f = facts();
    std::lock_guard<std::mutex> g(f.mutex);
    f.version = version;
}

bool isVersionOrGreater(uint16_t major, uint16_t minor, uint16_t servicePack) {
    const OsVersion v = osVersion();
    if (v.major != major) return v.major > major;
    if (v.minor != minor) return v.minor > minor;
    return v.servicePack >= servicePack;
}

bool isWow64Process() {
    Facts& f = facts();
    {
        std::lock_guard<std::mutex> g(f.mutex);
        if (f.wow64 == 0 || f.wow64 == 1) return f.wow64 == 1;
    }
    int wow64 = 0;
    return plat_sys_is_wow64(&wow64) == 0 && wow64 == 1;
}

void setWow64Process(int value) {
    Facts& f = facts();
    std::lock_guard<std::mutex> g(f.mutex);
    f.wow64 = value == 0 || value == 1 ? value : -1;
}

std::string preferredUiLocale() {
    std::string value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = env(name);
        if (!value.empty()) break;
    }
    const size_t cut = value.find_first_of(".@");
    if (cut != std::string::npos) value.resize(cut);
    if (value.empty() || value == "C" || value == "POSIX") return kDefaultLocale;
    return value;
}

std::string moduleFileOf(const void* address) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return std::string();
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

int knownFolderPath(KnownFolder folder, std::string* out) {
    if (!out) return EINVAL;
    {
        Facts& f = facts();
        std::lock_guard<std::mutex> g(f.mutex);
        auto it = f.folders.find(folder);
        if (it != f.folders.end()) {
            *out = it->second;
            return 0;
        }
    }
    std::string homeDir;
    char buf[kPathMax];
    int rc = 0;
    switch (folder) {
    case KnownFolder::LocalAppData:
        *out = env("XDG_DATA_HOME");
        if (!out->empty()) return 0;
        rc = home(&homeDir);
        if (rc == 0) *out = homeDir + "/.local/share";
        return rc;
    case KnownFolder::Desktop:
        rc = home(&homeDir);
        if (rc) return rc;
        *out = desktopFromUserDirs(homeDir);
        if (out->empty()) *out = homeDir + "/Desktop";
        return 0;
    case KnownFolder::Temp:
        rc = plat_shell_temp_dir(buf, sizeof buf);
        if (rc == 0) *out = buf;
        return rc;
    case KnownFolder::Profile: return home(out);
    case KnownFolder::Links:
        rc = plat_links_dir(buf, sizeof buf);
        if (rc == 0) *out = buf;
        return rc;
    }
    return EINVAL;
}

void setKnownFolder(KnownFolder folder, const std::string& path) {
    Facts& f = facts();
    std::lock_guard<std::mutex> g(f.mutex);
    if (path.empty())
        f.folders.erase(folder);
    else
        f.folders[folder] = path;
}

}  // namespace tvos
