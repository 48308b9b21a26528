// TransferMonitorRequest: the body of a POST to
// "/v4/windows/transfer-monitor/<transfer id>", read from a JSON object:
// whether the monitor window closes itself once the transfer ends. Other
// members are ignored; "close_when_done" is false when absent, and a text
// counts as true exactly when it reads "true" in any letter case.
//
// Thread rule: a plain value, held by a shared pointer by whoever reads it.
#pragma once

#include <memory>
#include <string>

#include "Attribute.h"
#include "TypeName.h"

class TransferMonitorRequest {
    TAVELA_JSON_RECORD(TransferMonitorRequest)

    // The request of a body; null for an empty body and for any text that
    // is not a JSON object.
    static std::shared_ptr<TransferMonitorRequest> fromJson(const std::string& text);

    bool close_when_done = false;
};

TAVELA_CLASS_NAME(TransferMonitorRequest)
