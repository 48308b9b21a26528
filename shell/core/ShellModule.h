// The extension's module object: the library's attach and detach, its COM
// class table and class objects, and the registration of its classes per
// machine or per user in the registry stand-in.
//
// The class table holds the namespace root (PLAT_SHELL_ROOT_ID). Its
// registration is the class key "Software\Classes\CLSID\<id>" (the product
// name as its default value) with "InprocServer32" naming this library's own
// file and the threading model "Apartment"; unregistering removes the class
// key. The root's class object comes with the namespace framework, so until
// then every class answers CLASS_E_CLASSNOTAVAILABLE.
//
// Thread rule: attach and detach run on the loading thread with no other
// call under way; the scope is set and read by the registering thread;
// class objects may be asked for from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "com_base.h"
#include "com_object.h"

namespace Didez {

class ShellModule {
public:
    // The registration script's command line that selects the machine.
    static constexpr char16_t kMachineScope[] = u"machine";

    struct ClassEntry {
        CLSID clsid;
        std::string description;
    };

    ShellModule();
    ShellModule(const ShellModule&) = delete;
    ShellModule& operator=(const ShellModule&) = delete;

    // Sets up the COM server part (the class table); true when it is ready.
    bool attach();
    // Releases the module's services and shuts the COM server part down.
    void detach();
    bool attached() const { return m_attached.load(); }

    // Per machine exactly when the command line is "machine"; any other
    // text, the empty text and null mean per user.
    void setRegistrationScope(const WCHAR* commandLine);
    bool perMachine() const { return m_perMachine; }

    // Hooks around registration; nothing to do in this module.
    HRESULT onRegistered() { return S_OK; }
    HRESULT onUnregistering() { return S_OK; }
    // Writes or removes every class's registration for the current scope.
    // The first failure's HRESULT; removing what is not there succeeds.
    HRESULT registerServer();
    HRESULT unregisterServer();

    // E_FAIL before attach, E_POINTER without out, CLASS_E_CLASSNOTAVAILABLE
    // for a class the table lacks or whose class object is not built yet.
    HRESULT getClassObject(REFCLSID clsid, REFIID riid, void** out);
    // S_FALSE before attach, then S_OK when no object or lock is alive.
    HRESULT canUnloadNow() const;

    const std::vector<ClassEntry>& classes() const { return m_classes; }
    // The file registered as the classes' server: this module's library.
    std::string serverPath() const;

private:
    std::vector<ClassEntry> m_classes;
    std::atomic<bool> m_attached{false};
    bool m_perMachine = false;
    std::mutex m_mutex;
    tvcom::ComModule m_com;
};

// The one module object of the library.
ShellModule& shellModule();

// Set while the library is being unloaded: lazy start-up and background
// work stop.
bool isUnloading();
void setUnloading(bool unloading);

}  // namespace Didez
