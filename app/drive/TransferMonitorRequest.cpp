// The transfer monitor request record (see TransferMonitorRequest.h).
#include "TransferMonitorRequest.h"

#include "SerializationRegistry.h"

using Tavela::Foundation::field;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

const FieldList& TransferMonitorRequest::schema() {
    // Built at the first call and kept for the process's life, so the returned reference stays
    // valid. Each entry ties a member to its JSON name.
    static const FieldList list{
        field<TransferMonitorRequest>(&TransferMonitorRequest::close_when_done, JsonAttrib("close_when_done", true)),
    };
    return list;
}

std::shared_ptr<TransferMonitorRequest> TransferMonitorRequest::fromJson(const std::string& text) {
    return Tavela::Foundation::fromJsonString<TransferMonitorRequest>(text);
}
