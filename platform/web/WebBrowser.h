// WebBrowser: what the sign-in window needs of an embedded browser. A window
// asks it to navigate (with flags, post data and headers), to stop, for its
// ready state and to show a document given as bytes; it hears back through
// the signals below, in the order a browser raises them for one navigation:
// beforeNavigate, navigateComplete, (titleChanged), documentComplete, or
// navigateError followed by the documentComplete of the error page.
// requestSeen reports every request and redirect target the browser makes,
// sub-resources included; it may be raised on any thread, so a receiver
// connects it queued.
//
// beforeNavigate carries a form submission's fields only for an address
// the capture check passes (the one the window captures from); a browser
// may hold such a submission until it has read them. Every other
// navigation goes as the page made it.
//
// A page whose server certificate does not verify is refused unless the
// browser's certificate check lets it through.
//
// Thread rule: a browser lives on the thread of the application object
// (the window's thread); only requestSeen may come from another thread.
#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QWidget;

namespace Tavela::Web {

// A server certificate a load met that does not verify.
struct UntrustedCertificate {
    QUrl url;
    // The browser's own words for the problem.
    QString problem;
    // SHA-256 of the server's own certificate (its DER form), lower-case
    // hex; empty when the browser was shown none.
    QString sha256;
    // Only the certificate's issuer or dates are in doubt, it names the
    // host of url, and the browser would let it through: the one case an
    // accepted certificate may pass.
    bool trustOnly = false;
};

class WebBrowser : public QObject {
    Q_OBJECT
public:
    // Flags of navigate: a sign-in page is neither kept in the history nor
    // read from or written to a cache.
    enum NavigateFlag { NoHistory = 2, NoReadFromCache = 4, NoWriteToCache = 8 };
    enum class ReadyState { Uninitialized, Loading, Interactive, Complete };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit WebBrowser(QObject* parent = nullptr) : QObject(parent) {}
    ~WebBrowser() override = default;

    // The widget to put into a window; null for a browser that draws nothing.
    virtual QWidget* widget() = 0;
    // A GET without post data, a POST with it.
    virtual void navigate(const QUrl& url, int flags, const QByteArray& postData, const Headers& headers) = 0;
    virtual void stop() = 0;
    virtual ReadyState readyState() const = 0;
    virtual void loadDocument(const QByteArray& html, const QUrl& baseUrl) = 0;
    // Forgets what the browser cached and the cookies it holds.
    virtual void clearCache() = 0;
    // For pages that are only to be looked at: no scripts, no plugins, no
    // context menu, and a document loaded from memory reaches nothing remote.
    virtual void disableActiveContent() = 0;
    // Answers, on the browser's thread, whether a load may go on despite
    // the certificate; none set refuses every one.
    using CertificateCheck = std::function<bool(const UntrustedCertificate&)>;
    void setCertificateCheck(CertificateCheck check) { m_certificateCheck = std::move(check); }
    // Which addresses a form submission's fields are read for; none set
    // reads them for none.
    using CaptureCheck = std::function<bool(const QUrl&)>;
    void setCaptureCheck(CaptureCheck check) { m_captureCheck = std::move(check); }
    // How many receivers hear requestSeen: who watches this browser.
    int requestWatchers() const { return receivers(SIGNAL(requestSeen(QUrl))); }
    // What to answer when the proxy asks for credentials; empty: ask nobody.
    virtual void setProxyCredentials(const QString& user, const QString& password) {
        m_proxyUser = user;
        m_proxyPassword = password;
    }

signals:
    void beforeNavigate(const QUrl& url, const QByteArray& postData);
    void navigateComplete(const QUrl& url);
    void documentComplete(const QUrl& url);
    // status: the HTTP status when one arrived, else 0.
    void navigateError(const QUrl& url, int status);
    void titleChanged(const QString& title);
    void requestSeen(const QUrl& url);

protected:
    bool certificatePasses(const UntrustedCertificate& certificate) const {
        return m_certificateCheck && m_certificateCheck(certificate);
    }

    bool isCaptureAddress(const QUrl& url) const { return m_captureCheck && m_captureCheck(url); }

    CertificateCheck m_certificateCheck;
    CaptureCheck m_captureCheck;
    QString m_proxyUser;
    QString m_proxyPassword;
};

}  // namespace Tavela::Web
