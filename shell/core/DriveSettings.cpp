// The settings record's schema and its configuration answers (see
// DriveSettings.h).
#include "DriveSettings.h"

#include <limits>

using Tavela::Foundation::field;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

namespace Didez {

namespace {

// A stored number beyond what the caller can take is as large as it can take,
// not its low 32 bits (which could turn a huge limit into a tiny one).
int clampedInt(uint64_t value) {
    return value > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(value);
}

constexpr char kCacheTtlKey[] = "fs.cache.ttl";
constexpr char kListLimitKey[] = "fs.list.limit";

template <class P>
Tavela::Foundation::FieldDescriptor setting(P member, const char* key) {
    return field<DriveSettings>(member, JsonAttrib(key, true));
}

}  // namespace

const FieldList& DriveSettings::schema() {
    // The order the program writes its settings in.
    static const FieldList list{
        setting(&DriveSettings::accountsDefault, "accounts.default"),
        setting(&DriveSettings::downloadsDefaultDir, "downloads.defaultDir"),
        setting(&DriveSettings::downloadsPromptForDir, "downloads.promptForDir"),
        setting(&DriveSettings::loggingLevel, "logging.level"),
        setting(&DriveSettings::proxyDrexUse, "proxy.drex.use"),
        setting(&DriveSettings::proxyDrexHost, "proxy.drex.host"),
        setting(&DriveSettings::proxyDrexPort, "proxy.drex.port"),
        setting(&DriveSettings::proxyDrexType, "proxy.drex.type"),
        setting(&DriveSettings::proxyDrexUser, "proxy.drex.user"),
        setting(&DriveSettings::proxyProvider, "proxy.provider"),
        setting(&DriveSettings::proxyHttpUse, "proxy.http.use"),
        setting(&DriveSettings::proxyHttpHost, "proxy.http.host"),
        setting(&DriveSettings::proxyHttpPassword, "proxy.http.password"),
        setting(&DriveSettings::proxyHttpPort, "proxy.http.port"),
        setting(&DriveSettings::proxyHttpUser, "proxy.http.user"),
        setting(&DriveSettings::ssoFilesClientCredential, "sso.files.clientCredential"),
        setting(&DriveSettings::ssoFilesClientId, "sso.files.clientId"),
        setting(&DriveSettings::ssoFilesRedirectUri, "sso.files.redirectUri"),
        setting(&DriveSettings::ssoHostType3ClientId, "sso.hostType3.clientId"),
        setting(&DriveSettings::ssoHostType3RedirectUri, "sso.hostType3.redirectUri"),
        setting(&DriveSettings::ssoHostType3Resource, "sso.hostType3.resource"),
        setting(&DriveSettings::fsCacheTtl, kCacheTtlKey),
        setting(&DriveSettings::fsListLimit, kListLimitKey),
        setting(&DriveSettings::securityHostProfiles, "security.hostProfiles"),
        setting(&DriveSettings::securityHostCertificates, "security.hostCertificates"),
        setting(&DriveSettings::transfersOpenOnBegin, "transfers.openOnBegin"),
        setting(&DriveSettings::transfersPromptOnDeleteSource, "transfers.promptOnDeleteSource"),
        setting(&DriveSettings::version, "version"),
    };
    return list;
}

int DriveSettings::getInt(const std::string& key, int defaultValue) {
    if (key == kCacheTtlKey) return clampedInt(fsCacheTtl);
    // A limit of 0 is none; the file system cuts every listing at the value
    // it is given, so none is handed on as the largest.
    if (key == kListLimitKey) return fsListLimit == 0 ? std::numeric_limits<int>::max() : clampedInt(fsListLimit);
    return defaultValue;
}

bool DriveSettings::getBool(const std::string&, bool defaultValue) { return defaultValue; }

std::string DriveSettings::getString(const std::string&, const std::string& defaultValue) { return defaultValue; }

}  // namespace Didez
