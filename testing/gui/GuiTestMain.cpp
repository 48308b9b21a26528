// The GoogleTest main of the window tests. Listing the tests (the build
// asks for the list, without a display) needs nothing more; running them
// gets a world of their own first:
// - a private X server (PrivateDisplay: Xvfb, 1280x1024x24, its display
//   number its own choice, its own authority file, never reset); it ends
//   with this process, also when this process dies;
// - a temporary HOME with its XDG folders, the C locale, no session bus;
// - the xcb platform and DejaVu Sans as the application font, so every
//   run lays out and draws the same.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PrivateDisplay.h"
#include "TempDir.h"

namespace {

void setHome(const std::string& root) {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("TV_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    setenv("TV_DATAPROTECT_DIR", (root + "/keys").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    TempDir home("tv_guitest");
    if (home.path().empty()) {
        std::fprintf(stderr, "guitest: cannot make the temporary home\n");
        return 1;
    }
    setHome(home.path());
    setenv("LC_ALL", "C", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A desktop bus of the machine would switch accessibility on and off
    // behind the tests' back.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("SESSION_MANAGER");

    Tavela::Testing::PrivateDisplay display;
    if (display.display().empty()) {
        std::fprintf(stderr, "guitest: %s\n", display.error().c_str());
        return 1;
    }
    // Both are inherited by the children the tests start.
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("XAUTHORITY", display.authority().c_str(), 1);

    // The windows are plain raster ones, as the desktop program's are: no
    // OpenGL visual, so the display's GL driver is never loaded.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return RUN_ALL_TESTS();
}
