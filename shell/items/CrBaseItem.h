// The base of the package-exchange accounts' items (accounts, boxes, packages, files): what they share beyond the
// remote item base.
//
// Thread rule: as the remote item base.
#pragma once

#include "BaseItem.h"

namespace Didez {

class CrBaseItem : public BaseItem {
public:
    using BaseItem::BaseItem;
};

}  // namespace Didez
