// The program's own server requests (see ServerRequests.h).
#include "ServerRequests.h"

#include <QXmlStreamReader>

#include "ApplicationBase.h"
#include "CredentialOrigin.h"
#include "HttpClient.h"
#include "MaskSecrets.h"
#include "QVariantJson.h"
#include "Settings.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/QkHttpResponse.h"

namespace Core {

namespace {

const QString kJsonMediaType = QStringLiteral("application/json");
const QString kErrorElement = QStringLiteral("error_message");

QString userAgent() {
    ApplicationBase* app = ApplicationBase::instance();
    return app ? app->userAgent() : QString();
}

QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())); }

// The exchange both request functions share: the verb is checked before
// anything is sent, a missing status and an error status throw, and the
// answer of a 2xx status comes back with its status.
QString exchange(const QString& user, const QString& password, const QString& token, const QUrl& url, int verb,
                 const QByteArray& body, const RequestHeaders& headers, const QString& accessKey, int* status) {
    if (verb != VerbGet && verb != VerbPost && verb != VerbPut)
        throw HttpException(-1, QStringLiteral("Unsupported HTTP Method %1").arg(verb), QString());
    Qk::Net::Http::HttpContext context;
    context.url = url;
    context.user = user;
    context.password = password;
    context.token = token;
    context.headers = headers;
    context.body = body;
    context.accessKey = accessKey;
    const Tavela::Http::HttpRequest request = createHttpContext(context);

    Tavela::Http::HttpClient client;
    int32_t code = 0;
    std::string error;
    std::string answer;
    switch (verb) {
    case VerbGet: answer = client.get(request, code, error); break;
    case VerbPost: answer = client.post(request, code, error); break;
    default: answer = client.put(request, code, error); break;
    }
    *status = code;
    // The client's error text names the transport failure, never the
    // request's credentials; the body is what the server said.
    if (code == 0) throw common::CurlException(0, text(error), text(answer));
    if (!Qk::Net::Http::isSuccessStatus(code)) throw HttpException(code, text(error), text(answer));
    return text(answer);
}

// Whether the document holds an element named "error_message". Text that
// merely mentions the name (a file called so, a message body) is no error;
// text that is not XML holds no element at all.
bool hasErrorElement(const QString& body) {
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == kErrorElement) return true;
    }
    return false;
}

}  // namespace

Qk::Net::Http::HttpContext accountHttpContext(const AccountProperties& account, const QString& url) {
    Qk::Net::Http::HttpContext context;
    context.url = QUrl(url);
    if (Tavela::Http::mayCarryCredentials(Tavela::Http::HttpUrl(account.host().trimmed().toStdString()),
                                          Tavela::Http::HttpUrl(url.toStdString()))) {
        context.user = account.effectiveUser();
        context.password = account.password();
        context.token = account.refreshSsoToken(false);
    } else {
        logWarning(QStringLiteral("Credentials withheld from %1://%2 (not the account's server)")
                       .arg(context.url.scheme(), context.url.host()));
    }
    return context;
}

Tavela::Http::HttpRequest createHttpContext(Qk::Net::Http::HttpContext context) {
    const QString agent = userAgent();
    if (!agent.isEmpty()) context.headers.insert(QStringLiteral("User-Agent"), agent);
    return Qk::Net::Http::HttpClient().toHttpRequest(context);
}

QVariantMap processJsonRequest(const QString& user, const QString& password, const QString& token, const QUrl& url,
                               int verb, const QByteArray& body, const QString& accessKey) {
    RequestHeaders headers;
    headers.insert(QStringLiteral("Content-Type"), kJsonMediaType);
    headers.insert(QStringLiteral("Accept"), kJsonMediaType);
    int status = 0;
    const QString answer = exchange(user, password, token, url, verb, body, headers, accessKey, &status);
    bool ok = false;
    const QVariant parsed = qvariant_json_parse(answer, ok);
    if (!ok) throw JsonException(1, QString());
    const QVariantMap map = parsed.toMap();
    checkResponseErrors(map);
    return map;
}

QString processXmlRequest(const QString& user, const QString& password, const QString& token, const QUrl& url, int verb,
                          const QByteArray& body, const RequestHeaders& headers) {
    int status = 0;
    const QString answer = exchange(user, password, token, url, verb, body, headers, QString(), &status);
    if (answer.isEmpty()) throw ApplicationException(status, QStringLiteral("processXmlRequest: empty response"));
    if (hasErrorElement(answer))
        throw ApplicationException(status, QStringLiteral("processXmlRequest error: ") + answer);
    return answer;
}

QString processAccountXmlRequest(const std::shared_ptr<Account>& account, const QUrl& url, int verb,
                                 const QByteArray& body, const RequestHeaders& headers) {
    if (!account || !account->properties())
        throw ApplicationException(2, QStringLiteral("processAccountXmlRequest: no account"));
    const Qk::Net::Http::HttpContext context = accountHttpContext(*account->properties(), url.toString());
    return processXmlRequest(context.user, context.password, context.token, url, verb, body, headers);
}

void checkResponseErrors(const QVariantMap& answer) {
    const QString error = QStringLiteral("error");
    throwResponseError(answer.value(error));
    const QString specs = QStringLiteral("transfer_specs");
    if (answer.contains(specs)) {
        for (const QVariant& entry : answer.value(specs).toList()) {
            const QVariantMap map = entry.toMap();
            throwResponseError(map.value(error));
            const QString spec = QStringLiteral("transfer_spec");
            if (map.contains(spec)) throwResponseError(map.value(spec).toMap().value(error));
        }
    }
    const QString paths = QStringLiteral("paths");
    if (answer.contains(paths))
        for (const QVariant& entry : answer.value(paths).toList()) throwResponseError(entry.toMap().value(error));
}

void throwResponseError(const QVariant& error) {
    if (error.isNull()) return;
    QVariantMap map = error.toMap();
    if (error.type() == QVariant::List) {
        const QVariantList list = error.toList();
        map = list.isEmpty() ? QVariantMap() : list.first().toMap();
    }
    // The error object is the server's; a secret it echoes stays out of the
    // log all the same.
    const std::string json = qvariant_json_serialize(QVariant(map)).toStdString();
    logError(QStringLiteral("Error found in HTTP response: %1")
                 .arg(QString::fromStdString(Tavela::Foundation::maskSecrets(json))));
    throw ApplicationException(map.value(QStringLiteral("code")).toInt(),
                               map.value(QStringLiteral("user_message")).toString());
}

void configureHttpProxy() {
    const QString host = Settings::getProxyHttpHost();
    const std::string url =
        host.isEmpty() ? std::string()
                       : QStringLiteral("http://%1:%2").arg(host).arg(Settings::getProxyHttpPort()).toStdString();
    Tavela::Http::HttpClient::setProxy(Settings::getProxyHttpUse(), Tavela::Http::HttpUrl(url),
                                       Settings::getProxyHttpUser().toStdString(),
                                       Settings::getProxyHttpPassword().toStdString());
}

void setUserAgentHeader(Tavela::Http::HttpRequest& request) {
    const QString agent = userAgent();
    if (!agent.isEmpty()) request.setHeader("User-Agent", agent.toStdString());
}

}  // namespace Core
