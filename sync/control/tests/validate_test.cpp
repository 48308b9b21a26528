// Validation of the parameter records: one table of the rules' edge cases
// with the exact messages, the canonical forms the rules write back, the rules
// files, the keep directory and the adjustment for cloud storage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_validate.h"
#include "tv_uac.h"
#include "tvplatform/tv_filter.h"

namespace fs = std::filesystem;

namespace {

using Edit = std::function<void(Sync_session_params&)>;

// Runs parameter records through Validate and compares the outcome with exact texts: the message
// for a broken record, the rewritten fields for a good one. Valid makes a record that passes, a
// case changes a few fields, and Validate returns its verdict, fills error_text and writes
// canonical forms back into the same record. Filter rules become filter_list, which Excluded
// queries, and Adjust_for_storage is called after Validate. The checksum rule also sets
// Sync_no_checksum, a flag of the whole process, so its value depends on the record validated
// last. The closing tests take the instance record and the number readers alone.
class ValidateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tv_uac_initialize(); }
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }

    // A record that passes: a named pair between a local folder and u1@h1.
    std::unique_ptr<Sync_session_params> Valid() {
        // A new record for each call, since Validate rewrites fields: remotedir, for one, loses
        // its user and host. localdir is a folder that exists, and direction is left at its
        // default, push.
        auto p = std::make_unique<Sync_session_params>();
        p->name = "pair_1";
        p->localdir = tmp.path();
        p->remotedir = "u1@h1:/data";
        return p;
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = tmp.file(name);
        // The stream is a temporary, so the file is closed and its text written out by the end of
        // this statement, before a rule names it.
        std::ofstream(path) << text;
        return path;
    }

    TempDir tmp{"sync_validate"};
    ScopedSyncDebugLevel level{-2};  // the rules' log lines are not asked about here
};

bool Excluded(const Sync_session_params& p, const char* path, int query = TV_FILTER_QUERY_FILE) {
    int value = 0;
    // A record without rules has a null filter_list and excludes nothing; the test for null must
    // come first, as the match would otherwise get no list.
    return p.filter_list && tv_filter_list_match(p.filter_list, query, path, &value, 0) == TV_EPATHMATCH;
}

}  // namespace

TEST_F(ValidateTest, RulesTable) {
    struct Case {
        const char* name;
        Edit setup;
        const char* error;  // nullptr: passes
    };
    const Case cases[] = {
        // the remote part
        {"remote user@host:path", [](Sync_session_params&) {}, nullptr},
        {"leading at sign", [](Sync_session_params& p) { p.remotedir = "@h1:/data"; },
         "remote user name must not be empty"},
        {"leading colon", [](Sync_session_params& p) { p.remotedir = "u1@:/data"; },
         "remote-host name must not be empty"},
        {"drive path without host",
         [](Sync_session_params& p) {
             // The colon after a drive letter does not split off a host: C is not taken as a host
             // name. The user is filled in, so what is missing is the host alone.
             p.remotedir = "C:/data";
             p.user = "u";
         },
         "remote-host name required"},
        {"drive path with host",
         [](Sync_session_params& p) {
             p.remotedir = "C:/data";
             p.host = "srv";
         },
         nullptr},
        {"no host at all", [](Sync_session_params& p) { p.remotedir = "/data"; }, "remote-host name required"},
        // the top of drive C and the local folder
        {"top of C", [](Sync_session_params& p) { p.localdir = "c:"; }, "Cannot sync top of C: drive "},
        {"top of C with slash", [](Sync_session_params& p) { p.localdir = "C:/"; }, "Cannot sync top of C: drive "},
        {"remote top of C",
         [](Sync_session_params& p) {
             p.remotedir = "C:/";
             p.host = "srv";
         },
         "Cannot sync top of C: drive "},
        {"no localdir", [](Sync_session_params& p) { p.localdir.clear(); }, "No local directory specified "},
        {"long localdir warns only", [](Sync_session_params& p) { p.localdir = "/" + std::string(299, 'a'); },
         "Path is too long "},
        // values
        {"empty name", [](Sync_session_params& p) { p.name.clear(); }, "-N/--name needs a regular name argument "},
        {"name with blank", [](Sync_session_params& p) { p.name = "a b"; }, "-N/--name needs a regular name argument "},
        {"direction", [](Sync_session_params& p) { p.direction = "sideways"; }, "-K/--direction needs push/pull/bidi "},
        {"direction any case", [](Sync_session_params& p) { p.direction = "PuLL"; }, nullptr},
        {"checksum", [](Sync_session_params& p) { p.checksum = "crc"; },
         "-k/--checksum needs sha1/md5/sha1-sparse/md5-sparse/none "},
        {"rate policy", [](Sync_session_params& p) { p.ratepolicy = "fast"; },
         "-a/--rate-policy needs fixed/high/low/fair "},
        {"scan intensity", [](Sync_session_params& p) { p.scanintensity = "max"; },
         "-H/--scan-intensity needs vlow/low/medium/high/vhigh "},
        {"dedup case-sensitive", [](Sync_session_params& p) { p.dedup = "Hardlink"; },
         "--dedup needs hardlink/copy/inode "},
        {"empty cipher", [](Sync_session_params& p) { p.cipher.clear(); },
         "-c/--cipher needs none/aes128/aes192/aes256 "},
        {"tcp port 0", [](Sync_session_params& p) { p.tcpport = "0"; }, "-P/--tcp-port needs a number 1..65535 "},
        {"udp port 65536", [](Sync_session_params& p) { p.udpport = "65536"; },
         "-O/--udp-port needs a number 1..65535 "},
        {"direct port text", [](Sync_session_params& p) { p.directtcpport = "x"; }, "-s needs a number 1..65535 "},
        {"rate 5x", [](Sync_session_params& p) { p.ratelimit = "5x"; },
         "-l/--target-rate needs a numeric transfer rate "},
        {"rate 5MB", [](Sync_session_params& p) { p.ratelimit = "5MB"; },
         "-l/--target-rate needs a numeric transfer rate "},
        {"min rate letters", [](Sync_session_params& p) { p.minrate = "k"; },
         "-m/--min-rate needs a numeric transfer rate "},
        {"datagram 295", [](Sync_session_params& p) { p.datagramsize = "295"; },
         "-Z/--datagram-size needs a number 296..10000 "},
        {"datagram 10001", [](Sync_session_params& p) { p.datagramsize = "10001"; },
         "-Z/--datagram-size needs a number 296..10000 "},
        {"rex 1441", [](Sync_session_params& p) { p.rexmsgsize = "1441"; },
         "-X/--rex-msg-size needs a number 1..1440 "},
        {"read block 17M", [](Sync_session_params& p) { p.readblocksize = "17M"; },
         "-g/--read-block-size needs a number 1..16M "},
        {"write block 0", [](Sync_session_params& p) { p.writeblocksize = "0"; },
         "-G/--write-block-size needs a number 1..16M "},
        {"overwrite", [](Sync_session_params& p) { p.overwritemethod = "newer"; },
         "-o/--overwrite needs always/older/conflict "},
        {"bidi with older",
         [](Sync_session_params& p) {
             // The value older is refused for bidi. The next case shows that conflict is accepted;
             // it is what bidi does by default, and Validate stores it as an empty text.
             p.direction = "bidi";
             p.overwritemethod = "older";
         },
         "--overwrite policy not allowed in --direction bidi mode"},
        {"bidi with conflict",
         [](Sync_session_params& p) {
             p.direction = "BIDI";
             p.overwritemethod = "conflict";
         },
         nullptr},
        {"keep dir on cloud",
         [](Sync_session_params& p) {
             // Nothing here makes /k, yet the expected message is about cloud storage: that rule
             // comes before the check that the folder exists.
             p.keepdirlocal = p.keep_dir = "/k";
             p.local_fs_storage = "0";
         },
         "--keep-dir-local not supported on cloud storage. "},
        {"keep dir missing", [](Sync_session_params& p) { p.keepdirlocal = p.keep_dir = "/nonexistent/k"; },
         "--keep-dir-local directory /nonexistent/k does not exist. "},
        {"mount signature missing",
         [](Sync_session_params& p) { p.localmountsignature = p.mount_signature = "/nonexistent/sig"; },
         "--local-mount-signature /nonexistent/sig does not exist. File system assumed to be unmounted."},
        {"symlinks Skip", [](Sync_session_params& p) { p.symlinks = "Skip"; },
         "--symbolic-links=Skip not allowed on Windows. "},
        {"symlinks follow", [](Sync_session_params& p) { p.symlinks = "follow"; }, nullptr},
        {"cooloff 61", [](Sync_session_params& p) { p.cooloff = "61"; }, "--cooloff needs an integer value [0..60]"},
        {"cooloff_max -1", [](Sync_session_params& p) { p.cooloff_max = "-1"; },
         "--cooloff-max needs an non negative integer value"},
        {"sharing retry text", [](Sync_session_params& p) { p.sharing_retry_max = "x"; },
         "--sharing-retry-max must be an integer value >= 0"},
        {"preserve acls", [](Sync_session_params& p) { p.preserve_acls = "Native"; },
         "--preserve-acls must be native, metafile, or none"},
        {"remote preserve xattrs", [](Sync_session_params& p) { p.remote_preserve_xattrs = "all"; },
         "--remote-preserve-xattrs must be native, metafile, or none"},
        {"stat cache 65537", [](Sync_session_params& p) { p.stat_cache_size = "65537"; },
         "--stat-cache-size must be a number 0..65536"},
        {"compression", [](Sync_session_params& p) { p.compression = "gzip"; }, "--compression needs none/zlib"},
        {"threads 4:65536",
         [](Sync_session_params& p) {
             // The two accepted forms side by side: a bare count, and a count with a size after
             // the colon. A colon needs a number on both sides, as the next cases show.
             p.transfer_threads = {"4", "4:65536"};
         },
         nullptr},
        {"threads 4:", [](Sync_session_params& p) { p.transfer_threads = {"4:"}; },
         "--transfer-threads needs a numeric pair N[:size]"},
        {"threads :4", [](Sync_session_params& p) { p.transfer_threads = {":4"}; },
         "--transfer-threads needs a numeric pair N[:size]"},
        {"threads 4:x", [](Sync_session_params& p) { p.transfer_threads = {"4:x"}; },
         "--transfer-threads needs a numeric pair N[:size]"},
        {"threads empty entry", [](Sync_session_params& p) { p.transfer_threads = {""}; },
         "--transfer-threads needs a numeric pair N[:size]"},
        {"scan interval infinite", [](Sync_session_params& p) { p.scan_interval = "infinite"; }, nullptr},
        {"scan interval without continuous", [](Sync_session_params& p) { p.scan_interval = "01:30"; },
         "--scan-interval can only be used with continuous mode"},
        {"scan interval continuous",
         [](Sync_session_params& p) {
             // An interval needs continuous mode; the case before has the same text without it and
             // fails. The word infinite is the exception and passes without it.
             p.scan_interval = "01:30";
             p.continuous = "1";
         },
         nullptr},
        {"scan interval pull",
         [](Sync_session_params& p) {
             p.scan_interval = "90";
             p.continuous = "1";
             p.direction = "pull";
         },
         "--scan-interval not allowed in --direction pull mode"},
        {"scan interval text", [](Sync_session_params& p) { p.scan_interval = "soon"; },
         "--scan-interval needs a valid time spec "},
        {"remote scan interval push",
         [](Sync_session_params& p) {
             // No direction is set here: the default is push, for which an interval of the remote
             // side is refused.
             p.remote_scan_interval = "60";
             p.continuous = "1";
         },
         "--remote-scan-interval not allowed in --direction push mode"},
        {"cookie line feed", [](Sync_session_params& p) { p.cookie = "a\nb"; },
         "Cookie may not contain \\r, \\n, or \\0"},
        {"tags carriage return", [](Sync_session_params& p) { p.tags = "{\r}"; },
         "Metatags may not contain \\r, \\n, or \\0"},
        {"tags array", [](Sync_session_params& p) { p.tags = "[1]"; }, "Metatags must be a valid JSON object"},
        {"tags object", [](Sync_session_params& p) { p.tags = "{\"a\":1}"; }, nullptr},
        {"exclude older than", [](Sync_session_params& p) { p.exclude_dirs_older_than = "1.5"; },
         "--exclude-dirs-older-than must be a time or duration"},
        {"proxy http", [](Sync_session_params& p) { p.proxy_uri = "http://proxy:80"; },
         "--proxy must take this form: dnat(s)://[user[:password]@]server[:port]"},
        {"proxy dnats", [](Sync_session_params& p) { p.proxy_uri = "DNATS://u:pw@proxy:9092"; }, nullptr},
        {"proxy bad port", [](Sync_session_params& p) { p.proxy_uri = "dnat://proxy:99999"; },
         "--proxy must take this form: dnat(s)://[user[:password]@]server[:port]"},
        // conflicts
        {"preserve uid with write uid",
         [](Sync_session_params& p) {
             p.preserveuid = "1";
             p.writeuid = "7";
         },
         "--preserve-uid conflicts with --write-uid"},
        {"dedup with sparse checksum", [](Sync_session_params& p) { p.dedup = "hardlink"; },
         "--dedup requires -k sha1 or md5"},
        {"dedup with ignore delete",
         [](Sync_session_params& p) {
             // The checksum has to be md5 or sha1 here, or the rule of the case before would also
             // be broken. MD5 in capitals is accepted.
             p.dedup = "copy";
             p.checksum = "MD5";
             p.ignore_delete = "1";
         },
         "--dedup does not work with ignore delete option"},
        {"continuous delete delay",
         [](Sync_session_params& p) {
             p.continuous = "1";
             p.delete_delay = "1";
         },
         "delete delay not supported in continuous mode"},
        {"remove after transfer bidi",
         [](Sync_session_params& p) {
             p.remove_after_xfer = "1";
             p.direction = "bidi";
         },
         "--remove-after-transfer not allowed in --direction bidi mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Valid();
        c.setup(*p);
        const bool ok = p->Validate();
        // The local path of 300 characters is the one case that leaves a text in error_text and
        // still passes. The return value is the verdict; a text alone does not mean failure.
        const bool warning_only = c.error && std::string(c.error) == "Path is too long ";
        EXPECT_EQ(ok, c.error == nullptr || warning_only) << p->error_text;
        EXPECT_EQ(p->error_text, c.error ? c.error : "");
    }
}

TEST_F(ValidateTest, CanonicalForms) {
    struct Case {
        const char* name;
        Edit setup;
        std::function<void(const Sync_session_params&)> check;
    };
    // In the last rows a date is read as UTC: 2020-01-02 begins at 1577923200, and 03:04:05 adds
    // 11045 seconds, giving 1577934245. In a plain number of seconds blanks are dropped, so " 12
    // 34 " is 1234.
    const Case cases[] = {
        {"user and host from remotedir", [](Sync_session_params&) {},
         [](const Sync_session_params& p) {
             // The text u1@h1:/data is split at the at sign and the colon; remotedir itself is cut
             // down to the path, the same as remote_path.
             EXPECT_EQ(p.user, "u1");
             EXPECT_EQ(p.host, "h1");
             EXPECT_EQ(p.remote_path, "/data");
             EXPECT_EQ(p.remotedir, "/data");
         }},
        {"srv: takes the process's user", [](Sync_session_params& p) { p.remotedir = "srv:"; },
         [](const Sync_session_params& p) {
             // The user depends on who runs the test, so it is checked for being filled in and no
             // more. With nothing after the colon the path becomes a single dot.
             EXPECT_EQ(p.host, "srv");
             EXPECT_FALSE(p.user.empty());
             EXPECT_EQ(p.remote_path, ".");
         }},
        {"drive path kept",
         [](Sync_session_params& p) {
             p.remotedir = "C:/data";
             p.host = "srv";
         },
         [](const Sync_session_params& p) { EXPECT_EQ(p.remote_path, "C:/data"); }},
        {"D: becomes D:/", [](Sync_session_params& p) { p.localdir = "D:"; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.localdir, "D:/"); }},
        {"trailing slash dropped", [](Sync_session_params& p) { p.localdir = "/x/y/"; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.localdir, "/x/y"); }},
        {"rates",
         [](Sync_session_params& p) {
             // A rate without a unit counts in thousands, so 500 becomes 500000; zero stays zero.
             p.ratelimit = "500";
             p.minrate = "0";
         },
         [](const Sync_session_params& p) {
             EXPECT_EQ(p.ratelimit, "500000");
             EXPECT_EQ(p.minrate, "0");
         }},
        {"rate 2M", [](Sync_session_params& p) { p.ratelimit = "2M"; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.ratelimit, "2000000"); }},
        {"rate 10k", [](Sync_session_params& p) { p.ratelimit = "10k"; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.ratelimit, "10000"); }},
        {"sizes",
         [](Sync_session_params& p) {
             // Sizes use 1024 where rates use 1000: 1M is 1048576 here, while the 2M rate above is
             // 2000000. The datagram size of 296 is the lowest one accepted.
             p.readblocksize = "1M";
             p.writeblocksize = "4k";
             p.datagramsize = "296";
         },
         [](const Sync_session_params& p) {
             EXPECT_EQ(p.readblocksize, "1048576");
             EXPECT_EQ(p.writeblocksize, "4096");
             EXPECT_EQ(p.datagramsize, "296");
         }},
        {"overwrite CONFLICT", [](Sync_session_params& p) { p.overwritemethod = "CONFLICT"; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.overwritemethod, ""); }},
        {"overwrite Older", [](Sync_session_params& p) { p.overwritemethod = "Older"; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.overwritemethod, "older"); }},
        {"overwrite default push", [](Sync_session_params&) {},
         [](const Sync_session_params& p) { EXPECT_EQ(p.overwritemethod, "always"); }},
        {"overwrite default bidi", [](Sync_session_params& p) { p.direction = "bidi"; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.overwritemethod, ""); }},
        {"no scan interval", [](Sync_session_params&) {},
         [](const Sync_session_params& p) {
             // With no interval given the value is the largest signed 32-bit number, and with no
             // age limit it is -1. Code reading these fields must know both as "not set".
             EXPECT_EQ(p.scan_interval_value[0], 2147483647);
             EXPECT_EQ(p.exclude_dirs_older_than_value, -1);
         }},
        {"scan interval 01:30",
         [](Sync_session_params& p) {
             // The part before the colon counts sixty of the part after it: 1 * 60 + 30 = 90.
             // Continuous mode is set because the interval would be refused without it.
             p.scan_interval = "01:30";
             p.continuous = "1";
         },
         [](const Sync_session_params& p) { EXPECT_EQ(p.scan_interval_value[0], 90); }},
        {"exclude older than a date", [](Sync_session_params& p) { p.exclude_dirs_older_than = "2020-01-02T03:04:05"; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.exclude_dirs_older_than_value, 1577934245); }},
        {"exclude older than seconds", [](Sync_session_params& p) { p.exclude_dirs_older_than = " 12 34 "; },
         [](const Sync_session_params& p) { EXPECT_EQ(p.exclude_dirs_older_than_value, 1234); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Valid();
        c.setup(*p);
        // ASSERT ends the test here, as the check below means nothing for a record that was
        // refused.
        ASSERT_TRUE(p->Validate()) << p->error_text;
        c.check(*p);
    }
}

TEST_F(ValidateTest, NoChecksumFlag) {
    auto p = Valid();
    p->checksum = "NONE";
    ASSERT_TRUE(p->Validate()) << p->error_text;
    EXPECT_EQ(Sync_no_checksum, 1);
}

// A process runs one session after another: each session's own setting
// decides, whatever the one before had.
TEST_F(ValidateTest, TheNoChecksumFlagFollowsEachSession) {
    // Kept to be put back at the end, because the flag belongs to the process and not to a record.
    const uint8_t saved = Sync_no_checksum;
    // The list alternates, so the flag has to go up and come down again: a rule that set it and
    // did not clear it would fail at sha1.
    for (const char* checksum : {"none", "sha1", "none", "md5-sparse"}) {
        SCOPED_TRACE(checksum);
        auto p = Valid();
        p->checksum = checksum;
        ASSERT_TRUE(p->Validate()) << p->error_text;
        EXPECT_EQ(std::string(checksum) == "none" ? 1 : 0, Sync_no_checksum);
    }
    Sync_no_checksum = saved;
}

TEST_F(ValidateTest, RulesFiles) {
    // In a file read with ".- " a line without a sign is a pattern to exclude. Comments, empty
    // lines and blanks in front of a pattern are accepted.
    const std::string list = Write("list", "# a comment\n\n   *.bak\n\t+ keep.bak\n");
    auto p = Valid();
    p->filter_rules = {".- " + list};
    ASSERT_TRUE(p->Validate()) << p->error_text;
    EXPECT_TRUE(Excluded(*p, "/a/x.bak"));
    EXPECT_FALSE(Excluded(*p, "/a/x.txt"));

    // a file that includes itself fails when the 41st file would be opened
    const std::string self = tmp.file("self");
    // The file's one line names the file itself. Such a ".- " line is followed even inside a list
    // read with ".- ", as the chain below relies on, and is not taken as a pattern.
    Write("self", ".- " + self + "\n");
    auto looped = Valid();
    looped->filter_rules = {". " + self};
    EXPECT_FALSE(looped->Validate());
    EXPECT_EQ(looped->error_text, "Error reading in/exclude files: files read from one another ");

    // forty files in a row are still fine
    for (int i = 0; i < 40; ++i)
        Write("chain" + std::to_string(i),
              i == 39 ? "*.tmp\n" : ".- " + tmp.file("chain" + std::to_string(i + 1)) + "\n");
    auto chained = Valid();
    // chain0 to chain39 are forty files, each but the last naming the next; the last holds the one
    // pattern. A match for x.tmp shows that it was read through the whole chain.
    chained->filter_rules = {".- " + tmp.file("chain0")};
    EXPECT_TRUE(chained->Validate()) << chained->error_text;
    EXPECT_TRUE(Excluded(*chained, "/x.tmp"));

    struct Case {
        std::string rule;
        std::string error;
    };
    // The bare *.bak is fine as a line of a list file but not as a rule, which needs its sign. The
    // name "-" is refused instead of reading standard input. The last rule has the right form and
    // fails when it is added, so the message gives its number, counted from 1.
    const Case bad[] = {
        {".- " + tmp.file("missing"),
         "Cannot open in/exclude file \"" + tmp.file("missing") + "\": No such file or directory"},
        {"*.bak", "ill-formed in/exclude rule \"*.bak\""},
        {".- -", "Cannot open in/exclude file \"-\": standard input not available"},
        {"- [", "Failed adding ill-formed exclude rule 1: \"- [\""},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.rule);
        auto r = Valid();
        r->filter_rules = {c.rule};
        EXPECT_FALSE(r->Validate());
        EXPECT_EQ(r->error_text, c.error);
    }
}

TEST_F(ValidateTest, FilterListOnlyWithRules) {
    auto p = Valid();
    ASSERT_TRUE(p->Validate());
    EXPECT_EQ(p->filter_list, nullptr);  // every path passes
    // Works on a record already validated: the list is created if there was none, and the rule is
    // also added as text, so filter_list and filter_rules agree.
    ASSERT_TRUE(p->Add_exclude("*.partial"));
    EXPECT_TRUE(Excluded(*p, "/x.partial"));
    EXPECT_EQ(p->filter_rules.back(), "- *.partial");
}

TEST_F(ValidateTest, KeepDirectoryInsideLocaldir) {
    // The folder has to exist, or the message about a missing folder would come instead.
    fs::create_directories(tmp.file("keep"));
    auto p = Valid();
    p->keepdirlocal = p->keep_dir = tmp.file("keep");
    EXPECT_FALSE(p->Validate());
    // The message names the folder relative to localdir, keep/ and not its full path. The next
    // record excludes it in that same form and passes.
    EXPECT_EQ(p->error_text, "Keep dir inside of sync directory must be excluded. Add --exclude=keep/");

    auto excluded = Valid();
    excluded->keepdirlocal = excluded->keep_dir = tmp.file("keep");
    excluded->filter_rules = {"- keep/"};
    EXPECT_TRUE(excluded->Validate()) << excluded->error_text;

    // a file where the keep directory should be
    std::ofstream(tmp.file("plain")) << "x";
    // The plain file lies inside localdir and is not excluded either, yet the message is that it
    // must be a directory: the kind is checked before the exclusion.
    auto file = Valid();
    file->keepdirlocal = file->keep_dir = tmp.file("plain");
    EXPECT_FALSE(file->Validate());
    EXPECT_EQ(file->error_text, "Keep dir " + tmp.file("plain") + " must be a directory.");
}

TEST_F(ValidateTest, AdjustForStorage) {
    auto plain = Valid();
    ASSERT_TRUE(plain->Validate());
    // Set after Validate, so what Adjust_for_storage does to it is seen alone: with plain storage
    // on both sides it stays.
    plain->preserve_acls = "metafile";
    ASSERT_TRUE(plain->Adjust_for_storage());
    EXPECT_EQ(plain->preserve_acls, "metafile");  // both sides plain: only the conflicts are checked

    auto cloud = Valid();
    cloud->preserve_acls = "metafile";
    cloud->compression = "zlib";
    ASSERT_TRUE(cloud->Validate());
    // The value "0" marks the peer as cloud storage. It is set after Validate, so metafile and
    // zlib pass validation first and are then cleared by the adjustment.
    cloud->peer_fs_storage = "0";
    ASSERT_TRUE(cloud->Adjust_for_storage()) << cloud->error_text;
    EXPECT_EQ(cloud->preserve_acls, "");
    EXPECT_EQ(cloud->checksum, "none");
    EXPECT_EQ(cloud->compression, "");
    EXPECT_EQ(cloud->no_scan_dir_rename, "1");
    // The adjustment adds this rule on its own: the record was given no filter rules, so the list
    // is created here.
    EXPECT_TRUE(Excluded(*cloud, "/a/b.partial"));
    // Validate has set the flag to 0 for the default checksum, so the 1 comes from
    // Adjust_for_storage.
    EXPECT_EQ(Sync_no_checksum, 1);
}

TEST(InstanceValidate, Cooloff) {
    ScopedSyncDebugLevel level(-2);
    struct Case {
        const char* cooloff;
        bool ok;
    };
    // An empty text passes as not given. A leading blank and a plus sign are accepted, a letter
    // after the number is not, and both ends of 0..60 belong to the range.
    const Case cases[] = {{"", true},    {"0", true},   {"60", true}, {" +5", true},
                          {"61", false}, {"-1", false}, {"5s", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cooloff);
        Sync_instance_params p;
        p.cooloff = c.cooloff;
        EXPECT_EQ(p.Validate(), c.ok);
        EXPECT_EQ(p.error_text, c.ok ? "" : "--cooloff needs an integer value [0..60]");
    }
}

TEST(NumberReaders, Units) {
    struct Case {
        const char* text;
        Number_kind kind;
        bool ok;
        uint32_t value;
    };
    // A Rate without a unit counts in thousands, and a Plain number takes no unit at all. For a
    // Rate, 7g is 7000000000, which less 4294967296 leaves 2705032704; for a Size, 7K is 7 * 1024
    // = 7168. A unit needs a number before it and nothing after it.
    const Case cases[] = {
        {"7", Number_kind::Plain, true, 7},    {"7k", Number_kind::Plain, false, 0},
        {"7", Number_kind::Rate, true, 7000},  {"7g", Number_kind::Rate, true, 2705032704u},  // 32-bit product
        {"7K", Number_kind::Size, true, 7168}, {"1G", Number_kind::Size, true, 1073741824},
        {"", Number_kind::Size, false, 0},     {"M", Number_kind::Size, false, 0},
        {"1Mb", Number_kind::Size, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t value = 0;
        EXPECT_EQ(Parse_number_with_unit(c.text, c.kind, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    EXPECT_TRUE(Is_top_of_c_drive("c:/"));
    EXPECT_FALSE(Is_top_of_c_drive("D:"));
    // An empty text holds no wrong character, so a loop over its characters would accept it; the
    // answer has to be false all the same.
    EXPECT_FALSE(Is_all_digits(""));
    // The number is longer than the built-in integer types can hold; it must count as out of range
    // and not wrap into it.
    EXPECT_FALSE(Is_number_in_range("99999999999999999999999", 0, 10));
}
