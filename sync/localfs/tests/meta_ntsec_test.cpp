// File security in metadata collections, over the platform's descriptor
// stand-in on real files: wide values, capture, the way through a companion
// file and back onto another file, applying only what a collection holds,
// the retry through a handle, and the rename that takes the new folder's
// inheritable rights. The calls the platform received are compared line by
// line through its recorder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "LogCapture.h"
#include "MetaTestSupport.h"
#include "NtsecFiles.h"
#include "plat_ntsec.h"
#include "sync_file_helpers.h"
#include "tvplatform/tv_path.h"

namespace {

// UTF-16LE bytes of an ASCII text with the terminator, as the values hold them.
std::string Wide(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

using ntsectest::Calls;
using ntsectest::Store;
using ntsectest::Stored;

class MetaNtsec : public ntsectest::Fixture {};

}  // namespace

TEST(MetaWide, TextsKeepTheirTerminator) {
    tv_meta_coll* coll = tv_meta_new();
    ASSERT_EQ(TV_OK, tv_meta_set_wide(coll, "w", u"a\u00e9"));
    ASSERT_EQ(TV_OK, tv_meta_set_wide(coll, "none", nullptr));
    ASSERT_EQ(TV_OK, tv_meta_set_wide(coll, "w", u"second"));  // the first stays
    EXPECT_EQ((std::map<std::string, std::string>{{"w", std::string("a\0\xe9\0\0\0", 6)}, {"none", ""}}),
              Entries(coll));
    tv_hash_destroy(coll);
}

TEST_F(MetaNtsec, CaptureHoldsTheDescriptorAndBothSids) {
    const std::string file = Make_file("f");
    Store(file, "O:BAG:SYD:PAI(A;OICI;FA;;;WD)");
    tv_meta_coll* coll = nullptr;
    ASSERT_EQ(TV_OK, tv_meta_ntfs_read(file.c_str(), nullptr, &coll));
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"acl.ntfs.full_security_info", Wide("O:S-1-5-32-544G:S-1-5-18D:PAI(A;OICI;FA;;;S-1-1-0)")},
                  {"acl.ntfs.owner_sid", Wide("S-1-5-32-544")},
                  {"acl.ntfs.group_sid", Wide("S-1-5-18")}}),
              Entries(coll));
    tv_hash_destroy(coll);
    EXPECT_EQ("get_named " + file + " parts=0x7\n", Calls());

    // Nothing stored: an empty text and empty SIDs.
    const std::string bare = Make_file("bare");
    ASSERT_EQ(TV_OK, tv_meta_ntfs_read(bare.c_str(), nullptr, &coll));
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"acl.ntfs.full_security_info", Wide("")}, {"acl.ntfs.owner_sid", ""}, {"acl.ntfs.group_sid", ""}}),
              Entries(coll));
    tv_hash_destroy(coll);
}

TEST_F(MetaNtsec, CaptureFailures) {
    struct Case {
        const char* what;
        std::string path;
        const char* fail_op;  // injected platform failure, or null
        tv_err_t rc;
        const char* line;
    };
    const std::string file = Make_file("f");
    const Case cases[] = {
        {"missing file", dir_.file("none"), nullptr, TV_EACCES, "Failed[w:2] to get security info"},
        {"refused read", file, "get_named", TV_EACCES, "Failed[w:5] to get security info"},
        {"refused text", file, "to_text", TV_EACCES, "Failed[w:5] to convert sec desc to str"},
        {"path too long", "/" + std::string(TV_PATH_MAX, 'p'), nullptr, TV_EINVAL, "to widen path"},
    };
    for (const Case& c : cases) {
        if (c.fail_op) plat_ntsec_fail_next(c.fail_op, PLAT_NTSEC_ACCESS_DENIED, 1);
        LogCapture log(1, 1);
        tv_meta_coll* coll = reinterpret_cast<tv_meta_coll*>(1);
        EXPECT_EQ(c.rc, tv_meta_ntfs_read(c.path.c_str(), nullptr, &coll)) << c.what;
        EXPECT_EQ(nullptr, coll) << c.what;
        EXPECT_TRUE(log.Has(c.line)) << c.what << ": " << log.Text();
    }
}

TEST_F(MetaNtsec, CapturedThroughACompanionFileOntoAnotherFile) {
    Make_dir("src");
    Make_dir("dst", "D:(A;OICI;FR;;;BU)");
    const std::string a = Make_file("src/a");
    const std::string b = Make_file("dst/b");
    Store(a, "O:S-1-5-21-7-8-9-1001G:BUD:AI(A;;FA;;;S-1-5-21-7-8-9-1001)(A;ID;FA;;;BA)");
    Store(b, "O:SYD:P(A;;FA;;;WD)");

    tv_meta_coll* coll = nullptr;
    ASSERT_EQ(TV_OK, tv_meta_ntfs_read(a.c_str(), nullptr, &coll));
    ASSERT_EQ(TV_OK, tv_meta_write_file(a.c_str(), nullptr, nullptr, coll));
    tv_hash_destroy(coll);
    ASSERT_EQ(TV_OK, tv_meta_read_file(a.c_str(), nullptr, nullptr, &coll));
    plat_ntsec_reset();
    ASSERT_EQ(TV_OK, tv_meta_ntfs_apply(b.c_str(), nullptr, coll));
    tv_hash_destroy(coll);

    // Owner and group as captured; the list unprotected, so the inherited
    // entry of the old folder gives way to the new folder's.
    EXPECT_EQ("O:S-1-5-21-7-8-9-1001G:S-1-5-32-545D:AI(A;;FA;;;S-1-5-21-7-8-9-1001)(A;ID;FR;;;S-1-5-32-545)",
              Stored(b));
    EXPECT_EQ("set_named " + b +
                  " parts=0x20000007 owner=S-1-5-21-7-8-9-1001 group=S-1-5-32-545"
                  " dacl=D:ARAI(A;;FA;;;S-1-5-21-7-8-9-1001)(A;ID;FA;;;S-1-5-32-544)\n",
              Calls());

    // A protected list is set as protected.
    const std::string c = Make_file("dst/c");
    tv_meta_coll* prot = tv_meta_new();
    EXPECT_EQ(0, tv_meta_set_wide(prot, "acl.ntfs.full_security_info", u"D:P(A;;FR;;;WD)"));
    ASSERT_EQ(TV_OK, tv_meta_ntfs_apply(c.c_str(), nullptr, prot));
    tv_hash_destroy(prot);
    EXPECT_EQ("D:P(A;;FR;;;S-1-1-0)", Stored(c));
}

TEST_F(MetaNtsec, OnlyWhatTheCollectionHoldsIsSet) {
    const std::string file = Make_file("f");
    Store(file, "O:BAG:BUD:P(A;;FA;;;WD)");
    tv_meta_coll* owner_only = tv_meta_new();
    EXPECT_EQ(0, tv_meta_set_wide(owner_only, "acl.ntfs.owner_sid", u"S-1-5-18"));
    ASSERT_EQ(TV_OK, tv_meta_ntfs_apply(file.c_str(), nullptr, owner_only));
    tv_hash_destroy(owner_only);
    EXPECT_EQ("set_named " + file + " parts=0x1 owner=S-1-5-18 group=- dacl=-\n", Calls());
    EXPECT_EQ("O:S-1-5-18G:S-1-5-32-545D:P(A;;FA;;;S-1-1-0)", Stored(file));

    // Empty SIDs and a descriptor text without a list obtain nothing: no call.
    plat_ntsec_reset();
    tv_meta_coll* empty = Make_coll({{"acl.ntfs.owner_sid", ""}, {"acl.ntfs.group_sid", ""}});
    EXPECT_EQ(0, tv_meta_set_wide(empty, "acl.ntfs.full_security_info", u"O:SY"));
    EXPECT_EQ(TV_OK, tv_meta_ntfs_apply(file.c_str(), nullptr, empty));
    tv_hash_destroy(empty);
    EXPECT_EQ("", Calls());

    // None of the three keys.
    LogCapture log(1, 1);
    tv_meta_coll* other = Make_coll({{"user.x", "1"}});
    EXPECT_EQ(TV_ENOENT, tv_meta_ntfs_apply(file.c_str(), nullptr, other));
    tv_hash_destroy(other);
    EXPECT_TRUE(log.Has("None can be found of the security info components"));
}

TEST_F(MetaNtsec, MalformedValuesAreRefused) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> values;
        tv_err_t rc;
        const char* stored;  // the file's attribute afterwards ("O:SY": untouched)
    };
    const std::string bad_owner = "S-1-x";
    const Case cases[] = {
        {"descriptor outside the grammar",
         {{"acl.ntfs.full_security_info", Wide("D:(Q;;FA;;;WD)")}},
         TV_EACCES,
         "O:SY"},
        {"odd length", {{"acl.ntfs.full_security_info", std::string("D\0:", 3)}}, TV_EACCES, "O:SY"},
        {"no terminator", {{"acl.ntfs.owner_sid", std::string("S\0-\0", 4)}}, TV_EACCES, "O:SY"},
        {"terminator inside", {{"acl.ntfs.owner_sid", Wide(std::string("BA\0SY", 5))}}, TV_EACCES, "O:SY"},
        {"broken surrogate", {{"acl.ntfs.owner_sid", std::string("\x00\xd8\0\0", 4)}}, TV_EACCES, "O:SY"},
        {"bad owner only", {{"acl.ntfs.owner_sid", Wide(bad_owner)}}, TV_EACCES, "O:SY"},
        // What could be obtained is set: the list, not the bad group.
        {"bad group beside a list",
         {{"acl.ntfs.full_security_info", Wide("D:P(A;;FR;;;WD)")}, {"acl.ntfs.group_sid", Wide("nope")}},
         TV_OK,
         "O:S-1-5-18D:P(A;;FR;;;S-1-1-0)"},
    };
    for (const Case& c : cases) {
        const std::string file = Make_file("f");
        Store(file, "O:SY");
        tv_meta_coll* coll = tv_meta_new();
        for (const auto& [key, value] : c.values) {
            tv_meta_value v{static_cast<uint32_t>(value.size()),
                            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()))};
            EXPECT_EQ(0, tv_meta_set(coll, key.c_str(), &v));
        }
        EXPECT_EQ(c.rc, tv_meta_ntfs_apply(file.c_str(), nullptr, coll)) << c.what;
        EXPECT_EQ(c.stored, Stored(file)) << c.what;
        tv_hash_destroy(coll);
    }
}

TEST_F(MetaNtsec, RefusedByNameIsRetriedThroughAHandle) {
    const std::string file = Make_file("f");
    tv_meta_coll* coll = tv_meta_new();
    EXPECT_EQ(0, tv_meta_set_wide(coll, "acl.ntfs.group_sid", u"BU"));
    plat_ntsec_fail_next("set_named", PLAT_NTSEC_ACCESS_DENIED, 1);
    ASSERT_EQ(TV_OK, tv_meta_ntfs_apply(file.c_str(), nullptr, coll));
    EXPECT_EQ("set_named " + file + " parts=0x2 owner=- group=S-1-5-32-545 dacl=-\n" + "set_handle " + file +
                  " parts=0x2 owner=- group=S-1-5-32-545 dacl=-\n",
              Calls());
    EXPECT_EQ("G:S-1-5-32-545", Stored(file));

    // Any other refusal is not retried; both refused: TV_EACCES.
    plat_ntsec_reset();
    plat_ntsec_fail_next("set_named", PLAT_NTSEC_DISK_FULL, 1);
    EXPECT_EQ(TV_EACCES, tv_meta_ntfs_apply(file.c_str(), nullptr, coll));
    EXPECT_EQ(std::string::npos, Calls().find("set_handle"));
    plat_ntsec_fail_next("set_named", PLAT_NTSEC_ACCESS_DENIED, 1);
    plat_ntsec_fail_next("set_handle", PLAT_NTSEC_ACCESS_DENIED, 1);
    LogCapture log(1, 1);
    EXPECT_EQ(TV_EACCES, tv_meta_ntfs_apply(file.c_str(), nullptr, coll));
    EXPECT_TRUE(log.Has("Failed[w:5] to set security info"));
    tv_hash_destroy(coll);
}

TEST_F(MetaNtsec, RenameTakesTheNewFoldersInheritableRights) {
    Make_dir("a", "D:(A;OICI;FA;;;BA)");
    Make_dir("b", "D:(A;OICI;FR;;;BU)(A;CI;FA;;;SY)");
    const std::string from = Make_file("a/f");
    const std::string to = Make_file("b/f");  // replaced
    Store(from, "O:SYD:AI(A;;FA;;;WD)(A;ID;FA;;;S-1-5-32-544)");

    ASSERT_EQ(TV_OK, tv_file_rename_inherit_acl(from.c_str(), to.c_str()));
    EXPECT_FALSE(std::ifstream(from).good());
    EXPECT_EQ("set_named " + to + " parts=0x20000004 owner=- group=- dacl=D:ARAI(A;ID;FA;;;S-1-3-0)\n", Calls());
    // The owner stays; the list now holds what the new folder passes to files.
    EXPECT_EQ("O:S-1-5-18D:AI(A;ID;FR;;;S-1-5-32-545)", Stored(to));

    // A folder moved takes the container entries too.
    const std::string sub = Make_dir("a/sub");
    ASSERT_EQ(TV_OK, tv_file_rename_inherit_acl(sub.c_str(), dir_.file("b/sub").c_str()));
    EXPECT_EQ("D:AI(A;OICIID;FR;;;S-1-5-32-545)(A;CIID;FA;;;S-1-5-18)", Stored(dir_.file("b/sub")));
}

// A file of ours renamed into place takes the same list as any moved file,
// set in the same one call; a failed rename sets nothing.
TEST_F(MetaNtsec, OwnFileRenameTakesTheSameRightsWithoutALookFirst) {
    Make_dir("b", "D:(A;OICI;FR;;;BU)(A;CI;FA;;;SY)");
    const std::string any = Make_file("any");
    const std::string own = Make_file("own");
    Store(own, "O:SYD:AI(A;;FA;;;WD)");
    Store(any, "O:SYD:AI(A;;FA;;;WD)");
    ASSERT_EQ(TV_OK, tv_file_rename_inherit_acl(any.c_str(), dir_.file("b/any").c_str()));
    const std::string any_calls = Calls();
    plat_ntsec_reset();
    ASSERT_EQ(TV_OK, tv_file_rename_own_file_inherit_acl(own.c_str(), dir_.file("b/own").c_str()));
    EXPECT_EQ(any_calls.substr(any_calls.find(" parts=")), Calls().substr(Calls().find(" parts=")));
    EXPECT_EQ(Stored(dir_.file("b/any")), Stored(dir_.file("b/own")));
    EXPECT_EQ("O:S-1-5-18D:AI(A;ID;FR;;;S-1-5-32-545)", Stored(dir_.file("b/own")));

    plat_ntsec_reset();
    EXPECT_EQ(TV_ENOENT, tv_file_rename_own_file_inherit_acl(dir_.file("none").c_str(), dir_.file("b/x").c_str()));
    EXPECT_EQ("", Calls());
}

TEST_F(MetaNtsec, RenameEdges) {
    Make_dir("b", "D:(A;OICI;FR;;;BU)");
    // A failed rename is returned and nothing is set.
    EXPECT_EQ(TV_ENOENT, tv_file_rename_inherit_acl(dir_.file("none").c_str(), dir_.file("b/x").c_str()));
    EXPECT_EQ("", Calls());

    // A link is moved as itself; its target keeps what it had.
    const std::string target = Make_file("target");
    ASSERT_EQ(0, symlink(target.c_str(), dir_.file("link").c_str()));
    ASSERT_EQ(TV_OK, tv_file_rename_inherit_acl(dir_.file("link").c_str(), dir_.file("b/link").c_str()));
    struct stat st {};
    ASSERT_EQ(0, lstat(dir_.file("b/link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("<none>", Stored(target));
    EXPECT_EQ("", Calls());

    // The platform refusing the rights: the move stands, the refusal is told.
    const std::string f = Make_file("f");
    plat_ntsec_fail_next("set_named", PLAT_NTSEC_ACCESS_DENIED, 1);
    plat_ntsec_fail_next("set_handle", PLAT_NTSEC_ACCESS_DENIED, 1);
    EXPECT_EQ(TV_EACCES, tv_file_rename_inherit_acl(f.c_str(), dir_.file("b/f").c_str()));
    EXPECT_TRUE(std::ifstream(dir_.file("b/f")).good());
}

TEST_F(MetaNtsec, RenameTakesTheFoldersListAsItIsAtThatMove) {
    // The folder's list changes between two moves into it, back again, and
    // another folder holds the same text: each move takes what its folder
    // holds at that moment.
    const std::string b = Make_dir("b", "D:(A;OICI;FR;;;BU)");
    Make_dir("c", "D:(A;OICI;FR;;;BU)");
    const struct {
        const char* name;
        const char* folder_list;  // stored on b before the move, or null
        const char* to;
        const char* expected;
    } cases[] = {
        {"f1", nullptr, "b/f1", "D:AI(A;ID;FR;;;S-1-5-32-545)"},
        {"f2", "D:(A;OI;FA;;;SY)", "b/f2", "D:AI(A;ID;FA;;;S-1-5-18)"},
        {"f3", "", "b/f3", "D:AI"},
        {"f4", "D:(A;OICI;FR;;;BU)", "b/f4", "D:AI(A;ID;FR;;;S-1-5-32-545)"},
        {"f5", "D:(A;CI;FA;;;SY)", "c/f5", "D:AI(A;ID;FR;;;S-1-5-32-545)"},
        {"f6", nullptr, "b/f6", "D:AI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder_list) Store(b, c.folder_list);
        const std::string from = Make_file(c.name);
        ASSERT_EQ(TV_OK, tv_file_rename_inherit_acl(from.c_str(), dir_.file(c.to).c_str()));
        EXPECT_EQ(c.expected, Stored(dir_.file(c.to)));
    }
}
