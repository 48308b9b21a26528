// How the sync side's log lines name an object: its address in hexadecimal,
// at least four digits wide.
#pragma once

#include <QString>

namespace tavelamirra {

inline QString logAddress(const void* pointer) {
    return QStringLiteral("%1").arg(reinterpret_cast<quintptr>(pointer), 4, 16);
}

}  // namespace tavelamirra
