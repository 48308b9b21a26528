// Pins the GL driver of a program that shows web views on an X display, so
// that the leak checker can still see what the driver holds at exit.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

// Keeps the GL driver (Mesa's *_dri.so, which libGLX loads once Qt composes a
// window holding a web view with OpenGL) loaded to the end of the program.
// The driver keeps blocks it allocates then in its own statics and does not
// free them when Qt closes the display and libGLX unloads it; the leak
// checker, which runs after that, would report them as lost from a module
// that is no longer there, so that no suppression could name it. Left
// loaded, its statics still hold them.
inline void keepGlDriversLoaded() {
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
