// The extension's module object: the library's attach and detach, its COM
// class table and class objects, the registration of its classes per
// machine or per user in the registry stand-in, the namespace framework's
// numbered options, and the one-time configuration of the extension's
// services on first use.
//
// Configuration is lazy: attach makes no service. The first initialize
// fills the service container in a fixed order (proxy provider, certificate
// handler, the shared data file's store, the program's local API client,
// prefetch, the account provider over the shared data file unless the host
// brought one, the configuration provider, the remote file system's own
// services), points both HTTP clients at the install tree's CA bundle, then
// brings the API client, the account provider and the lock manager to life
// and reads the settings and accounts. A
// configuration that throws leaves the module unconfigured and the next
// initialize starts over, making the module's own entries anew; the remote
// file system's registration runs once per process, as it makes the one
// libcurl initialisation. Nothing configures once the library is shutting
// down.
//
// The class table holds the namespace root (PLAT_SHELL_ROOT_ID). Its
// registration runs the registry scripts of the extension's resource table
// through the module's registrar (updateRegistryFromResource), which names
// this library's own file as "MODULE". The root's class object comes with
// the namespace framework, so until then every class answers
// CLASS_E_CLASSNOTAVAILABLE.
//
// Thread rule: attach and detach run on the loading thread with no other
// call under way; the scope is set and read by the registering thread;
// class objects and options may be asked for from any thread; initialize and
// shutdown are serialised by the module's mutex, so racing first uses
// configure once and the others wait for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Event.h"
#include "Ipc.h"
#include "com_base.h"
#include "com_object.h"

namespace Tavela {
namespace Node {
namespace V3 {
struct FileLock;
}  // namespace V3
}  // namespace Node
}  // namespace Tavela

namespace Didez {

class TransferController;

class ShellModule : public IpcListener {
public:
    // The registration script's command line that selects the machine.
    static constexpr char16_t kMachineScope[] = u"machine";

    struct ClassEntry {
        CLSID clsid;
        std::string description;
    };

    // The framework's numbered options (see getBoolOption and friends).
    enum Option : int {
        kOptionExtraFormats = 3,
        kOptionExternalMenu = 11,
        kOptionStripProtocol = 12,
        kOptionBindLocalPath = 17,
        kOptionCompareIds = 18,
        kOptionInfoTip = 19,
        kOptionItemDisplayName = 20,
        kOptionItemBindsFirst = 21,
        kOptionIconOf = 22,
        kOptionOverlayIndex = 23,
        kOptionPaneFirst = 24,
        kOptionPaneSecond = 25,
        kOptionPaneThird = 26,
        kOptionTransferDestination = 27,
        kOptionRootAttributes = 29,
        kOptionMaxNameLength = 30,
        kOptionMaxPathLength = 31,
        kOptionValidCharacters = 32,
        kOptionInvalidCharacters = 33,
        kOptionCopyHook = 34,
        kOptionMachineScript = 35,
    };
    static constexpr uint32_t kRootAttributes = 0xB8800000;
    static constexpr int kMaxNameLength = 260;
    static constexpr int kMaxPathLength = 32768;
    // Characters a remote name may not hold.
    static constexpr char16_t kInvalidNameCharacters[] = u":<>\\/|\"'*?[]";

    // Where the CA bundle lies below the install root.
    static constexpr char kCaBundle[] = "etc/curl-ca-bundle.crt";

    // The one module object of the library.
    static ShellModule& instance();

    ShellModule();
    // Ends the lock-event subscriptions (changed, removed, added).
    ~ShellModule();
    ShellModule(const ShellModule&) = delete;
    ShellModule& operator=(const ShellModule&) = delete;

    // Sets up the COM server part (the class table); true when it is ready.
    bool attach();
    // Releases the module's services and shuts the COM server part down.
    void detach();
    bool attached() const { return m_attached.load(); }

    // Per machine exactly when the command line is "machine"; any other
    // text, the empty text and null mean per user.
    void setInstallScope(const WCHAR* commandLine);
    bool perMachine() const { return m_perMachine; }

    // The framework's options: false, 0 or null for any number not listed.
    bool getBoolOption(int option) const;
    int getIntOption(int option) const;
    const WCHAR* getTextOption(int option) const;

    // Configures the extension's services once (see the file comment); the
    // configuration's exception passes through. Nothing happens once
    // configured or while shutting down.
    void initialize();
    bool initialized() const { return m_initialized.load(); }
    // Marks the library as shutting down (later initialize calls do nothing)
    // and signals the event pipe's thread to end. Nothing is joined here: the
    // host waits for the shell's threads (tvshell::waitShellThreads) outside
    // the unload.
    void shutdown();

    // The program's events (on the event pipe's thread). Accounts: the
    // account list is read again, the namespace root's listing marked stale
    // and the open windows refreshed. Settings: they are read again, and the
    // open windows are refreshed when the listing limit changed. Transfer
    // events are the transfer controller's.
    void onAccountsChanged() override;
    void onSettingsChanged() override;
    void onTransferStarted(const std::string&) override {}
    void onTransferStopped(const std::string&) override {}
    void onTransferDone(const std::string&) override {}
    void onTransferFailed(const std::string&) override {}

    // The lock store's events, on the thread that changed the lock (its
    // event lock held: nothing here changes a lock). A lock without tags,
    // or whose remote path the cache folder refuses, is ignored (the latter
    // with a log line). Added or changed: the cache entry of its remote path
    // is refreshed; removed: the cached item loses its lock. Then the
    // windows are told (refreshLockItem); a directory refresh after a
    // removal when the item was not cached or the file was new.
    using LockPtr = std::shared_ptr<Tavela::Node::V3::FileLock>;
    void onLockAddedOrChanged(const LockPtr& lock);
    void onLockRemoved(const LockPtr& lock);
    // A check-out whose download failed for good: the user is shown the
    // lock manager's message, from a thread of its own.
    void onCheckoutFailed(const LockPtr& lock, const std::string& message);
    // Shows the lock's change: only the watched file dialog when one is
    // open; otherwise each open window, last first, gets an item
    // notification for the lock's name (and the item selected), or a
    // directory notification once refreshDirectory holds. It holds from the
    // start when the store went from no locks to some or back, or the system
    // is older than Windows 10; it becomes true at a window showing "My
    // Checkouts" or below, or one whose folder cannot parse the name. A
    // failing step of a window's walk ends it with that failure; S_OK with
    // no window.
    HRESULT refreshLockItem(const LockPtr& lock, bool refreshDirectory);

    // Starts the event pipe client once configured (the framework's first
    // file-system object does so).
    void startEventPipe();
    // The shell's copy hook: configures, then asks the transfer controller.
    int copyCallback(HWND window, UINT operation, UINT flags, const WCHAR* source, DWORD sourceAttributes,
                     const WCHAR* destination, DWORD destinationAttributes);
    // The transfer controller; empty until configured.
    std::shared_ptr<TransferController> transferManager();

    // The library's own file, which fixes its install tree ("" means the
    // file this module is compiled into); for hosts that load it from
    // elsewhere, and tests.
    void setLibraryFile(const std::string& file);
    // "<install root>/etc/curl-ca-bundle.crt" (see installRootOf in
    // CoreApi.h); without it the system's bundle, as the program takes it.
    // When neither is there the user is told once per configuration, and
    // the install's path is still the answer.
    std::string findCaBundlePath();
    // The system's bundle of certificate authorities (kSystemCaBundle unless
    // set; "" restores it), for tests.
    void setSystemCaBundle(const std::string& path) { m_systemCaBundle = path; }
    static constexpr char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

    // Hooks around registration; nothing to do in this module.
    HRESULT onRegistered() { return S_OK; }
    HRESULT onUnregistering() { return S_OK; }
    // Runs the registrar script of that resource number with the
    // replacements and "MODULE" (this library's file), for the current scope
    // (HKCR is the user's classes per user). E_FAIL before attach or for a
    // number that names no script; the registrar's own answer otherwise.
    HRESULT updateRegistryFromResource(UINT resource, bool doRegister,
                                       const std::map<std::string, std::string>& replacements);

    // Serves a class through getClassObject (the library's classes are
    // added when it attaches; a second entry of a class replaces the first).
    void addClassObject(const tvcom::ComModule::ClassEntry& entry) { m_com.addClass(entry); }
    // E_FAIL before attach, E_POINTER without out, CLASS_E_CLASSNOTAVAILABLE
    // for a class the table lacks or whose class object is not built yet.
    HRESULT getClassObject(REFCLSID clsid, REFIID riid, void** out);
    // S_FALSE before attach, then S_OK when no object or lock is alive.
    HRESULT canUnloadNow() const;

    const std::vector<ClassEntry>& classes() const { return m_classes; }

private:
    void configure();
    std::string libraryFile() const;

    std::vector<ClassEntry> m_classes;
    std::atomic<bool> m_attached{false};
    bool m_perMachine = false;
    std::mutex m_mutex;
    std::atomic<bool> m_initialized{false};
    bool m_hadLocks = false;
    std::shared_ptr<TransferController> m_transferManager;
    Tavela::Foundation::EventBase::SubscriptionHandle m_lockAddedSubscription;
    Tavela::Foundation::EventBase::SubscriptionHandle m_lockRemovedSubscription;
    Tavela::Foundation::EventBase::SubscriptionHandle m_lockChangedSubscription;
    Tavela::Foundation::EventBase::SubscriptionHandle m_checkoutFailedSubscription;
    std::string m_libraryFile;
    std::string m_systemCaBundle;
    tvcom::ComModule m_com;
};

// Set while the library is being unloaded: lazy start-up and background
// work stop.
bool isUnloading();
void setUnloading(bool unloading);

// Process-wide values the configuration sets: whether the host is the file
// manager, and the folder of the local copies of remote files.
bool isExplorerHost();
std::string localCacheRoot();
// "<user profile>/.tavela/localcache", what the configuration sets.
std::string defaultLocalCacheRoot();

}  // namespace Didez
