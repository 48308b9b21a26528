// Property values: clearing, copying and the constructors.
#include "shell_prop.h"

#include <cstring>

#include "com_runtime.h"
#include "com_text.h"

void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof *value); }

namespace {

// A fresh value of type vt, filled by set.
template <class Set>
HRESULT initValue(PROPVARIANT* value, VARTYPE vt, Set set) {
    if (!value) return E_INVALIDARG;
    PropVariantInit(value);
    value->vt = vt;
    set(*value);
    return S_OK;
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return E_INVALIDARG;
    if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
    if (value->vt == (VT_VECTOR | VT_UI1)) CoTaskMemFree(value->caub.pElems);
    PropVariantInit(value);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* dst, const PROPVARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (src->vt == VT_LPWSTR) return InitPropVariantFromString(src->pwszVal, dst);
    if (src->vt == (VT_VECTOR | VT_UI1)) return InitPropVariantFromBuffer(src->caub.pElems, src->caub.cElems, dst);
    *dst = *src;
    return S_OK;
}

HRESULT InitPropVariantFromString(LPCWSTR text, PROPVARIANT* value) {
    if (!value) return E_INVALIDARG;
    PropVariantInit(value);
    LPWSTR copy = nullptr;
    const HRESULT hr = SHStrDupW(text, &copy);
    if (FAILED(hr)) return hr;
    value->vt = VT_LPWSTR;
    value->pwszVal = copy;
    return S_OK;
}

HRESULT InitPropVariantFromInt32(LONG n, PROPVARIANT* value) {
    return initValue(value, VT_I4, [&](PROPVARIANT& v) { v.lVal = n; });
}

HRESULT InitVariantFromInt32(LONG n, VARIANT* value) { return InitPropVariantFromInt32(n, value); }

HRESULT InitPropVariantFromUInt32(ULONG n, PROPVARIANT* value) {
    return initValue(value, VT_UI4, [&](PROPVARIANT& v) { v.ulVal = n; });
}

HRESULT InitPropVariantFromBuffer(const void* bytes, UINT size, PROPVARIANT* value) {
    if (!value || (!bytes && size)) return E_INVALIDARG;
    PropVariantInit(value);
    auto* copy = static_cast<BYTE*>(CoTaskMemAlloc(size ? size : 1));
    if (!copy) return E_OUTOFMEMORY;
    if (size) std::memcpy(copy, bytes, size);
    value->vt = VT_VECTOR | VT_UI1;
    value->caub.cElems = size;
    value->caub.pElems = copy;
    return S_OK;
}

HRESULT InitPropVariantFromInt64(LONGLONG n, PROPVARIANT* value) {
    return initValue(value, VT_I8, [&](PROPVARIANT& v) { v.hVal = n; });
}

HRESULT InitPropVariantFromBoolean(BOOL b, PROPVARIANT* value) {
    return initValue(value, VT_BOOL, [&](PROPVARIANT& v) { v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT InitPropVariantFromFileTime(const FILETIME* t, PROPVARIANT* value) {
    if (!t) return E_INVALIDARG;
    return initValue(value, VT_FILETIME, [&](PROPVARIANT& v) { v.filetime = *t; });
}

namespace tvshell {

HRESULT propVariantFromUtf8(const std::string& text, PROPVARIANT* value) {
    return InitPropVariantFromString(tvcom::utf8ToUtf16(text).c_str(), value);
}

std::string propVariantToUtf8(const PROPVARIANT& v) {
    switch (v.vt) {
    case VT_I4: return std::to_string(v.lVal);
    case VT_UI4: return std::to_string(v.ulVal);
    case VT_I8: return std::to_string(v.hVal);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_LPWSTR: return tvcom::utf16ToUtf8(v.pwszVal);
    case VT_FILETIME: return std::to_string(fileTimeValue(v.filetime));
    default: return std::string();
    }
}

uint64_t fileTimeValue(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }
FILETIME fileTimeFromValue(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

}  // namespace tvshell
