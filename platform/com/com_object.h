/* Reference-counted objects: the base interfaces (IUnknown, IClassFactory,
 * IObjectWithSite, IServiceProvider), the owning pointer ComPtr, the
 * implementation base ComObject and the per-library class table ComModule.
 *
 * Every interface names its id (iid()) and the interface it extends
 * (ComBase), so ComObject answers QueryInterface for an interface and each
 * one it extends without a hand-written table. AggregatableObject is the
 * base of a class that may live inside an outer object; its class entry says
 * so, and only then does the class factory accept an outer object.
 *
 * ComModule and the module-lock hook are header-only on purpose: a library
 * built with hidden symbols gets its own copy, so each library counts its
 * own live objects and locks, as each in-process server does.
 *
 * Thread rule: reference counts are atomic; a ComModule's class table and
 * factories are guarded by its mutex; any thread may call. */
#ifndef TV_COM_OBJECT_H
#define TV_COM_OBJECT_H

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "com_base.h"
#include "com_ids.h"

struct IUnknown {
    using ComBase = void;
    static constexpr const IID& iid() { return IID_IUnknown; }
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IClassFactory; }
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

struct IObjectWithSite : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IObjectWithSite; }
    virtual HRESULT SetSite(IUnknown* site) = 0;
    virtual HRESULT GetSite(REFIID riid, void** ppv) = 0;
};

struct IServiceProvider : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IServiceProvider; }
    virtual HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) = 0;
};

namespace tvcom {

// An owning interface pointer: releases what it holds.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives up the reference without releasing it.
    T* detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // The slot for an out parameter; what was held is released first.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }
    // QueryInterface for U into out.
    template <class U>
    HRESULT as(ComPtr<U>* out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(U::iid(), out->putVoid());
    }
    // Hands out a new reference, as an out parameter does.
    T* copyOut() const {
        if (p_) p_->AddRef();
        return p_;
    }

private:
    T* p_ = nullptr;
};

class ComModule;
// The module whose objects this library counts (one per library; see the
// file comment). Set by ComModule::install.
inline std::atomic<ComModule*> currentModule{nullptr};

// The lock count of one library: live objects plus LockServer locks, and its
// class table with one kept factory per class.
class ComModule {
public:
    using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);
    struct ClassEntry {
        CLSID clsid;
        Creator create;
        // The creator accepts an outer object (aggregation).
        bool aggregatable = false;
    };

    explicit ComModule(std::vector<ClassEntry> classes = {}) : classes_(std::move(classes)) {}
    ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // Makes this the module whose objects are counted.
    void install() { currentModule = this; }
    void uninstall() {
        ComModule* self = this;
        currentModule.compare_exchange_strong(self, nullptr);
    }
    // Adds a class, or replaces the entry of the same class id (a factory
    // already made keeps serving until the module goes).
    void addClass(const ClassEntry& e) {
        std::lock_guard<std::mutex> g(mutex_);
        for (ClassEntry& known : classes_) {
            if (known.clsid != e.clsid) continue;
            known = e;
            return;
        }
        classes_.push_back(e);
    }

    // The class factory of clsid (made on first request and kept), asked for
    // riid: CLASS_E_CLASSNOTAVAILABLE for a class not in the table.
    HRESULT getClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // S_OK when no object or lock of this library is alive, else S_FALSE.
    HRESULT canUnloadNow() const { return locks_.load() == 0 ? S_OK : S_FALSE; }
    long lockCount() const { return locks_.load(); }
    void lock() { ++locks_; }
    void unlock() { --locks_; }

private:
    mutable std::mutex mutex_;
    std::vector<ClassEntry> classes_;
    std::vector<std::pair<CLSID, IClassFactory*>> factories_;
    std::atomic<long> locks_{0};
};

// Marks an object that does not hold its library (the kept class factories).
struct NoModuleLock {};

// The implementation base: the reference count (one reference at creation),
// QueryInterface over Ifaces and each interface they extend, and the lock of
// the current module while the object lives.
template <class... Ifaces>
class ComObject : public Ifaces... {
public:
    ComObject() : module_(currentModule.load()) {
        if (module_) module_->lock();
    }
    explicit ComObject(NoModuleLock) {}
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() {
        if (module_) module_->unlock();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = firstInterface();
        } else {
            (void)(... || find<Ifaces>(riid, ppv));
        }
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    ULONG refCount() const { return refs_.load(); }

    // This object as its first interface (the identity IUnknown).
    IUnknown* identity() { return firstInterface(); }

private:
    template <class First, class... Rest>
    struct Head {
        using type = First;
    };
    IUnknown* firstInterface() { return static_cast<typename Head<Ifaces...>::type*>(this); }

    // Walks I and the interfaces it extends.
    template <class I>
    bool find(REFIID riid, void** ppv) {
        return findIn<I, I>(riid, ppv);
    }
    template <class Leaf, class I>
    bool findIn(REFIID riid, void** ppv) {
        if constexpr (std::is_same_v<I, IUnknown>) {
            return false;
        } else {
            if (riid == I::iid()) {
                *ppv = static_cast<I*>(static_cast<Leaf*>(this));
                return true;
            }
            return findIn<Leaf, typename I::ComBase>(riid, ppv);
        }
    }

    std::atomic<ULONG> refs_{1};
    ComModule* module_ = nullptr;
};

// A new object of T with one reference, owned by the result.
template <class T, class... Args>
ComPtr<T> makeCom(Args&&... args) {
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// The factory of one class of a ComModule: the module keeps it, so it does
// not hold the module itself; LockServer does. An outer object reaches the
// creator only for an aggregatable class.
class ClassFactory final : public ComObject<IClassFactory> {
public:
    ClassFactory(ComModule* module, const ComModule::ClassEntry& entry)
        : ComObject(NoModuleLock{}), module_(module), create_(entry.create), aggregatable_(entry.aggregatable) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && !aggregatable_) return CLASS_E_NOAGGREGATION;
        return create_(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            module_->lock();
        else
            module_->unlock();
        return S_OK;
    }

private:
    ComModule* module_;
    ComModule::Creator create_;
    bool aggregatable_;
};

// The base of an object that may be aggregated: inside an outer object
// every interface counts references on the outer and asks it for other
// interfaces, while the outer holds the object through the inner unknown,
// which alone counts the object's own references.
template <class... Ifaces>
class AggregatableObject : public ComObject<Ifaces...> {
public:
    using Base = ComObject<Ifaces...>;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return outer_ ? outer_->QueryInterface(riid, ppv) : Base::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return outer_ ? outer_->AddRef() : Base::AddRef(); }
    ULONG Release() override { return outer_ ? outer_->Release() : Base::Release(); }

    // Null unless aggregated.
    IUnknown* outerUnknown() const { return outer_; }

    // Makes this object part of outer (once, right after creation) and
    // answers its inner unknown with the reference the object was made with.
    IUnknown* aggregateInto(IUnknown* outer) {
        outer_ = outer;
        return &inner_;
    }

private:
    struct Inner final : IUnknown {
        explicit Inner(AggregatableObject* o) : self(o) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv) return E_POINTER;
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            // Interfaces handed out count on the outer object, as its own do.
            return self->Base::QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return self->Base::AddRef(); }
        ULONG Release() override { return self->Base::Release(); }
        AggregatableObject* self;
    };

    IUnknown* outer_ = nullptr;  // not held: it holds this object
    Inner inner_{this};
};

// A creator for an aggregatable class: a new T asked for riid, or, inside
// outer, T's inner unknown (an aggregating object may ask for IUnknown
// only, else CLASS_E_NOAGGREGATION).
template <class T>
HRESULT createAggregatable(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!outer) return makeCom<T>()->QueryInterface(riid, ppv);
    if (riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    *ppv = (new T)->aggregateInto(outer);
    return S_OK;
}

inline ComModule::~ComModule() {
    uninstall();
    for (auto& f : factories_) f.second->Release();
}

inline HRESULT ComModule::getClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& f : factories_)
        if (f.first == clsid) return f.second->QueryInterface(riid, ppv);
    for (const ClassEntry& e : classes_) {
        if (e.clsid != clsid) continue;
        auto* factory = new ClassFactory(this, e);
        factories_.emplace_back(clsid, factory);
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The site an object keeps for IObjectWithSite: SetSite holds the given
// object (or none), GetSite asks it for an interface, E_FAIL without one.
class SiteHolder {
public:
    HRESULT set(IUnknown* site) {
        site_ = ComPtr<IUnknown>(site);
        return S_OK;
    }
    HRESULT get(REFIID riid, void** ppv) const {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!site_) return E_FAIL;
        return site_->QueryInterface(riid, ppv);
    }
    IUnknown* unknown() const { return site_.get(); }

private:
    ComPtr<IUnknown> site_;
};

// A creator for a ComModule class entry: a new T asked for riid.
template <class T>
HRESULT createInstance(IUnknown*, REFIID riid, void** ppv) {
    ComPtr<T> obj = makeCom<T>();
    return obj->QueryInterface(riid, ppv);
}

}  // namespace tvcom

#endif
