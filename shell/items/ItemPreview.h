// The preview pane's roads into a remote item, shared by the item families
// that show a page: the preview handler the item hands out, and the stream
// that carries the item's page to it as a preview record.
//
// Thread rule: plain functions on the thread of the shell's call; the
// objects they make belong to the caller.
#pragma once

#include <functional>
#include <string>

#include "NseItem.h"

namespace Didez {

// A new preview handler for IID_IPreviewHandler; E_FAIL for any other
// interface.
HRESULT previewHandlerObject(REFIID riid, void** ppv);

// The preview record's JSON text: exactly "context" (the id path) and
// "html" (the page), both written also when empty.
std::string previewRecordText(const std::string& context, const std::string& html);

// A stream over the text (owned by the caller); null when it cannot be made.
CNseFileStream* makeTextStream(const std::string& text);

// Starts the desktop program (it serves the preview's requests), builds the
// page and hands out a stream over the record {"context": idPath, "html":
// page}. A failure while building is shown to the user (owner) and gives a
// stream over an empty text; E_OUTOFMEMORY only without any stream.
HRESULT previewStream(HWND owner, const std::string& idPath, const std::function<std::string()>& page,
                      CNseFileStream** stream);

}  // namespace Didez
