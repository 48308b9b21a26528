// The live account object.
#include "Account.h"

#include <QUrl>

#include "CoreServices.h"
#include "Exceptions.h"

namespace Core {

// Answers which services an account can use, and builds its feed and token addresses from those
// answers. Each discovery document exists twice: as a map in the record and as a parsed member.
// loadServices() fills the members from the record, and the three document setters write both. The
// support questions read only the members and the record's host check, so until loadServices() or
// a setter has run they see empty documents. The address builders and the two error methods pass
// through validate() first. Changes in the record are sent on with the account id added.
const QString Account::kOnDemandHostSuffix = QStringLiteral("ondemand.tavela.example");
// The leading dot means a host needs a label in front of this domain to match; the bare domain
// does not.
const QString Account::kAzureCloudHostSuffix = QStringLiteral(".azurefiles.tavela.example");

namespace {
const QString kNode = QStringLiteral("node");
const QString kPackage = QStringLiteral("package");
const QString kVersion2 = QStringLiteral("2");
const QString kSync = QStringLiteral("sync");
const QString kCrateoPath = QStringLiteral("/tavela/crateo");
}  // namespace

Account::Account(const QVariantMap& values, QObject* parent)
    : QObject(parent), Qk::Core::PropertiesModel<AccountProperties>(std::make_shared<AccountProperties>(values)) {
    connectProperties();
}

Account::Account(std::shared_ptr<AccountProperties> properties, QObject* parent)
    : QObject(parent), Qk::Core::PropertiesModel<AccountProperties>(std::move(properties)) {
    connectProperties();
}

Account::~Account() {
    if (isTraceLogging()) logTrace(QString());
}

void Account::connectProperties() {
    // The direct connection runs the slot on the thread that made the change, before the emit
    // returns. An automatic connection would queue changes made on other threads.
    if (m_properties)
        connect(m_properties.get(), &Properties::propertyChanged, this, &Account::onPropertyChanged,
                Qt::DirectConnection);
    if (isTraceLogging()) logTrace(QString());
}

void Account::onPropertyChanged(const QString& key, const QVariant& value) {
    const QString accountId = id();
    // A state change gives two signals, statusChanged first and the general propertyChanged after
    // it.
    if (key == AccountProperties::kState) emit statusChanged(accountId, value.toString());
    emit propertyChanged(accountId, key, value);
}

void Account::loadServices() {
    if (!m_properties) return;
    // Each document is read into a fresh local and then assigned, so the member is replaced as a
    // whole. After a caught exception the assignment still runs, so the earlier capabilities do
    // not survive a failed read.
    NodeApiCaps caps;
    try {
        caps.fromVariantMap(m_properties->nodeServices());
    } catch (const Exception& e) {
        logInfo(QStringLiteral("Revalidation required for account %1 (%2)").arg(m_properties->name(), e.message()));
    }
    m_nodeApiCaps = caps;
    CrateoServiceDiscovery crateo;
    crateo.fromVariantMap(m_properties->crateoServices());
    m_crateoDiscovery = crateo;
    FilesServiceDiscovery files;
    files.fromVariantMap(m_properties->filesServices());
    m_filesDiscovery = files;
}

// The member is set before the record, so a listener told of the property change already gets
// answers based on the new capabilities. The other two document setters keep the same order.
void Account::setNodeApiCaps(const NodeApiCaps& caps) {
    m_nodeApiCaps = caps;
    if (m_properties) m_properties->setNodeServices(caps.toVariantMap());
}

void Account::setFilesServiceDiscovery(const FilesServiceDiscovery& discovery) {
    m_filesDiscovery = discovery;
    if (m_properties) m_properties->setFilesServices(discovery.toVariantMap());
}

void Account::setCrateoServiceDiscovery(const CrateoServiceDiscovery& discovery) {
    m_crateoDiscovery = discovery;
    if (m_properties) m_properties->setCrateoServices(discovery.toVariantMap());
}

bool Account::isCloudAccount() const { return m_properties && m_properties->isCloudHost(); }

// A capability counts as found when the returned entry has a name.
bool Account::supportsNodeApiV2() const { return !m_nodeApiCaps.findCapability(kNode, kVersion2).name.isEmpty(); }

bool Account::supportsPackages() const {
    return isCloudAccount() || !m_crateoDiscovery.isEmpty() ||
           !m_nodeApiCaps.findCapability(kPackage, kVersion2).name.isEmpty();
}

bool Account::supportsSync() const { return m_nodeApiCaps.capability(kSync).toBool() || isCloudAccount(); }

// The default storage type is ruled out first, so even a cloud account answers false for it. With
// "Windows Azure", a cloud host or the sync capability is enough; otherwise version 2 of the node
// capability decides.
bool Account::hasExternalStorage() const {
    const QString type = m_properties ? m_properties->storageType() : QString();
    if (type.isEmpty() || type == AccountProperties::kStorageDefault) return false;
    if (m_nodeApiCaps.capability(kSync).toBool() || isCloudAccount()) return true;
    return supportsNodeApiV2();
}

bool Account::isShares2() const { return m_nodeApiCaps.application() == QLatin1String("shares2"); }

bool Account::isHostTrusted() const {
    return m_properties && m_properties->hostTrustState() == QLatin1String("trusted");
}

bool Account::isHostRestricted() const {
    return m_properties && m_properties->hostTrustState() == QLatin1String("restricted");
}

bool Account::isOnDemandHost() const {
    const QString h = QUrl::fromUserInput(host()).host(QUrl::FullyDecoded);
    return !h.isEmpty() && h.endsWith(kOnDemandHostSuffix);
}

bool Account::isAzureCloudHost() const {
    const QString h = hostName();
    return !h.isEmpty() && h.endsWith(kAzureCloudHostSuffix);
}

QString Account::host() const { return m_properties ? m_properties->host() : QString(); }
QString Account::name() const { return m_properties ? m_properties->name() : QString(); }

// fromUserInput() also accepts a host typed without a scheme, which a plain QUrl would read as a
// path.
QString Account::hostName() const { return QUrl::fromUserInput(host()).host(QUrl::FullyDecoded); }

bool Account::validForUrls() {
    const QString problem = validate();
    if (problem.isEmpty()) return true;
    logError(problem);
    return false;
}

// Unlike the feed methods, this returns the plain host for an account that does not validate, not
// an empty string. The fixed path is added only when a Crateo document exists and the node
// capability lacks version 2.
QString Account::crateoBaseUrl() {
    if (!validForUrls()) return host();
    if (!m_crateoDiscovery.isEmpty() && !supportsNodeApiV2()) return host() + kCrateoPath;
    return host();
}

QString Account::inboxFeedUrl() {
    if (!validForUrls() || !supportsPackages()) return QString();
    // Starts empty, so an account without discovered addresses gets the
    // fixed path rather than its bare host.
    QString url;
    if (isCloudAccount()) url = m_filesDiscovery.value(FilesServiceDiscovery::kApiUrl);
    // This assignment comes second, so on a cloud account that also has a Crateo document the
    // Crateo entry decides.
    if (!m_crateoDiscovery.isEmpty()) url = m_crateoDiscovery.value(CrateoServiceDiscovery::kPackageAccessType);
    if (url.isEmpty()) url = host() + kCrateoPath + QStringLiteral("/inbox.atom");
    return url;
}

// Discovery only decides here whether packages are supported; the address itself is always the
// fixed path below the host. archiveFeedUrl() works the same way.
QString Account::sentFeedUrl() {
    if (!validForUrls() || !supportsPackages()) return QString();
    return host() + kCrateoPath + QStringLiteral("/sent.atom");
}

QString Account::archiveFeedUrl() {
    if (!validForUrls() || !supportsPackages()) return QString();
    return host() + kCrateoPath + QStringLiteral("/archive.atom");
}

// Package support is not required, only a valid account. A discovered token address wins over the
// fixed path.
QString Account::issueTokenUrl() {
    if (!validForUrls()) return QString();
    QString url;
    if (!m_crateoDiscovery.isEmpty()) url = m_crateoDiscovery.value(CrateoServiceDiscovery::kIssueTokenType);
    if (url.isEmpty()) url = host() + kCrateoPath + QStringLiteral("/issue-token");
    return url;
}

// Services are looked at only once the record itself passes. An account off the cloud domains
// whose documents are not loaded yet therefore reports "No services available", and setError() and
// refreshError() then leave its state alone.
QString Account::validate() {
    const QString base = Qk::Core::PropertiesModel<AccountProperties>::validate();
    if (!base.isEmpty()) return base;
    if (supportsNodeApiV2() || supportsPackages() || supportsSync() || isCloudAccount()) return QString();
    return QStringLiteral("No services available");
}

void Account::setError(const QString& message) {
    const QString problem = validate();
    if (!problem.isEmpty()) {
        logError(problem);
        return;
    }
    // The message is stored before the state, so a listener to statusChanged already finds the
    // matching text. refreshError() clears the message first for the same reason.
    m_properties->setErrorMessage(message);
    m_properties->setState(AccountProperties::kError);
}

void Account::refreshError() {
    const QString problem = validate();
    if (!problem.isEmpty()) {
        logError(problem);
        return;
    }
    m_properties->setErrorMessage(QString(QLatin1String("")));
    m_properties->setState(AccountProperties::kActive);
}

}  // namespace Core

#include "moc_Account.cpp"
