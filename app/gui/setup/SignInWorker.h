// Coregui::startSignIn: one sign-in through the sign-on adapter on a worker
// thread of its own. The sign-on library opens its window on the GUI thread
// and waits there while the user signs in; the provider's answers (the token
// exchange, the user lookup) are waited for on the worker, so the GUI thread
// keeps serving its windows the whole time.
//
// Thread rule: started on the GUI thread; done runs there, queued, and only
// while receiver lives.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "model/CoreServices.h"

namespace Coregui {

// Where the account signs in.
struct SignInTarget {
    QString url;
    int hostType = 0;
};

// target runs first on the worker and may throw Core::Exception (a host
// that does not answer); done gets the token, empty when there is none, and
// the reason the user is told then.
void startSignIn(std::shared_ptr<Core::ISsoAdapter> adapter, const QString& accountId,
                 std::function<SignInTarget()> target, QObject* receiver,
                 std::function<void(const QString& token, const QString& reason)> done);

}  // namespace Coregui
