// The tool's name, version and settings identity.
#pragma once

namespace Crypt {

constexpr char kProductName[] = "Tavela Crypt";
constexpr char kVersion[] = "3.7.0.163173";
// QSettings' identity: the settings live in Tavela/Crypt.conf under the
// user's configuration folder.
constexpr char kOrganisation[] = "Tavela";
constexpr char kApplication[] = "Crypt";
constexpr char kOrganisationDomain[] = "tavela.example";

}  // namespace Crypt
