// Turns a package the user composed (local files, recipients, title, note,
// metadata, target workspace or drop box) into a package on the Files
// server and a transfer spec that uploads the files into it: create the
// package, look up its storage node, get a token scoped to that node, ask
// the node whether content must be encrypted, and build the spec.
//
// Thread rule: a builder serves one package on one thread; the Files and
// Node clients it uses are process-wide and shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FilesApi.h"
#include "FilesV2PackageRecords.h"
#include "FilesV2Records.h"
#include "HttpRequest.h"
#include "node/NodeApi.h"
#include "node/TransferSpec.h"

namespace Tavela {
namespace Files {
namespace V2 {

// The caller's description of the package; all empty at construction.
class PackageParams {
public:
    std::string workspaceId() const { return m_workspaceId; }
    void setWorkspaceId(const std::string& v) { m_workspaceId = v; }
    std::string name() const { return m_name; }
    void setName(const std::string& v) { m_name = v; }
    std::string note() const { return m_note; }
    void setNote(const std::string& v) { m_note = v; }
    // The service's OAuth client id (its discovery value "CLIENT_ID").
    std::string clientId() const { return m_clientId; }
    void setClientId(const std::string& v) { m_clientId = v; }
    // The organisation segment of the token URL (discovery value "ORG").
    std::string organization() const { return m_organization; }
    void setOrganization(const std::string& v) { m_organization = v; }
    std::vector<std::shared_ptr<MetadataValue>> metadata() const { return m_metadata; }
    void setMetadata(const std::vector<std::shared_ptr<MetadataValue>>& v) { m_metadata = v; }

private:
    std::string m_workspaceId;
    std::string m_name;
    std::string m_note;
    std::string m_clientId;
    std::string m_organization;
    std::vector<std::shared_ptr<MetadataValue>> m_metadata;
};

class FilesPackageBuilder {
public:
    // The request carries the account's Files API root and bearer token. A
    // drop box is one recipient whose "type" is "dropbox". Fails with the
    // service container's error when FilesApi or NodeApi is not registered.
    FilesPackageBuilder(const Http::HttpRequest& request, const std::vector<std::string>& localPaths,
                        const std::vector<std::shared_ptr<Contact>>& recipients,
                        const std::shared_ptr<PackageParams>& params);
    virtual ~FilesPackageBuilder();
    FilesPackageBuilder(const FilesPackageBuilder&) = delete;
    FilesPackageBuilder& operator=(const FilesPackageBuilder&) = delete;

    // Creates the package and returns the upload's spec. A failed status
    // raises the status check's error (AuthError for 401 and 403). When a
    // step after the creation fails, the new, still empty package stays on
    // the server and the original error is raised unchanged.
    virtual std::shared_ptr<::Tavela::Node::V2::TransferSpec> send();

    // The created package's id: "" until the package exists, then kept,
    // also when a later step failed.
    std::string packageId() const { return m_packageId; }

private:
    std::shared_ptr<::Tavela::Node::V2::TransferSpec> completePackage(const Package& package);
    bool contentProtectionRequired(const Node& node, const std::string& token);

    std::shared_ptr<FilesApi> m_filesApi;
    std::shared_ptr<::Tavela::Node::V2::NodeApi> m_nodeApi;
    std::vector<std::shared_ptr<Contact>> m_recipients;
    std::string m_packageId;
    Http::HttpRequest m_request;
    std::vector<std::string> m_localPaths;
    std::shared_ptr<PackageParams> m_params;
};

}  // namespace V2
}  // namespace Files
}  // namespace Tavela
