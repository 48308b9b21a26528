// The settle test of a local file in cool-off over a real snapshot and a
// real local folder, with the calendar clock injected: a file that keeps its
// size and mtime settles at exactly the cool-off time, a file that keeps
// changing is given up at the cool-off maximum, a clock stepping back waits,
// and an element whose file cannot be found is given up, also in a
// continuous session after the maximum (an hour without one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "cool_off.h"
#include "local_change_support.h"
#include "sync_file_helpers.h"

using namespace local_change;

namespace {

// A synchronised file /f changed on disk and run through the modify
// handler: the record waits in W_CSUM and the handler's cool-off element is
// kept. t0 is the pending timestamp the handler wrote.
struct Cooling {
    explicit Cooling(std::vector<std::string> params) : h(params) {
        if (::testing::Test::HasFatalFailure()) return;
        Setup();
    }
    ~Cooling() {
        if (element) h.Fs().Release_node(element);
    }
    void Setup() {
        ASSERT_EQ(0, h.Make_synced("/"));
        Write(h, "/f", "abc");
        Touch(h, "/f", 1000);
        ASSERT_EQ(0, h.Make_synced("/f"));
        Change(2000, "abcdef");
        Algo_followup f;
        ASSERT_EQ(0, Run_one(h, h.Candidate(C_MODIFY, "/f"), f));
        ASSERT_EQ(SA_COOLOFF, f.action);
        element = f.cooloff_element;
        ASSERT_NE(nullptr, element);
        const Sdr r = Live(h, "/f");
        ASSERT_EQ(W_CSUM, r.state);
        recid = r.record_id;
        t0 = r.p_cont.timestamp;
        h.Algo().Set_calendar_clock([this] { return now; });
    }
    void Change(int64_t mtime, const std::string& text) {
        Write(h, "/f", text);
        Touch(h, "/f", mtime);
    }
    bool Ask(int64_t at) {
        now = at;
        Scoped_mutex lock(h.Algo().Mutex());
        return h.Algo().Is_cooled_off(element);
    }

    Algo_harness h;
    OS_file_system_node* element = nullptr;
    uint64_t recid = 0;
    int64_t t0 = 0;
    int64_t now = 0;
};

}  // namespace

TEST(Settle, AnUnchangedFileSettlesAtExactlyTheCoolOffTime) {
    Cooling c({"cooloff=3"});
    EXPECT_FALSE(c.Ask(c.t0 + 2));
    EXPECT_NE(std::string::npos, c.h.Log().find("Cooloff time has not passed"));
    EXPECT_TRUE(c.Ask(c.t0 + 3));
    EXPECT_NE(std::string::npos, c.h.Log().find("mtime hasn't changed during cooloff period"));
    EXPECT_EQ(0, c.element->file_error);
    EXPECT_EQ(W_CSUM, By_id(c.h, c.recid).state);
}

TEST(Settle, AClockSteppingBackKeepsTheElement) {
    Cooling c({"cooloff=3"});
    EXPECT_FALSE(c.Ask(c.t0 - 100));
    EXPECT_TRUE(c.Ask(c.t0 + 3));
}

TEST(Settle, AFileChangingEveryPassIsGivenUpAtTheMaximumFromItsFirstSighting) {
    Cooling c({"cooloff=3", "cooloff_max=10"});
    struct Step {
        int64_t after;
        int64_t mtime;  // 0: unchanged
        bool settled;
        int32_t error;
    } steps[] = {{3, 3000, false, 0}, {6, 4000, false, 0}, {9, 5000, false, 0}, {10, 6000, true, 6}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.after);
        if (s.mtime) c.Change(s.mtime, std::string(static_cast<size_t>(s.mtime / 1000), 'x'));
        EXPECT_EQ(s.settled, c.Ask(c.t0 + s.after));
        EXPECT_EQ(s.error, c.element->file_error);
        const Sdr r = By_id(c.h, c.recid);
        if (!s.settled) {
            // The record follows what the file shows.
            EXPECT_EQ(s.mtime, r.p_cont.mtime);
            EXPECT_EQ(c.t0 + s.after, r.p_cont.timestamp);
            EXPECT_EQ(s.mtime, r.f_cont.mtime);
        }
    }
    EXPECT_NE(std::string::npos,
              c.h.Log().find("Cooloff for /f exceeded cooloff maximum of 10 seconds, skipping sync"));
    EXPECT_EQ(SYNC_FILE_COOLOFF_MAX_TIME, c.element->file_error);
}

TEST(Settle, WithoutAMaximumAChangingFileStaysAndSettlesOnceItRests) {
    Cooling c({"cooloff=3", "cooloff_max=0"});
    c.Change(3000, "xyz");
    EXPECT_FALSE(c.Ask(c.t0 + 100000));
    EXPECT_FALSE(c.Ask(c.t0 + 100002));
    EXPECT_TRUE(c.Ask(c.t0 + 100003));
    EXPECT_EQ(0, c.element->file_error);
}

TEST(Settle, AFileThatCannotBeFound) {
    struct Case {
        const char* what;
        std::vector<std::string> params;
        bool replaced;  // another file now holds the path (paths are not trusted then)
        int64_t after;
        bool settled;
        int state;
    } cases[] = {
        {"one-time session", {"continuous=0"}, false, 3, true, SS_ERROR},
        {"another node, one-time", {"continuous=0", "no_scan_dir_rename=0"}, true, 3, true, SS_ERROR},
        {"continuous, early", {"continuous=1", "cooloff_max=20"}, false, 19, false, W_CSUM},
        {"continuous, at the maximum", {"continuous=1", "cooloff_max=20"}, false, 20, true, SS_ERROR},
        {"continuous, no maximum, within the hour",
         {"continuous=1", "no_scan_dir_rename=0"},
         true,
         3599,
         false,
         W_CSUM},
        {"continuous, no maximum, an hour", {"continuous=1"}, false, 3600, true, SS_ERROR},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Cooling c(k.params);
        // Another inode (made while the old one still exists) renamed over
        // the name, or the name gone.
        if (k.replaced) {
            Write(c.h, "/g", "other");
            ASSERT_EQ(0, rename(Full(c.h, "/g").c_str(), Full(c.h, "/f").c_str()));
        } else {
            ASSERT_EQ(0, unlink(Full(c.h, "/f").c_str()));
        }
        EXPECT_EQ(k.settled, c.Ask(c.t0 + k.after));
        EXPECT_EQ(k.settled ? SYNC_FILE_COOLOFF_ERROR : 0, c.element->file_error);
        EXPECT_EQ(k.state, By_id(c.h, c.recid).state);
    }
}

TEST(Settle, RecordsThatCannotSettleAreLetGo) {
    struct Case {
        const char* what;
        int state;           // -1: no change
        bool delete_record;  // the record is gone
        bool to_be_deleted;
        int32_t error;
        const char* line;
    } cases[] = {
        {"record gone", -1, true, false, 0, "record of cooloff element is absent in DB"},
        {"marked for deletion", -1, false, true, 0, "is marked for deletion, and is in W_CSUM. Return true"},
        {"unexpected state", SS_SYNCD, false, false, 3, "Snapshot in unexpected state SS_SYNCD"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Cooling c({"cooloff=3"});
        if (k.state >= 0) Put(c.h, "/f", {k.state});
        Snap_file_system_node* r = c.h.Algo().Snap()->Find_node_by_locl_rec_id(c.recid);
        ASSERT_NE(nullptr, r);
        if (k.delete_record) {
            ASSERT_EQ(0, c.h.Algo().Delete_record(r));
        } else if (k.to_be_deleted) {
            const uint8_t before = r->state;
            r->Set_flag(SDR_FLAG_TOBE_DELETED, true);
            ASSERT_EQ(0, c.h.Algo().Commit_record(before, r));
        }
        c.h.Algo().Snap()->Release_node(r);
        EXPECT_TRUE(c.Ask(c.t0));
        EXPECT_EQ(k.error, c.element->file_error);
        EXPECT_NE(std::string::npos, c.h.Log().find(k.line)) << k.line;
    }
}

TEST(Settle, TheElementFollowsTheRecordsPath) {
    Cooling c({"cooloff=3"});
    c.element->relative_path = "old-name";
    c.element->full_path = c.h.Local_dir() + "/old-name";
    EXPECT_FALSE(c.Ask(c.t0 + 1));
    EXPECT_EQ("f", c.element->relative_path);
    EXPECT_EQ(Full(c.h, "/f"), c.element->full_path);
    EXPECT_NE(std::string::npos, c.h.Log().find("Node changed path from (old-name) to (f). Updating cooloff item"));
}

TEST(Settle, TheCoolOffItemAsksUnderTheAlgorithmsLock) {
    Cooling c({"cooloff=3"});
    c.now = c.t0 + 3;
    Sync_cool_off_item item(&c.h.Algo(), c.element, 3);
    EXPECT_TRUE(item.Is_cooled_off());
    // The lock was given back: the next question takes it again.
    EXPECT_TRUE(c.Ask(c.t0 + 4));
    // Without an element nothing can be asked.
    Sync_cool_off_item empty(&c.h.Algo(), nullptr, 3);
    EXPECT_TRUE(empty.Is_cooled_off());
    // The element owns its node until it is taken; the fixture's stays its own.
    EXPECT_EQ(c.element, item.Take_node());
}
