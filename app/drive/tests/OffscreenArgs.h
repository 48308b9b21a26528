#pragma once

// The arguments of a test's application object: the Qt platform it runs
// on. Qt takes the options it reads out of the vector, so each application
// object gets it filled afresh.
template <char* Platform>
struct PlatformArgs {
    static int& argc() {
        static int count;
        count = 3;
        return count;
    }
    static char** argv() {
        static char name[] = "drive_app_tests";
        static char option[] = "-platform";
        static char* values[4];
        values[0] = name;
        values[1] = option;
        values[2] = Platform;
        values[3] = nullptr;
        return values;
    }
};

// Writable, as the entries of a program's argv are.
inline char kOffscreenPlatform[] = "offscreen";
inline char kDisplayPlatform[] = "xcb";

// Offscreen in the test process.
using OffscreenArgs = PlatformArgs<kOffscreenPlatform>;
// On the X display of the test (xvfb-run).
using DisplayArgs = PlatformArgs<kDisplayPlatform>;
