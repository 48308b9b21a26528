// The account manager's user-visible texts: English keys of the localised
// message lookup, filled printf-style ("%s") with UTF-8 arguments.
#pragma once

#include <QString>

#include "model/CoreServices.h"
#include "qk/Localisation.h"

namespace Core {
namespace AccountTexts {

inline QString localised(const char* key) {
    return QString::fromStdString(TVLOCAL::format("%s", TVLOCAL::localisation_table_instance().lookup(key).c_str()));
}
inline QString localised(const char* key, const QString& first) {
    return QString::fromStdString(TVLOCAL::format(key, first.toUtf8().constData()));
}
inline QString localised(const char* key, const QString& first, const QString& second) {
    return QString::fromStdString(TVLOCAL::format(key, first.toUtf8().constData(), second.toUtf8().constData()));
}

// The code of an error that carries signOnRefusal's text (the server's
// "not authorised" status, as the request would have met without a token).
constexpr int kSignOnRefused = 401;

// What the user is told where a signed-on account's sign-on gave no token:
// the account check's words, with the sign-on library's reason for the
// calling thread's last refused call when it gave one. On the thread that
// made the call.
inline QString signOnRefusal(const QString& accountName, const QString& accountId) {
    return withSignOnReason(localised("Account name(%s) id(%s) has empty authentication token", accountName, accountId),
                            getSsoAdapter()->lastRefusal());
}

}  // namespace AccountTexts
}  // namespace Core
