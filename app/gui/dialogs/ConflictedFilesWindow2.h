// Coregui::ConflictedFilesWindow2: the files of an account's sync task that
// are in conflict. Least form: it keeps the account it shows.
//
// Thread rule: main thread only.
#pragma once

#include <QWidget>

#include <memory>

namespace Core {
class Account;
}

namespace Coregui {

class ConflictedFilesWindow2 : public QWidget {
    Q_OBJECT
public:
    explicit ConflictedFilesWindow2(QWidget* parent = nullptr);

    void setAccount(std::shared_ptr<Core::Account> account);
    std::shared_ptr<Core::Account> account() const { return m_account; }
    // Shows the window, activated and raised.
    void showWindow();

private:
    std::shared_ptr<Core::Account> m_account;
};

}  // namespace Coregui
