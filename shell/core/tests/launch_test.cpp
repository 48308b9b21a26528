// Finding and starting the program: the install folder in the registry
// stand-in's files (the places in order, with their log lines), the program
// started once for racing callers (a real child, the helper program copied
// into the install tree as "bin/TavelaDrive", which announces itself on the
// start-up event and publishes its URL), and the install trees it may not
// be started from.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppError.h"
#include "ChildProcess.h"
#include "CoreApiFixture.h"
#include "LogCapture.h"
#include "plat_registry.h"
#include "plat_startup_event.h"

namespace {

using Didez::CoreApi;
using Tavela::Foundation::AppError;

constexpr char kInstallKey[] = "SOFTWARE\\Tavela\\Tavela Didez\\v2";

void setInstallDir(plat_reg_root root, plat_reg_view view, const std::string& dir) {
    ASSERT_EQ(0, plat_reg_set_string(root, view, kInstallKey, "InstallDir", PLAT_REG_SZ, dir.c_str()));
}

class LaunchTest : public shelltest::CoreApiFixture {
protected:
    void SetUp() override {
        CoreApiFixture::SetUp();
        std::filesystem::remove(uriFile());  // the program is not running yet
        stub_.route("GET", "/v4/windows/preferences/", 200, "{}");
    }
    void TearDown() override {
        for (const Start& s : starts()) kill(s.pid, SIGKILL);
        TV_IGNORE_RESULT(plat_event_remove(options().startupEvent.c_str()), "a test that launched nothing made none");
        CoreApiFixture::TearDown();
    }

    // Puts the helper program into an install tree as the program.
    std::string installProgram(const std::string& root) {
        const std::string bin = root + "/bin";
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(TVDRIVE_HELPER_PROGRAM, bin + "/TavelaDrive",
                                   std::filesystem::copy_options::overwrite_existing);
        return bin + "/TavelaDrive";
    }

    struct Start {
        pid_t pid;
        std::string arguments;
    };
    // The helper's starts, from its log.
    std::vector<Start> starts() const {
        std::vector<Start> out;
        std::ifstream log(dir_.file("helper.log"));
        for (std::string line; std::getline(log, line);) {
            std::istringstream in(line);
            Start s{};
            in >> s.pid;
            std::getline(in, s.arguments);
            out.push_back(s);
        }
        return out;
    }

    ScopedEnv helperLog_{"TVDRIVE_HELPER_LOG", dir_.file("helper.log")};
    ScopedEnv helperProc_{"TVDRIVE_HELPER_PROC", dir_.file("procs")};
    ScopedEnv helperUri_{"TVDRIVE_HELPER_URI", stub_.baseUrl() + "\n" + kKey};
    ScopedEnv helperEvent_{"TVDRIVE_HELPER_EVENT", "Local\\TvDrive_Test_" + std::to_string(getpid())};
};

// The second caller comes while the program it finds running is still
// starting (it has published no URL yet): it waits for the first caller's
// start instead of failing.
TEST_F(LaunchTest, RacingCallersStartTheProgramOnce) {
    installProgram(dir_.file("root"));
    setInstallDir(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, dir_.file("root"));
    ScopedEnv gate("TVDRIVE_HELPER_GATE", dir_.file("gate"));
    CoreApi api(options());
    LogCapture log;
    std::mutex mutex;
    std::vector<std::string> errors;
    auto call = [&] {
        try {
            api.showPreferences();
        } catch (const AppError& e) {
            std::lock_guard<std::mutex> guard(mutex);
            errors.push_back(e.what());
        }
    };
    std::thread first(call);
    ASSERT_TRUE(tvtest::waitFor([&] { return !starts().empty() && !std::filesystem::is_empty(procRoot()); }));
    std::thread second(call);
    // Long enough for a caller that does not wait to have failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(dir_.file("gate")).put('\n');
    first.join();
    second.join();

    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::vector<Start> started = starts();
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ(" -shell", started[0].arguments);
    EXPECT_EQ(1, log.Count("Launching Didez: \"" + dir_.file("root") + "/bin/TavelaDrive\" -shell"));
    EXPECT_EQ(2u, stub_.requests().size());
    EXPECT_EQ(std::string(kKey), api.authorizationKey());
}

TEST_F(LaunchTest, AProgramOutsideThisInstallIsNotStarted) {
    installProgram(dir_.file("other"));
    setInstallDir(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, dir_.file("other"));
    CoreApi api(options());
    try {
        api.showPreferences();
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("outside this install")) << e.what();
    }
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(LaunchTest, AMachineInstallIsStartedFromTheMachineHive) {
    setInstallDir(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, dir_.file("other"));
    setInstallDir(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, dir_.file("root"));
    CoreApi api(options());
    EXPECT_EQ(dir_.file("root") + "/bin/TavelaDrive", api.driveProgramPath());
}

// Where the install folder is found, and what is logged on the way.
struct Places {
    const char* name;
    bool user, machine, machine32, userKeyOnly;
    std::vector<std::string> lines;  // the "binPath" lines, in order
    bool found;
};

const Places kPlaces[] = {
    {"UserHive", true, true, false, false, {}, true},
    {"Machine32Only",
     false,
     false,
     true,
     false,
     {"binPath: Failed to find HKCU install dir [err=2]", "binPath: Failed to find HKLM install dir [err=2]"},
     true},
    {"Nowhere",
     false,
     false,
     false,
     false,
     {"binPath: Failed to find HKCU install dir [err=2]", "binPath: Failed to find HKLM install dir [err=2]",
      "binPath: Failed to find HKLM Wow6432 install dir [err=2]"},
     false},
    {"UserKeyWithoutValue", false, true, false, true, {"binPath: Failed to read reg value [err=2]"}, false},
};

class PlacesTest : public LaunchTest, public ::testing::WithParamInterface<Places> {};

TEST_P(PlacesTest, FoundWithTheLogLines) {
    const Places& p = GetParam();
    if (p.user) setInstallDir(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, dir_.file("u"));
    if (p.machine) setInstallDir(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, dir_.file("m"));
    if (p.machine32) setInstallDir(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_32, dir_.file("m32"));
    if (p.userKeyOnly) {
        ASSERT_EQ(0, plat_reg_create_key(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kInstallKey));
    }
    LogCapture log;
    std::string found;
    std::string error;
    try {
        found = Didez::findInstallDir();
    } catch (const AppError& e) {
        error = e.what();
    }
    std::vector<std::string> lines;
    std::istringstream in(log.Text());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the log's own line ends
        const size_t at = line.find("binPath: ");
        if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    EXPECT_EQ(p.lines, lines);
    if (p.found) {
        EXPECT_EQ(dir_.file(p.user ? "u" : "m32"), found);
    } else {
        EXPECT_EQ("Unable to find Didez installation directory.", error);
        // Nothing found is not kept: a later install is found.
        setInstallDir(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_32, dir_.file("late"));
        if (!p.userKeyOnly) {
            EXPECT_EQ(dir_.file("late"), Didez::findInstallDir());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, PlacesTest, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Places>& info) { return std::string(info.param.name); });

}  // namespace
