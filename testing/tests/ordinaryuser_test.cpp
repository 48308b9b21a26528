// The ordinary-user launcher run by root on a small program: from a folder
// only root may enter it skips (77) with the folder that stops the user;
// from one the user can reach it runs the program as that user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

// A program that says who runs it.
void writeProgram(const std::string& path) {
    std::ofstream(path) << "#!/bin/sh\nid -u\n";
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
}

TEST(OrdinaryUser, AProgramTheUserCannotReachIsASkipWithTheReason) {
    if (geteuid() != 0) GTEST_SKIP() << "the launcher changes user only when root runs it";
    TempDir tmp{"ordinary_launcher"};
    // mkdtemp makes it 0700: the ordinary user cannot enter it.
    const std::string closed = tmp.path() + "/closed";
    ASSERT_EQ(0, mkdir(closed.c_str(), 0700));
    writeProgram(closed + "/program");
    const std::string open = tmp.path() + "/open";

    struct Case {
        const char* name;
        mode_t topMode;  // of the test's folder
        std::string program;
        int exitCode;
        const char* error;  // a part of standard error
    } cases[] = {
        {"a closed tree", 0700, closed + "/program", 77, "stopped at "},
        {"a closed folder inside an open one", 0755, closed + "/program", 77, "/closed); skipped"},
        {"an open tree", 0755, open + "/program", 0, ""},
    };
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    writeProgram(open + "/program");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, chmod(tmp.path().c_str(), c.topMode));
        tvtest::ChildProcess run;
        ASSERT_TRUE(run.start({TV_ORDINARY_USER_LAUNCHER, c.program}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"},
                              tmp.path() + "/stderr"));
        const std::string uid = run.readLine(60);
        EXPECT_EQ(c.exitCode, tvtest::ChildProcess::exitCode(run.wait()));
        const std::string errors = tvtest::readWhole(tmp.path() + "/stderr");
        EXPECT_NE(std::string::npos, errors.find(c.error)) << errors;
        if (c.exitCode == 0) {
            EXPECT_TRUE(!uid.empty() && uid != "0") << "ran as " << uid;
        }
    }
    ASSERT_EQ(0, chmod(tmp.path().c_str(), 0700));
}

}  // namespace
