// The two namespaces of the inbox feeds as Qt strings: Atom, and the
// package namespace of the recipient elements. Both come from the
// package-exchange client's constants; nothing here defines its own.
#pragma once

#include <QString>

#include "frameworks/api/crateo/CrateoConstants.h"

namespace Qk {
namespace Syndication {

// Converted once: the model compares against them for every element.
inline const QString& atomNamespace() {
    static const QString ns = QString::fromStdString(Tavela::Crateo::V2::kAtomNamespace);
    return ns;
}
inline const QString& packageNamespace() {
    static const QString ns = QString::fromStdString(Tavela::Crateo::V2::kPackageNamespace);
    return ns;
}

}  // namespace Syndication
}  // namespace Qk
