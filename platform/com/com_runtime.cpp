// The task allocator, the per-thread initialisation counts and the class
// object table.
#include "com_runtime.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::atomic<long> liveBlocks{0};

struct Apartment {
    int count = 0;
    DWORD model = 0;
};
thread_local Apartment apartment;

struct Registered {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
};
struct ClassTable {
    std::mutex mutex;
    std::vector<Registered> entries;
    DWORD nextCookie = 1;
};
// Lives to process exit: a class registered for the whole run stays
// reachable, and no library's exit code finds the table gone.
ClassTable& classTable() {
    static ClassTable* t = new ClassTable;
    return *t;
}

}  // namespace

void* CoTaskMemAlloc(size_t size) {
    // A zero-byte request still gives a block of its own, freed like any other.
    void* p = std::malloc(size ? size : 1);
    if (p) ++liveBlocks;
    return p;
}

void* CoTaskMemRealloc(void* p, size_t size) {
    if (!p) return CoTaskMemAlloc(size);
    return std::realloc(p, size ? size : 1);
}

void CoTaskMemFree(void* p) {
    if (!p) return;
    --liveBlocks;
    std::free(p);
}

HRESULT CoInitializeEx(void*, DWORD model) {
    if (apartment.count > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        ++apartment.count;
        return S_FALSE;
    }
    apartment.model = model;
    apartment.count = 1;
    return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    if (apartment.count > 0) --apartment.count;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, DWORD* cookie) {
    if (!factory || !cookie) return E_INVALIDARG;
    factory->AddRef();
    ClassTable& t = classTable();
    std::lock_guard<std::mutex> g(t.mutex);
    *cookie = t.nextCookie++;
    t.entries.push_back({*cookie, clsid, factory});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IUnknown* object = nullptr;
    {
        ClassTable& t = classTable();
        std::lock_guard<std::mutex> g(t.mutex);
        for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
            if (it->cookie != cookie) continue;
            object = it->object;
            t.entries.erase(it);
            break;
        }
    }
    if (!object) return E_INVALIDARG;
    object->Release();
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    tvcom::ComPtr<IClassFactory> factory;
    {
        ClassTable& t = classTable();
        std::lock_guard<std::mutex> g(t.mutex);
        for (const Registered& r : t.entries) {
            if (r.clsid != clsid) continue;
            // Asked under the lock so a revoke cannot free it in between.
            r.object->QueryInterface(IID_IClassFactory, factory.putVoid());
            break;
        }
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory->CreateInstance(outer, riid, ppv);
}

namespace tvcom {

long CoTaskMemOutstanding() { return liveBlocks.load(); }
int coInitCount() { return apartment.count; }

}  // namespace tvcom
