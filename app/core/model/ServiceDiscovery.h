// What an account's server offers, as the account keeps it:
//   Core::NodeApiCaps              the Node API's capability document;
//   Core::FilesServiceDiscovery    the cloud Files service's discovery map;
//   Core::CrateoServiceDiscovery   the package-exchange server's discovery
//                                  map of service types to addresses.
// Fetching the documents is the account discovery's work; these records
// read them and answer the look-ups. The byte forms of the record interface
// are left to the adapter (Core::InternalException 3).
//
// Thread rule: plain values without locks; copies share their maps until
// one side changes, and a copy handed to a worker thread is independent.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

#include "Serializeable.h"

namespace Tavela {
namespace Files {
class V1SelfResponse;
}
}  // namespace Tavela

namespace Core {

// One API entry of a capability document.
struct NodeApiEntry {
    QString name;
    QString version;
    QString url;
    bool operator==(const NodeApiEntry& other) const {
        return name == other.name && version == other.version && url == other.url;
    }
};

class NodeApiCaps : public SerializeableAdapter {
public:
    using SerializeableAdapter::fromJson;
    // Parses, reads the map (an empty one for anything but an object), and
    // only then throws Core::JsonException 1 when the text was not JSON.
    void fromJson(const QString& json) override;
    // Appends the document's API entries and adds its capabilities; no
    // "apis" throws Core::JsonException 3 "apis element missing".
    void fromVariantMap(const QVariantMap& map) override;
    // The kept document (not rebuilt from the fields).
    QVariantMap toVariantMap() const override;
    QString toJsonString() const override;

    // The first entry of that name (and version; an empty one matches any);
    // three empty texts when none matches.
    NodeApiEntry findCapability(const QString& name, const QString& version = QString()) const;
    // Invalid when absent.
    QVariant capability(const QString& name) const;
    bool syncCapable() const;
    void setSyncCapable(bool on);
    // Appends the entry ("package", "1", url).
    void addPackageApi(const QString& url);

    QString application() const { return m_application; }
    QList<NodeApiEntry> apis() const { return m_apis; }
    QVariantMap capabilities() const { return m_capabilities; }

private:
    QString m_application;
    QList<NodeApiEntry> m_apis;
    QVariantMap m_capabilities;
    QVariantMap m_document;
};

// A discovery document that is one map of keys to values.
class ServiceDiscoveryMap : public SerializeableAdapter {
public:
    using SerializeableAdapter::fromJson;
    // Parses, replaces the map (an empty one for anything but an object),
    // and only then throws Core::JsonException 1 when the text was not JSON.
    void fromJson(const QString& json) override;
    void fromVariantMap(const QVariantMap& map) override;
    QVariantMap toVariantMap() const override;
    QString toJsonString() const override;

    // The key's value as text; empty when absent.
    QString value(const QString& key) const;
    bool isEmpty() const { return m_map.isEmpty(); }

protected:
    QVariantMap m_map;
};

class FilesServiceDiscovery : public ServiceDiscoveryMap {
public:
    static const QString kApiUrl;    // "API_URL"
    static const QString kSelfData;  // "SELF_DATA"
    static const QString kClientId;  // "CLIENT_ID"
    static const QString kOrg;       // "ORG"

    // Stores the address under the key, with an information line.
    void addService(const QString& key, const QString& url);
    // The user's own record read from the text under "SELF_DATA".
    std::shared_ptr<Tavela::Files::V1SelfResponse> selfResponse() const;
};

class CrateoServiceDiscovery : public ServiceDiscoveryMap {
public:
    // The service types the program looks up.
    static const QString kIssueTokenType;
    static const QString kPackageAccessType;
    static const QString kPackageSubmitType;
    static const QString kContactsType;

    // Reads an XRDS document's services into the map (which is not cleared
    // first). Unparsable XML throws Core::ApplicationException 3 with an
    // empty message; a document element whose first child is not "XRD"
    // throws it with "Couldn't find XRD element".
    void fromXml(const QString& xml);
};

}  // namespace Core
