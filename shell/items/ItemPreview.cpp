// The preview pane's item operations (see ItemPreview.h).
#include "ItemPreview.h"

#include <exception>
#include <memory>
#include <new>

#include "AppError.h"
#include "CoreApi.h"
#include "ErrorReport.h"
#include "HtmlPreviewData.h"
#include "HtmlPreviewHandler.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "StringStream.h"
#include "com_object.h"
#include "tvplatform/tv_log.h"

namespace Didez {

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

HRESULT previewStream(HWND owner, const std::string& idPath, const std::function<std::string()>& page,
                      CNseFileStream** stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    std::string text;
    try {
        Tavela::Foundation::ServiceLocator::resolveNamed<CoreApi>()->ensureDriveRunning();
        auto data = std::make_shared<HtmlPreviewData>();
        data->context = idPath;
        data->html = page();
        text = Tavela::Foundation::toJsonString(data, false);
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
    try {
        *stream = new StringStream(std::move(text));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace Didez
