// Value comparison, the memory property store, the description table and
// display formatting.
#include "shell_propsys.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "com_runtime.h"
#include "com_text.h"

namespace {

bool isNumber(VARTYPE vt) { return vt == VT_I4 || vt == VT_UI4 || vt == VT_I8 || vt == VT_BOOL || vt == VT_UI1; }

// Numbers widened so that signed and unsigned kinds compare by value.
long double numberOf(const PROPVARIANT& v) {
    switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_I8: return static_cast<long double>(v.hVal);
    case VT_BOOL: return v.boolVal;
    default: return 0;
    }
}

int sign(long double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

int compareText(const WCHAR* a, const WCHAR* b, bool ordinal) {
    if (!a) a = u"";
    if (!b) b = u"";
    for (;; ++a, ++b) {
        const char16_t x = ordinal ? *a : foldAscii(*a);
        const char16_t y = ordinal ? *b : foldAscii(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

std::string formatUtf8(const PROPVARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY: return std::string();
    case VT_BOOL: return v.boolVal ? "Yes" : "No";
    case VT_FILETIME: {
        // 100-ns units since 1601 to seconds since 1970.
        constexpr uint64_t kUnitsPerSecond = 10000000;
        constexpr uint64_t kEpochDifference = 11644473600ULL;
        const uint64_t units = tvshell::fileTimeValue(v.filetime);
        const uint64_t secs = units / kUnitsPerSecond;
        if (secs < kEpochDifference) return std::string();
        const time_t t = static_cast<time_t>(secs - kEpochDifference);
        struct tm tmv;
        gmtime_r(&t, &tmv);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tmv);
        return buf;
    }
    case VT_VECTOR | VT_UI1: return std::to_string(v.caub.cElems) + " bytes";
    default: return tvshell::propVariantToUtf8(v);
    }
}

}  // namespace

int PropVariantCompareEx(REFPROPVARIANT a, REFPROPVARIANT b, PROPVAR_COMPARE_UNIT, PROPVAR_COMPARE_FLAGS flags) {
    if (a.vt == VT_EMPTY || b.vt == VT_EMPTY) return a.vt == b.vt ? 0 : (a.vt == VT_EMPTY ? -1 : 1);
    if (isNumber(a.vt) && isNumber(b.vt)) return sign(numberOf(a) - numberOf(b));
    if (a.vt == VT_LPWSTR && b.vt == VT_LPWSTR) return compareText(a.pwszVal, b.pwszVal, flags & PVCF_USESTRCMP);
    if (a.vt == VT_FILETIME && b.vt == VT_FILETIME) {
        const uint64_t x = tvshell::fileTimeValue(a.filetime), y = tvshell::fileTimeValue(b.filetime);
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    if (a.vt == (VT_VECTOR | VT_UI1) && b.vt == (VT_VECTOR | VT_UI1)) {
        const ULONG n = a.caub.cElems < b.caub.cElems ? a.caub.cElems : b.caub.cElems;
        const int c = n ? std::memcmp(a.caub.pElems, b.caub.pElems, n) : 0;
        if (c) return c < 0 ? -1 : 1;
        return a.caub.cElems == b.caub.cElems ? 0 : (a.caub.cElems < b.caub.cElems ? -1 : 1);
    }
    return a.vt == b.vt ? 0 : (a.vt < b.vt ? -1 : 1);
}

HRESULT PropVariantToStringAlloc(REFPROPVARIANT value, LPWSTR* text) {
    if (!text) return E_POINTER;
    return tvcom::strDupUtf8(formatUtf8(value), text);
}

namespace {

// The keys whose numbers count bytes.
bool isByteCount(REFPROPERTYKEY key) {
    return key == PKEY_Size || key == PKEY_FreeSpace || key == PKEY_Capacity || key == PKEY_UsedSpace;
}

std::string formatBytes(long double bytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    constexpr long double kStep = 1024;
    if (bytes < kStep) return std::to_string(static_cast<long long>(bytes)) + " bytes";
    long double n = bytes / kStep;
    size_t unit = 0;
    while (n >= kStep && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        n /= kStep;
        ++unit;
    }
    // Three significant digits, cut rather than rounded up into the next unit.
    const int decimals = n < 10 ? 2 : (n < 100 ? 1 : 0);
    long double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const long double cut = static_cast<long double>(static_cast<long long>(n * scale)) / scale;
    char text[32];
    std::snprintf(text, sizeof text, "%.*Lf %s", decimals, cut, kUnits[unit]);
    return text;
}

}  // namespace

HRESULT PSFormatForDisplay(REFPROPERTYKEY key, REFPROPVARIANT value, PROPDESC_FORMAT_FLAGS, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) return E_INVALIDARG;
    const bool bytes = isByteCount(key) && isNumber(value.vt) && value.vt != VT_BOOL && numberOf(value) >= 0;
    const std::u16string text = tvcom::utf8ToUtf16(bytes ? formatBytes(numberOf(value)) : formatUtf8(value));
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return S_OK;
}

namespace {

using tvshell::IPropertyStoreCache;

// Thread rule: the table is locked; any thread may call.
class MemoryStore final : public tvcom::ComObject<IPropertyStoreCache> {
public:
    ~MemoryStore() override {
        for (Entry& e : entries_) PropVariantClear(&e.value);
    }
    HRESULT GetCount(DWORD* count) override {
        if (!count) return E_POINTER;
        std::lock_guard<std::mutex> g(mutex_);
        *count = static_cast<DWORD>(entries_.size());
        return S_OK;
    }
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
        if (!key) return E_POINTER;
        std::lock_guard<std::mutex> g(mutex_);
        if (index >= entries_.size()) return E_INVALIDARG;
        *key = entries_[index].key;
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> g(mutex_);
        PropVariantInit(value);
        const Entry* e = find(key);
        return e ? PropVariantCopy(value, &e->value) : S_OK;
    }
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        return SetValueAndState(key, &value, PSC_DIRTY);
    }
    HRESULT Commit() override { return S_OK; }
    HRESULT GetState(REFPROPERTYKEY key, PSC_STATE* state) override {
        if (!state) return E_POINTER;
        std::lock_guard<std::mutex> g(mutex_);
        const Entry* e = find(key);
        // A key never set is not in the source, as the system answers.
        *state = e ? e->state : PSC_NOTINSOURCE;
        return S_OK;
    }
    HRESULT GetValueAndState(REFPROPERTYKEY key, PROPVARIANT* value, PSC_STATE* state) override {
        if (!value || !state) return E_POINTER;
        std::lock_guard<std::mutex> g(mutex_);
        PropVariantInit(value);
        const Entry* e = find(key);
        if (!e) return TYPE_E_ELEMENTNOTFOUND;
        *state = e->state;
        return PropVariantCopy(value, &e->value);
    }
    HRESULT SetValueAndState(REFPROPERTYKEY key, const PROPVARIANT* value, PSC_STATE state) override {
        PROPVARIANT copy;
        PropVariantInit(&copy);
        if (value) {
            const HRESULT hr = PropVariantCopy(&copy, value);
            if (FAILED(hr)) return hr;
        }
        std::lock_guard<std::mutex> g(mutex_);
        Entry* e = find(key);
        if (!e) {
            entries_.push_back(Entry{key, {}, PSC_NORMAL});
            PropVariantInit(&entries_.back().value);
            e = &entries_.back();
        }
        PropVariantClear(&e->value);
        e->value = copy;
        e->state = state;
        return S_OK;
    }

private:
    struct Entry {
        PROPERTYKEY key;
        PROPVARIANT value;
        PSC_STATE state;
    };
    Entry* find(REFPROPERTYKEY key) {
        for (Entry& e : entries_)
            if (e.key == key) return &e;
        return nullptr;
    }
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

struct DescriptionRow {
    PROPERTYKEY key;
    const char* displayName;  // null: the key has none
    PROPDESC_VIEW_FLAGS viewFlags;
    UINT width;
    PROPDESC_TYPE_FLAGS typeFlags;
};

// The keys the namespace's columns show, with the names a user sees.
const DescriptionRow kDescriptions[] = {
    {PKEY_ItemNameDisplay, "Name", PDVF_DEFAULT, 30, PDTF_CANGROUPBY},
    {PKEY_ItemPathDisplay, "Path", PDVF_DEFAULT, 40, PDTF_DEFAULT},
    {PKEY_ItemFolderPathDisplay, "Folder path", PDVF_DEFAULT, 40, PDTF_CANGROUPBY},
    {PKEY_ItemTypeText, "Type", PDVF_DEFAULT, 18, PDTF_CANGROUPBY},
    {PKEY_Size, "Size", PDVF_RIGHTALIGN, 12, PDTF_CANGROUPBY},
    {PKEY_DateModified, "Date modified", PDVF_DEFAULT, 18, PDTF_CANGROUPBY},
    {PKEY_FileAttributes, "Attributes", PDVF_RIGHTALIGN | PDVF_CANWRAP, 10, PDTF_DEFAULT},
    {PKEY_SFGAOFlags, nullptr, PDVF_RIGHTALIGN, 10, PDTF_DEFAULT},
    {PKEY_Volume_IsRoot, nullptr, PDVF_CENTERALIGN, 6, PDTF_DEFAULT},
    {PKEY_NseSortRank, nullptr, PDVF_HIDELABEL, 4, PDTF_DEFAULT},
    {PKEY_Status, "Status", PDVF_BEGINNEWGROUP, 16, PDTF_CANGROUPBY},
    {PKEY_FileOwner, "Owner", PDVF_FILLAREA, 20, PDTF_CANGROUPBY},
    {PKEY_Volume_FileSystem, "File system", PDVF_DEFAULT, 15, PDTF_CANGROUPBY},
    {PKEY_FreeSpace, "Free space", PDVF_RIGHTALIGN, 12, PDTF_DEFAULT},
    {PKEY_Capacity, "Capacity", PDVF_RIGHTALIGN, 12, PDTF_DEFAULT},
};

class Description final : public tvcom::ComObject<IPropertyDescription> {
public:
    explicit Description(const DescriptionRow& row) : row_(row) {}
    HRESULT GetPropertyKey(PROPERTYKEY* key) override {
        if (!key) return E_POINTER;
        *key = row_.key;
        return S_OK;
    }
    HRESULT GetDisplayName(LPWSTR* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (!row_.displayName) return E_FAIL;
        return tvcom::strDupUtf8(row_.displayName, name);
    }
    HRESULT GetViewFlags(PROPDESC_VIEW_FLAGS* flags) override {
        if (!flags) return E_POINTER;
        *flags = row_.viewFlags;
        return S_OK;
    }
    HRESULT GetDefaultColumnWidth(UINT* width) override {
        if (!width) return E_POINTER;
        *width = row_.width;
        return S_OK;
    }
    HRESULT GetTypeFlags(PROPDESC_TYPE_FLAGS mask, PROPDESC_TYPE_FLAGS* flags) override {
        if (!flags) return E_POINTER;
        *flags = row_.typeFlags & mask;
        return S_OK;
    }

private:
    const DescriptionRow& row_;
};

}  // namespace

HRESULT PSCreateMemoryPropertyStore(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto store = tvcom::makeCom<MemoryStore>();
    return store->QueryInterface(riid, ppv);
}

HRESULT PSGetPropertyDescription(REFPROPERTYKEY key, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const DescriptionRow& row : kDescriptions) {
        if (row.key != key) continue;
        auto d = tvcom::makeCom<Description>(row);
        return d->QueryInterface(riid, ppv);
    }
    return TYPE_E_ELEMENTNOTFOUND;
}
