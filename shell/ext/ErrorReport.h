// The extension's one road for telling the user that an operation failed
// (reportError); refused sign-ons open the network-error dialog
// (AuthErrorDlg.h).
//
// Thread rule: any thread may report; each box or dialog is modal to the
// thread that shows it. The network-error flag is process-wide and atomic.
#pragma once

#include <exception>

#include "AppError.h"
#include "AuthErrorDlg.h"
#include "com_base.h"
#include "tvplatform/tv_log.h"

namespace Didez {

// Errors of this code are about missing or unusable accounts: never shown.
constexpr int kAccountErrorCode = 1000;

// Tells the user about the error and returns when the user has closed what
// was shown: the network-error dialog for an authentication refusal of a
// known account (nothing while such a dialog is open), nothing for code
// 1000, otherwise a warning box owned by owner (which may be null).
void reportError(HWND owner, const Tavela::Foundation::AppError& error);

// Runs a COM method's body so that nothing escapes it: an AppError is
// logged and shown (owned by owner), anything else logged; both answer
// E_FAIL. where names the method in the log.
template <class Body>
HRESULT reportedCall(const char* where, HWND owner, Body&& body) noexcept {
    try {
        return body();
    } catch (const Tavela::Foundation::AppError& e) {
        tv_log_err("%s: %s", where, e.what());
        reportError(owner, e);
    } catch (const std::exception& e) {
        tv_log_err("%s: %s", where, e.what());
    } catch (...) {
        tv_log_err("%s: unknown exception", where);
    }
    return E_FAIL;
}

}  // namespace Didez
