// The stand-in engine: it records the engine calls in order with their
// parameter blocks, answers a start with its own session and the opened and
// ready reports, delivers reports on a thread of its own, and the engine
// seam goes back to the real engine when it ends.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeEngine.h"

using Tavela::Testing::FakeEngine;

namespace {

// The tests call a FakeEngine through the table engineApi() returns and check what the fake kept
// and what it reported. A Recorder passed as the callback's context turns reports into Delivered
// copies, written on the reporter thread under the Recorder's lock. drain() has to come before any
// look at them, or the last reports may still be waiting.
struct Delivered {
    int kind;
    std::string session;
    int32_t code;
    std::thread::id thread;
};

struct Recorder {
    std::mutex lock;
    std::vector<Delivered> seen;

    // Static, so that it fits a plain function pointer; the object comes back through context. The
    // record is freed once the callbacks have returned, so the name is copied into a string here.
    // A null record gives an empty session and code 0.
    static void callback(int32_t kind, void* record, void* context) {
        auto* self = static_cast<Recorder*>(context);
        const auto* report = static_cast<const Session_report_data*>(record);
        std::lock_guard<std::mutex> hold(self->lock);
        self->seen.push_back({kind, report && report->name ? report->name : "", report ? report->error_code : 0,
                              std::this_thread::get_id()});
    }
};

// The lengths are explicit because a plain C string would end at the first zero byte, here after
// 19 characters. They count both closing zeros: 19 + 1 + 32 + 2 = 54, and 14 + 1 + 9 + 2 = 26 for
// the start block. A changed text needs a new count.
const std::string kInitBlock("tvcp_dir=/opt/t/bin\0conf_file=/opt/t/etc/tavela.conf\0\0", 54);
const std::string kStartBlock("direction=pull\0name=0f3a\0\0", 26);

TEST(FakeEngine, RecordsCallsInOrderWithTheirBlocks) {
    FakeEngine fake;
    const tavelamirra::EngineApi& api = tavelamirra::engineApi();
    void* instance = nullptr;
    char error[256] = {};
    ASSERT_EQ(0, api.syncInitialize(&instance, kInitBlock.data(), static_cast<int32_t>(kInitBlock.size()), nullptr,
                                    "/opt/t/bin/taveladrive", error, sizeof error));
    EXPECT_EQ(fake.instance(), instance);
    Recorder recorder;
    api.registerCallback(instance, &Recorder::callback, &recorder);
    void* session = nullptr;
    ASSERT_EQ(0, api.syncStart(instance, &session, nullptr, kStartBlock.data(),
                               static_cast<int32_t>(kStartBlock.size()), "pw", error, sizeof error));
    EXPECT_NE(nullptr, session);
    EXPECT_EQ(0, api.syncStop(instance, session, 0, "", 0));
    // Recorder is destroyed before fake, so no report may be left that could still reach it.
    fake.drain();
    api.deregisterCallback(instance, &Recorder::callback);
    EXPECT_EQ(0, api.syncTerminate(instance));

    EXPECT_EQ((std::vector<std::string>{"sync_initialize", "register_callback", "sync_start", "sync_stop",
                                        "deregister_callback", "sync_terminate"}),
              fake.callNames());
    const auto calls = fake.calls();
    // Index 1 is the registration, which puts the start at 2 and the stop at 3. Comparing whole
    // strings covers the zero bytes inside the blocks too.
    EXPECT_EQ(kInitBlock, calls[0].block);
    EXPECT_EQ("/opt/t/bin/taveladrive", calls[0].program);
    EXPECT_EQ(kStartBlock, calls[2].block);
    EXPECT_EQ(session, calls[2].session);
    EXPECT_EQ(session, calls[3].session);
}

TEST(FakeEngine, ReportsReachTheCallbackFromItsOwnThread) {
    FakeEngine fake;
    const tavelamirra::EngineApi& api = tavelamirra::engineApi();
    Recorder recorder;
    api.registerCallback(fake.instance(), &Recorder::callback, &recorder);
    fake.setDelay(std::chrono::milliseconds(2));
    void* session = nullptr;
    char error[64] = {};
    ASSERT_EQ(0, api.syncStart(fake.instance(), &session, nullptr, kStartBlock.data(),
                               static_cast<int32_t>(kStartBlock.size()), "pw", error, sizeof error));
    fake.post(SYNC_EVENT_SESSION_ERROR, FakeEngine::sessionReport("0f3a", 45063, "lost peer"));
    fake.drain();

    std::lock_guard<std::mutex> hold(recorder.lock);
    // An ASSERT, because the lines below index three elements: the two reports of the start, then
    // the posted error.
    ASSERT_EQ(3u, recorder.seen.size());
    EXPECT_EQ(SYNC_EVENT_SESSION_OPENED, recorder.seen[0].kind);
    EXPECT_EQ(SYNC_EVENT_SESSION_READY, recorder.seen[1].kind);
    EXPECT_EQ(SYNC_EVENT_SESSION_ERROR, recorder.seen[2].kind);
    EXPECT_EQ(45063, recorder.seen[2].code);
    for (const Delivered& d : recorder.seen) {
        EXPECT_EQ("0f3a", d.session);
        EXPECT_NE(std::this_thread::get_id(), d.thread);
        EXPECT_EQ(recorder.seen[0].thread, d.thread);
    }
}

TEST(FakeEngine, RefusesForeignHandlesAndFailsStartsOnRequest) {
    FakeEngine fake;
    const tavelamirra::EngineApi& api = tavelamirra::engineApi();
    char error[64] = {};
    void* session = nullptr;
    int other = 0;
    // The address of a local is a valid pointer but not the fake's instance, so the start is
    // refused before any session exists.
    EXPECT_EQ(SYNC_ERR_GENERIC, api.syncStart(&other, &session, nullptr, kStartBlock.data(),
                                              static_cast<int32_t>(kStartBlock.size()), "", error, sizeof error));
    EXPECT_STREQ("sync_start: Invalid instance", error);
    fake.failStart(45093, "bad configuration");
    EXPECT_EQ(45093, api.syncStart(fake.instance(), &session, nullptr, kStartBlock.data(),
                                   static_cast<int32_t>(kStartBlock.size()), "", error, sizeof error));
    EXPECT_STREQ("bad configuration", error);
    // Still the null of its declaration: neither failed start wrote a handle.
    EXPECT_EQ(nullptr, session);
}

TEST(FakeEngine, SeamGoesBackToTheRealEngine) {
    EXPECT_EQ(&tavelamirra::realEngineApi(), &tavelamirra::engineApi());
    EXPECT_EQ(&sync_start, tavelamirra::realEngineApi().syncStart);
    {
        FakeEngine fake;
        EXPECT_EQ(&FakeEngine::syncStart, tavelamirra::engineApi().syncStart);
        // Puts the real table back while the fake still lives. The checks after the block show
        // that the fake's destructor leaves it in place.
        tavelamirra::setEngineApi(nullptr);
        EXPECT_EQ(&sync_start, tavelamirra::engineApi().syncStart);
    }
    EXPECT_EQ(&sync_start, tavelamirra::engineApi().syncStart);
    EXPECT_EQ(&sync_terminate, tavelamirra::engineApi().syncTerminate);
}

}  // namespace
