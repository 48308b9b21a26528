// The extension's module as the namespace framework sees it: the
// framework's module interface answered by the one module object, which
// hands out the extension's file-system object for a namespace root and the
// extension's context menu. Every call
// from the framework is guarded: no exception leaves it, a failure is
// logged and answered E_FAIL.
//
// Thread rule: as the module object's; any thread may call.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <string>

#include "NseModule.h"
#include "tvplatform/tv_log.h"

namespace Didez {

// Runs a call that the shell or the loader made: no exception of the
// extension leaves it; one is logged with where it happened and answered
// E_FAIL.
template <class F>
HRESULT guardedCall(const char* where, F call) {
    try {
        return call();
    } catch (const std::exception& e) {
        tv_log_err("%s: %s", where, e.what());
    } catch (...) {
        tv_log_err("%s: unknown error", where);
    }
    return E_FAIL;
}

class NseModuleBridge : public CNseModule {
public:
    bool getBoolOption(int key) override;
    int getIntOption(int key) override;
    const WCHAR* getTextOption(int key) override;
    // Configures the extension first; a new file-system object per call.
    HRESULT CreateFileSystem(PCIDLIST_ABSOLUTE root, CNseFileSystem** fileSystem) override;
    HRESULT UpdateRegistryFromResource(UINT resource, bool doRegister,
                                       const std::map<std::string, std::string>& replacements) override;
    // Configures the extension; copies are allowed (no transfer controller
    // takes them over here).
    UINT CopyCallback(HWND owner, UINT operation, UINT flags, LPCWSTR source, DWORD sourceAttributes,
                      LPCWSTR destination, DWORD destinationAttributes) override;
    // The product's menu in the file manager's context menus.
    std::shared_ptr<CNseContextMenu> CreateContextMenu() override;
};

// Serves the framework's classes from the module's class table: the
// namespace root and the context-menu handler, both aggregatable.
void registerClassObjects();

// The library's one bridge.
NseModuleBridge& nseModuleBridge();

}  // namespace Didez
