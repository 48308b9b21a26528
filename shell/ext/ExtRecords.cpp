// The schemas of the extension's user-interface records (see ExtRecords.h).
#include "ExtRecords.h"

using Tavela::Foundation::field;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

namespace Didez {

const FieldList& HostTrustRequest::schema() {
    static const FieldList list{
        field<HostTrustRequest>(&HostTrustRequest::hostProfiles, JsonAttrib("security.hostProfiles", true)),
        field<HostTrustRequest>(&HostTrustRequest::hostCertificates, JsonAttrib("security.hostCertificates", true)),
    };
    return list;
}

}  // namespace Didez
