// The preview record's JSON form (see HtmlPreviewData.h).
#include "HtmlPreviewData.h"

#include "SerializationRegistry.h"
#include "ServiceContainer.h"

namespace Didez {

using Tavela::Foundation::field;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

const FieldList& HtmlPreviewData::schema() {
    static const FieldList list{
        field<HtmlPreviewData>(&HtmlPreviewData::context, JsonAttrib("context", true)),
        field<HtmlPreviewData>(&HtmlPreviewData::html, JsonAttrib("html", true)),
    };
    return list;
}

void registerHtmlPreviewData() {
    using Tavela::Foundation::SerializationRegistry;
    using Tavela::Foundation::ServiceLocator;
    // The registry comes with the file-system services; without them no
    // writer names the type either.
    if (!ServiceLocator::isRegistered<SerializationRegistry>()) return;
    ServiceLocator::resolveNamed<SerializationRegistry>()->registerType<HtmlPreviewData>();
}

}  // namespace Didez
