// The session record (see sync_params.h).
#include "sync_params.h"

#include <cinttypes>
#include <cstdio>
#include <unordered_map>

#include "sync_params_priv.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_filter.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"

using namespace sync_params_detail;

namespace {

using Field = std::string Sync_session_params::*;

enum class Kind { Text, Flag, Path, Absolute };

struct Key_rule {
    Kind kind;
    Field field;
};

// The keys that store one value into one field; the others are handled by
// name in Set_param.
const std::unordered_map<std::string, Key_rule>& Simple_keys() {
    using P = Sync_session_params;
    static const std::unordered_map<std::string, Key_rule> keys = {
        {"name", {Kind::Text, &P::name}},
        {"remotedir", {Kind::Text, &P::remotedir}},
        {"host", {Kind::Text, &P::host}},
        {"host_ip", {Kind::Text, &P::host_ip}},
        {"proxy_uri", {Kind::Text, &P::proxy_uri}},
        {"user", {Kind::Text, &P::user}},
        {"direction", {Kind::Text, &P::direction}},
        {"ratepolicy", {Kind::Text, &P::ratepolicy}},
        {"ratelimit", {Kind::Text, &P::ratelimit}},
        {"minrate", {Kind::Text, &P::minrate}},
        {"checksum", {Kind::Text, &P::checksum}},
        {"tcpport", {Kind::Text, &P::tcpport}},
        {"udpport", {Kind::Text, &P::udpport}},
        {"datagramsize", {Kind::Text, &P::datagramsize}},
        {"rexmsgsize", {Kind::Text, &P::rexmsgsize}},
        {"readblocksize", {Kind::Text, &P::readblocksize}},
        {"writeblocksize", {Kind::Text, &P::writeblocksize}},
        {"hostkeyfp", {Kind::Text, &P::hostkeyfp}},
        {"pass", {Kind::Text, &P::pass}},
        {"altlogdir", {Kind::Text, &P::altlogdir}},
        {"directtcpport", {Kind::Text, &P::directtcpport}},
        {"scanintensity", {Kind::Text, &P::scanintensity}},
        {"continuous", {Kind::Flag, &P::continuous}},
        {"reset", {Kind::Flag, &P::reset}},
        {"no_scan_dir_rename", {Kind::Flag, &P::no_scan_dir_rename}},
        {"scan_file_rename", {Kind::Flag, &P::scan_file_rename}},
        {"assume_no_mods", {Kind::Flag, &P::assume_no_mods}},
        {"cipher", {Kind::Text, &P::cipher}},
        {"preservetime", {Kind::Flag, &P::preservetime}},
        {"preserveuid", {Kind::Flag, &P::preserveuid}},
        {"preservegid", {Kind::Flag, &P::preservegid}},
        {"writeuid", {Kind::Text, &P::writeuid}},
        {"writegid", {Kind::Text, &P::writegid}},
        {"preserve_access_time", {Kind::Flag, &P::preserve_access_time}},
        {"preserve_modification_time", {Kind::Flag, &P::preserve_modification_time}},
        {"preserve_creation_time", {Kind::Flag, &P::preserve_creation_time}},
        {"create_dir", {Kind::Flag, &P::create_dir}},
        {"dedup", {Kind::Text, &P::dedup}},
        {"ignore_delete", {Kind::Flag, &P::ignore_delete}},
        {"delete_delay", {Kind::Flag, &P::delete_delay}},
        {"remotedbdir", {Kind::Path, &P::remotedbdir}},
        {"localdbdir", {Kind::Absolute, &P::localdbdir}},
        {"overwritemethod", {Kind::Text, &P::overwritemethod}},
        {"keepdirremote", {Kind::Path, &P::keepdirremote}},
        {"remotemountsignature", {Kind::Path, &P::remotemountsignature}},
        {"cookie", {Kind::Text, &P::cookie}},
        {"tags", {Kind::Text, &P::tags}},
        {"symlinks", {Kind::Text, &P::symlinks}},
        {"no_scan", {Kind::Flag, &P::no_scan}},
        {"cooloff", {Kind::Text, &P::cooloff}},
        {"cooloff_max", {Kind::Text, &P::cooloff_max}},
        {"pendingmax", {Kind::Text, &P::pendingmax}},
        {"sharing_retry_max", {Kind::Text, &P::sharing_retry_max}},
        {"preserve_acls", {Kind::Text, &P::preserve_acls}},
        {"preserve_xattrs", {Kind::Text, &P::preserve_xattrs}},
        {"remote_preserve_acls", {Kind::Text, &P::remote_preserve_acls}},
        {"remote_preserve_xattrs", {Kind::Text, &P::remote_preserve_xattrs}},
        {"stat_cache_size", {Kind::Text, &P::stat_cache_size}},
        {"remote_stat_cache_size", {Kind::Text, &P::remote_stat_cache_size}},
        {"token", {Kind::Text, &P::token}},
        {"compression", {Kind::Text, &P::compression}},
        {"remove_after_xfer", {Kind::Flag, &P::remove_after_xfer}},
        {"exclude_dirs_older_than", {Kind::Text, &P::exclude_dirs_older_than}},
        {"scan_interval", {Kind::Text, &P::scan_interval}},
        {"remote_scan_interval", {Kind::Text, &P::remote_scan_interval}},
        {"version", {Kind::Text, &P::version}},
        {"preserve_root_attrs", {Kind::Text, &P::preserve_root_attrs}},
    };
    return keys;
}

// The prefixes of the four filter keys.
const std::unordered_map<std::string, std::string>& Filter_keys() {
    static const std::unordered_map<std::string, std::string> keys = {
        {"includefrom", ".+ "}, {"excludefrom", ".- "}, {"include", "+ "}, {"exclude", "- "}};
    return keys;
}

}  // namespace

Sync_session_params::Sync_session_params(const std::vector<std::string>& global_filter_rules)
    : logger(std::make_unique<Sync_logger>("Sess_params")) {
    if (tv_list_create(&filter_list, nullptr, nullptr) != TV_OK) {
        filter_list = nullptr;
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR) << "Create in/excludes pattern failed";
    }
    for (const std::string& rule : global_filter_rules) {
        SYNC_LOG(logger.get(), SYNC_LOG_TRACE) << "adding filter <" << rule << "> from tavela.conf";
        filter_rules.push_back(rule);
    }
}

Sync_session_params::~Sync_session_params() {
    if (filter_list) tv_list_destroy(&filter_list);
}

void Sync_session_params::Set_param(const std::string& key, const std::string& value) {
    const auto& simple = Simple_keys();
    if (auto it = simple.find(key); it != simple.end()) {
        std::string& field = this->*(it->second.field);
        switch (it->second.kind) {
        case Kind::Text: field = value; break;
        case Kind::Flag: field = Flag(value); break;
        case Kind::Path: field = Normalized(value); break;
        case Kind::Absolute: field = Absolute(value); break;
        }
        return;
    }
    const auto& filters = Filter_keys();
    if (auto it = filters.find(key); it != filters.end()) {
        filter_rules.push_back(it->second + value);
    } else if (key == "localdir") {
        localdir = value;
        localdir_given = value;
    } else if (key == "privatekeypath") {
        privatekeypath.push_back(Normalized(value));
    } else if (key == "raltlogdir") {
        raltlogdir = Log_dir(value);
    } else if (key == "keepdirlocal") {
        keepdirlocal = Absolute(value);
        keep_dir = keepdirlocal;
    } else if (key == "localmountsignature") {
        localmountsignature = Absolute(value);
        mount_signature = localmountsignature;
    } else if (key == "transfer_threads") {
        transfer_threads.push_back(value);
    } else if (key == "svrcmd") {
        // accepted and ignored
    } else {
        // Among the unknown keys is testflags: only the instance's list may
        // arm the test trap.
        SYNC_LOG(logger.get(), SYNC_LOG_ERROR)
            << "Unknown Sync session parameter, " << key << "=" << Loggable(key, value);
    }
}

void Sync_session_params::Set_error(const std::string& message, int32_t code) {
    char number[24];
    std::snprintf(number, sizeof number, "(%" PRIu32 ")", static_cast<uint32_t>(code));
    error_text = "Error: " + message + number;
}

bool Sync_session_params::Get_error(std::string& message, int32_t& code) const {
    static const std::string kPrefix = "Error: ";
    if (error_text.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    message = error_text.substr(kPrefix.size());
    code = 0;
    const size_t open = message.rfind('(');
    if (open == std::string::npos) return true;
    // "(" decimal digits ")" and nothing after.
    const size_t close = message.size() - 1;
    if (close <= open + 1 || message[close] != ')') return true;
    uint64_t number = 0;
    for (size_t i = open + 1; i < close; ++i) {
        const char c = message[i];
        if (c < '0' || c > '9' || number > UINT32_MAX) return true;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > UINT32_MAX) return true;
    code = static_cast<int32_t>(static_cast<uint32_t>(number));
    message.erase(open);
    return true;
}

std::string Sync_session_params::Pair_description() const {
    if (localdir.empty() || remote_path.empty()) return std::string();
    if (!host_ip.empty()) return "<" + localdir + "," + host_ip + "," + remote_path + ">";
    if (!host.empty()) return "<" + localdir + "," + host + "," + remote_path + ">";
    return std::string();
}

void Sync_session_params::Compute_pair_hash(bool local_side) {
    const std::string text = (local_side ? localdir : remote_path) + host + name;
    unsigned char digest[20];
    char hex[41];
    if (tv_sha1(digest, text.data(), text.size()) != TV_OK ||
        tv_hex_encode(digest, sizeof digest, hex, sizeof hex) != TV_OK) {
        pair_hash.clear();
        return;
    }
    pair_hash = hex;
}

void Sync_session_params::Set_private_dir() { private_dir = Normalized("~private-tav/" + name); }

std::ostream& Print_session_params(std::ostream& out, const Sync_session_params& p) {
    return out << "[pairname=" << p.name << "(" << p.local_host << ":" << p.localdir << "<- ->" << p.host << ":"
               << p.remote_path << ")," << p.direction << "]";
}
