// The extension's general background job: work that a file-manager callback
// starts and that talks to servers or to the program runs on a thread of its
// own, with COM initialised for that thread; an AppError of the work is shown
// to the user through reportError with the window the work came from, any
// other exception is logged.
//
// The library's code runs on those threads: before the library is unloaded
// (and before the process's static objects go), waitAll waits for every job
// started and joins its thread.
//
// Thread rule: a job is copied onto its thread and belongs to it alone; what
// the work shares brings its own locking. Any thread but a job's own may call
// waitAll; setThreadCreate is a seam for tests, set while no start is under
// way.
#pragma once

#include <functional>
#include <memory>

#include "CancellationToken.h"
#include "com_base.h"
#include "tvplatform/tv_thread.h"

namespace Didez {

class BackgroundJob {
public:
    // The runtime's thread start (tv_thread_create) or a stand-in of its shape.
    using ThreadCreate = tv_err_t (*)(tv_thread* thread, tv_thread_fn fn, void* arg);

    // work must not be empty; owner may be null.
    BackgroundJob(std::function<void()> work, HWND owner);

    // The job on its thread.
    void operator()(std::shared_ptr<Tavela::Foundation::CancellationToken> token) const;

    // Starts the job on a new thread; the token is cancelled when none could
    // be started (the work then never runs, and the failure is logged).
    static std::shared_ptr<Tavela::Foundation::CancellationToken> start(BackgroundJob job);
    // Waits for every job started so far to end and joins its thread.
    static void waitAll();
    // Replaces the thread start; null restores tv_thread_create.
    static void setThreadCreate(ThreadCreate create);

private:
    std::function<void()> m_work;
    HWND m_owner;
};

}  // namespace Didez
