#include "algo_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "cksum_processor.h"
#include "cool_off.h"
#include "drex_transport.h"
#include "raza.h"
#include "sync_control.h"
#include "sync_engine.h"
#include "sync_validate.h"
#include "tvplatform/tv_filter.h"
#include "update_items.h"

namespace Tavela {
namespace Testing {

namespace {

const char* const kPrivateDir = "~private-tav";
// How long a checksum of the harness may take on a loaded machine.
constexpr int kChecksumBoundMs = 60000;

std::string Parent_of(const std::string& path) {
    if (path == "/" || path.empty()) return "";
    const size_t at = path.rfind('/');
    if (at == std::string::npos || at == 0) return "/";
    return path.substr(0, at);
}

int32_t Overwrite_policy(const std::string& text) {
    if (text == "always") return 0;
    if (text == "never") return 1;
    if (text == "older") return 2;
    return 3;
}

}  // namespace

// ------------------------------------------------------------ session

Stand_in_session::~Stand_in_session() {
    for (Update_item* item : peer_items) delete item;
}

std::string Stand_in_session::Get_param(const std::string& name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

int Stand_in_session::Handle_peer_update_items(std::list<Update_item*>& items) {
    peer_items.splice(peer_items.end(), items);
    return 0;
}

void Stand_in_session::Count_sync_result(int32_t code, uint64_t size) { counted.emplace_back(code, size); }

void Stand_in_session::Update_transfer_counters(int32_t event, File_report_data* report) {
    std::unique_ptr<File_report_data> owned(report);
    if (report && report->cksum_info) {
        const Sync_file_cksum_info& c = *report->cksum_info;
        auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
        checksum_reports.push_back({event, text(c.path), text(c.checksum), text(c.result), c.nid});
        return;
    }
    auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
    if (report && report->path_info) {
        const Sync_file_path_info& p = *report->path_info;
        path_reports.push_back({event, text(p.event), text(p.path), text(p.type), p.nid, p.size, p.mtime});
        return;
    }
    if (!report || !report->result) return;
    const Sync_file_sync_stats& r = *report->result;
    Result out;
    out.path = text(r.path);
    out.state = text(r.status);
    out.message = text(r.message);
    out.kind = text(r.type);
    out.checksum = text(r.checksum);
    out.code = r.result_kind;
    out.nodeid = r.nid;
    out.size = r.size;
    out.mtime = r.mtime;
    out.direction = r.direction;
    out.pair_id = text(report->pair_id);
    out.session_id = text(report->pair_hash);
    out.pair_name = text(report->name);
    results.push_back(out);
}

// ------------------------------------------------------------ harness

Algo_harness::Algo_harness(const std::vector<std::string>& params) : base_(std::make_unique<TempDir>("algo")) {
    local_dir_ = base_->path() + "/local";
    db_dir_ = base_->path() + "/db";
    mkdir(local_dir_.c_str(), 0755);
    mkdir(db_dir_.c_str(), 0755);
    mkdir((db_dir_ + "/" + kPrivateDir).c_str(), 0755);

    session_.params = {{"direction", "push"},
                       {"continuous", "0"},
                       {"checksum", "sha1-sparse"},
                       {"no_scan_dir_rename", "1"},
                       {"scan_file_rename", "0"},
                       {"preserveuid", "0"},
                       {"preservegid", "0"},
                       {"preserve_access_time", "0"},
                       {"preserve_modification_time", "0"},
                       {"preserve_creation_time", "0"},
                       {"ignore_delete", "0"},
                       {"delete_delay", "0"},
                       {"no_scan", "0"},
                       {"local-cache", "1"},
                       {"remote-cache", "1"},
                       {"remove_after_xfer", "0"},
                       {"preserve_root_attrs", "1"},
                       {"name", "pair"}};
    Sync_algo_setup& setup = setup_;
    std::map<std::string, std::string> harness;
    TV_IGNORE_RESULT(tv_list_create(&filters_, nullptr, nullptr),
                     "a filter the harness cannot add shows as a difference in the test");
    int rule = 0;
    for (const std::string& p : params) {
        const size_t eq = p.find('=');
        const std::string key = p.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : p.substr(eq + 1);
        if (key == "exclude" || key == "include")
            TV_IGNORE_RESULT(tv_filter_list_add(filters_, key == "exclude" ? "-" : "+", value.c_str(), ++rule, nullptr),
                             "a filter the harness cannot add shows as a difference in the test");
        else if (key.compare(0, 9, "instance.") == 0 || key.compare(0, 8, "harness.") == 0)
            harness[key] = value;
        else
            session_.params[key] = value;
    }
    auto h = [&harness](const std::string& key, const std::string& fallback = "") {
        auto it = harness.find(key);
        return it == harness.end() ? fallback : it->second;
    };
    auto p = [this](const std::string& key) { return session_.Get_param(key); };

    logging_ = h("harness.log", "1") != "0";
    saved_debug_level_ = Sync_debug_level;
    Sync_debug_level = logging_ ? 2 : -2;
    if (logging_) Restart_log();

    raza_init_params init{};
    init.exec_path = "/usr/bin/tavela";
    init.docroot = "";
    if (raza_provider_create(&ctx_, raza_file_provider_init, &init, nullptr) != 0) ctx_ = nullptr;

    const std::string keep = p("keepdirlocal").empty() ? "" : base_->path() + "/" + p("keepdirlocal");
    const std::string signature = p("mount_signature").empty() ? "" : base_->path() + "/" + p("mount_signature");
    const int32_t acl_mode = p("preserve_acls").empty() ? 0 : Sync_xattrs::Parse_mode(p("preserve_acls").c_str());
    const int32_t xattr_mode = p("preserve_xattrs").empty() ? 0 : Sync_xattrs::Parse_mode(p("preserve_xattrs").c_str());
    OS_fs_provider provider;
    provider.ctx = ctx_;
    fs_ = std::make_unique<OS_file_system>("pair", local_dir_, kPrivateDir, keep, signature, "", "",
                                           p("delete_delay") == "1", p("preserve_modification_time") == "1", acl_mode,
                                           xattr_mode, 0, provider, nullptr, nullptr, nullptr);

    setup.pair_name = p("name");
    setup.identity.pair_name = p("name");
    setup.identity.host = "peer.example";
    setup.identity.direction = p("direction");
    setup.identity.checksum_type = p("checksum");
    setup.identity.private_dir_name = kPrivateDir;
    setup.local_dir = local_dir_;
    setup.remote_dir = "/remote";
    setup.local_db_dir = db_dir_;
    setup.fs = fs_.get();
    setup.provider = provider;
    setup.initiator = h("harness.initiator", "1") == "1";
    setup.continuous = p("continuous") == "1";
    setup.watch_service_changes = h("harness.watch_service") == "1";
    setup.no_scan_dir_rename = p("no_scan_dir_rename") == "1";
    setup.scan_file_rename = p("scan_file_rename") == "1";
    setup.assume_no_mods = p("assume_no_mods") == "1";
    setup.monitor_needs_no_scan = h("harness.monitor_no_scan") == "1";
    setup.session = &session_;
    setup.results = &session_;
    setup.filter_list = filters_;
    setup.overwrite_policy = Overwrite_policy(p("overwritemethod"));
    setup.keep_dir = keep;
    setup.acl_mode = acl_mode;
    setup.xattr_mode = xattr_mode;
    setup.delete_delay = p("delete_delay") == "1";
    setup.exclude_dirs_older_than =
        p("exclude_dirs_older_than").empty() ? -1 : std::atoll(p("exclude_dirs_older_than").c_str());
    setup.pair_id = "pair-id";
    setup.session_id = "session-id";
    setup.servermode = h("instance.servermode");
    setup.dbglevel = h("instance.dbglevel", "0");
    setup.cooloff = h("instance.cooloff");
    setup.cooloff_max = h("instance.cooloff_max");
    setup.db_sync_on = h("instance.db_sync_on", "1");
    setup.db_journal_off = h("instance.db_journal_off");
    setup.testflags = static_cast<uint32_t>(std::strtoul(h("instance.testflags", "0").c_str(), nullptr, 16));
    setup.filelock_enabled = !h("harness.filelock_restriction").empty();
    setup.filelock_restriction = std::atoi(h("harness.filelock_restriction", "0").c_str());
    setup.lock_identity = h("harness.lock_identity");
    setup.lock_identity_kind = std::atoi(h("harness.lock_kind", "1").c_str());
    if (harness.count("harness.resume_suffix"))
        setup.resume_suffix = std::make_unique<std::string>(h("harness.resume_suffix"));
    if (harness.count("harness.partial_suffix"))
        setup.partial_file_suffix = std::make_unique<std::string>(h("harness.partial_suffix"));
    Reopen();
}

int Algo_harness::Reopen() {
    if (algo_) algo_->Close_snapshot();
    algo_.reset();
    algo_ = std::make_unique<Sync_algo>(setup_);
    Snap_journal journal;
    int rc = algo_->Initialize(journal);
    if (rc == 0) rc = Snap().Clean_up();
    return rc;
}

Algo_harness::~Algo_harness() {
    if (algo_) algo_->Close_snapshot();
    algo_.reset();
    fs_.reset();
    raza_provider_free(&ctx_);
    tv_list_destroy(&filters_);
    capture_.reset();
    Sync_debug_level = saved_debug_level_;
}

void Algo_harness::Restart_log() {
    if (capture_) log_ += capture_->Text();
    capture_.reset();
    capture_ = std::make_unique<LogCapture>(2, 1);
}

std::string Algo_harness::Log() {
    if (!logging_) return log_;
    Restart_log();
    return log_;
}

std::string Algo_harness::Pair_root() const { return base_->path(); }

std::string Algo_harness::Db_file() const { return db_dir_ + "/" + kPrivateDir + "/snap.db"; }

Snap_file_system_node* Algo_harness::Record(const std::string& path) {
    Snap_file_system_node* node = Snap().Find_live_node_by_path(path);
    if (node && node->record_id == 0) {
        Snap().Release_node(node);
        return nullptr;
    }
    return node;
}

int Algo_harness::State(const std::string& path) {
    Snap_file_system_node* node = Record(path);
    if (!node) return -1;
    const int state = node->state;
    Snap().Release_node(node);
    return state;
}

std::string Algo_harness::Attrs(const std::string& path) {
    Snap_file_system_node* node = Record(path);
    if (!node) return std::string();
    std::string attrs = node->f_meta.attrs;
    Snap().Release_node(node);
    return attrs;
}

void Algo_harness::Write(const std::string& path, const std::string& data) {
    std::ofstream(algo_->Local_path(path), std::ios::binary | std::ios::trunc) << data;
}

void Algo_harness::Mkdir(const std::string& path, mode_t mode) { mkdir(algo_->Local_path(path).c_str(), mode); }

void Algo_harness::Release(Algo_followup& f) {
    if (f.cooloff_element) fs_->Release_node(f.cooloff_element);
    f.cooloff_element = nullptr;
    for (OS_file_system_node* node : f.cooloff_children) fs_->Release_node(node);
    f.cooloff_children.clear();
}

Candidate_item* Algo_harness::Candidate(uint32_t change, const std::string& path, const std::string& dst) {
    struct stat st {};
    bool present = lstat(algo_->Local_path(path).c_str(), &st) == 0;
    if (!present && !dst.empty()) present = lstat(algo_->Local_path(dst).c_str(), &st) == 0;
    const std::string parent = Parent_of(path);
    struct stat pst {};
    uint64_t parent_nid = 0;
    if (!parent.empty() && lstat(algo_->Local_path(parent).c_str(), &pst) == 0) parent_nid = pst.st_ino;
    Candidate_item* c = nullptr;
    if (present) {
        const uint32_t type = S_ISDIR(st.st_mode) ? FT_DIR : FT_FILE;
        c = new Candidate_item(change, st.st_ino, parent_nid, parent, 0, type, st.st_mode, st.st_uid, st.st_gid,
                               st.st_mtime, st.st_atime, st.st_ctime, type == FT_DIR ? 0 : st.st_size, Xattrs_ref(),
                               path, dst, false, false);
    } else {
        uint32_t type = FT_FILE;
        if (Snap_file_system_node* node = Record(path)) {
            const int32_t known =
                node->c_meta.type == FT_DIR || node->c_meta.type == FT_FILE ? node->c_meta.type : node->f_meta.type;
            if (known == FT_DIR) type = FT_DIR;
            Snap().Release_node(node);
        }
        c = new Candidate_item(change, 0, parent_nid, parent, 0, type, 0, 0, 0, 0, 0, 0, 0, Xattrs_ref(), path, dst,
                               false, false);
    }
    c->seq_no = next_seq_++;
    return c;
}

int Algo_harness::Run(Candidate_item* candidate, Algo_followup& f, Algo_followup& r) {
    std::unique_ptr<Candidate_item> owned(candidate);
    if (!candidate) return ALGO_ERR_INVALID;
    Scoped_mutex lock(algo_->Mutex());
    switch (candidate->change) {
    case C_CREATE: return algo_->Process_locl_new_node(candidate, f, r);
    case C_MODIFY: return algo_->Process_locl_mod_node(candidate, f);
    case C_REMOVE: return algo_->Process_locl_del_node(candidate, f);
    case C_MOVE: return algo_->Process_locl_mv_node(candidate, f, r);
    default: return ALGO_ERR_INVALID;
    }
}

int Algo_harness::Make_synced(const std::string& path, const std::string& checksum) {
    struct stat st {};
    if (lstat(algo_->Local_path(path).c_str(), &st) != 0) return ALGO_ERR_NOT_FOUND;
    uint64_t parent_id = 0;
    const std::string parent = Parent_of(path);
    // A pair without a root record takes 0 as the root's id.
    if (!parent.empty() && !algo_->Get_recid_from_path(parent, parent_id) && parent != "/")
        return ALGO_ERR_INCONSISTENT;
    const int32_t type = S_ISDIR(st.st_mode) ? FT_DIR : FT_FILE;
    Sdr record;
    record.Set_nodeid(st.st_ino);
    record.Set_peer_rid(next_peer_id_++);
    record.Set_state(SS_SYNCD);
    const Sync_meta meta(type, parent_id, path, static_cast<uint32_t>(st.st_mode), Xattrs_ref(), st.st_uid, st.st_gid,
                         st.st_mtime, st.st_atime, st.st_ctime);
    const Sync_content content(type == FT_DIR ? 0 : st.st_size, checksum, st.st_mtime, std::time(nullptr));
    record.Set_c_meta(meta);
    record.Set_f_meta(meta);
    record.Set_c_content(content);
    record.Set_f_content(content);
    return Snap().Commit_node(SS_NIL, &record, false);
}

std::string Algo_harness::Checksum(const std::string& path, const std::string& spec) {
    // The processor is driven as the engine drives it: the element goes in
    // through Add (which answers at once with the substitute when checksums
    // are off) and the node comes out through Get_next once the pool's job
    // has digested it. The checksum-off switch the setting sets holds for
    // this call only.
    const uint8_t checksum_off = Sync_no_checksum;
    Sync_no_checksum = 0;
    Cksum_processor* processor = new Cksum_processor("Cksmer/harness", spec, &session_);
    OS_file_system_node* node = fs_->Find_node(Sync_algo::Fs_path(path));
    std::string text;
    if (node && processor->Start() == 0) {
        // A refused item gives no digest: the text stays empty.
        if (processor->Add(new Sync_cool_off_item(nullptr, node, 0)) == 0)
            tvtest::waitFor([&] { return processor->Done_count() > 0; }, kChecksumBoundMs);
        Event_item* done = nullptr;
        if (processor->Get_next(&done) == 0 && done == node && node->file_error == 0) text = node->checksum;
        if (done == node) fs_->Release_node(node);
    } else if (node) {
        fs_->Release_node(node);
    }
    TV_IGNORE_RESULT(processor->Stop(), "the checksum is read above; a failed stop shows in the next test");
    processor->Release();
    Sync_no_checksum = checksum_off;
    return text;
}

// ------------------------------------------------------------ peer items

Algo_harness::Ids Algo_harness::Ids_of(const std::string& path) {
    Ids ids;
    if (Snap_file_system_node* node = Record(path)) {
        ids.recid = node->record_id;
        ids.peer_recid = node->peer_rid;
        ids.cv = node->commit_version;
        ids.pcv = node->peer_commit_version + 1;
        Snap().Release_node(node);
    }
    return ids;
}

Sync_meta Algo_harness::Meta(const std::string& path, int32_t type) {
    uint64_t parent_id = 0;
    const std::string parent = Parent_of(path);
    if (!parent.empty()) algo_->Get_recid_from_path(parent, parent_id);
    struct stat st {};
    if (lstat(algo_->Local_path(path).c_str(), &st) != 0)
        return Sync_meta(type, parent_id, path, type == FT_DIR ? 0755 : 0644, Xattrs_ref(), 0, 0, 0, 0, 0);
    return Sync_meta(type, parent_id, path, static_cast<uint32_t>(st.st_mode), Xattrs_ref(), st.st_uid, st.st_gid,
                     st.st_mtime, st.st_atime, st.st_ctime);
}

Sync_content Algo_harness::Content(const std::string& path, const std::string& checksum) {
    struct stat st {};
    if (lstat(algo_->Local_path(path).c_str(), &st) != 0) return Sync_content(0, checksum, 0, 0);
    return Sync_content(static_cast<uint64_t>(st.st_size), checksum, st.st_mtime, 0);
}

Meta_req_update_item* Algo_harness::Meta_req(int32_t flag, const Ids& ids, const Sync_meta& before,
                                             const Sync_meta& after, uint64_t mrs) {
    return new Meta_req_update_item(EVI_INQ, SMSG_REQ_META, ids.rq_no, flag, ids.recid, ids.peer_recid, ids.cv, ids.pcv,
                                    mrs, before, after);
}

Cont_req_update_item* Algo_harness::Cont_req(const Ids& ids, const Sync_content& peercurr, const Sync_content& peerpend,
                                             uint64_t peer_nodeid, const Xattrs_ref& xattrs) {
    return new Cont_req_update_item(EVI_INQ, SMSG_REQ_CONT, ids.rq_no, SMSG_FLAG_MODIFY, ids.recid, ids.peer_recid,
                                    ids.cv, ids.pcv, peercurr, peerpend, Xattrs_ref(), xattrs, peer_nodeid);
}

Cancel_req_update_item* Algo_harness::Cancel_req(const Ids& ids, int32_t flag) {
    return new Cancel_req_update_item(EVI_INQ, SMSG_REQ_CANCEL, ids.rq_no, flag, ids.recid, ids.peer_recid, ids.cv,
                                      ids.pcv);
}

Meta_resp_update_item* Algo_harness::Meta_resp(int32_t flag, const Ids& ids, const Sync_meta& new_meta, uint64_t mrs) {
    return new Meta_resp_update_item(EVI_INQ, SMSG_RESP_META, ids.rq_no, flag, ids.recid, ids.peer_recid, ids.cv,
                                     ids.pcv, mrs, new_meta);
}

Cont_resp_update_item* Algo_harness::Cont_resp(int32_t flag, const Ids& ids, bool deduped) {
    return new Cont_resp_update_item(EVI_INQ, SMSG_RESP_CONT, ids.rq_no, flag, ids.recid, ids.peer_recid, ids.cv,
                                     ids.pcv, deduped ? 1 : 0);
}

Result_update_item* Algo_harness::Result(int32_t flag, const Ids& ids, uint32_t error_code, uint32_t error_detail) {
    return new Result_update_item(EVI_INQ, SMSG_RESULT_CONT, ids.rq_no, flag, ids.recid, ids.peer_recid, ids.cv,
                                  ids.pcv, error_code, error_detail);
}

Transfer_item* Algo_harness::Transfer(uint64_t recid, uint64_t peer_recid, const std::string& dest_path,
                                      const std::string& cache_path, uint32_t error_code, uint32_t error_detail,
                                      uint64_t rq_no) {
    struct stat st {};
    const int64_t size = !cache_path.empty() && lstat(cache_path.c_str(), &st) == 0 ? st.st_size : 0;
    // The sender's record is the source, this side's the destination.
    auto* item = new Transfer_item(static_cast<int64_t>(peer_recid), static_cast<int64_t>(recid),
                                   static_cast<int64_t>(rq_no), 0, 0, dest_path, algo_->Local_path(dest_path), size);
    item->cachepath = cache_path;
    item->ferr = error_code;
    item->err = error_detail;
    return item;
}

int Algo_harness::Run_peer(Update_item* item, Algo_followup& f) {
    std::unique_ptr<Update_item> owned(item);
    if (!item) return ALGO_ERR_INVALID;
    Scoped_mutex lock(algo_->Mutex());
    Sync_algo& a = *algo_;
    switch (item->type) {
    case SMSG_REQ_META: {
        auto* m = static_cast<Meta_req_update_item*>(item);
        if (item->flag == SMSG_FLAG_CREATE) return a.Process_peer_req_meta_create(m, f);
        if (item->flag == SMSG_FLAG_UPDATE) return a.Process_peer_req_meta_update(m, f);
        if (item->flag == SMSG_FLAG_REMOVE) return a.Process_peer_req_meta_rm(m, f);
        return ALGO_ERR_INVALID;
    }
    case SMSG_REQ_CONT: return a.Process_peer_req_cont(static_cast<Cont_req_update_item*>(item), f);
    case SMSG_REQ_CANCEL:
        if (item->flag != SMSG_FLAG_ERROR) return ALGO_ERR_INVALID;
        return a.Process_peer_req_cancel_err(static_cast<Cancel_req_update_item*>(item), f);
    case SMSG_RESP_META: {
        auto* m = static_cast<Meta_resp_update_item*>(item);
        switch (item->flag) {
        case SMSG_FLAG_CREATEACK: return a.Process_peer_resp_meta_create(m, f);
        case SMSG_FLAG_SYNCD: return a.Process_peer_resp_meta_syncd(m, f);
        case SMSG_FLAG_ERROR: return a.Process_peer_resp_meta_err(m, f);
        case SMSG_FLAG_CONFLICT:
        case SMSG_FLAG_POTCONFL: return a.Process_peer_resp_meta_conf(m, f);
        default: return ALGO_ERR_INVALID;
        }
    }
    case SMSG_RESP_CONT: {
        auto* c = static_cast<Cont_resp_update_item*>(item);
        switch (item->flag) {
        case SMSG_FLAG_XFER: return a.Process_peer_resp_cont_xfer(c, f);
        case SMSG_FLAG_SYNCD: return a.Process_peer_resp_cont_syncd(c, f);
        case SMSG_FLAG_ERROR: return a.Process_peer_resp_cont_err(c, f);
        case SMSG_FLAG_CONFLICT:
        case SMSG_FLAG_POTCONFL: return a.Process_peer_resp_cont_conf(c, f);
        default: return ALGO_ERR_INVALID;
        }
    }
    case SMSG_RESULT_CONT: {
        auto* r = static_cast<Result_update_item*>(item);
        switch (item->flag) {
        case SMSG_FLAG_SYNCD: return a.Process_peer_result_xfer_ok(r, f);
        case SMSG_FLAG_ERROR: return a.Process_peer_result_xfer_err(r, f);
        case SMSG_FLAG_CONFLICT:
        case SMSG_FLAG_POTCONFL: return a.Process_peer_result_xfer_conf(r, f);
        default: return ALGO_ERR_INVALID;
        }
    }
    default: return ALGO_ERR_INVALID;
    }
}

int Algo_harness::Run_transfer(Transfer_item* item, Algo_followup& f) {
    std::unique_ptr<Transfer_item> owned(item);
    Scoped_mutex lock(algo_->Mutex());
    return algo_->Process_xfer_complete(item, f);
}

int Algo_harness::Edit(const std::string& path, const std::function<void(Sdr&)>& edit) {
    Snap_file_system_node* node = Record(path);
    if (!node) return ALGO_ERR_NOT_FOUND;
    const uint8_t before = node->state;
    edit(*node);
    const int rc = Snap().Commit_node(before, node, false);
    Snap().Release_node(node);
    return rc;
}

Snap_file_system_node* Algo_harness::Record_by_id(uint64_t recid) {
    Snap_file_system_node* node = Snap().Find_node_by_locl_rec_id(recid);
    if (node && node->record_id == 0) {
        Snap().Release_node(node);
        return nullptr;
    }
    return node;
}

}  // namespace Testing
}  // namespace Tavela
