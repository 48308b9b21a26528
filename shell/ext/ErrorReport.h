// The extension's one road for telling the user that an operation failed
// (reportError), and the network-error dialog it opens for refused
// sign-ons (Didez::AuthErrorDlg, in the least form the reporter needs:
// the account's host as headline, "Open Settings" asks the desktop program
// to show that account's dialog).
//
// Thread rule: any thread may report; each box or dialog is modal to the
// thread that shows it. The network-error flag is process-wide and atomic.
#pragma once

#include <memory>
#include <string>

#include "AppError.h"
#include "com_base.h"

namespace Tavela {
namespace FileSystem {
struct Account;
}
}  // namespace Tavela

namespace Didez {

// Errors of this code are about missing or unusable accounts: never shown.
constexpr int kAccountErrorCode = 1000;

// Tells the user about the error and returns when the user has closed what
// was shown: the network-error dialog for an authentication refusal of a
// known account (nothing while such a dialog is open), nothing for code
// 1000, otherwise a warning box owned by owner (which may be null).
void reportError(HWND owner, const Tavela::Foundation::AppError& error);

class AuthErrorDlg {
public:
    AuthErrorDlg(std::string host, std::shared_ptr<Tavela::FileSystem::Account> account);
    AuthErrorDlg(const AuthErrorDlg&) = delete;
    AuthErrorDlg& operator=(const AuthErrorDlg&) = delete;

    // Shows the dialog modally; the network-error flag is set while it
    // shows. IDOK ("Open Settings", which has started the account's
    // dialog in the desktop program) or IDCANCEL.
    int run();

    const std::string& host() const { return m_host; }
    const std::shared_ptr<Tavela::FileSystem::Account>& account() const { return m_account; }

    // The network-error flag: whether such a dialog is on screen.
    static bool isShowing();

    // Holds the flag up for its lifetime, as a dialog on screen does.
    class Showing {
    public:
        Showing();
        ~Showing();
        Showing(const Showing&) = delete;
        Showing& operator=(const Showing&) = delete;
    };

private:
    std::string m_host;
    std::shared_ptr<Tavela::FileSystem::Account> m_account;
};

}  // namespace Didez
