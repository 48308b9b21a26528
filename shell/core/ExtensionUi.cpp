// The recording user-interface services (see ExtensionUi.h).
#include "ExtensionUi.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

// Errors of this code are the user's own cancellations: nothing to show.
constexpr int kSilentErrorCode = 1000;

struct Records {
    std::mutex mutex;
    std::vector<ReportedError> errors;
    std::deque<DownloadDlg::Answer> answers;
    std::vector<std::string> shownFolders;
};

Records& records() {
    static Records r;
    return r;
}

}  // namespace

void reportError(HWND owner, const Tavela::Foundation::AppError& error) {
    if (error.code() == kSilentErrorCode) return;
    tv_log_err("Tavela Didez - Error: %s", error.what());
    Records& r = records();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.errors.push_back({owner, error.code(), error.what()});
}

std::vector<ReportedError> reportedErrors() {
    Records& r = records();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.errors;
}

void clearReportedErrors() {
    Records& r = records();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.errors.clear();
}

void HttpSecurityHandler::reloadHostProfiles(const std::map<std::string, bool>& profiles) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_profiles = profiles;
}

std::map<std::string, bool> HttpSecurityHandler::hostProfiles() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_profiles;
}

void DownloadDlg::scriptAnswer(const Answer& answer) {
    Records& r = records();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.answers.push_back(answer);
}

std::vector<std::string> DownloadDlg::shownFolders() {
    Records& r = records();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.shownFolders;
}

void DownloadDlg::clearScript() {
    Records& r = records();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.answers.clear();
    r.shownFolders.clear();
}

void DownloadDlg::setFolder(const std::string& folder) {
    m_folder = folder;
    std::replace(m_folder.begin(), m_folder.end(), '/', '\\');
}

std::string DownloadDlg::show() {
    Records& r = records();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.shownFolders.push_back(m_folder);
    if (r.answers.empty()) return {};
    const Answer answer = r.answers.front();
    r.answers.pop_front();
    m_askEveryTime = answer.askEveryTime;
    return answer.folder;
}

}  // namespace Didez
