// The error reporter and the network-error dialog (see ErrorReport.h).
#include "ErrorReport.h"

#include <atomic>
#include <thread>

#include "Account.h"
#include "AuthError.h"
#include "CoreApi.h"
#include "ServiceContainer.h"
#include "com_text.h"
#include "qk/Localisation.h"
#include "tvplatform/tv_log.h"
#include "ui_prompts.h"

namespace Didez {

namespace {

using Tavela::Foundation::ServiceLocator;

// Counts the dialogs on screen, so two dialogs of two threads keep the flag
// up until both are gone.
std::atomic<int> g_networkErrorDialogs{0};

// Shows a box of UTF-8 texts; its answer.
int showBox(HWND owner, const std::string& text, const std::string& caption, UINT style) {
    return MessageBoxW(owner, tvcom::utf8ToUtf16(text).c_str(), tvcom::utf8ToUtf16(caption).c_str(), style);
}

void showNetworkError(const Tavela::Foundation::AuthError& error) {
    if (AuthErrorDlg::isShowing()) return;
    const std::string& accountId = error.accountId();
    if (accountId.empty()) tv_log_err("Authentication error without account id.");
    auto provider = ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>();
    provider->reload();
    // No account has the empty id; an account gone meanwhile shows nothing.
    std::shared_ptr<Tavela::FileSystem::Account> account = provider->getAccount(accountId);
    if (!account) return;
    AuthErrorDlg dialog(account->host, account);
    dialog.run();
}

}  // namespace

void reportError(HWND owner, const Tavela::Foundation::AppError& error) {
    if (const auto* auth = dynamic_cast<const Tavela::Foundation::AuthError*>(&error)) {
        showNetworkError(*auth);
        return;
    }
    if (error.code() == kAccountErrorCode) return;
    // The message is the format's argument, never the format: a "%" in it
    // is shown as it is.
    const std::string message = error.what();
    const std::string text =
        message.empty()
            ? TVLOCAL::format("Tavela Didez couldn't complete the request.")
            : TVLOCAL::format("Tavela Didez couldn't complete the request.\n\nDetails: %s", message.c_str());
    // One button: which closed the box says nothing.
    showBox(owner, text, TVLOCAL::format("Tavela Didez - Error"), MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
}

AuthErrorDlg::AuthErrorDlg(std::string host, std::shared_ptr<Tavela::FileSystem::Account> account)
    : m_host(std::move(host)), m_account(std::move(account)) {}

bool AuthErrorDlg::isShowing() { return g_networkErrorDialogs.load() > 0; }

AuthErrorDlg::Showing::Showing() { ++g_networkErrorDialogs; }

AuthErrorDlg::Showing::~Showing() { --g_networkErrorDialogs; }

int AuthErrorDlg::run() {
    Showing showing;
    const std::string text = TVLOCAL::format("Tavela Didez cannot access %s", m_host.c_str()) + "\n\n" +
                             TVLOCAL::format(
                                 "Check the account settings and passwords. Otherwise, there might be a problem "
                                 "with your network.");
    if (showBox(nullptr, text, TVLOCAL::format("Network Error"), MB_OKCANCEL) != IDOK) return IDCANCEL;
    // "Open Settings": the program shows the account's dialog; the user's
    // thread does not wait for it.
    const std::string accountId = m_account ? m_account->id : std::string();
    std::thread([accountId] {
        try {
            ServiceLocator::resolveNamed<CoreApi>()->showAccountDialog(accountId);
        } catch (const Tavela::Foundation::AppError& e) {
            reportError(nullptr, e);
        } catch (const std::exception& e) {
            tv_log_err("AuthErrorDlg: %s", e.what());
        }
    }).detach();
    return IDOK;
}

}  // namespace Didez
