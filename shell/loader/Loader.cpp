// The loader's entry points (see Loader.h).
#include "Loader.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace {

constexpr char kExtensionFile[] = "libtvdrive64.so";
// The extension's process-attach notification, run once after loading.
constexpr char kAttachExport[] = "tvdrive_attach";
// Its process-detach notification, passed on once from the host's.
constexpr char kDetachExport[] = "tvdrive_detach";

using AttachFn = int (*)();
using DetachFn = void (*)();
using HresultFn = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using InstallFn = HRESULT (*)(BOOL, LPCWSTR);
using FavLinkListFn = HRESULT (*)(WCHAR**, int);

// The loaded extension, null until a load succeeded; never freed.
std::atomic<void*> g_extension{nullptr};
std::mutex g_loadMutex;
// Set by the detach: from then on nothing is loaded or forwarded.
bool g_detached = false;

// The folder of this library's file, without the final "/": false when the
// system cannot name the file by an absolute path. A relative name would be
// read against the host's current directory, which need not be the one the
// host loaded us from.
bool ownFolder(std::string* folder) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ownFolder), &info) == 0 || !info.dli_fname) return false;
    const std::string file = info.dli_fname;
    if (file.empty() || file[0] != '/') return false;
    *folder = file.substr(0, file.rfind('/'));
    return true;
}

// The extension library, loading it first when no load has succeeded yet;
// null when it cannot be loaded now (the next call tries again).
void* extension() {
    if (void* loaded = g_extension.load(std::memory_order_acquire)) return loaded;
    std::lock_guard<std::mutex> guard(g_loadMutex);
    if (void* loaded = g_extension.load(std::memory_order_relaxed)) return loaded;
    if (g_detached) return nullptr;
    std::string folder;
    if (!ownFolder(&folder)) {
        std::fprintf(stderr, "tavela_loader64: the loader's own file has no absolute path\n");
        return nullptr;
    }
    // The absolute path keeps dlopen from any search: only the file beside
    // the loader is ever loaded.
    const std::string path = folder + "/" + kExtensionFile;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        std::fprintf(stderr, "tavela_loader64: cannot load %s: %s\n", path.c_str(), why ? why : "unknown error");
        return nullptr;
    }
    // Attach answers 1 even when the extension's module cannot start: its
    // exports then report that themselves, so the library counts as loaded.
    // Other callers wait on the mutex until it has run.
    if (auto attach = reinterpret_cast<AttachFn>(dlsym(handle, kAttachExport))) (void)attach();
    g_extension.store(handle, std::memory_order_release);
    return handle;
}

// Calls the extension's export of that name with the caller's arguments
// unchanged; E_FAIL when the library or the export is missing. The export
// is looked up on every call.
template <class Fn, class... Args>
HRESULT forward(const char* name, Args&&... args) {
    void* library = extension();
    if (!library) return E_FAIL;
    auto fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (!fn) {
        std::fprintf(stderr, "tavela_loader64: the extension does not export %s\n", name);
        return E_FAIL;
    }
    return fn(std::forward<Args>(args)...);
}

}  // namespace

void tvdrive_detach() {
    // Under the load lock: a load under way ends first, and none starts after.
    std::lock_guard<std::mutex> guard(g_loadMutex);
    if (g_detached) return;
    g_detached = true;
    void* library = g_extension.exchange(nullptr, std::memory_order_acq_rel);
    if (!library) return;
    if (auto detach = reinterpret_cast<DetachFn>(dlsym(library, kDetachExport))) detach();
}

HRESULT RemoveFavlinks() { return forward<HresultFn>("RemoveFavlinks"); }

HRESULT GetFavLinkFileList(WCHAR** list, int release) {
    return forward<FavLinkListFn>("GetFavLinkFileList", list, release);
}

// The loader stays for the process's life, as the extension it loaded does.
HRESULT DllCanUnloadNow() { return S_FALSE; }

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    return forward<GetClassObjectFn>("DllGetClassObject", clsid, riid, out);
}

HRESULT DllInstall(BOOL install, LPCWSTR commandLine) { return forward<InstallFn>("DllInstall", install, commandLine); }

// The extension registers itself through DllInstall; nothing to load here.
HRESULT DllRegisterServer() { return S_OK; }

HRESULT DllUnregisterServer() { return forward<HresultFn>("DllUnregisterServer"); }
