// The Qt side's HTTP client: converts Qt request values into the server API
// layer's request and runs them through one blocking client of that layer;
// and the system proxy lookup.
//
// Thread rule: every call blocks the calling thread; one object serves one
// thread at a time, except cancelDownload, which any thread may call.
#pragma once

#include <QMap>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "HttpRequest.h"
#include "HttpSecurity.h"

namespace Qk {
namespace Net {
namespace Http {

struct HttpContext {
    QUrl url;
    QString user;
    QString password;
    QString token;
    QUrl proxyUrl;
    QString proxyUser;
    QString proxyPassword;
    QMap<QString, QString> headers;
    QByteArray body;
    QString accessKey;
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // The proxy fields stay behind: the blocking client uses the
    // process-wide proxy.
    Tavela::Http::HttpRequest toHttpRequest(const HttpContext& context) const;

    QString get(const Tavela::Http::HttpRequest& request, int* status, QString* error);
    QString post(const Tavela::Http::HttpRequest& request, int* status, QString* error);
    // Streams the answer into target (replaced only by a whole 2xx answer:
    // true exactly then); emits progress with the whole percent of the
    // announced size.
    bool download(const Tavela::Http::HttpRequest& request, const QString& target, int* status, QString* error);
    // Stops a running download (status 0, "Download cancelled").
    void cancelDownload();

    // Any answer from 100 to 499 counts as reachable.
    static bool isReachable(const QString& url, const QUrl& proxyUrl, const QString& proxyUser,
                            const QString& proxyPassword, int* status, QString* error);
    static void setCaBundlePath(const QString& path);
    static void setSecurityHandler(std::shared_ptr<Tavela::Http::IHttpSecurityHandler> handler);

signals:
    void progress(int percent);

private:
    std::unique_ptr<Tavela::Http::HttpClient> m_client;
    std::atomic<bool> m_cancel{false};
};

void toByteVector(const char* data, size_t size, std::vector<uint8_t>& out);
void toStdHeaderMap(const QMap<QString, QString>& map, std::map<std::string, std::string>& out);

}  // namespace Http

class ProxySettings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QNetworkProxy proxy(QNetworkProxy::ProxyType type) = 0;
};

// The operating system's HTTP proxy, asked once for a generic HTTP
// destination (per-host exceptions are not taken into account).
class SystemProxySettings : public ProxySettings {
    Q_OBJECT
public:
    using ProxySettings::ProxySettings;
    QNetworkProxy proxy(QNetworkProxy::ProxyType type) override;
};

}  // namespace Net
}  // namespace Qk
