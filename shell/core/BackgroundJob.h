// The extension's general background job: work that a file-manager callback
// starts and that talks to servers or to the program runs on a thread of its
// own (Async::run), with COM initialised for that thread; an AppError of the
// work is shown to the user through reportError with the window the work came
// from, any other exception is logged.
//
// Thread rule: a job is copied onto its thread and belongs to it alone; what
// the work shares brings its own locking.
#pragma once

#include <functional>
#include <memory>

#include "CancellationToken.h"
#include "com_base.h"

namespace Didez {

class BackgroundJob {
public:
    // work must not be empty; owner may be null.
    BackgroundJob(std::function<void()> work, HWND owner);

    // The job on its thread (what Async::run calls).
    void operator()(std::shared_ptr<Tavela::Foundation::CancellationToken> token) const;

    // Starts the job on a new thread; the token is cancelled when none could
    // be started (the work then never runs).
    static std::shared_ptr<Tavela::Foundation::CancellationToken> start(BackgroundJob job);

private:
    std::function<void()> m_work;
    HWND m_owner;
};

}  // namespace Didez
