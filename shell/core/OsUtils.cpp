// The extension's system utilities (see OsUtils.h).
#include "OsUtils.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Account.h"
#include "ServiceContainer.h"
#include "ShellUtils.h"
#include "com_guid.h"
#include "com_object.h"
#include "com_runtime.h"
#include "com_text.h"
#include "extension_resources.h"
#include "os_facts.h"
#include "os_process.h"
#include "plat_exe.h"
#include "plat_shellsvc.h"
#include "plat_window.h"
#include "shell_idlist.h"
#include "shell_prop.h"
#include "shell_scripted.h"
#include "shell_windows.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

using tvcom::ComPtr;

namespace Didez {
namespace OS {

namespace {

constexpr char kDriveProgramName[] = "TavelaDrive";
constexpr char kExplorerName[] = "explorer.exe";
constexpr char kLowSuffix[] = "Low";
constexpr char kLogFolderTail[] = "/Tavela/Tavela Didez/var/log";
constexpr char kLogFileName[] = "/tavelaexplorer.log";
constexpr uint16_t kWindows10 = 10;
constexpr uint32_t kResourceIdMask = 0xFFFF;

// Kinds of the namespace's items (the byte after an element's size).
constexpr BYTE kKindRootOrClass = 0x1F;
constexpr BYTE kKindFirstItem = 0xC0;
constexpr BYTE kKindLastItem = 0xD1;
constexpr BYTE kKindCheckouts = 0xD0;
// The account id of an account item starts at the element's fifth byte.
constexpr size_t kAccountIdOffset = 4;

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isNamespaceKind(BYTE kind) { return kind >= kKindFirstItem && kind <= kKindLastItem; }

// Frees an id list from the task allocator when it goes.
struct ListHolder {
    PIDLIST_ABSOLUTE list = nullptr;
    ~ListHolder() { ILFree(list); }
};

// The walk over the open windows, from the last to the first. work gets
// each window's browser and folder list; answering true ends the walk
// (with success). A window whose object cannot be fetched ends the walk with
// success; any of its interfaces failing ends it with that failure; a folder
// whose list cannot be read is skipped.
template <class Work>
HRESULT walkWindows(Work work) {
    const HRESULT hr = tvshell::walkShellWindows(
        [&work](ComPtr<IWebBrowserApp>& app, ComPtr<IServiceProvider>&, ComPtr<IShellBrowser>& browser) {
            ComPtr<IShellView> view;
            HRESULT step = browser->QueryActiveShellView(view.put());
            if (FAILED(step)) return step;
            ComPtr<IFolderView> folderView;
            step = view->QueryInterface(IID_IFolderView, folderView.putVoid());
            if (FAILED(step)) return step;
            ComPtr<IPersistFolder2> folder;
            step = folderView->GetFolder(IID_IPersistFolder2, folder.putVoid());
            if (FAILED(step)) return step;
            ListHolder list;
            if (FAILED(folder->GetCurFolder(&list.list)) || !list.list) return S_FALSE;
            return work(app.get(), browser.get(), list.list) ? S_OK : S_FALSE;
        });
    return FAILED(hr) ? hr : S_OK;
}

// Whether the list's first element is the namespace root's class item: the
// kinds of the elements below it mean ours only there (a local path's
// elements may carry the same kind numbers).
bool underOurRoot(PCIDLIST_ABSOLUTE list) {
    GUID clsid{};
    GUID root{};
    return tvshell::ilCount(list) >= 1 && tvshell::readClassItemId(tvshell::ilAt(list, 0), &clsid) &&
           tvcom::parseGuid(PLAT_SHELL_ROOT_ID, &root) && clsid == root;
}

// Whether the list lies under a class item (a namespace or junction folder).
bool underClassItem(PCIDLIST_ABSOLUTE list) {
    return tvshell::ilCount(list) >= 1 && tvshell::ilKind(tvshell::ilAt(list, 0)) == kKindRootOrClass;
}

// The account id a window's folder list lies under, "" when it shows no
// folder inside an account (the root itself, "My Checkouts", or a folder
// outside the namespace).
std::string accountOfFolder(PCIDLIST_ABSOLUTE list) {
    if (tvshell::ilCount(list) < 2 || !underOurRoot(list)) return {};
    PCUIDLIST_RELATIVE second = tvshell::ilAt(list, 1);
    const BYTE kind = tvshell::ilKind(second);
    if (!isNamespaceKind(kind) || kind == kKindCheckouts) return {};
    const UINT size = second->mkid.cb;
    if (size <= kAccountIdOffset) return {};
    const auto* bytes = reinterpret_cast<const char*>(second);
    std::string id;
    for (size_t at = kAccountIdOffset; at < size && bytes[at] != '\0'; ++at) id.push_back(bytes[at]);
    return id;
}

// Whether the provider knows the account. A failed look-up counts as known:
// a window is closed only when the accounts were read and it is not there.
bool accountKnown(Tavela::FileSystem::AccountProvider& provider, const std::string& id) {
    try {
        return provider.getAccount(id) != nullptr;
    } catch (const std::exception& e) {
        tv_log_err("OS::refreshTavelaShellWindows - reading account %s failed: %s", id.c_str(), e.what());
        return true;
    }
}

}  // namespace

std::string rootParsingName() { return std::string("::") + PLAT_SHELL_ROOT_ID; }

bool isDriveProcessName(const std::string& fileName) {
    return lowerAscii(fileName) == lowerAscii(std::string(kDriveProgramName) + plat_exe_suffix());
}

bool isExplorerProcessName(const std::string& fileName) { return lowerAscii(fileName) == kExplorerName; }

HRESULT refreshTavelaShellWindows() {
    {
        ListHolder root;
        const std::u16string name = tvcom::utf8ToUtf16(rootParsingName());
        if (SUCCEEDED(SHParseDisplayName(name.c_str(), nullptr, &root.list, 0, nullptr)) && root.list) {
            if (tv_log_get_level() >= 1)
                tv_log_dbg("OS::refreshTavelaShellWindows - sending top level change notification");
            SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, root.list, nullptr);
        }
    }
    auto provider = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>();
    return walkWindows([&provider](IWebBrowserApp* app, IShellBrowser*, PCIDLIST_ABSOLUTE list) {
        const std::string account = accountOfFolder(list);
        if (!account.empty() && !accountKnown(*provider, account))
            TV_IGNORE_RESULT(app->Quit(), "a window left open only shows the account's old state");
        if (tv_log_get_level() >= 1) tv_log_dbg("OS::refreshTavelaShellWindows - sending change notification");
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, list, nullptr);
        return false;
    });
}

HRESULT navigateToPath(const std::u16string& path) {
    ListHolder target;
    const std::u16string name = tvcom::utf8ToUtf16(rootParsingName() + "\\") + path;
    const HRESULT hr = SHParseDisplayName(name.c_str(), nullptr, &target.list, 0, nullptr);
    if (FAILED(hr)) return hr;
    return walkWindows([&target](IWebBrowserApp*, IShellBrowser* browser, PCIDLIST_ABSOLUTE list) {
        const BYTE kind = tvshell::ilKind(ILFindLastID(list));
        if (!underClassItem(list) || (kind != kKindRootOrClass && !isNamespaceKind(kind))) return false;
        ListHolder parent;
        parent.list = ILClone(target.list);
        if (parent.list) {
            ILRemoveLastID(parent.list);
            TV_IGNORE_RESULT(browser->BrowseObject(parent.list, SBSP_SAMEBROWSER),
                             "the event that asked for the folder does not look at the result");
        }
        return true;
    });
}

uint32_t findProcessInSession(const std::string& name) { return tvos::findProcessInSession(name); }

std::string currentProcessName() { return tvos::currentProcessName(); }

bool isLowIntegrityProcess() { return tvos::isLowIntegrityProcess(); }

bool isWindowsVersionOrGreater(uint16_t major, uint16_t minor, uint16_t servicePack) {
    return tvos::isVersionOrGreater(major, minor, servicePack);
}

bool isWindows10OrGreater() { return isWindowsVersionOrGreater(kWindows10, 0, 0); }

std::string logFilePath() {
    std::string folder;
    TV_IGNORE_RESULT(tvos::knownFolderPath(tvos::KnownFolder::LocalAppData, &folder),
                     "without the folder the log lies below the working folder, as a missing folder would");
    if (isLowIntegrityProcess()) folder += kLowSuffix;
    folder += kLogFolderTail;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder + kLogFileName;
}

std::string preferredUiLocale() { return tvos::preferredUiLocale(); }

Rect centerWindow(const Rect& window, const Rect& reference, int32_t screenWidth, int32_t screenHeight) {
    const int32_t width = window.width();
    const int32_t height = window.height();
    int32_t left = reference.left + (reference.width() - width) / 2;
    int32_t top = reference.top + (reference.height() - height) / 2;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (left + width > screenWidth) left = screenWidth - width;
    if (top + height > screenHeight) top = screenHeight - height;
    return Rect{left, top, left + width, top + height};
}

int32_t centerWindow(uint64_t window, uint64_t reference) {
    plat_window_rect moved{}, over{};
    int32_t width = 0, height = 0;
    if (plat_window_rect_of(window, &moved, &width, &height) != 0 ||
        plat_window_rect_of(reference, &over, nullptr, nullptr) != 0)
        return 0;
    const Rect to = centerWindow(Rect{moved.left, moved.top, moved.right, moved.bottom},
                                 Rect{over.left, over.top, over.right, over.bottom}, width, height);
    return plat_window_move(window, to.left, to.top) == 0 ? 1 : 0;
}

std::string loadPngResourceBase64(uint32_t id) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!tvos::findResource(tvos::extensionResources(), tvos::kResourcePng, id & kResourceIdMask, &data, &size))
        return {};
    return base64Encode(std::string(reinterpret_cast<const char*>(data), size));
}

void TaskMemHolder::reset(void* p) {
    if (m_p) CoTaskMemFree(m_p);
    m_p = p;
}

}  // namespace OS
}  // namespace Didez
