// The request and reply records' schemas (see Records.h).
#include "Records.h"

using Tavela::Foundation::field;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

namespace Didez {

// Ties each record's members to their JSON names and builds the trusted-hosts request from the
// user's decisions. Each schema() keeps its list in a function-local static, built once on first
// use even when threads race, so the returned reference stays good for later calls. The strings
// given to JsonAttrib are the names used in the exchange with the program, so changing one changes
// the protocol and not just this code.
const FieldList& DriveRequestPath::schema() {
    static const FieldList list{field<DriveRequestPath>(&DriveRequestPath::path, JsonAttrib("path", true))};
    return list;
}

const FieldList& DriveRequest::schema() {
    static const FieldList list{field<DriveRequest>(&DriveRequest::account, JsonAttrib("account", true)),
                                field<DriveRequest>(&DriveRequest::paths, JsonAttrib("paths", true))};
    return list;
}

const FieldList& NotificationRequest::schema() {
    static const FieldList list{field<NotificationRequest>(&NotificationRequest::title, JsonAttrib("title", true)),
                                field<NotificationRequest>(&NotificationRequest::message, JsonAttrib("message", true))};
    return list;
}

const FieldList& TransferMonitorRequest::schema() {
    static const FieldList list{
        field<TransferMonitorRequest>(&TransferMonitorRequest::close_when_done, JsonAttrib("close_when_done", true))};
    return list;
}

const FieldList& TransferMonitorResponse::schema() {
    static const FieldList list{
        field<TransferMonitorResponse>(&TransferMonitorResponse::window_handle, JsonAttrib("window_handle", true))};
    return list;
}

const FieldList& DriveTrustedHostsRequest::schema() {
    static const FieldList list{field<DriveTrustedHostsRequest>(&DriveTrustedHostsRequest::hostProfiles,
                                                                JsonAttrib("security.hostProfiles", true))};
    return list;
}

// Makes a fresh request that shares nothing with the decisions passed in; an empty map gives a
// request with no hosts.
std::shared_ptr<DriveTrustedHostsRequest> DriveTrustedHostsRequest::fromDecisions(
    const std::map<std::string, uint8_t>& decisions) {
    auto request = std::make_shared<DriveTrustedHostsRequest>();
    // Any nonzero decision counts as accepted: decisions {"a": 0, "b": 2} become {"a": "0", "b":
    // "1"}.
    for (const auto& [host, decision] : decisions) request->hostProfiles[host] = decision ? kAccepted : kRefused;
    return request;
}

}  // namespace Didez
