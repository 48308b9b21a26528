// CEnumIDList: the worker, the refill check and the hand-out of ids.
#include "EnumIDList.h"

#include "NseGuard.h"
#include "ShellFolder.h"
#include "com_runtime.h"
#include "shell_idlist.h"
#include "shell_nsapi.h"

namespace {

class RealClock final : public NseWaitClock {
public:
    bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                 const std::function<bool()>& done) override {
        return cv.wait_for(lock, timeout, done);
    }
};

RealClock g_realClock;

// Enumerators not yet freed.
std::mutex g_liveMutex;
std::condition_variable g_liveChanged;
long g_live = 0;
std::atomic<NseWaitClock*> g_clock{nullptr};

}  // namespace

void NseSetWaitClock(NseWaitClock* clock) { g_clock = clock; }

CEnumIDList* CEnumIDList::Create() { return new CEnumIDList(); }

CEnumIDList::CEnumIDList() : m_clock(g_clock.load() ? g_clock.load() : &g_realClock) {
    {
        std::lock_guard<std::mutex> g(g_liveMutex);
        ++g_live;
    }
    if (tvcom::currentModule.load()) tvcom::currentModule.load()->lock();
}

CEnumIDList::~CEnumIDList() {
    for (PITEMID_CHILD id : m_ids) ILFree(id);
    m_itemState.reset();
    m_item.reset();
    m_folder.reset();
    if (tvcom::currentModule.load()) tvcom::currentModule.load()->unlock();
    std::lock_guard<std::mutex> g(g_liveMutex);
    --g_live;
    // Under the lock: a waiter that sees the count reach zero may let the
    // library, and this condition with it, go as soon as it has the lock.
    g_liveChanged.notify_all();
}

void CEnumIDList::WaitAllEnded() {
    std::unique_lock<std::mutex> lock(g_liveMutex);
    g_liveChanged.wait(lock, [] { return g_live == 0; });
}

HRESULT CEnumIDList::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IEnumIDList) return E_NOINTERFACE;
    *ppv = static_cast<IEnumIDList*>(this);
    AddRef();
    return S_OK;
}

ULONG CEnumIDList::AddRef() { return ++m_refs; }

ULONG CEnumIDList::Release() {
    const ULONG left = --m_refs;
    if (left == 0) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        releaseShare();
    }
    return left;
}

void CEnumIDList::releaseShare() {
    if (--m_shares == 0) delete this;
}

HRESULT CEnumIDList::Start(CShellFolder* folder, HWND owner, SHCONTF flags) {
    return nse::guarded("CEnumIDList::Start", [&]() -> HRESULT {
        if (!folder) return E_INVALIDARG;
        m_folder = tvcom::ComPtr<CShellFolder>(folder);
        m_item = folder->SharedFolderItem();
        m_owner = owner;
        m_flags = flags;
        ++m_shares;
        // A shell worker, so that a host about to unload the library waits
        // for it (tvshell::waitShellThreads) while it still runs our code.
        if (!SHCreateThread(&CEnumIDList::workerEntry, this, 0, nullptr)) {
            --m_shares;
            return E_FAIL;
        }
        if (!(flags & SHCONTF_INIT_ON_FIRST_NEXT)) refillCheck();
        return S_OK;
    });
}

bool CEnumIDList::refillCheck() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_complete) return true;
    const size_t buffered = m_ids.size() - m_read;
    if (buffered >= kRefillThreshold) return true;
    if (!m_busy && !m_stop) {
        m_moreWanted = true;
        m_changed.notify_all();
    }
    if (buffered == 0) {
        const unsigned before = m_passesDone;
        // A pass already running counts: its end is what the caller waits for.
        const bool ended = m_clock->waitFor(m_changed, lock, kPassWait,
                                            [&] { return m_stop || (m_passesDone != before && !m_moreWanted); });
        if (!ended || m_stop) return m_read < m_ids.size();
    }
    return true;
}

DWORD CEnumIDList::workerEntry(void* self) {
    static_cast<CEnumIDList*>(self)->worker();
    return 0;
}

void CEnumIDList::worker() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HRESULT hr = nse::guarded("CEnumIDList::worker", [&]() -> HRESULT {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [&] { return m_stop || m_moreWanted; });
                if (m_stop) break;
                m_moreWanted = false;
                m_busy = true;
            }
            HRESULT pass = E_UNEXPECTED;
            if (m_item) {
                pass = nse::guarded("CEnumIDList::EnumChildren", [&] {
                    return m_item->EnumChildren(m_owner, m_flags, this, &CEnumIDList::Callback);
                });
            }
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (FAILED(pass)) m_stop = true;
                m_busy = false;
                ++m_passesDone;
            }
            m_changed.notify_all();
        }
        return S_OK;
    });
    (void)hr;  // a failure is already logged; the worker ends either way
    if (SUCCEEDED(init)) CoUninitialize();
    releaseShare();
}

BOOL CEnumIDList::Callback(CEnumIDList* context, PITEMID_CHILD id) {
    if (!context || !id) {
        ILFree(id);
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> g(context->m_lock);
        try {
            context->m_ids.push_back(id);
        } catch (const std::bad_alloc&) {
            ILFree(id);
            return TRUE;
        }
    }
    context->m_changed.notify_all();
    return TRUE;
}

void CEnumIDList::SetComplete(CEnumIDList* context) {
    if (!context) return;
    std::lock_guard<std::mutex> g(context->m_lock);
    context->m_complete = true;
}

HRESULT CEnumIDList::Next(ULONG count, PITEMID_CHILD* items, ULONG* fetched) {
    return nse::guarded("CEnumIDList::Next", [&]() -> HRESULT {
        if (!items) return E_POINTER;
        items[0] = nullptr;
        if (fetched) *fetched = 0;
        if (!fetched && count != 1) return E_POINTER;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_stop && m_read >= m_ids.size()) return S_FALSE;
        }
        if (!refillCheck()) return S_FALSE;
        ULONG n = 0;
        {
            std::lock_guard<std::mutex> g(m_lock);
            while (n < count && m_read < m_ids.size()) {
                PITEMID_CHILD copy = ILCloneFirst(m_ids[m_read]);
                if (!copy) break;
                items[n++] = copy;
                ++m_read;
            }
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    });
}

HRESULT CEnumIDList::Skip(ULONG count) {
    std::lock_guard<std::mutex> g(m_lock);
    const size_t buffered = m_ids.size() - m_read;
    if (count <= buffered) {
        m_read += count;
        return S_OK;
    }
    m_read = m_ids.size();
    return S_FALSE;
}

HRESULT CEnumIDList::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_read = 0;
    return S_OK;
}

HRESULT CEnumIDList::Clone(IEnumIDList** copy) {
    if (copy) *copy = nullptr;
    return E_NOTIMPL;
}
