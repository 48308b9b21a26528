// A transfer that a Node server runs, as its transfer operations report it:
// the transfer with its sessions, files and size precalculation, and the
// state change that the client sends.
//
// Plain records of the attribute binding, held by std::shared_ptr; every
// member is left out when empty, zero or false, and none keeps members it
// does not declare.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "HttpJsonResponse.h"
#include "NodeRecords.h"
#include "TransferSpec.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V3 {

struct Precalc {
    TAVELA_JSON_RECORD(Precalc)
    std::string status;  // the counts mean something only when "ready"
    uint64_t bytesExpected = 0;
    uint64_t filesExpected = 0;
    uint64_t directoriesExpected = 0;
    uint64_t filesSpecial = 0;
    uint64_t filesFailed = 0;
};

struct SessionInfo {
    TAVELA_JSON_RECORD(SessionInfo)
    std::string id;
    std::string clientNodeId;
    std::string serverNodeId;
    std::string clientIpAddress;
    std::string serverIpAddress;
    std::string status;
    uint64_t retryTimeout = 0;
    uint64_t retryCount = 0;
    uint64_t startTimeUsec = 0;
    uint64_t endTimeUsec = 0;
    uint64_t elapsedUsec = 0;
    uint64_t bytesTransferred = 0;
    uint64_t bytesWritten = 0;
    uint64_t bytesLost = 0;
    uint64_t filesCompleted = 0;
    uint64_t directoriesCompleted = 0;
    uint64_t targetRateKbps = 0;
    uint64_t minRateKbps = 0;
    uint64_t calcRateKbps = 0;
    uint64_t networkDelayUsec = 0;
    double avgRateKbps = 0.0;
    uint64_t errorCode = 0;
    std::string errorDesc;
    std::shared_ptr<Precalc> precalc;
};

struct FileInfo {
    TAVELA_JSON_RECORD(FileInfo)
    std::string id;
    std::string path;
    uint64_t startTimeUsec = 0;
    uint64_t elapsedUsec = 0;
    uint64_t endTimeUsec = 0;
    std::string status;
    uint64_t errorCode = 0;
    std::string errorDesc;
    uint64_t size = 0;
    std::string type;
    std::string checksumType;
    std::string checksum;
    uint64_t startByte = 0;
    uint64_t bytesWritten = 0;
    uint64_t bytesLost = 0;
    std::string sessionId;
};

struct Transfer {
    TAVELA_JSON_RECORD(Transfer)
    std::string id;
    std::string status;
    std::shared_ptr<V2::TransferSpec> startSpec;
    std::vector<std::shared_ptr<SessionInfo>> sessions;
    uint64_t bytesTransferred = 0;
    uint64_t bytesWritten = 0;
    uint64_t bytesLost = 0;
    double avgRateKbps = 0.0;
    uint64_t filesCompleted = 0;
    uint64_t directoriesCompleted = 0;
    uint64_t startTimeUsec = 0;
    uint64_t endTimeUsec = 0;
    uint64_t elapsedUsec = 0;
    std::shared_ptr<Precalc> precalc;
    uint64_t errorCode = 0;
    std::string errorDesc;
    std::vector<std::shared_ptr<FileInfo>> files;
    std::shared_ptr<V2::NodeError> error;
};

// The body of a state change: {"status": "canceled"} cancels.
struct NodeTransferChange {
    TAVELA_JSON_RECORD(NodeTransferChange)
    std::string status;
};

}  // namespace V3
}  // namespace Node

namespace Http {

// A transfer answer with a good status still failed when it carries an error.
template <>
struct RecordFailure<Node::V3::Transfer> {
    static bool failed(const Node::V3::Transfer& r) { return r.error != nullptr; }
};

}  // namespace Http
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V3::Precalc)
TAVELA_CLASS_NAME(Tavela::Node::V3::SessionInfo)
TAVELA_CLASS_NAME(Tavela::Node::V3::FileInfo)
TAVELA_CLASS_NAME(Tavela::Node::V3::Transfer)
TAVELA_CLASS_NAME(Tavela::Node::V3::NodeTransferChange)
