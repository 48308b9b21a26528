// The message boxes of the lock commands and of opening a remote file,
// worded through the localised-text lookup.
//
// Thread rule: shown modally on the calling thread.
#pragma once

#include "com_base.h"

namespace Didez {

// "Discard Changes": whether the user answered Yes.
bool confirmDiscard(HWND owner);
// "Error": the local copy of a checked-out file is still arriving.
void showDownloadIncomplete();

}  // namespace Didez
