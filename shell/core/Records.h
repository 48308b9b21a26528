// The bodies the extension posts to the program's local API and the one
// reply it reads: the package-dialog request with its paths, the
// notification, the transfer-monitor request and reply, and the
// trusted-hosts update. Every member is left out of the text when empty
// (the host map is always written); none of them is written with a type
// name.
//
// Thread rule: plain values, filled, written or read by one thread at a time
// and held through shared pointers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "TypeName.h"

namespace Didez {

class DriveRequestPath {
    TAVELA_JSON_RECORD(DriveRequestPath)
    std::string path;
};

// POST /v5/crateo/sendpackage/showdialog: the account (empty when none was
// chosen) and the local paths in the order given.
class DriveRequest {
    TAVELA_JSON_RECORD(DriveRequest)
    std::string account;
    std::vector<std::shared_ptr<DriveRequestPath>> paths;
};

// POST /v5/notifications/message.
struct NotificationRequest {
    TAVELA_JSON_RECORD(NotificationRequest)
    std::string title;
    std::string message;
};

// POST /v4/windows/transfer-monitor/<transfer id>: the body the program's
// window handler reads.
class TransferMonitorRequest {
    TAVELA_JSON_RECORD(TransferMonitorRequest)
    bool close_when_done = false;
};

// The reply: the handle of the window the program opened, 0 when the reply
// has none that is a non-negative integer.
class TransferMonitorResponse {
    TAVELA_JSON_RECORD(TransferMonitorResponse)
    unsigned long long window_handle = 0;
};

// POST /v5/settings/ after the user decided on a server certificate: one
// entry per server key with the decision as a one-character text.
class DriveTrustedHostsRequest {
    TAVELA_JSON_RECORD(DriveTrustedHostsRequest)
    std::map<std::string, std::string> hostProfiles;

    // The one-character texts of a decision; the program's settings handler
    // reads "1" as accepted and "0" as refused.
    static constexpr char kAccepted[] = "1";
    static constexpr char kRefused[] = "0";
    // The request of the certificate handler's decisions, in key order.
    static std::shared_ptr<DriveTrustedHostsRequest> fromDecisions(const std::map<std::string, uint8_t>& decisions);
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::DriveRequestPath)
TAVELA_CLASS_NAME(Didez::DriveRequest)
TAVELA_STRUCT_NAME(Didez::NotificationRequest)
TAVELA_CLASS_NAME(Didez::TransferMonitorRequest)
TAVELA_CLASS_NAME(Didez::TransferMonitorResponse)
TAVELA_CLASS_NAME(Didez::DriveTrustedHostsRequest)
