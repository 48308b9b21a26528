// What the extension's and the remote items' benchmarks share: a temporary
// folder of their own as home, data and registry folder, an account provider
// without accounts, and the timing of a step.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Account.h"
#include "ShellUtils.h"

namespace shellbench {

using Clock = std::chrono::steady_clock;

// A new folder under /tmp (its name from the prefix) that home, data and
// registry point into, with the install's "root/bin" and the data file's
// folder made; "" when it cannot be made.
inline std::string makeBenchHome(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    const char* dir = mkdtemp(&pattern[0]);
    if (!dir) return std::string();
    const std::string base = dir;
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("TV_REGISTRY_DIR", (base + "/registry").c_str(), 1);
    std::filesystem::create_directories(base + "/root/bin");
    std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
    return base;
}

// An account provider without accounts, for the services that hold one
// but are not asked about an account in the measured work.
class NoAccounts : public Tavela::FileSystem::AccountProvider {
public:
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> getAccounts() override { return {}; }
    std::shared_ptr<Tavela::FileSystem::Account> getAccount(const std::string&) override { return nullptr; }
    std::string getBearerToken(const std::string&) override { return {}; }
    std::string getPassword(const std::string&) override { return {}; }
    std::string getStoragePassword(const std::string&) override { return {}; }
    std::string getStorageUrl(const std::string&) override { return {}; }
    void reload() override {}
};

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace shellbench
