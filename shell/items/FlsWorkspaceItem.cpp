// A Files workspace (see FlsWorkspaceItem.h).
#include "FlsWorkspaceItem.h"

#include "ItemIds.h"

namespace Didez {

BYTE FlsWorkspaceItem::GetItemType() { return kKindWorkspace; }

}  // namespace Didez
