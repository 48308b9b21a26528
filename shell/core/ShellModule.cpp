// The module object (see ShellModule.h).
#include "ShellModule.h"

#include <cerrno>

#include "com_guid.h"
#include "com_text.h"
#include "extension_resources.h"
#include "os_facts.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

constexpr char kClassKeyPrefix[] = "Software\\Classes\\CLSID\\";
constexpr char kServerSubkey[] = "\\InprocServer32";
constexpr char kThreadingModelName[] = "ThreadingModel";
constexpr char kThreadingModel[] = "Apartment";

std::atomic<bool> g_unloading{false};

// The registry stand-in's errno as the registry's own results would be.
HRESULT registryResult(int rc) {
    switch (rc) {
    case 0: return S_OK;
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    default: return E_FAIL;
    }
}

std::string classKey(const CLSID& clsid) { return kClassKeyPrefix + tvcom::formatGuid(clsid); }

}  // namespace

ShellModule::ShellModule() {
    CLSID root{};
    if (tvcom::parseGuid(PLAT_SHELL_ROOT_ID, &root))
        m_classes.push_back({root, tvos::loadString(tvos::extensionResources(), tvos::kStringProductName)});
}

bool ShellModule::attach() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_com.install();
    m_attached = true;
    return true;
}

void ShellModule::detach() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_attached = false;
    m_com.uninstall();
}

void ShellModule::setRegistrationScope(const WCHAR* commandLine) {
    m_perMachine = commandLine && std::u16string(commandLine) == kMachineScope;
}

std::string ShellModule::serverPath() const { return tvOwnModuleFile(); }

HRESULT ShellModule::registerServer() {
    const plat_reg_root root = m_perMachine ? PLAT_REG_LOCAL_MACHINE : PLAT_REG_CURRENT_USER;
    const std::string server = serverPath();
    if (server.empty()) return E_FAIL;
    for (const ClassEntry& entry : m_classes) {
        const std::string key = classKey(entry.clsid);
        const std::string serverKey = key + kServerSubkey;
        int rc = plat_reg_set_string(root, PLAT_REG_VIEW_64, key.c_str(), "", PLAT_REG_SZ, entry.description.c_str());
        if (rc == 0)
            rc = plat_reg_set_string(root, PLAT_REG_VIEW_64, serverKey.c_str(), "", PLAT_REG_SZ, server.c_str());
        if (rc == 0)
            rc = plat_reg_set_string(root, PLAT_REG_VIEW_64, serverKey.c_str(), kThreadingModelName, PLAT_REG_SZ,
                                     kThreadingModel);
        if (rc != 0) {
            tv_log_err("Registering %s failed (%d)", key.c_str(), rc);
            return registryResult(rc);
        }
    }
    return S_OK;
}

HRESULT ShellModule::unregisterServer() {
    const plat_reg_root root = m_perMachine ? PLAT_REG_LOCAL_MACHINE : PLAT_REG_CURRENT_USER;
    HRESULT result = S_OK;
    for (const ClassEntry& entry : m_classes) {
        const int rc = plat_reg_delete_key(root, PLAT_REG_VIEW_64, classKey(entry.clsid).c_str());
        if (rc != 0 && rc != ENOENT && SUCCEEDED(result)) result = registryResult(rc);
    }
    return result;
}

HRESULT ShellModule::getClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!m_attached) return E_FAIL;
    if (!out) return E_POINTER;
    *out = nullptr;
    return m_com.getClassObject(clsid, riid, out);
}

HRESULT ShellModule::canUnloadNow() const { return m_attached ? m_com.canUnloadNow() : S_FALSE; }

ShellModule& shellModule() {
    static ShellModule module;
    return module;
}

bool isUnloading() { return g_unloading.load(); }
void setUnloading(bool unloading) { g_unloading = unloading; }

}  // namespace Didez
