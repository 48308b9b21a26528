// The records of the Node API's version 2 calls: folder browsing, file
// information, the path lists of the file operations, transfer set-up, the
// DNAT proxy and the node's own description with its queries.
//
// Plain records of the attribute binding, held by std::shared_ptr. Every
// member is left out when empty, zero or false; only NodeInfo keeps members
// it does not declare. Reading never fails: members of the wrong kind keep
// the record's defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "HttpJsonResponse.h"
#include "NodeRecords.h"
#include "RawJson.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V2 {

// --- browsing a folder ---

struct NodeBrowseFilter {
    TAVELA_JSON_RECORD(NodeBrowseFilter)
    std::vector<std::string> types;
};

// The body of "/files/browse". Count and sort are the caller's to set.
struct NodeBrowseRequest {
    TAVELA_JSON_RECORD(NodeBrowseRequest)
    uint64_t count = 0;
    std::shared_ptr<NodeBrowseFilter> filters;
    std::string path;
    uint64_t skip = 0;
    std::string sort;
    std::string storageRoot;
};

struct NodeFilePermission {
    TAVELA_JSON_RECORD(NodeFilePermission)
    std::string name;
};

struct NodeFileInfo {
    TAVELA_JSON_RECORD(NodeFileInfo)
    std::string path;
    std::string basename;
    uint64_t size = 0;
    std::string mtime;
    std::string type;
    std::vector<std::shared_ptr<NodeFilePermission>> permissions;
    std::shared_ptr<NodeError> error;
    std::shared_ptr<NodeFileInfo> target;  // what a link points to
};

struct NodeBrowseInfo {
    TAVELA_JSON_RECORD(NodeBrowseInfo)
    std::shared_ptr<NodeBrowseRequest> parameters;
    std::shared_ptr<NodeFileInfo> self;
    std::vector<std::shared_ptr<NodeFileInfo>> items;
    uint64_t itemCount = 0;
    uint64_t totalCount = 0;
    std::shared_ptr<NodeError> error;
};

// --- file operations ---

// The body of "/files/info", "/files/create", "/files/rename" and
// "/files/delete", and the answer of the last three.
struct NodePathCollection {
    TAVELA_JSON_RECORD(NodePathCollection)
    std::vector<std::shared_ptr<NodePath>> paths;
    std::shared_ptr<NodeError> error;
};

// The answer of "/files/info".
struct NodeFileCollection {
    TAVELA_JSON_RECORD(NodeFileCollection)
    std::vector<std::shared_ptr<NodeFileInfo>> paths;
    std::shared_ptr<NodeError> error;
};

// The error of the first entry whose error is present with a code other
// than 0; empty when there is none. The collection's own error plays no part.
std::shared_ptr<NodeError> firstFailedPath(const NodePathCollection& collection);
std::shared_ptr<NodeError> firstFailedFile(const NodeFileCollection& collection);

// --- transfer set-up ---

struct NodeSetupRequest {
    TAVELA_JSON_RECORD(NodeSetupRequest)
    std::vector<std::shared_ptr<NodePath>> paths;
    std::string sourceRoot;
    std::string destinationRoot;
};

struct NodeSetupRequestWrapper {
    TAVELA_JSON_RECORD(NodeSetupRequestWrapper)
    std::shared_ptr<NodeSetupRequest> transferRequest;
};

// The body of "/files/upload_setup" and "/files/download_setup".
struct NodeSetupRequestCollection {
    TAVELA_JSON_RECORD(NodeSetupRequestCollection)
    std::vector<std::shared_ptr<NodeSetupRequestWrapper>> transferRequests;
};

// --- the DNAT proxy ---

struct DnatProxyOpen {
    TAVELA_JSON_RECORD(DnatProxyOpen)
    std::string hostSpec;
    std::string host;
    std::string serverAddr;
    uint64_t tcpPort = 0;
    uint64_t udpPort = 0;
};

struct DnatProxyResp {
    TAVELA_JSON_RECORD(DnatProxyResp)
    std::string proxyAddr;
    std::string serverAddr;
    uint64_t proxyTcpPort = 0;
    uint64_t proxyUdpPort = 0;
    std::string proxyId;
};

struct DnatProxyId {
    TAVELA_JSON_RECORD(DnatProxyId)
    std::string proxyId;
};

// --- the node's description ---

struct NodeCapability {
    TAVELA_JSON_RECORD(NodeCapability)
    std::string name;
    bool value = false;
};

struct NodeSettings {
    TAVELA_JSON_RECORD(NodeSettings)
    std::string name;
    RawJson value;  // any JSON value, kept as it came
};

struct NodeApiInfo {
    TAVELA_JSON_RECORD(NodeApiInfo)
    std::string name;
    uint64_t version = 0;
    std::string url;
};

// The licence terms of "/info": present or absent; none of its members is
// kept.
struct LicenseTerms {
    TAVELA_JSON_RECORD(LicenseTerms)
    std::string text;  // bound to no key
};

// The answer of "/info".
struct NodeInfo {
    TAVELA_JSON_RECORD(NodeInfo)
    std::string application;
    std::string version;
    std::string currentTime;
    std::string licenseExpirationDate;
    std::string licenseMaxRate;
    std::string os;
    std::string mirraReporting;
    std::string transferActivityReporting;
    std::string transferUser;
    std::string docroot;
    std::string nodeId;
    std::string clusterId;
    std::vector<std::shared_ptr<NodeCapability>> capabilities;
    std::vector<std::shared_ptr<NodeSettings>> settings;
    std::vector<std::shared_ptr<NodeApiInfo>> apis;
    std::shared_ptr<LicenseTerms> licenseTerms;
    Foundation::JsonDocument undefined;

    // Each looks at the first entry of that name only; empty entries are
    // skipped. Odd values answer false or "".
    // The first capability of that name has "value" true.
    bool hasCapability(const std::string& name) const;
    // The first setting of that name holds the JSON literal true (the text
    // "true" does not count).
    bool isSettingTrue(const std::string& name) const;
    // The first setting of that name when its value is a JSON string.
    std::string settingText(const std::string& name) const;
    // The first API of that name whose version, as a 32-bit number, is the
    // given one; empty when there is none.
    std::shared_ptr<NodeApiInfo> findApi(const std::string& name, int32_t version) const;
};

}  // namespace V2
}  // namespace Node

namespace Http {

// An answer with a good status still failed when the server put an error
// into the record: the browse answer's own error, or an entry's error with a
// non-zero code in the path and file lists.
template <>
struct RecordFailure<Node::V2::NodeBrowseInfo> {
    static bool failed(const Node::V2::NodeBrowseInfo& r) { return r.error != nullptr; }
};
template <>
struct RecordFailure<Node::V2::NodePathCollection> {
    static bool failed(const Node::V2::NodePathCollection& r) { return Node::V2::firstFailedPath(r) != nullptr; }
};
template <>
struct RecordFailure<Node::V2::NodeFileCollection> {
    static bool failed(const Node::V2::NodeFileCollection& r) { return Node::V2::firstFailedFile(r) != nullptr; }
};

}  // namespace Http
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V2::NodeBrowseFilter)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeBrowseRequest)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeFilePermission)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeFileInfo)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeBrowseInfo)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodePathCollection)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeFileCollection)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeSetupRequest)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeSetupRequestWrapper)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeSetupRequestCollection)
TAVELA_CLASS_NAME(Tavela::Node::V2::DnatProxyOpen)
TAVELA_CLASS_NAME(Tavela::Node::V2::DnatProxyResp)
TAVELA_CLASS_NAME(Tavela::Node::V2::DnatProxyId)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeCapability)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeSettings)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeApiInfo)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodeInfo)
TAVELA_CLASS_NAME(Tavela::Node::V2::LicenseTerms)
