// The file manager's context menu of every file and folder (see
// ExternalContextMenu.h).
#include "ExternalContextMenu.h"

#include "Account.h"
#include "BackgroundJob.h"
#include "CoreApi.h"
#include "NseUtil.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "com_runtime.h"
#include "com_text.h"
#include "extension_resources.h"
#include "os_resources.h"
#include "qk/Localisation.h"
#include "shell_idlist.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

using Tavela::FileSystem::Account;
using Tavela::FileSystem::AccountProvider;
using Tavela::Foundation::ServiceLocator;

// The services of an account that can take files.
constexpr char kPackageService[] = "crateo";
constexpr char kFilesService[] = "files";
// The entries after the accounts: Activity, Refresh, Preferences.
constexpr int32_t kFixedEntries = 3;

std::u16string localised(const char* english) { return tvcom::utf8ToUtf16(TVLOCAL::text(english)); }

// Removes the first item whose whole text is the product's name; the
// sub-menu it opened goes with it, as the menu owned it.
void removeProductMenu(HMENU menu, const std::u16string& product) {
    HMENU sub = nullptr;
    const int at = NseFindMenuItemByText(menu, product.c_str(), &sub);
    if (at < 0) return;
    RemoveMenu(menu, static_cast<UINT>(at), MF_BYPOSITION);
    if (sub) DestroyMenu(sub);
}

}  // namespace

ExternalContextMenu::ExternalContextMenu()
    : ExternalContextMenu([] {
          ShellModule::instance().initialize();
          ShellModule::instance().startEventPipe();
      }) {}

ExternalContextMenu::ExternalContextMenu(Prepare prepare) : m_prepare(std::move(prepare)) {}

ExternalContextMenu::~ExternalContextMenu() { ILFree(m_idList); }

HRESULT ExternalContextMenu::SetFolder(PCIDLIST_ABSOLUTE list) {
    ILFree(m_idList);
    m_idList = list ? ILClone(list) : nullptr;
    return S_OK;
}

HRESULT ExternalContextMenu::SetFiles(const std::vector<std::u16string>& paths) {
    std::vector<std::string> selection;
    for (const std::u16string& p : paths) selection.push_back(tvcom::utf16ToUtf8(p));
    m_selection = std::move(selection);
    return S_OK;
}

HRESULT ExternalContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT, UINT) {
    // The file manager waits for its menu: a failure is logged, never shown
    // in a box, and the menu stays as it was built so far.
    try {
        return build(menu, index, firstId);
    } catch (const std::exception& e) {
        tv_log_err("ExternalContextMenu::QueryContextMenu: %s", e.what());
    } catch (...) {
        tv_log_err("ExternalContextMenu::QueryContextMenu: unknown error");
    }
    return E_FAIL;
}

HRESULT ExternalContextMenu::build(HMENU menu, UINT index, UINT firstId) {
    if (m_prepare) m_prepare();
    const std::u16string product = tvcom::utf8ToUtf16(
        TVLOCAL::text(tvos::loadString(tvos::extensionResources(), tvos::kStringProductName).c_str()));
    removeProductMenu(menu, product);

    auto core = ServiceLocator::resolveNamed<CoreApi>();
    auto provider = ServiceLocator::resolveNamed<AccountProvider>();
    // The list the provider holds: reading the database again belongs to
    // "Refresh" and to the program's account events, not to every menu.
    const std::vector<std::shared_ptr<Account>> accounts = provider->getAccounts();

    HMENU productMenu = CreatePopupMenu();
    HMENU accountMenu = CreatePopupMenu();
    int32_t n = 0;
    for (const std::shared_ptr<Account>& account : accounts) {
        if (!account || !(account->hasService(kPackageService) || account->hasService(kFilesService))) continue;
        AppendMenuW(accountMenu, MF_STRING, firstId + n, tvcom::utf8ToUtf16(account->name).c_str());
        const std::vector<std::string> paths = m_selection;
        m_commands[n] = [core, account, paths] { core->showSendPackageDialog(account->id, paths); };
        ++n;
    }
    const std::u16string sendText = localised("Send files...");
    if (n > 0 && !m_selection.empty()) {
        AppendMenuW(productMenu, MF_POPUP, reinterpret_cast<uintptr_t>(accountMenu), sendText.c_str());
    } else {
        AppendMenuW(productMenu, MF_STRING | MF_GRAYED | MF_DISABLED, 0, sendText.c_str());
        DestroyMenu(accountMenu);
    }
    AppendMenuW(productMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(productMenu, MF_STRING, firstId + n, localised("Activity").c_str());
    m_commands[n] = [core] { core->showTransferManager(); };
    AppendMenuW(productMenu, MF_STRING, firstId + n + 1, localised("Refresh").c_str());
    m_commands[n + 1] = [core, provider] {
        core->loadSettings();
        provider->reload();
    };
    AppendMenuW(productMenu, MF_STRING, firstId + n + 2, localised("Preferences").c_str());
    m_commands[n + 2] = [core] { core->showPreferences(); };

    InsertMenuW(menu, index, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    InsertMenuW(menu, index + 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<uintptr_t>(productMenu), product.c_str());
    InsertMenuW(menu, index + 2, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    return MAKE_HRESULT(0, 0, static_cast<unsigned>(n + kFixedEntries));
}

HRESULT ExternalContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
    if (!info || !IS_INTRESOURCE(info->lpVerb)) return E_FAIL;
    const auto offset = static_cast<int32_t>(reinterpret_cast<uintptr_t>(info->lpVerb));
    const auto found = m_commands.find(offset);
    if (found == m_commands.end()) return S_OK;
    Action action = found->second;
    HWND owner = info->hwnd;
    // The picked entry runs on a background job: its errors reach the user
    // once, owned by the window it was picked in. A thread that cannot start
    // is logged by the starter; the pick is lost.
    BackgroundJob::start(BackgroundJob(action, owner));
    return S_OK;
}

}  // namespace Didez
