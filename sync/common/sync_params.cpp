// Parameter lists, the instance record, and the shared helpers (see
// sync_params.h).
#include "sync_params.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sync_params_priv.h"
#include "sync_paths.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mask.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_thread.h"
#include "tvplatform/tv_url.h"

uint32_t Sync_mbuf_units = SYNC_MBUF_UNITS_DEFAULT;

namespace sync_params_detail {

std::string Normalized(const std::string& value) {
    char buf[TV_PATH_MAX];
    if (tv_path_normalize(value.c_str(), buf, sizeof buf) < 0) return value;
    return buf;
}

std::string Absolute(const std::string& value) {
    if (value.empty()) return value;
    std::string abs = Canonical_path(value);
    return abs.empty() ? value : abs;
}

std::string Log_dir(const std::string& value) {
    if (value == "!" || value == "!!" || value == "-") return std::string();
    return Normalized(value);
}

std::string Loggable(const std::string& key, const std::string& value) {
    // Every key the runtime's redaction treats as secret (pass, token,
    // cookie, proxy_uri among them) is hidden whole.
    if (tv_mask_is_secret_name(key.data(), key.size())) return "*****";
    size_t len = 0;
    char* masked = tv_mask_secrets(value.data(), value.size(), 0, &len);
    if (!masked) return "*****";
    std::string out(masked, len);
    free(masked);
    return out;
}

}  // namespace sync_params_detail

using namespace sync_params_detail;

void Sync_params::Set_param(const std::string&, const std::string&) {}

bool Sync_params::Validate() { return true; }

bool Sync_params::Parse_init_string(const char* buffer, int32_t length, bool validate) {
    if (!buffer || length <= 0) {
        tv_log_err("Malformed initialization string");
        return false;
    }
    const size_t total = static_cast<size_t>(length);
    size_t pos = 0;
    for (;;) {
        // An entry must end within length: the host's buffer may be cut.
        const size_t n = strnlen(buffer + pos, total - pos);
        if (n == total - pos) {
            tv_log_err("Malformed initialization string");
            return false;
        }
        if (n == 0) return validate ? Validate() : true;
        const std::string entry(buffer + pos, n);
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            const std::string key = entry.substr(0, eq);
            const std::string value = entry.substr(eq + 1);
            tv_log_dbg("param %s=%s", key.c_str(), Loggable(key, value).c_str());
            Set_param(key, value);
        }
        pos += n + 1;
        if (pos >= total) {
            tv_log_err("Malformed initialization string");
            return false;
        }
    }
}

namespace {

// Hexadecimal digits with an optional "0x"; reading stops at the first
// other character; no digits give 0. Extra digits shift out of 32 bits.
uint32_t Parse_hex_mask(const std::string& text) {
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    uint32_t mask = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = text[i];
        const uint32_t digit = std::isdigit(static_cast<unsigned char>(c))
                                   ? static_cast<uint32_t>(c - '0')
                                   : static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        mask = (mask << 4) | digit;
    }
    return mask;
}

// Leading blanks, a sign and decimal digits; 0 without digits; held to the
// 32-bit range.
int32_t Parse_int32(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A number with an optional unit (k, m, g: powers of 1024); 0 when it is
// malformed or does not fit a signed 32-bit number.
uint32_t Parse_size_with_unit(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    unsigned long long unit = 1;
    switch (std::tolower(static_cast<unsigned char>(*end))) {
    case 'k':
        unit = 1024ull;
        ++end;
        break;
    case 'm':
        unit = 1024ull * 1024;
        ++end;
        break;
    case 'g':
        unit = 1024ull * 1024 * 1024;
        ++end;
        break;
    default: break;
    }
    if (*end != '\0' || v > static_cast<unsigned long long>(INT32_MAX) / unit) return 0;
    return static_cast<uint32_t>(v * unit);
}

}  // namespace

Sync_instance_params::Sync_instance_params()
    : serverport(std::to_string(7200)), logger(std::make_unique<Sync_logger>("Ins_params")) {}

void Sync_instance_params::Set_param(const std::string& key, const std::string& value) {
    if (key == "altlogdir") {
        altlogdir = Log_dir(value);
    } else if (key == "serverport") {
        serverport = value;
    } else if (key == "dbglevel") {
        dbglevel = value;
    } else if (key == "servermode") {
        servermode = Flag(value);
    } else if (key == "quiet") {
        quiet = Flag(value);
    } else if (key == "testflags") {
        testflags = Parse_hex_mask(value);
    } else if (key == "db_sync_on") {
        db_sync_on = Flag(value);
    } else if (key == "db_journal_off") {
        db_journal_off = Flag(value);
    } else if (key == "db_cache_size") {
        db_cache_size = Parse_int32(value);
    } else if (key == "mbuf_size") {
        const uint64_t units = (static_cast<uint64_t>(Parse_size_with_unit(value)) + 3) / 4;
        Sync_mbuf_units = units < SYNC_MBUF_UNITS_MIN ? SYNC_MBUF_UNITS_MIN : static_cast<uint32_t>(units);
    } else if (key == "tvcp_dir") {
        tvcp_dir = Normalized(value);
    } else if (key == "cooloff") {
        cooloff = value;
    } else if (key == "cooloff_max") {
        cooloff_max = value;
    } else if (key == "watchd") {
        watchd = value;
    } else if (key == "apply_local_docroot") {
        apply_local_docroot = Flag(value);
    } else if (key == "rmtcmd") {
        // accepted and ignored
    } else if (key == "conf_file") {
        conf_file = value;
    } else {
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR)
            << "Unknown Sync instance parameter, " << key << "=" << Loggable(key, value);
    }
}

size_t Lowercase_copy(const char* text, char* out, size_t capacity) {
    if (!text || !out || capacity == 0) return 0;
    size_t n = 0;
    for (; n + 1 < capacity && text[n]; ++n) {
        const char c = text[n];
        out[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[n] = '\0';
    return n;
}

std::string Url_without_password(const std::string& text) {
    if (!tv_url_has_scheme(text.c_str())) return text;
    tv_url url;
    tv_url_init(&url);
    std::string result;
    bool done = false;
    // The record owns its parts, so a new user information can replace the
    // parsed one.
    if (tv_url_parse(&url, text.c_str()) == TV_OK && tv_url_make_owner(&url) == TV_OK) {
        bool ok = true;
        if (tv_url_has_userinfo(&url)) {
            char* info = tv_url_get_userinfo(&url);
            if (info) {
                if (char* colon = std::strchr(info, ':')) *colon = '\0';
                ok = tv_url_set_userinfo(&url, info, 0) == TV_OK;
                free(info);
            } else {
                ok = false;
            }
        }
        char* composed = nullptr;
        if (ok &&
            tv_url_compose(&url, TV_URL_SCHEME | TV_URL_USERINFO | TV_URL_HOST | TV_URL_PATH, &composed) == TV_OK &&
            composed) {
            result = composed;
            done = true;
        }
        free(composed);
    }
    tv_url_clear(&url);
    if (done) return result;
    // Never hand a password on to a log line: what could not be taken apart
    // goes through the general redaction instead.
    return Loggable(std::string(), text);
}

void Sync_test_trap(Sync_logger* logger, uint32_t mask, int32_t point, const char* where) {
    if (point < 0 || point >= 32 || !(mask & (1u << point))) return;
    const bool exiting = point <= 2;
    SYNC_LOG(logger, SYNC_LOG_NORMAL) << "reached " << (where ? where : "") << ", "
                                      << (exiting ? "exiting" : "pausing");
    if (exiting) {
        tv_log_flush();
        std::exit(100 + point);
    }
    TV_IGNORE_RESULT(tv_sleep_ms(5000), "an interrupted sleep only shortens the wait");
}
