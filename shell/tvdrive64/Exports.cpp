// The extension library's entry points: the attach and detach the loader
// calls right after loading and before unloading it (the system's process
// attach and detach notifications), the COM exports, and the favourite-link
// exports. Each is a thin shell around the module object, and none lets an
// exception out: one is logged and answered E_FAIL.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BackgroundJob.h"
#include "ExtServices.h"
#include "FavLinks.h"
#include "NseBridge.h"
#include "OsUtils.h"
#include "Registration.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "com_base.h"
#include "os_facts.h"
#include "plat_registry.h"
#include "shell_nsapi.h"
#include "tvplatform/tv_log.h"

#define TVDRIVE_EXPORT extern "C" __attribute__((visibility("default")))

TVDRIVE_EXPORT int tvdrive_attach();
TVDRIVE_EXPORT void tvdrive_detach();
TVDRIVE_EXPORT HRESULT DllCanUnloadNow();
TVDRIVE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);
TVDRIVE_EXPORT HRESULT DllRegisterServer();
TVDRIVE_EXPORT HRESULT DllUnregisterServer();
TVDRIVE_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR commandLine);
TVDRIVE_EXPORT HRESULT GetFavLinkFileList(WCHAR** list, int release);
TVDRIVE_EXPORT HRESULT RemoveFavlinks();

namespace {

// The links of the shared data file: S_OK, or E_FAIL with the failure logged.
HRESULT readFavLinks(std::vector<std::string>* links) {
    std::string dataFile;
    try {
        dataFile = Didez::dataFilePath();
    } catch (const std::exception& e) {
        tv_log_err("Failed to retrieve settings from database: %s", e.what());
        return E_FAIL;
    }
    return Didez::collectFavLinks(dataFile, links);
}

// The copy hook's entry below the scope's classes.
constexpr char kCopyHookKey[] = "Software\\Classes\\Directory\\ShellEx\\CopyHookHandlers\\TavelaHook";

HRESULT installScope(BOOL install, LPCWSTR commandLine) {
    Didez::ShellModule& module = Didez::ShellModule::instance();
    module.setInstallScope(commandLine);
    if (!install) {
        const HRESULT hr = module.onUnregistering();
        return FAILED(hr) ? hr : NseUpdateRootRegistry(false);
    }
    const HRESULT hr = NseUpdateRootRegistry(true);
    // A registration from a 32-bit process leaves no copy hook: only the
    // 64-bit library serves it.
    if (tvos::isWow64Process()) {
        const plat_reg_root root = module.perMachine() ? PLAT_REG_LOCAL_MACHINE : PLAT_REG_CURRENT_USER;
        const int rc = plat_reg_delete_key(root, PLAT_REG_VIEW_64, kCopyHookKey);
        if (rc != 0 && rc != ENOENT) tv_log_err("Removing the copy hook's entry failed (%d)", rc);
    }
    return FAILED(hr) ? hr : module.onRegistered();
}

}  // namespace

int tvdrive_attach() {
    Didez::setUnloading(false);
    // The extension's own log; a second attach in the process keeps the first.
    try {
        TV_IGNORE_RESULT(tv_log_init(TV_LOG_KIND_FILE, Didez::OS::logFilePath().c_str()),
                         "the extension runs without its log file");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tvdrive64: no log file: %s\n", e.what());
    }
    // The user interface's services come first: the module's configuration
    // hands the stored trusted hosts to the certificate handler.
    Didez::registerExtensionUi();
    Didez::loadExtensionTexts();
    // The library stays loaded even when its module cannot start: the
    // loader then gets failures from the exports instead of a failed load.
    if (!Didez::ShellModule::instance().attach()) tv_log_err("The shell module did not attach");
    Didez::registerClassObjects();
    NseSetModule(&Didez::nseModuleBridge());
    return 1;
}

void tvdrive_detach() {
    Didez::setUnloading(true);
    Didez::ShellModule::instance().shutdown();
    // The unload unmaps the code the shell's workers and the extension's
    // background jobs run (the pipe thread told to stop just now among them,
    // a paste still talking to a server): they must have ended first. Here,
    // before the unload, no loader lock is held that a worker could need.
    Didez::BackgroundJob::waitAll();
    tvshell::waitShellThreads();
    NseSetModule(nullptr);
    Didez::ShellModule::instance().detach();
    tv_log_flush();
    tv_log_close();
}

HRESULT DllCanUnloadNow() {
    return Didez::guardedCall("DllCanUnloadNow", [] { return Didez::ShellModule::instance().canUnloadNow(); });
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    return Didez::guardedCall("DllGetClassObject",
                              [&] { return Didez::ShellModule::instance().getClassObject(clsid, riid, out); });
}

// Registration goes through DllInstall only, per machine or per user.
HRESULT DllRegisterServer() { return S_OK; }

HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
    return Didez::guardedCall("DllInstall", [&] { return installScope(install, commandLine); });
}

HRESULT DllUnregisterServer() {
    return Didez::guardedCall("DllUnregisterServer", [] {
        // Uninstalling must not fail: each scope is removed as far as it can be.
        Didez::ShellModule& module = Didez::ShellModule::instance();
        for (const WCHAR* scope : {Didez::ShellModule::kMachineScope, u""}) {
            module.setInstallScope(scope);
            if (SUCCEEDED(module.onUnregistering()) && FAILED(NseUpdateRootRegistry(false)))
                tv_log_err("Unregistering the classes %s failed", scope[0] ? "per machine" : "per user");
        }
        return S_OK;
    });
}

HRESULT GetFavLinkFileList(WCHAR** list, int release) {
    return Didez::guardedCall("GetFavLinkFileList", [&] {
        if (release) {
            if (list) {
                std::free(*list);
                *list = nullptr;
            }
            return S_OK;
        }
        if (!list) return E_POINTER;
        std::vector<std::string> links;
        const HRESULT hr = readFavLinks(&links);
        if (FAILED(hr)) return hr;
        const std::u16string text = Didez::favLinkListText(links);
        // Our own allocation, freed by the release call above.
        auto* copy = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        *list = copy;
        return S_OK;
    });
}

HRESULT RemoveFavlinks() {
    return Didez::guardedCall("RemoveFavlinks", [] {
        std::vector<std::string> links;
        const HRESULT hr = readFavLinks(&links);
        if (FAILED(hr)) return hr;
        Didez::removeFavLinks(links);
        return S_OK;
    });
}
