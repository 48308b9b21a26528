// ScriptedBrowser: a WebBrowser that loads nothing. It records what its
// window asks of it and raises the browser events a test fires, the way the
// real back end raises them (fireRequest may be called from any thread, as
// the request watcher reports).
//
// Thread rule: the recorders are read and written on the window's thread,
// except fireRequest, which touches nothing but the signal.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "WebBrowser.h"

namespace Tavela::Web {

class ScriptedBrowser : public WebBrowser {
    Q_OBJECT
public:
    struct Navigation {
        QUrl url;
        int flags = 0;
        QByteArray postData;
        Headers headers;
    };

    explicit ScriptedBrowser(QObject* parent = nullptr) : WebBrowser(parent) {}

    QWidget* widget() override { return nullptr; }
    void navigate(const QUrl& url, int flags, const QByteArray& postData, const Headers& headers) override;
    void stop() override;
    ReadyState readyState() const override { return m_state; }
    void loadDocument(const QByteArray& html, const QUrl& baseUrl) override;
    void clearCache() override { ++cacheClears; }
    void disableActiveContent() override { activeContentDisabled = true; }

    void fireBeforeNavigate(const QUrl& url, const QByteArray& postData = QByteArray());
    void fireNavigateComplete(const QUrl& url);
    void fireDocumentComplete(const QUrl& url);
    void fireNavigateError(const QUrl& url, int status);
    void fireTitleChange(const QString& title);
    void fireRequest(const QUrl& url);

    // Called after each navigate is recorded: where a test scripts the page.
    std::function<void(ScriptedBrowser&, const Navigation&)> onNavigate;

    std::vector<Navigation> navigations;
    std::vector<QByteArray> documents;
    int stops = 0;
    int cacheClears = 0;
    bool activeContentDisabled = false;

private:
    ReadyState m_state = ReadyState::Uninitialized;
};

}  // namespace Tavela::Web
