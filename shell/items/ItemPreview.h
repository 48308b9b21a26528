// The preview pane's two roads into a remote item, shared by the item
// families that show a page: the preview handler the item hands out, and
// the stream that carries the item's page to it.
//
// Thread rule: plain functions; the objects they make belong to the caller.
#pragma once

#include <string>

#include "NseTypes.h"

class CNseFileStream;

namespace Didez {

// A new preview handler asked for the interface; E_FAIL for any interface
// but IID_IPreviewHandler.
HRESULT createPreviewHandler(REFIID riid, void** ppv);

// The preview record's JSON text: exactly "context" (the id path) and
// "html" (the page), both written also when empty.
std::string previewRecordText(const std::string& context, const std::string& html);

// A stream over the text (owned by the caller); null when it cannot be made.
CNseFileStream* makeTextStream(const std::string& text);

}  // namespace Didez
