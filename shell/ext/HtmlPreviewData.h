// Didez::HtmlPreviewData: what an item hands the preview handler through
// its stream, as JSON: the id path of the item ("context", carried along)
// and the complete page to show ("html"). A plain value; one owner at a time.
#pragma once

#include <string>

#include "Attribute.h"
#include "TypeName.h"

namespace Didez {

struct HtmlPreviewData {
    TAVELA_JSON_RECORD(HtmlPreviewData)
    std::string context;
    std::string html;
};

// Registers the record under its type name with the process's registry
// (when there is one), so that a "__type__" naming it is known to readers.
void registerHtmlPreviewData();

}  // namespace Didez

TAVELA_STRUCT_NAME(Didez::HtmlPreviewData)
