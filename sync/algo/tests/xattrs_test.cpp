// Attribute sets against real companion files in temp folders: modes, the
// peer block and its limit, refused blocks leaving the set empty, reads and
// writes by mode, and comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "sync_xattrs.h"
#include "tv_meta.h"

namespace {

// A set holding the given entries, built through the peer block.
Sync_xattrs Make_set(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The table is built directly with the tv_meta calls and then handed to the set, so a test can
    // start from entries that the peer block itself would refuse, such as a 70,000-byte value.
    tv_meta_coll* coll = tv_meta_new();
    for (const auto& [key, value] : entries) {
        // The value struct takes a non-const data pointer, hence the casts; the length is passed
        // separately, so values may be empty or hold zero bytes.
        tv_meta_value v{static_cast<uint32_t>(value.size()),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()))};
        EXPECT_EQ(0, tv_meta_set(coll, key.c_str(), &v));
    }
    Sync_xattrs set;
    // The temporary reference that adopts the table dies at the end of this statement, so the set
    // must have its own share by then.
    set.Assign(Xattrs_ref::Adopt(coll).Holder());
    return set;
}

// One key element of 4 + 7 bytes (the name with its closing zero) and one value element of 8 + 2
// bytes make 21. The length must be given: built from the bare literal, the string would stop at
// the first zero, after two bytes.
const std::string kExample(
    "\x83\xE9\x00\x0B"
    "user.a\0"
    "\x83\xEA\x00\x0A\x00\x00\x00\x02xy",
    21);

// False for a file that is missing as well as for one that cannot be opened; the tests use it to
// see whether a companion file was written.
bool Readable(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

// Parse_mode answers 0 both for "none" and for an unknown name, so it takes Is_valid_mode or the
// log to tell them apart. Names must match in full and in case: "Native" and "meta" are both
// unknown.
TEST(SyncXattrs, ModeNames) {
    struct Case {
        const char* name;
        int32_t mode;
        bool valid;
    };
    const Case cases[] = {{"native", 1, true},  {"metafile", 2, true}, {"none", 0, true},
                          {"Native", 0, false}, {"", 0, false},        {"meta", 0, false}};
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.mode, Sync_xattrs::Parse_mode(c.name)) << c.name;
        EXPECT_EQ(c.valid, Sync_xattrs::Is_valid_mode(c.name)) << c.name;
        EXPECT_EQ(!c.valid, log.Has(std::string("Unexpected xattr mode '") + c.name + "'")) << c.name;
    }
}

TEST(SyncXattrs, PeerBlockRoundTrip) {
    Sync_xattrs set;
    ASSERT_EQ(0, set.Deserialize(nullptr, kExample.data(), static_cast<uint32_t>(kExample.size())));
    EXPECT_EQ(1u, set.Count());
    EXPECT_FALSE(set.Is_empty());
    // The digest is 0 although the set holds an entry, so a zero digest does not mean an empty
    // set.
    EXPECT_EQ(0u, set.Digest());
    // Old text in the output shows that Serialize replaces the string rather than appending to it.
    std::string out = "stale";
    ASSERT_EQ(0, set.Serialize(nullptr, out));
    EXPECT_EQ(kExample, out);

    // Copies share the table.
    Sync_xattrs copy = set;
    EXPECT_EQ(set.Table(), copy.Table());
    EXPECT_EQ(2, set.Ref().Share_count());

    Sync_xattrs empty;
    EXPECT_TRUE(empty.Is_empty());
    EXPECT_EQ(0u, empty.Count());
    ASSERT_EQ(0, empty.Serialize(nullptr, out));
    EXPECT_TRUE(out.empty());
    // A null block empties the set and succeeds even with a length of 5; below, a valid pointer
    // with length 0 does the same.
    ASSERT_EQ(0, copy.Deserialize(nullptr, nullptr, 5));
    EXPECT_TRUE(copy.Is_empty());
    EXPECT_EQ(1, set.Ref().Share_count());  // the copy let go of its share
    ASSERT_EQ(0, copy.Deserialize(nullptr, kExample.data(), 0));
    EXPECT_TRUE(copy.Is_empty());

    // Unlike the default-made set above, this one has a table, only without entries. Both
    // serialize to an empty block.
    Sync_xattrs no_entries = Make_set({});
    ASSERT_EQ(0, no_entries.Serialize(nullptr, out));
    EXPECT_TRUE(out.empty());
}

TEST(SyncXattrs, RefusedBlockLeavesTheSetEmpty) {
    ScopedSyncDebugLevel engine(0);
    LogCapture log;
    Sync_logger logger("Sync_algo/1");
    // The set starts with an entry, so finding it empty afterwards proves that a refused block
    // also drops the earlier content.
    Sync_xattrs set = Make_set({{"user.a", "1"}});
    // A value element with no key before it, 8 + 1 bytes long.
    const std::string value_first("\x83\xEA\x00\x09\x00\x00\x00\x01x", 9);
    EXPECT_EQ(SYNC_ERR_LOCAL_FS, set.Deserialize(&logger, value_first.data(), 9));
    EXPECT_TRUE(set.Is_empty());
    EXPECT_EQ(nullptr, set.Ref().Holder());
    EXPECT_TRUE(log.Has("TLV type=1002 unexpected, last=1002"));
    EXPECT_TRUE(log.Has("[Sync_algo/1] Unable to deserialize extended attributes, error 22"));
}

TEST(SyncXattrs, PeerBlockLimit) {
    ScopedSyncDebugLevel engine(0);
    // key "k" (6 bytes) + one chunk (32,776) + a value element of 8 + n.
    struct Case {
        size_t value_len;
        size_t block_len;  // 0: refused
    };
    // A 65,509-byte value splits into 32,768 + 32,741 bytes: 6 + 32,776 + 8 + 32,741 = 65,531,
    // which still passes. One byte more gives 65,532 and is refused.
    const Case cases[] = {{65509, 65531}, {65510, 0}, {65514, 0}, {70000, 0}};
    for (const Case& c : cases) {
        LogCapture log;
        Sync_logger logger("Sync_algo/2");
        Sync_xattrs set = Make_set({{"k", std::string(c.value_len, 'v')}});
        std::string out = "stale";
        const int32_t rc = set.Serialize(&logger, out);
        if (c.block_len) {
            EXPECT_EQ(0, rc) << c.value_len;
            EXPECT_EQ(c.block_len, out.size()) << c.value_len;
        } else {
            // The caller gets the general file system code and an emptied output; the specific
            // error, 28677, appears in the log.
            EXPECT_EQ(SYNC_ERR_LOCAL_FS, rc) << c.value_len;
            EXPECT_TRUE(out.empty()) << c.value_len;
            EXPECT_TRUE(log.Has("[Sync_algo/2] Failed to serialize extended attributes, error 28677")) << c.value_len;
        }
    }
}

TEST(SyncXattrs, MetafileRoundTripAndMissingFile) {
    TempDir dir;
    const std::string file = dir.file("doc.txt");
    std::ofstream(file) << "content";
    // A short value, one too long for the peer block and an empty one: the companion file is not
    // bound by the peer block's limit.
    Sync_xattrs set = Make_set({{"user.a", "xy"}, {"user.big", std::string(100000, 'b')}, {"user.empty", ""}});
    ASSERT_EQ(0, set.Write(nullptr, file.c_str(), XATTR_MODE_NONE, XATTR_MODE_METAFILE));
    ASSERT_TRUE(Readable(file + ".tavela-meta"));

    Sync_xattrs back;
    // The write named the metafile as its second mode and this read names it as the first, so
    // either position must work.
    ASSERT_EQ(0, back.Read(nullptr, file.c_str(), XATTR_MODE_METAFILE, XATTR_MODE_NONE));
    EXPECT_EQ(3u, back.Count());
    for (const char* key : {"user.a", "user.big", "user.empty"}) {
        const tv_meta_value* mine = nullptr;
        const tv_meta_value* read = nullptr;
        ASSERT_EQ(TV_OK, tv_meta_get(set.Table(), key, &mine));
        ASSERT_EQ(TV_OK, tv_meta_get(back.Table(), key, &read)) << key;
        // Stops the test on unequal lengths, because the memcmp below would otherwise read past
        // the shorter value.
        ASSERT_EQ(mine->len, read->len) << key;
        EXPECT_EQ(0, memcmp(mine->data, read->data, mine->len)) << key;
    }
    const tv_meta_value* empty = nullptr;
    ASSERT_EQ(TV_OK, tv_meta_get(back.Table(), "user.empty", &empty));
    EXPECT_EQ(0u, empty->len);  // present, of length 0

    // No companion: no attributes, and no failure.
    Sync_xattrs none = Make_set({{"old", "x"}});
    // The set held an entry before, so a missing companion clears old attributes instead of
    // leaving them in place.
    EXPECT_EQ(0, none.ReadMetafile(nullptr, dir.file("other.txt").c_str()));
    EXPECT_TRUE(none.Is_empty());

    // A set without a table writes nothing.
    Sync_xattrs nothing;
    EXPECT_EQ(0, nothing.Write(nullptr, dir.file("x").c_str(), XATTR_MODE_METAFILE, XATTR_MODE_METAFILE));
    EXPECT_FALSE(Readable(dir.file("x") + ".tavela-meta"));
}

TEST(SyncXattrs, ReadAndWriteByMode) {
    ScopedSyncDebugLevel engine(0);
    TempDir dir;
    const std::string file = dir.file("f");
    std::ofstream(file) << "x";
    Sync_logger logger("Sync_algo/3");
    {
        // Native then metafile: the missing metafile decides, with an empty set.
        LogCapture log;
        Sync_xattrs set = Make_set({{"a", "1"}});
        // The modes are read in order and the later result replaces the earlier: the native read
        // alone would give three values, as the next block shows.
        EXPECT_EQ(0, set.Read(&logger, file.c_str(), XATTR_MODE_NATIVE, XATTR_MODE_METAFILE));
        EXPECT_TRUE(set.Is_empty());
        EXPECT_FALSE(log.Has("Failed to read native attributes"));
    }
    {
        // Native alone: the file's security descriptor as its three values;
        // a file that is not there cannot be read.
        LogCapture log;
        Sync_xattrs set;
        EXPECT_EQ(0, set.Read(&logger, file.c_str(), XATTR_MODE_NATIVE, XATTR_MODE_NONE));
        EXPECT_EQ(3u, set.Count());
        EXPECT_EQ(SYNC_ERR_LOCAL_FS, set.Read(&logger, dir.file("none").c_str(), XATTR_MODE_NATIVE, XATTR_MODE_NONE));
        EXPECT_TRUE(
            log.Has("[Sync_algo/3] Unable to read native extended attributes of " + dir.file("none") + " error 5"));
        // With both modes off there is nothing to read, and the call succeeds even right after a
        // failed one.
        EXPECT_EQ(0, set.Read(&logger, file.c_str(), XATTR_MODE_NONE, XATTR_MODE_NONE));
    }
    {
        // A set from a metafile holds no native keys: nothing is applied.
        LogCapture log;
        Sync_xattrs set = Make_set({{"user.a", "1"}});
        // Entries that yield nothing to apply are reported as a failure, not as a quiet success.
        EXPECT_EQ(SYNC_ERR_LOCAL_FS, set.WriteNative(&logger, file.c_str()));
        EXPECT_TRUE(log.Has("[Sync_algo/3] Failed to write native extended attributes for " + file + " err=2"));
    }
    {
        // Both modes: both writes happen, the metafile's result is the last.
        LogCapture log;
        Sync_xattrs set = Make_set({{"user.a", "1"}});
        // The return value hides the failed native write, so the log is the place where it shows.
        EXPECT_EQ(0, set.Write(&logger, file.c_str(), XATTR_MODE_NATIVE, XATTR_MODE_METAFILE));
        EXPECT_TRUE(Readable(file + ".tavela-meta"));
        EXPECT_TRUE(log.Has("[Sync_algo/3] Failed to write native attributes, error 45072"));
    }
    {
        // The folder no/dir was not created, so the companion file cannot be opened for writing.
        LogCapture log;
        Sync_xattrs set = Make_set({{"user.a", "1"}});
        EXPECT_EQ(SYNC_ERR_LOCAL_FS, set.WriteMetafile(&logger, dir.file("no/dir/f").c_str()));
        EXPECT_TRUE(log.Has("[Sync_algo/3] Failed to write metafile extended attributes for " + dir.file("no/dir/f") +
                            " err=2"));
    }
    {
        // A broken companion is a failure; the set stays empty.
        LogCapture log;
        // Replaces the good companion left by the block above. The temporary stream closes at the
        // end of the statement, so the bytes are in the file before it is read.
        std::ofstream(file + ".tavela-meta", std::ios::binary) << std::string("\x83\xEA\x00\x04", 4);
        Sync_xattrs set = Make_set({{"a", "1"}});
        EXPECT_EQ(SYNC_ERR_LOCAL_FS, set.ReadMetafile(&logger, file.c_str()));
        EXPECT_TRUE(set.Is_empty());
        EXPECT_TRUE(log.Has("[Sync_algo/3] Unable to read metafile extended attributes of " + file + " error 22"));
    }
}

TEST(SyncXattrs, Equality) {
    // At this length equal bytes are not enough: two sets compare equal when they share one table
    // and unequal when each has its own. A false from Equals therefore does not prove that the
    // contents differ.
    const std::string big(70000, 'q');
    Sync_xattrs a = Make_set({{"k", "v"}, {"j", ""}});
    Sync_xattrs shared = a;
    Sync_xattrs big1 = Make_set({{"k", big}});
    Sync_xattrs big_shared = big1;
    struct Case {
        const char* what;
        // The rows hold copies of the sets, and copies share their table, so the shared-table
        // cases stay shared inside the array.
        Sync_xattrs left, right;
        bool equal;
    };
    const Case cases[] = {
        {"shared table", a, shared, true},
        {"both without holder", Sync_xattrs(), Sync_xattrs(), true},
        {"no holder against an empty table", Sync_xattrs(), Make_set({}), true},
        {"no holder against entries", Sync_xattrs(), a, false},
        {"same entries, separate tables", a, Make_set({{"j", ""}, {"k", "v"}}), true},
        {"different value", a, Make_set({{"k", "w"}, {"j", ""}}), false},
        {"different key", a, Make_set({{"k", "v"}, {"i", ""}}), false},
        {"different count", a, Make_set({{"k", "v"}}), false},
        {"empty against a one-byte value", Make_set({{"k", ""}}), Make_set({{"k", std::string(1, '\0')}}), false},
        {"70,000-byte values in separate tables", big1, Make_set({{"k", big}}), false},
        {"70,000-byte values in one table", big1, big_shared, true},
    };
    // Each pair is compared both ways, so a check made from one side alone, such as looking up
    // just the left set's keys, would show.
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, c.left.Equals(c.right)) << c.what;
        EXPECT_EQ(c.equal, c.right.Equals(c.left)) << c.what << " (reversed)";
    }
}
