// Opening remote files from a file dialog (see BaseItem.h).
#include "BaseItem.h"

#include "Future.h"

namespace Didez {

bool BaseItem::checkOut() { return false; }

std::string BaseItem::waitForFuture(Tavela::Foundation::Future<std::string>&, const std::string&) {
    return std::string();
}

}  // namespace Didez
