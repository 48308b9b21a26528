// One job on a thread of its own: Async::run copies the job, starts a new
// detached thread for it through the runtime and returns at once with the
// job's cancellation token, which the job receives too. Nothing waits for the
// thread. When no thread can be started the job never runs, the token comes
// back cancelled and the failure is logged.
//
// An exception that leaves a job is logged and ends only that job: a job's
// thread must never take the process down.
//
// Thread rule: any thread may call run. setThreadCreate is a seam for tests,
// set while no run is under way.
#pragma once

#include <functional>
#include <memory>

#include "CancellationToken.h"
#include "tvplatform/tv_thread.h"

namespace Tavela {
namespace Foundation {
namespace Async {

using Job = std::function<void(std::shared_ptr<CancellationToken>)>;
// The runtime's thread start (tv_thread_create) or a stand-in of its shape.
using ThreadCreate = tv_err_t (*)(tv_thread* thread, tv_thread_fn fn, void* arg);

// The job must not be empty (an empty one is refused like a failed start).
std::shared_ptr<CancellationToken> run(Job job);

// Replaces the thread start; null restores tv_thread_create.
void setThreadCreate(ThreadCreate create);

}  // namespace Async
}  // namespace Foundation
}  // namespace Tavela
