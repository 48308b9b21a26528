// The preview pane's item operations (see ItemPreview.h).
#include "ItemPreview.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <exception>
#include <new>

#include "AppError.h"
#include "CoreApi.h"
#include "ErrorReport.h"
#include "HtmlPreviewHandler.h"
#include "ServiceContainer.h"
#include "StringStream.h"
#include "com_object.h"
#include "tvplatform/tv_log.h"

namespace Didez {

// Serves the preview pane in two independent steps: this function makes the handler object, and
// previewStream makes the data for it. previewStream starts the desktop program, calls the page
// builder, wraps the result with previewRecordText and puts it in a stream through makeTextStream.
// C++ exceptions raised on the way are caught in both entry points and become an HRESULT or an
// empty stream.
HRESULT previewHandlerObject(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IPreviewHandler) return E_FAIL;
    try {
        auto handler = tvcom::ComPtr<HtmlPreviewHandler>::adopt(new HtmlPreviewHandler());
        return handler->QueryInterface(riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        tv_log_err("previewHandlerObject: %s", e.what());
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

std::string previewRecordText(const std::string& context, const std::string& html) {
    // The record writer leaves empty texts out; an item without a page must
    // still hand over a record whose page is there, empty.
    QJsonObject record;
    // With no page the text is still {"context":"...","html":""}, which differs from the
    // zero-length text previewStream uses after a failure.
    record.insert(QStringLiteral("context"), QString::fromStdString(context));
    record.insert(QStringLiteral("html"), QString::fromStdString(html));
    return QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
}

CNseFileStream* makeTextStream(const std::string& text) { return new (std::nothrow) StringStream(text); }

// A failed build still answers S_OK, with a stream over an empty text. Only AppErrors are shown to
// the user; other exceptions are just logged.
HRESULT previewStream(HWND owner, const std::string& idPath, const std::function<std::string()>& page,
                      CNseFileStream** stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    std::string text;
    try {
        // This runs before page() is called; if it throws, the page is never built.
        Tavela::Foundation::ServiceLocator::resolveNamed<CoreApi>()->ensureDriveRunning();
        text = previewRecordText(idPath, page());
    } catch (const Tavela::Foundation::AppError& e) {
        reportError(owner, e);
        text.clear();
    } catch (const std::exception& e) {
        tv_log_err("previewStream: %s", e.what());
        text.clear();
    } catch (...) {
        tv_log_err("previewStream: unknown failure");
        text.clear();
    }
    *stream = makeTextStream(text);
    // makeTextStream uses a non-throwing new, so a null stream here means the allocation failed.
    return *stream ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Didez
