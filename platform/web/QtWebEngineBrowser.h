// QtWebEngineBrowser: the WebBrowser users get, on Qt WebEngine. Each
// browser has a private off-the-record profile of its own (no disk cache, no
// cookies that outlive it), so a sign-in never sees another's session and
// clearing the cache touches nobody else. The profile's request interceptor
// reports every request and redirect target of this browser's pages, and of
// no other browser in the process.
//
// Form submissions: Qt WebEngine does not show a navigation's post data.
// Only a form submission to the window's capture address that navigates the
// main frame is held: the entry list that submission carried (kept in an
// isolated script world as the engine built it, in the page or in a frame of
// its origin) is reported with beforeNavigate, and then sent again to where
// it went, so the browser sends it with its own method, encoding and files
// (unless the window stopped the browser meanwhile). A frame of another
// origin, whose records the page cannot read, is asked to send its own
// record again: beforeNavigate then comes without its fields. Every other
// navigation, form posts included, goes with the body the engine made for
// it, and no form's fields are read for it.
//
// OpenGL: a program may start without it (raster-only widget windows, no
// shared GUI contexts) and load Qt WebEngine later; the first browser turns
// both on, so the window that shows its page can compose the page.
//
// Thread rule: made and used on the application object's thread; the
// interceptor may run on Qt WebEngine's IO thread and only raises
// requestSeen.
#pragma once

#include <QPointer>
#include <QWebEngineView>

#include <memory>

#include "WebBrowser.h"

class QWebEngineProfile;

namespace Tavela::Web {

class QtWebEngineBrowser : public WebBrowser {
    Q_OBJECT
public:
    explicit QtWebEngineBrowser(QObject* parent = nullptr);
    ~QtWebEngineBrowser() override;

    QWidget* widget() override;
    void navigate(const QUrl& url, int flags, const QByteArray& postData, const Headers& headers) override;
    void stop() override;
    ReadyState readyState() const override { return m_state; }
    void loadDocument(const QByteArray& html, const QUrl& baseUrl) override;
    void clearCache() override;
    void disableActiveContent() override;

    QWebEngineProfile* profile() const { return m_profile; }

private:
    class Page;
    class Watcher;
    friend class Page;

    // A held submission to the capture address: read what it carried,
    // report, then send it again.
    void holdFormSubmission(const QUrl& url);

    QWebEngineProfile* m_profile = nullptr;
    std::unique_ptr<Watcher> m_watcher;
    Page* m_page = nullptr;
    // Put into a window by the user of this browser, which may delete it.
    QPointer<QWebEngineView> m_view;
    ReadyState m_state = ReadyState::Uninitialized;
    // The submission this browser sends again after holding it: its own
    // navigation request is not reported or held a second time.
    QUrl m_replayUrl;
    // Counts stop(): a held submission sends nothing after a stop.
    int m_stops = 0;
    bool m_closing = false;
};

}  // namespace Tavela::Web
