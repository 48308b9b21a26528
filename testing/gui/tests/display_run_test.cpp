// tv_display_run, the launcher of the display tests, with a real Xvfb per
// run and an Xlib client (display_client) on it: launchers started at once
// get a display and a cookie each, the display admits only the cookie's
// holders, a server left without clients keeps what it had (the server
// that reset then dropped a client connecting in that moment), and the
// program's end comes back as the launcher's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

extern char** environ;

namespace {

using tvtest::ChildProcess;

// This process's environment without a display of its own, so that what
// the client sees can only come from the launcher.
std::vector<std::string> environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("XAUTHORITY=", 0) != 0) env.push_back(text);
    }
    return env;
}

// The launcher running args; false when it could not be started.
bool launch(ChildProcess& child, std::vector<std::string> args, const std::string& errorFile = std::string()) {
    args.insert(args.begin(), TV_DISPLAY_RUN);
    return child.start(args, environment(), errorFile);
}

int exitOf(ChildProcess& child) { return ChildProcess::exitCode(child.wait()); }

TEST(DisplayRun, EightStartedAtOnceGetADisplayAndACookieEach) {
    TempDir dir("tv_display_run");
    const std::string go = dir.file("go");
    constexpr int kLaunchers = 8;
    std::vector<std::unique_ptr<ChildProcess>> launchers;
    for (int i = 0; i < kLaunchers; ++i) {
        launchers.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(launch(*launchers.back(), {TV_DISPLAY_CLIENT, "connect", go}));
    }
    // Every client stays connected until all have answered, so the eight
    // servers run side by side.
    std::set<std::string> displays, authorities;
    for (auto& launcher : launchers) {
        std::istringstream line(launcher->readLine(60));
        std::string display, authority;
        line >> display >> authority;
        ASSERT_EQ(':', display.empty() ? '?' : display[0]) << "no display: [" << display << "]";
        ASSERT_FALSE(authority.empty());
        EXPECT_TRUE(tvtest::fileExists(authority));
        displays.insert(display);
        authorities.insert(authority);
    }
    EXPECT_EQ(displays.size(), static_cast<size_t>(kLaunchers));
    EXPECT_EQ(authorities.size(), static_cast<size_t>(kLaunchers));
    std::ofstream(go).close();
    for (auto& launcher : launchers) EXPECT_EQ(0, exitOf(*launcher));
    // Each launcher leaves nothing of its own behind.
    for (const std::string& authority : authorities) EXPECT_FALSE(tvtest::fileExists(authority)) << authority;
}

TEST(DisplayRun, OnlyAHolderOfTheCookieIsAdmitted) {
    ChildProcess launcher;
    ASSERT_TRUE(launch(launcher, {TV_DISPLAY_CLIENT, "cookie"}));
    EXPECT_EQ("without the cookie refused, with it admitted", launcher.readLine(60));
    EXPECT_EQ(0, exitOf(launcher));
}

TEST(DisplayRun, TheServerKeepsWhatItHadWhenItsLastClientLeaves) {
    ChildProcess launcher;
    TempDir dir("tv_display_run");
    const std::string both = std::string(TV_DISPLAY_CLIENT) + " mark && " + TV_DISPLAY_CLIENT + " marked";
    ASSERT_TRUE(launch(launcher, {"/bin/sh", "-c", both}, dir.file("stderr.txt")));
    EXPECT_EQ(0, exitOf(launcher)) << tvtest::readWhole(dir.file("stderr.txt"));
}

TEST(DisplayRun, TheProgramsEndIsTheLaunchersAndAStopReachesIt) {
    struct Case {
        const char* script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess launcher;
        ASSERT_TRUE(launch(launcher, {"/bin/sh", "-c", c.script}));
        EXPECT_EQ(c.status, exitOf(launcher));
    }
    // A program that would run on is stopped with its launcher, and the
    // launcher's server and files go with them.
    ChildProcess launcher;
    ASSERT_TRUE(launch(launcher, {"/bin/sh", "-c", "echo \"$XAUTHORITY\"; exec sleep 60"}));
    const std::string authority = launcher.readLine(60);
    ASSERT_TRUE(tvtest::fileExists(authority)) << authority;
    EXPECT_EQ(128 + SIGTERM, ChildProcess::exitCode(launcher.stop(SIGTERM)));
    EXPECT_FALSE(tvtest::fileExists(authority));

    ChildProcess nothing;
    ASSERT_TRUE(launch(nothing, {"/nonexistent/program"}));
    EXPECT_EQ(127, exitOf(nothing));
}

}  // namespace
