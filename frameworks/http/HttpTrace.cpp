// Trace switch, credential masking, the shared proxy step and the CA bundle
// search of the HTTP clients.
#include "HttpTrace.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tvplatform/tv_log.h"
#include "tvplatform/tv_progdir.h"
#include "tvplatform/tv_thread.h"

namespace Tavela {
namespace Http {
namespace detail {

namespace {

const char* const kMask = "***";

const char* const kSecretHeaders[] = {"Authorization", "X-Tavela-AccessKey", "Proxy-Authorization"};

const char* const kSecretWords[] = {"password", "passphrase", "token", "cookie", "secret", "assertion"};

bool isSecretName(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : kSecretWords)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

void maskValue(rapidjson::Value& value, rapidjson::Document::AllocatorType& alloc) {
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            std::string name(member.name.GetString(), member.name.GetStringLength());
            if (isSecretName(name))
                member.value.SetString(kMask, alloc);
            else
                maskValue(member.value, alloc);
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) maskValue(element, alloc);
    }
}

// From the opening quote at `at`: the index after the closing quote, or the
// end of the text for a string that was cut off.
size_t stringEnd(const std::string& text, size_t at) {
    size_t i = at + 1;
    while (i < text.size()) {
        if (text[i] == '\\')
            i += 2;
        else if (text[i] == '"')
            return i + 1;
        else
            ++i;
    }
    return text.size();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text that looks like JSON but does not parse (a body cut short, bytes after
// the document): every quoted name of a secret member that is followed by
// ":" gets its text or scalar value replaced, so a broken answer cannot
// carry a token into the log.
std::string maskJsonText(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        size_t end = stringEnd(text, i);
        std::string name = text.substr(i + 1, end > i + 1 && text[end - 1] == '"' ? end - i - 2 : end - i - 1);
        out.append(text, i, end - i);
        i = end;
        size_t colon = i;
        while (colon < text.size() && isBlank(text[colon])) ++colon;
        if (colon >= text.size() || text[colon] != ':' || !isSecretName(name)) continue;
        out.append(text, i, colon + 1 - i);
        i = colon + 1;
        while (i < text.size() && isBlank(text[i])) out += text[i++];
        if (i >= text.size() || text[i] == '{' || text[i] == '[') continue;
        if (text[i] == '"') {
            i = stringEnd(text, i);
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isBlank(text[i])) ++i;
        }
        out += "\"";
        out += kMask;
        out += "\"";
    }
    return out;
}

}  // namespace

bool traceWanted() { return tv_log_get_level() >= 2; }

std::string maskHeaderValue(const std::string& name, const std::string& value) {
    for (const char* secret : kSecretHeaders)
        if (strcasecmp(name.c_str(), secret) == 0) return kMask;
    return value;
}

std::string maskSecrets(const std::string& body) {
    size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return body;
    if (body[first] == '{' || body[first] == '[') {
        rapidjson::Document doc;
        doc.Parse(body.c_str(), body.size());
        if (doc.HasParseError()) return maskJsonText(body);
        maskValue(doc, doc.GetAllocator());
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        doc.Accept(writer);
        return std::string(out.GetString(), out.GetSize());
    }
    // A form-encoded body: name=value pairs joined by "&".
    if (body.find('=') == std::string::npos || body.find_first_of(" \r\n") != std::string::npos) return body;
    std::string out;
    size_t start = 0;
    while (true) {
        size_t amp = body.find('&', start);
        std::string part = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        size_t eq = part.find('=');
        if (eq != std::string::npos && isSecretName(part.substr(0, eq))) part = part.substr(0, eq + 1) + kMask;
        out += part;
        if (amp == std::string::npos) break;
        out += "&";
        start = amp + 1;
    }
    return out;
}

unsigned long long threadId() { return tv_thread_self_id(); }

std::string findCaBundle() {
    char module[4096];
    if (tv_get_module_path_cached(module, sizeof module) < 0) return std::string();
    char found[4096];
    int n = tv_path_resolve_in_dir("curl-ca-bundle.crt", module, found, sizeof found);
    return n < 0 ? std::string() : std::string(found, static_cast<size_t>(n));
}

bool applyProxy(CURL* curl, const ProxySettings& proxy) {
    if (!proxy.httpUse || proxy.httpHost.empty()) return false;
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.httpHost.c_str());
    if (proxy.httpPort > 0) curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.httpPort));
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_NTLM));
    std::string credentials =
        !proxy.httpUser.empty() && !proxy.httpPassword.empty() ? proxy.httpUser + ":" + proxy.httpPassword : ":";
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1");
    return true;
}

std::string curlErrorText(CURLcode code) {
    return "(CURLCode: " + std::to_string(static_cast<int>(code)) + ") " + curl_easy_strerror(code);
}

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
