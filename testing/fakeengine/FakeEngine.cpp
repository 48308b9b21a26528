// The stand-in sync engine (see FakeEngine.h).
#include "FakeEngine.h"

#include <atomic>
#include <cstring>

namespace Tavela::Testing {

namespace {

// Plays the engine behind a table of C functions: the static entry points reach the live object
// through this pointer, log their calls and queue reports, which a separate thread hands to the
// registered callbacks. One lock guards the log, queue, callbacks, sessions and settings, and it
// is released while callbacks run. The constructor installs the table and the destructor withdraws
// it, so only one object may live at a time and entry points need it alive.
std::atomic<FakeEngine*> g_current{nullptr};

FakeEngine& current() { return *g_current.load(); }

// Copies text into the caller's error buffer as the engine does.
void writeError(char* buffer, int32_t size, const std::string& text) {
    if (!buffer || size <= 0) return;
    // strncpy adds no terminator when the text fills the buffer, hence the next line: size 4 and
    // "abcdef" give "abc".
    std::strncpy(buffer, text.c_str(), static_cast<size_t>(size));
    buffer[size - 1] = '\0';
}

// The value of "name=" in a block of zero-terminated entries.
std::string nameOf(const char* block, int32_t length) {
    static const std::string kKey = "name=";
    const char* end = block + length;
    // An empty entry ends the block. With "a=1", "name=x" and an empty entry, the first step skips
    // 4 bytes and the second entry yields "x".
    for (const char* entry = block; entry < end && *entry; entry += std::strlen(entry) + 1)
        if (std::strncmp(entry, kKey.c_str(), kKey.size()) == 0) return std::string(entry + kKey.size());
    return std::string();
}

}  // namespace

FakeEngine::FakeEngine()
    : api_{syncInitialize, registerCallback, deregisterCallback, syncStart, syncStop, syncTerminate, syncErrorText} {
    // Set before the table is installed, because the entry points dereference it without a check.
    g_current.store(this);
    tavelamirra::setEngineApi(&api_);
    reporter_ = std::thread([this] { deliverLoop(); });
}

FakeEngine::~FakeEngine() {
    // No new caller should find the table from here on, but g_current stays set until the reporter
    // has ended: a callback still running may call an entry point.
    tavelamirra::setEngineApi(nullptr);
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The reporter tests this before the queue, so reports still waiting are dropped; call
        // drain() first if they matter.
        stopping_ = true;
    }
    wake_.notify_all();
    reporter_.join();
    g_current.store(nullptr);
}

void* FakeEngine::instance() { return &instanceTag_; }

std::vector<FakeEngine::Call> FakeEngine::calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

std::vector<std::string> FakeEngine::callNames() {
    std::vector<std::string> names;
    // calls() locks and returns a copy, so this method must not hold the lock itself.
    for (const Call& c : calls()) names.push_back(c.name);
    return names;
}

// Stays in force for later starts until code 0 is set again.
void FakeEngine::failStart(int32_t code, const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    startCode_ = code;
    startText_ = text;
}

// Read when a report leaves the queue, so it also applies to reports already waiting.
void FakeEngine::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> hold(lock_);
    delay_ = delay;
}

void FakeEngine::post(int kind, std::unique_ptr<Report_data> record) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(Pending{kind, std::move(record)});
    }
    // The reporter and drain() wait on the same condition, so waking just one could pick the wrong
    // waiter.
    wake_.notify_all();
}

std::unique_ptr<Report_data> FakeEngine::sessionReport(const std::string& name, int32_t errorCode,
                                                       const char* message) {
    auto report = std::make_unique<Session_report_data>(nullptr, "pair", "hash", name.c_str());
    report->error_code = errorCode;
    // Copied so the report does not depend on the caller's buffer.
    if (message) report->text = strdup(message);
    return report;
}

// Must not be called from a callback: the report being delivered still counts as in flight, so the
// wait would never end.
void FakeEngine::drain() {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [this] { return queue_.empty() && inFlight_ == 0; });
}

void FakeEngine::record(Call call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
}

void FakeEngine::deliverLoop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        // Raised under the same lock as the pop, so drain() cannot see an empty queue while a
        // report is still on its way.
        ++inFlight_;
        const auto delay = delay_;
        // A copy, so callbacks may register or deregister during delivery; such changes count from
        // the next report taken.
        const auto callbacks = callbacks_;
        // Callbacks may call entry points such as syncStop(), which take this non-recursive lock.
        hold.unlock();
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        for (const auto& cb : callbacks) cb.first(next.kind, next.record.get(), cb.second);
        // The report dies here, before drain() can return; a callback must copy whatever it wants
        // to keep.
        next.record.reset();
        hold.lock();
        --inFlight_;
        wake_.notify_all();
    }
}

// Matches by the handle's address; an unknown handle gives an empty name.
std::string FakeEngine::sessionName(void* session) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& s : sessions_)
        if (&s->handle == session) return s->name;
    return std::string();
}

int32_t FakeEngine::syncInitialize(void** instanceOut, const char* block, int32_t blockLength, tv_feed*,
                                   const char* programPath, char* errorBuffer, int32_t errorBufferSize) {
    FakeEngine& fake = current();
    Call call;
    call.name = "sync_initialize";
    if (block && blockLength > 0) call.block.assign(block, static_cast<size_t>(blockLength));
    call.program = programPath ? programPath : "";
    // Logged before the checks, so refused calls show up too.
    fake.record(call);
    if (!instanceOut || !block) {
        writeError(errorBuffer, errorBufferSize, "sync_initialize: Invalid parameters");
        return SYNC_ERR_GENERIC;
    }
    *instanceOut = fake.instance();
    return 0;
}

void FakeEngine::registerCallback(void* instance, Sync_callback_fn callback, void* context) {
    FakeEngine& fake = current();
    Call call;
    call.name = "register_callback";
    call.instance = instance;
    fake.record(call);
    // Registering the same function twice makes two entries, and each report then reaches it
    // twice.
    if (!callback || instance != fake.instance()) return;
    std::lock_guard<std::mutex> hold(fake.lock_);
    fake.callbacks_.emplace_back(callback, context);
}

void FakeEngine::deregisterCallback(void* instance, Sync_callback_fn callback) {
    FakeEngine& fake = current();
    Call call;
    call.name = "deregister_callback";
    call.instance = instance;
    fake.record(call);
    if (instance != fake.instance()) return;
    std::lock_guard<std::mutex> hold(fake.lock_);
    // Removes every entry with this function, whatever its context.
    for (auto it = fake.callbacks_.begin(); it != fake.callbacks_.end();)
        it = it->first == callback ? fake.callbacks_.erase(it) : it + 1;
}

int32_t FakeEngine::syncStart(void* instance, void** sessionOut, tv_feed*, const char* block, int32_t blockLength,
                              const char*, char* errorBuffer, int32_t errorBufferSize) {
    FakeEngine& fake = current();
    Call call;
    call.name = "sync_start";
    call.instance = instance;
    if (block && blockLength > 0) call.block.assign(block, static_cast<size_t>(blockLength));
    if (!sessionOut || !block || instance != fake.instance()) {
        fake.record(call);
        writeError(errorBuffer, errorBufferSize,
                   instance != fake.instance() ? "sync_start: Invalid instance" : "sync_start: Invalid parameter");
        return SYNC_ERR_GENERIC;
    }
    // Copied out under the lock, which must be free again before record() takes it.
    int32_t code;
    std::string text;
    {
        std::lock_guard<std::mutex> hold(fake.lock_);
        code = fake.startCode_;
        text = fake.startText_;
    }
    if (code != 0) {
        fake.record(call);
        writeError(errorBuffer, errorBufferSize, text);
        return code;
    }
    auto session = std::make_unique<Session>();
    session->name = nameOf(block, blockLength);
    const std::string name = session->name;
    // The handle lies inside the heap object, so its address stays valid when the owning pointer
    // moves into the list.
    call.session = &session->handle;
    *sessionOut = &session->handle;
    {
        std::lock_guard<std::mutex> hold(fake.lock_);
        fake.sessions_.push_back(std::move(session));
    }
    fake.record(call);
    // Delivered in this order on the reporter thread, possibly before this call returns; the
    // handle is therefore handed out and the session stored first.
    fake.post(SYNC_EVENT_SESSION_OPENED, sessionReport(name));
    fake.post(SYNC_EVENT_SESSION_READY, sessionReport(name));
    return 0;
}

int32_t FakeEngine::syncStop(void* instance, void* session, int32_t errorCode, const char*, int32_t) {
    FakeEngine& fake = current();
    Call call;
    call.name = "sync_stop";
    call.instance = instance;
    call.session = session;
    call.code = errorCode;
    fake.record(call);
    // A handle that matches no session is not refused: it still leads to a closed report, with an
    // empty name.
    if (!instance || !session) return SYNC_ERR_GENERIC;
    if (instance != fake.instance()) return SYNC_ERR_GENERIC;
    // The engine winds the session down and reports it closed later.
    fake.post(SYNC_EVENT_SESSION_CLOSED, sessionReport(fake.sessionName(session)));
    return 0;
}

int32_t FakeEngine::syncTerminate(void* instance) {
    FakeEngine& fake = current();
    Call call;
    call.name = "sync_terminate";
    call.instance = instance;
    fake.record(call);
    return instance == fake.instance() ? 0 : SYNC_ERR_GENERIC;
}

const char* FakeEngine::syncErrorText(int32_t code, const char* defaultText) {
    Call call;
    call.name = "sync_error_text";
    call.code = code;
    current().record(call);
    return defaultText;
}

}  // namespace Tavela::Testing
