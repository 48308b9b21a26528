// The package-exchange items' shared operations (see CrBaseItem.h).
#include "CrBaseItem.h"

#include <algorithm>

#include "AppError.h"
#include "CoreApi.h"
#include "CrItems.h"
#include "ErrorReport.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "IconOverlay.h"
#include "InfoObjects.h"
#include "ItemIds.h"
#include "ItemKeys.h"
#include "ItemPaging.h"
#include "ItemPreview.h"
#include "NdBaseItem.h"
#include "NseGuard.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "ShellUtils.h"
#include "com_ids.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "tvplatform/tv_log.h"
#include "ui_icons.h"

namespace Didez {

using Tavela::Foundation::ServiceLocator;

namespace {

const std::string kTypeBox = "box";
const std::string kTypePackage = "package";
const std::string kTypeFile = "file";
const std::string kTypeDirectory = "directory";

// The summary properties the item keeps nowhere.
constexpr GUID FMTID_Summary = {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
constexpr PROPERTYKEY kSummaryKeys[] = {{FMTID_Summary, 2}, {FMTID_Summary, 6}, {FMTID_Summary, 5}};

// The refresh the user asks for (the file manager's or the menu's).
constexpr int kRefreshByUser = 1;

}  // namespace

bool CrBaseItem::isFileNode(const FSItemPtr& node) {
    if (!node) return false;
    const std::string type = node->type();
    if (type == kTypeFile) return true;
    // Package files are typed by their media type; they are files all the
    // same, and would otherwise never be listed.
    return type != kTypeDirectory && std::dynamic_pointer_cast<Tavela::FileSystem::CrateoFilesFSItem>(node);
}

BYTE CrBaseItem::childKind(const FSItemPtr& child) {
    if (!child) return 0;
    const std::string type = child->type();
    if (type == kTypeBox || type == kTypePackage) return kKindContainer;
    if (type == kTypeDirectory || isFileNode(child)) return kKindFile;
    return 0;
}

CNseItem* CrBaseItem::makeChildItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, const FSItemPtr& child,
                                    BOOL owns, PCITEMID_CHILD id) {
    const BYTE kind = childKind(child);
    if (kind == 0) return nullptr;
    const std::string type = child->type();
    PITEMID_CHILD made = nullptr;
    if (!id) {
        // An id made here belongs to the item.
        made = makeTextItemId(kind, child->id());
        if (!made) return nullptr;
        id = made;
        owns = TRUE;
    }
    try {
        if (type == kTypeBox) return new CrBoxItem(folder, parentPath, id, owns, child);
        if (type == kTypePackage) return new CrPackageItem(folder, parentPath, id, owns, child);
        return new CrFileItem(folder, parentPath, id, owns, child);
    } catch (...) {
        ILFree(made);
        throw;
    }
}

bool CrBaseItem::hasValidItem() const { return m_item && m_item->isValid(); }

// ---- listing and look-ups ----

HRESULT CrBaseItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return S_OK;
    const bool filesWanted = (flags & SHCONTF_NONFOLDERS) != 0;
    if (!hasValidItem() || !callback) return E_FAIL;
    if (isFileNode(m_item)) return S_OK;
    return reported("CrBaseItem::EnumChildren", E_FAIL, [&]() -> HRESULT {
        Tavela::FileSystem::ListOptions first;  // page 1 of 25, refreshed now when expired
        const PageLister list = [this](Tavela::FileSystem::ListOptions& options) {
            return m_fileSystem->list(m_item, options);
        };
        const ChildIdMaker idOf = [filesWanted](const FSItemPtr& child) -> PITEMID_CHILD {
            if (!filesWanted && isFileNode(child)) return nullptr;
            const BYTE kind = childKind(child);
            if (kind == 0) return nullptr;
            if (child->id().size() > kIdTextMax) {
                // Cut short, the id would name another child.
                tv_log_err("CrBaseItem::EnumChildren: child id too long to list: %s", child->id().c_str());
                return nullptr;
            }
            return makeTextItemId(kind, child->id());
        };
        listNextPage(this, context, callback, first, list, idOf);
        return S_OK;
    });
}

CNseItem* CrBaseItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) {
    if (!hasValidItem()) return nullptr;
    BYTE kind = 0;
    std::string text;
    // Only our own kinds, and ids whose text ends inside the element.
    if (!readTextItemId(id, &kind, &text) || (kind != kKindContainer && kind != kKindFile)) return nullptr;
    if (text.empty() || text.size() > kIdTextMax) return nullptr;
    return lookUpItem("CrBaseItem::GenerateChild", [&]() -> CNseItem* {
        const FSItemPtr child = m_fileSystem->getItemById(m_item, text);
        if (childKind(child) != kind) return nullptr;
        return makeChildItem(folder, parentPath, child, owns, id);
    });
}

CNseItem* CrBaseItem::GenerateChildFromFindData(CShellFolder*, PCUIDLIST_RELATIVE, const WIN32_FIND_DATAW& findData) {
    WIN32_FIND_DATAW copy = findData;
    copy.cFileName[MAX_PATH - 1] = 0;
    CNseItem* child = nullptr;
    return SUCCEEDED(GetChild(copy.cFileName, SHGDN_FORPARSING, &child)) ? child : nullptr;
}

HRESULT CrBaseItem::GetChild(LPCWSTR name, SHGDNF, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (!name || !hasValidItem()) return E_FAIL;
    return nse::guarded("CrBaseItem::GetChild", [&]() -> HRESULT {
        const FSItemPtr found = m_fileSystem->getItemByName(m_item, tvcom::utf16ToUtf8(name));
        *child = makeChildItem(m_folder, m_parentPath, found, TRUE);
        return *child ? S_OK : E_FAIL;
    });
}

// ---- what the item shows ----

HRESULT CrBaseItem::GetThumbnailHandler(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!m_folder) return E_FAIL;
    return nse::guarded("CrBaseItem::GetThumbnailHandler", [&]() -> HRESULT {
        auto provider = tvcom::ComPtr<CImageThumbnailProvider>::adopt(new CImageThumbnailProvider());
        const HRESULT hr = provider->Init(m_folder, m_id);
        if (FAILED(hr)) return hr;
        return provider->QueryInterface(riid, ppv);
    });
}

HRESULT CrBaseItem::GetUIObject(REFIID riid, void** ppv) {
    return nse::guarded("CrBaseItem::GetUIObject", [&] { return previewHandlerObject(riid, ppv); });
}

HRESULT CrBaseItem::GetExtractIcon(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IExtractIconW) return E_FAIL;
    return reported("CrBaseItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        if (isFileNode(m_item))
            return SHCreateFileExtractIconW(tvcom::utf8ToUtf16(getName()).c_str(), FILE_ATTRIBUTE_NORMAL, riid, ppv);
        const std::string name = m_item ? m_item->name() : std::string();
        *ppv = createExtractIconOverlay(name, FILE_ATTRIBUTE_DIRECTORY, getType(), kBadgeIcon);
        return S_OK;
    });
}

HRESULT CrBaseItem::SetProperty(REFPROPERTYKEY, REFPROPVARIANT) { return remotePropertyWrite(*this, m_folder); }

PSC_STATE CrBaseItem::GetPropertyState(REFPROPERTYKEY key) {
    for (const PROPERTYKEY& summary : kSummaryKeys)
        if (key == summary) return PSC_NOTINSOURCE;
    return PSC_NORMAL;
}

HRESULT CrBaseItem::GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) {
    if (state && (pane == EP_PreviewPane || pane == EP_DetailsPane)) *state = kPaneForcedOff;
    return S_OK;
}

void CrBaseItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    BaseItem::GetFindData(findData);
    if (!m_item) return;
    try {
        const int64_t ticks = unixTimeToFileTime(parseIsoTime(m_item->modTime()));
        findData->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFF);
        findData->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    } catch (const std::exception&) {
        // A date the reader refuses leaves the time unknown (zero), never
        // the whole record.
    }
    const uint64_t size = m_item->size();
    findData->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    findData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    findData->dwFileAttributes = isFileNode(m_item) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_DIRECTORY;
    if (!m_item->isWritable()) findData->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
}

HRESULT CrBaseItem::GetStream(const NseStreamRequest&, CNseFileStream** stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    std::string text;
    // A page that cannot be built is shown as an error; the pane still gets
    // a stream, over no text.
    reported("CrBaseItem::GetStream", S_OK, [&]() -> HRESULT {
        ServiceLocator::resolveNamed<CoreApi>()->ensureDriveRunning();
        text = previewRecordText(m_item ? m_item->idPath() : std::string(), getPreviewHtml());
        return S_OK;
    });
    *stream = makeTextStream(text);
    return *stream ? S_OK : E_OUTOFMEMORY;
}

HRESULT CrBaseItem::Refresh(int reason, WPARAM, LPARAM) {
    if (reason != kRefreshByUser) return S_OK;
    return reported("CrBaseItem::Refresh", E_FAIL, [&]() -> HRESULT {
        if (m_item) m_fileSystem->cache()->forceRefresh(m_item->idPath());
        return S_OK;
    });
}

// ---- tree changes through the file system ----

void CrBaseItem::makeFolder(const std::string& name) { m_fileSystem->mkdir(m_item, name); }

void CrBaseItem::renameItem(const std::string& newName) { renameInParent(newName); }

}  // namespace Didez
