// The built tool on a real X display (the program runs under xvfb-run -a):
// once its first window is shown, the process maps no OpenGL driver. Its
// windows are plain raster ones; the GL libraries that Qt's GUI library links
// itself (libGL, libGLX, libGLdispatch, the dispatchers) are loaded with it
// and are not looked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProcessMaps.h"
#include "TempDir.h"
#include "XWindowKeys.h"

namespace {

using tvtest::kGlDriver;
using tvtest::mappedFiles;
using tvtest::mappedWith;

TEST(ToolOnADisplay, TheFirstWindowMapsNoOpenGlDriver) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(nullptr, display) << "runs under xvfb-run -a";
    TempDir root{"crypt_display_user"};
    TempDir dir{"crypt_display"};
    // The child's own folders, on the display rather than offscreen.
    const std::vector<std::string> env = tvtest::onTheTestsDisplay(tvtest::userFolderEnvironment(root.path()));

    // One path on the command line names the window.
    const std::string missing = dir.file("not-there.tavela-env");
    tvtest::ChildProcess child;
    ASSERT_TRUE(child.start({TAVELACRYPT_PROGRAM, missing}, env, dir.file("stderr.txt")));
    ASSERT_TRUE(tvtest::waitFor([&] { return tvx11::hasWindowTitled("Tavela Crypt - " + missing, true); }))
        << tvtest::readWhole(dir.file("stderr.txt"));

    const std::vector<std::string> files = mappedFiles(child.pid());
    // The maps were read: the tool's own file and Qt's xcb platform are in them.
    ASSERT_NE("", mappedWith(files, {"/tavelacrypt"}));
    ASSERT_NE("", mappedWith(files, {"libqxcb"}));
    EXPECT_EQ("", mappedWith(files, kGlDriver));
    EXPECT_TRUE(child.running());
    // A stop signal takes the window's stop path: nothing was loaded, so 0.
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(child.stop(SIGTERM)));
}

}  // namespace
