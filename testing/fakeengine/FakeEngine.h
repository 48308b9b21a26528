// Tavela::Testing::FakeEngine: a stand-in for the embedded sync engine that
// the sync side's tests install through tavelamirra::setEngineApi. While it
// lives every engine call of the process reaches it; it records each call in
// order, answers sync_start with 0 and a session handle of its own, and then
// reports that the session opened (16) and is ready (18) under the session's
// "name". Reports a test hands it reach the registered callbacks on a thread
// of its own, one at a time and in order, after a settable delay, as the
// engine's reporter thread delivers them.
//
// Thread rule: one FakeEngine at a time per process. Its methods and the
// engine entry points may be called from any thread; callbacks run on the
// fake's reporter thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/EngineApi.h"

namespace Tavela::Testing {

class FakeEngine {
public:
    struct Call {
        std::string name;     // the entry point: "sync_initialize", "sync_start", ...
        std::string block;    // the parameter block's bytes as given, final zero bytes included
        std::string program;  // the program path sync_initialize got
        void* instance = nullptr;
        void* session = nullptr;  // sync_stop's session; the handle sync_start handed out
        int32_t code = 0;         // sync_stop's error code, sync_error_text's code
    };

    FakeEngine();
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    // The instance handle sync_initialize hands out and the entry points accept.
    void* instance();
    std::vector<Call> calls();
    // Names of the calls so far, in order.
    std::vector<std::string> callNames();

    // The next sync_start fails with code and text (0 puts success back).
    void failStart(int32_t code, const std::string& text);
    // Each report waits this long on the reporter thread before delivery.
    void setDelay(std::chrono::milliseconds delay);
    // Hands a report to the reporter thread; the fake owns the record (may
    // be null) and frees it after the callbacks have returned.
    void post(int kind, std::unique_ptr<Report_data> record);
    // A session report of that kind for the named session.
    static std::unique_ptr<Report_data> sessionReport(const std::string& name, int32_t errorCode = 0,
                                                      const char* message = nullptr);
    // Blocks until every report posted so far has been delivered.
    void drain();

    // The engine's entry points as the fake answers them.
    static int32_t syncInitialize(void** instanceOut, const char* block, int32_t blockLength, tv_feed* options,
                                  const char* programPath, char* errorBuffer, int32_t errorBufferSize);
    static void registerCallback(void* instance, Sync_callback_fn callback, void* context);
    static void deregisterCallback(void* instance, Sync_callback_fn callback);
    static int32_t syncStart(void* instance, void** sessionOut, tv_feed* channel, const char* block,
                             int32_t blockLength, const char* password, char* errorBuffer, int32_t errorBufferSize);
    static int32_t syncStop(void* instance, void* session, int32_t errorCode, const char* message, int32_t force);
    static int32_t syncTerminate(void* instance);
    static const char* syncErrorText(int32_t code, const char* defaultText);

private:
    struct Pending {
        int kind;
        std::unique_ptr<Report_data> record;
    };
    struct Session {
        char handle;  // its address is the handle
        std::string name;
    };

    void record(Call call);
    void deliverLoop();
    std::string sessionName(void* session);

    tavelamirra::EngineApi api_;
    char instanceTag_ = 0;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Call> calls_;
    std::vector<std::pair<Sync_callback_fn, void*>> callbacks_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::deque<Pending> queue_;
    size_t inFlight_ = 0;
    std::chrono::milliseconds delay_{0};
    int32_t startCode_ = 0;
    std::string startText_;
    bool stopping_ = false;
    std::thread reporter_;
};

}  // namespace Tavela::Testing
