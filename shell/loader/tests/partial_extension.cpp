// A stand-in extension for the loader tests that exports only the attach
// and detach notifications and DllGetClassObject: every other forwarded
// export is missing. Its class-object answer is a code no real library
// gives, and each attach and detach prints one line, so a test sees which
// library answered and how often it was attached and detached.
#include <cstdio>

#include "com_base.h"

// What this stand-in answers for every class.
constexpr HRESULT kPartialAnswer = static_cast<HRESULT>(0x8004AB01u);

extern "C" __attribute__((visibility("default"))) int tvdrive_attach() {
    std::printf("attach partial\n");
    std::fflush(stdout);
    return 1;
}

extern "C" __attribute__((visibility("default"))) void tvdrive_detach() {
    std::printf("detach partial\n");
    std::fflush(stdout);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID, void** out) {
    if (out) *out = nullptr;
    return kPartialAnswer;
}
