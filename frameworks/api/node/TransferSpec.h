// The transfer spec: the one description of a transfer that the Node API
// hands out, the transfer builders fill, the Explorer extension posts and the
// transfer workers run; the wrapper pairing a spec with the desktop
// program's settings for it, and the list of wrappers.
//
// Written JSON follows the binding's rules: members in schema order, empty
// texts never written, zero numbers, false flags and empty lists left out
// (except "allow_dialogs" and "open_when_done", which are always written),
// the spec's undeclared members last.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "NodeRecords.h"
#include "NodeTags.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V2 {

struct TransferSpec {
    TAVELA_JSON_RECORD(TransferSpec)
    std::string authentication;
    std::string cipher;
    std::string clientAccessKey;
    std::string clientClusterId;
    std::string clientTokenUserId;
    std::string contentProtection;
    std::string contentProtectionPassphrase;
    std::string cookie;
    bool createDir = false;
    bool deleteSource = false;
    std::string destinationRoot;
    std::string destinationRootId;
    uint64_t dgramSize = 0;
    std::string direction;
    std::string endpoint;
    std::shared_ptr<NodeError> error;
    uint64_t drexPort = 0;
    std::string hostPassword;
    bool httpFallback = false;
    uint64_t httpFallbackPort = 0;
    bool keepalive = false;
    bool lockMinRate = false;
    bool lockRatePolicy = false;
    bool lockTargetRate = false;
    uint64_t minRateCapKbps = 0;
    uint64_t minRateKbps = 0;
    std::string overwritePolicy;
    std::vector<std::shared_ptr<NodePath>> paths;
    bool preserveTimes = false;
    std::string proxy;
    std::string ratePolicy;
    std::string ratePolicyAllowed;
    std::string remoteAccessKey;
    std::string remoteHost;
    std::string remoteUser;
    std::string resume;
    std::string resumePolicy;
    std::string serverAccessKey;
    std::string serverClusterId;
    std::string serverTokenUserId;
    std::string sourceRoot;
    std::string sourceRootId;
    std::string sshfp;
    uint64_t sshPort = 0;
    std::shared_ptr<Tags> tags;
    uint64_t targetRateCapKbps = 0;
    uint64_t targetRateKbps = 0;
    uint64_t targetRatePercentage = 0;
    std::string token;
    uint64_t vlinkId = 0;
    Foundation::JsonDocument undefined;
};

struct TavelaConnectSettings {
    TAVELA_JSON_RECORD(TavelaConnectSettings)
    std::string accountId;
    bool allowDialogs = false;
    std::string appId;
    bool deleteUploadFilesOnComplete = false;
    bool markReadOnly = false;
    std::string nodeId;
    std::string openPath;
    bool openWhenDone = false;
    std::string requestId;
    std::string transferMode;
    bool useAbsoluteDestinationPath = false;
};

struct TransferSpecWrapper {
    TAVELA_JSON_RECORD(TransferSpecWrapper)
    std::shared_ptr<TavelaConnectSettings> tavelaConnectSettings;
    std::shared_ptr<TransferSpec> transferSpec;
    std::shared_ptr<NodeError> error;
};

struct TransferSpecCollection {
    TAVELA_JSON_RECORD(TransferSpecCollection)
    std::string authorizationKey;
    std::shared_ptr<NodeError> error;
    std::vector<std::shared_ptr<TransferSpecWrapper>> transferSpecs;
};

}  // namespace V2
}  // namespace Node
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V2::TransferSpec)
TAVELA_CLASS_NAME(Tavela::Node::V2::TavelaConnectSettings)
TAVELA_CLASS_NAME(Tavela::Node::V2::TransferSpecWrapper)
TAVELA_CLASS_NAME(Tavela::Node::V2::TransferSpecCollection)
