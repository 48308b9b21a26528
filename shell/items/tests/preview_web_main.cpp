// The GoogleTest main of the preview tests on Qt WebEngine: run under
// xvfb-run -a (see CMakeLists.txt). The engine's sandbox cannot start as
// root and there is no GPU under Xvfb; both are set before the application
// object exists, as the engine reads them once.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "TempDir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    TempDir home("tv_previewweb");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
