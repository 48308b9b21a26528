// The certificate handler (see HttpSecurityHandler.h).
#include "HttpSecurityHandler.h"

#include "CoreApi.h"
#include "ExtRecords.h"
#include "JsonText.h"
#include "ServiceContainer.h"
#include "com_text.h"
#include "extension_resources.h"
#include "tvplatform/tv_log.h"
#include "ui_prompts.h"

namespace Didez {

namespace {

constexpr char kCaption[] = "Security problem";
constexpr char kPost[] = "POST";

// The host of a URL ("https://h:1/p" gives "h"); the clients pass the host
// alone, and a text without a scheme is taken as one.
std::string hostOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The string with its inserts %1 and %2 put in, in one pass: an insert's own
// "%1" stays as it is.
std::string withInserts(const std::string& text, const std::string& first, const std::string& second) {
    // With "%1 at %2", first "%2 x" and second "h", the result is "%2 x at h". Two replacements in
    // a row would have filled in the inserted "%2" as well.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign at the very end, or before another character, is copied as it stands.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            out += text[i + 1] == '1' ? first : second;
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Blocks the calling thread until the box is answered and returns the button's id. Call it without
// holding m_mutex.
int showBox(const std::string& text, UINT style) {
    return MessageBoxW(nullptr, tvcom::utf8ToUtf16(text).c_str(), tvcom::utf8ToUtf16(kCaption).c_str(), style);
}

}  // namespace

// A refused host is known too; isTrustedHost tells the two apart.
bool HttpSecurityHandler::isKnownHost(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_hosts.count(host) != 0;
}

bool HttpSecurityHandler::isTrustedHost(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_hosts.find(host);
    return it != m_hosts.end() && it->second.trusted;
}

void HttpSecurityHandler::forgetHost(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hosts.erase(host);
}

// Replaces the whole entry. A refusal drops the certificate, and trust given without a hash
// matches no certificate in confirmPresentedCertificate, so the user is asked there.
void HttpSecurityHandler::setHostTrusted(const std::string& host, bool trusted, const std::string& sha256) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hosts[host] = Decision{trusted, trusted ? sha256 : std::string()};
}

// Returns a copy, so a caller can walk it without the lock.
std::map<std::string, HttpSecurityHandler::Decision> HttpSecurityHandler::hostTable() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_hosts;
}

bool HttpSecurityHandler::isTrusted(const std::string& url) { return isTrustedHost(hostOf(url)); }

bool HttpSecurityHandler::skipVerification(const std::string&) { return false; }

// An empty answer covers three cases: host unknown, host refused, or trusted with no certificate
// on record.
std::string HttpSecurityHandler::acceptedCertificate(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_hosts.find(host);
    return it != m_hosts.end() && it->second.trusted ? it->second.sha256 : std::string();
}

// With no hash to compare, a trusted host cannot pass by the table: it is asked about again, or
// shown the failure if not recoverable.
bool HttpSecurityHandler::confirmCertificate(const std::string& host, const std::string& error, bool recoverable) {
    return confirmPresentedCertificate(host, error, recoverable, std::string());
}

bool HttpSecurityHandler::confirmPresentedCertificate(const std::string& host, const std::string& error,
                                                      bool recoverable, const std::string& sha256) {
    {
        // The lock must end with this block. The steps below wait for the user, and setHostTrusted
        // locks the same mutex, which is not recursive, so holding it would deadlock.
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto it = m_hosts.find(host);
        if (it != m_hosts.end()) {
            // Refused in this process: refused again without a question.
            if (!it->second.trusted) return false;
            // Accepted meanwhile (by another request's question) for exactly
            // this certificate. Any other certificate is asked about again:
            // a trusted name alone lets nothing through.
            if (!sha256.empty() && sha256 == it->second.sha256) return true;
        }
    }
    // There is nothing to choose here: the user is told once, and the stored refusal turns later
    // requests away silently.
    if (!recoverable) {
        showFailure(error);
        setHostTrusted(host, false);
        return false;
    }
    const bool trusted = askToTrust(host, error);
    // When two requests ask about one host at the same time, the answer given last stays in the
    // table.
    setHostTrusted(host, trusted, sha256);
    if (trusted) sendTrustedHosts();
    return trusted;
}

// Clears a refusal as well as a trust, so the next certificate problem leads to a new question.
// Nothing is sent to the program here.
void HttpSecurityHandler::removeTrust(const std::string& url) { forgetHost(hostOf(url)); }

// Any profile but 0 means trusted. No certificate comes with it, so one stored earlier is dropped.
void HttpSecurityHandler::setHostProfile(const std::string& url, int profile) {
    setHostTrusted(hostOf(url), profile != 0);
}

// Each host is entered under its own lock, so other threads may see a partly loaded table, and
// entries made before an exception stay.
void HttpSecurityHandler::loadHostProfiles(const DriveSettings& settings) {
    try {
        for (const auto& [host, trusted] : settings.securityHostProfiles.entries) {
            if (!trusted) {
                forgetHost(host);
                continue;
            }
            // A host with no stored certificate still becomes trusted by name, with an empty hash.
            const auto pin = settings.securityHostCertificates.find(host);
            setHostTrusted(host, true, pin == settings.securityHostCertificates.end() ? std::string() : pin->second);
        }
    } catch (const std::exception& e) {
        tv_log_err("Failed to retrieve settings from database: %s", e.what());
    }
}

bool HttpSecurityHandler::askToTrust(const std::string& host, const std::string& error) {
    // In this string %1 is the error and %2 the host.
    const std::string question =
        withInserts(tvos::loadString(tvos::extensionResources(), tvos::kStringCertificateQuestion), error, host);
    // Any result other than Yes, including a box that could not be shown, counts as a refusal.
    return showBox(question, MB_YESNO | MB_ICONHAND) == IDYES;
}

void HttpSecurityHandler::showFailure(const std::string& error) {
    showBox(withInserts(tvos::loadString(tvos::extensionResources(), tvos::kStringCertificateFailure), error, ""),
            MB_OK | MB_ICONHAND);
}

void HttpSecurityHandler::sendTrustedHosts() {
    using Tavela::Foundation::ServiceLocator;
    // Without the program's client the decision stays in this process.
    if (!ServiceLocator::isRegistered<CoreApi>()) return;
    auto request = std::make_shared<HostTrustRequest>();
    // Sends the full set of trusted hosts, not just the newest. It works on a copy of the table,
    // so the mutex is not held during the call to the program.
    for (const auto& [host, decision] : hostTable()) {
        if (!decision.trusted) continue;
        request->hostProfiles[host] = true;
        // A trust without a certificate goes out by name alone.
        if (!decision.sha256.empty()) request->hostCertificates[host] = decision.sha256;
    }
    // The program's error reaches whoever made the request; the decision
    // is already in the table.
    ServiceLocator::resolveNamed<CoreApi>()->callCore(CoreApi::kSettings, kPost, toJsonText(request));
}

}  // namespace Didez
