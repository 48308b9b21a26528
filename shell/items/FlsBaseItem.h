// The base of the Files accounts' items (accounts, workspaces and what lies in them): what they share beyond the remote
// item base.
//
// Thread rule: as the remote item base.
#pragma once

#include "BaseItem.h"

namespace Didez {

class FlsBaseItem : public BaseItem {
public:
    using BaseItem::BaseItem;
};

}  // namespace Didez
