// CLogonView: the sign-in window. It shows the identity provider's page in
// an embedded browser, watches every navigation and every request of that
// browser, and captures the one value the account's host type needs (a SAML
// response with its login URL, an authorization code, or the token answer
// of a redirect's fragment); then it ends its run with 1. Closing the window
// ends the run with 2. A page whose server certificate does not verify loads
// only when it shows the certificate the user accepted for that host in the
// program (what the library's security handler answers); otherwise the run
// ends with 3 and failure() says why, so the sign-in never stalls on the
// browser's error page.
//
// The window is a QDialog made when the view is made, on a thread with the
// QApplication; without one there is no window and runModal fails at once
// (0) instead of hanging, and so does it when the embedded browser cannot
// be made (its Qt WebEngine module missing). The browser gets a private
// profile per window (see QtWebEngineBrowser); while the window runs, the
// application proxy is the record's and the previous one comes back when
// the run ends.
//
// Thread rule: made, run and destroyed on the application object's thread.
// Requests the browser reports from its IO thread are queued to this
// thread; result and idpUri are written on this thread only.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <string>

#include "HttpRequest.h"
#include "WebBrowser.h"
#include "sso_records.h"

namespace Sso::Window {

class CLogonView : public QObject {
    Q_OBJECT
public:
    // runModal's answers.
    static constexpr int kNotShown = 0;
    static constexpr int kCaptured = 1;
    static constexpr int kClosed = 2;
    static constexpr int kRefused = 3;
    static constexpr int kAlreadyRunning = -1;

    // browser null: a Qt WebEngine browser of the window's own, made by the
    // browser factory; a given one is
    // not owned and must outlive the view.
    explicit CLogonView(const SsoInputRecord& in, Tavela::Web::WebBrowser* browser = nullptr);
    ~CLogonView() override;
    CLogonView(const CLogonView&) = delete;
    CLogonView& operator=(const CLogonView&) = delete;

    // Shows the window and returns when the run ends: kCaptured, kClosed,
    // kAlreadyRunning when a run is active, kNotShown when there is no
    // window (no application object on this thread). owner: a QWidget to
    // centre over, or null. param is not used.
    int runModal(void* owner, intptr_t param);
    std::string getResult() const { return m_result; }
    std::string getIdpUri() const { return m_idpUri; }
    // Why a run ended with kRefused, for the user.
    std::string failure() const { return m_failure; }
    // 800 x 600 at 96 dots per inch, scaled to the screen, truncated.
    static QSize initialSize(int dpiX, int dpiY);

    // The window; null without an application object or a browser.
    QDialog* window() const { return m_dialog.get(); }
    // Whether the window is missing because its browser could not be made.
    bool noBrowser() const { return m_noBrowser; }
    // Ends the run as the window's close button does.
    void closeWindow();

private:
    class Dialog;

    void onBeforeNavigate(const QUrl& url, const QByteArray& postData);
    void onNavigateComplete(const QUrl& url);
    void onDocumentComplete(const QUrl& url);
    void onNavigateError(const QUrl& url, int status);
    void onTitleChanged(const QString& title);
    bool onUntrustedCertificate(const Tavela::Web::UntrustedCertificate& certificate);
    // Every request and redirect target of the window's browser.
    void onUrl(const QUrl& url);
    // The address whose posted fields this flow captures: an Office 365
    // redirect's, or the server's SAML callback; none for the other flows.
    bool isPostedCapture(const QUrl& url) const;
    void endCheck();
    void endRun(int code);
    // A redirect whose code is refused for its state: the window says so and
    // offers the sign-in's first page again.
    void showRefusedRedirect();
    void applyProxy();
    void restoreProxy();

    Tavela::Web::WebBrowser* m_browser = nullptr;
    std::unique_ptr<Tavela::Web::WebBrowser> m_ownBrowser;
    std::unique_ptr<QDialog> m_dialog;
    // Made for a run: an event loop needs the application object.
    std::unique_ptr<QEventLoop> m_loop;

    QUrl m_startUrl;
    QString m_startState;
    std::string m_result;
    std::string m_idpUri;
    std::string m_failure;
    // A certificate refused since the last page completed: the reason the
    // next failed load ends the run with. A sub-resource refused on a page
    // that loads does not end it.
    std::string m_certificateRefusal;
    int32_t m_mode = 0;
    bool m_running = false;
    bool m_noBrowser = false;
    int m_endCode = kAlreadyRunning;
    QString m_titleName;
    Tavela::Http::ProxySettings m_proxy;
    QUrl m_redirect;
    QSize m_initialSize;
    bool m_proxyApplied = false;
    QNetworkProxy m_previousProxy;
};

}  // namespace Sso::Window
