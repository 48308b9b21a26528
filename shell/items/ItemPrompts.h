// The message boxes of the remote items' tree changes, each owned by the
// folder's window and worded through the localised-text lookup.
//
// Thread rule: shown modally on the calling thread.
#pragma once

#include <cstddef>

#include "com_base.h"

namespace Didez {

// "Delete Files": the singular question for fewer than two names, else the
// plural. True only when the user answers Yes.
bool confirmDeleteFiles(HWND owner, size_t count);
// "Rename Error": the destination already holds that name.
void showRenameConflict(HWND owner);

}  // namespace Didez
