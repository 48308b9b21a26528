/* The walk over the file manager's open windows that the extension and the
 * namespace framework share: from the last window to the first, each
 * window's application object, service provider and top-level browser. */
#ifndef TV_SHELL_WINDOWS_H
#define TV_SHELL_WINDOWS_H

#include "com_ids.h"
#include "com_object.h"
#include "shell_ifaces.h"
#include "shell_prop.h"

namespace tvshell {

/* visit(app, provider, browser) answers S_OK to end the walk there, S_FALSE
 * to go on, or a failure that ends the walk with it. The walk answers S_OK
 * when a visit ended it, S_FALSE when it ran out of windows or a window's
 * object could not be fetched, or the first failure of the collection, of a
 * window's interfaces or of a visit. */
template <class Visit>
HRESULT walkShellWindows(Visit visit) {
    tvcom::ComPtr<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, windows.putVoid());
    if (FAILED(hr)) return hr;
    LONG count = 0;
    hr = windows->get_Count(&count);
    if (FAILED(hr)) return hr;
    for (LONG i = count - 1; i >= 0; --i) {
        VARIANT index;
        InitVariantFromInt32(i, &index);
        tvcom::ComPtr<IDispatch> entry;
        hr = windows->Item(index, entry.put());
        if (FAILED(hr) || !entry) return S_FALSE;
        tvcom::ComPtr<IWebBrowserApp> app;
        hr = entry->QueryInterface(IID_IWebBrowserApp, app.putVoid());
        if (FAILED(hr)) return hr;
        tvcom::ComPtr<IServiceProvider> provider;
        hr = app->QueryInterface(IID_IServiceProvider, provider.putVoid());
        if (FAILED(hr)) return hr;
        tvcom::ComPtr<IShellBrowser> browser;
        hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid());
        if (FAILED(hr)) return hr;
        hr = visit(app, provider, browser);
        if (hr != S_FALSE) return hr;
    }
    return S_FALSE;
}

}  // namespace tvshell

#endif
