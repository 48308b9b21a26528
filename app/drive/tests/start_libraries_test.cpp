// What the started program holds in memory, on a real X display (the test
// runs under xvfb-run): TavelaDrive started in a fresh user's folders, past
// its published local API and the first-run wizard (whose forms are loaded
// then), maps no Qt Designer plugin, no web engine (Qt WebEngine, the old
// Qt WebKit), no Qt Quick and no OpenGL driver. The sign-in window brings
// the web engine and OpenGL along when it opens; the idle program has no use
// for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DriveProcess.h"
#include "TempDir.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;

// The files mapped into a process, one per mapping line that names one.
std::vector<std::string> mappedFiles(int pid) {
    std::vector<std::string> files;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) files.push_back(line.substr(slash));
    }
    return files;
}

// The mapped files whose path holds any of the parts.
std::string mappedWith(const std::vector<std::string>& files, const std::vector<std::string>& parts) {
    std::string found;
    for (const std::string& file : files) {
        for (const std::string& part : parts) {
            if (file.find(part) != std::string::npos && found.find(file + "\n") == std::string::npos) {
                found += file + "\n";
            }
        }
    }
    return found;
}

TEST(DriveStartLibraries, TheStartedProgramMapsNoDesignerPluginWebEngineOrOpenGlDriver) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    TempDir tmp{"drive_start_libraries"};
    DriveUser user{tmp.path()};
    DriveProcess run(user);
    std::vector<std::string> display{"QT_QPA_PLATFORM=xcb", std::string("DISPLAY=") + std::getenv("DISPLAY")};
    if (const char* authority = std::getenv("XAUTHORITY")) display.push_back(std::string("XAUTHORITY=") + authority);
    ASSERT_TRUE(run.start({}, display));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    // The first-run wizard, answered by the box recorder, was made with its
    // forms: the start has done what it does.
    ASSERT_TRUE(tvtest::waitFor([&] { return user.logCount("Recorded box") > 0; })) << user.log();

    const std::vector<std::string> files = mappedFiles(run.pid());
    // The maps were read: the program's own file and Qt's are in them.
    ASSERT_NE("", mappedWith(files, {"/TavelaDrive"}));
    ASSERT_NE("", mappedWith(files, {"libQt5Widgets"}));
    EXPECT_EQ("", mappedWith(files, {"/plugins/designer/"}));
    EXPECT_EQ("", mappedWith(files, {"libQt5WebEngine", "libQt5WebKit", "libQt5Quick", "libQt5Qml"}));
    // The display's GL driver (Mesa's *_dri.so, with LLVM under Xvfb).
    EXPECT_EQ("", mappedWith(files, {"/dri/", "libLLVM", "libGLX_mesa"}));
    EXPECT_TRUE(run.running()) << run.errors();
    EXPECT_EQ(0, run.stop()) << run.errors();
}

}  // namespace
