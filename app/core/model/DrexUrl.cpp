// Reading transfer URLs of the "drex" and "drexe" schemes.
#include "DrexUrl.h"

#include <QUrlQuery>

#include "DrexRequest.h"
#include "qk/Logger.h"

namespace Tav {
namespace Drex {

const char* const kAuthMethodPublicKey = "public_key";
const char* const kAuthMethodPassword = "password";
const char* const kNoPasswordPlaceholder = "_ctmreg-rbx_";

namespace {

constexpr int kDefaultSshPort = 22;
constexpr quint16 kDefaultUdpPort = 33001;
constexpr quint16 kDefaultDatagramSize = 1492;

bool isYes(const QString& v) { return v == QLatin1String("yes") || v == QLatin1String("true"); }
bool isNo(const QString& v) { return v == QLatin1String("no") || v == QLatin1String("false"); }

// The second decoding of a "drex" value.
QString decodeAgain(const QString& text) { return QUrl::fromPercentEncoding(text.toUtf8()); }

QString withoutPercent(const QString& v) { return v.endsWith(QLatin1Char('p')) ? v.left(v.size() - 1) : v; }

}  // namespace

DrexUrl::DrexUrl(const QString& text, QObject* parent) : QObject(parent), m_url(text, QUrl::TolerantMode) {}

DrexUrl::DrexUrl(const QUrl& url, Encoded) : m_url(url) {}

DrexUrl::~DrexUrl() = default;

bool DrexUrl::isDrexUrl(const QString& text) {
    const QString scheme = QUrl(text, QUrl::TolerantMode).scheme();
    return scheme.compare(QLatin1String("drex"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("drexe"), Qt::CaseInsensitive) == 0;
}

DrexUrl* DrexUrl::fromString(const QString& text) {
    const QString scheme = QUrl(text, QUrl::TolerantMode).scheme();
    if (scheme.compare(QLatin1String("drex"), Qt::CaseInsensitive) == 0) return new DrexUrl(text);
    if (scheme.compare(QLatin1String("drexe"), Qt::CaseInsensitive) == 0) return new DrexUrlEncrypted(text);
    return nullptr;
}

quint64 DrexUrl::decimal(const QString& text) {
    bool ok = false;
    const quint64 v = text.toULongLong(&ok);
    return ok ? v : 0;
}

bool DrexUrl::flag(const QString& key) const { return isYes(queryValue(key)); }

QString DrexUrl::queryValue(const QString& key) const {
    QUrl source = m_url;
    const QString fragment = m_url.fragment(QUrl::FullyEncoded);
    const int q = fragment.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        // A "#" inside the path made the rest a fragment: the query sits there.
        // Two calls, not one with both kinds of option or'ed: Qt 5 or's them
        // through an enum value outside its range.
        const QString base = m_url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
        source = QUrl(base + fragment.mid(q), QUrl::TolerantMode);
    }
    const QUrlQuery query(source);
    if (!query.hasQueryItem(key)) return QString();
    return decodeAgain(query.queryItemValue(key, QUrl::FullyDecoded));
}

QString DrexUrl::host() const { return m_url.host(QUrl::FullyDecoded); }

int DrexUrl::sshPort() const { return m_url.port(kDefaultSshPort); }

quint16 DrexUrl::udpPort() const {
    const QString v = queryValue(QStringLiteral("port"));
    return v.isEmpty() ? kDefaultUdpPort : static_cast<quint16>(decimal(v));
}

QString DrexUrl::user() const { return decodeAgain(m_url.userName(QUrl::FullyDecoded)); }

QString DrexUrl::password() const {
    if (usesPublicKey()) return QString::fromLatin1(kNoPasswordPlaceholder);
    return decodeAgain(m_url.password(QUrl::FullyDecoded));
}

bool DrexUrl::usesPublicKey() const { return m_url.password().isEmpty() && isNo(queryValue(QStringLiteral("auth"))); }

int DrexUrl::authentication() const {
    const QString v = queryValue(QStringLiteral("auth"));
    return isYes(v) ? 0 : isNo(v) ? 1 : 2;
}

bool DrexUrl::credentialsSatisfied() const {
    const QString v = queryValue(QStringLiteral("auth"));
    if (isYes(v)) return false;
    if (isNo(v)) return true;
    return !m_url.userName().isEmpty() && !m_url.password().isEmpty();
}

QString DrexUrl::path() const {
    const QString path = m_url.path(QUrl::FullyDecoded);
    if (!m_url.hasFragment()) return path;
    const QString fragment = m_url.fragment(QUrl::FullyDecoded);
    return path + QLatin1Char('#') +
           fragment.left(fragment.indexOf(QLatin1Char('?')) < 0 ? fragment.size() : fragment.indexOf(QLatin1Char('?')));
}

int DrexUrl::requestType() const { return 2; }

QString DrexUrl::tags64() const { return queryValue(QStringLiteral("tags64")); }
QString DrexUrl::token() const { return queryValue(QStringLiteral("token")); }
QString DrexUrl::cookie() const { return queryValue(QStringLiteral("cookie")); }

int DrexUrl::ratePolicy() const {
    const QString policy = queryValue(QStringLiteral("policy"));
    if (policy == QLatin1String("fixed")) return 0;
    if (policy == QLatin1String("fair")) return 1;
    if (policy == QLatin1String("trickle") || policy == QLatin1String("low")) return 2;
    return queryValue(QStringLiteral("adapt")) == QLatin1String("no") ? 0 : 1;
}

quint64 DrexUrl::targetRate() const {
    const QString v = queryValue(QStringLiteral("targetrate"));
    return v.isEmpty() ? decimal(queryValue(QStringLiteral("defrate"))) : decimal(withoutPercent(v));
}

bool DrexUrl::targetRateIsPercentage() const {
    return queryValue(QStringLiteral("targetrate")).endsWith(QLatin1Char('p'));
}

quint64 DrexUrl::minimumRate() const { return decimal(withoutPercent(queryValue(QStringLiteral("minrate")))); }

bool DrexUrl::minimumRateIsPercentage() const {
    return queryValue(QStringLiteral("minrate")).endsWith(QLatin1Char('p'));
}

quint64 DrexUrl::bandwidthCap() const {
    const QString cap = queryValue(QStringLiteral("bwcap"));
    return decimal(cap.isEmpty() ? queryValue(QStringLiteral("maxrate")) : cap);
}

bool DrexUrl::ratePolicyLocked() const { return flag(QStringLiteral("lockpolicy")); }
bool DrexUrl::targetRateLocked() const { return flag(QStringLiteral("locktargetrate")); }
bool DrexUrl::minimumRateLocked() const { return flag(QStringLiteral("lockminrate")); }

bool DrexUrl::linkCapacityAuto() const { return queryValue(QStringLiteral("linkcapacity")) == QLatin1String("auto"); }

quint64 DrexUrl::linkCapacity() const {
    return linkCapacityAuto() ? 0 : decimal(queryValue(QStringLiteral("linkcapacity")));
}

bool DrexUrl::pathMtuAuto() const {
    const QString v = queryValue(QStringLiteral("pathmtu"));
    return v.isEmpty() || v == QLatin1String("auto");
}

quint16 DrexUrl::datagramSize() const {
    return pathMtuAuto() ? kDefaultDatagramSize
                         : static_cast<quint16>(decimal(queryValue(QStringLiteral("pathmtu"))) & 0xffff);
}

int DrexUrl::encryption() const {
    const QString v = queryValue(QStringLiteral("enc"));
    if (v == QLatin1String("aes128") || v == QLatin1String("aes-128") || v == QLatin1String("yes")) return 1;
    if (v == QLatin1String("aes192") || v == QLatin1String("aes-192")) return 2;
    if (v == QLatin1String("aes256") || v == QLatin1String("aes-256")) return 3;
    return 0;
}

int DrexUrl::resumeCheck() const {
    const QString v = queryValue(QStringLiteral("resumecheck"));
    if (v == QLatin1String("none")) return 0;
    if (v == QLatin1String("attributes")) return 1;
    if (v == QLatin1String("full")) return 3;
    return 2;
}

bool DrexUrl::createPath() const { return flag(QStringLiteral("createpath")); }
bool DrexUrl::contentProtection() const { return flag(QStringLiteral("protect")); }
bool DrexUrl::httpFallback() const { return flag(QStringLiteral("fallback")); }

quint16 DrexUrl::httpPort() const { return static_cast<quint16>(decimal(queryValue(QStringLiteral("httpport")))); }

QString DrexUrl::sshFingerprint() const { return queryValue(QStringLiteral("sshfp")); }

QString DrexUrl::tags() const {
    const QString plain = queryValue(QStringLiteral("tags"));
    const QString encoded = queryValue(QStringLiteral("tags64"));
    if (!plain.isEmpty() && !encoded.isEmpty()) {
        Qk::Core::logError(QStringLiteral("Both tags and tags 64 are present"));
        return QString();
    }
    if (!plain.isEmpty()) return plain;
    if (!encoded.isEmpty()) return QString::fromUtf8(QByteArray::fromBase64(encoded.toLatin1()));
    return QString();
}

bool DrexUrl::saveBeforeOverwrite() const { return flag(QStringLiteral("save-before-overwrite")); }
bool DrexUrl::preserveTimes() const { return flag(QStringLiteral("preserve-times")); }

QString DrexUrl::toString(QUrl::FormattingOptions options) const { return m_url.toString(options); }

DrexRequest* DrexUrl::toRequest() const {
    auto* r = new DrexRequest();
    r->setRequestType(requestType());
    r->setHost(host());
    r->setSshPort(sshPort());
    r->setUdpPort(udpPort());
    r->setAuthentication(authentication());
    r->setUsesPublicKey(usesPublicKey() ? 1 : 0);
    r->setUser(user());
    r->setPassword(password());
    r->setToken(token());
    r->setCookie(cookie());
    r->setRatePolicy(ratePolicy(), ratePolicyLocked());
    r->setTargetRate(targetRate(), targetRateIsPercentage(), targetRateLocked());
    r->setMinimumRate(minimumRate(), minimumRateIsPercentage(), minimumRateLocked());
    r->setBandwidthCap(bandwidthCap());
    r->setLinkCapacity(linkCapacity());
    r->setPathMtuAuto(pathMtuAuto());
    r->setDatagramSize(datagramSize());
    r->setEncryption(encryption());
    r->setResumeCheck(resumeCheck());
    r->setCreatePath(createPath());
    r->setContentProtection(contentProtection());
    r->setHttpFallback(httpFallback());
    r->setHttpPort(httpPort());
    r->setSshFingerprint(sshFingerprint());
    r->setSaveBeforeOverwrite(saveBeforeOverwrite());
    r->setTags(tags());
    r->setPreserveTimes(preserveTimes());
    return r;
}

// ---- drexe ----

namespace {
QUrl encodedUrl(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('+'), QStringLiteral("%20"));
    return QUrl::fromEncoded(t.toUtf8(), QUrl::TolerantMode);
}
}  // namespace

DrexUrlEncrypted::DrexUrlEncrypted(const QString& text, QObject* parent) : DrexUrl(encodedUrl(text), Encoded{}) {
    setParent(parent);
}

QString DrexUrlEncrypted::user() const { return m_url.userName(QUrl::FullyDecoded); }

QString DrexUrlEncrypted::password() const {
    if (usesPublicKey()) return QString::fromLatin1(kNoPasswordPlaceholder);
    return m_url.password(QUrl::FullyDecoded);
}

QString DrexUrlEncrypted::path() const { return m_url.path(QUrl::FullyDecoded); }

QString DrexUrlEncrypted::queryValue(const QString& key) const {
    return QUrlQuery(m_url).queryItemValue(key, QUrl::FullyDecoded);
}

}  // namespace Drex
}  // namespace Tav

#include "moc_DrexUrl.cpp"
