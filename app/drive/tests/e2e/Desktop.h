// A user's desktop on the test's display (the test runs under xvfb-run),
// for a whole test program: a window manager, openbox, and the test's own
// system tray (XDisplay). Registered by the program as a GoogleTest
// environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "XDisplay.h"

namespace drivetest {

class Desktop : public ::testing::Environment {
public:
    static XDisplay& display() {
        static XDisplay d;
        return d;
    }

    // The display of xvfb-run, and the key it asks of its clients, after
    // the entries given.
    static std::vector<std::string> displayEnvironment(std::vector<std::string> env = {}) {
        env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
        if (const char* authority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + authority);
        return env;
    }

    void SetUp() override {
        ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
        ASSERT_TRUE(display().ok());
        ASSERT_TRUE(home.path().size() > 0);
        ASSERT_TRUE(
            manager.start({"/usr/bin/openbox"}, displayEnvironment({"HOME=" + home.path()}), home.file("openbox.log")));
        ASSERT_TRUE(tvtest::waitFor([] { return display().hasWindowManager(); }));
        ASSERT_TRUE(display().hostTray());
    }
    void TearDown() override { manager.stop(); }

private:
    TempDir home{"tv_desktop"};
    tvtest::ChildProcess manager;
};

}  // namespace drivetest
