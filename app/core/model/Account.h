// Core::Account: the live object of one registered account. It owns the
// account's record, keeps the three documents that say what the server
// offers, derives from them which services the account can use, builds the
// package-exchange feed and token addresses, records errors on the account,
// and re-emits every property change with the account id.
//
// Thread rule: a QObject of the main thread; signals are emitted
// synchronously on the thread that changed the property. The discovery
// records are values: a copy handed to a worker thread is independent.
#pragma once

#include <QObject>

#include <memory>

#include "AccountProperties.h"
#include "Properties.h"
#include "ServiceDiscovery.h"

namespace Core {

class Account : public QObject, public Qk::Core::PropertiesModel<AccountProperties> {
    Q_OBJECT
public:
    explicit Account(const QVariantMap& values, QObject* parent = nullptr);
    explicit Account(std::shared_ptr<AccountProperties> properties, QObject* parent = nullptr);
    ~Account() override;

    // Rebuilds the three records from the record's properties; a capability
    // document that cannot be read is logged and the other two still load.
    void loadServices();
    void setNodeApiCaps(const NodeApiCaps& caps);
    void setFilesServiceDiscovery(const FilesServiceDiscovery& discovery);
    void setCrateoServiceDiscovery(const CrateoServiceDiscovery& discovery);
    NodeApiCaps nodeApiCaps() const { return m_nodeApiCaps; }
    FilesServiceDiscovery filesServiceDiscovery() const { return m_filesDiscovery; }
    CrateoServiceDiscovery crateoServiceDiscovery() const { return m_crateoDiscovery; }

    bool isCloudAccount() const;
    bool supportsNodeApiV2() const;
    bool supportsPackages() const;
    bool supportsSync() const;
    virtual bool hasExternalStorage() const;
    bool isShares2() const;
    bool isHostTrusted() const;
    bool isHostRestricted() const;
    bool isOnDemandHost() const;
    // Whether the host lies on the cloud service's Azure-hosted domain
    // (kAzureCloudHostSuffix), where the account wizard asks for the cloud
    // storage behind the server.
    bool isAzureCloudHost() const;

    QString host() const;
    QString name() const;
    QString hostName() const;
    QString crateoBaseUrl();
    QString inboxFeedUrl();
    QString sentFeedUrl();
    QString archiveFeedUrl();
    QString issueTokenUrl();

    // The wrapper's own check, then "No services available" when the
    // account can use no service.
    QString validate() override;
    // Stores the message and sets the state "error"; an account that does
    // not validate only logs why.
    void setError(const QString& message);
    // Clears the message and sets the state "active"; an account that does
    // not validate only logs why.
    void refreshError();

    // The host of the on-demand service on a public cloud.
    static const QString kOnDemandHostSuffix;
    // The host suffix of the cloud service's Azure-hosted sites.
    static const QString kAzureCloudHostSuffix;

signals:
    void statusChanged(QString id, QString message);
    void propertyChanged(QString id, QString key, QVariant value);

public slots:
    void onPropertyChanged(const QString& key, const QVariant& value);

private:
    void connectProperties();
    // Runs validate(); a failure is logged and false returned.
    bool validForUrls();

    CrateoServiceDiscovery m_crateoDiscovery;
    FilesServiceDiscovery m_filesDiscovery;
    NodeApiCaps m_nodeApiCaps;
};

}  // namespace Core
