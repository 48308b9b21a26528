// Admission (route, key), answers, response logs, request redaction and the
// credential keys of the handler base (see HttpHandler.h).
#include "HttpHandler.h"

#include <openssl/crypto.h>

#include <QJsonDocument>

#include "Application.h"
#include "HttpStatus.h"
#include "MaskSecrets.h"
#include "QVariantJson.h"
#include "Settings.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/Utils.h"
#include "qk/QkHttpResponse.h"

namespace Core {

using Qk::Net::Http::AbstractHttpRequest;
using Qk::Net::Http::AbstractHttpResponse;

const QString HttpHandler::kContentType = QStringLiteral("application/json; charset=utf-8");
const QString HttpHandler::kAllowHeaders = QStringLiteral("origin, content-type, accept");
const QString HttpHandler::kAuthorizationKey = QStringLiteral("authorization_key");
const QString HttpHandler::kPreflightHeaders = QStringLiteral("origin, content-type, accept, authorization");

namespace {

using namespace HttpStatus;

// Credential values may be long (tokens, cookies); passwords and
// passphrases are limited by the transfer program.
constexpr uint kLongValueLimit = 1073741824;
constexpr uint kPasswordLimit = 63;

const QString kBearer = QStringLiteral("Bearer");
const QString kOptions = QStringLiteral("OPTIONS");
// The methods a path may serve, in the order a preflight answer lists them.
const char* const kServedMethods[] = {"GET", "POST", "PUT", "DELETE"};
// How long a browser may keep a preflight's answer, in seconds.
const QString kPreflightMaxAge = QStringLiteral("600");

// Keys whose whole entry a response log line leaves out.
const QStringList& responseLogHiddenWords() {
    static const QStringList words = {QStringLiteral("password"), QStringLiteral("passphrase"),
                                      QStringLiteral("key"),      QStringLiteral("authorization_key"),
                                      QStringLiteral("token"),    QStringLiteral("cookie")};
    return words;
}

bool isSecretKey(const QString& key) {
    static const QStringList named = {
        QStringLiteral("remote_password"), QStringLiteral("content_protection_passphrase"),
        QStringLiteral("authorization_key"), QStringLiteral("token"), QStringLiteral("cookie")};
    return named.contains(key.toLower()) || Tavela::Foundation::isSecretName(key.toStdString());
}

bool holdsLoneSurrogate(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// Where in the value a text (a key or a string) holds a lone surrogate,
// as "member[index].member", or "" when none does. A JSON escape can name
// one, but it is no character: a path holding it names no file of this
// system, and the system's form of it would be another name.
QString loneSurrogateAt(const QVariant& value, const QString& at) {
    if (value.type() == QVariant::String) return holdsLoneSurrogate(value.toString()) ? at : QString();
    if (value.type() == QVariant::List) {
        const QVariantList list = value.toList();
        for (int i = 0; i < list.size(); ++i) {
            const QString found = loneSurrogateAt(list.at(i), QStringLiteral("%1[%2]").arg(at).arg(i));
            if (!found.isEmpty()) return found;
        }
    } else if (value.type() == QVariant::Map) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString member = at.isEmpty() ? it.key() : at + QLatin1Char('.') + it.key();
            // A key is no secret: it may be named even when it is the text at fault.
            if (holdsLoneSurrogate(it.key())) return at.isEmpty() ? QStringLiteral("(a key)") : at;
            const QString found = loneSurrogateAt(it.value(), member);
            if (!found.isEmpty()) return found;
        }
    }
    return QString();
}

QString expectedKey() {
    Application* app = Application::instance();
    return app ? app->authorizationKey() : QString();
}

// What stands in a shown text for a secret (as the log redaction writes it).
const QString kMasked = QStringLiteral("***");
const QString kUnshownBody = QStringLiteral("[body of %1 characters not shown: no JSON object]");

// The text with every occurrence of key replaced, in any letter case. "***"
// holds no character of a key, so a replacement never joins two pieces into
// another occurrence.
QString withoutKey(QString text, const QString& key) {
    if (!key.isEmpty()) text.replace(key, kMasked, Qt::CaseInsensitive);
    return text;
}

// What becomes of a member with a secret name in a copy of a request.
enum class SecretMember { Left, Masked };

// A copy of a parsed request, at every depth, with the members of secret
// names left out or their values masked, and key replaced in every member
// name and text.
QVariant withoutSecrets(const QVariant& value, const QString& key, SecretMember secret) {
    if (value.type() == QVariant::Map) {
        const QVariantMap map = value.toMap();
        QVariantMap out;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!isSecretKey(it.key()))
                out.insert(withoutKey(it.key(), key), withoutSecrets(it.value(), key, secret));
            else if (secret == SecretMember::Masked)
                out.insert(withoutKey(it.key(), key), kMasked);
        }
        return out;
    }
    if (value.type() == QVariant::List) {
        QVariantList out;
        for (const QVariant& item : value.toList()) out.append(withoutSecrets(item, key, secret));
        return out;
    }
    if (value.type() == QVariant::StringList) {
        QStringList out;
        for (const QString& item : value.toStringList()) out.append(withoutKey(item, key));
        return out;
    }
    if (value.type() == QVariant::String) return withoutKey(value.toString(), key);
    return value;
}

// The key of an "Authorization: Bearer <key>" header, else "".
QString bearerKey(const QString& header) {
    const QString text = header.trimmed();
    if (!text.startsWith(kBearer, Qt::CaseInsensitive)) return QString();
    // The scheme must stand alone: "Bearerx" is another scheme.
    if (text.size() > kBearer.size() && !text.at(kBearer.size()).isSpace()) return QString();
    return text.mid(kBearer.size()).trimmed();
}

// The body's "authorization_key", trimmed; "" when the body is no JSON
// object or lacks it.
QString bodyKey(const QString& body) {
    if (body.trimmed().isEmpty()) return QString();
    bool ok = false;
    const QVariant parsed = qvariant_json_parse(body, ok);
    if (!ok || parsed.type() != QVariant::Map) return QString();
    const QVariant value = parsed.toMap().value(HttpHandler::kAuthorizationKey);
    // Only text can be the key; a number or an object is no key at all.
    if (value.type() != QVariant::String) return QString();
    return value.toString().trimmed();
}

}  // namespace

bool isSameKey(const QString& presented, const QString& expected) {
    const QByteArray a = presented.toUtf8();
    const QByteArray b = expected.toUtf8();
    if (b.isEmpty() || a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(b.size())) == 0;
}

HttpHandler::HttpHandler(QObject* parent) : Qk::Net::Http::IHandler(parent) {}

HttpHandler::~HttpHandler() = default;

void HttpHandler::process(AbstractHttpRequest* request, AbstractHttpResponse* response) {
    if (!request || !response) return;
    m_cancelled = false;
    m_answersAConnection = true;
    // Only the two answer signals are wired anew: processDone belongs to the
    // connection, which may have connected it already.
    disconnect(this, &IHandler::sendHeader, nullptr, nullptr);
    disconnect(this, &IHandler::sendResponse, nullptr, nullptr);
    connect(this, &IHandler::sendHeader, response, &AbstractHttpResponse::addHeader, Qt::DirectConnection);
    connect(this, &IHandler::sendResponse, response, &AbstractHttpResponse::onResponseReceived, Qt::DirectConnection);
    // Names as the request keeps them, in lower case: nothing to lower.
    m_authorizationHeader = request->header(QStringLiteral("authorization"));
    m_origin = request->header(QStringLiteral("origin")).trimmed();
    m_echoOrigin.clear();
    m_bareRefusal = false;

    const QString requestedMethod = request->header(QStringLiteral("access-control-request-method")).trimmed();
    if (request->method() == kOptions && !requestedMethod.isEmpty()) {
        answerPreflight(request->attribute(QStringLiteral("App-Path")), requestedMethod);
        return;
    }
    if (!isValidRequest(request)) {
        sendJson(QVariantMap(), kStatusNotAcceptable, QStringLiteral("Request is invalid"), true);
        return;
    }
    if (request->isComplete()) {
        const QString method = request->method();
        const QString path = request->attribute(QStringLiteral("App-Path"));
        const QString body = request->body();
        if (admit(method, path, body)) processPath(method, path, body);
        return;
    }
    // What the head decides is answered before a byte of the body is read.
    if (refusedByHead(request->method(), request->attribute(QStringLiteral("App-Path")))) return;
    connect(request, &AbstractHttpRequest::complete, this, &HttpHandler::processPathHelper, Qt::QueuedConnection);
}

bool HttpHandler::refusedByHead(const QString& method, const QString& path) {
    // The key may still come in the body (and a right one there admits even
    // after a wrong header), so only the route is decided from the head.
    const Route chosen = route(method, path);
    if (chosen.kind != Route::NotFound && chosen.kind != Route::WrongMethod) return false;
    return !admit(method, path, QString());
}

void HttpHandler::cancel() { m_cancelled = true; }

QVariantMap HttpHandler::redactSecrets(const QVariantMap& request) {
    return withoutSecrets(request, expectedKey(), SecretMember::Left).toMap();
}

bool HttpHandler::isValidRequest(AbstractHttpRequest*) { return true; }

void HttpHandler::processPathHelper(QString method, QString path, QString requestString) {
    if (admit(method, path, requestString)) processPath(method, path, requestString);
    emit processDone();
}

bool HttpHandler::parseCredentials(const QVariantMap& request, QVariantMap* properties, quint16* status,
                                   QString* message) {
    struct Field {
        const char* key;
        const char* property;
        uint limit;
        bool log;
    };
    // The copy helper never writes the value of a secret key (token,
    // cookie, sshfp) into its log line; passwords and passphrases are not
    // even mentioned.
    static const Field before[] = {{"token", "token", kLongValueLimit, true},
                                   {"cookie", "cookie", kLongValueLimit, true},
                                   {"remote_user", "host_user", kLongValueLimit, true}};
    static const Field after[] = {{"remote_password", "host_password", kPasswordLimit, false},
                                  {"content_protection_passphrase", "passphrase", kPasswordLimit, false},
                                  {"sshfp", "ssh_fp", kLongValueLimit, true}};
    QVariantMap scratch;
    QVariantMap& target = properties ? *properties : scratch;
    const std::shared_ptr<Utils> utils = getUtils();
    auto copy = [&](const Field& field) {
        bool ok = true;
        QString error;
        utils->validateAndMapQStringField(QString::fromLatin1(field.key), request, QString::fromLatin1(field.property),
                                          target, field.limit, &ok, &error, field.log);
        if (ok) return true;
        if (status) *status = kStatusNotAcceptable;
        if (message) *message = error;
        return false;
    };

    for (const Field& field : before)
        if (!copy(field)) return false;

    const QString authentication = QStringLiteral("authentication");
    const QString method = QStringLiteral("authentication_method");
    if (request.contains(authentication)) {
        const QString given = request.value(authentication).toString().trimmed();
        const QString lower = given.toLower();
        QString stored;
        if (lower == QLatin1String("password"))
            stored = QStringLiteral("password");
        else if (lower == QLatin1String("token"))
            stored = QStringLiteral("public_key");
        if (stored.isEmpty()) {
            if (status) *status = kStatusNotAcceptable;
            if (message)
                *message = QStringLiteral(
                               "\"authentication\" contains invalid values.  Accepts \"password\" or \"token\". "
                               "Given :%1")
                               .arg(given);
            return false;
        }
        target.insert(method, stored);
        if (isDebugLogging())
            logDebug(QStringLiteral("Valid key \"%1\" -> %2. Inserting %3 -> %4")
                         .arg(authentication, given, method, stored));
    } else if (isDebugLogging()) {
        logDebug(QStringLiteral("Does not contain \"authentication\""));
    }

    for (const Field& field : after)
        if (!copy(field)) return false;
    return true;
}

void HttpHandler::respond(const QByteArray& body, quint16 status) {
    if (m_cancelled) return;
    if (!body.isEmpty()) emit sendHeader(QStringLiteral("Content-Type"), kContentType);
    if (m_bareRefusal) {
        emit sendResponse(status, body);
        return;
    }
    // Only paths that any web page may read say so; every other answer stays
    // unreadable to scripts of other origins but the listed ones.
    if (m_anyOrigin) {
        emit sendHeader(QStringLiteral("Access-Control-Allow-Origin"), QStringLiteral("*"));
    } else if (!m_echoOrigin.isEmpty()) {
        emit sendHeader(QStringLiteral("Access-Control-Allow-Origin"), m_echoOrigin);
        emit sendHeader(QStringLiteral("Vary"), QStringLiteral("Origin"));
    }
    emit sendHeader(QStringLiteral("Access-Control-Allow-Headers"), kAllowHeaders);
    emit sendResponse(status, body);
}

QString HttpHandler::listedOrigin(const QString& origin) {
    // Compared exactly: an origin is scheme, host and port as the browser
    // writes them, and a near match is another site.
    if (origin.isEmpty() || origin == QLatin1String("null")) return QString();
    return Settings::getApiAllowedOrigins().contains(origin) ? origin : QString();
}

void HttpHandler::answerPreflight(const QString& path, const QString& requestedMethod) {
    QStringList served;
    for (const char* method : kServedMethods) {
        const Route::Kind kind = route(QString::fromLatin1(method), path).kind;
        if (kind == Route::Keyed || kind == Route::Keyless) served.append(QString::fromLatin1(method));
    }
    const Route asked = route(requestedMethod, path);
    const bool servesMethod = asked.kind == Route::Keyed || asked.kind == Route::Keyless;
    const QString allowed = asked.anyOrigin ? QStringLiteral("*") : listedOrigin(m_origin);
    if (!servesMethod || allowed.isEmpty()) {
        // The browser sees no permission and sends nothing.
        logInfo(
            QStringLiteral("CORS preflight refused: %1 %2 from origin \"%3\"").arg(requestedMethod, path, m_origin));
        m_bareRefusal = true;
        sendJson(QVariantMap(), kStatusForbidden, QString(), false);
        return;
    }
    emit sendHeader(QStringLiteral("Access-Control-Allow-Origin"), allowed);
    if (!asked.anyOrigin) emit sendHeader(QStringLiteral("Vary"), QStringLiteral("Origin"));
    emit sendHeader(QStringLiteral("Access-Control-Allow-Methods"), served.join(QStringLiteral(", ")));
    emit sendHeader(QStringLiteral("Access-Control-Allow-Headers"),
                    asked.kind == Route::Keyed ? kPreflightHeaders : kAllowHeaders);
    emit sendHeader(QStringLiteral("Access-Control-Max-Age"), kPreflightMaxAge);
    emit sendResponse(kStatusNoContent, QByteArray());
}

QString HttpHandler::notStoredText(const QString& what, const Qk::Core::Error& error) {
    return NotStoredException(what, error.message()).message();
}

void HttpHandler::sendNotStored(const QString& what, const Qk::Core::Error& error) {
    sendJson(QVariantMap(), kStatusInternalError, notStoredText(what, error), true);
}

void HttpHandler::sendJson(QVariantMap data, quint16 status, const QString& userMessage, bool log) {
    if (m_cancelled) return;
    auto addError = [](QVariantMap& map, quint16 code, const QString& text) {
        QVariantMap error;
        error.insert(QStringLiteral("code"), static_cast<int>(code));
        error.insert(QStringLiteral("internal_message"), Qk::Net::Http::reasonPhrase(code));
        if (!text.isEmpty()) error.insert(QStringLiteral("user_message"), text);
        map.insert(QStringLiteral("error"), error);
    };
    const bool success = status == kStatusOk || status == kStatusAccepted;
    // Messages are often made of what the request held (an identifier, a
    // value refused): they are shown, in the answer and its log line, by
    // the rule for any part of a request.
    if (!success) addError(data, status, shownText(userMessage));

    bool written = false;
    QByteArray json = qvariant_json_serialize(QVariant(data), written);
    if (!written) {
        // An answer that cannot be written is a failure of ours, never an
        // empty success.
        logError(QStringLiteral("HTTP response for status %1 could not be written as JSON").arg(status));
        data = QVariantMap();
        status = kStatusInternalError;
        addError(data, status, QString());
        json = qvariant_json_serialize(QVariant(data));
    }
    respond(json, status);

    const bool failure = status != kStatusOk && status != kStatusAccepted;
    if (!failure && !(log && isDebugLogging())) return;
    const QString line = QStringLiteral("HTTP response [code=%1 data=%2]")
                             .arg(status)
                             .arg(Tav::Core::Utils::formatVariantMap(data, responseLogHiddenWords(), 0, false));
    if (failure)
        logError(line);
    else
        logDebug(line);
}

QString HttpHandler::parseObjectBody(const QString& body, QVariantMap* object) {
    if (body.trimmed().isEmpty()) return QStringLiteral("The request body is empty.");
    bool ok = false;
    int errorAt = -1;
    const QVariant parsed = qvariant_json_parse(body, ok, errorAt);
    if (!ok) return QStringLiteral("The request body is not valid JSON (error at character %1).").arg(errorAt);
    if (parsed.type() != QVariant::Map) return QStringLiteral("The request body is not a JSON object.");
    // Only the member is named: its text may be a password.
    const QString lone = loneSurrogateAt(parsed, QString());
    if (!lone.isEmpty())
        return QStringLiteral("The text of \"%1\" holds a lone surrogate, which is no character.").arg(lone);
    if (object) *object = parsed.toMap();
    return QString();
}

QString HttpHandler::shownBody(const QString& body) {
    if (body.trimmed().isEmpty()) return QString();
    bool ok = false;
    const QVariant parsed = qvariant_json_parse(body, ok);
    // An array or a text has no member names: nothing in it can be told a
    // secret, so none of it is shown.
    if (!ok || parsed.type() != QVariant::Map) return kUnshownBody.arg(body.size());
    const QVariant shown = withoutSecrets(parsed, expectedKey(), SecretMember::Masked);
    const QByteArray json = QJsonDocument::fromVariant(shown).toJson(QJsonDocument::Compact);
    return shownText(QString::fromUtf8(json));
}

QString HttpHandler::shownText(const QString& text) {
    // The key last: whatever the masking leaves, the key is not in it.
    return withoutKey(QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString())), expectedKey());
}

HttpHandler::Route HttpHandler::route(const QString&, const QString&) const { return keyed(); }

bool HttpHandler::admit(const QString& method, const QString& path, const QString& requestString) {
    const Route chosen = route(method, path);
    m_anyOrigin = chosen.anyOrigin;
    switch (chosen.kind) {
    case Route::NotFound: sendJson(QVariantMap(), kStatusNotFound); return false;
    case Route::WrongMethod:
        emit sendHeader(QStringLiteral("Allow"), chosen.allow);
        sendJson(QVariantMap(), kStatusMethodNotAllowed);
        return false;
    case Route::Keyless:
        if (!chosen.anyOrigin) m_echoOrigin = listedOrigin(m_origin);
        return true;
    case Route::Keyed: break;
    }
    if (hasValidKey(requestString)) {
        m_echoOrigin = listedOrigin(m_origin);
        return true;
    }
    sendJson(QVariantMap(), kStatusUnauthorized, QStringLiteral("authorization_key required"));
    return false;
}

bool HttpHandler::hasValidKey(const QString& requestString) {
    const QString fromHeader = bearerKey(m_authorizationHeader);
    const QString fromBody = bodyKey(requestString);
    if (fromHeader.isEmpty() && fromBody.isEmpty()) {
        logInfo(QStringLiteral("\"authorization_key\" field not found or is empty."));
        return false;
    }
    const QString expected = expectedKey();
    // Both forms are compared, so the time taken does not tell which one
    // was looked at.
    const bool headerOk = isSameKey(fromHeader, expected);
    const bool bodyOk = isSameKey(fromBody, expected);
    if (headerOk || bodyOk) return true;
    logWarning(QStringLiteral("\"authorization_key\" failed."));
    return false;
}

}  // namespace Core

#include "moc_HttpHandler.cpp"
