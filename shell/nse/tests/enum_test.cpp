// The enumerator on real worker threads: hand-out and end of list, skipping,
// paging below the refill threshold, a failing pass, first-next start, and
// release while a pass runs.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "NseTestTree.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

// A folder item that delivers numbered ids pass by pass.
class PagingItem : public MemItem {
public:
    struct Script {
        std::mutex mutex;
        std::condition_variable cv;
        int perPass = 3;
        int completeAfter = 1;  // 0: never
        int failOnPass = 0;     // 0: never
        bool holdPass = false;  // a pass waits until released
        bool inPass = false;
        std::atomic<int> passes{0};
        std::atomic<int> passesEnded{0};
    };
    PagingItem(Node* node, CShellFolder* f, Script* s) : MemItem(node, f, nullptr, nullptr, FALSE), s_(s) {}
    ~PagingItem() override { ++destroyed; }
    static inline std::atomic<int> destroyed{0};
    HRESULT EnumChildren(HWND, SHCONTF, CEnumIDList* context, NseEnumCallback callback) override {
        const int pass = ++s_->passes;
        {
            std::unique_lock<std::mutex> lock(s_->mutex);
            s_->inPass = true;
            s_->cv.notify_all();
            s_->cv.wait(lock, [&] { return !s_->holdPass; });
        }
        HRESULT hr = S_OK;
        if (pass == s_->failOnPass) {
            hr = E_FAIL;
        } else {
            for (int i = 0; i < s_->perPass; ++i)
                callback(context, tvshell::makeNumericItemId(kFileKind, (pass - 1) * s_->perPass + i));
            if (s_->completeAfter && pass >= s_->completeAfter) CEnumIDList::SetComplete(context);
        }
        ++s_->passesEnded;
        return hr;
    }

private:
    Script* s_;
};

class EnumTest : public NseTest {
protected:
    void SetUp() override {
        module.makeRoot = [this](CShellFolder* f) { return new PagingItem(&tree, f, &script); };
        NseTest::SetUp();
    }
    ComPtr<IEnumIDList> start(SHCONTF flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS) {
        ComPtr<IEnumIDList> e;
        EXPECT_EQ(S_OK, folder->EnumObjects(nullptr, flags, e.put()));
        return e;
    }
    // Reads count ids; the numbers, or -1 for a failed read.
    static std::vector<int> read(IEnumIDList* e, ULONG count, HRESULT* hr) {
        std::vector<PITEMID_CHILD> ids(count ? count : 1);
        ULONG fetched = 0;
        *hr = e->Next(count, ids.data(), &fetched);
        std::vector<int> out;
        for (ULONG i = 0; i < fetched; ++i) {
            BYTE kind;
            int32_t n = -1;
            tvshell::readNumericItemId(ids[i], &kind, &n);
            out.push_back(n);
            ILFree(ids[i]);
        }
        return out;
    }
    PagingItem::Script script;
};

TEST_F(EnumTest, CompleteListHandsOutWhatIsLeftThenEnds) {
    auto e = start();
    HRESULT hr;
    EXPECT_EQ((std::vector<int>{0, 1, 2}), read(e.get(), 5, &hr));
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_TRUE(read(e.get(), 5, &hr).empty());
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(1, script.passes.load());
}

TEST_F(EnumTest, NextOfSeveralNeedsAFetchedCount) {
    auto e = start();
    PITEMID_CHILD ids[2] = {};
    EXPECT_EQ(E_POINTER, e->Next(2, ids, nullptr));
    EXPECT_EQ(nullptr, ids[0]);
    EXPECT_EQ(S_OK, e->Next(1, ids, nullptr));
    ILFree(ids[0]);
}

TEST_F(EnumTest, SkipUpToTheUnreadIdsOnly) {
    auto e = start();
    EXPECT_EQ(S_OK, e->Skip(1));
    EXPECT_EQ(S_OK, e->Skip(2));  // exactly what is left
    HRESULT hr;
    EXPECT_TRUE(read(e.get(), 1, &hr).empty());
    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_FALSE, e->Skip(4));  // one more than buffered
    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(std::vector<int>{0}, read(e.get(), 1, &hr));
    EXPECT_EQ(1, script.passes.load());  // neither Skip nor Reset starts a pass
}

TEST_F(EnumTest, PagingAsksAgainBelowTheThresholdUntilComplete) {
    script.perPass = 1000;
    script.completeAfter = 0;
    auto e = start();
    EXPECT_EQ(1, script.passes.load());
    HRESULT hr;
    EXPECT_EQ(100u, read(e.get(), 100, &hr).size());  // 900 left: no pass wanted
    EXPECT_EQ(1, script.passes.load());
    EXPECT_EQ(1u, read(e.get(), 1, &hr).size());  // still 900 before the read
    EXPECT_EQ(1, script.passes.load());
    EXPECT_EQ(1u, read(e.get(), 1, &hr).size());  // 899 unread: the next pass starts
    while (script.passesEnded.load() < 2) std::this_thread::yield();
    EXPECT_EQ(2, script.passes.load());
    EXPECT_EQ(1898u, read(e.get(), 1898, &hr).size());
    EXPECT_EQ(S_OK, hr);
}

TEST_F(EnumTest, ACompleteFirstPassIsTheOnlyPass) {
    script.perPass = 1000;
    script.completeAfter = 1;
    auto e = start();
    HRESULT hr;
    EXPECT_EQ(1000u, read(e.get(), 1200, &hr).size());
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(1, script.passes.load());
}

TEST_F(EnumTest, AFailingPassEndsTheListAfterWhatWasBuffered) {
    script.perPass = 2;
    script.completeAfter = 0;
    script.failOnPass = 2;
    auto e = start();
    HRESULT hr;
    EXPECT_EQ((std::vector<int>{0, 1}), read(e.get(), 2, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(read(e.get(), 2, &hr).empty());
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_TRUE(read(e.get(), 1, &hr).empty());
    EXPECT_EQ(2, script.passes.load());
}

TEST_F(EnumTest, InitOnFirstNextStartsNoPassBeforeNext) {
    auto e = start(SHCONTF_NONFOLDERS | SHCONTF_INIT_ON_FIRST_NEXT);
    EXPECT_EQ(0, script.passes.load());
    HRESULT hr;
    EXPECT_EQ((std::vector<int>{0, 1, 2}), read(e.get(), 3, &hr));
    EXPECT_EQ(1, script.passes.load());
}

// The pass-wait seam: every wait times out at once, as 120 s would.
class TimeoutClock : public NseWaitClock {
public:
    bool waitFor(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::milliseconds,
                 const std::function<bool()>& done) override {
        return done();
    }
};

class HeldPassTest : public EnumTest {
protected:
    void SetUp() override {
        EnumTest::SetUp();
        NseSetWaitClock(&clock);
    }
    void TearDown() override {
        releaseHold();
        NseSetWaitClock(nullptr);
        EnumTest::TearDown();
    }
    // An enumerator whose first pass is running and held.
    ComPtr<IEnumIDList> startHeldPass() {
        script.holdPass = true;
        auto e = start();  // returns: the wait for the pass timed out
        std::unique_lock<std::mutex> lock(script.mutex);
        script.cv.wait(lock, [&] { return script.inPass; });
        return e;
    }
    void releaseHold() {
        {
            std::lock_guard<std::mutex> g(script.mutex);
            script.holdPass = false;
        }
        script.cv.notify_all();
    }
    TimeoutClock clock;
};

TEST_F(HeldPassTest, ATimedOutWaitEndsTheListForNowAndLaterIdsStillCome) {
    auto e = startHeldPass();
    HRESULT hr;
    EXPECT_TRUE(read(e.get(), 1, &hr).empty());
    EXPECT_EQ(S_FALSE, hr);
    releaseHold();
    while (script.passesEnded.load() < 1) std::this_thread::yield();
    EXPECT_EQ((std::vector<int>{0, 1, 2}), read(e.get(), 3, &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST_F(HeldPassTest, TheLastReleaseReturnsWhileThePassRuns) {
    auto e = startHeldPass();
    e.reset();
    folder.reset();
    // Back here with the pass still held: the release did not wait for it.
    EXPECT_EQ(0, script.passesEnded.load());
    releaseHold();
    // The worker frees the enumerator, the folder and its item afterwards;
    // the fixture waits for that and checks that nothing stays allocated.
}

TEST_F(HeldPassTest, ASecondInitializeKeepsTheOldItemForTheRunningPass) {
    auto e = startHeldPass();
    const int before = PagingItem::destroyed.load();
    ComPtr<IPersistFolder> persist;
    ASSERT_EQ(S_OK, folder.as(&persist));
    ASSERT_EQ(S_OK, persist->Initialize(rootList));
    EXPECT_EQ(before, PagingItem::destroyed.load());  // still in use by the pass
    releaseHold();
    while (script.passesEnded.load() < 1) std::this_thread::yield();
    HRESULT hr;
    EXPECT_EQ((std::vector<int>{0, 1, 2}), read(e.get(), 3, &hr));
    e.reset();
    CEnumIDList::WaitAllEnded();
    EXPECT_EQ(before + 1, PagingItem::destroyed.load());
}

}  // namespace
