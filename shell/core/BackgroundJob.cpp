// The background job (see BackgroundJob.h).
#include "BackgroundJob.h"

#include <atomic>
#include <list>
#include <mutex>

#include "AppError.h"
#include "ExtensionUi.h"
#include "com_runtime.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

// One started job: its thread, and what the thread owns until the job
// returns.
struct Started {
    tv_thread thread{};
    BackgroundJob job;
    std::shared_ptr<Tavela::Foundation::CancellationToken> token;
    std::atomic<bool> ended{false};
    Started(BackgroundJob j, std::shared_ptr<Tavela::Foundation::CancellationToken> t)
        : job(std::move(j)), token(std::move(t)) {}
};

// The jobs whose threads are not joined yet, in start order.
struct Jobs {
    std::mutex mutex;
    std::list<Started> started;
    // The module goes (its statics with it): threads whose jobs ended are
    // joined; a job still running keeps its record, which its thread uses.
    ~Jobs();
};
Jobs& jobs() {
    static Jobs all;
    return all;
}

std::atomic<BackgroundJob::ThreadCreate> g_create{nullptr};

void* entry(void* arg) {
    auto* started = static_cast<Started*>(arg);
    // The job catches what its work throws.
    started->job(started->token);
    started->ended = true;
    return nullptr;
}

void join(Started& started) {
    TV_IGNORE_RESULT(tv_thread_join(&started.thread), "a record that started is joined once, here");
}

// Joins and forgets the ended jobs of the list; the caller holds its lock.
void joinEnded(std::list<Started>& started) {
    for (auto it = started.begin(); it != started.end();) {
        if (!it->ended) {
            ++it;
            continue;
        }
        join(*it);
        it = started.erase(it);
    }
}

Jobs::~Jobs() {
    std::lock_guard<std::mutex> guard(mutex);
    joinEnded(started);
    if (started.empty()) return;
    // Moved node by node, so each record stays where its thread finds it,
    // and never freed.
    auto* running = new std::list<Started>();
    running->splice(running->end(), started);
}

}  // namespace

BackgroundJob::BackgroundJob(std::function<void()> work, HWND owner) : m_work(std::move(work)), m_owner(owner) {}

void BackgroundJob::operator()(std::shared_ptr<Tavela::Foundation::CancellationToken>) const {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) tv_log_err("ShowLongRunningDlg() - CoInitialize failed: %x", static_cast<unsigned>(hr));
    try {
        m_work();
    } catch (const Tavela::Foundation::AppError& e) {
        reportErrorToUser(m_owner, e);
    } catch (const std::exception& e) {
        tv_log_err("BackgroundJob - the work failed: %s", e.what());
    } catch (...) {
        tv_log_err("BackgroundJob - the work failed: %s", "unknown exception");
    }
    if (SUCCEEDED(hr)) CoUninitialize();
}

std::shared_ptr<Tavela::Foundation::CancellationToken> BackgroundJob::start(BackgroundJob job) {
    auto token = std::make_shared<Tavela::Foundation::CancellationToken>();
    if (!job.m_work) {
        token->cancel();
        return token;
    }
    ThreadCreate create = g_create.load();
    if (!create) create = tv_thread_create;
    Jobs& all = jobs();
    std::lock_guard<std::mutex> guard(all.mutex);
    // Threads whose jobs have ended are joined as new ones start, so the
    // list holds only what may still run.
    joinEnded(all.started);
    all.started.emplace_back(std::move(job), token);
    Started& started = all.started.back();
    if (create(&started.thread, entry, &started) != TV_OK) {
        tv_log_err("BackgroundJob - Failed to spawn thread");
        all.started.pop_back();
        token->cancel();
    }
    return token;
}

void BackgroundJob::waitAll() {
    Jobs& all = jobs();
    // A job may start another before it ends: waited for in the next turn.
    for (;;) {
        std::list<Started> running;
        {
            std::lock_guard<std::mutex> guard(all.mutex);
            running.swap(all.started);
        }
        if (running.empty()) return;
        for (Started& started : running) join(started);
    }
}

void BackgroundJob::setThreadCreate(ThreadCreate create) { g_create = create; }

}  // namespace Didez
