// Core::NodeApi: the program's client of a Node API server for what the
// account checks and the remote-folder views need: the server's information
// document, its capability document (with the information merged in), a JSON
// POST on a connection, the folder listing and the sync set-up. Every request
// goes through the program's JSON request function, so failures arrive as
// exceptions of the application's family (HTTP statuses as their codes).
//
// The capability document of sign-on host type 3 lives under the cloud API
// endpoint of the setting "sso.tenantApiUrl" (an https URL whose path is
// "/api/"), followed by the directory tenant and "/".
// A capability document without a node URL (host types 6 and 3) is the
// node's own: its information document is read below that location. A node
// URL a document names gets the credentials only when checkNodeUrl allows it.
//
// Thread rule: no state; every operation runs synchronously on the calling
// thread (account-check threads, the sync set-up thread, the GUI thread).
#pragma once

#include <QString>
#include <QVariantMap>

#include "SetupRecords.h"
#include "model/NodeBrowseRequest.h"
#include "model/NodeBrowseResponse.h"
#include "model/ServiceDiscovery.h"

namespace Core {

class Account;

class NodeApi {
public:
    static const QString kTenantApiUrlKey;      // "sso.tenantApiUrl"
    static const QString kDefaultTenantApiUrl;  // our own cloud API endpoint
    static constexpr int kSharesHostType = 6;
    static constexpr int kTenantHostType = 3;

    NodeApi() = default;

    // GET url + "/info" with the credentials; the answer object.
    virtual QVariantMap info(const QString& url, const QString& user, const QString& password, const QString& token,
                             const QString& accessKey);
    virtual QVariantMap info(const Account& account);
    // The capability document of the host, with the node's information
    // document merged over it. A host without a "node" API of version 2
    // throws Core::JsonException 1 "Node V2 URL not found." (not for host
    // types 6 and 3).
    virtual NodeApiCaps capabilities(const QString& host, const QString& user, const QString& password,
                                     const QString& token, const int& ssoHostType, const QString& accessKey,
                                     const QString& tenant);
    virtual NodeApiCaps capabilities(const Account& account);

    // POSTs the body as JSON to the connection's url followed directly by
    // the path; the answer object. A body that cannot be written throws
    // Core::JsonException 2 before anything is sent.
    static QVariantMap post(const tavelamirra::ConnectionInfo& connection, const QString& path,
                            const QVariantMap& body);
    // Lists a folder; the answer's "application" is the connection's.
    static NodeBrowseResponse browse(const tavelamirra::ConnectionInfo& connection, const NodeBrowseRequest& request);
    // POSTs the request's body to "/files/sync_setup" and reads the answer;
    // reader failures (Core::JsonException 1) pass through.
    static tavelamirra::SetupResponse syncSetup(const tavelamirra::ConnectionInfo& connection,
                                                const tavelamirra::SetupRequest& request);

    // The endpoint of host type 3's capability documents.
    static QString tenantApiUrl();
};

}  // namespace Core
