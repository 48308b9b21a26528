// A stand-in for the desktop program as the extension starts it: copied to
// "<install>/bin/TavelaDrive" by the launch tests. It appends its arguments
// to $TVDRIVE_HELPER_LOG (one line per start: pid, then the arguments),
// enters itself into the tests' process table ($TVDRIVE_HELPER_PROC/<pid>
// pointing at its procfs folder), publishes $TVDRIVE_HELPER_URI as the
// program's "var/run/http.uri", announces itself on $TVDRIVE_HELPER_EVENT,
// and then stays until it is killed (at most two minutes). With
// $TVDRIVE_HELPER_GATE set it publishes and announces only once that file
// exists, as a program still starting up would: it runs, but has no URL yet.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat_startup_event.h"

namespace {

constexpr int kLifetimeSeconds = 120;
constexpr useconds_t kGatePollMicroseconds = 10000;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string pid = std::to_string(getpid());
    {
        std::ofstream log(env("TVDRIVE_HELPER_LOG"), std::ios::app);
        log << pid;
        for (int i = 1; i < argc; ++i) log << ' ' << argv[i];
        log << '\n';
    }
    const std::string procDir = env("TVDRIVE_HELPER_PROC");
    if (!procDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directory_symlink("/proc/" + pid, procDir + "/" + pid, ec);
    }
    const std::string gate = env("TVDRIVE_HELPER_GATE");
    for (int waited = 0; !gate.empty() && !std::filesystem::exists(gate) && waited < kLifetimeSeconds * 100; ++waited)
        usleep(kGatePollMicroseconds);
    const std::string runDir = env("XDG_DATA_HOME") + "/Tavela/Tavela Didez/var/run";
    std::filesystem::create_directories(runDir);
    {
        std::ofstream uri(runDir + "/http.uri", std::ios::trunc);
        uri << env("TVDRIVE_HELPER_URI");
    }
    if (plat_event_set(env("TVDRIVE_HELPER_EVENT").c_str()) != PLAT_EVENT_OK) return 1;
    sleep(kLifetimeSeconds);
    return 0;
}
