// The program's settings as the extension reads them: the record of the
// "user" entry of the shared data file's "settings" table, keyed by the
// program's setting names ("fs.cache.ttl", "security.hostProfiles", ...),
// and the configuration the remote file-system layer asks it for.
//
// Two field kinds differ from the framework's: the HTTP proxy password is
// read but never written (it comes from the password store, and settings
// text may end up in logs), and every host decision is entered, a value that
// is neither a flag nor a text as refused.
//
// Thread rule: a record is read by one thread and then only read; the
// loader that replaces it does so under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Attribute.h"
#include "ConfigProvider.h"
#include "TypeName.h"

namespace Didez {

// A secret text field: read from a JSON string, never written.
struct SecretText {
    std::string value;
};

// The user's decision per server key: true accepted, false refused.
struct HostDecisions {
    std::map<std::string, bool> entries;
};

class DriveSettings : public Tavela::Foundation::ConfigProvider {
    TAVELA_JSON_RECORD(DriveSettings)

    static constexpr uint64_t kDefaultCacheTtl = 31536000;  // one year, in seconds
    static constexpr uint64_t kDefaultListLimit = 1000;
    // The stored settings the extension applies; older ones wait for the
    // program to migrate them.
    static constexpr uint64_t kCurrentVersion = 2;

    // Whole-number settings by name for the file-system layer: the cache time
    // to live and the listing limit (a value past the 32-bit range answers
    // INT32_MAX, and so does a listing limit of 0, which is none); any other
    // name answers the default.
    int getInt(const std::string& key, int defaultValue) override;
    bool getBool(const std::string& key, bool defaultValue) override;
    std::string getString(const std::string& key, const std::string& defaultValue) override;

    std::string accountsDefault;
    std::string downloadsDefaultDir;
    bool downloadsPromptForDir = false;
    uint64_t loggingLevel = 0;
    std::string proxyProvider;
    std::string proxyDrexHost;
    uint64_t proxyDrexPort = 0;
    uint64_t proxyDrexType = 0;
    bool proxyDrexUse = false;
    std::string proxyDrexUser;
    std::string proxyHttpHost;
    SecretText proxyHttpPassword;
    uint64_t proxyHttpPort = 0;
    bool proxyHttpUse = false;
    std::string proxyHttpUser;
    // Client data of the sign-on library's token requests, supplied by the
    // deployment (empty unless it does); the credential is a secret.
    SecretText ssoFilesClientCredential;
    std::string ssoFilesClientId;
    std::string ssoFilesRedirectUri;
    std::string ssoHostType3ClientId;
    std::string ssoHostType3RedirectUri;
    std::string ssoHostType3Resource;
    uint64_t fsCacheTtl = kDefaultCacheTtl;
    uint64_t fsListLimit = kDefaultListLimit;
    HostDecisions securityHostProfiles;
    // The SHA-256 (lower-case hex) of the certificate accepted per host.
    std::map<std::string, std::string> securityHostCertificates;
    bool transfersOpenOnBegin = false;
    bool transfersPromptOnDeleteSource = false;
    uint64_t version = 0;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::DriveSettings)

namespace Tavela {
namespace Foundation {

template <>
struct JsonCodec<Didez::SecretText> {
    static void write(JsonSink&, const JsonAttribBase&, const Didez::SecretText&, JsonWriteContext&) {}
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, Didez::SecretText& x) {
        if (v.IsString()) x.value.assign(detail::wholeText(v));
    }
};

template <>
struct JsonCodec<Didez::HostDecisions> {
    static void write(JsonSink& s, const JsonAttribBase& a, const Didez::HostDecisions& x, JsonWriteContext& c) {
        JsonCodec<std::map<std::string, bool>>::write(s, a, x.entries, c);
    }
    // Keys already present keep their value.
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, Didez::HostDecisions& x) {
        if (!v.IsObject()) return;
        for (const auto& m : v.GetObject()) {
            bool accepted = false;
            if (m.value.IsBool())
                accepted = m.value.GetBool();
            else if (m.value.IsString())
                accepted = detail::isTrueText(m.value);
            x.entries.emplace(detail::nameOf(m.name), accepted);
        }
    }
};

}  // namespace Foundation
}  // namespace Tavela
