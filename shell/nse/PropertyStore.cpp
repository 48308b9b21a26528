// Property-store factories, property stores and the category provider of a
// folder's children.
#include "PropertyStore.h"

#include "NseGuard.h"
#include "NseUtil.h"
#include "com_runtime.h"
#include "shell_idlist.h"

using tvcom::ComPtr;
using tvshell::IPropertyStoreCache;
using tvshell::ScopedPropVariant;

namespace {

constexpr GETPROPERTYSTOREFLAGS kSelectingFlags = GPS_HANDLERPROPERTIESONLY | GPS_READWRITE | GPS_FASTPROPERTIESONLY;

// Whether flags leave a column out of a store.
bool dropsColumn(GETPROPERTYSTOREFLAGS flags, const NseColumnInfo& column) {
    if ((flags & GPS_READWRITE) && !(column.flags & kNseColumnWritable)) return true;
    return (flags & GPS_FASTPROPERTIESONLY) && (column.state & SHCOLSTATE_SLOW);
}

}  // namespace

bool NseFindColumn(CNseItem* folderItem, REFPROPERTYKEY key, NseColumnInfo* info) {
    if (!folderItem) return false;
    for (UINT column = 0;; ++column) {
        NseColumnInfo c{};
        if (FAILED(folderItem->GetColumnInfo(column, &c))) return false;
        if (c.key == key) {
            *info = c;
            return true;
        }
    }
}

// ---- CPropertyStoreFactory ----

CPropertyStoreFactory::~CPropertyStoreFactory() { ILFree(m_child); }

HRESULT CPropertyStoreFactory::Init(CShellFolder* folder, PCUIDLIST_RELATIVE child) {
    const HRESULT hr = NseReplaceFirstId(child, &m_child);
    if (FAILED(hr)) return hr;
    m_folder = ComPtr<CShellFolder>(folder);
    return S_OK;
}

HRESULT CPropertyStoreFactory::SelectAllKeys(GETPROPERTYSTOREFLAGS flags, std::vector<PROPERTYKEY>* keys) {
    keys->clear();
    CNseItem* item = m_folder ? m_folder->GetFolderItem() : nullptr;
    if (!item) return S_OK;
    for (UINT column = 0;; ++column) {
        NseColumnInfo c{};
        if (FAILED(item->GetColumnInfo(column, &c))) break;
        if (!dropsColumn(flags, c)) keys->push_back(c.key);
    }
    return S_OK;
}

HRESULT CPropertyStoreFactory::SelectRequestedKeys(GETPROPERTYSTOREFLAGS flags, const PROPERTYKEY* requested,
                                                   UINT count, std::vector<PROPERTYKEY>* keys) {
    keys->clear();
    if (count && !requested) return E_POINTER;
    CNseItem* item = m_folder ? m_folder->GetFolderItem() : nullptr;
    for (UINT i = 0; i < count; ++i) {
        if (!(flags & kSelectingFlags)) {
            keys->push_back(requested[i]);
            continue;
        }
        NseColumnInfo c{};
        const bool isColumn = NseFindColumn(item, requested[i], &c);
        if (isColumn ? !dropsColumn(flags, c) : !(flags & GPS_HANDLERPROPERTIESONLY)) keys->push_back(requested[i]);
    }
    return S_OK;
}

HRESULT CPropertyStoreFactory::makeStore(const std::vector<PROPERTYKEY>& keys, GETPROPERTYSTOREFLAGS flags, REFIID riid,
                                         void** ppv) {
    auto store = tvcom::makeCom<CPropertyStore>();
    const HRESULT hr = store->Init(m_folder.get(), m_child, keys.data(), static_cast<UINT>(keys.size()), flags);
    if (FAILED(hr)) return hr;
    return store->QueryInterface(riid, ppv);
}

HRESULT CPropertyStoreFactory::GetPropertyStore(GETPROPERTYSTOREFLAGS flags, IUnknown*, REFIID riid, void** ppv) {
    return nse::guarded("CPropertyStoreFactory::GetPropertyStore", [&]() -> HRESULT {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        std::vector<PROPERTYKEY> keys;
        const HRESULT hr = SelectAllKeys(flags, &keys);
        if (FAILED(hr)) return hr;
        return makeStore(keys, flags, riid, ppv);
    });
}

HRESULT CPropertyStoreFactory::GetPropertyStoreForKeys(const PROPERTYKEY* requested, UINT count,
                                                       GETPROPERTYSTOREFLAGS flags, REFIID riid, void** ppv) {
    return nse::guarded("CPropertyStoreFactory::GetPropertyStoreForKeys", [&]() -> HRESULT {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        std::vector<PROPERTYKEY> keys;
        const HRESULT hr = SelectRequestedKeys(flags, requested, count, &keys);
        if (FAILED(hr)) return hr;
        return makeStore(keys, flags, riid, ppv);
    });
}

// ---- CPropertyStore ----

CPropertyStore::~CPropertyStore() { ILFree(m_child); }

HRESULT CPropertyStore::Init(CShellFolder* folder, PCUIDLIST_RELATIVE child, const PROPERTYKEY* keys, UINT count,
                             GETPROPERTYSTOREFLAGS flags) {
    return nse::guarded("CPropertyStore::Init", [&] { return init(folder, child, keys, count, flags); });
}

HRESULT CPropertyStore::init(CShellFolder* folder, PCUIDLIST_RELATIVE child, const PROPERTYKEY* keys, UINT count,
                             GETPROPERTYSTOREFLAGS flags) {
    // A temporary store would be one nobody can write back.
    if (flags & GPS_TEMPORARY) return E_INVALIDARG;
    if (count && !keys) return E_POINTER;
    HRESULT hr = NseReplaceFirstId(child, &m_child);
    if (FAILED(hr)) return hr;
    m_folder = ComPtr<CShellFolder>(folder);
    m_flags = flags;
    hr = PSCreateMemoryPropertyStore(IID_IPropertyStoreCache, m_cache.putVoid());
    if (FAILED(hr)) return hr;
    if (flags & GPS_DELAYCREATION) {
        PROPVARIANT empty;
        PropVariantInit(&empty);
        for (UINT i = 0; i < count; ++i) {
            hr = m_cache->SetValueAndState(keys[i], &empty, PSC_NOTINSOURCE);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    std::vector<PROPVARIANT> values(count);
    for (PROPVARIANT& v : values) PropVariantInit(&v);
    hr = m_folder ? m_folder->GetChildProperties(m_child, count, keys, values.data())
                  : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i) hr = m_cache->SetValueAndState(keys[i], &values[i], PSC_NORMAL);
    for (PROPVARIANT& v : values) PropVariantClear(&v);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CPropertyStore::GetCount(DWORD* count) {
    if (!m_cache) {
        if (count) *count = 0;
        return E_UNEXPECTED;
    }
    return m_cache->GetCount(count);
}

HRESULT CPropertyStore::GetAt(DWORD index, PROPERTYKEY* key) {
    if (!m_cache) return E_UNEXPECTED;
    return m_cache->GetAt(index, key);
}

HRESULT CPropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
    return nse::guarded("CPropertyStore::GetValue", [&]() -> HRESULT {
        if (!value) return E_POINTER;
        PropVariantInit(value);
        if (!m_cache) return S_OK;
        PSC_STATE state = PSC_NORMAL;
        if (FAILED(m_cache->GetValueAndState(key, value, &state))) return S_OK;
        if (state != PSC_NOTINSOURCE || !m_folder) return S_OK;
        // Read from the item once; the cache keeps it from now on.
        PropVariantClear(value);
        // A value the cache cannot keep is simply read again next time.
        if (SUCCEEDED(m_folder->GetChildProperty(m_child, key, value)))
            m_cache->SetValueAndState(key, value, PSC_NORMAL);
        return S_OK;
    });
}

HRESULT CPropertyStore::SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) {
    if (!m_cache) return E_UNEXPECTED;
    const HRESULT hr = m_cache->SetValueAndState(key, &value, PSC_DIRTY);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CPropertyStore::Commit() {
    return nse::guarded("CPropertyStore::Commit", [&] { return commit(); });
}

HRESULT CPropertyStore::commit() {
    if (!m_cache || !m_folder) return E_UNEXPECTED;
    DWORD count = 0;
    HRESULT hr = m_cache->GetCount(&count);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        PSC_STATE state = PSC_NORMAL;
        hr = m_cache->GetAt(i, &key);
        if (SUCCEEDED(hr)) hr = m_cache->GetState(key, &state);
        if (FAILED(hr)) return hr;
        if (state != PSC_DIRTY) continue;
        ScopedPropVariant value;
        hr = m_cache->GetValue(key, &value.v);
        if (SUCCEEDED(hr)) hr = m_folder->SetChildProperty(m_child, key, value.v);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CPropertyStore::IsPropertyWritable(REFPROPERTYKEY key) {
    return nse::guarded("CPropertyStore::IsPropertyWritable", [&]() -> HRESULT {
        NseColumnInfo c{};
        if (!m_folder || !NseFindColumn(m_folder->GetFolderItem(), key, &c) || !(c.flags & kNseColumnWritable))
            return S_FALSE;
        PSC_STATE state = PSC_NORMAL;
        const HRESULT hr = m_folder->GetChildPropertyState(m_child, key, &state);
        if (FAILED(hr)) return hr;
        // Bit 0 of the item's state word marks a value it keeps read-only.
        return (state & 1) ? S_FALSE : S_OK;
    });
}

// ---- CCategoryProvider ----

HRESULT CCategoryProvider::Init(CShellFolder* folder) {
    m_folder = ComPtr<CShellFolder>(folder);
    return S_OK;
}

HRESULT CCategoryProvider::CanCategorizeOnSCID(const SHCOLUMNID* column) {
    if (!column) return E_POINTER;
    const PROPERTYKEY key{column->fmtid, column->pid};
    ComPtr<IPropertyDescription> description;
    HRESULT hr = PSGetPropertyDescription(key, IID_IPropertyDescription, description.putVoid());
    if (FAILED(hr)) return hr;
    PROPDESC_TYPE_FLAGS flags = 0;
    hr = description->GetTypeFlags(PDTF_CANGROUPBY, &flags);
    if (FAILED(hr)) return hr;
    return (flags & PDTF_CANGROUPBY) ? S_OK : S_FALSE;
}

HRESULT CCategoryProvider::GetDefaultCategory(GUID*, SHCOLUMNID*) { return E_NOTIMPL; }
HRESULT CCategoryProvider::GetCategoryForSCID(const SHCOLUMNID*, GUID*) { return E_NOTIMPL; }
HRESULT CCategoryProvider::EnumCategories(IEnumGUID** categories) {
    if (categories) *categories = nullptr;
    return E_NOTIMPL;
}
HRESULT CCategoryProvider::GetCategoryName(const GUID*, LPWSTR, UINT) { return E_NOTIMPL; }
HRESULT CCategoryProvider::CreateCategory(const GUID*, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT NseCreatePropertyStoreFactory(CShellFolder* folder, PCUIDLIST_RELATIVE child, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto factory = tvcom::makeCom<CPropertyStoreFactory>();
    const HRESULT hr = factory->Init(folder, child);
    if (FAILED(hr)) return hr;
    return factory->QueryInterface(riid, ppv);
}

HRESULT NseCreateCategoryProvider(CShellFolder* folder, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto provider = tvcom::makeCom<CCategoryProvider>();
    provider->Init(folder);
    return provider->QueryInterface(riid, ppv);
}
