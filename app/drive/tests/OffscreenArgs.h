#pragma once

// The arguments of a test's application object: Qt runs offscreen in the
// test process. Qt takes the options it reads out of the vector, so each
// application object gets it filled afresh.
struct OffscreenArgs {
    static int& argc() {
        static int count;
        count = 3;
        return count;
    }
    static char** argv() {
        static char name[] = "drive_app_tests";
        static char platform[] = "-platform";
        static char offscreen[] = "offscreen";
        static char* values[4];
        values[0] = name;
        values[1] = platform;
        values[2] = offscreen;
        values[3] = nullptr;
        return values;
    }
};
