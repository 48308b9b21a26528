// The framework's view of the module (see NseBridge.h).
#include "NseBridge.h"

#include "ExternalContextMenu.h"
#include "ShellFileSystem.h"
#include "ShellModule.h"
#include "tvplatform/tv_log.h"
#include "ui_prompts.h"

namespace Didez {

bool NseModuleBridge::getBoolOption(int key) { return ShellModule::instance().getBoolOption(key); }

int NseModuleBridge::getIntOption(int key) { return ShellModule::instance().getIntOption(key); }

const WCHAR* NseModuleBridge::getTextOption(int key) { return ShellModule::instance().getTextOption(key); }

// The root is not looked at: whatever root the framework names, it gets a file system built the
// same way.
HRESULT NseModuleBridge::CreateFileSystem(PCIDLIST_ABSOLUTE, CNseFileSystem** fileSystem) {
    if (!fileSystem) return E_POINTER;
    *fileSystem = nullptr;
    // The out pointer is already null here, so when initialize() throws the caller sees E_FAIL
    // together with a null object.
    return guardedCall("ShellModule::createFileSystem", [fileSystem] {
        ShellModule::instance().initialize();
        // The framework adds the first reference.
        *fileSystem = new ShellFileSystem(0);
        // Reached only once the configuration has succeeded and the object exists, so a failed
        // configuration starts no pipe.
        ShellModule::instance().startEventPipe();
        return S_OK;
    });
}

HRESULT NseModuleBridge::UpdateRegistryFromResource(UINT resource, bool doRegister,
                                                    const std::map<std::string, std::string>& replacements) {
    return guardedCall("ShellModule::updateRegistryFromResource", [&] {
        return ShellModule::instance().updateRegistryFromResource(resource, doRegister, replacements);
    });
}

UINT NseModuleBridge::CopyCallback(HWND window, UINT operation, UINT flags, LPCWSTR source, DWORD sourceAttributes,
                                   LPCWSTR destination, DWORD destinationAttributes) {
    int answer = IDYES;
    // guardedCall() hands back an HRESULT only, so the user's answer leaves through the captured
    // variable; S_OK here means just that nothing was thrown.
    const HRESULT hr = guardedCall("ShellModule::copyCallback", [&] {
        answer = ShellModule::instance().copyCallback(window, operation, flags, source, sourceAttributes, destination,
                                                      destinationAttributes);
        return S_OK;
    });
    if (FAILED(hr)) {
        tv_log_err("ShellModule::copyCallback - the extension is not configured; the copy goes on");
        return IDYES;
    }
    return static_cast<UINT>(answer);
}

std::shared_ptr<CNseContextMenu> NseModuleBridge::CreateContextMenu() {
    return std::make_shared<ExternalContextMenu>();
}

NseModuleBridge& nseModuleBridge() {
    // Built on the first call, which the language makes thread-safe, and at the same address from
    // then on: tvdrive_attach() hands that address to the framework, which keeps using it until
    // NseSetModule(nullptr).
    static NseModuleBridge bridge;
    return bridge;
}

}  // namespace Didez
