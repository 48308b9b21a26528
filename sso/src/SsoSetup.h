// What the sign-on library sets up once per process, lazily, on the first
// call that needs it: its own log file (the caller's log name with "-sso"
// before the extension) and the HTTP client services in its service
// container. The security handler it registers verifies every server
// (certificate and host name); the only certificates it lets through beyond
// the system's trust are those the user already accepted for a host in the
// desktop program, read (never written) from the program's settings in the
// caller's main data file.
//
// Thread rule: both set-ups run once (std::call_once) and may be reached
// from any thread; the settings file of the current call is guarded by a
// mutex.
#pragma once

#include <string>

#include "HttpSecurity.h"

namespace Sso {

// The first call with a non-null path sets up the log; later ones change
// nothing. A file name without an extension sets up nothing.
void initSsoLogging(const char* logPath, int logLevel);
// What a refresh does at its start: the set-up above, then the level (and
// the debug switch) applied anew; the log file stays the first one.
void applySsoLogLevel(const char* logPath, int logLevel);
// True once a log set-up ran in this process.
bool ssoLoggingDone();

// Registers, where the container has no entry yet, the security handler
// below, the libcurl initializer and the HTTP client (shared instances).
void registerHttpServices();

// The caller's main data file whose settings name the accepted
// certificates; set by each record call, "" for none.
void setSettingsFile(const std::string& path);

// The settings' SHA-256 of the certificate the user accepted for the host
// (lower-case hex), "" when the host is not marked trusted there or the
// settings cannot be read. Host names compare without regard to case.
std::string acceptedCertificateFromSettings(const std::string& settingsFile, const std::string& host);

class SsoSecurityHandler : public Tavela::Http::VerifyingHttpSecurityHandler {
public:
    std::string acceptedCertificate(const std::string& host) override;
};

}  // namespace Sso
