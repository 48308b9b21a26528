// Schemas of the Node API's version 2 records, the entry-error queries and
// the node description's look-ups.
#include "NodeApiRecords.h"

namespace Tavela {
namespace Node {
namespace V2 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;
using Foundation::undefinedField;

namespace {

// Every member of these records is left out when empty, zero or false.
JsonAttrib opt(const char* name) { return JsonAttrib(name, true); }

template <class Entry>
std::shared_ptr<NodeError> firstFailed(const std::vector<std::shared_ptr<Entry>>& entries) {
    for (const auto& entry : entries)
        if (entry && entry->error && entry->error->code != 0) return entry->error;
    return nullptr;
}

// The first entry with that name; empty entries are skipped.
template <class Entry>
std::shared_ptr<Entry> firstNamed(const std::vector<std::shared_ptr<Entry>>& entries, const std::string& name) {
    for (const auto& entry : entries)
        if (entry && entry->name == name) return entry;
    return nullptr;
}

}  // namespace

const FieldList& NodeBrowseFilter::schema() {
    static const FieldList list{field<NodeBrowseFilter>(&NodeBrowseFilter::types, opt("types"))};
    return list;
}

const FieldList& NodeBrowseRequest::schema() {
    static const FieldList list{
        field<NodeBrowseRequest>(&NodeBrowseRequest::count, opt("count")),
        field<NodeBrowseRequest>(&NodeBrowseRequest::filters, opt("filters")),
        field<NodeBrowseRequest>(&NodeBrowseRequest::path, opt("path")),
        field<NodeBrowseRequest>(&NodeBrowseRequest::skip, opt("skip")),
        field<NodeBrowseRequest>(&NodeBrowseRequest::sort, opt("sort")),
        field<NodeBrowseRequest>(&NodeBrowseRequest::storageRoot, opt("storage_root")),
    };
    return list;
}

const FieldList& NodeFilePermission::schema() {
    static const FieldList list{field<NodeFilePermission>(&NodeFilePermission::name, opt("name"))};
    return list;
}

const FieldList& NodeFileInfo::schema() {
    // "type" is written before "size" and "mtime", whatever the member order.
    static const FieldList list{
        field<NodeFileInfo>(&NodeFileInfo::path, opt("path")),
        field<NodeFileInfo>(&NodeFileInfo::basename, opt("basename")),
        field<NodeFileInfo>(&NodeFileInfo::type, opt("type")),
        field<NodeFileInfo>(&NodeFileInfo::size, opt("size")),
        field<NodeFileInfo>(&NodeFileInfo::mtime, opt("mtime")),
        field<NodeFileInfo>(&NodeFileInfo::permissions, opt("permissions")),
        field<NodeFileInfo>(&NodeFileInfo::error, opt("error")),
        field<NodeFileInfo>(&NodeFileInfo::target, opt("target")),
    };
    return list;
}

const FieldList& NodeBrowseInfo::schema() {
    static const FieldList list{
        field<NodeBrowseInfo>(&NodeBrowseInfo::parameters, opt("parameters")),
        field<NodeBrowseInfo>(&NodeBrowseInfo::self, opt("self")),
        field<NodeBrowseInfo>(&NodeBrowseInfo::items, opt("items")),
        field<NodeBrowseInfo>(&NodeBrowseInfo::itemCount, opt("item_count")),
        field<NodeBrowseInfo>(&NodeBrowseInfo::totalCount, opt("total_count")),
        field<NodeBrowseInfo>(&NodeBrowseInfo::error, opt("error")),
    };
    return list;
}

const FieldList& NodePathCollection::schema() {
    static const FieldList list{
        field<NodePathCollection>(&NodePathCollection::paths, opt("paths")),
        field<NodePathCollection>(&NodePathCollection::error, opt("error")),
    };
    return list;
}

const FieldList& NodeFileCollection::schema() {
    static const FieldList list{
        field<NodeFileCollection>(&NodeFileCollection::paths, opt("paths")),
        field<NodeFileCollection>(&NodeFileCollection::error, opt("error")),
    };
    return list;
}

std::shared_ptr<NodeError> firstFailedPath(const NodePathCollection& collection) {
    return firstFailed(collection.paths);
}

std::shared_ptr<NodeError> firstFailedFile(const NodeFileCollection& collection) {
    return firstFailed(collection.paths);
}

const FieldList& NodeSetupRequest::schema() {
    static const FieldList list{
        field<NodeSetupRequest>(&NodeSetupRequest::paths, opt("paths")),
        field<NodeSetupRequest>(&NodeSetupRequest::sourceRoot, opt("source_root")),
        field<NodeSetupRequest>(&NodeSetupRequest::destinationRoot, opt("destination_root")),
    };
    return list;
}

const FieldList& NodeSetupRequestWrapper::schema() {
    static const FieldList list{
        field<NodeSetupRequestWrapper>(&NodeSetupRequestWrapper::transferRequest, opt("transfer_request"))};
    return list;
}

const FieldList& NodeSetupRequestCollection::schema() {
    static const FieldList list{
        field<NodeSetupRequestCollection>(&NodeSetupRequestCollection::transferRequests, opt("transfer_requests"))};
    return list;
}

const FieldList& DnatProxyOpen::schema() {
    static const FieldList list{
        field<DnatProxyOpen>(&DnatProxyOpen::hostSpec, opt("host_spec")),
        field<DnatProxyOpen>(&DnatProxyOpen::host, opt("host")),
        field<DnatProxyOpen>(&DnatProxyOpen::serverAddr, opt("server_addr")),
        field<DnatProxyOpen>(&DnatProxyOpen::tcpPort, opt("tcp_port")),
        field<DnatProxyOpen>(&DnatProxyOpen::udpPort, opt("udp_port")),
    };
    return list;
}

const FieldList& DnatProxyResp::schema() {
    static const FieldList list{
        field<DnatProxyResp>(&DnatProxyResp::proxyAddr, opt("proxy_addr")),
        field<DnatProxyResp>(&DnatProxyResp::serverAddr, opt("server_addr")),
        field<DnatProxyResp>(&DnatProxyResp::proxyTcpPort, opt("proxy_tcp_port")),
        field<DnatProxyResp>(&DnatProxyResp::proxyUdpPort, opt("proxy_udp_port")),
        field<DnatProxyResp>(&DnatProxyResp::proxyId, opt("proxy_id")),
    };
    return list;
}

const FieldList& DnatProxyId::schema() {
    static const FieldList list{field<DnatProxyId>(&DnatProxyId::proxyId, opt("proxy_id"))};
    return list;
}

const FieldList& NodeCapability::schema() {
    static const FieldList list{
        field<NodeCapability>(&NodeCapability::name, opt("name")),
        field<NodeCapability>(&NodeCapability::value, opt("value")),
    };
    return list;
}

const FieldList& NodeSettings::schema() {
    static const FieldList list{
        field<NodeSettings>(&NodeSettings::name, opt("name")),
        field<NodeSettings>(&NodeSettings::value, opt("value")),
    };
    return list;
}

const FieldList& NodeApiInfo::schema() {
    static const FieldList list{
        field<NodeApiInfo>(&NodeApiInfo::name, opt("name")),
        field<NodeApiInfo>(&NodeApiInfo::version, opt("version")),
        field<NodeApiInfo>(&NodeApiInfo::url, opt("url")),
    };
    return list;
}

const FieldList& NodeInfo::schema() {
    static const FieldList list{
        field<NodeInfo>(&NodeInfo::application, opt("application")),
        field<NodeInfo>(&NodeInfo::version, opt("version")),
        field<NodeInfo>(&NodeInfo::currentTime, opt("current_time")),
        field<NodeInfo>(&NodeInfo::licenseExpirationDate, opt("license_expiration_date")),
        field<NodeInfo>(&NodeInfo::licenseMaxRate, opt("license_max_rate")),
        field<NodeInfo>(&NodeInfo::os, opt("os")),
        field<NodeInfo>(&NodeInfo::mirraReporting, opt("mirra_reporting")),
        field<NodeInfo>(&NodeInfo::transferActivityReporting, opt("transfer_activity_reporting")),
        field<NodeInfo>(&NodeInfo::transferUser, opt("transfer_user")),
        field<NodeInfo>(&NodeInfo::docroot, opt("docroot")),
        field<NodeInfo>(&NodeInfo::nodeId, opt("node_id")),
        field<NodeInfo>(&NodeInfo::clusterId, opt("cluster_id")),
        field<NodeInfo>(&NodeInfo::capabilities, opt("capabilities")),
        field<NodeInfo>(&NodeInfo::settings, opt("settings")),
        field<NodeInfo>(&NodeInfo::apis, opt("apis")),
        field<NodeInfo>(&NodeInfo::licenseTerms, opt("license_terms")),
        undefinedField<NodeInfo>(&NodeInfo::undefined),
    };
    return list;
}

const FieldList& LicenseTerms::schema() {
    static const FieldList list{};
    return list;
}

bool NodeInfo::hasCapability(const std::string& name) const {
    auto entry = firstNamed(capabilities, name);
    return entry && entry->value;
}

bool NodeInfo::isSettingTrue(const std::string& name) const {
    auto entry = firstNamed(settings, name);
    return entry && entry->value.present() && entry->value.value->IsTrue();
}

std::string NodeInfo::settingText(const std::string& name) const {
    auto entry = firstNamed(settings, name);
    if (!entry || !entry->value.present() || !entry->value.value->IsString()) return std::string();
    const auto& v = *entry->value.value;
    return std::string(v.GetString(), v.GetStringLength());
}

std::shared_ptr<NodeApiInfo> NodeInfo::findApi(const std::string& name, int32_t version) const {
    for (const auto& api : apis)
        if (api && api->name == name && static_cast<int32_t>(api->version) == version) return api;
    return nullptr;
}

}  // namespace V2
}  // namespace Node
}  // namespace Tavela
