// Trace switch, credential masking, the shared proxy step and the CA bundle
// search of the HTTP clients.
#include "HttpTrace.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "MaskSecrets.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mask.h"
#include "tvplatform/tv_progdir.h"
#include "tvplatform/tv_thread.h"

namespace Tavela {
namespace Http {
namespace detail {

namespace {

const char* const kMask = "***";

// One judgement of secret names for every log of the system: the base
// layer's, which also knows "key", "authorization" and camel-case words.
bool isSecretName(const std::string& name) { return tv_mask_is_secret_name(name.data(), name.size()) != 0; }
bool isSecretPairName(const std::string& name) { return tv_mask_is_secret_pair_name(name.data(), name.size()) != 0; }

// A node token's scope names the node's access key: "node.<key>:user:all".
const std::string kScopeName = "scope";
const std::string kNodeScopePrefix = "node.";

void maskNodeScope(rapidjson::Value& value, rapidjson::Document::AllocatorType& alloc) {
    if (!value.IsString()) return;
    const std::string scope(value.GetString(), value.GetStringLength());
    if (scope.compare(0, kNodeScopePrefix.size(), kNodeScopePrefix) != 0) return;
    const size_t keyEnd = std::min(scope.find(':', kNodeScopePrefix.size()), scope.size());
    const std::string masked = kNodeScopePrefix + kMask + scope.substr(keyEnd);
    value.SetString(masked.c_str(), static_cast<rapidjson::SizeType>(masked.size()), alloc);
}

void maskValue(rapidjson::Value& value, rapidjson::Document::AllocatorType& alloc) {
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            std::string name(member.name.GetString(), member.name.GetStringLength());
            if (isSecretName(name))
                member.value.SetString(kMask, alloc);
            else if (name == kScopeName)
                maskNodeScope(member.value, alloc);
            else
                maskValue(member.value, alloc);
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) maskValue(element, alloc);
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
    return std::min(i, text.size());
}

// From the "{" or "[" at `at`: the index after its matching close, or the
// end of the text for a value that was cut off. Brackets inside strings do
// not count.
size_t nestedEnd(const std::string& text, size_t at) {
    size_t depth = 0;
    size_t i = at;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return text.size();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The raw text of a JSON string (between its quotes) with its escapes read,
// so that an escaped name is judged by what a parser makes of it. Code
// points beyond ASCII cannot spell a secret word and become "?".
std::string jsonUnescaped(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out += raw[i];
            continue;
        }
        char e = raw[++i];
        if (e != 'u') {
            out += e;
            continue;
        }
        unsigned code = 0;
        size_t digits = 0;
        while (digits < 4 && i + 1 < raw.size() && hexDigit(raw[i + 1]) >= 0) {
            code = code * 16 + static_cast<unsigned>(hexDigit(raw[++i]));
            ++digits;
        }
        out += code < 0x80 ? static_cast<char>(code) : '?';
    }
    return out;
}

// A form name with its "%XX" escapes and "+" read.
std::string formUnescaped(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 && hexDigit(raw[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2]));
            i += 2;
        } else {
            out += raw[i] == '+' ? ' ' : raw[i];
        }
    }
    return out;
}

// Text that is not one whole JSON document (a body cut short, bytes after
// the document, a message around a document): every quoted name of a secret
// member that is followed by ":" gets its value replaced whatever its shape
// (text, scalar, array or object, also when cut off), so a broken answer
// cannot carry a token into the log.
std::string maskJsonText(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        size_t end = stringEnd(text, i);
        bool closed = end > i + 1 && text[end - 1] == '"';
        std::string name = jsonUnescaped(text.substr(i + 1, end - i - (closed ? 2 : 1)));
        out.append(text, i, end - i);
        i = end;
        size_t colon = i;
        while (colon < text.size() && isBlank(text[colon])) ++colon;
        if (colon >= text.size() || text[colon] != ':' || !isSecretName(name)) continue;
        out.append(text, i, colon + 1 - i);
        i = colon + 1;
        while (i < text.size() && isBlank(text[i])) out += text[i++];
        if (i >= text.size()) break;
        if (text[i] == '"') {
            i = stringEnd(text, i);
        } else if (text[i] == '{' || text[i] == '[') {
            i = nestedEnd(text, i);
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isBlank(text[i])) ++i;
        }
        out += "\"";
        out += kMask;
        out += "\"";
    }
    return out;
}

bool isFormNameChar(char c) {
    return !isBlank(c) && c != '&' && c != ';' && c != '?' && c != '=' && c != '"' && c != '\'' && c != ',';
}

// Form-encoded pairs and "name=value" text: the value of every pair whose
// name (its "%XX" escapes read, blanks before "=" allowed) is a secret is
// replaced up to the next "&", whatever blanks or line breaks it holds.
std::string maskFormText(const std::string& text) {
    std::string out;
    size_t copied = 0;
    size_t eq = text.find('=');
    while (eq != std::string::npos) {
        size_t nameEnd = eq;
        while (nameEnd > copied && isBlank(text[nameEnd - 1])) --nameEnd;
        size_t nameStart = nameEnd;
        while (nameStart > copied && isFormNameChar(text[nameStart - 1])) --nameStart;
        if (nameStart == nameEnd || !isSecretPairName(formUnescaped(text.substr(nameStart, nameEnd - nameStart)))) {
            eq = text.find('=', eq + 1);
            continue;
        }
        out.append(text, copied, eq + 1 - copied);
        out += kMask;
        size_t amp = text.find('&', eq + 1);
        copied = amp == std::string::npos ? text.size() : amp;
        eq = text.find('=', copied);
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// The password of every URL's user information ("scheme://user:KEY@host"):
// cloud-storage roots carry their storage key there.
std::string maskUrlPasswords(const std::string& text) {
    std::string out;
    size_t copied = 0;
    size_t scheme = text.find("://");
    while (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        size_t end = start;
        while (end < text.size() && std::strchr("/?#\"' \t\r\n@", text[end]) == nullptr) ++end;
        if (end < text.size() && text[end] == '@') {
            const size_t colon = text.find(':', start);
            if (colon != std::string::npos && colon + 1 < end) {
                out.append(text, copied, colon + 1 - copied);
                out += kMask;
                copied = end;
            }
        }
        scheme = text.find("://", end);
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

bool traceWanted() { return tv_log_get_level() >= 2; }

std::string traceHeader(const std::string& name, const std::string& value) {
    return "-H \"" + name + ": " + Foundation::maskHeaderValue(name, value) + "\"";
}

std::string maskUrl(const std::string& url) { return maskUrlPasswords(maskFormText(url)); }

std::string maskSecrets(const std::string& body) {
    size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return body;
    if (body[first] == '{' || body[first] == '[') {
        rapidjson::Document doc;
        doc.Parse(body.c_str(), body.size());
        if (!doc.HasParseError()) {
            maskValue(doc, doc.GetAllocator());
            rapidjson::StringBuffer out;
            rapidjson::Writer<rapidjson::StringBuffer> writer(out);
            doc.Accept(writer);
            return maskUrlPasswords(std::string(out.GetString(), out.GetSize()));
        }
    }
    // Anything else may be broken JSON, a form body or a message holding
    // either: both kinds of secret pair are masked.
    return maskUrlPasswords(maskFormText(maskJsonText(body)));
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

void appendBody(CURL* curl, std::string& body, const char* data, size_t size) {
    if (body.empty()) {
        curl_off_t stated = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated) == CURLE_OK && stated > 0)
            body.reserve(static_cast<size_t>(std::min(stated, kMaxReservedBody)));
    }
    body.append(data, size);
}

std::string curlErrorText(CURLcode code) {
    return "(CURLCode: " + std::to_string(static_cast<int>(code)) + ") " + curl_easy_strerror(code);
}

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
