// The placeholder's menu and icon (see OpenContextMenu.h).
#include "OpenContextMenu.h"

#include <algorithm>
#include <exception>
#include <new>

#include "AppError.h"
#include "ErrorReport.h"
#include "NseItem.h"
#include "com_text.h"
#include "os_facts.h"
#include "qk/Localisation.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "tvplatform/tv_log.h"
#include "ui_menu.h"
#include "ui_window.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;

// The request for more entries: a named package id whose id text is empty.
constexpr BYTE kNamedPackageKind = 0xCC;
constexpr UINT kRequestIdSize = 260;
constexpr size_t kKindOffset = 2;
// The icon is the module's, drawn by Extract each time (GIL_PERINSTANCE,
// GIL_NOTFILENAME, GIL_DONTCACHE).
constexpr UINT kGilPerInstance = 0x2;
constexpr UINT kIconLocationFlags = kGilPerInstance | GIL_NOTFILENAME | GIL_DONTCACHE;
constexpr UINT kLowWord = 0xFFFF;

}  // namespace

IContextMenu* createOpenContextMenu(HWND owner, IUnknown* site) {
    OpenContextMenu* menu = new (std::nothrow) OpenContextMenu(owner);
    if (!menu) throw AppError(E_OUTOFMEMORY, "failed to create instance");
    TV_IGNORE_RESULT(menu->SetSite(site), "keeping a site cannot fail");
    return menu;
}

HRESULT OpenContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT, UINT) {
    m_commands.clear();
    const std::u16string text = tvcom::utf8ToUtf16(TVLOCAL::format("Open"));
    if (!InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, firstId, text.c_str())) return E_FAIL;
    m_commands[0] = kOpen;
    SetMenuDefaultItem(menu, firstId, FALSE);
    return MAKE_HRESULT(0, 0, 1);  // one id used
}

HRESULT OpenContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
    if (!info) return E_INVALIDARG;
    if (!IS_INTRESOURCE(info->lpVerb)) return E_FAIL;
    try {
        const auto offset = static_cast<UINT>(reinterpret_cast<uintptr_t>(info->lpVerb));
        const auto entry = m_commands.find(offset);
        const int command = entry == m_commands.end() ? kOpen : entry->second;
        if (command != kOpen) {
            tv_log_err("OpenContextMenu::InvokeCommand - Invalid menu items");
            return S_OK;
        }
        // A site without a folder view has nothing to add to: the command is done all the same.
        const HRESULT hr = requestMoreItems();
        if (FAILED(hr)) tv_log_msg("OpenContextMenu::InvokeCommand: no view took the request (0x%08X)", hr);
        return S_OK;
    } catch (const AppError& e) {
        reportError(m_owner, e);
    } catch (const std::exception& e) {
        tv_log_err("OpenContextMenu::InvokeCommand: %s", e.what());
    } catch (...) {
        tv_log_err("OpenContextMenu::InvokeCommand: unknown exception");
    }
    return E_FAIL;
}

HRESULT OpenContextMenu::GetCommandString(uintptr_t offset, UINT, UINT*, char*, UINT) {
    return m_commands.count(static_cast<UINT>(offset)) ? S_OK : S_FALSE;
}

HRESULT OpenContextMenu::requestMoreItems() {
    IUnknown* site = m_site.unknown();
    tvcom::ComPtr<IServiceProvider> provider;
    if (!site || FAILED(site->QueryInterface(IID_IServiceProvider, provider.putVoid()))) return E_NOINTERFACE;
    tvcom::ComPtr<IFolderView2> view;
    const HRESULT hr = provider->QueryService(SID_SFolderView, IID_IFolderView2, view.putVoid());
    if (FAILED(hr)) return hr;
    HWND owner = m_owner;
    if (!owner) {
        // This menu's own view, never a window an earlier menu was made for.
        tvcom::ComPtr<IOleWindow> window;
        if (SUCCEEDED(view->QueryInterface(IID_IOleWindow, window.putVoid())) && FAILED(window->GetWindow(&owner)))
            owner = nullptr;
    }
    view = tvcom::ComPtr<IFolderView2>();
    BYTE request[kRequestIdSize] = {};
    request[0] = static_cast<BYTE>(kRequestIdSize & 0xFF);
    request[1] = static_cast<BYTE>(kRequestIdSize >> 8);
    request[kKindOffset] = kNamedPackageKind;
    PIDLIST_RELATIVE id = NseCreateItemIdList(request, kRequestIdSize);
    if (!id) return E_OUTOFMEMORY;
    // The view copies what it adds; the list stays ours.
    SHShellFolderView_Message(owner, SFVM_ADDOBJECT, reinterpret_cast<LPARAM>(id));
    ILFree(id);
    return S_OK;
}

// ---- the placeholder's icon ----

IExtractIconW* createExtractIconIco(UINT iconId) {
    ExtractIconIco* icon = new (std::nothrow) ExtractIconIco();
    if (!icon) throw AppError(E_OUTOFMEMORY, "failed to create instance");
    icon->setIcon(iconId);
    return icon;
}

HRESULT ExtractIconIco::GetIconLocation(UINT, LPWSTR iconFile, UINT size, int* index, UINT* outFlags) {
    if (iconFile && size > 0) {
        const std::u16string path = tvcom::utf8ToUtf16(tvOwnModuleFile());
        const size_t length = std::min<size_t>(path.size(), size - 1);
        path.copy(iconFile, length);
        iconFile[length] = 0;
    }
    if (index) *index = 0;
    if (outFlags) *outFlags = kIconLocationFlags;
    return S_OK;
}

HRESULT ExtractIconIco::Extract(LPCWSTR, UINT, HICON* large, HICON* small, UINT sizes) {
    // The small icon is made at the large one's size as well.
    const int size = static_cast<int>(sizes & kLowWord);
    registerExtensionIcons();
    if (large) *large = LoadImageW(extensionInstance(), MAKEINTRESOURCEW(m_iconId), IMAGE_ICON, size, size, 0);
    if (small) *small = LoadImageW(extensionInstance(), MAKEINTRESOURCEW(m_iconId), IMAGE_ICON, size, size, 0);
    return S_OK;
}

}  // namespace Didez
