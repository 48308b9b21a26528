#include "consumer_harness.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "candidates.h"
#include "cksum_processor.h"
#include "cool_off.h"
#include "drex_transport.h"
#include "raza.h"
#include "scanner.h"
#include "snap_file_system.h"
#include "sqlite3_ssdb.h"
#include "sync_engine.h"
#include "sync_updates.h"
#include "update_items.h"

namespace Tavela {
namespace Testing {

namespace {

const char* const kHarnessPrivateDir = "~private-tav";

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

// ------------------------------------------------------------ scripted algorithm

void Scripted_algo::Note(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(name);
}

std::vector<std::string> Scripted_algo::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

template <class Item, class Base>
int Scripted_algo::Peer(const char* name, Item* item, Algo_followup& f, Base base) {
    Note(name);
    if (peer) return peer(item, f);
    return base();
}

#define SCRIPTED_PEER(NAME, ITEM)                                              \
    int Scripted_algo::NAME(ITEM* item, Algo_followup& f) {                    \
        return Peer(#NAME, item, f, [&] { return Sync_algo::NAME(item, f); }); \
    }

SCRIPTED_PEER(Process_peer_req_cont, Cont_req_update_item)
SCRIPTED_PEER(Process_peer_req_cancel_err, Cancel_req_update_item)
SCRIPTED_PEER(Process_peer_resp_cont_xfer, Cont_resp_update_item)
SCRIPTED_PEER(Process_peer_resp_cont_syncd, Cont_resp_update_item)
SCRIPTED_PEER(Process_peer_resp_cont_err, Cont_resp_update_item)
SCRIPTED_PEER(Process_peer_resp_cont_conf, Cont_resp_update_item)
SCRIPTED_PEER(Process_peer_result_xfer_ok, Result_update_item)
SCRIPTED_PEER(Process_peer_result_xfer_err, Result_update_item)
SCRIPTED_PEER(Process_peer_result_xfer_conf, Result_update_item)
SCRIPTED_PEER(Process_peer_req_meta_create, Meta_req_update_item)
SCRIPTED_PEER(Process_peer_req_meta_update, Meta_req_update_item)
SCRIPTED_PEER(Process_peer_req_meta_rm, Meta_req_update_item)
SCRIPTED_PEER(Process_peer_resp_meta_create, Meta_resp_update_item)
SCRIPTED_PEER(Process_peer_resp_meta_syncd, Meta_resp_update_item)
SCRIPTED_PEER(Process_peer_resp_meta_err, Meta_resp_update_item)
SCRIPTED_PEER(Process_peer_resp_meta_conf, Meta_resp_update_item)

#undef SCRIPTED_PEER

int Scripted_algo::Process_xfer_complete(Transfer_item* item, Algo_followup& f) {
    Note("Process_xfer_complete");
    return xfer ? xfer(item, f) : Sync_algo::Process_xfer_complete(item, f);
}

int Scripted_algo::Process_locl_new_node(Candidate_item* c, Algo_followup& f, Algo_followup& r) {
    Note("Process_locl_new_node");
    return local ? local(c, f, r) : Sync_algo::Process_locl_new_node(c, f, r);
}

int Scripted_algo::Process_locl_mod_node(Candidate_item* c, Algo_followup& f) {
    Note("Process_locl_mod_node");
    Algo_followup unused;
    return local ? local(c, f, unused) : Sync_algo::Process_locl_mod_node(c, f);
}

int Scripted_algo::Process_locl_del_node(Candidate_item* c, Algo_followup& f) {
    Note("Process_locl_del_node");
    Algo_followup unused;
    return local ? local(c, f, unused) : Sync_algo::Process_locl_del_node(c, f);
}

int Scripted_algo::Process_locl_mv_node(Candidate_item* c, Algo_followup& f, Algo_followup& r) {
    Note("Process_locl_mv_node");
    return local ? local(c, f, r) : Sync_algo::Process_locl_mv_node(c, f, r);
}

int Scripted_algo::Process_locl_metachange_node(Candidate_item* c, Algo_followup& f) {
    Note("Process_locl_metachange_node");
    Algo_followup unused;
    return local ? local(c, f, unused) : Sync_algo::Process_locl_metachange_node(c, f);
}

int Scripted_algo::Process_locl_scf_node(Candidate_item* c, Algo_followup& f) {
    Note("Process_locl_scf_node");
    Algo_followup unused;
    return local ? local(c, f, unused) : Sync_algo::Process_locl_scf_node(c, f);
}

int Scripted_algo::Process_cksum_complete(OS_file_system_node* e, Algo_followup& f, Candidate_item*& c) {
    Note("Process_cksum_complete");
    return cksum ? cksum(e, f, c) : Sync_algo::Process_cksum_complete(e, f, c);
}

int Scripted_algo::Retrieve_delayed_deletions(std::deque<Candidate_item*>& list) {
    Note("Retrieve_delayed_deletions");
    return deferred ? deferred(list) : Sync_algo::Retrieve_delayed_deletions(list);
}

// ------------------------------------------------------------ statistics

void Consumer_stats::Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[name];
}

int Consumer_stats::Get(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

void Consumer_stats::Set_counters(const Snap_counters& counters) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counter_sets_;
    last_ = counters;
}

int Consumer_stats::Counter_sets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counter_sets_;
}

Snap_counters Consumer_stats::Last_counters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

// ------------------------------------------------------------ transfer channel

// The transport the channel's strategy always picks: keeps what it is given
// (or refuses it with the configured code).
class Consumer_harness::Recording_transport : public DREX_transport {
public:
    Recording_transport(Consumer_harness* owner, const DREX_transport_params& params, int32_t refuse)
        : DREX_transport(params, 0), owner_(owner), refuse_(refuse) {}

    void Hand_over_batch(const std::vector<Event_item*>& items, bool fetch, std::vector<int>& rcs) override {
        rcs.clear();
        for (Event_item* item : items) rcs.push_back(Keep(item, fetch));
    }
    int Get(Event_item** out) override {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        if (owner_->finished_.empty()) return XFER_ERR_NO_ITEM_HERE;
        *out = owner_->finished_.front().release();
        owner_->finished_.pop_front();
        return 0;
    }

private:
    int Keep(Event_item* item, bool fetch) {
        if (refuse_ != 0) return refuse_;
        std::unique_ptr<Transfer_item> t(dynamic_cast<Transfer_item*>(item));
        if (!t) return XFER_ERR_NOT_ITEM;
        Xfer_record r;
        r.fetch = fetch;
        r.srcrecid = t->srcrecid;
        r.dstrecid = t->dstrecid;
        r.rev = t->rev;
        r.cmtver = t->cmtver;
        r.pcmtver = t->pcmtver;
        r.size = t->size;
        r.relpath = t->relpath;
        r.fullpath = t->fullpath;
        r.in_transaction = owner_->Snapshot_in_transaction();
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        owner_->transfers_.push_back(r);
        return 0;
    }

    Consumer_harness* owner_;
    int32_t refuse_;
};

namespace {

// Chooses the one transport, which the manager owns.
class Fixed_strategy : public DREX_transport_manager::Strategy {
public:
    explicit Fixed_strategy(DREX_transport* transport) : transport_(transport) {}
    DREX_transport* Choose(const Transfer_item&) override { return transport_; }

private:
    DREX_transport* transport_;
};

}  // namespace

// ------------------------------------------------------------ harness

namespace {

// The pair's parameters: the snapshot file is written without waiting for
// the disk unless a test asks for it.
std::vector<std::string> Pair_params(std::vector<std::string> params) {
    bool sync_set = false;
    for (const std::string& p : params) sync_set = sync_set || p.compare(0, 20, "instance.db_sync_on=") == 0;
    if (!sync_set) params.push_back("instance.db_sync_on=0");
    return params;
}

}  // namespace

Consumer_harness::Consumer_harness(const std::vector<std::string>& params)
    : pair_(std::make_unique<Algo_harness>(Pair_params(params))) {
    for (const std::string& p : params) {
        const size_t eq = p.find('=');
        const bool ours = p.compare(0, 8, "harness.") == 0 || p.compare(0, 9, "instance.") == 0;
        if (ours && eq != std::string::npos) own_[p.substr(0, eq)] = p.substr(eq + 1);
    }
    auto h = [this](const std::string& key, const std::string& fallback) {
        auto it = own_.find(key);
        return it == own_.end() ? fallback : it->second;
    };
    initiator_ = h("harness.initiator", "1") == "1";
    no_scan_ = h("harness.no_scan", "0") == "1";
    scan_interval_ = std::atoll(h("harness.scan_interval", "2147483647").c_str());
    detail_ = std::atoi(h("harness.detail", "1").c_str());
    journal_timeout_ms_ = std::atoll(h("harness.journal_timeout_ms", "30000").c_str());
    syncd_answer_ = std::atoi(h("harness.syncd", "45063").c_str());
    syncd_wakes_ = h("harness.syncd_wakes", "0") == "1";

    // A second algorithm on the pair's snapshot file: the harness's own one
    // keeps serving Pair()'s helpers (records, states).
    raza_init_params init{};
    init.exec_path = "/usr/bin/tavela";
    init.docroot = "";
    if (raza_provider_create(&ctx_, raza_file_provider_init, &init, nullptr) != 0) ctx_ = nullptr;
    OS_fs_provider provider;
    provider.ctx = ctx_;
    const std::string db_file = pair_->Db_file();
    const std::string db_dir =
        db_file.substr(0, db_file.size() - (std::string("/") + kHarnessPrivateDir + "/snap.db").size());
    setup_.pair_name = Get_param("name");
    setup_.identity.pair_name = Get_param("name");
    setup_.identity.host = "peer.example";
    setup_.identity.direction = Get_param("direction");
    setup_.identity.checksum_type = Get_param("checksum");
    setup_.identity.private_dir_name = kHarnessPrivateDir;
    setup_.local_dir = pair_->Local_dir();
    setup_.remote_dir = "/remote";
    setup_.local_db_dir = db_dir;
    setup_.fs = &pair_->Fs();
    setup_.provider = provider;
    setup_.initiator = initiator_;
    setup_.continuous = Get_param("continuous") == "1";
    setup_.no_scan_dir_rename = Get_param("no_scan_dir_rename") == "1";
    setup_.session = this;
    setup_.results = &pair_->Session();
    setup_.delete_delay = Get_param("delete_delay") == "1";
    setup_.pair_id = "pair-id";
    setup_.session_id = "session-id";
    setup_.dbglevel = detail_ >= 2 ? "2" : "0";
    setup_.db_sync_on = h("instance.db_sync_on", "0");
    setup_.cooloff = h("instance.cooloff", "");
    candidates_ = std::make_unique<Candidates>("Candidates/c", this);
    outq_ = std::make_unique<Sync_updates>(this, "outQ/c", SYNC_UPDATES_OUT);
    inq_ = std::make_unique<Sync_updates>(this, "inQ/c", SYNC_UPDATES_IN);
    cool_off_ = std::make_unique<Cool_off>("Cool_off/c", this);
    cool_off_->Set_clock([this] { return now_sec_.load(); });
    cksum_ = new Cksum_processor("Cksmer/c", Get_param("checksum"), this);

    if (h("harness.xfer", "0") == "1") {
        auto* p = new DREX_transport_params;
        p->logger_name = "Xfer/c";
        p->session = this;
        p->local_dir = pair_->Local_dir();
        p->remote_dir = "/remote";
        p->options = DREX_transport_options{Get_param("name"), initiator_, true, true};
        xfer_ = std::make_unique<DREX_transport_manager>("c", p);
        const int32_t refuse = std::atoi(h("harness.xfer_refuse", "0").c_str());
        // In the manager's set, so that its finished transfers are found.
        xfer_->Set_strategy(
            new Fixed_strategy(xfer_->Adopt_transport(std::make_unique<Recording_transport>(this, *p, refuse))));
        made_xfer_ = true;
    }

    consumer_ = std::make_unique<Consumer>("Consumer/c", this);
    consumer_->Set_clock([this] { return now_usec_.load(); });
    consumer_->Set_sleep([this](uint32_t) { ++pauses_; });
}

Consumer_harness::~Consumer_harness() {
    consumer_.reset();
    scanner_.reset();
    TV_IGNORE_RESULT(cool_off_->Stop(),
                     "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    TV_IGNORE_RESULT(cksum_->Stop(),
                     "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    xfer_.reset();
    if (made_xfer_) Tavela::DrexManager::Destroy();
    cool_off_.reset();
    cksum_->Release();
    candidates_.reset();
    outq_.reset();
    inq_.reset();
    if (algo_) algo_->Close_snapshot();
    algo_.reset();
    raza_provider_free(&ctx_);
}

void Consumer_harness::Start_cooloff_thread() {
    if (cool_off_->Start() != 0) std::abort();  // a test waiting on it would hang
}
void Consumer_harness::Start_cksum_thread() {
    if (cksum_->Start() != 0) std::abort();  // a test waiting on it would hang
}
Scripted_algo& Consumer_harness::Script() {
    if (!algo_) {
        algo_ = std::make_unique<Scripted_algo>(setup_);
        Snap_journal journal;
        TV_IGNORE_RESULT(algo_->Initialize(journal), "a test that needs the store checks it itself");
        // The scanner is only asked to queue scans: its thread never runs.
        Scanner_setup setup;
        setup.logger_name = "Scanner/c";
        setup.session = this;
        setup.algo = algo_.get();
        setup.fs = &pair_->Fs();
        setup.storage = ctx_;
        setup.candidates = candidates_.get();
        scanner_ = std::make_unique<Scanner>(std::move(setup));
    }
    return *algo_;
}

bool Consumer_harness::Snapshot_in_transaction() {
    Snap_file_system* snap = algo_ ? algo_->Snap() : nullptr;
    auto* db = snap ? dynamic_cast<Sqlite3_SSDB*>(snap->Database()) : nullptr;
    return db && db->Connection() && sqlite3_get_autocommit(db->Connection()) == 0;
}

void Consumer_harness::Attach() {
    Script();
    consumer_->Attach();
}

void Consumer_harness::Start() {
    Script();
    if (consumer_->Start() != 0) std::abort();  // a test waiting on it would hang
}
void Consumer_harness::Stop() {
    TV_IGNORE_RESULT(consumer_->Stop(),
                     "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
}

int Consumer_harness::Process_candidate(Event_item* candidate) {
    Routing_list list;
    Scoped_mutex lock(Script().Mutex());
    const int rc = consumer_->Process_local_candidate(candidate, list);
    if (rc == 0) consumer_->Route(list, Consumer::SRC_CANDIDATE);
    return rc;
}

int Consumer_harness::Process_peer(Event_item* item) {
    Routing_list list;
    Scoped_mutex lock(Script().Mutex());
    const int rc = consumer_->Process_peer_message(item, list);
    if (rc == 0) consumer_->Route(list, Consumer::SRC_PEER);
    return rc;
}

int Consumer_harness::Process_cksum(Event_item* node) {
    Routing_list list;
    Scoped_mutex lock(Script().Mutex());
    const int rc = consumer_->Process_cksum_complete(node, list);
    if (rc == 0) consumer_->Route(list, Consumer::SRC_CKSUM);
    return rc;
}

int Consumer_harness::Process_xfer(Event_item* item) {
    Routing_list list;
    Scoped_mutex lock(Script().Mutex());
    const int rc = consumer_->Process_xfer_complete(item, list);
    if (rc == 0) consumer_->Route(list, Consumer::SRC_XFER);
    return rc;
}

void Consumer_harness::Finish_transfer(Transfer_item* item) {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.emplace_back(item);
}

std::vector<std::unique_ptr<Update_item>> Consumer_harness::Take_outq() {
    std::vector<std::unique_ptr<Update_item>> items;
    Event_item* item = nullptr;
    while (outq_->Get_next(&item) == 0 && item) {
        items.emplace_back(dynamic_cast<Update_item*>(item));
        item = nullptr;
    }
    return items;
}

bool Consumer_harness::Wait_for(const std::function<bool()>& pred, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<int32_t> Consumer_harness::Conditions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return conditions_;
}

std::vector<Consumer_harness::Report> Consumer_harness::Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::vector<std::pair<int32_t, std::string>> Consumer_harness::Terms() {
    std::lock_guard<std::mutex> lock(mutex_);
    return terms_;
}

std::vector<Consumer_harness::Xfer_record> Consumer_harness::Transfers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

std::string Consumer_harness::Get_param(const std::string& name) { return pair_->Session().Get_param(name); }

int Consumer_harness::Handle_peer_update_items(std::list<Update_item*>& items) {
    while (!items.empty()) {
        const int rc = inq_->Add(items.front());
        if (rc != 0) return rc;
        items.pop_front();
    }
    return 0;
}

int Consumer_harness::Mark_local_term(int32_t code, const std::string& text, bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    terms_.emplace_back(code, text);
    return 0;
}

void Consumer_harness::Set_condition(int32_t condition) {
    std::lock_guard<std::mutex> lock(mutex_);
    conditions_.push_back(condition);
}

int32_t Consumer_harness::Mark_local_syncd() {
    ++syncd_calls_;
    if (syncd_wakes_ && consumer_) consumer_->Wake();
    return syncd_answer_;
}

void Consumer_harness::Scan_interval(int64_t& seconds, int64_t& microseconds) {
    seconds = scan_interval_;
    microseconds = 0;
}

void Consumer_harness::Queue_session_report(int32_t type, Report_data* record) {
    std::unique_ptr<Report_data> owned(record);
    Report r;
    r.type = type;
    if (record) r.text = Text(record->text);
    if (auto* session = dynamic_cast<Session_report_data*>(record)) {
        r.pair_id = Text(session->pair_id);
        r.session_id = Text(session->pair_hash);
        r.pair_name = Text(session->name);
    }
    if (auto* file = dynamic_cast<File_report_data*>(record)) {
        if (const Sync_file_path_info* info = file->path_info) {
            r.event = Text(info->event);
            r.path = Text(info->path);
            r.kind = Text(info->type);
            r.nodeid = info->nid;
            r.mtime = info->mtime;
            r.size = info->size;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(r);
}

}  // namespace Testing
}  // namespace Tavela
