// The base of the Node, Shares and Shares2 servers' items (accounts, folders, files): what they share beyond the remote
// item base.
//
// Thread rule: as the remote item base.
#pragma once

#include "BaseItem.h"

namespace Didez {

class NdBaseItem : public BaseItem {
public:
    using BaseItem::BaseItem;
};

}  // namespace Didez
