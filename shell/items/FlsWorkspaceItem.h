// A workspace of a Files account (Didez::FlsWorkspaceItem), named by its
// 12-byte number id under the account item.
//
// Thread rule: as the remote item base.
#pragma once

#include "FlsBaseItem.h"

namespace Didez {

class FlsWorkspaceItem : public FlsBaseItem {
public:
    using FlsBaseItem::FlsBaseItem;

    BYTE GetItemType() override;
};

}  // namespace Didez
