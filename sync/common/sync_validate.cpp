// Validation of the parameter records and the filter-rule compiler (see
// sync_validate.h and sync_params.h).
#include "sync_validate.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <yajl/yajl_tree.h>

#include "sync_config.h"
#include "sync_params.h"
#include "sync_paths.h"
#include "tv_uac_options.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_filter.h"
#include "tvplatform/tv_json.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_strptime.h"
#include "tvplatform/tv_url.h"
#include "tvplatform/tv_user.h"

// Checks and normalises the text settings of an instance and of a sync session, and turns the
// session's filter rules into a compiled list. Sync_session_params::Validate runs the steps in a
// fixed order: split the remote target, tidy both paths, check the single values, look for
// clashing options, compile the filters. Later steps read fields that earlier ones rewrote. A
// failing value or conflict ends the run with a log line and text appended to error_text.
// Adjust_for_storage is a separate step that reduces the settings and repeats the conflict check.
// The variable here is process-wide and written by both paths, so it reflects the session handled
// last.
uint8_t Sync_no_checksum = 0;

namespace {

constexpr size_t MAX_PATH_BYTES = 256;     // a path of 257 bytes or more is too long
constexpr size_t USER_NAME_BUFFER = 256;   // the user-name lookup's buffer
constexpr size_t RULE_LINE_BUFFER = 8192;  // one line of a rules file
// Stored as the seconds of scan_interval_value when no interval was given; Check_conflicts
// compares against it to tell whether a scan interval is in use.
constexpr int32_t NO_PERIODIC_SCAN = 2147483647;
constexpr uint64_t MAX_PORT = 65535;
// 16 * 1024 * 1024, so the block size text "16M" is the largest one accepted.
constexpr uint64_t MAX_BLOCK = 16777216;
constexpr uint64_t MAX_STAT_CACHE = 65536;

bool Equals_nocase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool One_of_nocase(const std::string& value, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (Equals_nocase(value, w)) return true;
    return false;
}

bool One_of(const std::string& value, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (value == w) return true;
    return false;
}

// Looks only at the first two characters: an ASCII letter and a colon. Resolve_remote relies on it
// to keep "C:/data" from being read as host "C".
bool Has_drive(const std::string& text) {
    return text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':';
}

// A whole decimal integer (leading blanks and a sign allowed) within bounds.
bool Whole_integer(const std::string& text, long low, long high) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // strtol skips leading blanks and takes a sign, so " 5" and "+5" pass. "5 " and "5s" fail
    // because end does not reach the terminator, and a number too large for long fails through
    // errno, which is why errno is cleared first.
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    return value >= low && value <= high;
}

// The names are compared with their case, so "Native" is refused, while an empty text counts as
// not set and passes.
bool Is_mode_name(const std::string& value) { return value.empty() || One_of(value, {"native", "metafile", "none"}); }

bool Is_thread_entry(const std::string& entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) return Is_all_digits(entry);
    // Both halves need at least one digit, so "4:1024" passes while "4:" and ":5" fail. Since the
    // split is at the first colon, "1:2:3" fails too, its second half being "2:3".
    return Is_all_digits(entry.substr(0, colon)) && Is_all_digits(entry.substr(colon + 1));
}

std::string Last_component(const std::string& path) {
    // Works on a copy with trailing slashes removed, so "/data/keep/" gives "keep" rather than an
    // empty text. The size test leaves a lone "/" in place, for which the answer is empty.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

bool Is_all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// At most 19 digits are accepted because 9999999999999999999 still fits an unsigned 64-bit value,
// so strtoull cannot overflow. Leading zeros are allowed but count towards the 19: "0080" is 80.
// Signs and blanks are refused, unlike in Whole_integer.
bool Is_number_in_range(const std::string& text, uint64_t low, uint64_t high) {
    // Twenty digits cannot overflow the check below only when they are few.
    if (!Is_all_digits(text) || text.size() > 19) return false;
    const uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

// Reads leading digits and then at most one unit letter, whose meaning depends on kind: Plain
// takes no letter, Rate counts in powers of 1000, Size in powers of 1024. "10M" is 10000000 as a
// rate and 10485760 as a size. value is written only when the text is accepted.
bool Parse_number_with_unit(const std::string& text, Number_kind kind, uint32_t& value) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    const std::string suffix = text.substr(digits);
    uint64_t factor = 1;
    if (kind == Number_kind::Plain) {
        if (!suffix.empty()) return false;
    } else if (suffix.empty()) {
        // A rate without a unit is in thousands, so "500" gives 500000, the same as "500K".
        factor = kind == Number_kind::Rate ? 1000 : 1;
    } else if (suffix.size() == 1) {
        const char unit = suffix[0];
        const bool rate = kind == Number_kind::Rate;
        if (unit == 'K' || unit == 'k') {
            factor = rate ? 1000ull : 1024ull;
        } else if (unit == 'M' || unit == 'm') {
            factor = rate ? 1000000ull : 1048576ull;
        } else if (unit == 'G' || unit == 'g') {
            factor = rate ? 1000000000ull : 1073741824ull;
        } else {
            return false;
        }
    } else {
        return false;
    }
    const uint64_t number = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    // The product is an unsigned 32-bit value, as the transfer settings keep it.
    value = static_cast<uint32_t>(number * factor);
    return true;
}

bool Is_top_of_c_drive(const std::string& text) { return One_of(text, {"C:", "c:", "C:/", "c:/"}); }

bool Check_proxy_url(const std::string& text) {
    if (!tv_path_is_url(text.c_str())) return false;
    tv_url* url = tv_url_new();
    if (!url) return false;
    // From here failures are kept in ok instead of returning at once, so that the one tv_url_free
    // below releases the object on every path.
    bool ok = tv_url_parse(url, text.c_str()) == 0;
    if (ok) {
        char scheme[16] = "";
        ok = tv_url_scheme_to_buffer(scheme, url, sizeof scheme) == 0 &&
             (strcasecmp(scheme, "dnat") == 0 || strcasecmp(scheme, "dnats") == 0) && tv_url_has_host(url) &&
             tv_url_host_length(url) > 0;
    }
    if (ok) {
        char port[16] = "";
        if (tv_url_port_to_buffer(port, url, sizeof port) != 0) {
            ok = false;
        } else if (port[0] != '\0') {
            ok = Is_number_in_range(port, 1, MAX_PORT);
        }
    }
    tv_url_free(url);
    return ok;
}

// Accepts three forms, tried in order: digits alone are seconds since the epoch, then a date and
// time, then a duration counted back from now. The result is always a point in time in seconds.
// value stays untouched when the answer is false.
bool Parse_time_or_duration(const std::string& given, int64_t& value) {
    std::string text;
    // All blanks are dropped, inner ones too, before the form is decided. A text of blanks alone
    // therefore counts as empty and is refused.
    for (char c : given)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') text += c;
    if (text.empty()) return false;
    if (Is_all_digits(text)) {
        errno = 0;
        const long long seconds = std::strtoll(text.c_str(), nullptr, 10);
        if (errno != 0 || seconds < 0) return false;
        value = seconds;
        return true;
    }
    struct tm tm {};
    const char* rest = nullptr;
    // rest must be at the end of the text, so a date followed by anything else is not taken as a
    // date and goes on to the duration test.
    if (tv_time_parse_tm(text.c_str(), "%Y-%m-%dT%H:%M:%S", &rest, &tm) == 0 && rest && *rest == '\0') {
        // timegm reads the fields as UTC, so the result does not depend on the local time zone:
        // "1970-01-02T00:00:00" gives 86400.
        value = static_cast<int64_t>(timegm(&tm));
        return true;
    }
    // Only durations of whole seconds are useful here, since just duration.sec enters the result.
    // Fractions, "ms" and "us" are refused instead of being silently cut off, and "infinite" has
    // no matching point in time.
    if (Equals_nocase(text, "infinite") || text.find('.') != std::string::npos ||
        text.find("us") != std::string::npos || text.find("ms") != std::string::npos)
        return false;
    tv_uac_time duration{};
    const char* reason = nullptr;
    // The duration parser gets the text as given, not the copy without blanks.
    if (tv_uac_time_from_string(given.c_str(), &duration, &reason) != 0) return false;
    // A duration of 3600 seconds evaluated at time 1700000000 gives 1699996400. The result is
    // fixed at the moment of validation and does not move while the session runs.
    value = static_cast<int64_t>(std::time(nullptr)) - duration.sec;
    return true;
}

// Adds one rule, or all rules of a file, to filter_list. "- p" and "+ p" are patterns, ". f" names
// a rules file, and ".- f" or ".+ f" names a file whose unmarked lines take that sign. Files are
// read by calling this method again for each line. The first rule that fails stops everything, and
// rules added before it stay in the list.
uint32_t Add_filter_rule(tv_list* filter_list, const std::string& rule, char default_sign, int32_t& rule_counter,
                         int32_t& depth_counter, Sync_logger* logger, std::string& error_text) {
    char sign = 0;
    std::string pattern;
    bool is_file = false;
    if (rule.size() >= 2 && (rule[0] == '-' || rule[0] == '+') && rule[1] == ' ') {
        sign = rule[0];
        pattern = rule.substr(2);
    } else if (rule.size() >= 2 && rule[0] == '.' && rule[1] == ' ') {
        is_file = true;
        pattern = rule.substr(2);
    } else if (rule.size() >= 3 && rule[0] == '.' && (rule[1] == '-' || rule[1] == '+') && rule[2] == ' ') {
        is_file = true;
        sign = rule[1];
        pattern = rule.substr(3);
    } else if (default_sign == '+' || default_sign == '-') {
        sign = default_sign;
        pattern = rule;
    } else {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "Bad filter spec \"" << rule << "\", skipping rest";
        error_text += "ill-formed in/exclude rule \"" + rule + "\"";
        return SYNC_FILTER_BAD_RULE;
    }

    if (is_file) {
        FILE* in = nullptr;
        // Owns the file only when this call opened it. For standard input it stays null, so fclose
        // is not run on a stream that belongs to the process.
        std::unique_ptr<FILE, int (*)(FILE*)> owned(nullptr, fclose);
        if (pattern == "-") {
            // Standard input belongs to the host; only an engine a peer
            // started (no interactive host) may read rules from it.
            if (!Sync_settings::Get().stdin_rules_allowed) {
                SYNC_LOG(logger, SYNC_LOG_ERROR) << "Cannot open filter file \"-\": standard input not available, "
                                                    "skipping remaining filters";
                error_text += "Cannot open in/exclude file \"-\": standard input not available";
                return SYNC_FILTER_BAD_RULE;
            }
            in = stdin;
        } else {
            // Counts the files opened for one session rule and is not lowered when a file ends, so
            // files read side by side use up the limit as nested ones do. It also stops a file
            // that names itself, where each level holds its own line buffer on the stack.
            ++depth_counter;
            if (depth_counter > SYNC_FILTER_MAX_FILES) {
                SYNC_LOG(logger, SYNC_LOG_ERROR) << "exceeded in/exclude spec file recursion limit";
                error_text += "Error reading in/exclude files: files read from one another ";
                return SYNC_FILTER_BAD_RULE;
            }
            owned.reset(std::fopen(pattern.c_str(), "r"));
            if (!owned) {
                // The error text is fetched before logging, because calls made by the logger could
                // change errno.
                const char* reason = std::strerror(errno);
                SYNC_LOG(logger, SYNC_LOG_ERROR)
                    << "Cannot open filter file \"" << pattern << "\": " << reason << ", skipping remaining filters";
                error_text += "Cannot open in/exclude file \"" + pattern + "\": " + reason;
                return SYNC_FILTER_BAD_RULE;
            }
            in = owned.get();
        }
        char line[RULE_LINE_BUFFER];
        while (std::fgets(line, sizeof line, in)) {
            size_t n = std::strlen(line);
            // A full buffer without a newline means the line did not fit. It is refused rather
            // than split, since the remainder would otherwise be read as a separate rule. The
            // longest line that fits is 8190 bytes plus its newline.
            if (n == sizeof line - 1 && line[n - 1] != '\n') {
                SYNC_LOG(logger, SYNC_LOG_ERROR) << "Bad filter file format in " << pattern << "\", skipping rest";
                return SYNC_FILTER_BAD_RULE;
            }
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
            const char* text = line;
            while (*text == ' ' || *text == '\t') ++text;
            // Blank lines and lines starting with "#" are skipped before the recursive call, so
            // they neither fail as unmarked rules nor take a rule number.
            if (*text == '\0' || *text == '#') continue;
            const uint32_t rc =
                Add_filter_rule(filter_list, text, sign, rule_counter, depth_counter, logger, error_text);
            if (rc != SYNC_FILTER_OK) return rc;
        }
        return SYNC_FILTER_OK;
    }

    // Numbers patterns, not session rules or files. If the first session rule is a file with three
    // patterns, the next pattern is number 4, and that number appears in the messages below.
    ++rule_counter;
    const char action[2] = {sign, '\0'};
    int position = 0;
    const tv_err_t rc = tv_filter_list_add(filter_list, action, pattern.c_str(), rule_counter, &position);
    const bool include = sign == '+';
    if (rc == TV_OK) return SYNC_FILTER_OK;
    if (rc == TV_EINVAL) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "Failed adding " << (include ? " in" : "\"-E\" ex") << "clude "
                                         << "filter rule " << rule_counter << ": " << rule << ", position " << position;
        error_text += std::string("Failed adding ill-formed ") + (include ? "in" : "ex") + "clude rule " +
                      std::to_string(rule_counter) + ": \"" + rule + "\"";
        return SYNC_FILTER_REFUSED;
    }
    if (rc == TV_EILLUTFSTR) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "In/exclude rule " << rule_counter
                                         << " contains ill-formed multibyte character at byte " << position;
        error_text += "Ill-formed multibyte character in in/exclude rule " + std::to_string(rule_counter);
        return SYNC_FILTER_REFUSED;
    }
    SYNC_LOG(logger, SYNC_LOG_ERROR) << "Failed adding in/exclude rule " << rule_counter << "; out of memory?";
    error_text += "Internal error when adding in/exclude rule";
    return SYNC_FILTER_INTERNAL;
}

// An empty cooloff means it was not given and passes. Otherwise the bounds are the same 0..60 that
// Check_values applies to a session's own cooloff.
bool Sync_instance_params::Validate() {
    if (cooloff.empty()) return true;
    if (Whole_integer(cooloff, 0, 60)) return true;
    SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Invalid cooloff period: " << cooloff;
    error_text += "--cooloff needs an integer value [0..60]";
    return false;
}

bool Sync_session_params::Validate() {
    // Comes first because it fills remote_path, which the test for the C: drive and Check_paths
    // both read.
    if (!Resolve_remote()) return false;
    if (Is_top_of_c_drive(localdir) || Is_top_of_c_drive(remote_path)) {
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Cannot sync top of C: drive";
        error_text += "Cannot sync top of C: drive ";
        return false;
    }
    // The order matters: Check_values rewrites overwritemethod and sets scan_interval_value, which
    // Check_conflicts reads, and Compile_filters builds the list that the keep directory test
    // below asks.
    if (!Check_paths() || !Check_values() || !Check_conflicts() || !Compile_filters()) return false;
    if (!keepdirlocal.empty() && !localdir.empty() && Is_path_within(localdir, keepdirlocal)) {
        // The keep directory is asked about as the filter sees paths: from
        // the sync directory's root.
        std::string relative = Canonical_path(keepdirlocal).substr(Canonical_path(localdir).size());
        if (relative.empty() || relative[0] != '/') relative.insert(0, "/");
        int value = 0;
        // Without a list nothing is excluded, so a keep directory inside the sync directory is
        // then refused. The query is made as a directory, in line with the suggested rule that
        // ends in "/".
        const bool excluded = filter_list && tv_filter_list_match(filter_list, TV_FILTER_QUERY_DIR, relative.c_str(),
                                                                  &value, 0) == TV_EPATHMATCH;
        if (!excluded) {
            SYNC_LOG(logger.get(), SYNC_LOG_ERROR)
                << "Keep dir inside of sync dir. Keep dir must be excluded when located inside sync dir";
            error_text +=
                "Keep dir inside of sync directory must be excluded. Add --exclude=" + Last_component(keepdirlocal) +
                "/";
            return false;
        }
    }
    return true;
}

bool Sync_session_params::Resolve_remote() {
    std::string copy = remotedir;
    // The user is split off only when neither user nor host was given separately. With all parts
    // in one text, "u@h:/data" yields user "u", host "h" and path "/data".
    if (user.empty() && host.empty()) {
        const size_t at = copy.find('@');
        if (at == 0) {
            SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "empty remote-user name";
            error_text += "remote user name must not be empty";
            return false;
        }
        if (at != std::string::npos) {
            user = copy.substr(0, at);
            copy = copy.substr(at + 1);
        }
    }
    if (user.empty()) {
        char name[USER_NAME_BUFFER] = "";
        // Falls back to the current user's name when the target named none.
        const tv_err_t rc = tv_get_user_name(name, sizeof name);
        if (rc == TV_EINVAL) {
            SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "unable to determine remote-user name";
            error_text += "unable to determine remote-user name";
            return false;
        }
        if (rc != TV_OK) {
            SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "env variable $USER too long";
            error_text += "env variable $USER too long";
            return false;
        }
        user = name;
    }
    if (host.empty()) {
        const size_t colon = copy.find(':');
        if (colon == 0) {
            SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "empty remote-host name";
            error_text += "remote-host name must not be empty";
            return false;
        }
        // A colon after a single drive letter is not a host separator: "C:/data" keeps its drive,
        // and without a host given separately the call then fails for want of one.
        if (colon != std::string::npos && !Has_drive(copy)) {
            host = copy.substr(0, colon);
            copy = copy.substr(colon + 1);
        }
        if (host.empty()) {
            SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "no remote-host name supplied";
            error_text += "remote-host name required";
            return false;
        }
    }
    // A target such as "h:" has no path left, so "." is used. The later test for an empty
    // remote_path then has a value to work with.
    if (copy.empty()) copy = ".";
    char normalized[TV_PATH_MAX];
    remote_path = tv_path_normalize(copy.c_str(), normalized, sizeof normalized) == 0 && normalized[0] != '\0'
                      ? std::string(normalized)
                      : copy;
    // Keeps only the path part. Since user and host are filled by now, running this method again
    // does not split the path at an "@" or a colon of its own.
    remotedir = copy;
    return true;
}

bool Sync_session_params::Check_paths() {
    if (localdir.empty()) {
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Error validating path";
        error_text += "No local directory specified ";
        return false;
    }
    if (localdir.size() > MAX_PATH_BYTES) {
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Path is too long";
        error_text += "Path is too long ";
    }
    if (localdir.size() > 1 && localdir.back() == '/') localdir.pop_back();
    // A drive root needs its slash. "C:/" loses it on the line above and regains it here, and a
    // bare "D:" becomes "D:/".
    if (Has_drive(localdir) && localdir.size() == 2) localdir += "/";
    if (remote_path.empty()) {
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Error validating path";
        error_text += "No remote directory specified ";
        return false;
    }
    if (remote_path.size() > 1 && remote_path.back() == '/') remote_path.pop_back();
    if (Has_drive(remote_path)) {
        if (remote_path.size() == 2) remote_path += "/";
        if (remote_path.size() > MAX_PATH_BYTES) {
            SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Path is too long";
            error_text += "Path is too long ";
        }
    }
    return true;
}

bool Sync_session_params::Check_values() {
    // Logs one text and appends another to error_text, then returns false so that each check can
    // report and leave in one statement.
    auto fail = [this](const std::string& line, const std::string& message) {
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << line;
        error_text += message;
        return false;
    };
    for (char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return fail("Invalid pairname: " + name, "-N/--name needs a regular name argument ");
    }
    // An empty name would make the private folder the shared "~private-tav/"
    // of every pair, and a reset would then remove every pair's snapshot.
    if (name.empty()) return fail("Invalid pairname: " + name, "-N/--name needs a regular name argument ");
    if (!One_of_nocase(direction, {"push", "pull", "bidi"}))
        return fail("Invalid direction: " + direction, "-K/--direction needs push/pull/bidi ");
    // As with direction and cipher, an empty value matches none of the words and is refused; the
    // optional settings below test for empty first.
    if (!One_of_nocase(checksum, {"none", "sha1", "md5", "sha1-sparse", "md5-sparse"}))
        return fail("Invalid hash: " + checksum, "-k/--checksum needs sha1/md5/sha1-sparse/md5-sparse/none ");
    // The switch follows each session's setting: a session with checksums
    // after one without must not inherit the stand-in texts.
    Sync_no_checksum = Equals_nocase(checksum, "none") ? 1 : 0;
    if (!ratepolicy.empty() && !One_of_nocase(ratepolicy, {"fixed", "high", "low", "fair"}))
        return fail("Invalid rate policy: " + ratepolicy, "-a/--rate-policy needs fixed/high/low/fair ");
    if (!scanintensity.empty() && !One_of_nocase(scanintensity, {"vlow", "low", "medium", "high", "vhigh"}))
        return fail("Invalid scan intensity: " + scanintensity,
                    "-H/--scan-intensity needs vlow/low/medium/high/vhigh ");
    if (!dedup.empty() && !One_of(dedup, {"hardlink", "copy", "inode"}))
        return fail("Invalid dedup mode: " + dedup, "--dedup needs hardlink/copy/inode ");
    if (!One_of_nocase(cipher, {"none", "aes128", "aes192", "aes256"}))
        return fail("Invalid cipher: " + cipher, "-c/--cipher needs none/aes128/aes192/aes256 ");
    if (!tcpport.empty() && !Is_number_in_range(tcpport, 1, MAX_PORT))
        return fail("Invalid TCP port: " + tcpport, "-P/--tcp-port needs a number 1..65535 ");
    if (!udpport.empty() && !Is_number_in_range(udpport, 1, MAX_PORT))
        return fail("Invalid UDP port: " + udpport, "-O/--udp-port needs a number 1..65535 ");
    if (!directtcpport.empty() && !Is_number_in_range(directtcpport, 1, MAX_PORT))
        return fail("Invalid direct-tcp port: " + directtcpport, "-s needs a number 1..65535 ");
    uint32_t number = 0;
    // The text is replaced by the scaled number: "500" becomes "500000". Reading that again would
    // scale it once more, to "500000000", so this method must run only once on a record.
    if (!minrate.empty()) {
        if (!Parse_number_with_unit(minrate, Number_kind::Rate, number))
            return fail("Invalid min rate option: " + minrate, "-m/--min-rate needs a numeric transfer rate ");
        minrate = std::to_string(number);
    }
    if (!ratelimit.empty()) {
        if (!Parse_number_with_unit(ratelimit, Number_kind::Rate, number))
            return fail("Invalid target rate option: " + ratelimit, "-l/--target-rate needs a numeric transfer rate ");
        if (number >= 1 && number <= 999) number = 1000;
        ratelimit = std::to_string(number);
    }
    if (!datagramsize.empty()) {
        // The number is compared only when parsing succeeded, since it is not set otherwise. Plain
        // takes no unit, so "1K" is refused.
        if (!Parse_number_with_unit(datagramsize, Number_kind::Plain, number) || number < 296 || number > 10000)
            return fail("Invalid datagram size option: " + datagramsize,
                        "-Z/--datagram-size needs a number 296..10000 ");
        datagramsize = std::to_string(number);
    }
    if (!rexmsgsize.empty()) {
        if (!Parse_number_with_unit(rexmsgsize, Number_kind::Plain, number) || number < 1 || number > 1440)
            return fail("Invalid rex size option: " + rexmsgsize, "-X/--rex-msg-size needs a number 1..1440 ");
        rexmsgsize = std::to_string(number);
    }
    if (!readblocksize.empty()) {
        // "16M" gives 16777216, exactly the limit, and "17M" is refused. Storing the number as
        // plain digits removes the unit, and a second reading gives the same value.
        if (!Parse_number_with_unit(readblocksize, Number_kind::Size, number) || number < 1 || number > MAX_BLOCK)
            return fail("Invalid readblk size option: " + readblocksize, "-g/--read-block-size needs a number 1..16M ");
        readblocksize = std::to_string(number);
    }
    if (!writeblocksize.empty()) {
        if (!Parse_number_with_unit(writeblocksize, Number_kind::Size, number) || number < 1 || number > MAX_BLOCK)
            return fail("Invalid writeblk size: " + writeblocksize, "-G/--write-block-size needs a number 1..16M ");
        writeblocksize = std::to_string(number);
    }
    if (!overwritemethod.empty()) {
        if (!One_of_nocase(overwritemethod, {"always", "older", "conflict"}))
            return fail("Invalid overwrite policy: " + overwritemethod, "-o/--overwrite needs always/older/conflict ");
        // "conflict" is turned into the empty text, the only value Check_conflicts accepts for
        // bidi. The other two are stored in lower case, and push or pull without a policy get
        // "always".
        if (Equals_nocase(overwritemethod, "conflict"))
            overwritemethod.clear();
        else
            overwritemethod = Equals_nocase(overwritemethod, "always") ? "always" : "older";
    } else if (!Equals_nocase(direction, "bidi")) {
        overwritemethod = "always";
    }
    // The directory is looked up on disk only while keepdirlocal and keep_dir hold the same text.
    // stat follows links, so a link to a directory passes the type test below.
    if (!keepdirlocal.empty() && keepdirlocal == keep_dir) {
        if (local_fs_storage != "1")
            return fail("--keep-dir-local not supported on cloud storage",
                        "--keep-dir-local not supported on cloud storage. ");
        struct stat st;
        if (::stat(keepdirlocal.c_str(), &st) != 0)
            return fail("Keep dir " + keepdirlocal + " does not exist.",
                        "--keep-dir-local directory " + keepdirlocal + " does not exist. ");
        if (!S_ISDIR(st.st_mode))
            return fail("Keep dir " + keepdirlocal + " must be a directory.",
                        "Keep dir " + keepdirlocal + " must be a directory.");
    }
    if (!localmountsignature.empty() && localmountsignature == mount_signature) {
        struct stat st;
        // Only existence counts: a missing signature file is taken as a sign that the file system
        // is not mounted, and the session is refused before it can treat an empty mount point as
        // real content.
        if (::stat(localmountsignature.c_str(), &st) != 0)
            return fail(
                "Mount signature file " + localmountsignature + " does not exist. File system assumed to be unmounted.",
                "--local-mount-signature " + localmountsignature +
                    " does not exist. File system assumed to be unmounted.");
    }
    // Compared with case, and an empty text is refused. Both accepted words lead to the same
    // handling, as Requested_symlink_action answers skip for every value.
    if (!One_of(symlinks, {"skip", "follow"}))
        return fail("--symbolic-links policy " + symlinks + " not allowed on Windows",
                    "--symbolic-links=" + symlinks + " not allowed on Windows. ");
    if (!cooloff.empty() && !Whole_integer(cooloff, 0, 60))
        return fail("Invalid cooloff period: " + cooloff, "--cooloff needs an integer value [0..60]");
    if (!cooloff_max.empty() && !Whole_integer(cooloff_max, 0, LONG_MAX))
        return fail("Invalid cooloff maximum period: " + cooloff_max,
                    "--cooloff-max needs an non negative integer value");
    if (!sharing_retry_max.empty() && !Whole_integer(sharing_retry_max, 0, LONG_MAX))
        return fail("Invalid sharing_retry_max period: " + sharing_retry_max,
                    "--sharing-retry-max must be an integer value >= 0");
    if (!Is_mode_name(preserve_acls))
        return fail("Invalid preserve_acls: " + preserve_acls, "--preserve-acls must be native, metafile, or none");
    if (!Is_mode_name(preserve_xattrs))
        return fail("Invalid preserve_xattrs: " + preserve_xattrs,
                    "--preserve-xattrs must be native, metafile, or none");
    if (!Is_mode_name(remote_preserve_acls))
        return fail("Invalid remote_preserve_acls: " + remote_preserve_acls,
                    "--remote-preserve-acls must be native, metafile, or none");
    if (!Is_mode_name(remote_preserve_xattrs))
        return fail("Invalid remote_preserve_xattrs: " + remote_preserve_xattrs,
                    "--remote-preserve-xattrs must be native, metafile, or none");
    if (!stat_cache_size.empty() && !Is_number_in_range(stat_cache_size, 0, MAX_STAT_CACHE))
        return fail("Invalid stat_cache_size: " + stat_cache_size, "--stat-cache-size must be a number 0..65536");
    if (!remote_stat_cache_size.empty() && !Is_number_in_range(remote_stat_cache_size, 0, MAX_STAT_CACHE))
        return fail("Invalid remote_stat_cache_size: " + remote_stat_cache_size,
                    "--remote-stat-cache-size must be a number 0..65536");
    if (!compression.empty() && !One_of_nocase(compression, {"none", "zlib"}))
        return fail("Invalid compression mode: " + compression, "--compression needs none/zlib");
    for (const std::string& entry : transfer_threads) {
        if (!Is_thread_entry(entry))
            return fail("Invalid transfer threads number: " + entry,
                        "--transfer-threads needs a numeric pair N[:size]");
    }
    if (scan_interval.empty()) {
        // The largest 32-bit number of seconds stands for no periodic scan, so Check_conflicts
        // needs no second flag.
        scan_interval_value[0] = NO_PERIODIC_SCAN;
        scan_interval_value[1] = 0;
    } else {
        tv_uac_time t{};
        const char* reason = nullptr;
        if (tv_uac_time_from_string(scan_interval.c_str(), &t, &reason) != 0)
            return fail("Invalid scan interval: " + scan_interval + ", " + (reason ? reason : ""),
                        "--scan-interval needs a valid time spec ");
        scan_interval_value[0] = t.sec;
        scan_interval_value[1] = t.usec;
    }
    // Only the syntax is checked here. The parsed time is dropped and the field keeps its text,
    // which Check_conflicts tests for being empty.
    if (!remote_scan_interval.empty()) {
        tv_uac_time t{};
        const char* reason = nullptr;
        if (tv_uac_time_from_string(remote_scan_interval.c_str(), &t, &reason) != 0)
            return fail("Invalid remote scan interval: " + remote_scan_interval + ", " + (reason ? reason : ""),
                        "--remote-scan-interval needs a valid time spec ");
    }
    if (cookie.find_first_of("\r\n") != std::string::npos)
        return fail("Cookie may not contain \\r, \\n, or \\0", "Cookie may not contain \\r, \\n, or \\0");
    if (!tags.empty()) {
        if (tags.find_first_of("\r\n") != std::string::npos)
            return fail("Metatags may not contain \\r, \\n, or \\0", "Metatags may not contain \\r, \\n, or \\0");
        tv_json_value* json = nullptr;
        char reason[256] = "";
        // The tree must be an object at its top: "{}" passes, while "[]" is valid JSON but
        // refused. The result is kept in a flag so that the tree can be freed before either
        // outcome returns.
        const bool object =
            tv_json_parse(tags.c_str(), reason, sizeof reason, &json) == TV_OK && json && YAJL_IS_OBJECT(json);
        if (json) tv_json_free(json);
        if (!object) return fail("Metatags must be a valid JSON object", "Metatags must be a valid JSON object");
    }
    if (exclude_dirs_older_than.empty()) {
        // -1 stands for no age limit.
        exclude_dirs_older_than_value = -1;
    } else if (!Parse_time_or_duration(exclude_dirs_older_than, exclude_dirs_older_than_value)) {
        return fail("Invalid exclude-dirs-older-than: " + exclude_dirs_older_than,
                    "--exclude-dirs-older-than must be a time or duration");
    }
    if (!proxy_uri.empty() && !Check_proxy_url(proxy_uri))
        return fail("Invalid proxy url", "--proxy must take this form: dnat(s)://[user[:password]@]server[:port]");
    return true;
}

// Looks for options that are valid alone but not together. It expects the normalised fields that
// Check_values leaves behind and changes no setting itself, so Adjust_for_storage can call it
// again after altering them.
bool Sync_session_params::Check_conflicts() {
    auto conflict = [this](const std::string& message) {
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << message;
        error_text += message;
        return false;
    };
    const bool bidi = Equals_nocase(direction, "bidi");
    // An explicit "conflict" policy was emptied earlier and passes; "always" or "older" with bidi
    // ends here.
    if (bidi && !overwritemethod.empty()) return conflict("--overwrite policy not allowed in --direction bidi mode");
    if (preserveuid == "1" && !writeuid.empty()) return conflict("--preserve-uid conflicts with --write-uid");
    if (preservegid == "1" && !writegid.empty()) return conflict("--preserve-gid conflicts with --write-gid");
    if (One_of(dedup, {"hardlink", "copy", "inode"})) {
        // Only the full checksums qualify: "sha1-sparse" and "md5-sparse" are valid for -k but
        // refused together with dedup.
        if (!One_of_nocase(checksum, {"sha1", "md5"})) return conflict("--dedup requires -k sha1 or md5");
        if (!keepdirlocal.empty() || !keepdirremote.empty())
            return conflict("--dedup does not work with keep-dir option");
        if (ignore_delete == "1") return conflict("--dedup does not work with ignore delete option");
    }
    if (continuous == "1" && delete_delay == "1") return conflict("delete delay not supported in continuous mode");
    if (remove_after_xfer == "1" && bidi)
        return conflict("--remove-after-transfer not allowed in --direction bidi mode");
    // True only when an interval was given. The interval must then fit a continuous session that
    // scans the local side, so "pull" is refused here, just as "push" is for the remote interval
    // below.
    if (scan_interval_value[0] != NO_PERIODIC_SCAN) {
        if (no_scan == "1") return conflict("--no-scan conflicts with --scan-interval");
        if (Equals_nocase(direction, "pull"))
            return conflict("--scan-interval not allowed in --direction " + direction + " mode");
        if (continuous == "0") return conflict("--scan-interval can only be used with continuous mode");
    }
    if (!remote_scan_interval.empty()) {
        if (no_scan == "1") return conflict("--no-scan conflicts with --remote-scan-interval");
        if (Equals_nocase(direction, "push"))
            return conflict("--remote-scan-interval not allowed in --direction " + direction + " mode");
        if (continuous == "0") return conflict("--remote-scan-interval can only be used with continuous mode");
    }
    return true;
}

bool Sync_session_params::Compile_filters() {
    if (!filter_list && tv_list_create(&filter_list, nullptr, nullptr) != TV_OK) {
        filter_list = nullptr;
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Create in/excludes pattern failed";
        error_text += "Internal error when adding in/exclude rule";
        return false;
    }
    int32_t rule_counter = 0;
    for (const std::string& rule : filter_rules) {
        // The file count starts afresh for each session rule, while the rule numbers run on across
        // all of them.
        int32_t depth_counter = 0;
        if (Add_filter_rule(filter_list, rule, 0, rule_counter, depth_counter, logger.get(), error_text) !=
            SYNC_FILTER_OK)
            return false;
    }
    // Without any rule every path passes; no list is kept then.
    if (rule_counter == 0) tv_list_destroy(&filter_list);
    return true;
}

// Adds one exclude pattern to a record whose filters may already be compiled, creating the list if
// there were no rules. The pattern is given without a mark; "*.partial" becomes the rule "-
// *.partial".
bool Sync_session_params::Add_exclude(const std::string& pattern) {
    bool created = false;
    if (!filter_list) {
        if (tv_list_create(&filter_list, nullptr, nullptr) != TV_OK) {
            filter_list = nullptr;
            SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Create in/excludes pattern failed";
            return false;
        }
        created = true;
    }
    int32_t rule_counter = 0;
    int32_t depth_counter = 0;
    const std::string rule = "- " + pattern;
    if (Add_filter_rule(filter_list, rule, 0, rule_counter, depth_counter, logger.get(), error_text) !=
        SYNC_FILTER_OK) {
        // Only a list created by this call is removed again. One that existed before holds the
        // session's own rules and is kept.
        if (created) tv_list_destroy(&filter_list);
        return false;
    }
    // Recorded only after the compiled list accepted it, so that filter_rules and filter_list
    // agree.
    filter_rules.push_back(rule);
    return true;
}

// Fits the settings to the storage of both sides. When both flags are "1" nothing changes;
// otherwise the ownership, ACL, attribute, checksum and compression settings are cleared or
// replaced. Clearing starts before the filter is added, so after a failure the record is already
// altered.
bool Sync_session_params::Adjust_for_storage() {
    if (local_fs_storage == "1" && peer_fs_storage == "1") return Check_conflicts();
    preserve_acls.clear();
    preserve_xattrs.clear();
    writeuid.clear();
    writegid.clear();
    preserveuid.clear();
    preservegid.clear();
    // Set together with the checksum text so that both say the same, as they do after
    // Check_values.
    Sync_no_checksum = 1;
    checksum = "none";
    inode_format = "hash";
    if (!Add_exclude("*.partial")) {
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Unable to add *.partial filter";
        return false;
    }
    compression.clear();
    no_scan_dir_rename = "1";
    scan_file_rename = "0";
    // Runs again because the changes can create a conflict: dedup "copy" with "sha1" passed
    // before, but with checksum now "none" it is refused.
    return Check_conflicts();
}
