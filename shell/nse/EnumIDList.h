/* CEnumIDList: the enumerator a folder hands out. A worker thread calls the
 * folder item's EnumChildren pass by pass and buffers the ids it delivers;
 * Next hands out copies and asks for the next pass when fewer than 900 ids
 * are left unread.
 *
 * Lifetime: the last Release sets the stop flag and returns at once; a pass
 * that is still running keeps the enumerator's memory (and the folder item
 * it was given) alive until EnumChildren returns, and the worker frees them.
 * Passes never start after the stop.
 *
 * Thread rule: the lock guards the id buffer, the read position and the
 * busy, complete and stop flags; Next, Skip and Reset come from the
 * folder's thread, the callback and SetComplete from the worker. */
#ifndef TV_NSE_ENUMIDLIST_H
#define TV_NSE_ENUMIDLIST_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "NseItem.h"
#include "com_object.h"

// The wait for a pass, a seam for tests: waits on cv until done() or the
// time-out; answers done().
class NseWaitClock {
public:
    virtual ~NseWaitClock() = default;
    virtual bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::chrono::milliseconds timeout, const std::function<bool()>& done) = 0;
};
// The clock enumerators made from now on use (null: the real one).
void NseSetWaitClock(NseWaitClock* clock);

// Paging state an item's EnumChildren may keep in its context.
class NseEnumItemState {
public:
    virtual ~NseEnumItemState() = default;
};

class CEnumIDList final : public IEnumIDList {
public:
    static constexpr size_t kRefillThreshold = 900;
    static constexpr std::chrono::milliseconds kPassWait{120000};

    // A new enumerator with one reference.
    static CEnumIDList* Create();

    // Starts the worker on the item of folder (kept alive by the enumerator).
    HRESULT Start(CShellFolder* folder, HWND owner, SHCONTF flags);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG count, PITEMID_CHILD* items, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumIDList** copy) override;

    // For items: the end of the listing, the callback and the paging slot.
    static void SetComplete(CEnumIDList* context);
    static BOOL Callback(CEnumIDList* context, PITEMID_CHILD id);
    std::unique_ptr<NseEnumItemState>& ItemState() { return m_itemState; }

    // Waits until every enumerator of the process has been freed (its
    // worker ended): for shutdown and for tests that count what is left.
    static void WaitAllEnded();

private:
    CEnumIDList();
    ~CEnumIDList();
    bool refillCheck();
    void worker();
    static DWORD workerEntry(void* self);
    // One count for the COM side and one for a running worker.
    void releaseShare();

    std::atomic<ULONG> m_refs{1};
    std::atomic<int> m_shares{1};
    tvcom::ComPtr<CShellFolder> m_folder;
    std::shared_ptr<CNseItem> m_item;
    HWND m_owner = nullptr;
    SHCONTF m_flags = 0;
    NseWaitClock* m_clock;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<PITEMID_CHILD> m_ids;
    size_t m_read = 0;
    bool m_moreWanted = false;
    unsigned m_passesDone = 0;
    bool m_busy = false;
    bool m_stop = false;
    bool m_complete = false;
    std::unique_ptr<NseEnumItemState> m_itemState;
};

#endif
