// The window's capture rules.
#include "CaptureRules.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QUrlQuery>

#include <algorithm>

namespace Sso::Window {

namespace {

const char kSamlLoginPath[] = "/tavela/crateo/auth/saml/login";
const char kSamlCallbackPath[] = "/auth/saml/callback";
// The largest expires_in taken as a number; longer digit runs stay text.
constexpr size_t kMaxLifetimeDigits = 18;

int portOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

// The value of a query item, fully decoded; null when absent.
QString itemOf(const QUrlQuery& query, const char* key) {
    if (!query.hasQueryItem(QLatin1String(key))) return QString();
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

bool stateMatches(const QUrlQuery& query, const QString& expected) {
    // A sign-in that started without a state cannot tell its own redirect
    // from one a page made up.
    return !expected.isEmpty() && query.hasQueryItem(QStringLiteral("state")) &&
           query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == expected;
}

std::string codeOf(const QUrlQuery& query, const char* companion, const QString& state) {
    const QString code = itemOf(query, "code");
    if (code.isEmpty() || !query.hasQueryItem(QLatin1String(companion)) || !stateMatches(query, state)) return {};
    return code.toStdString();
}

QString withSlash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

// The characters of a key: what \w, '+' and '%' match.
bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '%';
}

bool allDigits(const std::string& text) {
    if (text.empty() || text.size() > kMaxLifetimeDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && !a.host().isEmpty() &&
           a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

bool sameEndpoint(const QUrl& a, const QUrl& b) {
    return sameOrigin(a, b) && a.path(QUrl::FullyEncoded) == b.path(QUrl::FullyEncoded);
}

bool isRedirectTarget(const QUrl& url, const QUrl& redirect) {
    return sameOrigin(url, redirect) &&
           withSlash(url.path(QUrl::FullyEncoded)) == withSlash(redirect.path(QUrl::FullyEncoded));
}

bool isSamlLogin(const QUrl& url, const QUrl& server) {
    return sameOrigin(url, server) && url.path().endsWith(QLatin1String(kSamlLoginPath)) &&
           QUrlQuery(url).hasQueryItem(QStringLiteral("id"));
}

bool isSamlCallback(const QUrl& url, const QUrl& server) {
    return sameOrigin(url, server) && url.path().endsWith(QLatin1String(kSamlCallbackPath));
}

std::string samlResponseOf(const QByteArray& body) {
    const QByteArray key = "SAMLResponse=";
    for (const QByteArray& pair : body.split('&')) {
        if (!pair.startsWith(key)) continue;
        return QByteArray::fromPercentEncoding(pair.mid(key.size())).toStdString();
    }
    return {};
}

std::string filesCode(const QUrl& url, const QUrl& redirect, const QString& state) {
    if (!sameEndpoint(url, redirect)) return {};
    return codeOf(QUrlQuery(url), "scope", state);
}

std::string office365Code(const QUrl& url, const QUrl& redirect, const QString& state) {
    if (!isRedirectTarget(url, redirect)) return {};
    return codeOf(QUrlQuery(url), "session_state", state);
}

bool refusedForState(const QUrl& url, const QUrl& redirect, const QString& state, bool office365) {
    if (office365 ? !isRedirectTarget(url, redirect) : !sameEndpoint(url, redirect)) return false;
    const QUrlQuery query(url);
    return !itemOf(query, "code").isEmpty() && !stateMatches(query, state);
}

std::string office365PostedCode(const QByteArray& body, const QString& state) {
    const QByteArray text = QByteArray::fromPercentEncoding(QByteArray::fromPercentEncoding(body));
    const int at = text.indexOf("?code=");
    if (at < 0) return {};
    return codeOf(QUrlQuery(QString::fromUtf8(text.mid(at + 1))), "session_state", state);
}

std::string shares2Token(const QUrl& url, const QUrl& redirect, const QUrl& server) {
    if (redirect.isEmpty()) {
        // No redirect URI was registered: the server sends the answer to a
        // page of its own, and only there is it the server's.
        if (!sameOrigin(url, server)) return {};
    } else {
        if (!sameEndpoint(url.adjusted(QUrl::RemoveFragment), redirect.adjusted(QUrl::RemoveFragment))) return {};
        if (url.query() != redirect.query()) return {};
    }
    const std::string fragment = url.fragment(QUrl::FullyEncoded).toStdString();
    if (fragment.rfind("access_token=", 0) != 0 && fragment.find("&access_token=") == std::string::npos) return {};
    return fragmentToJson(fragment);
}

std::string fragmentToJson(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    // The matches of ([\w+%]+)=([^&]*) from left to right, in one pass: a
    // key is a whole run of key characters that ends at a '=' (a run that
    // does not holds no match), its value runs to the next '&'.
    size_t at = 0;
    while (at < text.size()) {
        if (!isKeyChar(text[at])) {
            ++at;
            continue;
        }
        const size_t keyStart = at;
        while (at < text.size() && isKeyChar(text[at])) ++at;
        if (at == text.size() || text[at] != '=') continue;
        const size_t valueStart = at + 1;
        const size_t valueEnd = std::min(text.find('&', valueStart), text.size());
        const char* key = text.data() + keyStart;
        const size_t keyLength = at - keyStart;
        writer.Key(key, static_cast<rapidjson::SizeType>(keyLength));
        const std::string value = text.substr(valueStart, valueEnd - valueStart);
        if (keyLength == 10 && text.compare(keyStart, keyLength, "expires_in") == 0 && allDigits(value))
            writer.Uint64(std::stoull(value));
        else
            writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
        at = valueEnd;
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Sso::Window
