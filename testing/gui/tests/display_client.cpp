// display_client MODE: the X client the launcher's tests run on its display.
//   connect  prints "DISPLAY XAUTHORITY" once connected, then stays
//            connected until the file named by its second argument exists;
//            exit 1 when the display refused it
//   cookie   exit 0 when the display refuses a client without the cookie
//            and admits one with it
//   mark     sets a property on the root window and leaves (the server is
//            left without clients)
//   marked   exit 0 when that property is still there
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

constexpr useconds_t kPollUs = 20000;
const char kMark[] = "TV_DISPLAY_MARK";

DisplayPtr open() { return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay); }

int connectAndStay(const char* go) {
    DisplayPtr display = open();
    if (!display) return 1;
    std::printf("%s %s\n", std::getenv("DISPLAY"), std::getenv("XAUTHORITY"));
    std::fflush(stdout);
    while (go && access(go, F_OK) != 0) usleep(kPollUs);
    return 0;
}

int cookie() {
    const std::string authority = std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : "";
    setenv("XAUTHORITY", "/nonexistent/Xauthority", 1);
    const bool refused = !open();
    setenv("XAUTHORITY", authority.c_str(), 1);
    const bool admitted = static_cast<bool>(open());
    std::printf("without the cookie %s, with it %s\n", refused ? "refused" : "admitted",
                admitted ? "admitted" : "refused");
    return refused && admitted ? 0 : 1;
}

int mark() {
    DisplayPtr display = open();
    if (!display) return 1;
    const Atom name = XInternAtom(display.get(), kMark, False);
    const unsigned char value[] = "kept";
    XChangeProperty(display.get(), DefaultRootWindow(display.get()), name, XA_STRING, 8, PropModeReplace, value,
                    static_cast<int>(std::strlen(reinterpret_cast<const char*>(value))));
    XSync(display.get(), False);
    return 0;
}

int marked() {
    DisplayPtr display = open();
    if (!display) return 1;
    // Only if exists: a reset server has forgotten the name as well.
    const Atom name = XInternAtom(display.get(), kMark, True);
    if (name == None) return 1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), name, 0, 16, False, XA_STRING,
                                       &type, &format, &count, &after, &data);
    const bool kept = got == Success && data && std::strcmp(reinterpret_cast<char*>(data), "kept") == 0;
    if (data) XFree(data);
    return kept ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "connect") return connectAndStay(argc > 2 ? argv[2] : nullptr);
    if (mode == "cookie") return cookie();
    if (mode == "mark") return mark();
    if (mode == "marked") return marked();
    std::fprintf(stderr, "usage: %s connect [GO-FILE] | cookie | mark | marked\n", argv[0]);
    return 2;
}
