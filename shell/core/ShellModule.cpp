// The module object (see ShellModule.h).
#include "ShellModule.h"

#include <filesystem>
#include <system_error>

#include "Account.h"
#include "AppError.h"
#include "CoreApi.h"
#include "Db/SimpleDbSqlite.h"
#include "DbAccountProvider.h"
#include "ExtensionUi.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSPrefetch.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "FileSystemServices.h"
#include "HttpClient.h"
#include "HttpClient2.h"
#include "HttpSecurity.h"
#include "ITransferManager.h"
#include "Ipc.h"
#include "OsUtils.h"
#include "ProxyProvider.h"
#include "ServiceContainer.h"
#include "ShellUtils.h"
#include "TransferController.h"
#include "com_guid.h"
#include "com_text.h"
#include "extension_resources.h"
#include "os_facts.h"
#include "os_registrar.h"
#include "os_resources.h"
#include "plat_shellsvc.h"
#include "tvplatform/tv_log.h"
#include "ui_prompts.h"

namespace Didez {

namespace {

// The registrar's name for this library's own file.
constexpr char kModuleReplacement[] = "MODULE";

// Passed as registerFactory's first argument: with kShared lookups share one object, with
// kPerLookup the factory runs for each lookup.
constexpr bool kShared = false;
constexpr bool kPerLookup = true;
constexpr char kLocalCacheFolder[] = ".tavela/localcache";
// The file system the namespace shows.
constexpr char kShellFileSystem[] = "shell";
constexpr char kErrorCaption[] = "Error";
constexpr char kMissingBundleText[] = "Certificate bundle not found. ";

using Tavela::Foundation::ServiceLocator;

// Atomic because it is read without m_mutex, by initialize's first check and by the pipe starter
// among others.
std::atomic<bool> g_unloading{false};

// Written once by the first configuration, before any service exists.
std::atomic<bool> g_explorerHost{false};
// Guards g_localCacheRoot alone. configure takes it while m_mutex is held, so code holding this
// one must not go on to take m_mutex.
std::mutex g_valuesMutex;
std::string g_localCacheRoot;

// T is the type looked up and Made the class built for it, which must be default-constructible and
// convertible to T. The lookup name is ignored.
template <class T, class Made = T>
void registerShared() {
    ServiceLocator::registerFactory<T>(kShared, [](const std::string&) { return std::make_shared<Made>(); });
}

}  // namespace

// If the root id cannot be parsed, m_classes gets no entry from here.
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

// m_attached is cleared before the uninstall, so a later getClassObject answers E_FAIL without
// reaching m_com.
void ShellModule::detach() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_attached = false;
    m_com.uninstall();
}

// Built on the first call; the language makes that first construction happen once even when
// threads race.
ShellModule& ShellModule::instance() {
    static ShellModule module;
    return module;
}

// Only a text equal to kMachineScope as a whole selects the machine scope; null or anything else
// means the user's. Call it before updateRegistryFromResource, which picks the registrar's scope
// from this flag.
void ShellModule::setInstallScope(const WCHAR* commandLine) {
    m_perMachine = commandLine && std::u16string(commandLine) == kMachineScope;
}

// E_FAIL means either a detached module or a script resource that was not found; a failure of the
// script itself is logged with the registrar's own error text.
HRESULT ShellModule::updateRegistryFromResource(UINT resource, bool doRegister,
                                                const std::map<std::string, std::string>& replacements) {
    if (!m_attached) return E_FAIL;
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!tvos::findResource(tvos::extensionResources(), tvos::kResourceRegistry, resource, &data, &size)) return E_FAIL;
    tvos::Registrar registrar(!m_perMachine);
    for (const auto& [name, value] : replacements) registrar.addReplacement(name, value);
    registrar.addReplacement(kModuleReplacement, libraryFile());
    const std::string script(reinterpret_cast<const char*>(data), size);
    const HRESULT hr = doRegister ? registrar.registerScript(script) : registrar.unregisterScript(script);
    if (FAILED(hr)) tv_log_err("Registry script %u failed: %s", resource, registrar.error().c_str());
    return hr;
}

// A detached module answers before out is looked at, so *out is then left as it was; on the later
// path it is nulled before the lookup.
HRESULT ShellModule::getClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!m_attached) return E_FAIL;
    if (!out) return E_POINTER;
    *out = nullptr;
    return m_com.getClassObject(clsid, riid, out);
}

// COM takes S_OK as leave to unload the library, so a detached module answers S_FALSE.
HRESULT ShellModule::canUnloadNow() const { return m_attached ? m_com.canUnloadNow() : S_FALSE; }

// Apart from the machine script option, which follows setInstallScope, the answers are fixed; an
// unknown option is false.
bool ShellModule::getBoolOption(int option) const {
    switch (option) {
    case kOptionExtraFormats:
    case kOptionExternalMenu:
    case kOptionItemDisplayName:
    case kOptionItemBindsFirst:
    case kOptionCopyHook: return true;
    case kOptionMachineScript: return m_perMachine;
    default: return false;
    }
}

int ShellModule::getIntOption(int option) const {
    switch (option) {
    case kOptionRootAttributes: return static_cast<int>(kRootAttributes);
    case kOptionMaxNameLength: return kMaxNameLength;
    case kOptionMaxPathLength: return kMaxPathLength;
    default: return 0;
    }
}

const WCHAR* ShellModule::getTextOption(int option) const {
    return option == kOptionInvalidCharacters ? kInvalidNameCharacters : nullptr;
}

// Call this before initialize: configure copies the path into the factories it registers, and a
// later change does not reach those copies.
void ShellModule::setLibraryFile(const std::string& file) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_libraryFile = file;
}

// Takes no lock, because configure calls it with m_mutex already held and locking again would
// deadlock.
std::string ShellModule::libraryFile() const { return m_libraryFile.empty() ? tvOwnModuleFile() : m_libraryFile; }

// Tries the bundle under the install root, then the system one. With neither there, the user sees
// a message box and the install path is returned all the same, so a returned path does not prove
// that the file exists.
std::string ShellModule::findCaBundlePath() {
    const std::string path = joinPath(installRootOf(libraryFile()), kCaBundle);
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined counts as missing.
    if (std::filesystem::exists(path, ec)) return path;
    const std::string system = m_systemCaBundle.empty() ? std::string(kSystemCaBundle) : m_systemCaBundle;
    if (std::filesystem::exists(system, ec)) return system;
    {
        const std::u16string caption = tvcom::utf8ToUtf16(kErrorCaption);
        const std::u16string text = tvcom::utf8ToUtf16(kMissingBundleText + path);
        TV_IGNORE_RESULT(MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK), "the box has only OK");
    }
    return path;
}

// The first check spares later calls the mutex. The second is needed because another thread may
// have finished the work, or unloading may have begun, while this one waited.
void ShellModule::initialize() {
    if (m_initialized || isUnloading()) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_initialized || isUnloading()) return;
    configure();
    auto coreApi = ServiceLocator::resolveNamed<CoreApi>();
    auto ipc = ServiceLocator::resolveNamed<Ipc>();
    auto controller = ServiceLocator::resolveNamed<TransferController>();
    auto accounts = ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>();
    auto locks = ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>();
    // Noted before subscribing, so the flag describes the locks as they stood before this module
    // handles its first lock event.
    m_hadLocks = !locks->getLocks().empty();
    m_lockAddedSubscription = locks->lockAdded.subscribe(this, &ShellModule::onLockAddedOrChanged);
    m_lockRemovedSubscription = locks->lockRemoved.subscribe(this, &ShellModule::onLockRemoved);
    m_lockChangedSubscription = locks->lockChanged.subscribe(this, &ShellModule::onLockAddedOrChanged);
    m_checkoutFailedSubscription = locks->checkoutFailed.subscribe(this, &ShellModule::onCheckoutFailed);
    // The module hears the program's events first, the controller second.
    ipc->addListener(this);
    // The Ipc gets a bare pointer; the share in m_transferManager is what keeps the controller
    // alive behind it.
    ipc->addListener(controller.get());
    // CoreApi carries a starter for the event pipe, and listeners must be registered before the
    // pipe first starts, so this first use of it comes after both addListener calls.
    coreApi->loadSettings();
    accounts->reload();
    // Set last: if a step above throws, it stays false, startEventPipe keeps doing nothing and the
    // next initialize begins again with configure.
    m_initialized = true;
}

// Runs with m_mutex held by initialize, so nothing called here may use transferManager or
// setLibraryFile, which lock the same mutex. Services are registered before the lookups further
// down that need them.
void ShellModule::configure() {
    if (tv_log_get_level() >= 2) tv_log_dbg("> ShellModule::configure");
    g_explorerHost = OS::isExplorerProcessName(OS::currentProcessName());
    {
        std::lock_guard<std::mutex> values(g_valuesMutex);
        g_localCacheRoot = defaultLocalCacheRoot();
    }

    registerShared<Tavela::Http::IProxyProvider, ProxyProvider>();
    // The extension's own handler is registered by its user interface when
    // the library starts; without it every server is verified.
    if (!ServiceLocator::isRegistered<Tavela::Http::IHttpSecurityHandler>())
        registerShared<Tavela::Http::IHttpSecurityHandler, Tavela::Http::VerifyingHttpSecurityHandler>();
    ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(
        std::make_shared<Tavela::Foundation::SimpleDbSqlite>(dataFilePath()));
    // A copy for the factories to capture by value, as they may run after this method has
    // returned.
    const std::string library = libraryFile();
    ServiceLocator::registerFactory<CoreApi>(kShared, [library](const std::string&) {
        CoreApi::Options options;
        options.libraryFile = library;
        auto api = std::make_shared<CoreApi>(options);
        // Making sure of the program also makes sure of its event pipe.
        api->setPipeStarter([] {
            // The Ipc is looked up when the starter runs, not captured, since its own registration
            // only follows below. The unloading check keeps a late call from starting a new
            // thread.
            if (!isUnloading()) ServiceLocator::resolveNamed<Ipc>()->start();
        });
        return api;
    });
    registerShared<Ipc>();
    registerShared<Tavela::FileSystem::FSPrefetch>();
    registerShared<TransferController>();
    // The accounts of the shared data file; a host that brings its own
    // provider keeps it.
    if (!ServiceLocator::isRegistered<Tavela::FileSystem::AccountProvider>()) {
        // The sign-on library is expected in the same folder as this library's file.
        const std::string signOn = joinPath(dirPrefix(library), DbAccountProvider::kSignOnLibrary);
        ServiceLocator::registerFactory<Tavela::FileSystem::AccountProvider>(kShared, [signOn](const std::string&) {
            DbAccountProvider::Options options;
            options.signOnLibrary = signOn;
            return std::make_shared<DbAccountProvider>(options);
        });
    }
    // Resolved afresh each time, so every reader sees the settings held now.
    ServiceLocator::registerFactory<Tavela::Foundation::ConfigProvider>(kPerLookup, [](const std::string&) {
        return std::static_pointer_cast<Tavela::Foundation::ConfigProvider>(
            ServiceLocator::resolveNamed<CoreApi>()->getSettings());
    });

    // The remote file system registers once per process: its registration
    // makes its API clients, and with them the process's one libcurl
    // initialisation, which a second registration would try to make again.
    static std::once_flag fileSystemRegistered;
    // If the registration throws, call_once leaves the flag unset and the next configure tries
    // again.
    std::call_once(fileSystemRegistered, Tavela::FileSystem::registerFileSystemServices);

    const std::string bundle = findCaBundlePath();
    ServiceLocator::resolveNamed<Tavela::Http::HttpClient>();
    // This path is set through the class, while HttpClient2 takes it on its shared object; both
    // clients must be given the same bundle.
    Tavela::Http::HttpClient::setCaBundlePath(bundle);
    ServiceLocator::resolveNamed<Tavela::Http::HttpClient2>()->setCaBundlePath(bundle);

    auto controller = ServiceLocator::resolveNamed<TransferController>();
    // Registers the existing object under its interface too, so a lookup by either type reaches
    // the same controller.
    ServiceLocator::registerInstance<ITransferManager>(std::static_pointer_cast<ITransferManager>(controller));
    m_transferManager = controller;
    if (tv_log_get_level() >= 2) tv_log_dbg("< ShellModule::configure");
}

// Ends the subscriptions in the reverse of the order they were made, while the module's members
// still exist, so that no handler is called on a half-destroyed module.
ShellModule::~ShellModule() {
    m_checkoutFailedSubscription.reset();
    m_lockChangedSubscription.reset();
    m_lockRemovedSubscription.reset();
    m_lockAddedSubscription.reset();
}

// Runs on the pipe thread. The old limit has to be read before loadSettings replaces the held
// settings. A change from 0 to 500 refreshes the open windows; 500 to 500 returns early with the
// new settings loaded.
void ShellModule::onSettingsChanged() {
    auto coreApi = ServiceLocator::resolveNamed<CoreApi>();
    constexpr char kListLimit[] = "fs.list.limit";
    const int before = coreApi->getSettings()->getInt(kListLimit, 0);
    coreApi->loadSettings();
    const int after = coreApi->getSettings()->getInt(kListLimit, 0);
    if (after == before) return;
    tv_log_msg("New fs list limit: %d", after);
    TV_IGNORE_RESULT(OS::refreshTavelaShellWindows(), "windows that cannot be walked keep their listing");
}

// The order matters. The provider reloads first because the window refresh closes windows whose
// account it no longer knows, and the cache is refreshed before the windows are told to list
// again, or they could show old entries.
void ShellModule::onAccountsChanged() {
    ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>()->reload();
    auto fileSystem = ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
    fileSystem->cache()->forceRefresh(fileSystem->getRoot(kShellFileSystem)->idPath());
    TV_IGNORE_RESULT(OS::refreshTavelaShellWindows(), "windows that cannot be walked keep their listing");
}

// Does nothing until initialize has succeeded, so the pipe is not started from here before the
// listeners are registered.
void ShellModule::startEventPipe() {
    if (!m_initialized || isUnloading()) return;
    ServiceLocator::resolveNamed<Ipc>()->start();
}

// The shell may call this before anything else has set the module up, hence the initialize. When
// unloading prevented the set-up there is no controller, and the shell's operation goes ahead.
int ShellModule::copyCallback(HWND window, UINT operation, UINT flags, const WCHAR* source, DWORD sourceAttributes,
                              const WCHAR* destination, DWORD destinationAttributes) {
    initialize();
    const std::shared_ptr<TransferController> controller = transferManager();
    if (!controller) return TransferController::kLetShellGoOn;
    return controller->copyCallback(window, operation, flags, source, sourceAttributes, destination,
                                    destinationAttributes);
}

// Hands out a share copied under the mutex, so the caller can use the controller after the lock is
// released. Null until configure has stored it.
std::shared_ptr<TransferController> ShellModule::transferManager() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_transferManager;
}

void ShellModule::shutdown() {
    tv_log_msg("Cleaning up shell module");
    // Raised before the mutex is taken, so an initialize waiting for that mutex gives up at its
    // second check instead of configuring during the unload.
    setUnloading(true);
    std::lock_guard<std::mutex> guard(m_mutex);
    try {
        // Only a signal: the loader's unload must not wait for a thread.
        if (ServiceLocator::isRegistered<Ipc>()) ServiceLocator::resolveNamed<Ipc>()->requestStop();
    } catch (const std::exception& e) {
        tv_log_err("Termination error: %s", e.what());
    }
}

bool isUnloading() { return g_unloading.load(); }
void setUnloading(bool unloading) { g_unloading = unloading; }

// False until configure has looked at the process name.
bool isExplorerHost() { return g_explorerHost.load(); }

std::string defaultLocalCacheRoot() { return joinPath(Tavela::Foundation::userProfileDir(), kLocalCacheFolder); }

// Returns a copy made under the lock; the text is empty before the first configuration.
std::string localCacheRoot() {
    std::lock_guard<std::mutex> values(g_valuesMutex);
    return g_localCacheRoot;
}

}  // namespace Didez
