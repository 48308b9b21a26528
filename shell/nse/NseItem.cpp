// CNseBaseItem: the defaults of the item contract, the standard properties,
// change notifications and the file-operation commands.
#include "NseItem.h"

#include <cstring>

#include "NseGuard.h"
#include "NseUtil.h"
#include "ShellFolder.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

using tvcom::ComPtr;

namespace {

// Longest "%s (%s)" text of the narrow path keys, without terminator.
constexpr size_t kNarrowMax = 262;
constexpr DWORD kCopyHereFlags = FOFX_NOSKIPJUNCTIONS | FOF_NOCOPYSECURITYATTRIBS | FOF_NOCONFIRMMKDIR;
constexpr DWORD kNewFolderFlags = FOFX_NOSKIPJUNCTIONS | FOF_NOCONFIRMATION | FOF_SILENT;
constexpr SVSIF kSelectNewFolder = SVSI_SELECT | SVSI_EDIT | SVSI_DESELECTOTHERS | SVSI_ENSUREVISIBLE;

bool emptyList(PCUIDLIST_RELATIVE list) { return !list || list->mkid.cb == 0; }

std::u16string narrow(const std::u16string& name, const std::u16string& folder) {
    std::u16string out = folder.empty() ? name : name + u" (" + folder + u")";
    if (out.size() > kNarrowMax) out.resize(kNarrowMax);
    return out;
}

HRESULT stringValue(const std::u16string& text, PROPVARIANT* value) {
    return InitPropVariantFromString(text.c_str(), value);
}

// The shell item of an absolute list.
HRESULT shellItemOf(PCIDLIST_ABSOLUTE list, ComPtr<IShellItem>* item) {
    return SHCreateItemFromIDList(list, IID_IShellItem, item->putVoid());
}

}  // namespace

CNseBaseItem::CNseBaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns)
    : m_folder(folder), m_parentPath(parentPath), m_id(id), m_owns(owns) {}

CNseBaseItem::~CNseBaseItem() {
    // An owned id is the private copy the folder handed over.
    if (m_owns) ILFree(const_cast<PITEMID_CHILD>(m_id));
}

BOOL CNseBaseItem::IsEmptyId() { return emptyList(m_parentPath) && emptyList(m_id) ? TRUE : FALSE; }

BOOL CNseBaseItem::IsFolder() { return (GetSFGAOF(SFGAO_FOLDER) & SFGAO_FOLDER) ? TRUE : FALSE; }

HRESULT CNseBaseItem::GetDisplayNameOf(SHGDNF, LPWSTR* name) {
    if (name) *name = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::GetObjectOf(int, HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::GetPropertyPage(CNsePropertyPage** page) {
    if (page) *page = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::GetTransferSource(REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::GetThumbnailHandler(REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::GetUIObject(REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::GetIconOf(UINT, int*) { return S_FALSE; }

HRESULT CNseBaseItem::GetMoniker(IMoniker** moniker) {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::GetOverlayIndex(int*) { return S_FALSE; }

HRESULT CNseBaseItem::GetInfoTip(DWORD, LPWSTR* tip) {
    if (tip) *tip = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::folderPath(std::u16string* path) {
    LPWSTR name = nullptr;
    const HRESULT hr = SHGetNameFromIDList(m_folder->GetFolderIdList(), SIGDN_DESKTOPABSOLUTEEDITING, &name);
    if (SUCCEEDED(hr)) *path = name;
    CoTaskMemFree(name);
    return hr;
}

HRESULT CNseBaseItem::absoluteName(SIGDN kind, PROPVARIANT* value) {
    PIDLIST_ABSOLUTE parent = ILCombine(m_folder->GetRootIdList(), m_parentPath);
    PIDLIST_ABSOLUTE full = parent ? ILCombine(parent, m_id) : nullptr;
    ILFree(parent);
    if (!full) return E_OUTOFMEMORY;
    LPWSTR name = nullptr;
    HRESULT hr = SHGetNameFromIDList(full, kind, &name);
    ILFree(full);
    if (SUCCEEDED(hr)) hr = InitPropVariantFromString(name, value);
    CoTaskMemFree(name);
    return hr;
}

HRESULT CNseBaseItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (key == PKEY_ParsingName || key == PKEY_ItemName || key == PKEY_ItemNameDisplay || key == PKEY_FileName) {
        WIN32_FIND_DATAW fd{};
        GetFindData(&fd);
        fd.cFileName[MAX_PATH - 1] = 0;
        return InitPropVariantFromString(fd.cFileName, value);
    }
    if (key == PKEY_FileAttributes) {
        WIN32_FIND_DATAW fd{};
        GetFindData(&fd);
        return InitPropVariantFromUInt32(fd.dwFileAttributes, value);
    }
    if (key == PKEY_ParsingPath) return absoluteName(SIGDN_DESKTOPABSOLUTEPARSING, value);
    if (key == PKEY_ItemPathDisplay) return absoluteName(SIGDN_DESKTOPABSOLUTEEDITING, value);
    if (key == PKEY_ItemPathDisplayNarrow) {
        PROPVARIANT name;
        PropVariantInit(&name);
        HRESULT hr = GetProperty(PKEY_ItemNameDisplay, &name);
        if (FAILED(hr)) return hr;
        const std::u16string nameText = tvcom::utf8ToUtf16(tvshell::propVariantToUtf8(name));
        PropVariantClear(&name);
        std::u16string path;
        hr = folderPath(&path);
        if (FAILED(hr)) return hr;
        return stringValue(narrow(nameText, path), value);
    }
    if (key == PKEY_ItemFolderPathDisplay) {
        std::u16string path;
        const HRESULT hr = folderPath(&path);
        return FAILED(hr) ? hr : stringValue(path, value);
    }
    if (key == PKEY_ItemFolderPathDisplayNarrow) {
        std::u16string path;
        const HRESULT hr = folderPath(&path);
        if (FAILED(hr)) return hr;
        const size_t cut = path.rfind(u'\\');
        if (cut == std::u16string::npos || cut + 1 == path.size())
            return stringValue(cut == std::u16string::npos ? path : path.substr(0, cut), value);
        return stringValue(narrow(path.substr(cut + 1), path.substr(0, cut)), value);
    }
    if (key == PKEY_ItemType || key == PKEY_ItemTypeText) return S_OK;
    if (key == PKEY_PerceivedType) return InitPropVariantFromInt32(0, value);
    if (key == PKEY_FindData) {
        WIN32_FIND_DATAW fd{};
        GetFindData(&fd);
        return InitPropVariantFromBuffer(&fd, sizeof fd, value);
    }
    if (key == PKEY_SFGAOFlags) return InitPropVariantFromUInt32(GetSFGAOF(kNseAllButValidate), value);
    if (key == PKEY_DescriptionID) {
        SHDESCRIPTIONID id{SHDID_FS_OTHER, CLSID_ShellFolder};
        return InitPropVariantFromBuffer(&id, sizeof id, value);
    }
    if (key == PKEY_Volume_IsRoot) return InitPropVariantFromBoolean(IsEmptyId(), value);
    return E_FAIL;
}

HRESULT CNseBaseItem::SetProperty(REFPROPERTYKEY, REFPROPVARIANT) { return E_FAIL; }

PSC_STATE CNseBaseItem::GetPropertyState(REFPROPERTYKEY) { return PSC_NORMAL; }

HRESULT CNseBaseItem::FillDataObject(IDataObject*, CDataObject*, UINT, PCUITEMID_CHILD_ARRAY) { return E_NOTIMPL; }

HRESULT CNseBaseItem::GetDropEffect(IDataObject*, DWORD* effect) {
    if (effect) *effect = DROPEFFECT_NONE;
    return E_NOTIMPL;
}

DWORD CNseBaseItem::Reserved1() { return 0; }

HRESULT CNseBaseItem::GetColumnInfo(UINT, NseColumnInfo*) { return E_NOTIMPL; }

HRESULT CNseBaseItem::GetPaneState(REFGUID, EXPLORERPANESTATE*) { return S_OK; }

void CNseBaseItem::GetFolderViewSettings(NseFolderViewSettings* settings) {
    if (settings) std::memset(settings, 0, sizeof *settings);
}

CNseItem* CNseBaseItem::GenerateChildFromFindData(CShellFolder*, PCUIDLIST_RELATIVE, const WIN32_FIND_DATAW&) {
    return nullptr;
}

CNseItem* CNseBaseItem::GenerateChild(CShellFolder*, PCUIDLIST_RELATIVE, PCITEMID_CHILD, BOOL) { return nullptr; }

HRESULT CNseBaseItem::GetChild(LPCWSTR, SHGDNF, CNseItem** child) {
    if (child) *child = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::EnumChildren(HWND, SHCONTF, CEnumIDList*, NseEnumCallback) { return E_NOTIMPL; }

PCITEMID_CHILD CNseBaseItem::GetItemId() { return m_id; }

HMENU CNseBaseItem::GetMenu() { return nullptr; }

HRESULT CNseBaseItem::Reserved2() { return E_NOTIMPL; }

HRESULT CNseBaseItem::ExecuteCommand(NseCommand*) { return E_NOTIMPL; }

HRESULT CNseBaseItem::GetStream(const NseStreamRequest&, CNseFileStream** stream) {
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
}

HRESULT CNseBaseItem::GetIdentityPath(LPWSTR) { return E_NOTIMPL; }

HRESULT CNseBaseItem::CreateFolder() { return E_NOTIMPL; }

HRESULT CNseBaseItem::Rename(LPCWSTR, LPWSTR) { return E_NOTIMPL; }

HRESULT CNseBaseItem::Delete() { return E_NOTIMPL; }

HRESULT CNseBaseItem::Refresh(int, WPARAM, LPARAM) { return E_NOTIMPL; }

HRESULT CNseBaseItem::SetSite(IUnknown*) { return E_NOTIMPL; }

HRESULT CNseBaseItem::NotifyRootChanged() {
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, m_folder->GetRootIdList(), nullptr);
    return S_OK;
}

HRESULT CNseBaseItem::NotifyFolderChanged() {
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, m_folder->GetFolderIdList(), nullptr);
    return S_OK;
}

HRESULT CNseBaseItem::NotifyItemChanged() {
    PIDLIST_ABSOLUTE parent = ILCombine(m_folder->GetRootIdList(), m_parentPath);
    PIDLIST_ABSOLUTE full = parent ? ILCombine(parent, m_id) : nullptr;
    ILFree(parent);
    if (!full) return S_OK;
    SHChangeNotify(IsFolder() ? SHCNE_UPDATEDIR : SHCNE_RENAMEITEM, SHCNF_IDLIST | SHCNF_FLUSH, full, nullptr);
    ILFree(full);
    return S_OK;
}

HRESULT CNseBaseItem::CopyItemsHere(NseCommand* command) {
    if (!command || !command->dataObject) return E_FAIL;
    if (!command->fileOperation) {
        const HRESULT hr = NseCreateFileOperation(command->owner, kCopyHereFlags, &command->fileOperation);
        if (FAILED(hr)) return hr;
    }
    ComPtr<IShellItem> target;
    HRESULT hr = shellItemOf(m_folder->GetFolderIdList(), &target);
    if (FAILED(hr)) return hr;
    hr = command->fileOperation->CopyItems(command->dataObject, target.get());
    if (FAILED(hr)) return hr;
    command->deleteAfterCopy = command->dropEffect == DROPEFFECT_MOVE;
    // A move is a copy followed by a delete, and the delete must wait for
    // the copy to finish whole: the command routine performs the copy and,
    // for a move, deletes only when nothing failed or was aborted. Queueing
    // the delete here would delete the originals of a failed copy.
    return NSE_S_COMMAND_DONE;
}

HRESULT CNseBaseItem::ShowProperties(NseCommand* command) {
    if (!command) return E_POINTER;
    ComPtr<IShellItem> item;
    DWORD count = 0;
    if (command->selection && SUCCEEDED(command->selection->GetCount(&count)) && count > 0) {
        if (FAILED(command->selection->GetItemAt(0, item.put()))) item.reset();
    } else if (FAILED(shellItemOf(m_folder->GetFolderIdList(), &item))) {
        item.reset();
    }
    if (!item) return E_FAIL;
    PIDLIST_ABSOLUTE list = nullptr;
    if (FAILED(SHGetIDListFromObject(item.get(), &list))) return E_FAIL;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_INVOKEIDLIST;
    info.hwnd = command->owner;
    info.lpVerb = u"properties";
    info.nShow = SW_SHOW;
    info.lpIDList = list;
    ShellExecuteExW(&info);
    ILFree(list);
    return NSE_S_COMMAND_DONE;
}

HRESULT CNseBaseItem::CreateFolderHere(NseCommand* command, LPCWSTR name) {
    if (!command || !name) return E_INVALIDARG;
    ComPtr<IFileOperation> op;
    HRESULT hr = NseCreateFileOperation(command->owner, kNewFolderFlags, op.put());
    if (FAILED(hr)) return hr;
    ComPtr<IShellItem> folder;
    hr = shellItemOf(m_folder->GetFolderIdList(), &folder);
    if (FAILED(hr)) return hr;
    hr = op->NewItem(folder.get(), FILE_ATTRIBUTE_DIRECTORY, name, nullptr, nullptr);
    if (SUCCEEDED(hr)) hr = op->PerformOperations();
    if (FAILED(hr)) return hr;
    hr = SelectInView(command, name, kSelectNewFolder);
    return SUCCEEDED(hr) ? NSE_S_COMMAND_DONE : hr;
}

HRESULT CNseBaseItem::SelectInView(NseCommand* command, LPCWSTR name, SVSIF flags) {
    if (!command || !command->site) return E_NOINTERFACE;
    ComPtr<IServiceProvider> sp;
    HRESULT hr = command->site->QueryInterface(IID_IServiceProvider, sp.putVoid());
    if (FAILED(hr)) return E_NOINTERFACE;
    ComPtr<IFolderView2> view;
    hr = sp->QueryService(SID_SFolderView, IID_IFolderView2, view.putVoid());
    if (FAILED(hr)) return hr;
    CNseItem* raw = nullptr;
    hr = GetChild(name ? name : u"", SHGDN_FOREDITING, &raw);
    std::unique_ptr<CNseItem> child(raw);
    if (FAILED(hr)) return hr;
    if (!child) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    PITEMID_CHILD copy = ILCloneFirst(child->GetItemId());
    if (!copy) return E_OUTOFMEMORY;
    // A folder the view has not listed yet becomes visible first; the view
    // copies what it adds.
    SHShellFolderView_Message(m_folder->GetOwnerWindow(), SFVM_ADDOBJECT, reinterpret_cast<LPARAM>(copy));
    ILFree(copy);
    PCUITEMID_CHILD ids[1] = {child->GetItemId()};
    const POINT origin{0, 0};
    hr = view->SelectAndPositionItems(1, ids, &origin, flags);
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT NsePerformCommand(NseCommand* command) {
    if (!command) return E_POINTER;
    if (!command->fileOperation) return S_OK;
    HRESULT hr = command->fileOperation->PerformOperations();
    BOOL aborted = FALSE;
    if (SUCCEEDED(hr)) hr = command->fileOperation->GetAnyOperationsAborted(&aborted);
    if (SUCCEEDED(hr) && aborted) hr = E_ABORT;
    if (!command->deleteAfterCopy || FAILED(hr)) return hr;
    command->deleteAfterCopy = false;
    ComPtr<IFileOperation> remove;
    hr = NseCreateFileOperation(command->owner, kCopyHereFlags, remove.put());
    if (SUCCEEDED(hr)) hr = remove->DeleteItems(command->dataObject);
    if (SUCCEEDED(hr)) hr = remove->PerformOperations();
    return hr;
}

PIDLIST_RELATIVE NseCreateItemIdList(void* buffer, UINT size) {
    if (!buffer || size < sizeof(uint16_t) || size > 0xFFFF) return nullptr;
    auto* bytes = static_cast<BYTE*>(buffer);
    bytes[0] = static_cast<BYTE>(size & 0xFF);
    bytes[1] = static_cast<BYTE>(size >> 8);
    return ILAppendID(nullptr, reinterpret_cast<const SHITEMID*>(buffer), TRUE);
}
