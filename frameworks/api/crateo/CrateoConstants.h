// The fixed names of the package-exchange protocol: the service types that
// discovery maps to addresses, the XML namespaces of the token request and of
// the feeds' extension elements, and the setting that widens where account
// credentials may go. Every user of these names (client, loaders, discovery
// records, tests) takes them from here.
#pragma once

#include <string>

#include "CredentialOrigin.h"

namespace Tavela {
namespace Crateo {
namespace V2 {

// The schema host under which the service types and namespaces live. It only
// names things; nothing is ever fetched from it.
inline const std::string kSchemaHost = "http://schemas.crateo.example";

// Discovery's service type of the package-access service: its address is the
// inbox feed.
inline const std::string kPackageAccessServiceType = "http://schemas.crateo.example/srv/pkgaccess";
// Discovery's service type of the transfer-token service.
inline const std::string kIssueTokenServiceType = "http://schemas.crateo.example/srv/issue-token";
// Discovery's service types of package submission and of sign-on, and the
// contact look-up's (the Portable Contacts 1.0 identifier).
inline const std::string kPackageSubmitServiceType = "http://schemas.crateo.example/srv/pkgsubmit";
inline const std::string kSignOnServiceType = "http://schemas.crateo.example/srv/signon";
inline const std::string kContactsServiceType = "http://portablecontacts.net/spec/1.0";
// The default namespace of the token request's "url-list" document.
inline const std::string kUrlListNamespace = "http://schemas.crateo.example/xml/url-list";
// The namespace of the package elements that the feeds add to Atom entries
// ("sequence_id", "property", "to", "metadata", "completed").
inline const std::string kPackageNamespace = "http://schemas.crateo.example/xml/package";
// The Atom namespace the feeds use.
inline const std::string kAtomNamespace = "http://www.w3.org/2005/Atom";

// Setting (text): host names, separated by ",", that may receive an
// account's credentials over https although they are not the account's own
// server. Empty by default. The HTTP layer owns the rule that reads it.
inline const std::string kCredentialHostsSetting = Http::kCredentialHostsSetting;

}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela
