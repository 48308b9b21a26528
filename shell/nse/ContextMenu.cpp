// The context-menu handler and the command-bar commands (see ContextMenu.h).
#include "ContextMenu.h"

#include "DataObject.h"
#include "NseGuard.h"
#include "NseModule.h"
#include "NseUtil.h"
#include "ShellFolder.h"
#include "com_text.h"
#include "extension_resources.h"
#include "os_resources.h"
#include "shell_idlist.h"

using tvcom::ComPtr;

namespace {

// The sub-menu of the folder item's menu that holds the commands; the
// match is exact and case-sensitive.
constexpr char16_t kCommandMenuText[] = u"CommandMenu";
// Longest command title, the terminator included.
constexpr UINT kTitleMax = 100;
// The second part of a canonical name that carries a command id.
constexpr uint16_t kCanonicalMarker = 0xEFFE;
// What tells a tooltip from the label before it in a command's string.
constexpr char16_t kTooltipSeparator = u'\n';

// The selection's first absolute id list: the data object's own, else its
// first shell item's; null when it has none (files of an ordinary folder).
PIDLIST_ABSOLUTE selectionIdList(IDataObject* data) {
    PIDLIST_ABSOLUTE list = nullptr;
    if (SUCCEEDED(SHGetIDListFromObject(data, &list))) return list;
    ComPtr<IShellItemArray> items;
    ComPtr<IShellItem> first;
    if (FAILED(SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, items.putVoid())) ||
        FAILED(items->GetItemAt(0, first.put())) || FAILED(SHGetIDListFromObject(first.get(), &list)))
        return nullptr;
    return list;
}

}  // namespace

// ---- the registered handler ----

HRESULT CContextMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) {
    return nse::guarded("CContextMenu::Initialize", [&] { return initialize(data); });
}

HRESULT CContextMenu::initialize(IDataObject* data) {
    if (!data) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // A selection without files (no CF_HDROP) has no paths.
    std::vector<std::string> dropped;
    if (FAILED(NseGetDroppedFiles(data, &dropped))) dropped.clear();
    std::vector<std::u16string> paths;
    for (const std::string& p : dropped) paths.push_back(tvcom::utf8ToUtf16(p));
    PIDLIST_ABSOLUTE list = selectionIdList(data);
    HRESULT hr = S_OK;
    if (NseGetModule().getBoolOption(kNseCfgOwnMenu)) {
        m_menu = NseGetModule().CreateContextMenu();
        if (!m_menu) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = m_menu->SetFolder(list);
        if (SUCCEEDED(hr)) hr = m_menu->SetFiles(paths);
    }
    ILFree(list);
    return hr;
}

HRESULT CContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) {
    return nse::guarded("CContextMenu::QueryContextMenu", [&] {
        return m_menu ? m_menu->QueryContextMenu(menu, index, firstId, lastId, flags) : MAKE_HRESULT(0, 0, 0);
    });
}

HRESULT CContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
    return nse::guarded("CContextMenu::InvokeCommand", [&] { return m_menu ? m_menu->InvokeCommand(info) : E_FAIL; });
}

HRESULT CContextMenu::GetCommandString(uintptr_t, UINT, UINT*, char*, UINT) { return S_OK; }

HRESULT CContextMenu::HandleMenuMsg(UINT, WPARAM, LPARAM) { return S_OK; }

HRESULT CContextMenu::HandleMenuMsg2(UINT, WPARAM, LPARAM, LRESULT*) { return S_OK; }

// ---- command-bar commands ----

GUID NseCommandCanonicalName(UINT commandId) {
    GUID name = CLSID_ShellFolder;
    name.Data2 = kCanonicalMarker;
    name.Data3 = static_cast<uint16_t>(commandId);
    return name;
}

namespace {

// The commands of one listing, each with a reference of its own.
class CommandEnumerator final : public tvcom::ComObject<IEnumExplorerCommand> {
public:
    explicit CommandEnumerator(std::vector<ComPtr<IExplorerCommand>> commands) : m_commands(std::move(commands)) {}

    HRESULT Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) override {
        if (!commands || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < count && m_next < m_commands.size(); ++n) commands[n] = m_commands[m_next++].copyOut();
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const size_t left = m_commands.size() - m_next;
        m_next += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumExplorerCommand** copy) override {
        if (!copy) return E_POINTER;
        auto clone = tvcom::makeCom<CommandEnumerator>(m_commands);
        clone->m_next = m_next;
        *copy = clone.detach();
        return S_OK;
    }

private:
    std::vector<ComPtr<IExplorerCommand>> m_commands;
    size_t m_next = 0;
};

class CExplorerCommandProvider;

class CExplorerCommand final : public tvcom::ComObject<IObjectWithSite, IExplorerCommand> {
public:
    HRESULT Init(CExplorerCommandProvider* provider, const MENUITEMINFOW& item);

    HRESULT GetTitle(IShellItemArray*, LPWSTR* title) override { return SHStrDupW(m_title, title); }
    HRESULT GetIcon(IShellItemArray*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetToolTip(IShellItemArray*, LPWSTR* tip) override;
    HRESULT GetCanonicalName(GUID* name) override {
        if (!name) return E_POINTER;
        *name = NseCommandCanonicalName(commandId());
        return S_OK;
    }
    HRESULT GetState(IShellItemArray*, BOOL, EXPCMDSTATE* state) override {
        if (!state) return E_POINTER;
        *state = ECS_ENABLED;
        if (m_item.fState & MFS_GRAYED) *state |= ECS_DISABLED;
        if (m_item.fState & MFS_CHECKED) *state |= ECS_CHECKED;
        return S_OK;
    }
    HRESULT GetFlags(EXPCMDFLAGS* flags) override {
        if (!flags) return E_POINTER;
        *flags = ECF_DEFAULT;
        if (m_item.hSubMenu) *flags |= ECF_HASSUBCOMMANDS;
        if (m_item.fType == MFT_SEPARATOR) *flags |= ECF_ISSEPARATOR;
        return S_OK;
    }
    HRESULT Invoke(IShellItemArray* items, IBindCtx*) override;
    HRESULT EnumSubCommands(IEnumExplorerCommand** commands) override;
    HRESULT SetSite(IUnknown* site) override { return m_site.set(site); }
    HRESULT GetSite(REFIID riid, void** ppv) override { return m_site.get(riid, ppv); }

private:
    UINT commandId() const { return m_item.wID & 0xFFFF; }

    tvcom::SiteHolder m_site;
    ComPtr<CExplorerCommandProvider> m_provider;
    WCHAR m_title[kTitleMax] = {};
    MENUITEMINFOW m_item{};
};

class CExplorerCommandProvider final : public tvcom::ComObject<IExplorerCommandProvider> {
public:
    ~CExplorerCommandProvider() override {
        if (m_menu) DestroyMenu(m_menu);
    }

    HRESULT Init(CShellFolder* folder, HWND owner, HMENU itemMenu) {
        m_folder = ComPtr<CShellFolder>(folder);
        m_owner = owner;
        m_menu = itemMenu;
        return GetMenuItemCount(commandMenu()) > 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    }

    HRESULT GetCommands(IUnknown*, REFIID riid, void** ppv) override {
        return nse::guarded("CExplorerCommandProvider::GetCommands",
                            [&] { return enumerate(commandMenu(), riid, ppv); });
    }
    HRESULT GetCommand(REFGUID command, REFIID riid, void** ppv) override {
        return nse::guarded("CExplorerCommandProvider::GetCommand", [&] {
            const UINT id = command.Data2 == kCanonicalMarker ? command.Data3 : 0;
            return CreateCommand(commandMenu(), id, false, riid, ppv);
        });
    }

    // The command of a menu item read by position or by command id; by
    // position the position stands for the command id.
    HRESULT CreateCommand(HMENU menu, UINT item, bool byPosition, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        WCHAR title[kTitleMax] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STATE | MIIM_SUBMENU | MIIM_STRING | MIIM_FTYPE | (byPosition ? 0 : MIIM_ID);
        info.dwTypeData = title;
        info.cch = kTitleMax;
        if (!GetMenuItemInfoW(menu, item, byPosition ? TRUE : FALSE, &info)) return E_FAIL;
        if (byPosition) info.wID = item;
        auto command = tvcom::makeCom<CExplorerCommand>();
        const HRESULT hr = command->Init(this, info);
        if (FAILED(hr)) return hr;
        return command->QueryInterface(riid, ppv);
    }

    // Every item of a menu as a command (an absent menu gives none), handed
    // out as an enumerator asked for riid.
    HRESULT enumerate(HMENU menu, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        std::vector<ComPtr<IExplorerCommand>> commands;
        const int count = menu ? GetMenuItemCount(menu) : 0;
        for (int i = 0; i < count; ++i) {
            const UINT id = GetMenuItemID(menu, i);
            const bool byPosition = id == kMenuNoItem;
            ComPtr<IExplorerCommand> command;
            const HRESULT hr = CreateCommand(menu, byPosition ? static_cast<UINT>(i) : id, byPosition,
                                             IID_IExplorerCommand, command.putVoid());
            if (FAILED(hr)) return hr;
            commands.push_back(std::move(command));
        }
        return NseCreateCommandEnumerator(std::move(commands), riid, ppv);
    }

    HMENU commandMenu() const { return NseFindSubMenuByText(m_menu, kCommandMenuText); }
    CShellFolder* folder() const { return m_folder.get(); }
    HWND owner() const { return m_owner; }

private:
    ComPtr<CShellFolder> m_folder;
    HWND m_owner = nullptr;
    HMENU m_menu = nullptr;
};

HRESULT CExplorerCommand::Init(CExplorerCommandProvider* provider, const MENUITEMINFOW& item) {
    m_provider = ComPtr<CExplorerCommandProvider>(provider);
    m_item = item;
    size_t n = 0;
    for (; n + 1 < kTitleMax && item.dwTypeData && item.dwTypeData[n]; ++n) m_title[n] = item.dwTypeData[n];
    m_title[n] = 0;
    m_item.dwTypeData = m_title;
    return S_OK;
}

HRESULT CExplorerCommand::GetToolTip(IShellItemArray*, LPWSTR* tip) {
    return nse::guarded("CExplorerCommand::GetToolTip", [&]() -> HRESULT {
        if (!tip) return E_POINTER;
        *tip = nullptr;
        const std::u16string text = tvos::loadStringW(tvos::extensionResources(), commandId());
        const size_t separator = text.find(kTooltipSeparator);
        if (separator == std::u16string::npos) return E_FAIL;
        return SHStrDupW(text.substr(separator + 1).c_str(), tip);
    });
}

HRESULT CExplorerCommand::Invoke(IShellItemArray* items, IBindCtx*) {
    return nse::guarded("CExplorerCommand::Invoke", [&]() -> HRESULT {
        NseCommand command;
        command.owner = m_provider->owner();
        command.commandId = static_cast<int>(commandId());
        command.selection = items;
        command.site = m_site.unknown();
        CShellFolder* folder = m_provider->folder();
        const HRESULT hr = folder->RunCommand(&command);
        if (hr != S_FALSE) return hr;
        CNseItem* item = folder->GetFolderItem();
        return item ? item->ExecuteCommand(&command) : hr;
    });
}

HRESULT CExplorerCommand::EnumSubCommands(IEnumExplorerCommand** commands) {
    return nse::guarded("CExplorerCommand::EnumSubCommands", [&] {
        HMENU menu = m_item.hSubMenu;
        if (!menu) {
            HMENU parent = m_provider->commandMenu();
            const int position = tvui::GetMenuPosFromID(parent, commandId());
            menu = position >= 0 ? GetSubMenu(parent, position) : nullptr;
        }
        return m_provider->enumerate(menu, IID_IEnumExplorerCommand, reinterpret_cast<void**>(commands));
    });
}

}  // namespace

HRESULT NseCreateCommandEnumerator(std::vector<ComPtr<IExplorerCommand>> commands, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return tvcom::makeCom<CommandEnumerator>(std::move(commands))->QueryInterface(riid, ppv);
}

HRESULT NseCreateExplorerCommandProvider(CShellFolder* folder, HWND owner, HMENU itemMenu, REFIID riid, void** ppv) {
    if (!ppv) {
        if (itemMenu) DestroyMenu(itemMenu);
        return E_POINTER;
    }
    *ppv = nullptr;
    auto provider = tvcom::makeCom<CExplorerCommandProvider>();
    const HRESULT hr = provider->Init(folder, owner, itemMenu);
    if (FAILED(hr)) return hr;
    return provider->QueryInterface(riid, ppv);
}
