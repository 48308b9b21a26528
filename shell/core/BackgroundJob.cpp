// The background job (see BackgroundJob.h).
#include "BackgroundJob.h"

#include "AppError.h"
#include "Async.h"
#include "ExtensionUi.h"
#include "com_runtime.h"
#include "tvplatform/tv_log.h"

namespace Didez {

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
    if (!job.m_work) {
        auto refused = std::make_shared<Tavela::Foundation::CancellationToken>();
        refused->cancel();
        return refused;
    }
    return Tavela::Foundation::Async::run(std::move(job));
}

}  // namespace Didez
