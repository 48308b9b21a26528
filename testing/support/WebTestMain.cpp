// The GoogleTest main of the tests that start Qt WebEngine (target
// webtestmain): run under xvfb-run -a. The engine's sandbox cannot start as
// root and there is no GPU under Xvfb; the application object shares its GUI
// contexts, as the desktop program's does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

// Keeps the GL driver (Mesa's *_dri.so, which libGLX loads once Qt composes a
// window holding a web view with OpenGL) loaded to the end of the program.
// The driver keeps blocks it allocates then in its own statics and does not
// free them when Qt closes the display and libGLX unloads it; the leak
// checker, which runs after that, would report them as lost from a module
// that is no longer there, so that no suppression could name it. Left
// loaded, its statics still hold them.
void keepGlDriversLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            static const char kSuffix[] = "_dri.so";
            const char* name = info->dlpi_name;
            const size_t length = name ? std::strlen(name) : 0;
            if (length > sizeof kSuffix && std::strstr(name, "/dri/") &&
                std::strcmp(name + length - (sizeof kSuffix - 1), kSuffix) == 0)
                static_cast<std::vector<std::string>*>(found)->push_back(name);
            return 0;
        },
        &drivers);
    // Outside the walk, which holds the loader's lock. The handle is never
    // closed: the module stays until the process ends.
    for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    TempDir home("tv_webtest");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    keepGlDriversLoaded();
    return result;
}
