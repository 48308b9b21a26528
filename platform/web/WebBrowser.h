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
// Thread rule: a browser lives on the thread of the application object
// (the window's thread); only requestSeen may come from another thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QWidget;

namespace Tavela::Web {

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
    QString m_proxyUser;
    QString m_proxyPassword;
};

}  // namespace Tavela::Web
