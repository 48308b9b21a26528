// The account manager's user-visible texts: English keys of the localised
// message lookup, filled printf-style ("%s") with UTF-8 arguments.
#pragma once

#include <QString>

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

}  // namespace AccountTexts
}  // namespace Core
