// The two item operations behind the preview pane, the same for every item
// with a preview page: the preview handler the shell asks the item for,
// and the stream that carries the item's page to it as a preview record.
//
// Thread rule: on the thread of the shell's call.
#pragma once

#include <functional>
#include <string>

#include "NseItem.h"

namespace Didez {

// A new preview handler for IID_IPreviewHandler; E_FAIL for any other
// interface.
HRESULT previewHandlerObject(REFIID riid, void** ppv);

// Starts the desktop program (it serves the preview's requests), builds the
// page and hands out a stream over the record {"context": idPath, "html":
// page}. A failure while building is shown to the user (owner) and gives a
// stream over an empty text; E_OUTOFMEMORY only without any stream.
HRESULT previewStream(HWND owner, const std::string& idPath, const std::function<std::string()>& page,
                      CNseFileStream** stream);

}  // namespace Didez
