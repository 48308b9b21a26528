/*
 * Moves a sync session's files through the transfer manager. A strategy picks a transport for each
 * item; the transport queues the item by its revision, works out source and destination and hands
 * all paths of a batch to the manager in one call. Items that could not be started are taken off
 * the queue again and stay the caller's, while finished ones wait in results_ until Get passes
 * them on. Only the initiator starts transfers; the other side deletes what it is given and
 * reports success. Names in a cache folder carry the record ids and the revision, from which the
 * receiving side finds the path again. Queues, results and the stopping flag are used under
 * queue_mutex_.
 */
#include "drex_transport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "item_dump.h"
#include "os_file_system.h"
#include "sync_file_helpers.h"
#include "sync_logger.h"
#include "sync_session_base.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_url.h"

namespace DM = Tavela::DrexManager;

namespace {

constexpr const char* kCookiePrefix = "tavela:mirra-private:";
constexpr const char* kStartFile = "DREX_transport::Start_file";
constexpr int kCacheDirMode = 0775;
constexpr uint32_t kOverwriteAlways = 2;
constexpr size_t kUrlPathMax = TV_PATH_MAX;

// The text made valid UTF-8, each bad sequence replaced by U+FFFD, at most
// XFER_NAME_MAX bytes.
std::string Valid_utf8(const std::string& text) {
    // One byte more than the limit leaves room for the closing zero. size goes in as the room in
    // the buffer, and the string is then cut to the size that comes back.
    std::string out(XFER_NAME_MAX + 1, '\0');
    size_t size = out.size();
    if (tv_utf8_sanitize(&out[0], text.c_str(), &size, nullptr, 0) == TV_EINVAL) return std::string();
    out.resize(size);
    return out;
}

// A folder in canonical form; "/" alone becomes empty, so that joining it
// with an absolute name gives the name.
std::string Canonical_dir(const std::string& dir) {
    std::string out = Sync_canonical_path(dir);
    return out == "/" ? std::string() : out;
}

// A received relative path in canonical form ("/a/b"), false when it climbs
// above the folder or names the folder itself: a peer's name must never
// reach outside the local folder.
bool Contained_relpath(const std::string& path, std::string& out) {
    // The parts act as a stack: "/a/../b//c" pushes a, drops it, then pushes b and c and gives
    // "/b/c", while "a/../../b" fails at the second "..", when the stack is empty.
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Nothing left means the folder itself, as for an empty text, "/" or "a/..".
    if (parts.empty()) return false;
    out.clear();
    for (const std::string& part : parts) out += "/" + part;
    return true;
}

// A whole unsigned 64-bit decimal, false for anything else (an empty text,
// a sign, other characters, overflow): the numbers come from a peer's name.
bool Parse_u64(const std::string& text, uint64_t& value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Leading zeros count towards
    // this limit as well.
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since the product itself could wrap. With v at
        // 1844674407370955161 a digit 5 still fits, but for 6 the bound falls to
        // 1844674407370955160 and the number is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    // Written only on success; a refused text leaves the caller's value alone.
    value = v;
    return true;
}

// The Transfer_item behind an item, or null.
Transfer_item* As_transfer_item(Event_item* item) { return dynamic_cast<Transfer_item*>(item); }

// A file's paths at the end of a batch for its job; always 0.
int Add_to_batch(std::vector<DM::SourcePath>& batch, const std::string& source, const std::string& destination) {
    DM::SourcePath path;
    path.source = source;
    path.destination = destination;
    batch.push_back(std::move(path));
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transfer_item

Transfer_item::Transfer_item(int64_t srcrecid_, int64_t dstrecid_, int64_t rev_, int64_t cmtver_, int64_t pcmtver_,
                             const std::string& relpath_, const std::string& fullpath_, int64_t size_)
    : Event_item(XFER_ITEM_PLACE),
      srcrecid(srcrecid_),
      dstrecid(dstrecid_),
      rev(rev_),
      cmtver(cmtver_),
      pcmtver(pcmtver_),
      relpath(relpath_),
      fullpath(fullpath_),
      size(size_) {}

void Transfer_item::Dump(std::ostream& out) const {
    out << "[srcrecid=" << srcrecid << ",dstrecid=" << dstrecid << ",rev=" << rev << ",relpath=" << relpath
        << ",fullpath=" << fullpath << ",cachepath=" << cachepath << ",cmtver=" << cmtver << ",pcmtver=" << pcmtver
        << ",size=" << size << ",ferr=" << ferr << ",err=" << err << "]";
}

// ---------------------------------------------------------------------------
// DREX_transport_params

DREX_transport* DREX_transport_params::Create_transport() {
    // The index is the count before this transport, so the first gets 0 and keeps the plain cookie
    // and logger name. The counter has no lock of its own: DREX_transport_manager calls this under
    // its transports_mutex_.
    DREX_transport* transport = new DREX_transport(*this, transports_made);
    ++transports_made;
    return transport;
}

// ---------------------------------------------------------------------------
// DREX_transport

DREX_transport::DREX_transport(const DREX_transport_params& params, int32_t index)
    : index_(index),
      cookie_(kCookiePrefix + params.init_session_id + (index > 0 ? "-" + std::to_string(index) : std::string())),
      logger_(new Sync_logger(index > 0 ? params.logger_name + "." + std::to_string(index) : params.logger_name)),
      remote_(params.host_ip, params.user, params.pass, params.privatekeypath),
      docroot_prefix_(params.docroot_prefix),
      path_of_local_record_(params.path_of_local_record),
      job_template_(params.job_template),
      options_(params.options),
      extra_options_(" --subprocess-mode "),
      session_(params.session),
      reporter_(params.reporter),
      stats_(params.stats),
      file_system_(params.file_system),
      init_session_id_(params.init_session_id),
      session_id2_(params.session_id2),
      update_transfer_counters_(params.update_transfer_counters),
      notify_transport_error_(params.notify_transport_error),
      count_xfer_file_(params.count_xfer_file),
      start_timeout_ms_(params.start_timeout_ms),
      drex_(nullptr),
      callback_(this, &DREX_transport::Drex_mgr_callback) {
    // The two cache flags come first because the folders below depend on them. Without a session
    // both are off.
    remote_cache_ = Session_param("remote-cache") == "1";
    local_cache_ = Session_param("local-cache") == "1";
    remote_dir_ = Canonical_dir(params.remote_dir);
    local_dir_ = Canonical_dir(params.local_dir);
    // Without a cache the cache folder is the sync folder itself, so the code that joins paths
    // uses the cache folder in both cases.
    remote_cache_dir_ = Canonical_dir(remote_cache_ ? params.remote_cache_dir : params.remote_dir);
    local_cache_dir_ = Canonical_dir(local_cache_ ? params.local_cache_dir : params.local_dir);
    // The cookie ties the manager's reports to this transport. For the session id "abc" the first
    // transport's ends in "abc" and the next one's in "abc-1", so two transports of one session do
    // not hear each other's reports.
    job_template_.cookie = cookie_;
    job_template_.overwritePolicy = kOverwriteAlways;
    // Both semaphores are ready before the callback is registered at the end, since reports may
    // arrive from that moment on.
    TV_IGNORE_RESULT(tv_sem_init(&start_sem_, 0),
                     "initialises without failure on this platform for a process-local object");
    TV_IGNORE_RESULT(tv_sem_init(&stop_sem_, 0),
                     "initialises without failure on this platform for a process-local object");
    // Without a transfer manager the transport still queues nothing wrong:
    // every file it is given is refused as the manager would refuse it.
    try {
        drex_ = DM::GetInstance(false);
    } catch (const DM::Exception& e) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to start the transfer manager: " << e.message;
    }
    // The far end's program may have reported before this side's session
    // was made (the launching side starts it while this side still sets
    // up): those reports are heard now.
    if (drex_) drex_->AddGlobalCallbackFor(&callback_, cookie_);
}

DREX_transport::~DREX_transport() {
    // The callback goes first, so that reports are no longer asked for when the queues they work
    // on are emptied below.
    if (drex_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Removing global callback for transfer object";
        drex_->RemoveGlobalCallback(&callback_);
    }
    // Items still queued or waiting as results belong to the transport and end with it. An item
    // handed out by Get has left these containers and is the caller's to delete.
    for (auto& entry : push_q_) delete entry.second;
    for (auto& entry : pull_q_) delete entry.second;
    for (Transfer_item* item : results_) delete item;
    TV_IGNORE_RESULT(tv_sem_destroy(&start_sem_), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_sem_destroy(&stop_sem_), "tear-down: nothing is left to do if it fails");
}

// Gives one slash at the seam whether or not the folder ends in one or the name begins with one:
// "/a/" with "b" gives "/a/b", and an empty folder with "/b" gives "/b". An empty name leaves the
// closing slash, "/a/".
std::string DREX_transport::Join_path(const std::string& dir, const std::string& name) {
    std::string head = dir;
    while (!head.empty() && head.back() == '/') head.pop_back();
    return name.empty() || name.front() != '/' ? head + "/" + name : head + name;
}

std::string DREX_transport::Session_param(const std::string& key) const {
    return session_ ? session_->Get_param(key) : std::string();
}

// A return of 0 means that the item is no longer the caller's: it is queued, finished or, on the
// side that is not the initiator, deleted. With any other code the caller still owns it.
int DREX_transport::Add(Event_item* item) {
    if (options_.initiator) return Add_item(item, XFER_PUSH);
    delete item;
    return 0;
}

int DREX_transport::Accept(Event_item* item) {
    if (options_.initiator) return Add_item(item, XFER_PULL);
    delete item;
    return 0;
}

int DREX_transport::Add_item(Event_item* item, int direction) {
    std::vector<int> rcs;
    // A single item takes the batch path too, so that both follow the same rules for queueing,
    // failure and ownership.
    Add_items({item}, direction, rcs);
    return rcs[0];
}

// The same ownership rule as for one item, told per index: rcs has one code for each item, in the
// order given. The side that is not the initiator deletes them all and answers 0 for each.
void DREX_transport::Hand_over_batch(const std::vector<Event_item*>& items, bool fetch, std::vector<int>& rcs) {
    if (options_.initiator) return Add_items(items, fetch ? XFER_PULL : XFER_PUSH, rcs);
    for (Event_item* item : items) delete item;
    rcs.assign(items.size(), 0);
}

int DREX_transport::Enqueue(Transfer_item* titem, int direction) {
    size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // Tested under the lock that Set_stopping takes, so no item enters a queue once that call
        // has returned.
        if (stopping_) return XFER_ERR_STOPPING;
        // The revision is the key within one direction, so a push and a pull may hold the same
        // revision at once. A second item with the same key is refused and stays the caller's;
        // replacing the entry would lose the first item.
        if (Queue(direction).count(titem->rev)) {
            SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Add: node already in queue " << Dumped{*titem};
            return XFER_ERR_ALREADY_QUEUED;
        }
        // Queued before the transfer starts: a small file may be done, and
        // its end taken from the queue on the manager's thread, before
        // the batch's write returns.
        Queue(direction)[titem->rev] = titem;
        length = Queue(direction).size();
        Publish_queue_change(direction, *titem, true);
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Add: direction=" << direction << " jid=" << Job_id(direction) << " file=" << titem->relpath
        << " cachefile=" << Make_cache_name(*titem, direction == XFER_PULL, "n") << " rev=" << titem->rev
        << " qsize=" << length;
    return 0;
}

// Takes back an item whose start failed and returns the code to report. A return of 0 in place of
// rc means that the item was no longer in the queue, and the caller must not touch it again. The
// pointer is compared besides the key because another item of the same revision may have taken the
// place.
int DREX_transport::Unqueue(Transfer_item* titem, int direction, int rc) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    auto& queue = Queue(direction);
    auto it = queue.find(titem->rev);
    // Taken by the end of its transfer already: the item is the result's
    // now, not the caller's.
    if (it == queue.end() || it->second != titem) return 0;
    queue.erase(it);
    Publish_queue_change(direction, *titem, false);
    return rc;
}

// Works in three passes: queue each item and collect its path, hand all paths over in one call,
// then take back the items that failed. The passes cannot be merged, since a path's outcome is
// known only after the whole batch was sent.
void DREX_transport::Add_items(const std::vector<Event_item*>& items, int direction, std::vector<int>& rcs) {
    rcs.assign(items.size(), 0);
    std::vector<Transfer_item*> queued(items.size(), nullptr);
    std::vector<DM::SourcePath> batch;
    // Refused items leave no path, so positions in batch and items differ. If the second of three
    // items is a duplicate, batch has two paths and batch_item holds 0 and 2.
    std::vector<size_t> batch_item;  // the item of each path in batch
    for (size_t i = 0; i < items.size(); ++i) {
        Transfer_item* titem = As_transfer_item(items[i]);
        if (!titem) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Add: invalid Transfer_item pointer";
            rcs[i] = XFER_ERR_NOT_ITEM;
            continue;
        }
        rcs[i] = Enqueue(titem, direction);
        if (rcs[i] != 0) continue;
        queued[i] = titem;
        const size_t before = batch.size();
        rcs[i] = Start_file(titem, direction, batch);
        // Start_file adds one path or none. It adds none when it fails, for example when
        // compressing fails, and then rcs[i] already has the code.
        if (batch.size() > before) batch_item.push_back(i);
    }
    Send_batch(direction, batch);
    for (size_t k = 0; k < batch.size(); ++k) {
        Transfer_item* titem = queued[batch_item[k]];
        // Once handed over, an item may be finished and taken by another thread, so titem is not
        // followed on this branch. A path that was not handed over still has its item in the
        // queue, and its name can be logged.
        if (batch[k].handed) {
            if (stats_) stats_->Count_xfer_file_queued();
            continue;
        }
        if (batch[k].failure.empty())
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to start transfer: " << titem->relpath;
        else
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Failed to start transfer: " << titem->relpath << " (" << batch[k].failure << ")";
        rcs[batch_item[k]] = XFER_ERR_ADD_FILE;
    }
    // queued[i] is null for an item that never entered the queue, so there is nothing to take back
    // and its code stays as it is.
    for (size_t i = 0; i < items.size(); ++i)
        if (queued[i] && rcs[i] != 0) rcs[i] = Unqueue(queued[i], direction, rcs[i]);
}

// Call it with queue_mutex_ held and after the map was changed, since the published length is read
// from the map. The byte total is kept by adding and subtracting item.size, so an item's size must
// not change while it is queued.
void DREX_transport::Publish_queue_change(int direction, const Transfer_item& item, bool added) {
    const bool pull = direction == XFER_PULL;
    uint64_t& bytes = pull ? pull_q_bytes_ : push_q_bytes_;
    // An unknown or negative size counts as 0; cast as it is, -1 would become a huge number of
    // bytes.
    const uint64_t size = item.size > 0 ? static_cast<uint64_t>(item.size) : 0;
    // The total stops at 0 and does not wrap: taking 300 from 200 gives 0.
    bytes = added ? bytes + size : (bytes > size ? bytes - size : 0);
    if (!stats_) return;
    const size_t length = Queue(direction).size();
    if (pull) {
        stats_->Set_pull_queue_length(length);
        stats_->Set_pull_queue_bytes(bytes);
    } else {
        stats_->Set_push_queue_length(length);
        stats_->Set_push_queue_bytes(bytes);
    }
}

// Does not wait: with no result it returns a code at once and leaves out untouched. Results leave
// in the order they were added, and the item becomes the caller's.
int DREX_transport::Get(Event_item** out) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (results_.empty()) return XFER_ERR_NO_ITEM_HERE;
    Transfer_item* item = results_.front();
    results_.pop_front();
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Get: direction=" << XFER_PULL << " file=" << item->relpath
                                            << " rev=" << item->rev << " qsize=" << results_.size();
    if (stats_) stats_->Set_xfer_result_queue_length(results_.size());
    *out = item;
    return 0;
}

size_t DREX_transport::Push_queue_length() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return push_q_.size();
}

size_t DREX_transport::Pull_queue_length() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return pull_q_.size();
}

size_t DREX_transport::Result_count() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return results_.size();
}

// Refuses new items from here on, and those queued but not yet started when Start_file looks at
// the flag. It does not cancel transfers already handed to the manager.
void DREX_transport::Set_stopping() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stopping_ = true;
}

// With a cache, src 7, dst 9, rev 42, tag "n" and "/a/b.txt" give "/7;9;42;n;;a;b.txt". The ids
// stand before the path, so that Split_cache_name can read them up to the fourth semicolon
// whatever the path contains. Without a cache the name is the path itself, with a slash in front.
std::string DREX_transport::Cache_name(uint64_t src, uint64_t dst, uint64_t rev, const std::string& tag,
                                       const std::string& relpath, bool receiver_has_cache) {
    if (!receiver_has_cache) {
        std::string name = Valid_utf8(relpath);
        return !name.empty() && name.front() == '/' ? name : "/" + name;
    }
    std::string path = relpath;
    if (path.size() > XFER_CACHE_NAME_PATH_MAX) {
        path.resize(XFER_CACHE_NAME_PATH_MAX);
        // No part of a multi-byte character may stay at the cut: drop
        // continuation bytes, and the lead byte that starts them.
        while (!path.empty() && static_cast<unsigned char>(path.back()) >= 0x80) {
            // If the cut falls inside the two bytes C3 A9, the C3 left at the end is removed and
            // the loop stops. A whole character that ends at the cut is removed as well, since its
            // last byte looks the same as that of a broken one.
            const unsigned char last = static_cast<unsigned char>(path.back());
            path.pop_back();
            if (last >= 0xC0) break;
        }
        // The mark tells Parse_file_name that the path is incomplete and that only the record can
        // name the file.
        path += "___";
    }
    // Without slashes the name is one file directly in the cache folder, and no subfolders are
    // needed there.
    for (char& c : path)
        if (c == '/') c = ';';
    return "/" + std::to_string(src) + ";" + std::to_string(dst) + ";" + std::to_string(rev) + ";" + tag + ";" +
           Valid_utf8(path);
}

// The cache that counts is the receiver's: the local one for a pull, the remote one for a push.
std::string DREX_transport::Make_cache_name(const Transfer_item& item, bool is_pull, const std::string& tag) const {
    return Cache_name(static_cast<uint64_t>(item.srcrecid), static_cast<uint64_t>(item.dstrecid),
                      static_cast<uint64_t>(item.rev), tag, item.relpath, is_pull ? local_cache_ : remote_cache_);
}

// Reverses Cache_name: "/7;9;42;n;;a;b.txt" gives 7, 9, 42, "n" and "/a/b.txt". The path is
// returned unchecked and may still contain "..", so the caller must contain it.
int DREX_transport::Split_cache_name(const std::string& name, uint64_t& src, uint64_t& dst, uint64_t& rev,
                                     std::string& tag, std::string& relpath) {
    size_t at = name.find_first_not_of('/');
    if (at == std::string::npos || name.size() - at <= 6) return XFER_ERR_BAD_NAME;
    std::string fields[4];
    // Each of the four fields must end in a semicolon. After the loop, at stands behind the
    // fourth, where the path begins.
    for (std::string& field : fields) {
        const size_t end = name.find(';', at);
        if (end == std::string::npos) return XFER_ERR_BAD_NAME;
        field = name.substr(at, end - at);
        at = end + 1;
    }
    // The numbers go to locals first, so a name that is refused leaves all outputs as they were.
    uint64_t s = 0, d = 0, r = 0;
    if (!Parse_u64(fields[0], s) || !Parse_u64(fields[1], d) || !Parse_u64(fields[2], r)) return XFER_ERR_BAD_NAME;
    std::string path = name.substr(at);
    for (char& c : path)
        if (c == ';') c = '/';
    src = s;
    dst = d;
    rev = r;
    tag = fields[3];
    relpath = path;
    return 0;
}

// Without a docroot prefix the name is a plain path already. With one it is a URL, whose decoded
// path must begin with the prefix, which is then taken off. path is written only on success.
int DREX_transport::Name_to_path(const std::string& name, std::string& path) {
    if (docroot_prefix_.empty()) {
        path = name;
        return 0;
    }
    tv_url url;
    tv_url_init(&url);
    tv_err_t rc = tv_url_parse(&url, name.c_str());
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to create uri for " << name;
        tv_url_clear(&url);
        return rc;
    }
    // The array has one byte more than the room told to the reader, for the slash put in front.
    char buf[kUrlPathMax + 1] = {};
    buf[0] = '/';
    rc = tv_url_path_to_buffer(buf + 1, &url, kUrlPathMax);
    tv_url_clear(&url);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to read uri path err: " << rc << " for " << name;
        return rc;
    }
    // Escapes are decoded before the prefix is compared, so a prefix that arrives with escaped
    // characters matches too.
    TV_IGNORE_RESULT(tv_url_unescape(buf), "fails only for a null text, never passed here");
    const std::string decoded = buf;
    if (decoded.compare(0, docroot_prefix_.size(), docroot_prefix_) != 0) return XFER_ERR_BAD_NAME;
    path = decoded.substr(docroot_prefix_.size());
    return 0;
}

// Turns a name reported by the manager into a path relative to the sync folder. relpath is written
// only when 0 is returned. src, dst, rev and tag are filled only with a local cache, and then even
// if the path cannot be found afterwards.
int DREX_transport::Parse_file_name(const std::string& name, std::string& relpath, uint64_t& src, uint64_t& dst,
                                    uint64_t& rev, std::string& tag) {
    std::string path;
    if (Name_to_path(name, path) != 0) return XFER_ERR_BAD_NAME;
    // The name was made for this side's cache folder; anything else is not
    // one of ours.
    const size_t folder = local_cache_dir_.size();
    // The folder must match up to a separator: with "/s/cache", the path "/s/cache/x" passes and
    // "/s/cache2/x" does not. An empty folder, which stands for "/", accepts a path that begins
    // with a slash.
    if (path.size() < folder || path.compare(0, folder, local_cache_dir_) != 0 ||
        (path.size() > folder && path[folder] != '/'))
        return XFER_ERR_BAD_NAME;
    const size_t at = path.find_first_not_of('/', folder);
    const std::string rest = at == std::string::npos ? std::string() : path.substr(at);
    std::string received;
    if (!local_cache_) {
        received = "/" + rest;
    } else {
        uint64_t s = 0, d = 0, r = 0;
        std::string t;
        if (rest.size() <= 6 || Split_cache_name(rest, s, d, r, t, received) != 0) return XFER_ERR_BAD_NAME;
        src = s;
        dst = d;
        rev = r;
        tag = t;
        // The receiving side's record names the file exactly; the name is
        // only a fallback, since a ";" of the path reads back as "/" and a
        // long path was cut.
        const bool cut = received.find("___") != std::string::npos;
        // Starts as a failure, so that a record id of 0 or a transport without a lookup function
        // goes on to the name below.
        int lookup = XFER_ERR_NO_RECORD;
        std::string record_path;
        if (d != 0 && path_of_local_record_) lookup = Path_of_record(name, d, record_path);
        if (d != 0 && lookup == 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << "Parsed src_recid=" << s << " dst_recid=" << d << " to path=" << record_path;
            relpath = record_path;
            return 0;
        }
        if (cut) {
            // A cut name cannot be turned back into a path, so without a record the file is
            // refused. The code is the lookup's own, or XFER_ERR_NO_RECORD when there was no id to
            // look up.
            const int result = d == 0 ? XFER_ERR_NO_RECORD : lookup;
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Unable to locate src_recid=" << s << " dst_recid=" << d << " error=" << result;
            return result;
        }
    }
    std::string contained;
    if (!Contained_relpath(received, contained)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Received file name leaves the sync folder: " << name;
        return XFER_ERR_BAD_NAME;
    }
    relpath = contained;
    return 0;
}

// Keeps the path found for each name, so that repeated reports on a file ask for its record once.
// The lock is not held during the lookup; two threads may then look up the same name, and emplace
// keeps the first answer. A failed lookup is not kept, so the next report asks again.
int DREX_transport::Path_of_record(const std::string& name, uint64_t record_id, std::string& path) {
    {
        std::lock_guard<std::mutex> hold(resolved_mutex_);
        auto it = resolved_paths_.find(name);
        if (it != resolved_paths_.end()) {
            path = it->second;
            return 0;
        }
    }
    const int rc = path_of_local_record_(record_id, path);
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> hold(resolved_mutex_);
    // Names whose end never came (a job that failed) are not kept for ever.
    if (resolved_paths_.size() >= kResolvedPathsMax) resolved_paths_.clear();
    resolved_paths_.emplace(name, path);
    return 0;
}

// Forgetting a name that is not held does nothing.
void DREX_transport::Forget_path(const std::string& name) {
    std::lock_guard<std::mutex> hold(resolved_mutex_);
    resolved_paths_.erase(name);
}

void DREX_transport::Send_batch(int direction, std::vector<DM::SourcePath>& batch) {
    if (batch.empty()) return;
    // Nothing may be thrown past this function: the items are in the queue already, and Add_items
    // must go on to take back the failed ones.
    try {
        // A missing manager takes the same way as a call that throws, so that every path is marked
        // as refused with a reason for the log.
        if (!drex_) throw DM::Exception("no transfer manager");
        drex_->AddSourcePaths(Job_id(direction).c_str(), batch);
    } catch (const DM::Exception& e) {
        for (DM::SourcePath& path : batch) {
            // An exception counts for the whole batch: handed is reset for each path, whatever the
            // call had set before it threw.
            path.handed = false;
            path.failure = e.message;
        }
    } catch (...) {
        // An unknown failure has no text to report.
        for (DM::SourcePath& path : batch) {
            path.handed = false;
            path.failure.clear();
        }
    }
}

void DREX_transport::Copy_metadata(const std::string& source, const std::string& copy) {
    if (!file_system_) return;
    struct stat s {};
    struct stat c {};
    // A source that cannot be read leaves the copy untouched, since there is nothing to copy from.
    if (stat(source.c_str(), &s) != 0) return;
    // If the copy's own attributes cannot be read, they count as different, and the requested ones
    // are set without comparing.
    const bool have_copy = stat(copy.c_str(), &c) == 0;
    // A failure of any of the three calls leaves the copy as it is.
    if (Session_param("preserve_access_time") == "1" || Session_param("preserve_modification_time") == "1" ||
        Session_param("preserve_creation_time") == "1")
        TV_IGNORE_RESULT(file_system_->Set_times(copy, s.st_mtime, s.st_atime, s.st_ctime),
                         "a peer's attributes are applied on a best-effort basis; the setter logs its own failure");
    if (Session_param("preserveuid") == "1" && (!have_copy || s.st_uid != c.st_uid))
        TV_IGNORE_RESULT(file_system_->Set_owner(copy, s.st_uid, s.st_gid),
                         "a peer's attributes are applied on a best-effort basis; the setter logs its own failure");
    else if (Session_param("preservegid") == "1" && (!have_copy || s.st_gid != c.st_gid))
        TV_IGNORE_RESULT(file_system_->Set_owner(copy, s.st_uid, s.st_gid),
                         "a peer's attributes are applied on a best-effort basis; the setter logs its own failure");
    // The mask keeps the permission, set-id and sticky bits and leaves out the file type. The mode
    // is passed as decimal text, so 0644 goes out as "420".
    if (!have_copy || (s.st_mode & 07777) != (c.st_mode & 07777))
        TV_IGNORE_RESULT(file_system_->Set_attrs(copy, std::to_string(s.st_mode & 07777)),
                         "a peer's attributes are applied on a best-effort basis; the setter logs its own failure");
}

// Writes a compressed copy into the local cache and returns its name, which Start_file uses again
// below the remote cache folder. The tag "z" sets such a name apart from the "n" of a file sent as
// it is.
int DREX_transport::Compress_for_push(Transfer_item* item, std::string& name) {
    name = Make_cache_name(*item, false, "z");
    const std::string source = Join_path(local_dir_, item->relpath);
    const std::string copy = local_cache_dir_ + name;
    if (tv_dir_create(local_cache_dir_.c_str(), kCacheDirMode, 1) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kStartFile << ": "
                                                << "(): Unable to create local cache " << local_cache_dir_ << ".";
        return XFER_ERR_CACHE_DIR;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << kStartFile << ": "
                                             << "(): Compress file file " << source << " to temp file " << copy << ".";
    if (Sync_compress_file(source, copy) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << kStartFile << ": "
            << "(): Unable to compress file " << source << " to temp file " << copy << ".";
        return XFER_ERR_COMPRESS;
    }
    struct stat s {};
    struct stat c {};
    // From here on a failure costs only a log line or the attributes: the compressed copy exists
    // and is sent all the same.
    if (stat(source.c_str(), &s) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kStartFile << ": "
                                                << "Unable to stat file " << source << ".";
    } else {
        if (stat(copy.c_str(), &c) != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kStartFile << ": "
                                                    << "Unable to stat file " << copy << ".";
        } else {
            // Source size over compressed size, so 1000 bytes packed into 250 give 4. An empty
            // copy gives 0 and avoids a division by zero.
            const double ratio = c.st_size > 0 ? static_cast<double>(s.st_size) / static_cast<double>(c.st_size) : 0;
            SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << kStartFile << ": "
                                                     << "SYNC FILE COMPRESS file='" << source << "',size=" << s.st_size
                                                     << ",compressed=" << c.st_size << ",ratio=" << ratio << ".";
        }
        Copy_metadata(source, copy);
    }
    // The item is queued already: its fields are read under the queue's lock.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    item->cachepath = copy;
    return 0;
}

// Only works out the paths and adds them to batch; Send_batch starts the transfer. For a push of
// "/a.txt" from "/l" to "/r" without caches the pair is "/l/a.txt" and "/r/a.txt". With a remote
// cache "/r/c" the destination becomes a name such as "/r/c/7;9;42;n;;a.txt".
int DREX_transport::Start_file(Transfer_item* item, int direction, std::vector<DM::SourcePath>& batch) {
    if (!options_.initiator) return 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // Looked at again after Enqueue, because the stop may come while earlier files of the same
        // batch are being compressed.
        if (stopping_) return XFER_ERR_STOPPING;
    }
    if (direction == XFER_PULL) {
        return Add_to_batch(batch, Join_path(remote_dir_, item->relpath),
                            Join_path(local_cache_dir_, Make_cache_name(*item, true, "n")));
    }
    // Compression needs the local cache as the place for the packed copy; without one the file is
    // sent as it is, even when "zlib" is set.
    if (local_cache_ && Session_param("compression") == "zlib") {
        std::string name;
        const int rc = Compress_for_push(item, name);
        if (rc != 0) return rc;
        return Add_to_batch(batch, Join_path(local_cache_dir_, name), Join_path(remote_cache_dir_, name));
    }
    const std::string name = Make_cache_name(*item, false, "n");
    return Add_to_batch(batch, Join_path(local_dir_, item->relpath), Join_path(remote_cache_dir_, name));
}

// ---------------------------------------------------------------------------
// DREX_transport_manager

DREX_transport_manager::DREX_transport_manager(const std::string& name, DREX_transport_params* params)
    : logger_(new Sync_logger("DREX_transport_manager/" + name)), params_(params) {}

DREX_transport_manager::~DREX_transport_manager() {
    // The strategy goes first because it may hold pointers to the transports, which the manager
    // owns and deletes next.
    strategy_.reset();
    for (DREX_transport* transport : transports_) delete transport;
    transports_.clear();
}

// Takes ownership and deletes the strategy before it. The lock keeps this from happening while a
// batch is being shared out. Transports made for the old strategy stay with the manager, so their
// results can still be fetched.
void DREX_transport_manager::Set_strategy(Strategy* strategy) {
    std::lock_guard<std::mutex> lock(strategy_mutex_);
    strategy_.reset(strategy);
}

// The manager keeps ownership; the pointer returned is valid until the manager is destroyed.
DREX_transport* DREX_transport_manager::Create_transport() {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    DREX_transport* transport = params_->Create_transport();
    transports_.insert(transport);
    return transport;
}

DREX_transport* DREX_transport_manager::Adopt_transport(std::unique_ptr<DREX_transport> transport) {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    DREX_transport* adopted = transport.release();
    // A null transport is passed back as null and not kept, since the loops over transports_
    // follow each pointer without a test.
    if (adopted) transports_.insert(adopted);
    return adopted;
}

size_t DREX_transport_manager::Transport_count() {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    return transports_.size();
}

std::vector<DREX_transport*> DREX_transport_manager::Transports() {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    // A copy, so the caller can go through it without the lock. Transports made later are not in
    // it.
    return std::vector<DREX_transport*>(transports_.begin(), transports_.end());
}

int DREX_transport_manager::Hand_over(Event_item* item, bool fetch) {
    std::vector<int> rcs;
    Hand_over_batch({item}, fetch, rcs);
    return rcs[0];
}

// The strategy's lock is held until all batches are handed over. Calls therefore run one after
// another, and the strategy can keep its load counters without a lock of its own.
void DREX_transport_manager::Hand_over_batch(const std::vector<Event_item*>& items, bool fetch, std::vector<int>& rcs) {
    const char* op = fetch ? "Accept(): " : "Add(): ";
    rcs.assign(items.size(), 0);
    std::lock_guard<std::mutex> lock(strategy_mutex_);
    // Each transport takes its items as one batch, in their order.
    std::vector<DREX_transport*> order;
    // Holds the positions of each transport's items, so that results find their way back. If four
    // items go to A, B, A, B, then A gets 0 and 2, and its second result is written to rcs[2].
    std::map<DREX_transport*, std::vector<size_t>> chosen;
    for (size_t i = 0; i < items.size(); ++i) {
        Transfer_item* titem = As_transfer_item(items[i]);
        if (!titem) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "Invalid Transfer_item pointer.";
            rcs[i] = XFER_ERR_NOT_ITEM;
            continue;
        }
        // Without a strategy, or when it finds no transport, the item is refused and stays the
        // caller's; the others go on.
        DREX_transport* transport = strategy_ ? strategy_->Choose(*titem) : nullptr;
        if (!transport) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << op << "No transfer session for item " << Dumped{*titem} << ".";
            rcs[i] = XFER_ERR_NOT_ITEM;
            continue;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << op << "Add item " << Dumped{*titem} << " to transfer session " << transport->Index() << ".";
        auto& indexes = chosen[transport];
        // An empty list means that the transport is chosen for the first time. order thus follows
        // the items, while the map is sorted by address.
        if (indexes.empty()) order.push_back(transport);
        indexes.push_back(i);
    }
    for (DREX_transport* transport : order) {
        const std::vector<size_t>& indexes = chosen[transport];
        std::vector<Event_item*> batch;
        for (size_t i : indexes) batch.push_back(items[i]);
        std::vector<int> results;
        transport->Hand_over_batch(batch, fetch, results);
        for (size_t k = 0; k < indexes.size(); ++k) rcs[indexes[k]] = results[k];
    }
}

int DREX_transport_manager::Accept(Event_item* item) { return Hand_over(item, true); }

int DREX_transport_manager::Add(Event_item* item) { return Hand_over(item, false); }

// Takes from the first transport that has a result. The results of one transport keep their order,
// but there is none between transports. out is written only when 0 is returned.
int DREX_transport_manager::Get(Event_item** out) {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    for (DREX_transport* transport : transports_) {
        Event_item* item = nullptr;
        if (transport->Get(&item) == 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << "Get(): Found item " << Dumped{*item} << " in transfer session " << transport->Index() << ".";
            *out = item;
            return 0;
        }
    }
    return XFER_ERR_NO_RESULT;
}

// Each transport is counted under its own lock in turn, so the sum may be out of date by the time
// it is returned.
size_t DREX_transport_manager::Pending_results() {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    size_t total = 0;
    for (DREX_transport* transport : transports_) total += transport->Result_count();
    return total;
}

void DREX_transport_manager::Set_waiter(tv_mutex* mutex, tv_cond* condition, bool* running) {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    // Reaches only the transports that exist now; one created or adopted later does not get the
    // waiter from this call.
    for (DREX_transport* transport : transports_) transport->Set_waiter(mutex, condition, running);
}

// ---------------------------------------------------------------------------
// DREX_transport_size_strategy

DREX_transport_size_strategy::DREX_transport_size_strategy(DREX_transport_manager* manager,
                                                           const std::vector<std::string>& transfer_threads)
    : manager_(manager), logger_(new Sync_logger("DREX_transport_size_strategy")) {
    // An entry is a count, or a count and a largest size. "2:1000", "1:50000" and "3" make two
    // transports for files up to 1000 bytes, one for files up to 50000 and three for the rest.
    for (const std::string& entry : transfer_threads) {
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            // Text that is not a number reads as 0 and adds no transport.
            const int count = atoi(entry.c_str());
            for (int i = 0; i < count; ++i) Add_member(rest_);
            continue;
        }
        const int count = atoi(entry.substr(0, colon).c_str());
        const int threshold = atoi(entry.substr(colon + 1).c_str());
        // A pool for files of at most 0 bytes or fewer is no pool at all.
        if (threshold <= 0) continue;
        // Entries with the same size share one pool. A count of 0 makes no pool, because the map
        // entry is created only inside the loop.
        for (int i = 0; i < count; ++i) Add_member(size_pools_[threshold]);
    }
    // The rest pool has at least one transport, so Choose has somewhere to send files larger than
    // every threshold.
    if (rest_.empty()) Add_member(rest_);
}

DREX_transport_size_strategy::~DREX_transport_size_strategy() {
    // Only the pool entries are deleted here; the transports they point to belong to the manager.
    for (auto& entry : size_pools_)
        for (Pool_member* member : entry.second) delete member;
    for (Pool_member* member : rest_) delete member;
}

void DREX_transport_size_strategy::Add_member(Pool& pool) {
    pool.insert(new Pool_member{manager_->Create_transport(), next_id_++, 0});
}

std::string DREX_transport_size_strategy::Pool_text(const Pool& pool) {
    std::ostringstream out;
    out << "{";
    bool first = true;
    for (const Pool_member* member : pool) {
        if (!first) out << ",";
        first = false;
        out << "[id=" << member->id << ",s=" << member->assigned << "]";
    }
    out << "}";
    return out.str();
}

// The member with the fewest bytes assigned wins, and on a tie the first in the pool's order: with
// 500, 200 and 200 it is the second. An empty pool gives null.
DREX_transport_size_strategy::Pool_member* DREX_transport_size_strategy::Pick(const Pool& pool) {
    Pool_member* best = nullptr;
    for (Pool_member* member : pool)
        if (!best || member->assigned < best->assigned) best = member;
    return best;
}

// Changes the chosen member's counter without a lock, so calls must not overlap; the manager makes
// them under strategy_mutex_.
DREX_transport* DREX_transport_size_strategy::Choose(const Transfer_item& item) {
    Pool_member* member = nullptr;
    // Finds the smallest threshold that is not below the size. With pools for 1000 and 50000, a
    // file of 1000 bytes goes to the first, 1001 to the second and 60000 to the rest.
    auto pool = size_pools_.lower_bound(item.size);
    if (pool != size_pools_.end()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Use pool " << pool->first << " " << Pool_text(pool->second) << " for size " << item.size << ".";
        member = Pick(pool->second);
    }
    if (!member) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Use pool rest " << Pool_text(rest_) << " for size " << item.size << ".";
        member = Pick(rest_);
    }
    if (!member) return nullptr;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Choose transport [id=" << member->id << ",s=" << member->assigned << "] for size " << item.size << ".";
    // Counts all bytes ever assigned, not those still under way: nothing is taken off when a file
    // is done. Empty files add nothing, so several in a row go to the same member.
    if (item.size > 0) member->assigned += static_cast<uint64_t>(item.size);
    return member->transport;
}
