// The preview handler and stream of the remote items (see ItemPreview.h).
#include "ItemPreview.h"

#include <memory>
#include <new>

#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "HtmlPreviewHandler.h"
#include "StringStream.h"
#include "com_ids.h"

namespace Didez {

HRESULT createPreviewHandler(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IPreviewHandler) return E_FAIL;
    auto* handler = new (std::nothrow) HtmlPreviewHandler();
    if (!handler) return E_OUTOFMEMORY;
    const HRESULT hr = handler->QueryInterface(riid, ppv);
    handler->Release();
    return hr;
}

std::string previewRecordText(const std::string& context, const std::string& html) {
    // The record writer leaves empty texts out; an item without a page must
    // still hand over a record whose page is there, empty.
    QJsonObject record;
    record.insert(QStringLiteral("context"), QString::fromStdString(context));
    record.insert(QStringLiteral("html"), QString::fromStdString(html));
    return QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
}

CNseFileStream* makeTextStream(const std::string& text) { return new (std::nothrow) StringStream(text); }

}  // namespace Didez
