// Removing a registered account the way the Accounts pane does: refused
// while one of its files is checked out, asked first, then its inbox, sync
// task and transfers are stopped before the account manager lets it go.
//
// Thread rule: GUI thread only.
#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace Core {
class Account;
}

namespace Coregui {

enum class RemovalOutcome {
    Removed,          // stopped and removed
    FilesCheckedOut,  // refused with the checked-out text shown
    Declined,         // the user said No
};

// The question's parent is `parent`.
RemovalOutcome removeAccountAfterChecks(const std::shared_ptr<Core::Account>& account, QWidget* parent);
// Whether a file lock of the registered lock manager belongs to the account
// id; false without a lock manager.
bool hasCheckedOutFiles(const QString& accountId);

}  // namespace Coregui
