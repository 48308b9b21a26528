// The payload codecs of the set-up messages (see sync_setup.h).
#include <strings.h>
#include <cstdio>
#include <cstring>

#include "peer_log.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_setup.h"
#include "tvplatform/tv_filter.h"

namespace {

// Element tags of the set-up messages.
enum Setup_tag : uint16_t {
    // Tags are written from the sender's point of view, so the same tag lands in different fields
    // by message: tag 1 is the initiator in a request and the responder in a response. The numbers
    // are the contract with the peer. Changing one makes the other side log an unknown type or
    // fill another field.
    kTagOwnId = 1,
    kTagPeerId = 2,
    // The sender's local and remote folders. Setup_decode_req stores them crossed over, as it does
    // with the two database folders of tags 33 and 34.
    kTagLocalDir = 3,
    kTagRemoteDir = 4,
    kTagHost = 5,
    kTagName = 6,
    kTagDirection = 7,
    kTagPrivateDir = 8,
    kTagScanIntensity = 11,
    kTagStatus = 14,
    kTagReset = 15,
    kTagContinuous = 16,
    kTagNoScanDirRename = 17,
    kTagManagerPort = 18,
    kTagFilterRule = 19,
    kTagSymlinks = 20,
    kTagAssumeNoMods = 21,
    kTagDedup = 23,
    kTagWriteUid = 24,
    kTagWriteGid = 25,
    kTagToken = 26,
    kTagScanFileRename = 27,
    kTagDbPresent = 32,
    kTagLocalDbDir = 33,
    kTagRemoteDbDir = 34,
    kTagChecksum = 35,
    kTagCipher = 36,
    kTagRatePolicy = 37,
    kTagRateLimit = 38,
    kTagMinRate = 39,
    kTagOverwrite = 40,
    kTagIgnoreDelete = 41,
    kTagCompression = 42,
    kTagTransferThreads = 43,
    kTagRemoveAfterXfer = 44,
    // Carries the sender's remotemountsignature in a request but its localmountsignature in a
    // response.
    kTagMountSignature = 45,
    kTagVersion = 46,
    kTagRootAttrs = 47,
    kTagKeepDir = 48,
    kTagCreateDir = 49,
    kTagPreserveUid = 50,
    kTagPreserveGid = 51,
    kTagCooloff = 52,
    kTagInodeFormat = 53,
    kTagNoScan = 54,
    kTagDeleteDelay = 55,
    kTagPendingMax = 57,
    kTagSharingRetryMax = 58,
    kTagPreserveAcls = 59,
    kTagPreserveXattrs = 60,
    kTagPreserveTime = 61,
    kTagPreserveAtime = 62,
    kTagPreserveMtime = 63,
    kTagPreserveCtime = 64,
    kTagCooloffMax = 109,
    kTagNodeId = 163,
    kTagClusterId = 164,
    kTagFsStorage = 176,
    kTagStatCacheSize = 177,
    kTagCookie = 178,
    kTagTags = 179,
    kTagRemoteScanInterval = 180,
    kTagExcludeOlderThan = 181,
};

// Writes elements one after the other; an element that does not fit is
// left out (Tlv_put logs it) and the rest still go.
class Element_writer {
public:
    // end_ stays fixed while pos_ moves forward, so the room left is end_ - pos_ at any moment and
    // the length written is pos_ - start_.
    Element_writer(uint8_t* payload, size_t capacity) : start_(payload), pos_(payload), end_(payload + capacity) {}

    // Hands an empty value on as well: an element of length 0 makes the decoder store an empty
    // string over what its record held. Use Text_if_set where the receiver should keep its own
    // value instead.
    void Text(uint16_t tag, const std::string& value) { Put(tag, value.data(), value.size()); }
    void Text_if_set(uint16_t tag, const std::string& value) {
        if (!value.empty()) Text(tag, value);
    }
    // A filter rule travels with its terminating zero byte.
    void Rule(const std::string& rule) { Put(kTagFilterRule, rule.c_str(), rule.size() + 1); }
    // Counts the bytes of the elements that were written, so what was left out for lack of room
    // does not show here.
    size_t Length() const { return static_cast<size_t>(pos_ - start_); }

private:
    // The single place that moves pos_. The remaining room is worked out anew for each element, so
    // a large element that is left out does not stop a smaller one after it.
    void Put(uint16_t tag, const void* value, size_t len) {
        pos_ = Sync_rpc::Tlv_put(pos_, static_cast<size_t>(end_ - pos_), tag, len, value);
    }

    uint8_t* start_;
    uint8_t* pos_;
    uint8_t* end_;
};

// Walks the elements of a payload: an element with tag 0 or a malformed
// one ends the walk.
template <typename Handler>
void Walk_elements(const uint8_t* payload, size_t length, const char* end_line, Sync_logger* logger, Handler&& handle) {
    const uint8_t* pos = payload;
    const uint8_t* const end = payload + length;
    // An empty payload never reaches the handler. A payload used up exactly leaves the loop here
    // without logging the end line, which is written only when tag 0 or a malformed element stops
    // the walk.
    while (pos < end) {
        uint16_t tag = 0, len = 0;
        const uint8_t* value = nullptr;
        const uint8_t* next = Sync_rpc::Tlv_get(pos, end, tag, len, value);
        // The null test has to come first: after a failed Tlv_get there is no next position to go
        // on from, and tag, len and value are not to be used.
        if (!next || tag == 0) {
            PEER_LOG(logger, SYNC_LOG_TRACE) << end_line;
            return;
        }
        // Built with an explicit length so that zero bytes inside a value survive; Add_rule
        // depends on seeing the last one. The string is a temporary, so a handler must copy what
        // it wants to keep.
        handle(tag, std::string(reinterpret_cast<const char*>(value), len));
        pos = next;
    }
}

// A rule element: "<kind> <pattern>" and its zero byte. Added to the list
// as rule number counter + 1; false (ignored) for an element without its
// zero byte or its blank, or one the filter refuses.
bool Add_rule(Sync_session_params& params, const std::string& value, size_t& counter, Sync_logger* logger) {
    // The test for empty guards back(), which is undefined on an empty string.
    if (value.empty() || value.back() != '\0') return false;
    const std::string text = value.substr(0, value.size() - 1);
    // The blank is searched after the first byte and within the text.
    const size_t blank = text.find(' ', 1);
    // For "- *.tmp" the blank is at 1, giving kind "-" and pattern "*.tmp". The text " x" has no
    // blank from position 1 on and is refused. An inner zero byte is refused because c_str() below
    // would hand the filter a shorter rule than the one received.
    if (blank == std::string::npos || text.find('\0') != std::string::npos) return false;
    // The list is created with the first well-formed rule, so a message without rules leaves
    // filter_list as it was. After a failed creation the pointer is null again and the next rule
    // makes a new attempt.
    if (!params.filter_list && tv_list_create(&params.filter_list, nullptr, nullptr) != TV_OK) {
        params.filter_list = nullptr;
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Create in/excludes pattern failed";
        return false;
    }
    // The split is at the first blank found, so later blanks belong to the pattern: "- a b" gives
    // kind "-" and pattern "a b".
    const std::string kind = text.substr(0, blank);
    const std::string pattern = text.substr(blank + 1);
    int position = 0;
    // The number handed over is counter + 1, but counter moves only after success. With a good
    // rule, a refused one and another good one, the two good rules are numbered 1 and 2 without a
    // gap.
    if (tv_filter_list_add(params.filter_list, kind.c_str(), pattern.c_str(), static_cast<int>(counter + 1),
                           &position) != TV_OK) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Ignoring filter rule <" << text << ">, error at " << position;
        return false;
    }
    ++counter;
    return true;
}

// Returns a reference to one of its arguments, so both must outlive the use of the result. The
// encoder passes members of the parameter record, which do.
const std::string& First_set(const std::string& preferred, const std::string& fallback) {
    return preferred.empty() ? fallback : preferred;
}

}  // namespace

// For "push" and "pull" in lower case the function is its own inverse, which lets both sides use
// it to turn the other's view into their own. An empty or unknown text becomes "bidi", so the
// result is one of three known words whatever the peer sent.
std::string Flip_direction(const std::string& direction) {
    if (strcasecmp(direction.c_str(), "push") == 0) return "pull";
    if (strcasecmp(direction.c_str(), "pull") == 0) return "push";
    return "bidi";
}

// Settings sent with Text reach the responder even when empty and replace its value; those sent
// with Text_if_set stay away when empty and leave the responder's record alone. A new setting
// needs its tag, a line here and a case in Setup_decode_req, or the responder logs it as unknown.
size_t Setup_encode_req(const Sync_session_params& p, const std::string& own_id, uint8_t* payload, size_t capacity) {
    Element_writer w(payload, capacity);
    w.Text(kTagOwnId, own_id);
    w.Text(kTagHost, p.local_host);
    w.Text(kTagName, p.name);
    // Sent from the initiator's view. With localdir "/a" and remote_path "/b" here, the responder
    // ends up with remote_path "/a" and localdir "/b".
    w.Text(kTagLocalDir, p.localdir);
    w.Text(kTagRemoteDir, p.remote_path);
    w.Text(kTagDirection, p.direction);
    w.Text(kTagPrivateDir, p.private_dir);
    w.Text(kTagScanIntensity, p.scanintensity);
    w.Text(kTagStatus, p.error_text);
    w.Text(kTagReset, p.reset);
    w.Text(kTagContinuous, p.continuous);
    w.Text(kTagNoScanDirRename, p.no_scan_dir_rename);
    // Arrives in the responder's peer_node_id; the cluster id goes to peer_cluster_id in the same
    // way.
    w.Text(kTagNodeId, p.local_node_id);
    w.Text(kTagClusterId, p.local_cluster_id);
    w.Text(kTagSymlinks, p.symlinks);
    w.Text(kTagAssumeNoMods, p.assume_no_mods);
    w.Text(kTagDedup, p.dedup);
    w.Text(kTagScanFileRename, p.scan_file_rename);
    w.Text(kTagDbPresent, p.db_present);
    w.Text(kTagLocalDbDir, p.localdbdir);
    w.Text(kTagRemoteDbDir, p.remotedbdir);
    w.Text(kTagChecksum, p.checksum);
    w.Text(kTagCipher, p.cipher);
    w.Text(kTagRatePolicy, p.ratepolicy);
    w.Text(kTagRateLimit, p.ratelimit);
    w.Text(kTagMinRate, p.minrate);
    w.Text(kTagOverwrite, p.overwritemethod);
    w.Text(kTagIgnoreDelete, p.ignore_delete);
    w.Text(kTagDeleteDelay, p.delete_delay);
    w.Text(kTagKeepDir, p.keepdirremote);
    w.Text_if_set(kTagMountSignature, p.remotemountsignature);
    w.Text(kTagCreateDir, p.create_dir);
    w.Text(kTagPreserveUid, p.preserveuid);
    w.Text(kTagPreserveGid, p.preservegid);
    w.Text(kTagPreserveTime, p.preservetime);
    w.Text(kTagPreserveAtime, p.preserve_access_time);
    w.Text(kTagPreserveMtime, p.preserve_modification_time);
    w.Text(kTagPreserveCtime, p.preserve_creation_time);
    w.Text(kTagInodeFormat, p.inode_format);
    w.Text(kTagWriteUid, p.writeuid);
    w.Text(kTagWriteGid, p.writegid);
    w.Text(kTagNoScan, p.no_scan);
    w.Text(kTagCooloff, p.cooloff);
    w.Text(kTagCooloffMax, p.cooloff_max);
    w.Text(kTagPendingMax, p.pendingmax);
    w.Text(kTagSharingRetryMax, p.sharing_retry_max);
    w.Text(kTagRemoveAfterXfer, p.remove_after_xfer);
    w.Text(kTagVersion, p.version);
    w.Text_if_set(kTagRemoteScanInterval, p.remote_scan_interval);
    w.Text_if_set(kTagRootAttrs, p.preserve_root_attrs);
    w.Text_if_set(kTagCompression, p.compression);
    // One element per entry under a repeated tag. The decoder appends each one, so the order of
    // the list is kept.
    for (const std::string& entry : p.transfer_threads) w.Text(kTagTransferThreads, entry);
    w.Text_if_set(kTagToken, p.token);
    // A setting meant for the remote side wins over the general one. The responder receives the
    // chosen value as its own preserve_acls and cannot tell which of the two it was; with both
    // empty no element goes out. The extended attributes and the stat cache size follow the same
    // rule.
    w.Text_if_set(kTagPreserveAcls, First_set(p.remote_preserve_acls, p.preserve_acls));
    w.Text_if_set(kTagPreserveXattrs, First_set(p.remote_preserve_xattrs, p.preserve_xattrs));
    w.Text(kTagFsStorage, p.local_fs_storage);
    w.Text_if_set(kTagStatCacheSize, First_set(p.remote_stat_cache_size, p.stat_cache_size));
    w.Text_if_set(kTagCookie, p.cookie);
    w.Text_if_set(kTagTags, p.tags);
    // Sends the rule texts, not the compiled filter_list; the receiver compiles them itself. The
    // rules come after nearly all other settings, so a very long rule list uses up room that only
    // rules and the last element still need.
    for (const std::string& rule : p.filter_rules) w.Rule(rule);
    w.Text_if_set(kTagExcludeOlderThan, p.exclude_dirs_older_than);
    return w.Length();
}

size_t Setup_encode_resp(const Sync_session_params& p, const std::string& own_id, const std::string& peer_id,
                         uint16_t manager_port, uint8_t* payload, size_t capacity) {
    Element_writer w(payload, capacity);
    char port[8];
    // The largest value, 65535, takes five digits and the zero byte, six of the eight bytes.
    std::snprintf(port, sizeof port, "%hu", manager_port);
    // The identifiers are the responder's own first and then the initiator's as it was read, which
    // lets the initiator check the echo.
    w.Text(kTagOwnId, own_id);
    w.Text(kTagPeerId, peer_id);
    w.Text(kTagNodeId, p.local_node_id);
    w.Text(kTagClusterId, p.local_cluster_id);
    w.Text(kTagHost, p.local_host);
    w.Text(kTagStatus, p.error_text);
    w.Text(kTagPrivateDir, p.private_dir);
    w.Text(kTagDirection, p.direction);
    w.Text(kTagManagerPort, port);
    w.Text(kTagVersion, p.version);
    // From here on absence has a meaning: Setup_decode_resp empties its scratch fields first, so a
    // value not sent reads as empty there.
    w.Text_if_set(kTagFsStorage, p.local_fs_storage);
    w.Text_if_set(kTagCompression, p.compression);
    for (const std::string& entry : p.transfer_threads) w.Text(kTagTransferThreads, entry);
    w.Text_if_set(kTagMountSignature, p.localmountsignature);
    w.Text_if_set(kTagRootAttrs, p.preserve_root_attrs);
    return w.Length();
}

// Carries just the two identifiers, the direction and the rules; the direction is in the
// initiator's view and is flipped by Setup_decode_conf.
size_t Setup_encode_conf(const Sync_session_params& p, const std::string& own_id, const std::string& peer_id,
                         uint8_t* payload, size_t capacity) {
    Element_writer w(payload, capacity);
    w.Text(kTagOwnId, own_id);
    w.Text(kTagPeerId, peer_id);
    w.Text(kTagDirection, p.direction);
    for (const std::string& rule : p.filter_rules) w.Rule(rule);
    return w.Length();
}

// A field whose element does not arrive keeps the value the record came with. If a tag is repeated
// the last value wins, except for transfer threads, which are appended to what the list already
// holds, and filter rules, which add up.
void Setup_decode_req(const uint8_t* payload, size_t length, Sync_session_params& p, std::string& peer_id,
                      size_t& rules, Sync_logger* logger) {
    rules = 0;
    Walk_elements(payload, length, "End of setup request", logger, [&](uint16_t tag, const std::string& v) {
        switch (tag) {
        case kTagOwnId: peer_id = v; break;
        case kTagHost: p.local_host = v; break;
        case kTagName: p.name = v; break;
        case kTagLocalDir: p.remote_path = v; break;
        case kTagRemoteDir:
            // The wire form; the validation turns it into the local path.
            p.localdir = v;
            // Keeps the text as sent after localdir has been rewritten.
            p.localdir_given = v;
            break;
        // Stored in the initiator's view, without a flip: "push" here means that this side
        // receives. The confirmation's direction is flipped when it is read.
        case kTagDirection: p.direction = v; break;
        case kTagPrivateDir: p.private_dir = v; break;
        case kTagScanIntensity: p.scanintensity = v; break;
        case kTagStatus: p.error_text = v; break;
        case kTagReset: p.reset = v; break;
        case kTagContinuous: p.continuous = v; break;
        case kTagNoScanDirRename: p.no_scan_dir_rename = v; break;
        case kTagNodeId: p.peer_node_id = v; break;
        case kTagClusterId: p.peer_cluster_id = v; break;
        case kTagSymlinks: p.symlinks = v; break;
        case kTagAssumeNoMods: p.assume_no_mods = v; break;
        case kTagDedup: p.dedup = v; break;
        case kTagScanFileRename: p.scan_file_rename = v; break;
        case kTagDbPresent: p.db_present = v; break;
        // Crossed over like the folders: the sender's local database folder is remote from here.
        case kTagLocalDbDir: p.remotedbdir = v; break;
        case kTagRemoteDbDir: p.localdbdir = v; break;
        case kTagChecksum: p.checksum = v; break;
        case kTagCipher: p.cipher = v; break;
        case kTagRatePolicy: p.ratepolicy = v; break;
        case kTagRateLimit: p.ratelimit = v; break;
        case kTagMinRate: p.minrate = v; break;
        case kTagOverwrite: p.overwritemethod = v; break;
        case kTagIgnoreDelete: p.ignore_delete = v; break;
        case kTagDeleteDelay: p.delete_delay = v; break;
        case kTagKeepDir: p.keepdirremote = v; break;
        case kTagMountSignature: p.remotemountsignature = v; break;
        case kTagCreateDir: p.create_dir = v; break;
        case kTagPreserveUid: p.preserveuid = v; break;
        case kTagPreserveGid: p.preservegid = v; break;
        case kTagPreserveTime: p.preservetime = v; break;
        case kTagPreserveAtime: p.preserve_access_time = v; break;
        case kTagPreserveMtime: p.preserve_modification_time = v; break;
        case kTagPreserveCtime: p.preserve_creation_time = v; break;
        case kTagInodeFormat: p.inode_format = v; break;
        case kTagWriteUid: p.writeuid = v; break;
        case kTagWriteGid: p.writegid = v; break;
        case kTagNoScan: p.no_scan = v; break;
        case kTagCooloff: p.cooloff = v; break;
        case kTagCooloffMax: p.cooloff_max = v; break;
        case kTagPendingMax: p.pendingmax = v; break;
        case kTagSharingRetryMax: p.sharing_retry_max = v; break;
        case kTagRemoveAfterXfer: p.remove_after_xfer = v; break;
        case kTagVersion: p.version = v; break;
        case kTagRemoteScanInterval: p.remote_scan_interval = v; break;
        case kTagRootAttrs: p.preserve_root_attrs = v; break;
        case kTagCompression: p.compression = v; break;
        case kTagTransferThreads: p.transfer_threads.push_back(v); break;
        case kTagToken: p.token = v; break;
        case kTagPreserveAcls: p.preserve_acls = v; break;
        case kTagPreserveXattrs: p.preserve_xattrs = v; break;
        case kTagFsStorage: p.peer_fs_storage = v; break;
        case kTagStatCacheSize: p.stat_cache_size = v; break;
        case kTagCookie: p.cookie = v; break;
        case kTagTags: p.tags = v; break;
        // The result is dropped on purpose of the count alone: a refused rule does not end the
        // decoding, it just leaves rules lower than the number of rule elements.
        case kTagFilterRule: Add_rule(p, v, rules, logger); break;
        case kTagExcludeOlderThan: p.exclude_dirs_older_than = v; break;
        // An unknown tag is logged by number, without its value, and the walk goes on, so a peer
        // that sends additional elements can still be understood.
        default: PEER_LOG(logger, SYNC_LOG_ERROR) << "Unknown type in SETUP_REQ TLV, " << tag; break;
        }
    });
}

// The values that have a counterpart among the initiator's own settings, such as compression and
// transfer threads, go to scratch, so that the settings in params are not overwritten by the
// responder's.
void Setup_decode_resp(const uint8_t* payload, size_t length, Sync_session_params& p, Sync_session_params& scratch,
                       Setup_resp_fields& fields, Sync_logger* logger) {
    // What the response does not carry must read as absent, not as a default.
    scratch.compression.clear();
    scratch.transfer_threads.clear();
    scratch.localmountsignature.clear();
    scratch.preserve_root_attrs.clear();
    fields.root_attrs_sent = false;
    // Stays true when no port element arrives; peer_port then keeps its earlier value. The flag
    // therefore reports a bad port, not a missing one.
    fields.port_valid = true;
    Walk_elements(payload, length, "End of setup response", logger, [&](uint16_t tag, const std::string& v) {
        switch (tag) {
        case kTagOwnId: fields.peer_id = v; break;
        case kTagPeerId: fields.echoed_id = v; break;
        case kTagNodeId: scratch.peer_node_id = v; break;
        case kTagClusterId: scratch.peer_cluster_id = v; break;
        case kTagHost: scratch.host = v; break;
        case kTagStatus: p.error_text = v; break;
        case kTagPrivateDir: p.peer_private_dir = v; break;
        case kTagDirection: fields.peer_direction = Flip_direction(v); break;
        case kTagManagerPort: {
            // Decimal digits of a 16-bit number; anything else is refused,
            // never wrapped into another port.
            uint32_t port = 0;
            // At most five digits keeps the sum at 99999 or below, so the 32-bit number cannot
            // overflow.
            bool ok = !v.empty() && v.size() <= 5;
            for (char c : v) {
                if (c < '0' || c > '9') ok = false;
                if (ok) port = port * 10 + static_cast<uint32_t>(c - '0');
            }
            // "65535" passes and "65536" is refused here although it has five digits. "00080" is
            // accepted as 80.
            ok = ok && port <= UINT16_MAX;
            fields.port_valid = ok;
            p.peer_port = ok ? static_cast<uint16_t>(port) : 0;
            if (!ok) PEER_LOG(logger, SYNC_LOG_ERROR) << "Invalid management port in SETUP_RESP: " << v;
            break;
        }
        case kTagVersion: p.peer_version = v; break;
        case kTagFsStorage: p.peer_fs_storage = v; break;
        case kTagCompression: scratch.compression = v; break;
        case kTagTransferThreads: scratch.transfer_threads.push_back(v); break;
        case kTagMountSignature: scratch.localmountsignature = v; break;
        case kTagRootAttrs:
            scratch.preserve_root_attrs = v;
            p.peer_root_attrs = v;
            // Set apart from the value, so that an element with an empty value can be told from
            // one that was not sent.
            fields.root_attrs_sent = true;
            break;
        default: PEER_LOG(logger, SYNC_LOG_ERROR) << "Unknown type in SETUP_RESP TLV, " << tag; break;
        }
    });
}

void Setup_decode_conf(const uint8_t* payload, size_t length, Sync_session_params& p, std::string& initiator_id,
                       std::string& responder_id, bool take_rules, bool& direction_sent, size_t& rules,
                       Sync_logger* logger) {
    direction_sent = false;
    // Starts from 0 even when take_rules is false, so a caller that still needs the request's
    // count must not pass the same variable.
    rules = 0;
    Walk_elements(payload, length, "End of setup conf packet", logger, [&](uint16_t tag, const std::string& v) {
        switch (tag) {
        case kTagOwnId: initiator_id = v; break;
        case kTagPeerId: responder_id = v; break;
        case kTagDirection:
            // From here the record holds this side's own view: an initiator's "push" is stored as
            // "pull".
            p.direction = Flip_direction(v);
            direction_sent = true;
            break;
        case kTagFilterRule:
            if (take_rules) Add_rule(p, v, rules, logger);
            break;
        default: PEER_LOG(logger, SYNC_LOG_ERROR) << "Unknown type in SETUP_CONF TLV, " << tag; break;
        }
    });
    // Replaces whatever direction the record held from the request. The caller can tell this case
    // from a "bidi" that was sent by direction_sent.
    if (!direction_sent) p.direction = "bidi";
}
