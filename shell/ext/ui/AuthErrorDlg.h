// "Network Error" (Didez::AuthErrorDlg): the dialog the error reporter shows
// when an account's server refused the user's sign-on. Its head line names
// the account's host; "Open Settings" asks the desktop program to show that
// account's dialog (from a thread of its own, so the dialog closes at once),
// "Cancel" sends nothing. A real dialog of widgets laid out as the
// extension's dialog 115, each control's object name its id.
//
// The modal run is a seam: tests install a runner that drives the shown
// dialog instead of a user.
//
// Thread rule: the thread that reports the error, with a QApplication made
// first; one dialog object serves one run. The on-screen flag is
// process-wide and atomic.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>

namespace Tavela {
namespace FileSystem {
struct Account;
}
}  // namespace Tavela

namespace Didez {

class AuthErrorDlg {
public:
    // The controls of dialog 115.
    static constexpr int kDialogId = 115;
    static constexpr int kOpenSettingsButton = 1;  // IDOK
    static constexpr int kCancelButton = 2;        // IDCANCEL
    static constexpr int kAdviceText = 1021;
    static constexpr int kHeadline = 2004;

    // Drives a shown dialog instead of a user; the run ends when it returns
    // (as cancelled unless a button closed the dialog).
    using ModalRunner = std::function<void(QDialog* shown)>;
    // Null restores the user's runs.
    static void setModalRunner(ModalRunner runner);

    AuthErrorDlg(std::string host, std::shared_ptr<Tavela::FileSystem::Account> account);
    AuthErrorDlg(const AuthErrorDlg&) = delete;
    AuthErrorDlg& operator=(const AuthErrorDlg&) = delete;

    // Shows the dialog modally with no owner; the on-screen flag is up while
    // it shows. 1 after "Open Settings" (the program's account dialog has
    // been asked for), 2 after "Cancel", and 2 when no dialog can be made
    // (no QApplication in the process: logged).
    int run();

    const std::string& host() const { return m_host; }
    const std::shared_ptr<Tavela::FileSystem::Account>& account() const { return m_account; }

    // The on-screen flag: whether such a dialog is showing.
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
    // Asks the program for the account's dialog without waiting for it.
    void openSettings() const;

    std::string m_host;
    std::shared_ptr<Tavela::FileSystem::Account> m_account;
};

// The dialog's widget (public for the tests that drive it).
class AuthErrorDialogWidget : public QDialog {
    Q_OBJECT
public:
    AuthErrorDialogWidget(const std::string& host, QWidget* parent);
};

}  // namespace Didez
