// The prompt service and the per-thread message queues.
#include "ui_prompts.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "com_text.h"
#include "ui_window_internal.h"

namespace {

// One mutex guards all three lists, so a prompt takes its answer and is recorded in one step even
// when several threads prompt at once.
struct PromptState {
    std::mutex mutex;
    std::deque<int> answers;
    std::vector<tvui::PromptRecord> records;
    std::vector<int> quits;
};
PromptState& prompts() {
    static PromptState* s = new PromptState;  // lives to process exit
    return *s;
}

struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<MSG> messages;
};

// This mutex guards only the map, and each Queue has its own for its messages. Lookups release the
// map's lock before a queue's lock is taken, so a thread waiting for a message does not hold up
// the others.
struct Queues {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<Queue>> byThread;
};
Queues& queues() {
    static Queues* q = new Queues;  // lives to process exit
    return *q;
}

// Ids start at 1 because a threadId of 0 means that the thread has not been given one yet.
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD threadId = 0;

// Returns shared ownership, so a poster can finish with a queue whose thread ends after the
// lookup. With create false, a thread without a queue yields null and the map is left unchanged.
std::shared_ptr<Queue> queueOf(DWORD thread, bool create) {
    Queues& q = queues();
    std::lock_guard<std::mutex> g(q.mutex);
    auto it = q.byThread.find(thread);
    if (it != q.byThread.end()) return it->second;
    if (!create) return nullptr;
    auto queue = std::make_shared<Queue>();
    q.byThread[thread] = queue;
    return queue;
}

// A thread's queue lives while the thread does.
struct QueueOwner {
    ~QueueOwner() {
        if (!threadId) return;
        Queues& q = queues();
        std::lock_guard<std::mutex> g(q.mutex);
        q.byThread.erase(threadId);
    }
};
thread_local QueueOwner queueOwner;

std::shared_ptr<Queue> ownQueue() {
    (void)&queueOwner;  // makes the thread's owner, which removes the queue at thread end
    return queueOf(GetCurrentThreadId(), true);
}

void post(Queue& q, const MSG& m) {
    {
        std::lock_guard<std::mutex> g(q.mutex);
        q.messages.push_back(m);
    }
    // Waking one waiter is enough, since GetMessageW waits only on the calling thread's own queue.
    q.ready.notify_one();
}

// A null hwnd accepts messages of any window, while a given one also excludes thread messages,
// whose hwnd is null. The range 0 to 0 means no filter on the number; 0x400 to 0x400 accepts only
// WM_USER.
bool matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// Takes (or, with remove false, copies) the first matching message.
bool take(Queue& q, MSG* msg, HWND hwnd, UINT first, UINT last, bool remove) {
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if (!matches(*it, hwnd, first, last)) continue;
        if (msg) *msg = *it;
        if (remove) q.messages.erase(it);
        return true;
    }
    return false;
}

}  // namespace

// Returns at once without showing anything. A scripted answer is used up by one prompt and is not
// checked against the buttons in flags.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
    PromptState& s = prompts();
    std::lock_guard<std::mutex> g(s.mutex);
    int answer = tvui::Prompts::defaultAnswer(flags);
    if (!s.answers.empty()) {
        answer = s.answers.front();
        s.answers.pop_front();
    }
    s.records.push_back({owner, tvcom::utf16ToUtf8(caption), tvcom::utf16ToUtf8(text), flags, answer});
    return answer;
}

DWORD GetCurrentThreadId() {
    if (!threadId) threadId = nextThreadId++;
    return threadId;
}

BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam) {
    // Only the caller's own queue is made on demand. Having an id is not enough for another
    // thread: until it has posted to itself, peeked or waited, the post fails.
    std::shared_ptr<Queue> q = thread == GetCurrentThreadId() ? ownQueue() : queueOf(thread, false);
    if (!q) return FALSE;
    post(*q, MSG{nullptr, message, wparam, lparam});
    return TRUE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // A window with widgets takes the message on its own thread.
    if (hwnd && tvui::detail::postToHost(hwnd, message, wparam, lparam)) return TRUE;
    post(*ownQueue(), MSG{hwnd, message, wparam, lparam});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    {
        PromptState& s = prompts();
        std::lock_guard<std::mutex> g(s.mutex);
        // The record outlives the message: it stays after the loop has taken WM_QUIT, until
        // Prompts::reset.
        s.quits.push_back(exitCode);
    }
    // WM_QUIT queues behind messages already posted, so an unfiltered loop handles those first.
    post(*ownQueue(), MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
}

// WM_QUIT gets no special treatment here: it is returned as a message with TRUE, so a peeking loop
// must test for it. A null msg still tells whether a match exists, and removes it if asked.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    std::shared_ptr<Queue> q = ownQueue();
    std::lock_guard<std::mutex> g(q->mutex);
    return take(*q, msg, hwnd, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last) {
    std::shared_ptr<Queue> q = ownQueue();
    std::unique_lock<std::mutex> g(q->mutex);
    MSG m{};
    // The predicate runs under the lock before the first wait and after each wake-up. A message
    // already queued is therefore returned at once, and one that fails the filter stays queued
    // while the wait goes on.
    q->ready.wait(g, [&] { return take(*q, &m, hwnd, first, last, true); });
    if (msg) *msg = m;
    return m.message == WM_QUIT ? FALSE : TRUE;
}

namespace tvui {

void Prompts::answerNext(int answer) {
    PromptState& s = prompts();
    std::lock_guard<std::mutex> g(s.mutex);
    s.answers.push_back(answer);
}

std::vector<PromptRecord> Prompts::records() {
    PromptState& s = prompts();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.records;
}

// Leaves the message queues alone, so a WM_QUIT posted earlier is still delivered after a reset.
void Prompts::reset() {
    PromptState& s = prompts();
    std::lock_guard<std::mutex> g(s.mutex);
    s.answers.clear();
    s.records.clear();
    s.quits.clear();
}

std::vector<int> Prompts::quitRecords() {
    PromptState& s = prompts();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.quits;
}

int Prompts::defaultAnswer(UINT flags) {
    // The mask drops icon and placement bits: MB_YESNO with MB_ICONQUESTION is 0x24, which masks
    // to 0x4 and answers IDYES. MB_OK and MB_OKCANCEL both fall to the default, IDOK.
    switch (flags & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

}  // namespace tvui
