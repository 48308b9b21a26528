// The error reporter (see ErrorReport.h).
#include "ErrorReport.h"

#include "Account.h"
#include "AuthError.h"
#include "ServiceContainer.h"
#include "com_text.h"
#include "qk/Localisation.h"
#include "tvplatform/tv_log.h"
#include "ui_prompts.h"

namespace Didez {

namespace {

using Tavela::Foundation::ServiceLocator;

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

}  // namespace Didez
