// Transfer destinations and the resources of the items they create.
#include "TransferDestination.h"

#include <cstring>

#include "FileStream.h"
#include "NseGuard.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

using tvcom::ComPtr;

namespace {

constexpr WCHAR kStreamDescription[] = u"Stream";
// The advise table's first size; it doubles when full.
constexpr size_t kFirstSinkSlots = 4;

// Whether a child found under the name only stands for it: an item the
// store does not hold yet (its record carries the local-file mark), which the
// folder, asked for editing, answers as a free name (success, no item).
bool standsInForAFreeName(CNseItem& folderItem, CNseItem& child, LPCWSTR name) {
    WIN32_FIND_DATAW record{};
    child.GetFindData(&record);
    if (record.cAlternateFileName[1] != kNseLocalFileMarker) return false;
    CNseItem* raw = nullptr;
    const HRESULT hr = folderItem.GetChild(name, SHGDN_FOREDITING, &raw);
    const std::unique_ptr<CNseItem> held(raw);
    return SUCCEEDED(hr) && !held;
}

bool isStreamResource(const SHELL_ITEM_RESOURCE* resource) {
    return resource && resource->guidType == SHELL_RESOURCE_Stream;
}

// The one resource an item offers, handed out by copy.
class ResourceEnum final : public tvcom::ComObject<IEnumResources> {
public:
    HRESULT Next(ULONG count, SHELL_ITEM_RESOURCE* items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (count && !items) return E_POINTER;
        ULONG given = 0;
        while (given < count && next_ < kCount) {
            items[given] = SHELL_ITEM_RESOURCE{SHELL_RESOURCE_Stream, {}};
            ++given;
            ++next_;
        }
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const ULONG left = kCount - next_;
        const ULONG skipped = count < left ? count : left;
        next_ += skipped;
        return skipped == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumResources** copy) override {
        if (!copy) return E_POINTER;
        auto c = tvcom::makeCom<ResourceEnum>();
        c->next_ = next_;
        *copy = c.detach();
        return S_OK;
    }

private:
    static constexpr ULONG kCount = 1;
    ULONG next_ = 0;
};

}  // namespace

// ---- CTransferDestination ----

HRESULT CTransferDestination::Init(CShellFolder* folder) {
    m_folder = ComPtr<CShellFolder>(folder);
    return S_OK;
}

HRESULT CTransferDestination::Advise(ITransferAdviseSink* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (m_sinks.empty()) m_sinks.resize(kFirstSinkSlots, nullptr);
    for (size_t i = 0;; ++i) {
        if (i == m_sinks.size()) m_sinks.resize(m_sinks.size() * 2, nullptr);
        if (!m_sinks[i]) {
            m_sinks[i] = sink;
            *cookie = static_cast<DWORD>(i + 1);
            return S_OK;
        }
    }
}

HRESULT CTransferDestination::Unadvise(DWORD cookie) {
    if (cookie == 0 || cookie > m_sinks.size() || !m_sinks[cookie - 1]) return E_FAIL;
    m_sinks[cookie - 1] = nullptr;
    return S_OK;
}

HRESULT CTransferDestination::QueryService(REFGUID, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
}

void CTransferDestination::notify(LONG event, CNseItem* child, DWORD flags) {
    if (NseGetModule().getBoolOption(kNseCfgNoCreateNotify) || (flags & TSF_SUSPEND_SHELLEVENTS)) return;
    PIDLIST_ABSOLUTE list = ILCombine(m_folder->GetFolderIdList(), child->GetItemId());
    if (!list) {
        nse::logFailure("CTransferDestination::CreateItem", "no memory for a change notification");
        return;
    }
    SHChangeNotify(event, SHCNF_IDLIST | SHCNF_FLUSH, list, nullptr);
    ILFree(list);
}

HRESULT CTransferDestination::CreateItem(LPCWSTR name, DWORD attributes, ULONGLONG size, DWORD flags, REFIID itemRiid,
                                         void** item, REFIID resourcesRiid, void** resources) {
    return nse::guarded("CTransferDestination::CreateItem", [&] {
        return createItem(name, attributes, size, flags, itemRiid, item, resourcesRiid, resources);
    });
}

HRESULT CTransferDestination::createItem(LPCWSTR name, DWORD attributes, ULONGLONG size, DWORD flags, REFIID itemRiid,
                                         void** item, REFIID resourcesRiid, void** resources) {
    if (item) *item = nullptr;
    if (resources) *resources = nullptr;
    if (itemRiid != IID_IShellItem && itemRiid != IID_IShellItem2) return E_NOINTERFACE;
    if (!name || !item || !resources) return E_POINTER;
    CNseItem* folderItem = m_folder ? m_folder->GetFolderItem() : nullptr;
    if (!folderItem) return E_UNEXPECTED;
    const size_t length = tvcom::wideLength(name);
    if (length == 0 || length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    WIN32_FIND_DATAW record{};
    std::memcpy(record.cFileName, name, length * sizeof(WCHAR));
    record.dwFileAttributes = attributes;
    record.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    record.nFileSizeLow = static_cast<DWORD>(size);

    CNseItem* raw = nullptr;
    HRESULT hr = folderItem->GetChild(name, SHGDN_FORPARSING, &raw);
    std::unique_ptr<CNseItem> existing(raw);
    // Items answer a name they do not hold with success and no item, with a
    // failure or with an item that only stands in for it: all mean the name
    // is free.
    if (FAILED(hr) || (existing && standsInForAFreeName(*folderItem, *existing, name))) existing.reset();
    if (existing) {
        WIN32_FIND_DATAW old{};
        existing->GetFindData(&old);
        if (flags & TSF_COPY_CREATION_TIME) record.ftCreationTime = old.ftCreationTime;
        if (flags & TSF_COPY_WRITE_TIME) record.ftLastWriteTime = old.ftLastWriteTime;
        // An existing file is replaced only when the caller allows it.
        if (!directory && !(flags & TSF_OVERWRITE_EXIST)) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    }
    const bool replacing = existing && !directory;

    std::unique_ptr<CNseItem> created(
        folderItem->GenerateChildFromFindData(m_folder.get(), m_folder->GetRelativeIdList(), record));
    if (!created) return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
    if (directory && !existing) {
        hr = created->CreateFolder();
        if (FAILED(hr)) return hr;
        raw = nullptr;
        hr = folderItem->GetChild(name, SHGDN_FORPARSING, &raw);
        created.reset(raw);
        if (FAILED(hr)) return hr;
        if (!created) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        notify(created->IsFolder() ? SHCNE_MKDIR : SHCNE_CREATE, created.get(), flags);
    }
    ComPtr<IUnknown> shellItem;
    hr = SHCreateItemWithParent(nullptr, static_cast<IShellFolder*>(m_folder.get()), created->GetItemId(), itemRiid,
                                shellItem.putVoid());
    if (FAILED(hr)) return hr;
    auto itemResources = tvcom::makeCom<CShellItemResources>();
    hr = itemResources->Init(m_folder.get(), record);
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> resourcesOut;
    hr = itemResources->QueryInterface(resourcesRiid, resourcesOut.putVoid());
    if (FAILED(hr)) return hr;
    // The old file goes only once everything for its successor exists, so
    // a copy that cannot start leaves it in place.
    if (replacing) {
        const bool wasFolder = existing->IsFolder() != FALSE;
        PIDLIST_ABSOLUTE oldList = ILCombine(m_folder->GetFolderIdList(), existing->GetItemId());
        hr = existing->Delete();
        if (SUCCEEDED(hr) && oldList && !NseGetModule().getBoolOption(kNseCfgNoCreateNotify) &&
            !(flags & TSF_SUSPEND_SHELLEVENTS))
            SHChangeNotify(wasFolder ? SHCNE_RMDIR : SHCNE_DELETE, SHCNF_IDLIST | SHCNF_FLUSH, oldList, nullptr);
        ILFree(oldList);
        if (FAILED(hr)) return hr;
    }
    *item = shellItem.detach();
    *resources = resourcesOut.detach();
    return S_OK;
}

// ---- CShellItemResources ----

HRESULT CShellItemResources::Init(CShellFolder* folder, const WIN32_FIND_DATAW& record) {
    return nse::guarded("CShellItemResources::Init", [&]() -> HRESULT {
        CNseItem* folderItem = folder ? folder->GetFolderItem() : nullptr;
        if (!folderItem) return E_FAIL;
        std::unique_ptr<CNseItem> item(
            folderItem->GenerateChildFromFindData(folder, folder->GetRelativeIdList(), record));
        if (!item) return E_FAIL;
        m_folder = ComPtr<CShellFolder>(folder);
        m_item = std::move(item);
        return S_OK;
    });
}

HRESULT CShellItemResources::findData(WIN32_FIND_DATAW* fd) {
    *fd = WIN32_FIND_DATAW{};
    if (!m_item) return E_UNEXPECTED;
    m_item->GetFindData(fd);
    return S_OK;
}

HRESULT CShellItemResources::GetAttributes(DWORD* attributes) {
    if (!attributes) return E_POINTER;
    WIN32_FIND_DATAW fd;
    const HRESULT hr = findData(&fd);
    *attributes = fd.dwFileAttributes;
    return hr;
}

HRESULT CShellItemResources::GetSize(ULONGLONG* size) {
    if (!size) return E_POINTER;
    WIN32_FIND_DATAW fd;
    const HRESULT hr = findData(&fd);
    *size = (static_cast<ULONGLONG>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    return hr;
}

HRESULT CShellItemResources::GetTimes(FILETIME* created, FILETIME* written, FILETIME* accessed) {
    WIN32_FIND_DATAW fd;
    const HRESULT hr = findData(&fd);
    if (created) *created = fd.ftCreationTime;
    if (written) *written = fd.ftLastWriteTime;
    if (accessed) *accessed = fd.ftLastAccessTime;
    return hr;
}

HRESULT CShellItemResources::SetTimes(const FILETIME* created, const FILETIME* written, const FILETIME* accessed) {
    return nse::guarded("CShellItemResources::SetTimes", [&]() -> HRESULT {
        if (!m_item) return E_UNEXPECTED;
        const struct {
            const FILETIME* time;
            const PROPERTYKEY& key;
        } times[] = {{created, PKEY_DateCreated}, {accessed, PKEY_DateAccessed}, {written, PKEY_DateModified}};
        for (const auto& t : times) {
            if (!t.time) continue;
            tvshell::ScopedPropVariant value;
            if (FAILED(InitPropVariantFromFileTime(t.time, &value.v))) PropVariantInit(&value.v);
            // The copy goes on when an item keeps no times.
            m_item->SetProperty(t.key, value.v);
        }
        return S_OK;
    });
}

HRESULT CShellItemResources::GetResourceDescription(const SHELL_ITEM_RESOURCE* resource, LPWSTR* description) {
    if (!description) return E_POINTER;
    *description = nullptr;
    if (!isStreamResource(resource)) return E_FAIL;
    return SHStrDupW(kStreamDescription, description);
}

HRESULT CShellItemResources::EnumResources(IEnumResources** resources) {
    if (!resources) return E_POINTER;
    *resources = tvcom::makeCom<ResourceEnum>().detach();
    return S_OK;
}

HRESULT CShellItemResources::SupportsResource(const SHELL_ITEM_RESOURCE* resource) {
    return isStreamResource(resource) ? S_OK : E_NOINTERFACE;
}

HRESULT CShellItemResources::OpenResource(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) {
    return nse::guarded("CShellItemResources::OpenResource", [&]() -> HRESULT {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!isStreamResource(resource)) return E_NOINTERFACE;
        if (!m_item) return E_UNEXPECTED;
        return NseCreateFileStream(m_folder.get(), m_item->GetItemId(), riid, ppv);
    });
}

HRESULT CShellItemResources::CreateResource(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) {
    return OpenResource(resource, riid, ppv);
}

HRESULT CShellItemResources::MarkForDelete() { return E_NOTIMPL; }

HRESULT NseCreateTransferDestination(CShellFolder* folder, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto destination = tvcom::makeCom<CTransferDestination>();
    destination->Init(folder);
    return destination->QueryInterface(riid, ppv);
}
