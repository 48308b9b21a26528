// Jobs on threads of their own (see Async.h).
#include "Async.h"

#include <atomic>
#include <exception>

#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Foundation {
namespace Async {

namespace {

std::atomic<ThreadCreate> g_create{nullptr};

// What the new thread owns until its job returns.
struct StartRecord {
    Job job;
    std::shared_ptr<CancellationToken> token;
};

void* entry(void* arg) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(arg));
    try {
        start->job(start->token);
    } catch (const std::exception& e) {
        tv_log_err("Async::run - job failed: %s", e.what());
    } catch (...) {
        tv_log_err("Async::run - job failed: %s", "unknown exception");
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<CancellationToken> run(Job job) {
    auto token = std::make_shared<CancellationToken>();
    ThreadCreate create = g_create.load();
    if (!create) create = tv_thread_create;
    auto start = std::make_unique<StartRecord>(StartRecord{std::move(job), token});
    // Detached (no record): nothing joins a job's thread.
    if (!start->job || create(nullptr, entry, start.get()) != TV_OK) {
        tv_log_err("Async::run - Failed to spawn thread");
        token->cancel();
        return token;
    }
    static_cast<void>(start.release());  // the new thread owns the record now
    return token;
}

void setThreadCreate(ThreadCreate create) { g_create = create; }

}  // namespace Async
}  // namespace Foundation
}  // namespace Tavela
