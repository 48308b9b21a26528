// The Qt-side HTTP client adapter and the system proxy lookup.
#include "QkHttpClient.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include "QkHttpResponse.h"

namespace Qk {
namespace Net {
namespace Http {

// The probe destination of the proxy lookup: a reserved example domain.
static const char* const kProxyProbeHost = "proxy-probe.example.com";

void toByteVector(const char* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(size);
    out.insert(out.end(), data, data + size);
}

void toStdHeaderMap(const QMap<QString, QString>& map, std::map<std::string, std::string>& out) {
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) out[it.key().toStdString()] = it.value().toStdString();
}

HttpClient::HttpClient(QObject* parent) : QObject(parent), m_client(new Tavela::Http::HttpClient()) {}

HttpClient::~HttpClient() = default;

Tavela::Http::HttpRequest HttpClient::toHttpRequest(const HttpContext& context) const {
    Tavela::Http::HttpRequest request(Tavela::Http::HttpUrl(context.url.toString().toStdString()),
                                      context.user.toStdString(), context.password.toStdString(),
                                      context.token.toStdString(), context.accessKey.toStdString());
    if (!context.headers.isEmpty()) {
        std::map<std::string, std::string> headers;
        toStdHeaderMap(context.headers, headers);
        for (const auto& h : headers) request.setHeader(h.first, h.second);
    }
    if (!context.body.isEmpty()) {
        std::vector<uint8_t> body;
        toByteVector(context.body.constData(), static_cast<size_t>(context.body.size()), body);
        request.setBody(body);
    }
    return request;
}

QString HttpClient::get(const Tavela::Http::HttpRequest& request, int* status, QString* error) {
    int32_t code = 0;
    std::string text;
    const std::string body = m_client->get(request, code, text);
    if (status) *status = code;
    if (error) *error = QString::fromStdString(text);
    return QString::fromUtf8(body.data(), static_cast<int>(body.size()));
}

QString HttpClient::post(const Tavela::Http::HttpRequest& request, int* status, QString* error) {
    int32_t code = 0;
    std::string text;
    const std::string body = m_client->post(request, code, text);
    if (status) *status = code;
    if (error) *error = QString::fromStdString(text);
    return QString::fromUtf8(body.data(), static_cast<int>(body.size()));
}

bool HttpClient::download(const Tavela::Http::HttpRequest& request, const QString& target, int* status,
                          QString* error) {
    m_cancel = false;
    int lastPercent = -1;
    int32_t code = 0;
    std::string text;
    const bool kept =
        m_client->download(request, target.toStdString(), code, text, [&](int64_t received, int64_t total) {
            if (m_cancel) return false;
            // Only with an announced size; whole percents, rising.
            if (total > 0) {
                const int percent = static_cast<int>(received * 100 / total);
                if (percent > lastPercent) {
                    lastPercent = percent;
                    emit progress(percent);
                }
            }
            return true;
        });
    if (status) *status = code;
    if (error) *error = QString::fromStdString(text);
    return kept;
}

void HttpClient::cancelDownload() { m_cancel = true; }

bool HttpClient::isReachable(const QString& url, const QUrl& proxyUrl, const QString& proxyUser,
                             const QString& proxyPassword, int* status, QString* error) {
    HttpContext context;
    context.url = QUrl(url, QUrl::TolerantMode);
    context.proxyUrl = proxyUrl;
    context.proxyUser = proxyUser;
    context.proxyPassword = proxyPassword;
    HttpClient client;
    int code = 0;
    client.get(client.toHttpRequest(context), &code, error);
    if (status) *status = code;
    return isNonServerErrorStatus(code);
}

void HttpClient::setCaBundlePath(const QString& path) { Tavela::Http::HttpClient::setCaBundlePath(path.toStdString()); }

void HttpClient::setSecurityHandler(std::shared_ptr<Tavela::Http::IHttpSecurityHandler> handler) {
    Tavela::Http::HttpClient::setSecurityHandler(std::move(handler));
}

}  // namespace Http

QNetworkProxy SystemProxySettings::proxy(QNetworkProxy::ProxyType type) {
    if (type == QNetworkProxy::HttpProxy) {
        const QNetworkProxyQuery query(QString::fromLatin1(Http::kProxyProbeHost), 80, QStringLiteral("http"),
                                       QNetworkProxyQuery::TcpSocket);
        for (const QNetworkProxy& p : QNetworkProxyFactory::systemProxyForQuery(query))
            if (p.type() == QNetworkProxy::HttpProxy && !p.hostName().isEmpty()) return p;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

}  // namespace Net
}  // namespace Qk

#include "moc_QkHttpClient.cpp"
