// Finished transfers into this side over a real snapshot file, a real local
// folder with its private transfer cache, zlib, and the runtime's fault
// injection on rename and delete: received files placed (inflated or
// renamed), records deleted meanwhile, local changes while the file
// travelled, targets another program holds, cloud storage, failed
// transfers, over-long inflation and paths that leave the pair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "drex_transport.h"
#include "local_change_support.h"
#include "sync_file_helpers.h"
#include "tv_meta.h"
#include "tvplatform/tv_file.h"

using namespace local_change;

namespace {

const char* const kCache = "/~private-tav";
constexpr uint64_t kPeerId = 4242;

std::string Read(const std::string& full) {
    std::ifstream in(full, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Present(const std::string& full) {
    struct stat st;
    return lstat(full.c_str(), &st) == 0;
}

// Names left in a folder besides the given ones.
int Entries(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

struct Pair {
    std::unique_ptr<Algo_harness> h;
    uint64_t recid = 0;
    std::string cache;  // the received file in the cache
    std::string path;   // the record's path
};

struct Arrival {
    int state = W_PEER_XFER;
    bool existing = false;  // /f was synchronised ("old" at mtime 1000) and stays
    std::string data = "received content";
    bool compressed = true;
    uint64_t announced = 0;  // 0: the data's size
    bool del = false;
    std::string path = "/f";
};

// A pair whose record /f waits for the peer's file in the given state, with
// the file in the private cache under its cache name.
Pair Make(const std::vector<std::string>& extra, const Arrival& a) {
    Pair p;
    p.path = a.path;
    std::vector<std::string> params = {"private_dir=~private-tav"};
    params.insert(params.end(), extra.begin(), extra.end());
    p.h = std::make_unique<Algo_harness>(params);
    Algo_harness& h = *p.h;
    EXPECT_EQ(0, h.Make_synced("/"));
    Make_dir(h, kCache);
    Write(h, a.path, "old");
    Touch(h, a.path, 1000);
    EXPECT_EQ(0, h.Make_synced(a.path, "c-old"));
    Snap_file_system_node* n = h.Snap().Find_live_node_by_path(a.path);
    EXPECT_NE(nullptr, n);
    if (!n) return p;
    p.recid = n->record_id;
    const uint8_t before = n->state;
    if (!a.existing) {
        // A file the peer creates here: no agreed state yet, nothing local.
        n->Set_c_meta(Sync_meta());
        n->Set_c_content(Sync_content());
        EXPECT_EQ(0, unlink(Full(h, a.path).c_str()));
    }
    n->Set_state(static_cast<uint8_t>(a.state));
    n->Set_p_content(Sync_content(a.announced ? a.announced : a.data.size(), "c-new", 3000, 3001));
    n->Set_pp_content(Sync_content(a.data.size(), "c-new", 3000, 3001));
    if (a.del) n->Set_flag(SDR_FLAG_TOBE_DELETED, true);
    EXPECT_EQ(0, h.Algo().Commit_record(before, n));
    h.Snap().Release_node(n);

    const std::string name = DREX_transport::Cache_name(kPeerId, p.recid, 7, a.compressed ? "z" : "n", a.path, true);
    p.cache = h.Local_dir() + kCache + name;
    if (a.compressed) {
        const std::string plain = h.Pair_root() + "/plain";
        std::ofstream(plain, std::ios::binary) << a.data;
        EXPECT_EQ(TV_OK, Sync_compress_file(plain, p.cache));
    } else {
        std::ofstream(p.cache, std::ios::binary) << a.data;
    }
    return p;
}

// The finished transfer of the pair's file as the transfer layer hands it
// over (kept by the test, which reads the codes the handler sets).
Transfer_item Item(const Pair& p, uint32_t ferr = 0) {
    std::unique_ptr<Transfer_item> built(p.h->Transfer(p.recid, kPeerId, p.path, p.cache, ferr, 0, 7));
    return *built;
}

int Complete(Algo_harness& h, Transfer_item* item, Algo_followup& f) {
    Scoped_mutex lock(h.Algo().Mutex());
    return h.Algo().Process_xfer_complete(item, f);
}

// The journal rows of a record: (message type, flag).
std::vector<std::pair<int, int>> Journal(Algo_harness& h, uint64_t recid) {
    Snap_journal journal;
    EXPECT_EQ(0, h.Snap().Read_journal(journal));
    std::vector<std::pair<int, int>> rows;
    for (const Snap_journal_entry& e : journal.entries)
        if (e.record_id == recid) rows.emplace_back(e.op, e.flag);
    return rows;
}

// The fault seam as a test sets it: renames whose source begins with one of
// the texts fail with a code, a number of times (-1: always).
struct Fault {
    std::vector<std::string> rename_from;
    tv_err_t code = 32;
    int times = -1;
    int hits = 0;

    static tv_err_t Hook(int op, const char* path, const char* path2, void* ctx) {
        (void)path2;
        auto* fault = static_cast<Fault*>(ctx);
        if (op != TV_FILE_FAULT_RENAME) return TV_OK;
        bool match = false;
        for (const std::string& from : fault->rename_from) match = match || std::string(path).find(from) == 0;
        if (!match || (fault->times >= 0 && fault->hits >= fault->times)) return TV_OK;
        ++fault->hits;
        return fault->code;
    }
};

struct Fault_scope {
    explicit Fault_scope(Fault& fault) { tv_file_set_fault_fn(&Fault::Hook, &fault); }
    ~Fault_scope() { tv_file_set_fault_fn(nullptr, nullptr); }
};

// A compressed file arrives: inflated into place with the cache file's mode
// and times, answered SYNCD, reported as received, the cache emptied.
TEST(XferComplete, CompressedFileInflatedIntoPlace) {
    Pair p = Make({"preserve_modification_time=1", "preserve_access_time=1", "preserveuid=1", "preservegid=1"}, {});
    Algo_harness& h = *p.h;
    ASSERT_EQ(0, chmod(p.cache.c_str(), 0640));
    Touch(h, std::string(kCache) + p.cache.substr(p.cache.rfind('/')), 5000);
    struct stat cached;
    ASSERT_EQ(0, stat(p.cache.c_str(), &cached));
    Transfer_item item = Item(p);
    Algo_followup f;
    EXPECT_EQ(0, Complete(h, &item, f));

    EXPECT_EQ("received content", Read(Full(h, "/f")));
    struct stat placed;
    ASSERT_EQ(0, stat(Full(h, "/f").c_str(), &placed));
    EXPECT_EQ(0640u, placed.st_mode & 07777);
    EXPECT_EQ(5000, placed.st_mtime);
    EXPECT_EQ(cached.st_uid, placed.st_uid);
    EXPECT_EQ(cached.st_gid, placed.st_gid);
    EXPECT_FALSE(Present(p.cache));
    EXPECT_EQ(0, Entries(h.Local_dir() + kCache));

    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_EQ(p.recid, f.recid);
    EXPECT_EQ(kPeerId, f.peer_recid);
    const Sdr now = By_id(h, p.recid);
    EXPECT_EQ(SS_SYNCD, now.state);
    EXPECT_EQ(static_cast<uint64_t>(placed.st_ino), now.nodeid);
    EXPECT_EQ(16u, now.c_cont.size);
    EXPECT_EQ("c-new", now.c_cont.checksum);
    EXPECT_EQ(5000, now.c_cont.mtime);
    EXPECT_EQ("/f", now.c_meta.path);
    ASSERT_EQ(1u, h.Session().results.size());
    EXPECT_EQ("SYNCHRONIZED", h.Session().results[0].state);
    EXPECT_EQ(2, h.Session().results[0].direction);
    EXPECT_EQ(REPORT_SYNCD, h.Session().results[0].code);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{SMSG_RESULT_CONT, SMSG_FLAG_SYNCD}}), Journal(h, p.recid));
}

// The cache file's mode never widens access beyond what a new file gets
// here; an uncompressed file is renamed into place and keeps its own.
TEST(XferComplete, ModesAndUncompressedFiles) {
    {
        SCOPED_TRACE("wide mode");
        Pair p = Make({}, {});
        ASSERT_EQ(0, chmod(p.cache.c_str(), 04777));
        Transfer_item item = Item(p);
        Algo_followup f;
        const mode_t mask = umask(022);
        umask(mask);
        EXPECT_EQ(0, Complete(*p.h, &item, f));
        struct stat placed;
        ASSERT_EQ(0, stat(Full(*p.h, "/f").c_str(), &placed));
        EXPECT_EQ(0666u & ~mask, placed.st_mode & 07777);
    }
    {
        SCOPED_TRACE("uncompressed");
        Arrival a;
        a.compressed = false;
        a.data = "plain bytes";
        Pair p = Make({}, a);
        ASSERT_EQ(0, chmod(p.cache.c_str(), 0600));
        struct stat cached;
        ASSERT_EQ(0, stat(p.cache.c_str(), &cached));
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(0, Complete(*p.h, &item, f));
        struct stat placed;
        ASSERT_EQ(0, stat(Full(*p.h, "/f").c_str(), &placed));
        EXPECT_EQ("plain bytes", Read(Full(*p.h, "/f")));
        EXPECT_EQ(cached.st_ino, placed.st_ino);  // the same file, moved
        EXPECT_EQ(0600u, placed.st_mode & 07777);
        EXPECT_FALSE(Present(p.cache));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    }
}

// A record deleted while its file travelled: the cache file goes, nothing
// is answered and nothing journalled.
TEST(XferComplete, RecordDeletedMeanwhile) {
    Pair p = Make({}, {});
    Algo_harness& h = *p.h;
    Transfer_item item = Item(p);
    item.dstrecid = static_cast<int64_t>(p.recid + 100);
    Algo_followup f;
    EXPECT_EQ(0, Complete(h, &item, f));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_FALSE(Present(p.cache));
    EXPECT_FALSE(Present(Full(h, "/f")));
    EXPECT_TRUE(Journal(h, p.recid + 100).empty());
    EXPECT_TRUE(h.Session().results.empty());
    EXPECT_NE(std::string::npos, h.Log().find("Finished xfer of file subsequently deleted and forgotten"));
}

// An item without its local record id is matched by its path; the ids found
// are the ones the answer carries.
TEST(XferComplete, ItemWithoutRecordIdMatchedByPath) {
    Pair p = Make({}, {});
    Algo_harness& h = *p.h;
    Transfer_item item = Item(p);
    item.dstrecid = 0;
    item.srcrecid = 0;
    Algo_followup f;
    EXPECT_EQ(0, Complete(h, &item, f));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_EQ(p.recid, f.recid);
    EXPECT_EQ(h.Next_peer_id() - 1, f.peer_recid);
    EXPECT_EQ(static_cast<int64_t>(p.recid), item.dstrecid);
    EXPECT_EQ(SS_SYNCD, By_id(h, p.recid).state);
}

// Another program holds the target: it is moved aside, the move tried once
// more, and put back when that fails too; the old file stays intact.
TEST(XferComplete, HeldTargetKeepsTheOldFile) {
    const struct {
        const char* name;
        bool compressed;
        int times;  // failures of the move into place (-1 always)
        bool aside_held;
        bool placed;
    } rows[] = {
        {"uncompressed, always held", false, -1, false, false},
        {"compressed, always held", true, -1, false, false},
        {"held once", false, 1, false, true},
        {"target cannot be moved aside", false, -1, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Arrival a;
        a.existing = true;
        a.compressed = row.compressed;
        Pair p = Make({}, a);
        Algo_harness& h = *p.h;
        int sleeps = 0;
        h.Algo().Set_sleep([&sleeps](int32_t ms) {
            EXPECT_EQ(1000, ms);
            ++sleeps;
        });
        Fault fault;
        // The move into place reads from the cache, or from the temporary
        // inflated file beside the target; the move aside from the target.
        fault.rename_from = {row.compressed ? h.Local_dir() + "/.f." : p.cache};
        if (row.aside_held) fault.rename_from.push_back(Full(h, "/f"));
        fault.times = row.times;
        Transfer_item item = Item(p);
        Algo_followup f;
        int rc = 0;
        {
            Fault_scope scope(fault);
            rc = Complete(h, &item, f);
        }
        EXPECT_EQ(SA_PROCEED, f.action);
        if (row.placed) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ("received content", Read(Full(h, "/f")));
            EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
            EXPECT_EQ(0u, item.err);
        } else {
            EXPECT_EQ(ALGO_ERR_FILE_MISSING, rc);
            EXPECT_EQ("old", Read(Full(h, "/f")));
            EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
            EXPECT_EQ(45072u, item.err);
            EXPECT_EQ(SS_ERROR, By_id(h, p.recid).state);
            ASSERT_EQ(1u, h.Session().results.size());
            EXPECT_EQ("ERROR", h.Session().results[0].state);
        }
        EXPECT_EQ(row.aside_held ? 1 : 0, sleeps);
        // Nothing is left beside the file, and the cache is empty.
        EXPECT_EQ(2, Entries(h.Local_dir()));  // f and the cache folder
        EXPECT_FALSE(Present(p.cache));
    }
}

// A local change while the file travelled is a potential conflict unless
// the overwrite policy says otherwise.
TEST(XferComplete, LocalChangeWhileWaiting) {
    for (const char* policy : {"overwritemethod=other", "overwritemethod=always"}) {
        SCOPED_TRACE(policy);
        Arrival a;
        a.existing = true;
        Pair p = Make({policy}, a);
        Algo_harness& h = *p.h;
        Write(h, "/f", "edited here");
        Touch(h, "/f", 2000);
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(0, Complete(h, &item, f));
        const Sdr now = By_id(h, p.recid);
        ASSERT_EQ(1u, h.Session().results.size());
        if (std::string(policy) == "overwritemethod=other") {
            EXPECT_EQ("edited here", Read(Full(h, "/f")));
            EXPECT_EQ(SMSG_FLAG_POTCONFL, f.resp_flag);
            EXPECT_EQ(SS_POTENTIAL_CONFLICT, now.state);
            EXPECT_EQ(2000, now.f_cont.mtime);
            EXPECT_EQ(11u, now.f_cont.size);
            EXPECT_EQ("POTENTIALCONFLICT", h.Session().results[0].state);
            EXPECT_EQ((std::vector<std::pair<int, int>>{{SMSG_RESULT_CONT, SMSG_FLAG_POTCONFL}}), Journal(h, p.recid));
        } else {
            EXPECT_EQ("received content", Read(Full(h, "/f")));
            EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
            EXPECT_EQ(SS_SYNCD, now.state);
            EXPECT_EQ("{\"state\":\"overwritten\",\"reason\":\"overwrite-always\"}", now.message);
            EXPECT_EQ("SYNCHRONIZED", h.Session().results[0].state);
        }
        EXPECT_FALSE(Present(p.cache));
    }
}

// Cloud storage: the transfer program writes the file itself; the handler
// looks for it 1001 times, 10 ms apart, then gives up.
TEST(XferComplete, CloudStorageWaitsForTheFile) {
    {
        SCOPED_TRACE("never shows up");
        Pair p = Make({"local-cache=0"}, {});
        Algo_harness& h = *p.h;
        int sleeps = 0;
        h.Algo().Set_sleep([&sleeps](int32_t ms) {
            EXPECT_EQ(10, ms);
            ++sleeps;
        });
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(0, Complete(h, &item, f));
        EXPECT_EQ(1000, sleeps);
        EXPECT_NE(std::string::npos, h.Log().find("File not found after transfer"));
        EXPECT_EQ(45072u, item.err);
        EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
        EXPECT_EQ(SS_ERROR, By_id(h, p.recid).state);
        // The cache is not this side's with cloud storage: left alone.
        EXPECT_TRUE(Present(p.cache));
    }
    {
        SCOPED_TRACE("shows up after three waits");
        Pair p = Make({"local-cache=0"}, {});
        Algo_harness& h = *p.h;
        int sleeps = 0;
        h.Algo().Set_sleep([&](int32_t) {
            if (++sleeps == 3) Write(h, "/f", "written by the transfer program");
        });
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(0, Complete(h, &item, f));
        EXPECT_EQ(3, sleeps);
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_EQ(SS_SYNCD, By_id(h, p.recid).state);
    }
}

// Inflation stops at the announced size: nothing is placed, the old file
// stays, and the peer hears 45072.
TEST(XferComplete, OverLongInflationRefused) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "new file");
        Arrival a;
        a.existing = existing;
        a.data = std::string(100000, 'z');
        a.announced = 10;
        Pair p = Make({}, a);
        Algo_harness& h = *p.h;
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(ALGO_ERR_FILE_MISSING, Complete(h, &item, f));
        EXPECT_EQ(45072u, item.err);
        EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
        EXPECT_EQ(SS_ERROR, By_id(h, p.recid).state);
        if (existing)
            EXPECT_EQ("old", Read(Full(h, "/f")));
        else
            EXPECT_FALSE(Present(Full(h, "/f")));
        EXPECT_EQ(existing ? 2 : 1, Entries(h.Local_dir()));
        EXPECT_NE(std::string::npos, h.Log().find("exceeds the announced size 10"));
    }
    {
        // Damaged data fails the same way.
        SCOPED_TRACE("damaged data");
        Arrival a;
        a.existing = true;
        Pair p = Make({}, a);
        Algo_harness& h = *p.h;
        std::ofstream(p.cache, std::ios::binary | std::ios::trunc) << "not a zlib stream";
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(ALGO_ERR_FILE_MISSING, Complete(h, &item, f));
        EXPECT_EQ(45072u, item.err);
        EXPECT_EQ("old", Read(Full(h, "/f")));
        EXPECT_EQ(2, Entries(h.Local_dir()));
    }
}

// Paths of the transfer that leave the pair or its cache touch nothing.
TEST(XferComplete, PathsOutsideThePairRefused) {
    const struct {
        const char* name;
        std::string relpath;
        bool by_path;    // the item carries no record id
        bool cache_out;  // the cache name points outside the cache
    } rows[] = {
        {"dotdot by path", "/../outside", true, false}, {"backslash by path", "/a\\..\\x", true, false},
        {"drive by path", "c:/x", true, false},         {"dotdot with record id", "/x/../../outside", false, false},
        {"cache outside", "/f", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Pair p = Make({}, {});
        Algo_harness& h = *p.h;
        const std::string outside = h.Pair_root() + "/outside";
        std::ofstream(outside) << "keep me";
        Transfer_item item = Item(p);
        item.relpath = row.relpath;
        if (row.by_path) item.dstrecid = 0;
        if (row.cache_out) item.cachepath = outside;
        Algo_followup f;
        EXPECT_EQ(ALGO_ERR_FILE_MISSING, Complete(h, &item, f));
        EXPECT_EQ("keep me", Read(outside));
        EXPECT_FALSE(Present(Full(h, "/f")));
        if (row.by_path) {
            EXPECT_EQ(SA_NOP, f.action);
            EXPECT_EQ(W_PEER_XFER, By_id(h, p.recid).state);
        } else {
            EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
            EXPECT_EQ(45072u, item.err);
            EXPECT_EQ(SS_ERROR, By_id(h, p.recid).state);
        }
    }
}

// Failed transfers and finished transfers in states other than waiting for
// the peer's file.
TEST(XferComplete, StateTable) {
    constexpr int DELETED = -1;
    const struct {
        const char* name;
        Arrival arrival;
        bool continuous;
        uint32_t ferr;
        int state;  // after; DELETED: the record is gone
        int32_t flag;
        const char* report;
    } rows[] = {
        {"absent source, deleted meanwhile",
         {W_PEER_XFER, false, "x", true, 0, true},
         false,
         4,
         DELETED,
         SMSG_FLAG_ERROR,
         nullptr},
        {"absent source, continuous", {}, true, 4, W_PEER_XFER, SMSG_FLAG_ERROR, nullptr},
        {"absent source", {}, false, 4, SS_ERROR, SMSG_FLAG_ERROR, "ERROR"},
        {"other failure", {}, true, 9, SS_ERROR, SMSG_FLAG_ERROR, "ERROR"},
        // Not placed: the node went here meanwhile, and the sender is told
        // the content did not land.
        {"finished, marked for deletion",
         {W_PEER_XFER, false, "x", true, 0, true},
         false,
         0,
         DELETED,
         SMSG_FLAG_CONFLICT,
         "CONFLICT"},
        {"finished in conflict", {SS_CONFLICT}, false, 0, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT"},
        {"finished in potential conflict",
         {SS_POTENTIAL_CONFLICT},
         false,
         0,
         SS_POTENTIAL_CONFLICT,
         SMSG_FLAG_POTCONFL,
         "POTENTIALCONFLICT"},
        {"finished in another state", {SS_SYNCD}, false, 0, SS_ERROR, SMSG_FLAG_ERROR, "ERROR"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Pair p = Make({row.continuous ? "continuous=1" : "continuous=0"}, row.arrival);
        Algo_harness& h = *p.h;
        Transfer_item item = Item(p, row.ferr);
        Algo_followup f;
        EXPECT_EQ(0, Complete(h, &item, f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(row.flag, f.resp_flag);
        EXPECT_EQ(p.recid, f.recid);
        EXPECT_EQ(kPeerId, f.peer_recid);
        const Sdr now = By_id(h, p.recid);
        EXPECT_EQ(row.state == DELETED ? SS_NIL : row.state, now.state);
        if (row.report) {
            ASSERT_EQ(1u, h.Session().results.size());
            EXPECT_EQ(row.report, h.Session().results[0].state);
        } else {
            EXPECT_TRUE(h.Session().results.empty());
        }
        EXPECT_FALSE(Present(Full(h, "/f")));
    }
}

// A finished transfer for a record the local side meanwhile made a
// directory, or whose paths disagree, is a conflict.
TEST(XferComplete, ConflictingRecords) {
    for (int which = 0; which < 2; ++which) {
        Pair p = Make({}, {});
        Algo_harness& h = *p.h;
        Snap_file_system_node* n = h.Snap().Find_node_by_locl_rec_id(p.recid);
        ASSERT_NE(nullptr, n);
        if (which == 0) {
            Sync_meta meta = n->f_meta;
            meta.type = FT_DIR;
            n->Set_f_meta(meta);
        } else {
            Sync_meta meta = n->f_meta;
            meta.path = "/g";
            n->Set_c_meta(meta);
        }
        ASSERT_EQ(0, h.Algo().Commit_record(n->state, n));
        h.Snap().Release_node(n);
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(0, Complete(h, &item, f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_EQ(SS_CONFLICT, By_id(h, p.recid).state);
        EXPECT_FALSE(Present(Full(h, "/f")));
    }
}

// A parent folder removed here while the file travelled is made again from
// its record (one-way sessions with an overwrite policy); a parent that
// cannot be made fails the transfer; a file in the parent's place is kept
// and answered as a conflict.
TEST(XferComplete, MissingParentRecreated) {
    enum { GONE, NOT_A_FOLDER_ON_RECORD, FILE_IN_THE_WAY };
    for (int row : {GONE, NOT_A_FOLDER_ON_RECORD, FILE_IN_THE_WAY}) {
        SCOPED_TRACE(row);
        Arrival a;
        a.path = "/d/f";
        Pair p;
        {
            // The folder exists and is synchronised before the file's record.
            std::vector<std::string> params = {"private_dir=~private-tav", "overwritemethod=always"};
            p.path = a.path;
            p.h = std::make_unique<Algo_harness>(params);
            Algo_harness& h = *p.h;
            ASSERT_EQ(0, h.Make_synced("/"));
            Make_dir(h, kCache);
            Make_dir(h, "/d");
            ASSERT_EQ(0, h.Make_synced("/d"));
            Write(h, "/d/f", "old");
            ASSERT_EQ(0, h.Make_synced("/d/f"));
            p.recid = Live(h, "/d/f").record_id;
            ASSERT_EQ(0, h.Edit("/d/f", [](Sdr& r) {
                r.Set_c_meta(Sync_meta());
                r.Set_c_content(Sync_content());
                r.Set_state(W_PEER_XFER);
                r.Set_p_content(Sync_content(16, "c-new", 3000, 3001));
            }));
            ASSERT_EQ(0, unlink(Full(h, "/d/f").c_str()));
            ASSERT_EQ(0, rmdir(Full(h, "/d").c_str()));
            if (row == FILE_IN_THE_WAY) Write(h, "/d", "a file");
            if (row == NOT_A_FOLDER_ON_RECORD) {
                ASSERT_EQ(0, h.Edit("/d", [](Sdr& r) {
                    Sync_meta meta = r.c_meta;
                    meta.type = FT_FILE;
                    r.Set_c_meta(meta);
                }));
            }
            p.cache = h.Local_dir() + kCache + DREX_transport::Cache_name(kPeerId, p.recid, 7, "n", "/d/f", true);
            std::ofstream(p.cache) << "received content";
        }
        Algo_harness& h = *p.h;
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(0, Complete(h, &item, f));
        if (row == GONE) {
            EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
            EXPECT_EQ("received content", Read(Full(h, "/d/f")));
            EXPECT_EQ(SS_SYNCD, By_id(h, p.recid).state);
        } else if (row == NOT_A_FOLDER_ON_RECORD) {
            EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
            EXPECT_FALSE(Present(Full(h, "/d")));
            EXPECT_EQ(SS_ERROR, By_id(h, p.recid).state);
            ASSERT_EQ(1u, h.Session().results.size());
            EXPECT_EQ("ERROR", h.Session().results[0].state);
            EXPECT_EQ("Unable to recreate parent", h.Session().results[0].message);
        } else {
            EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
            EXPECT_EQ("a file", Read(Full(h, "/d")));
            EXPECT_EQ(SS_CONFLICT, By_id(h, p.recid).state);
        }
        EXPECT_FALSE(Present(p.cache));
    }
}

// The peer's attributes go onto the placed file only in the modes the local
// side keeps them in, each one named in the log.
TEST(XferComplete, PeerAttributesOnlyWhereKept) {
    for (const char* mode : {"none", "metafile"}) {
        SCOPED_TRACE(mode);
        Pair p = Make({std::string("preserve_xattrs=") + mode}, {});
        Algo_harness& h = *p.h;
        tv_meta_coll* coll = tv_meta_new();
        const std::string value = "1";
        tv_meta_value v{static_cast<uint32_t>(value.size()),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()))};
        EXPECT_EQ(0, tv_meta_set(coll, "user.peer", &v));
        const Xattrs_ref attributes = Xattrs_ref::Adopt(coll);
        ASSERT_EQ(0, h.Edit("/f", [&](Sdr& r) { r.Set_p_xattrs(attributes); }));
        Transfer_item item = Item(p);
        Algo_followup f;
        EXPECT_EQ(0, Complete(h, &item, f));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        const bool kept = std::string(mode) == "metafile";
        EXPECT_EQ(kept, Present(Full(h, "/f") + ".tavela-meta"));
        EXPECT_EQ(kept, h.Log().find("Applying peer attribute user.peer") != std::string::npos);
    }
}

TEST(XferComplete, MissingItem) {
    Algo_harness h;
    Algo_followup f;
    Scoped_mutex lock(h.Algo().Mutex());
    EXPECT_EQ(ALGO_ERR_INVALID, h.Algo().Process_xfer_complete(nullptr, f));
    EXPECT_EQ(SA_NOP, f.action);
}

}  // namespace
