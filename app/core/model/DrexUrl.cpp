// Reading transfer URLs of the "drex" and "drexe" schemes.
#include "DrexUrl.h"

#include "DrexRequest.h"
#include "HttpUrl.h"
#include "crateo/DrexUrl.h"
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
constexpr quint64 kLargestPort = 65535;

bool isYes(const QString& v) { return v == QLatin1String("yes") || v == QLatin1String("true"); }
bool isNo(const QString& v) { return v == QLatin1String("no") || v == QLatin1String("false"); }

QString withoutPercent(const QString& v) { return v.endsWith(QLatin1Char('p')) ? v.left(v.size() - 1) : v; }

// One decoding of a part as written; twice for the values of a "drex" text.
std::string decodeOnce(const std::string& text) { return Tavela::Http::percentDecode(text); }
QString decoded(const std::string& text, int times) {
    std::string out = text;
    for (int i = 0; i < times; ++i) out = decodeOnce(out);
    return QString::fromStdString(out);
}

// The scheme of a URL text: the letters before the first ":", when they form
// a scheme name and stand before any "/", "?" or "#".
QString schemeOf(const QString& text) {
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !text.at(0).isLetter()) return QString();
    for (int i = 0; i < colon; ++i) {
        const QChar c = text.at(i);
        if (c.unicode() >= 0x80 ||
            !(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return QString();
    }
    return text.left(colon);
}

bool isScheme(const QString& text, const char* scheme) {
    return schemeOf(text).compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0;
}

// The SSH port as written: decimal digits up to the largest port number; the
// default for anything else (a link from a web page is never refused here).
int sshPortOf(const std::string& text) {
    if (text.empty() || text.size() > 5) return kDefaultSshPort;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return kDefaultSshPort;
        value = value * 10 + static_cast<quint64>(c - '0');
    }
    return value > kLargestPort ? kDefaultSshPort : static_cast<int>(value);
}

}  // namespace

DrexUrl::DrexUrl(const QString& text, QObject* parent) : DrexUrl(text, Coding::Drex, parent) {}

DrexUrl::DrexUrl(const QString& text, Coding coding, QObject* parent)
    : QObject(parent), m_text(text), m_coding(coding) {
    // In "drex" the user, the password and option values are decoded twice.
    const int twice = coding == Coding::Drex ? 2 : 1;
    QString split = text;
    QString pathTail;
    const int hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0 && coding == Coding::Drexe) {
        // The encoded form's "#" starts a fragment, which it does not read.
        split = text.left(hash);
    } else if (hash >= 0 && text.lastIndexOf(QLatin1Char('?'), hash) >= 0) {
        // A "#" inside the query: the fragment after it goes on the path (up
        // to its own "?"), and its own query part, if any, ends the query.
        const QString fragment = text.mid(hash + 1);
        const int mark = fragment.indexOf(QLatin1Char('?'));
        pathTail = QLatin1Char('#') + decoded(fragment.left(mark).toStdString(), 1);
        split = text.left(hash) + (mark >= 0 ? fragment.mid(mark) : QString());
    }
    // A "#" in the path before the query stays in the path, as written.
    if (coding == Coding::Drexe) split.replace(QLatin1Char('+'), QStringLiteral("%20"));

    const Tavela::Crateo::V2::DrexUrlParts parts = Tavela::Crateo::V2::splitDrexUrl(split.toStdString());
    m_host = decoded(parts.host, 1).toLower();
    m_sshPort = parts.hasPort ? sshPortOf(decodeOnce(parts.port)) : kDefaultSshPort;
    m_user = decoded(parts.user, twice);
    m_password = decoded(parts.password, twice);
    m_hasUser = !parts.user.empty();
    m_hasPassword = !parts.password.empty();
    m_path = decoded(parts.path, 1) + pathTail;
    for (const auto& option : parts.query)
        m_query.append(qMakePair(decoded(option.first, 1), decoded(option.second, twice)));
}

DrexUrl::~DrexUrl() = default;

bool DrexUrl::isDrexUrl(const QString& text) { return isScheme(text, "drex") || isScheme(text, "drexe"); }

DrexUrl* DrexUrl::fromString(const QString& text) {
    if (isScheme(text, "drex")) return new DrexUrl(text);
    if (isScheme(text, "drexe")) return new DrexUrlEncrypted(text);
    return nullptr;
}

quint64 DrexUrl::decimal(const QString& text) {
    bool ok = false;
    const quint64 v = text.toULongLong(&ok);
    return ok ? v : 0;
}

bool DrexUrl::flag(const QString& key) const { return isYes(queryValue(key)); }

QString DrexUrl::queryValue(const QString& key) const {
    for (const auto& option : m_query)
        if (option.first == key) return option.second;
    return QString();
}

QString DrexUrl::host() const { return m_host; }

int DrexUrl::sshPort() const { return m_sshPort; }

quint16 DrexUrl::udpPort() const {
    const QString v = queryValue(QStringLiteral("port"));
    return v.isEmpty() ? kDefaultUdpPort : static_cast<quint16>(decimal(v));
}

QString DrexUrl::user() const { return m_user; }

QString DrexUrl::password() const {
    if (usesPublicKey()) return QString::fromLatin1(kNoPasswordPlaceholder);
    return m_password;
}

bool DrexUrl::usesPublicKey() const { return !m_hasPassword && isNo(queryValue(QStringLiteral("auth"))); }

int DrexUrl::authentication() const {
    const QString v = queryValue(QStringLiteral("auth"));
    return isYes(v) ? 0 : isNo(v) ? 1 : 2;
}

bool DrexUrl::credentialsSatisfied() const {
    const QString v = queryValue(QStringLiteral("auth"));
    if (isYes(v)) return false;
    if (isNo(v)) return true;
    return m_hasUser && m_hasPassword;
}

QString DrexUrl::path() const { return m_path; }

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

QString DrexUrl::toString(QUrl::FormattingOptions options) const {
    // Formatting only: the fields above are read from the split parts.
    if (m_coding == Coding::Drexe) {
        QString encoded = m_text;
        encoded.replace(QLatin1Char('+'), QStringLiteral("%20"));
        return QUrl::fromEncoded(encoded.toUtf8(), QUrl::TolerantMode).toString(options);
    }
    return QUrl(m_text, QUrl::TolerantMode).toString(options);
}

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

DrexUrlEncrypted::DrexUrlEncrypted(const QString& text, QObject* parent) : DrexUrl(text, Coding::Drexe, parent) {}

}  // namespace Drex
}  // namespace Tav

#include "moc_DrexUrl.cpp"
