// The two namespaces of the inbox feeds as Qt strings: Atom, and the
// package namespace of the recipient elements. Both come from the
// package-exchange client's constants; nothing here defines its own.
#pragma once

#include <QString>

#include "frameworks/api/crateo/CrateoConstants.h"

namespace Qk {
namespace Syndication {

inline QString atomNamespace() { return QString::fromStdString(Tavela::Crateo::V2::kAtomNamespace); }
inline QString packageNamespace() { return QString::fromStdString(Tavela::Crateo::V2::kPackageNamespace); }

}  // namespace Syndication
}  // namespace Qk
