// Prompts: scripted answers reach the caller in order, records keep owner,
// caption, text and flags exactly, unscripted prompts get the default
// button; message queues are per thread and PostQuitMessage is recorded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ui_prompts.h"

using tvui::Prompts;

namespace {

// The tests call the message box and queue functions with no user present: answerNext lines up
// answers, MessageBoxW takes them in turn, and records gives back what was asked. This state is
// static and shared by the tests, so the fixture resets it on both sides of each one. The last
// test adds a worker thread with a message loop of its own.
class PromptsTest : public ::testing::Test {
protected:
    void SetUp() override { Prompts::reset(); }
    void TearDown() override { Prompts::reset(); }
};

// Makes a handle from a plain number; it is only passed through and compared, with no window
// behind it.
HWND window(intptr_t n) { return reinterpret_cast<HWND>(n); }

TEST_F(PromptsTest, ScriptedAnswerReachesTheCallerAndIsRecorded) {
    Prompts::answerNext(IDNO);
    EXPECT_EQ(IDNO, MessageBoxW(window(7), u"Delete “report.txt”?\nIt cannot be undone.", u"Tavela Didez - Confirm",
                                MB_YESNO | MB_ICONQUESTION));
    const auto records = Prompts::records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(window(7), records[0].owner);
    EXPECT_EQ("Tavela Didez - Confirm", records[0].caption);
    EXPECT_EQ("Delete “report.txt”?\nIt cannot be undone.", records[0].text);
    EXPECT_EQ(MB_YESNO | MB_ICONQUESTION, records[0].flags);
    EXPECT_EQ(IDNO, records[0].answer);
}

TEST_F(PromptsTest, AnswersQueueInOrderThenDefaultsApply) {
    Prompts::answerNext(IDCANCEL);
    Prompts::answerNext(IDYES);
    EXPECT_EQ(IDCANCEL, MessageBoxW(nullptr, u"a", u"c", MB_YESNOCANCEL));
    EXPECT_EQ(IDYES, MessageBoxW(nullptr, u"b", u"c", MB_YESNO));
    const struct {
        UINT flags;
        int answer;
    } defaults[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNOCANCEL, IDYES},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_ABORTRETRYIGNORE, IDABORT},
    };
    for (const auto& d : defaults) EXPECT_EQ(d.answer, MessageBoxW(nullptr, u"t", u"c", d.flags)) << d.flags;
    // Two scripted boxes and seven default rows make nine, so unscripted prompts are recorded too.
    EXPECT_EQ(9u, Prompts::records().size());
}

TEST_F(PromptsTest, QueuesArePerThreadAndQuitIsRecorded) {
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    PostMessageW(window(3), WM_USER + 1, 11, 22);
    // PM_NOREMOVE leaves the message queued, so the next call finds it again.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 1, msg.message);
    EXPECT_EQ(window(3), msg.hwnd);
    EXPECT_EQ(22, msg.lParam);

    // Another thread's loop gets what is posted to it and ends on WM_QUIT.
    DWORD worker = 0;
    // Written by the worker alone and read after the join, so it needs no lock.
    std::vector<UINT> seen;
    std::mutex m;
    std::condition_variable started;
    std::thread t([&] {
        MSG own;
        // Must come before the id is published: posting to a thread that has no queue yet fails.
        PeekMessageW(&own, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        {
            std::lock_guard<std::mutex> g(m);
            worker = GetCurrentThreadId();
        }
        started.notify_one();
        while (GetMessageW(&own, nullptr, 0, 0)) {
            seen.push_back(own.message);
            // Posted from inside the loop, so the next GetMessageW returns 0 and leaves WM_QUIT in
            // own, which is added after the loop.
            if (own.message == WM_CLOSE) PostQuitMessage(3);
        }
        seen.push_back(own.message);
    });
    {
        std::unique_lock<std::mutex> g(m);
        // The predicate also covers a notify that came before this wait began.
        started.wait(g, [&] { return worker != 0; });
    }
    EXPECT_NE(GetCurrentThreadId(), worker);
    EXPECT_TRUE(PostThreadMessageW(worker, WM_USER, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(worker, WM_CLOSE, 0, 0));
    t.join();
    EXPECT_EQ((std::vector<UINT>{WM_USER, WM_CLOSE, WM_QUIT}), seen);
    EXPECT_EQ(std::vector<int>{3}, Prompts::quitRecords());
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "nothing reached this thread's queue";
    EXPECT_FALSE(PostThreadMessageW(worker, WM_USER, 0, 0)) << "the queue ended with its thread";
}

}  // namespace
