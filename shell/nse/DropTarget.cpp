// CDropTarget: drags over and drops onto a folder or one of its children.
#include "DropTarget.h"

#include "DataObject.h"
#include "NseGuard.h"
#include "NseUtil.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

using tvcom::ComPtr;

namespace {

constexpr WCHAR kPerformedDropEffect[] = u"Performed DropEffect";
constexpr WCHAR kPasteSucceeded[] = u"Paste Succeeded";
constexpr char kPasteVerb[] = "paste";

}  // namespace

CDropTarget::~CDropTarget() { ILFree(m_child); }

DWORD CDropTarget::SwapForModifiers(DWORD effect, DWORD keyState) {
    if (!(keyState & (MK_CONTROL | MK_SHIFT))) return effect;
    if (effect == DROPEFFECT_COPY) return DROPEFFECT_MOVE;
    if (effect == DROPEFFECT_MOVE) return DROPEFFECT_COPY;
    return DROPEFFECT_NONE;
}

HRESULT CDropTarget::Init(CShellFolder* folder, PCUIDLIST_RELATIVE child, HWND owner) {
    const HRESULT hr = NseReplaceFirstId(child, &m_child);
    if (FAILED(hr)) return hr;
    m_folder = ComPtr<CShellFolder>(folder);
    m_owner = owner;
    return S_OK;
}

HRESULT CDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) {
    return nse::guarded("CDropTarget::DragEnter", [&] { return dragEnter(data, keyState, effect); });
}

HRESULT CDropTarget::dragEnter(IDataObject* data, DWORD keyState, DWORD* effect) {
    if (!effect) return E_POINTER;
    *effect = DROPEFFECT_NONE;
    if (!data || !m_folder) return S_OK;
    // Only the effect the item wrote counts, never its result.
    if (m_child && m_child->mkid.cb != 0) {
        std::unique_ptr<CNseItem> item = m_folder->ChildForKeptId(m_child);
        if (item) item->GetDropEffect(data, effect);
    } else if (CNseItem* own = m_folder->GetFolderItem()) {
        own->GetDropEffect(data, effect);
    }
    m_effect = *effect;
    *effect = SwapForModifiers(*effect, keyState);
    return S_OK;
}

HRESULT CDropTarget::DragOver(DWORD keyState, POINTL, DWORD* effect) {
    if (!effect) return E_POINTER;
    *effect = SwapForModifiers(m_effect, keyState);
    return S_OK;
}

HRESULT CDropTarget::DragLeave() {
    m_effect = DROPEFFECT_NONE;
    return S_OK;
}

HRESULT CDropTarget::Drop(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) {
    return nse::guarded("CDropTarget::Drop", [&] { return drop(data, keyState, effect); });
}

HRESULT CDropTarget::drop(IDataObject* data, DWORD keyState, DWORD* effect) {
    if (m_effect == DROPEFFECT_NONE || !m_folder) return S_OK;
    NseCommand command;
    command.owner = m_owner;
    command.commandId = kNseCmdPaste;
    command.verb = kPasteVerb;
    command.dropEffect = SwapForModifiers(m_effect, keyState);
    command.dataObject = data;
    HRESULT result = S_OK;
    ComPtr<CShellFolder> sub;
    // A child that is no folder takes the paste through the drop target's folder.
    if (m_child && m_child->mkid.cb != 0 && SUCCEEDED(m_folder->BindSubFolder(m_child, &sub)))
        result = sub->RunCommand(&command);
    else
        result = m_folder->RunCommand(&command);
    // The source learns what really happened: a copy only when an item
    // carried the paste out.
    const DWORD performed = result == S_OK ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    if (effect) *effect = performed;
    if (data) {
        const CLIPFORMAT performedFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kPerformedDropEffect));
        if (FAILED(NseSetDataBytes(data, performedFormat, &performed, sizeof performed)))
            nse::logFailure("CDropTarget::Drop", "the data object refused the performed effect");
        if (result == S_OK) {
            const CLIPFORMAT succeeded = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(kPasteSucceeded));
            if (FAILED(NseSetDataBytes(data, succeeded, &performed, sizeof performed)))
                nse::logFailure("CDropTarget::Drop", "the data object refused the paste result");
        }
    }
    return result;
}

HRESULT CDropTarget::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_DropTarget;
    return S_OK;
}

HRESULT CDropTarget::IsDirty() { return S_OK; }

HRESULT CDropTarget::bindList(PCIDLIST_ABSOLUTE list) {
    ComPtr<IPersistFolder> folder;
    HRESULT hr = NseCreateShellFolder(nullptr, IID_IPersistFolder, folder.putVoid());
    if (SUCCEEDED(hr)) hr = folder->Initialize(list);
    if (FAILED(hr)) return hr;
    return Init(static_cast<CShellFolder*>(folder.get()), nullptr, nullptr);
}

HRESULT CDropTarget::Load(LPCWSTR path, DWORD) {
    return nse::guarded("CDropTarget::Load", [&]() -> HRESULT {
        if (!path) return E_INVALIDARG;
        PIDLIST_ABSOLUTE list = nullptr;
        HRESULT hr = SHParseDisplayName(path, nullptr, &list, 0, nullptr);
        if (SUCCEEDED(hr)) hr = bindList(list);
        ILFree(list);
        return hr;
    });
}

HRESULT CDropTarget::Save(LPCWSTR, BOOL) { return E_NOTIMPL; }
HRESULT CDropTarget::SaveCompleted(LPCWSTR) { return E_NOTIMPL; }

HRESULT CDropTarget::GetCurFile(LPWSTR* path) {
    return nse::guarded("CDropTarget::GetCurFile", [&]() -> HRESULT {
        if (!path) return E_POINTER;
        *path = nullptr;
        if (!m_folder) return E_UNEXPECTED;
        // Only a list with a local path has one; any other gives "".
        LPWSTR name = nullptr;
        std::u16string local;
        if (SUCCEEDED(SHGetNameFromIDList(m_folder->GetRootIdList(), SIGDN_FILESYSPATH, &name)) && name &&
            name[0] == u'/')
            local = name;
        CoTaskMemFree(name);
        if (local.size() >= MAX_PATH) local.clear();
        return SHStrDupW(local.c_str(), path);
    });
}

HRESULT CDropTarget::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) {
    return nse::guarded("CDropTarget::Initialize", [&]() -> HRESULT {
        PIDLIST_ABSOLUTE list = nullptr;
        HRESULT hr = SHGetIDListFromObject(data, &list);
        if (SUCCEEDED(hr)) hr = bindList(list);
        ILFree(list);
        return hr;
    });
}

HRESULT NseCreateDropTarget(CShellFolder* folder, PCUIDLIST_RELATIVE child, HWND owner, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto target = tvcom::makeCom<CDropTarget>();
    const HRESULT hr = target->Init(folder, child, owner);
    if (FAILED(hr)) return hr;
    return target->QueryInterface(riid, ppv);
}
