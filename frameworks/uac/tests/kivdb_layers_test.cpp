// Schema layers against a real redis-server: the common version check,
// number and flag texts, key iteration, and each layer's upgrade steps on a
// seeded old layout (databases 0 to 2): every key of a layer's letter moved
// out of its old numbered database, unrelated keys of the current database
// left alone, and the selected database given back.
#include <string>
#include <vector>

#include "LogCapture.h"
#include "StderrCapture.h"
#include "kivdb_fixture.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_digest.h"

namespace {

// The session id the engine keys a pair by: the SHA-1 of one of its paths,
// its remote host and its name, in upper-case hex.
std::string PairSid(const std::string& dir, const std::string& host, const std::string& name) {
    // The three parts are joined without a separator, so "/l", "rh" and "pair" are hashed as
    // "/lrhpair". A pair has two such ids, one for each of its paths, and the tests below choose
    // which one to store.
    const std::string text = dir + host + name;
    unsigned char digest[20];
    // 20 digest bytes make 40 hex digits, and one more byte holds the terminator.
    char hex[41];
    EXPECT_EQ(TV_OK, tv_sha1(digest, text.data(), text.size()));
    EXPECT_EQ(TV_OK, tv_hex_encode(digest, sizeof digest, hex, sizeof hex));
    return hex;
}

// The tests write an old layout with raw commands, call one layer's function with the version they
// expect and an upgrade flag, and compare the keys afterwards. The old admin and mirra keys live
// in databases 1 and 2, while upgraded keys belong in database 0. KeysIn therefore goes back to 0
// after looking elsewhere, and the checks that follow rely on that.
class KivDbLayers : public KivDbTest {
protected:
    std::string In(int db, const std::string& key) {
        EXPECT_EQ(TV_OK, tv_db_select(h_, db));
        std::string v = Get(key);
        EXPECT_EQ(TV_OK, tv_db_select(h_, 0));
        return v;
    }
    std::vector<std::string> KeysIn(int db) {
        EXPECT_EQ(TV_OK, tv_db_select(h_, db));
        auto keys = Keys();
        EXPECT_EQ(TV_OK, tv_db_select(h_, 0));
        return keys;
    }
};

// Plain TEST, since these functions only work on text and need no server.
TEST(KivDbTexts, NumbersAndFlags) {
    // The largest value marks "no number" for the unsigned parsers, and overflowing text ends at
    // the same value, so a caller cannot tell the two apart. The signed parser gives 0 for null
    // instead. Parsing stops at the first character that is not part of the number.
    EXPECT_EQ(UINT64_MAX, kiv_db_parse_u64(nullptr));
    EXPECT_EQ(42u, kiv_db_parse_u64("42abc"));
    EXPECT_EQ(UINT64_MAX, kiv_db_parse_u64("99999999999999999999999"));
    EXPECT_EQ(0, kiv_db_parse_i64(nullptr));
    EXPECT_EQ(-17, kiv_db_parse_i64("-17:x"));
    EXPECT_EQ(UINT32_MAX, kiv_db_parse_count(nullptr));
    EXPECT_EQ(5u, kiv_db_parse_count("4294967301"));  // kept to 32 bits
    struct Case {
        const char* text;
        int flag;
    };
    // Only the exact texts "false" and "0" are false. Other text counts as true, "FALSE" in
    // capitals included, and null gives -1 so that an absent field can be told from both.
    for (const Case& c : {Case{nullptr, -1}, Case{"false", 0}, Case{"0", 0}, Case{"on", 1}, Case{"yes", 1}, Case{"", 1},
                          Case{"FALSE", 1}}) {
        EXPECT_EQ(c.flag, kiv_db_bool_from_text(c.text)) << (c.text ? c.text : "(null)");
    }
    EXPECT_STREQ("true", kiv_db_bool_text(5));
    EXPECT_STREQ("false", kiv_db_bool_text(0));
}

TEST_F(KivDbLayers, ReprefixScanRenameAndMove) {
    struct Case {
        const char* key;
        const char* after;
    };
    // The part that is a number moves to the front and the rest keeps its order: "a:b:7:c" becomes
    // "7:a:b:c". A key without such a part, or one that already begins with a number, stays as it
    // is, which makes a second run harmless.
    const std::vector<Case> cases = {{"xfer:time:{zset}:12", "12:xfer:time:{zset}"},
                                     {"a:b:7:c", "7:a:b:c"},
                                     {"akh:12", "12:akh"},
                                     {"tbl:fp:{set}", "tbl:fp:{set}"},
                                     {"9:akh:1", "9:akh:1"}};
    for (const auto& c : cases) {
        Cmd({"SET", c.key, "v"});
        EXPECT_EQ(TV_OK, kiv_db_key_reprefix(h_, c.key));
        EXPECT_TRUE(Exists(c.after)) << c.key;
    }
    // prefixes match literally, pattern characters included
    Cmd({"SET", "q[1]:a", "1"});
    // Read as a pattern, "q[1]:" would match this key and miss the two with real brackets. It has
    // to survive both the rename and the delete below.
    Cmd({"SET", "q1:b", "2"});
    Cmd({"SET", "q[1]:c", "3"});
    EXPECT_EQ(TV_OK, kiv_db_scan_rename(h_, "q[1]:", "r:", nullptr, nullptr, nullptr));
    EXPECT_EQ((std::vector<std::string>{"q1:b", "r:a", "r:c"}), Keys("[qr]*"));
    EXPECT_EQ(TV_OK, kiv_db_scan_delete(h_, "r:", nullptr, nullptr, nullptr));
    EXPECT_EQ((std::vector<std::string>{"q1:b"}), Keys("[qr]*"));

    // many keys: every one is met once across scan rounds
    for (int i = 0; i < 300; i++) Cmd({"SET", "many:" + std::to_string(i), "x"});
    int seen = 0;
    // The callback captures nothing, so it converts to a plain function pointer; the counter
    // travels through arg.
    auto count = [](tv_db_ctx*, const char*, void* arg) -> tv_err_t {
        ++*static_cast<int*>(arg);
        return TV_OK;
    };
    EXPECT_EQ(TV_OK, kiv_db_scan_each(h_, "many:", count, &seen));
    EXPECT_EQ(300, seen);

    // moving from database 2 into the one selected on entry
    ASSERT_EQ(TV_OK, tv_db_select(h_, 2));
    Cmd({"SET", "mv:1", "a"});
    Cmd({"SET", "cm", "b"});
    ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
    EXPECT_EQ(TV_OK, kiv_db_scan_move(h_, "mv:", 2, nullptr, nullptr));
    EXPECT_EQ(TV_OK, kiv_db_move_key(h_, "cm", 2, nullptr, nullptr));
    // A key that is missing in the source database is not an error, so upgrade steps can name keys
    // that may never have been written.
    EXPECT_EQ(TV_OK, kiv_db_move_key(h_, "absent", 2, nullptr, nullptr));
    // The move has to select database 2 to reach the keys. The handle's db field shows that the
    // database selected on entry was selected again.
    EXPECT_EQ(0, h_->db);
    EXPECT_EQ("a", Get("mv:1"));
    EXPECT_EQ("b", Get("cm"));
    EXPECT_EQ(TV_OK, kiv_db_rename_if_exists(h_, "cm", "pkv:clmaster:str", nullptr, nullptr, nullptr));
    // cm is already gone after the first rename, so this call does nothing and still succeeds.
    EXPECT_EQ(TV_OK, kiv_db_rename_if_exists(h_, "cm", "elsewhere", nullptr, nullptr, nullptr));
    EXPECT_EQ("b", Get("pkv:clmaster:str"));
}

TEST_F(KivDbLayers, CommonVersionCheck) {
    struct Case {
        const char* name;
        const char* stored;  // null: no version key
        const char* expected;
        int upgrade;
        tv_err_t rc;
        const char* after;  // the version key afterwards
        const char* line;
    };
    // A missing version is taken as current and stored, whatever the flag says. A stored one must
    // match, or be older with the upgrade flag set. Text that is no usable number, or a version
    // for which there is no upgrade step, gives TV_EEND. "huge" is 2 to the power of 32, which
    // would turn into 0 if it were cut to 32 bits.
    const std::vector<Case> cases = {
        {"missing, read-only", nullptr, "3", 0, TV_OK, "3", nullptr},
        {"missing, with upgrade", nullptr, "3", 1, TV_OK, "3", nullptr},
        {"matching", "3", "3", 0, TV_OK, "3", nullptr},
        {"older, read-only", "2", "3", 0, TV_EINVAL, "2",
         "kiv_db_auth: encountered conflicting schema version='2', expected='3'"},
        {"newer, with upgrade", "4", "3", 1, TV_EINVAL, "4",
         "kiv_db_auth: unable to update schema from version='4' to expected='3'"},
        {"not a number", "abc", "3", 1, TV_EEND, "abc", "kiv_db_auth: encountered invalid schema version='abc'"},
        {"huge", "4294967296", "4294967297", 1, TV_EEND, "4294967296", "encountered invalid schema version"},
        {"beyond the steps", "3", "4", 1, TV_EEND, "3", "encountered invalid schema version='3'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cmd({"DEL", "auth:ver:str"});
        if (c.stored) Cmd({"SET", "auth:ver:str", c.stored});
        LogCapture log(0);
        EXPECT_EQ(c.rc, kiv_db_auth(h_, c.expected, c.upgrade));
        // Checked in the refusing cases too: a failed call must leave the stored version as it
        // found it.
        EXPECT_EQ(c.after, Get("auth:ver:str"));
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        }
    }
}

TEST_F(KivDbLayers, AuthAndFpUpgradesKeepUnrelatedKeys) {
    Cmd({"SET", "auth:ver:str", "1"});
    HSet("akh:7:3", {{"id", "3"}});
    Cmd({"SET", "ak:id:incr:7", "3"});
    Cmd({"SADD", "tbl:auth:{set}", "x"});
    // Shares its first letters with the "akh" family but has no colon after them. Were it matched
    // by letters alone, it would end up as "9:akhlike".
    Cmd({"SET", "akhlike:9", "keep"});
    ASSERT_EQ(TV_OK, kiv_db_auth(h_, "3", 1));
    EXPECT_EQ("3", Get("auth:ver:str"));
    // The upgrade from 1 to 3 moves the 7 to the front of the key and also fills in fields the old
    // record did not have.
    EXPECT_EQ("true", HGet("7:akh:3", "master"));
    EXPECT_EQ("1", HGet("7:akh:3", "master_aknid"));
    EXPECT_TRUE(Exists("7:ak:id:incr"));
    EXPECT_FALSE(Exists("tbl:auth:{set}"));
    EXPECT_TRUE(Exists("akhlike:9"));

    Cmd({"SET", "fp:ver:str", "1"});
    // These are caches and indexes of the old layout as far as the upgrade goes: it drops them,
    // and none shows up in the key list at the end, under the old name or a new one.
    for (const char* k : {"file:rcnid:1", "fcs:1", "fpc:1", "ffc:1", "ffl:1", "perm:ugnid:fnid:{zset}:7:1"})
        Cmd({"SET", k, "old"});
    HSet("pps:7:1", {{"access_level", "view"}});
    HSet("pps:7:2", {{"access_level", "edit"}});
    HSet("pps:7:3", {{"access_level", "other"}});
    HSet("pps:7:4", {{"access_level", "(NULL)"}});
    HSet("ffs:7:1", {{"filename", "a"}});
    Cmd({"SET", "profile:7", "keep"});  // begins with "p", not the layer's
    Cmd({"SET", "folder:7", "keep"});   // begins with "f", not the layer's
    ASSERT_EQ(TV_OK, kiv_db_fp(h_, "4", 1));
    EXPECT_EQ("4", Get("fp:ver:str"));
    // The access word becomes a level mask: "view" gives 67, which is 64 + 3, and "edit" gives
    // 127, all seven bits. The unknown word "other" has no mask, so its field is dropped, while
    // the text "(NULL)" is kept untouched.
    EXPECT_EQ("67", HGet("7:pps:1", "access_levels"));
    EXPECT_EQ("127", HGet("7:pps:2", "access_levels"));
    EXPECT_EQ("<nil>", HGet("7:pps:3", "access_levels"));
    EXPECT_EQ("<nil>", HGet("7:pps:3", "access_level"));
    EXPECT_EQ("(NULL)", HGet("7:pps:4", "access_level"));
    EXPECT_TRUE(Exists("7:ffs:1"));
    // the hash whose only field was dropped is gone with it
    EXPECT_EQ(
        (std::vector<std::string>{"7:ffs:1", "7:pps:1", "7:pps:2", "7:pps:4", "folder:7", "fp:ver:str", "profile:7"}),
        Keys("*[fp]*"));
}

TEST_F(KivDbLayers, AdminCountsAsCurrentWithoutOldKeysAndUpgradesFromDatabaseOne) {
    ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
    // There is neither a version key nor an old key in database 1, so the store counts as new and
    // is given the expected version even though no upgrade was asked for.
    EXPECT_EQ(TV_OK, kiv_db_admin(h_, "4", 0));
    EXPECT_EQ(0, h_->db);
    EXPECT_EQ("4", Get("nv"));  // the assumed version becomes stored
    EXPECT_EQ(TV_OK, kiv_db_admin(h_, "4", 1));
    EXPECT_EQ("4", Get("nv"));

    // With the version key gone the layer has to judge by the keys it finds, so the same call that
    // passed above now meets the old layout.
    Cmd({"DEL", "nv"});
    ASSERT_EQ(TV_OK, tv_db_select(h_, 1));
    Cmd({"SET", "nc:ri", "1"});
    Cmd({"SET", "nu:alice", "a"});
    Cmd({"SET", "nu:bob", "b"});
    Cmd({"SET", "cm", "master"});
    Cmd({"SET", "notes", "keep"});
    ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
    Cmd({"SADD", "tbl:admin:{set}", "x"});
    {
        LogCapture log(0);
        // The keys in database 1 stand for version 1. Without the upgrade flag that is only
        // reported, and the selected database must be 0 again after the failure as well.
        EXPECT_EQ(TV_EINVAL, kiv_db_admin(h_, "4", 0));
        EXPECT_TRUE(log.Has("kiv_db_admin: encountered conflicting schema version='1', expected='4'"));
    }
    EXPECT_EQ(0, h_->db);
    ASSERT_EQ(TV_OK, kiv_db_admin(h_, "4", 1));
    EXPECT_EQ(0, h_->db);
    // Database 1 held only admin keys: every key of its letter comes along.
    EXPECT_EQ((std::vector<std::string>{"nc:ri", "notes", "ns", "nu:alice", "nu:bob", "nv", "pkv:clmaster:str"}),
              Keys());
    EXPECT_EQ("4", Get("nv"));
    EXPECT_EQ("master", Get("pkv:clmaster:str"));
    int member = 0;
    // ns is a set the upgrade builds from the moved user keys. cm gets a new name on the way, and
    // the old table set is absent from the list above.
    EXPECT_EQ(TV_OK, tv_db_sismember(h_, "ns", "nu:bob", &member));
    EXPECT_EQ(1, member);
    EXPECT_EQ((std::vector<std::string>{}), KeysIn(1));
}

TEST_F(KivDbLayers, MirraUpgradeFromDatabaseTwo) {
    ASSERT_EQ(TV_OK, tv_db_select(h_, 2));
    Cmd({"SET", "yn", "1"});
    // Thirteen parts separated by colons, which the upgrade turns into the fields of a hash under
    // the same key.
    Cmd({"SET", "ym:p1", "pair:lu:lh:ru:rh:1.2.3.4:push:1:md5:no:S:/r:/l"});
    // Leads from a session id to its pair. In the new layout the id is the field sid of the pair,
    // so this key is no longer needed.
    Cmd({"SET", "yi:sess9", "p1"});
    Cmd({"SET", "yt:p1", "10:20:3:0:3:0:0:0:0:100:0:0:ok"});
    Cmd({"SET", "ya:p1", "1000:0:5"});
    Cmd({"SET", "yp:p1:a", "3:rest"});
    Cmd({"SET", "yf:p1:1", "10:20:10:done:7:abc:a.txt"});
    // A string becomes a sorted set under the same key: the leading number is the score found
    // below for member 1. The list yl:p1 turns into a sorted set too, so both old values have to
    // be read before their keys are written anew.
    Cmd({"SET", "yc:p1", "1433375802:1:0:1:0:0:0:0:1:1:0:0:0:10:0"});
    Cmd({"RPUSH", "yl:p1", "f1", "f2"});
    Cmd({"SET", "yx:p1", "x"});
    Cmd({"SET", "yellow", "keep"});
    ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
    EXPECT_EQ(TV_EINVAL, kiv_db_mirra(h_, "5", 0));
    ASSERT_EQ(TV_OK, kiv_db_mirra(h_, "5", 1));
    EXPECT_EQ(0, h_->db);
    EXPECT_EQ("5", Get("yv"));
    EXPECT_EQ("pair", HGet("ym:p1", "pair_name"));
    EXPECT_EQ("/l", HGet("ym:p1", "ldir"));
    // The pair's hash gathers what was spread over several keys: the session id from yi, the
    // condition from the last part of yt and the deleted bytes from the last part of ya.
    EXPECT_EQ("sess9", HGet("ym:p1", "sid"));
    EXPECT_EQ("ok", HGet("ym:p1", "condition"));
    EXPECT_EQ("5", HGet("ym:p1", "cumulative_deleted_bytes"));
    EXPECT_EQ("3", Get("yp:p1:a"));
    EXPECT_EQ("a.txt", HGet("yf:p1:1", "filename"));
    EXPECT_EQ("10", HGet("yr:p1:1", "total_transferred_bytes"));
    double score = 0;
    int found = 0;
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "yc:p1", "1", &score, &found));
    EXPECT_EQ(1433375802.0, score);
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "yq", "p1", &score, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "yl:p1", "f2", &score, &found));
    EXPECT_EQ(1, found);
    EXPECT_TRUE(Exists("yt:p1"));      // the renamed "yx:" key
    EXPECT_EQ("keep", Get("yellow"));  // database 2 held only mirra keys
    EXPECT_EQ((std::vector<std::string>{}), KeysIn(2));
}

TEST_F(KivDbLayers, MirraPairWithTwelvePartsIsRefused) {
    ASSERT_EQ(TV_OK, tv_db_select(h_, 2));
    Cmd({"SET", "yn", "1"});
    // One part short of thirteen, so there is no ldir to be read.
    Cmd({"SET", "ym:p1", "pair:lu:lh:ru:rh:ip:push:1:md5:no:S:/r"});
    ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
    EXPECT_EQ(TV_EINVAL, kiv_db_mirra(h_, "5", 1));
    EXPECT_EQ(0, h_->db);
    // No version is written after a failed step, so the store is not mistaken for an upgraded one.
    EXPECT_EQ("<nil>", Get("yv"));
}

// Names and paths are the user's text and may hold the separator: each is
// read whole, the upgrade ends and writes its version, and nothing of the old
// layout is left.
TEST_F(KivDbLayers, MirraUpgradeKeepsNamesAndPathsWithColons) {
    struct Case {
        const char* file;      // the old file value
        const char* filename;  // its name, whole
        const char* dirs;      // the old pair value's "rdir:ldir"
        const char* rdir;
        const char* ldir;
    };
    // The name is the last of seven parts, so whatever follows the sixth colon belongs to it:
    // "11:21:11:done:8:abd:" is cut off and "report 10:30.txt" is left whole. The paths have no
    // such fixed end. In "/r:/l/10:30:/x" two colons stand before a slash, and the session id
    // stored below decides for the first.
    const std::vector<Case> cases = {
        {"11:21:11:done:8:abd:report 10:30.txt", "report 10:30.txt", "/r:/l", "/r", "/l"},
        {"1:2:1:done:9:c:x:y", "x:y", "/srv/x:y:/home/u/x:y", "/srv/x:y", "/home/u/x:y"},
        {"1:2:1:done:9:c::lead", ":lead", "/r:/l/10:30:/x", "/r", "/l/10:30:/x"},
        {"1:2:1:done:9:c:end:", "end:", "rel:x", "rel", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // FLUSHALL empties all databases but does not change which one is selected, so the select
        // that follows is still needed.
        Cmd({"FLUSHALL"});
        ASSERT_EQ(TV_OK, tv_db_select(h_, 2));
        Cmd({"SET", "yn", "1"});
        Cmd({"SET", "ym:p1", std::string("pair:lu:lh:ru:rh:1.2.3.4:push:1:md5:no:S:") + c.dirs});
        Cmd({"SET", "yi:" + PairSid(c.ldir, "rh", "pair"), "p1"});
        Cmd({"SET", "yt:p1", "10:20:3:0:3:0:0:0:0:100:0:0:ok"});
        Cmd({"SET", "yf:p1:1", c.file});
        Cmd({"SET", "yf:p1:2", "1:2:1:done:9:c:plain"});
        ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
        ASSERT_EQ(TV_OK, kiv_db_mirra(h_, "5", 1));
        EXPECT_EQ("5", Get("yv"));
        EXPECT_EQ(c.filename, HGet("yf:p1:1", "filename"));
        EXPECT_EQ("done", HGet("yf:p1:1", "status"));
        EXPECT_EQ("plain", HGet("yf:p1:2", "filename"));
        EXPECT_EQ(c.rdir, HGet("ym:p1", "rdir"));
        EXPECT_EQ(c.ldir, HGet("ym:p1", "ldir"));
        EXPECT_EQ("S", HGet("ym:p1", "drex_session_id"));
        EXPECT_EQ("ok", HGet("ym:p1", "condition"));
        // The old value went into the pair's hash. Unlike the earlier mirra test there is no yx
        // key here that would take over this name.
        EXPECT_FALSE(Exists("yt:p1"));
        EXPECT_EQ((std::vector<std::string>{}), KeysIn(2));
    }
}

// A pair value with colons in its name, hosts or paths reads in more than one
// way: the pair's session id decides which, else the form the store writes
// (an absolute ldir, an IPv4 rhost_ip); a value still read in several ways is
// kept whole beside the fields its readings agree on, and reported. Either
// way the upgrade ends, writes its version, and the other keys convert.
TEST_F(KivDbLayers, MirraPairWithColonsIsReadByItsSessionIdOrKeptWhole) {
    static const char* const kPairFields[] = {
        "pair_name",    "luser",         "lhost",          "ruser",           "rhost", "rhost_ip", "direction",
        "inode_format", "checksum_type", "dedupe_enabled", "drex_session_id", "rdir",  "ldir"};
    // Says which path the stored session id is made from. kNone stores no id, and kOther stores
    // one that fits no reading of the value.
    enum Sid { kNone, kLdir, kRdir, kOther };
    struct Case {
        const char* what;
        const char* name;
        const char* lhost;
        const char* rhost;
        const char* rdir;
        const char* ldir;
        Sid sid;             // what the pair's "yi:" key is made from
        const char* unsure;  // the fields left out when the value is kept whole ("*": all)
        const char* file;    // a file name of the pair
    };
    const std::vector<Case> cases = {
        {"rdir holding :/, sid of ldir", "pair", "lh", "rh", "/a:/b", "/home/x", kLdir, nullptr, "10:30.txt"},
        {"rdir holding :/, sid of rdir", "pair", "lh", "rh", "/a:/b", "/home/x", kRdir, nullptr, "x:/y"},
        {"rdir holding :/, no sid", "pair", "lh", "rh", "/a:/b", "/home/x", kNone, " rdir ldir ", "f"},
        {"rdir holding :/, a sid of another form", "pair", "lh", "rh", "/a:/b", "/home/x", kOther, " rdir ldir ", "f"},
        {"ldir holding :/, sid", "pair", "lh", "rh", "/r", "/l/10:30:/x", kLdir, nullptr, ":"},
        {"ldir holding :/, no sid", "pair", "lh", "rh", "/r", "/l/10:30:/x", kNone, " rdir ldir ", "f"},
        {"a colon in rdir alone", "pair", "lh", "rh", "/srv/x:y", "/home/u", kNone, nullptr, "f"},
        {"a relative ldir the sid gives", "pair", "lh", "rh", "/a:/b", "rel", kLdir, nullptr, "f"},
        {"name with a colon, sid", "a:b", "lh", "rh", "/r", "/l", kLdir, nullptr, "a::b"},
        {"name with a colon, no sid", "a:b", "lh", "rh", "/r", "/l", kNone, " pair_name luser lhost ruser rhost ", "f"},
        {"IPv6 hosts, sid", "pair", "::1", "fe80::1", "/r", "/l", kRdir, nullptr, "f"},
        {"colons everywhere, sid", "n:1", "::1", "h:2", "/a:/b", "/c:/d:e", kLdir, nullptr, "g:h:"},
        {"two readings give the sid", "pair", "lh", "rh", "/x", "/x:/x", kLdir, " rdir ldir ", "f"},
        {"more colons than are tried", "pair", "lh", "rh", "/r", "/l:::::::::::::::::::::::::", kLdir, "*", "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cmd({"FLUSHALL"});
        const std::vector<std::string> fields = {c.name, "lu",  c.lhost, "ru", c.rhost, "1.2.3.4", "push",
                                                 "1",    "md5", "no",    "S",  c.rdir,  c.ldir};
        std::string value;
        for (const std::string& f : fields) value += (value.empty() ? "" : ":") + f;
        ASSERT_EQ(TV_OK, tv_db_select(h_, 2));
        Cmd({"SET", "yn", "1"});
        Cmd({"SET", "ym:p1", value});
        // A second pair without extra colons shows that an unsure neighbour does not stop the rest
        // from being converted.
        Cmd({"SET", "ym:p2", "two:lu:lh:ru:rh:1.2.3.5:pull:1:md5:no:S:/r2:/l2"});
        // kNone falls into the last branch as well, but its id is never stored. The host
        // "elsewhere" is what makes the kOther id match no reading.
        const std::string sid = c.sid == kLdir   ? PairSid(c.ldir, c.rhost, c.name)
                                : c.sid == kRdir ? PairSid(c.rdir, c.rhost, c.name)
                                                 : PairSid(c.ldir, "elsewhere", c.name);
        if (c.sid != kNone) Cmd({"SET", "yi:" + sid, "p1"});
        Cmd({"SET", "yt:p1", "10:20:3:0:3:0:0:0:0:100:0:0:ok"});
        Cmd({"SET", "yf:p1:1", std::string("1:2:1:done:9:c:") + c.file});
        ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
        LogCapture log(0);
        ASSERT_EQ(TV_OK, kiv_db_mirra(h_, "5", 1));
        EXPECT_EQ(c.unsure != nullptr,
                  log.Has("kiv_db_mirra: value at key='ym:p1' reads as more than one pair; kept whole in its field "
                          "'v1_value'"))
            << log.Text();
        EXPECT_EQ("5", Get("yv"));
        const std::string unsure = c.unsure ? c.unsure : "";
        for (size_t i = 0; i < fields.size(); i++) {
            const std::string name = kPairFields[i];
            // The list has a space around each name, so the search finds whole names only: "rhost"
            // does not match inside "rhost_ip".
            const bool left_out = unsure == "*" || unsure.find(" " + name + " ") != std::string::npos;
            EXPECT_EQ(left_out ? "<nil>" : fields[i], HGet("ym:p1", name)) << name;
        }
        EXPECT_EQ(c.unsure ? value : "<nil>", HGet("ym:p1", "v1_value"));
        // The session id is carried over whenever one was stored, even if it fitted none of the
        // readings.
        EXPECT_EQ(c.sid != kNone ? sid : "<nil>", HGet("ym:p1", "sid"));
        EXPECT_EQ("ok", HGet("ym:p1", "condition"));
        EXPECT_EQ("/r2", HGet("ym:p2", "rdir"));
        EXPECT_EQ(c.file, HGet("yf:p1:1", "filename"));
        EXPECT_FALSE(Exists("yt:p1"));
        EXPECT_EQ((std::vector<std::string>{}), KeysIn(2));
    }
}

// Numbers hold no colon: a counters value with one more is refused, and the
// pair's paths need a colon between them.
TEST_F(KivDbLayers, MirraFixedFieldsWithAColonMoreAreRefused) {
    // The counters value has sixteen parts instead of fifteen. The pair has "/r/l" where two paths
    // are expected, which leaves twelve parts. Key and value are written as one text and split at
    // the first "=".
    for (const char* key_value :
         {"yc:p1=1:1:0:1:0:0:0:0:1:1:0:0:0:10:0:9", "ym:p1=pair:lu:lh:ru:rh:ip:push:1:md5:no:S:/r/l"}) {
        SCOPED_TRACE(key_value);
        Cmd({"FLUSHALL"});
        const std::string text = key_value;
        const size_t eq = text.find('=');
        ASSERT_EQ(TV_OK, tv_db_select(h_, 2));
        Cmd({"SET", "yn", "1"});
        Cmd({"SET", text.substr(0, eq), text.substr(eq + 1)});
        ASSERT_EQ(TV_OK, tv_db_select(h_, 0));
        EXPECT_EQ(TV_EINVAL, kiv_db_mirra(h_, "5", 1));
        EXPECT_EQ("<nil>", Get("yv"));
    }
}

TEST_F(KivDbLayers, EventsUpgrade) {
    Cmd({"SET", "evnt:ver:str", "1"});
    // Both members have score 0 in the old layout. The upgrade takes the score from the member's
    // own number, so 15 is found with score 15 below, and the set sorts by id.
    Cmd({"ZADD", "evnt:enid:{zset}:7", "0", "15", "0", "3"});
    Cmd({"SADD", "tbl:evnt:{set}", "x"});
    Cmd({"SET", "every:7", "e"});
    Cmd({"SET", "xfer:time:{zset}:7", "x"});
    ASSERT_EQ(TV_OK, kiv_db_events(h_, "3", 1));
    double score = 0;
    int found = 0;
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "7:evnt:enid:{zset}", "15", &score, &found));
    EXPECT_EQ(15.0, score);
    // No other layer's family begins with "e": every such key is re-prefixed,
    // and the other layers' keys are left as they are.
    EXPECT_EQ((std::vector<std::string>{"7:every", "7:evnt:enid:{zset}", "evnt:ver:str", "xfer:time:{zset}:7"}),
              Keys());
    EXPECT_EQ("3", Get("evnt:ver:str"));
}

TEST_F(KivDbLayers, TransfersVersionFromTheOlderKey) {
    // The older name of the version key. It is read when "xfer:ver:str" is absent, so an old store
    // is recognised instead of being taken for a new one.
    Cmd({"SET", "xv", "2"});
    LogCapture log(0);
    EXPECT_EQ(TV_EINVAL, kiv_db_transfers(h_, "6", 0));
    EXPECT_TRUE(log.Has("kiv_db_transfers: encountered conflicting schema version='2', expected='6'"));
    Cmd({"DEL", "xv"});
    // With both version keys gone the store counts as current, and the version is written under
    // the newer name.
    EXPECT_EQ(TV_OK, kiv_db_transfers(h_, "6", 0));
    EXPECT_EQ("6", Get("xfer:ver:str"));
    EXPECT_EQ(TV_OK, kiv_db_transfers(h_, "6", 1));
    EXPECT_EQ("6", Get("xfer:ver:str"));
}

TEST_F(KivDbLayers, TransfersUpgradeFromOne) {
    Cmd({"SET", "xv", "1"});
    // Only 22 is listed as outgoing while xq holds both ids. That is why 22 ends up with the
    // suffix "s" below and 21 with "r".
    Cmd({"ZADD", "{ms}:xout", "0", "22"});
    Cmd({"ZADD", "xq", "0", "21", "0", "22"});
    Cmd({"SET", "xi:21c", "21"});
    Cmd({"SET", "xi:22c", "22"});
    HSet("xm:21", {{"endpoint", "h"}, {"rate", "(nil)"}});
    HSet("xs:21", {{"direction", "1"}, {"note", "(nil)"}});
    Cmd({"ZADD", "xo:21", "0", "5"});
    Cmd({"SET", "xylophone", "keep"});
    // up to 2 only: the later steps would remove what the first one made
    ASSERT_EQ(TV_OK, kiv_db_transfers(h_, "2", 1));
    EXPECT_EQ("2", Get("xfer:ver:str"));
    EXPECT_EQ("21", Get("xgx:0:21r"));
    EXPECT_EQ("22", Get("xgx:0:22s"));
    // The old endpoint is not carried over. Fields the old record lacks get a starting value, such
    // as "0" or "off", the text "(nil)" becomes "(NULL)", and the direction number 1 becomes the
    // word "send".
    EXPECT_EQ("(NULL)", HGet("xtm:0:21", "endpoint"));
    EXPECT_EQ("0", HGet("xtm:0:21", "directories_completed"));
    EXPECT_EQ("(NULL)", HGet("xtm:0:21", "rate"));
    EXPECT_EQ("send", HGet("xts:0:21", "direction"));
    EXPECT_EQ("off", HGet("xts:0:21", "precalc_enabled"));
    EXPECT_EQ("(NULL)", HGet("xts:0:21", "note"));
    double score = 0;
    int found = 0;
    // As in the events upgrade, the score is taken from the member's number: 5 was stored with 0
    // and now has 5.
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "xfer:snid:{zset}:0:21", "5", &score, &found));
    EXPECT_EQ(5.0, score);
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "xfer:xnid:{zset}:0", "22", &score, &found));
    EXPECT_EQ(22.0, score);
    EXPECT_EQ("keep", Get("xylophone"));
}

TEST_F(KivDbLayers, TransfersUpgradeFromTwoRemovesEveryTransferKey) {
    Cmd({"SET", "xfer:ver:str", "2"});
    // One key for several of the families, from the new and the old naming alike. The step from 2
    // to 3 converts nothing: it deletes them all, and only the version key and the unrelated
    // "xylophone" remain.
    for (const char* k : {"xgx:0:1s", "xfer:xnid:{zset}:0", "xi:1", "{ms}:xa", "xq", "xss:0:1:1"}) Cmd({"SET", k, "v"});
    Cmd({"SET", "xylophone", "keep"});
    ASSERT_EQ(TV_OK, kiv_db_transfers(h_, "3", 1));
    EXPECT_EQ((std::vector<std::string>{"xfer:ver:str", "xylophone"}), Keys());
}

TEST_F(KivDbLayers, TransfersTimeIndexFiltersAndTenantFirst) {
    Cmd({"SET", "xfer:ver:str", "3"});
    // Three transfers for three ways to find a time: 1 has only a submission time, 2 has a start
    // time as well, and 3 has no record at all.
    Cmd({"ZADD", "xfer:xnid:{zset}:0", "1", "1", "2", "2", "3", "3"});
    HSet("xss:0:1:1", {{"submission_time_usec", "1500000000999999"},
                       {"num_excludes", "2"},
                       {"excludes:0", "*.tmp"},
                       {"excludes:1", "*.bak"}});
    HSet("xss:0:2:1", {{"submission_time_usec", "12"}, {"num_cludes", "1"}, {"cludes:0", "*.doc"}});
    HSet("xsm:0:2:1", {{"start_time_usec", "1600000000000000"}, {"elapsed_usec", "5"}});
    StderrCapture err;
    ASSERT_EQ(TV_OK, kiv_db_transfers(h_, "6", 1));
    std::string lines = err.Take();
    // Transfer 3 yields the time 0, which is replaced by a fixed value and reported on stderr, not
    // in the log. Transfer 1 has a usable time, so no such line may name it.
    EXPECT_NE(std::string::npos, lines.find("Invalid data for transfer id='3'.\nOverriding 0 to 1433375802.\n"))
        << lines;
    EXPECT_EQ(std::string::npos, lines.find("id='1'"));
    double score = 0;
    int found = 0;
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "0:xfer:time:{zset}", "1", &score, &found));
    // Microseconds are cut to whole seconds: 1500000000999999 gives 1500000000, where rounding
    // would give one more. For transfer 2 the start time wins over the submission time of 12
    // microseconds.
    EXPECT_EQ(1500000000.0, score);
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "0:xfer:time:{zset}", "2", &score, &found));
    EXPECT_EQ(1600000000.0, score);
    EXPECT_EQ(TV_OK, tv_db_zscore(h_, "0:xfer:time:{zset}", "3", &score, &found));
    EXPECT_EQ(1433375802.0, score);
    // Excludes become filters with a leading "-", and their count moves to num_filters. The
    // "cludes" entries of transfer 2 keep their text without a sign. The old fields are removed,
    // and the 0 from the middle of the key now leads it.
    EXPECT_EQ("2", HGet("0:xss:1:1", "num_filters"));
    EXPECT_EQ("-*.tmp", HGet("0:xss:1:1", "filters:0"));
    EXPECT_EQ("-*.bak", HGet("0:xss:1:1", "filters:1"));
    EXPECT_EQ("<nil>", HGet("0:xss:1:1", "excludes:0"));
    EXPECT_EQ("*.doc", HGet("0:xss:2:1", "filters:0"));
    // Start time plus elapsed time, both in microseconds: 1600000000000000 + 5.
    EXPECT_EQ("1600000000000005", HGet("0:xsm:2:1", "last_updated_at_usec"));
    EXPECT_EQ("6", Get("xfer:ver:str"));
}

}  // namespace
