// A tiny extension library for the host's tests, built twice (TESTLIB_a and
// TESTLIB_b). Both define internalValue() with the same name and default
// visibility; each answers its own through testlib_value(), which holds only
// while the host keeps each library's symbols to itself.
//
// DllGetClassObject asks "Load the class?" (MB_YESNO) and answers E_ABORT on
// IDNO, and notifies the shell of the root, so the host's script sees the
// library use the process's one prompt service and shell. Attach and detach
// write "attach <host process name>" and "detach" lines to $TESTLIB_LOG when
// it is set.
#include <cstdio>
#include <cstdlib>

#include "com_guid.h"
#include "com_object.h"
#include "os_process.h"
#include "plat_shellsvc.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "ui_prompts.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

__attribute__((noinline)) int internalValue() {
#ifdef TESTLIB_a
    return 1;
#else
    return 2;
#endif
}

namespace {

struct IUnknownOnly : tvcom::ComObject<IObjectWithSite> {
    HRESULT SetSite(IUnknown*) override { return S_OK; }
    HRESULT GetSite(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_FAIL;
    }
};

void log(const char* line) {
    const char* path = std::getenv("TESTLIB_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

tvcom::ComModule& module() {
    static tvcom::ComModule m;
    return m;
}

}  // namespace

EXPORT int testlib_value() { return internalValue(); }

EXPORT int tvdrive_attach() {
    log(("attach " + tvos::currentProcessName()).c_str());
    return 1;
}

EXPORT void tvdrive_detach() { log("detach"); }

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (MessageBoxW(nullptr, u"Load the class?\nReally", u"Test library", MB_YESNO) == IDNO) return E_ABORT;
    GUID root;
    tvcom::parseGuid(PLAT_SHELL_ROOT_ID, &root);
    PITEMID_CHILD item = tvshell::makeClassItemId(root);
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, item, nullptr);
    ILFree(item);
    const HRESULT hr = module().getClassObject(clsid, riid, ppv);
    if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
    // Any class asked for is this library's one class.
    module().addClass({clsid, tvcom::createInstance<IUnknownOnly>});
    return module().getClassObject(clsid, riid, ppv);
}
