// The capability and discovery records.
#include "ServiceDiscovery.h"

#include <QDomDocument>
#include <QDomElement>

#include "CoreServices.h"
#include "CrateoConstants.h"
#include "Exceptions.h"
#include "V1Records.h"

namespace Core {

namespace {
constexpr int kDiscoveryParseError = 1;
constexpr int kApisMissing = 3;
constexpr int kXmlError = 3;

const QString kApis = QStringLiteral("apis");
const QString kDiscoveryApplication = QStringLiteral("application");
const QString kCapabilities = QStringLiteral("capabilities");
const QString kName = QStringLiteral("name");
const QString kVersion = QStringLiteral("version");
const QString kUrl = QStringLiteral("url");
const QString kValue = QStringLiteral("value");
const QString kSync = QStringLiteral("sync");

QString jsonText(const QVariantMap& map) { return QString::fromUtf8(writeJsonMap(map)); }
}  // namespace

// ---- capability document ----

void NodeApiCaps::fromJson(const QString& json) {
    bool ok = true;
    const QVariantMap map = parseJsonMap(json, &ok);
    fromVariantMap(map);
    if (!ok) throw JsonException(kDiscoveryParseError, QString());
}

void NodeApiCaps::fromVariantMap(const QVariantMap& map) {
    if (map.contains(kDiscoveryApplication)) m_application = map.value(kDiscoveryApplication).toString();
    // A document without its API list is not a capability document.
    if (!map.contains(kApis)) throw JsonException(kApisMissing, QStringLiteral("apis element missing"));
    for (const QVariant& element : map.value(kApis).toList()) {
        const QVariantMap api = element.toMap();
        m_apis.append({api.value(kName).toString(), api.value(kVersion).toString(), api.value(kUrl).toString()});
    }
    for (const QVariant& element : map.value(kCapabilities).toList()) {
        const QVariantMap capability = element.toMap();
        const QString name = capability.value(kName).toString();
        if (!name.isEmpty()) m_capabilities.insert(name, capability.value(kValue));
    }
    m_document = map;
}

QVariantMap NodeApiCaps::toVariantMap() const { return m_document; }
QString NodeApiCaps::toJsonString() const { return jsonText(toVariantMap()); }

NodeApiEntry NodeApiCaps::findCapability(const QString& name, const QString& version) const {
    for (const NodeApiEntry& api : m_apis)
        if (api.name == name && (version.isEmpty() || api.version == version)) return api;
    return NodeApiEntry();
}

QVariant NodeApiCaps::capability(const QString& name) const { return m_capabilities.value(name); }
bool NodeApiCaps::syncCapable() const { return m_capabilities.value(kSync).toBool(); }
void NodeApiCaps::setSyncCapable(bool on) { m_capabilities.insert(kSync, on); }
void NodeApiCaps::addPackageApi(const QString& url) {
    m_apis.append({QStringLiteral("package"), QStringLiteral("1"), url});
}

// ---- discovery maps ----

void ServiceDiscoveryMap::fromJson(const QString& json) {
    bool ok = true;
    const QVariantMap map = parseJsonMap(json, &ok);
    fromVariantMap(map);
    if (!ok) throw JsonException(kDiscoveryParseError, QString());
}

void ServiceDiscoveryMap::fromVariantMap(const QVariantMap& map) { m_map = map; }
QVariantMap ServiceDiscoveryMap::toVariantMap() const { return m_map; }
QString ServiceDiscoveryMap::toJsonString() const { return jsonText(toVariantMap()); }
QString ServiceDiscoveryMap::value(const QString& key) const { return m_map.value(key).toString(); }

const QString FilesServiceDiscovery::kApiUrl = QStringLiteral("API_URL");
const QString FilesServiceDiscovery::kSelfData = QStringLiteral("SELF_DATA");
const QString FilesServiceDiscovery::kClientId = QStringLiteral("CLIENT_ID");
const QString FilesServiceDiscovery::kOrg = QStringLiteral("ORG");

void FilesServiceDiscovery::addService(const QString& key, const QString& url) {
    m_map.insert(key, url);
    logInfo(QStringLiteral("Files service URL found: %1:%2").arg(key, url));
}

std::shared_ptr<Tavela::Files::V1SelfResponse> FilesServiceDiscovery::selfResponse() const {
    auto body = std::make_shared<Tavela::Foundation::Serializable>();
    body->parse(value(kSelfData).toStdString());
    auto response = std::make_shared<Tavela::Files::V1SelfResponse>();
    response->setBody(body);
    return response;
}

const QString CrateoServiceDiscovery::kIssueTokenType =
    QString::fromStdString(Tavela::Crateo::V2::kIssueTokenServiceType);
const QString CrateoServiceDiscovery::kPackageAccessType =
    QString::fromStdString(Tavela::Crateo::V2::kPackageAccessServiceType);
const QString CrateoServiceDiscovery::kPackageSubmitType =
    QString::fromStdString(Tavela::Crateo::V2::kPackageSubmitServiceType);
const QString CrateoServiceDiscovery::kContactsType = QString::fromStdString(Tavela::Crateo::V2::kContactsServiceType);

void CrateoServiceDiscovery::fromXml(const QString& xml) {
    logInfo(xml);
    QDomDocument document;
    // Qt's DOM drops white-space-only text, so a pretty-printed XRDS reads.
    if (!document.setContent(xml)) throw ApplicationException(kXmlError, QString());
    const QDomNode first = document.documentElement().firstChild();
    if (first.isNull() || !first.isElement() || first.toElement().tagName() != QLatin1String("XRD"))
        throw ApplicationException(kXmlError, QStringLiteral("Couldn't find XRD element"));
    for (QDomElement service = first.firstChildElement(); !service.isNull(); service = service.nextSiblingElement()) {
        if (service.tagName() != QLatin1String("Service")) continue;
        const QDomElement type = service.firstChildElement(QStringLiteral("Type"));
        const QDomElement uri = service.firstChildElement(QStringLiteral("URI"));
        if (type.isNull() || uri.isNull()) continue;
        m_map.insert(type.text(), uri.text());
    }
}

}  // namespace Core
