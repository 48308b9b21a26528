// The preview pane's handler (see HtmlPreviewHandler.h).
#include "HtmlPreviewHandler.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <exception>
#include <string>

#include "AppError.h"
#include "ErrorReport.h"
#include "SerializationRegistry.h"
#include "WebBrowserFactory.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

// The clock used when the constructor gets none. It reads a steady clock, so a change of the
// system time neither shortens nor stretches the wait in waitForReadyState.
class SteadyClock final : public PreviewClock {
public:
    uint64_t ticks() override {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    // The engine works through this thread's event loop: the pause runs it
    // rather than blocking the thread.
    void sleep(uint32_t milliseconds) override {
        // Without an application object there is no event loop to run, so the thread simply
        // sleeps.
        if (!QCoreApplication::instance()) {
            QThread::msleep(milliseconds);
            return;
        }
        QEventLoop pause;
        // Armed before exec, but it can fire only once the loop runs, so the quit cannot be lost.
        QTimer::singleShot(static_cast<int>(milliseconds), &pause, &QEventLoop::quit);
        // User input is held back during the pause and delivered later; timers, paint and the
        // engine's own events still run.
        pause.exec(QEventLoop::ExcludeUserInputEvents);
    }
};

// Collects the stream piece by piece until Read answers something other than S_OK. A 2500-byte
// stream that ends with S_FALSE arrives as 1024, 1024 and 452 bytes. The bytes are appended before
// the result is tested, or the last piece would be lost.
std::string readAll(IStream* stream) {
    std::string text;
    char piece[HtmlPreviewHandler::kReadPiece];
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(piece, sizeof piece, &read);
        // A stream may hand over its last bytes with S_FALSE.
        text.append(piece, read);
        if (hr != S_OK) return text;
    }
}

}  // namespace

HtmlPreviewHandler::HtmlPreviewHandler(BrowserFactory factory, PreviewClock* clock)
    : m_factory(std::move(factory)), m_clock(clock) {
    if (!m_factory) m_factory = [] { return Tavela::Web::createWebBrowser(); };
    if (!m_clock) {
        // m_ownClock exists only to own the default; the wait goes through m_clock, which for a
        // caller's clock is a plain pointer that is not deleted here.
        m_ownClock = std::make_unique<SteadyClock>();
        m_clock = m_ownClock.get();
    }
    // Done before a stream can be read, so that a type name in its JSON is already known.
    registerHtmlPreviewData();
}

HtmlPreviewHandler::~HtmlPreviewHandler() { TV_IGNORE_RESULT(Unload(), "Unload always succeeds"); }

// Initialisation itself does not fail: a parse error is reported, m_previewData keeps its former
// value, and with no record DoPreview later answers E_UNEXPECTED.
HRESULT HtmlPreviewHandler::Initialize(IStream* stream, DWORD) {
    if (!stream) return S_OK;
    try {
        m_previewData = Tavela::Foundation::fromJsonString<HtmlPreviewData>(readAll(stream));
    } catch (const Tavela::Foundation::AppError& e) {
        reportError(nullptr, e);
    } catch (const std::exception& e) {
        // Whatever a reader throws stays inside the handler.
        reportError(nullptr, Tavela::Foundation::AppError(0, e.what()));
    }
    m_stream = tvcom::ComPtr<IStream>(stream);
    return S_OK;
}

HRESULT HtmlPreviewHandler::Initialize(IUnknown*, DWORD) { return S_OK; }

// Turns the stored rectangle into position and size: left 10 and right 210 give a width of 200.
// Before DoPreview there is no widget and nothing happens; show() calls this again once there is
// one.
void HtmlPreviewHandler::placeHost() {
    if (!m_hostWidget) return;
    m_hostWidget->setGeometry(m_previewRect.left, m_previewRect.top, m_previewRect.right - m_previewRect.left,
                              m_previewRect.bottom - m_previewRect.top);
    m_hostWidget->update();
}

// Before DoPreview this only records the pane; while a page is shown it also moves the live
// widget. A null rectangle keeps the last one.
HRESULT HtmlPreviewHandler::SetWindow(HWND parent, const RECT* rect) {
    m_parentWindow = parent;
    if (rect) m_previewRect = *rect;
    if (m_hostWidget) {
        QWidget* parentWidget = tvui::widgetOf(parent);
        if (parentWidget != m_hostWidget->parentWidget()) m_hostWidget->setParent(parentWidget);
        placeHost();
        // Needed after setParent, which hides a widget even when it was visible.
        m_hostWidget->show();
    }
    return S_OK;
}

HRESULT HtmlPreviewHandler::SetRect(const RECT* rect) {
    if (rect) m_previewRect = *rect;
    placeHost();
    return S_OK;
}

// Turns exceptions from show() into E_FAIL, since they must not cross the COM interface. The codes
// show() returns itself pass through unchanged.
HRESULT HtmlPreviewHandler::DoPreview() {
    try {
        return show();
    } catch (const Tavela::Foundation::AppError& e) {
        reportError(nullptr, e);
    } catch (const std::exception& e) {
        reportError(nullptr, Tavela::Foundation::AppError(0, e.what()));
    }
    return E_FAIL;
}

HRESULT HtmlPreviewHandler::show() {
    if (!m_previewData || m_previewData->html.empty()) {
        tv_log_err("HtmlPreviewHandler::DoPreview called before data loaded");
        return E_UNEXPECTED;
    }
    // Also stops a second DoPreview that arrives while the first is still waiting for the browser.
    // Only Unload clears m_hostWindow, so after a failure past this point with the window made,
    // Unload has to come before the next attempt.
    if (m_hostWindow || !IsWindow(m_parentWindow)) return E_UNEXPECTED;

    // The pane's own widget when it has one; a window without widgets
    // (a host drawing elsewhere) gets a free-standing one.
    auto* host = new QWidget(tvui::widgetOf(m_parentWindow));
    // Recorded before the window is checked, so Unload can still delete the widget when no window
    // comes back.
    m_hostWidget = host;
    m_hostWindow = tvui::windowOf(host, m_parentWindow);
    if (!m_hostWindow) return E_FAIL;
    host->setAttribute(Qt::WA_ShowWithoutActivating);
    placeHost();
    host->show();

    m_browser = m_factory();
    if (!m_browser) return E_UNEXPECTED;
    // Has to precede any loading, so that the page is never shown with active content on.
    m_browser->disableActiveContent();
    // A browser without a widget is allowed; the page is then loaded with nothing to lay out.
    if (QWidget* view = m_browser->widget()) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->show();
    }

    const QUrl blank(QString::fromLatin1(kBlankUrl));
    m_browser->navigate(blank, 0, QByteArray(), {});
    // Events run in here, and an Unload among them deletes the host widget, so the local pointers
    // must not be used afterwards. S_OK means m_browser was still there after the last events.
    const HRESULT ready = waitForReadyState(kLoadLimitMs);
    if (ready != S_OK) return ready;
    // The page comes from memory; its base names nothing that could load.
    m_browser->loadDocument(QByteArray::fromStdString(m_previewData->html), blank);
    return S_OK;
}

// Polls until the browser was complete before a pause and the limit still holds after it. If time
// passes only in the pauses, 30 of them make 3000 ms, which is not over the limit; the 31st makes
// 3100 and gives E_ABORT.
HRESULT HtmlPreviewHandler::waitForReadyState(uint32_t limitMs) {
    if (!m_browser) return E_POINTER;
    const uint64_t start = m_clock->ticks();
    // The state is read before the pause, so the wait lasts one poll at least.
    for (;;) {
        const bool complete = m_browser->readyState() == Tavela::Web::WebBrowser::ReadyState::Complete;
        m_clock->sleep(kPollMs);
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        // The browser may have gone while events ran (an Unload of the host).
        if (!m_browser) return E_ABORT;
        // Tested before the completed state, so a page that finishes too late still counts as
        // aborted.
        if (m_clock->ticks() - start > limitMs) return E_ABORT;
        if (complete) return S_OK;
    }
}

// Can be called repeatedly, as each step does nothing once its object is gone. The record, pane
// and rectangle are kept, so DoPreview can show the page again.
HRESULT HtmlPreviewHandler::Unload() {
    // The browser goes first because its view sits inside the host widget.
    m_browser.reset();
    if (m_hostWindow) DestroyWindow(m_hostWindow);
    m_hostWindow = nullptr;
    // The QPointer is null if the widget has already been deleted, for example with its parent,
    // and deleting null does nothing.
    delete m_hostWidget.data();
    return S_OK;
}

HRESULT HtmlPreviewHandler::SetFocus() {
    if (m_hostWidget) m_hostWidget->setFocus();
    return S_OK;
}

// Looks at the focus of the whole application, not just the preview; with no focused widget the
// answer is a null window and S_OK.
HRESULT HtmlPreviewHandler::QueryFocus(HWND* window) {
    if (!window) return E_POINTER;
    QWidget* focused = QApplication::instance() ? QApplication::focusWidget() : nullptr;
    *window = focused ? tvui::windowOf(focused) : nullptr;
    return S_OK;
}

HRESULT HtmlPreviewHandler::TranslateAccelerator(MSG* message) {
    if (!m_hostWindow) return E_FAIL;
    // The browser widget takes its own keys through the toolkit; what is
    // offered here goes on to the host's frame.
    tvcom::ComPtr<IPreviewHandlerFrame> frame;
    // Without a site that offers the frame interface the key is reported as not handled.
    if (!m_site || m_site.as(&frame) != S_OK || !frame) return S_FALSE;
    return frame->TranslateAccelerator(message);
}

HRESULT HtmlPreviewHandler::GetWindow(HWND* hwnd) {
    if (!hwnd) return E_POINTER;
    *hwnd = nullptr;
    if (!m_hostWindow) return E_FAIL;
    *hwnd = m_parentWindow;
    return S_OK;
}

HRESULT HtmlPreviewHandler::SetSite(IUnknown* site) {
    m_site = tvcom::ComPtr<IUnknown>(site);
    return S_OK;
}

HRESULT HtmlPreviewHandler::GetSite(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!m_site) return E_FAIL;
    return m_site->QueryInterface(riid, ppv);
}

}  // namespace Didez
