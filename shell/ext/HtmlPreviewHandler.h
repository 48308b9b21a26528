// Didez::HtmlPreviewHandler: the preview pane's handler for the namespace's
// items. The item's stream holds an HtmlPreviewData record as JSON; the
// handler shows its page in an embedded browser inside the pane's window,
// with scripts, plugins and remote access from the page turned off. The
// browser and the clock of the wait for it are seams: tests give a scripted
// browser and a virtual clock.
//
// Thread rule: every call on the preview host's thread (the application
// object's); the wait for the browser dispatches that thread's pending
// events, so other calls of the host may run inside DoPreview.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

#include "HtmlPreviewData.h"
#include "WebBrowser.h"
#include "com_object.h"
#include "shell_folderifaces.h"
#include "shell_ifaces.h"
#include "ui_window_qt.h"

class QWidget;

struct IInitializeWithStream : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IInitializeWithStream; }
    virtual HRESULT Initialize(IStream* stream, DWORD mode) = 0;
};

// The item form of initialisation; the handler takes its data from the
// stream only.
struct IInitializeWithItem : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IInitializeWithItem; }
    virtual HRESULT Initialize(IUnknown* item, DWORD mode) = 0;
};

// The preview host's frame: keys the handler does not use go back to it.
struct IPreviewHandlerFrame : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IPreviewHandlerFrame; }
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

struct IPreviewHandler : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IPreviewHandler; }
    virtual HRESULT SetWindow(HWND parent, const RECT* rect) = 0;
    virtual HRESULT SetRect(const RECT* rect) = 0;
    virtual HRESULT DoPreview() = 0;
    virtual HRESULT Unload() = 0;
    virtual HRESULT SetFocus() = 0;
    virtual HRESULT QueryFocus(HWND* window) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

namespace Didez {

// Time as the wait for the browser reads it: milliseconds from any start,
// and a pause of the calling thread.
class PreviewClock {
public:
    virtual ~PreviewClock() = default;
    virtual uint64_t ticks() = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
};

class HtmlPreviewHandler final : public tvcom::ComObject<IPreviewHandler, IInitializeWithStream, IInitializeWithItem,
                                                         IOleWindow, IObjectWithSite> {
public:
    using BrowserFactory = std::function<std::unique_ptr<Tavela::Web::WebBrowser>()>;

    static constexpr uint32_t kPollMs = 100;
    static constexpr uint32_t kLoadLimitMs = 3000;
    // Pieces in which the stream is read.
    static constexpr ULONG kReadPiece = 1024;
    // The address the page is shown at: it names nothing to load.
    static constexpr const char* kBlankUrl = "about:blank";

    // Null factory: Qt WebEngine; null clock: the steady clock and a real
    // sleep. The clock must outlive the handler.
    explicit HtmlPreviewHandler(BrowserFactory factory = nullptr, PreviewClock* clock = nullptr);
    ~HtmlPreviewHandler() override;

    // IInitializeWithStream: reads the whole stream as the preview record
    // (none for text that is not a JSON object); always S_OK.
    HRESULT Initialize(IStream* stream, DWORD mode) override;
    // IInitializeWithItem: nothing to take from an item.
    HRESULT Initialize(IUnknown* item, DWORD mode) override;

    HRESULT SetWindow(HWND parent, const RECT* rect) override;
    HRESULT SetRect(const RECT* rect) override;
    // E_UNEXPECTED without a page or while one is shown; E_ABORT when the
    // blank page did not finish within kLoadLimitMs.
    HRESULT DoPreview() override;
    HRESULT Unload() override;
    HRESULT SetFocus() override;
    HRESULT QueryFocus(HWND* window) override;
    HRESULT TranslateAccelerator(MSG* message) override;

    // IOleWindow: the pane's window while a page is shown, else E_FAIL.
    HRESULT GetWindow(HWND* hwnd) override;

    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(REFIID riid, void** ppv) override;

    // What was read from the stream; null when it held no JSON object.
    std::shared_ptr<HtmlPreviewData> previewData() const { return m_previewData; }
    // The browser showing the page, null while none is.
    Tavela::Web::WebBrowser* browser() const { return m_browser.get(); }
    // The window the browser sits in, null while none.
    HWND hostWindow() const { return m_hostWindow; }
    QWidget* hostWidget() const { return m_hostWidget; }

private:
    HRESULT show();
    HRESULT waitForReadyState(uint32_t limitMs);
    void placeHost();

    BrowserFactory m_factory;
    PreviewClock* m_clock;
    std::unique_ptr<PreviewClock> m_ownClock;
    tvcom::ComPtr<IUnknown> m_site;
    tvcom::ComPtr<IStream> m_stream;
    HWND m_parentWindow = nullptr;
    RECT m_previewRect{};
    HWND m_hostWindow = nullptr;
    QPointer<QWidget> m_hostWidget;
    std::unique_ptr<Tavela::Web::WebBrowser> m_browser;
    std::shared_ptr<HtmlPreviewData> m_previewData;
};

}  // namespace Didez
