// The file security stand-in on real files in a temporary folder: the text
// grammar as a table of accepted and refused texts, descriptors kept in the
// extended attribute and nowhere else (the POSIX mode stays as it was),
// inheritance from the parent folder, links, the recorder and injected
// failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "NtsecFiles.h"
#include "plat_ntsec.h"

namespace {

// Asking for a part means supplying it: ReadAndSetFailures shows a requested owner or DACL passed
// as null being refused, so a set with this mask has to bring a value for the parts it names.
const unsigned kAll = PLAT_NTSEC_OWNER | PLAT_NTSEC_GROUP | PLAT_NTSEC_DACL;

// plat_ntsec_to_text allocates the string and the caller releases it with free. An empty
// descriptor also renders as "", so the status check is what tells a failed conversion from an
// empty result.
std::string Text(const plat_ntsec_desc* d, unsigned parts = kAll) {
    char* t = nullptr;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and does
    // not compile in a function returning a string.
    EXPECT_EQ(PLAT_NTSEC_OK, plat_ntsec_to_text(d, parts, &t));
    std::string out = t ? t : "";
    free(t);
    return out;
}

using ntsectest::Calls;
using ntsectest::Store;
using ntsectest::Stored;

class Ntsec : public ntsectest::Fixture {};

}  // namespace

TEST(NtsecText, AcceptedTextsAndTheirCanonicalForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    // SID aliases expand, parts come out in the order O, G, D and flags are reordered, but the
    // rights field keeps its spelling. So "G:BUO:SYD:(A;;2032127;;;CO)" puts O:S-1-5-18 ahead of
    // G:S-1-5-32-545, while 2032127 stays decimal although it equals 0x1f01ff.
    const Case cases[] = {
        {"", ""},
        {"O:BAG:SY", "O:S-1-5-32-544G:S-1-5-18"},
        {"O:S-1-5-21-1-2-3-1001", "O:S-1-5-21-1-2-3-1001"},
        {"O:S-1-5-021", "O:S-1-5-21"},  // leading zeros fold
        {"D:", "D:"},
        {"D:PAI(A;OICI;FA;;;BA)(D;;0x1f01ff;;;WD)", "D:PAI(A;OICI;FA;;;S-1-5-32-544)(D;;0x1f01ff;;;S-1-1-0)"},
        {"D:AI(A;ID;FA;;;S-1-3-0)", "D:AI(A;ID;FA;;;S-1-3-0)"},
        {"D:ARAI(A;CIOI;FRFX;;;AU)", "D:ARAI(A;OICI;FRFX;;;S-1-5-11)"},  // flags in one order
        {"G:BUO:SYD:(A;;2032127;;;CO)", "O:S-1-5-18G:S-1-5-32-545D:(A;;2032127;;;S-1-3-0)"},
        {"D:(OA;;CR;01234567-89ab-cdef-0123-456789abcdef;;WD)",
         "D:(OA;;CR;01234567-89ab-cdef-0123-456789abcdef;;S-1-1-0)"},
    };
    for (const Case& c : cases) {
        plat_ntsec_desc* d = nullptr;
        // Fatal on purpose: without a descriptor the conversion below has nothing to work on.
        ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_from_text(c.in, &d)) << c.in;
        EXPECT_EQ(c.out, Text(d)) << c.in;
        plat_ntsec_free(d);
    }
}

TEST(NtsecText, RefusedTexts) {
    struct Case {
        const char* in;
        unsigned long code;
    };
    // The code tells which layer refused the text: an unknown or repeated part or a bad list flag
    // gives SECURITY_DESCR, a bad SID gives SID even inside an entry, and other entry faults give
    // ACL. Several rows sit one past a limit: 4294967296 is 2^32 for a sub-authority,
    // 281474976710656 is 2^48 for the authority, and the long SID has 16 sub-authorities where 15
    // are allowed.
    const Case cases[] = {
        {"X:BA", PLAT_NTSEC_INVALID_SECURITY_DESCR},
        {"O:BAO:SY", PLAT_NTSEC_INVALID_SECURITY_DESCR},  // a part twice
        {"S:(AU;SA;FA;;;WD)", PLAT_NTSEC_INVALID_SECURITY_DESCR},
        {"D:PP", PLAT_NTSEC_INVALID_SECURITY_DESCR},
        {"O:", PLAT_NTSEC_INVALID_SID},
        {"O:ZZ", PLAT_NTSEC_INVALID_SID},
        {"O:S-2-5-18", PLAT_NTSEC_INVALID_SID},
        {"O:S-1-5-4294967296", PLAT_NTSEC_INVALID_SID},
        {"O:S-1-281474976710656", PLAT_NTSEC_INVALID_SID},
        {"O:S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", PLAT_NTSEC_INVALID_SID},
        {"D:(A;;FA;;;XX)", PLAT_NTSEC_INVALID_SID},
        {"D:(Q;;FA;;;WD)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;OIOI;FA;;;WD)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;XY;FA;;;WD)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;;ZZ;;;WD)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;;FAFA;;;WD)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;;0x1ffffffff;;;WD)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;;;;;WD)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;;FA;01234567-89ab-cdef-0123-456789abcdef;;WD)", PLAT_NTSEC_INVALID_ACL},  // guid on A
        {"D:(OA;;FA;nope;;WD)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;;FA;;;WD", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;;FA;;;WD;x)", PLAT_NTSEC_INVALID_ACL},
        {"D:(A;;FA", PLAT_NTSEC_INVALID_ACL},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy so that the null check below proves the parser clears the
        // pointer on refusal. It must not be dereferenced or freed.
        plat_ntsec_desc* d = reinterpret_cast<plat_ntsec_desc*>(1);
        EXPECT_EQ(c.code, plat_ntsec_from_text(c.in, &d)) << c.in;
        EXPECT_EQ(nullptr, d) << c.in;
    }
    plat_ntsec_desc* d = nullptr;
    EXPECT_EQ(PLAT_NTSEC_INVALID_SECURITY_DESCR,
              plat_ntsec_from_text(("O:SYD:" + std::string(PLAT_NTSEC_TEXT_MAX, 'P')).c_str(), &d));

    // The whole text has to be a SID, so a trailing "x" is refused. "S-1-5-32-544" needs 13 bytes
    // with its terminator, and a size of 5 gives an error instead of a shortened SID.
    char sid[PLAT_NTSEC_SID_MAX];
    EXPECT_EQ(PLAT_NTSEC_OK, plat_ntsec_sid_parse("CO", sid, sizeof sid));
    EXPECT_STREQ("S-1-3-0", sid);
    EXPECT_EQ(PLAT_NTSEC_INVALID_SID, plat_ntsec_sid_parse("S-1-5-18x", sid, sizeof sid));
    EXPECT_EQ(PLAT_NTSEC_INVALID_PARAMETER, plat_ntsec_sid_parse("S-1-5-32-544", sid, 5));
}

TEST_F(Ntsec, KeptInTheAttributeOnlyAndReadBackByParts) {
    const std::string file = Make_file("f");
    // Sets an exact mode whatever the umask, for the comparison after the descriptor is stored.
    ASSERT_EQ(0, chmod(file.c_str(), 0640));

    plat_ntsec_desc* d = nullptr;
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_get_named(file.c_str(), kAll, &d));
    EXPECT_EQ("", Text(d));  // nothing stored: the empty descriptor
    EXPECT_EQ(nullptr, plat_ntsec_owner(d));
    plat_ntsec_free(d);

    plat_ntsec_desc* dacl = nullptr;
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_from_text("D:P(D;;FA;;;WD)", &dacl));
    // Owner and group are passed as SID text, alias or full form, while the list travels inside a
    // descriptor. That descriptor can be freed before the stored text is read back.
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_set_named(file.c_str(), kAll, "BA", "S-1-5-18", dacl));
    plat_ntsec_free(dacl);
    EXPECT_EQ("O:S-1-5-32-544G:S-1-5-18D:P(D;;FA;;;S-1-1-0)", Stored(file));

    // A deny-everyone list changes nothing the system enforces.
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    EXPECT_EQ(getuid(), st.st_uid);
    std::ifstream in(file);
    EXPECT_TRUE(in.good());

    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_get_named(file.c_str(), PLAT_NTSEC_GROUP, &d));
    // Text asks for all three parts here, so the missing owner and list show that the read itself
    // left them out.
    EXPECT_EQ("G:S-1-5-18", Text(d));
    plat_ntsec_free(d);

    // Only the owner changes when only the owner is set.
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_set_named(file.c_str(), PLAT_NTSEC_OWNER, "SY", nullptr, nullptr));
    // The new owner is merged into the stored text: the group and the protected list from the
    // earlier set survive.
    EXPECT_EQ("O:S-1-5-18G:S-1-5-18D:P(D;;FA;;;S-1-1-0)", Stored(file));
}

TEST_F(Ntsec, ALongStoredListIsReadWhole) {
    // Longer than the first read's buffer, so the text is read again whole.
    std::string text = "O:S-1-5-18G:S-1-5-18D:P";
    // Each entry is 29 characters, so 60 of them plus the 23-character prefix make 1763. The SIDs
    // are already in full form, which lets the text compare equal without rewriting.
    for (int i = 0; i < 60; ++i) text += "(A;;FA;;;S-1-5-21-1-2-3-" + std::to_string(1000 + i) + ")";
    ASSERT_GT(text.size(), 1500u);
    const std::string file = Make_file("f");
    Store(file, text);

    plat_ntsec_desc* d = nullptr;
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_get_named(file.c_str(), kAll, &d));
    EXPECT_EQ(text, Text(d));
    plat_ntsec_free(d);
}

TEST_F(Ntsec, ReadAndSetFailures) {
    const std::string file = Make_file("f");
    plat_ntsec_desc* d = nullptr;
    EXPECT_EQ(PLAT_NTSEC_FILE_NOT_FOUND, plat_ntsec_get_named(dir_.file("none").c_str(), kAll, &d));
    // The parent here is a regular file, not a folder, hence a different code from a missing name
    // in an existing folder.
    EXPECT_EQ(PLAT_NTSEC_PATH_NOT_FOUND, plat_ntsec_get_named((file + "/below").c_str(), kAll, &d));
    // Store takes text the parser refuses, which is how a damaged attribute is set up.
    Store(file, "O:nonsense");
    EXPECT_EQ(PLAT_NTSEC_INVALID_SID, plat_ntsec_get_named(file.c_str(), kAll, &d));
    EXPECT_EQ(nullptr, d);

    EXPECT_EQ(PLAT_NTSEC_INVALID_PARAMETER,
              plat_ntsec_set_named(file.c_str(), PLAT_NTSEC_OWNER, nullptr, nullptr, nullptr));
    EXPECT_EQ(PLAT_NTSEC_INVALID_PARAMETER,
              plat_ntsec_set_named(file.c_str(), PLAT_NTSEC_DACL, nullptr, nullptr, nullptr));
    EXPECT_EQ(PLAT_NTSEC_INVALID_SID, plat_ntsec_set_named(file.c_str(), PLAT_NTSEC_OWNER, "S-1", nullptr, nullptr));
    EXPECT_EQ("O:nonsense", Stored(file));  // a refused set writes nothing
}

TEST_F(Ntsec, UnprotectedListsTakeTheParentsInheritableEntries) {
    ASSERT_EQ(0, mkdir(dir_.file("p").c_str(), 0755));
    // One entry for each inheritance case: files and folders, folders only, files only, files
    // without passing further down, and no inheritance.
    Store(dir_.file("p"), "O:BAD:(A;OICI;FA;;;BA)(A;CI;FR;;;BU)(A;OI;FW;;;AU)(A;OINP;FX;;;SY)(A;;FA;;;WD)");
    const std::string file = Make_file("p/f");
    ASSERT_EQ(0, mkdir(dir_.file("p/sub").c_str(), 0755));

    plat_ntsec_desc* dacl = nullptr;
    // One explicit entry and one already marked inherited (ID), to see which survives. The same
    // descriptor serves three sets, so it is freed after the last.
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_from_text("D:(A;;FR;;;CO)(A;ID;FA;;;S-1-5-99)", &dacl));
    const unsigned open = PLAT_NTSEC_DACL | PLAT_NTSEC_UNPROTECTED_DACL;
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_set_named(file.c_str(), open, nullptr, nullptr, dacl));
    // The caller's own entry stays, its inherited one is replaced by the
    // parent's object-inherit entries.
    EXPECT_EQ("D:AI(A;;FR;;;S-1-3-0)(A;ID;FA;;;S-1-5-32-544)(A;ID;FW;;;S-1-5-11)(A;ID;FX;;;S-1-5-18)", Stored(file));

    // For a folder, the OI entry is kept as inherit-only (OIIOID) so it can reach files below, the
    // CI entry now applies, and the OINP entry is dropped because NP stops it going further.
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_set_named(dir_.file("p/sub").c_str(), open, nullptr, nullptr, dacl));
    EXPECT_EQ(
        "D:AI(A;;FR;;;S-1-3-0)(A;OICIID;FA;;;S-1-5-32-544)(A;CIID;FR;;;S-1-5-32-545)"
        "(A;OIIOID;FW;;;S-1-5-11)",
        Stored(dir_.file("p/sub")));

    ASSERT_EQ(PLAT_NTSEC_OK,
              plat_ntsec_set_named(file.c_str(), PLAT_NTSEC_DACL | PLAT_NTSEC_PROTECTED_DACL, nullptr, nullptr, dacl));
    // Protection drops the caller's ID entry as well as the parent's, leaving the explicit one.
    EXPECT_EQ("D:P(A;;FR;;;S-1-3-0)", Stored(file));
    plat_ntsec_free(dacl);
}

TEST_F(Ntsec, LinksAreNotFollowedWhenSetting) {
    const std::string target = Make_file("target");
    const std::string link = dir_.file("link");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    // The set is refused outright instead of being redirected, and the target stays without a
    // descriptor.
    EXPECT_EQ(PLAT_NTSEC_ACCESS_DENIED, plat_ntsec_set_named(link.c_str(), PLAT_NTSEC_OWNER, "SY", nullptr, nullptr));
    EXPECT_EQ("<none>", Stored(target));
    // Reading follows, as a descriptor read by name does.
    Store(target, "O:SY");
    plat_ntsec_desc* d = nullptr;
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_get_named(link.c_str(), kAll, &d));
    EXPECT_EQ("O:S-1-5-18", Text(d));
    plat_ntsec_free(d);
}

TEST_F(Ntsec, RecorderAndInjectedFailures) {
    const std::string file = Make_file("f");
    plat_ntsec_fail_next("set_named", PLAT_NTSEC_ACCESS_DENIED, 1);
    // The injected failure comes before any write, yet the call still appears in the record
    // checked below.
    EXPECT_EQ(PLAT_NTSEC_ACCESS_DENIED, plat_ntsec_set_named(file.c_str(), PLAT_NTSEC_OWNER, "SY", nullptr, nullptr));
    EXPECT_EQ("<none>", Stored(file));
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PLAT_NTSEC_OK, plat_ntsec_set_handle(fd, PLAT_NTSEC_OWNER, "SY", nullptr, nullptr));
    close(fd);
    EXPECT_EQ("O:S-1-5-18", Stored(file));
    plat_ntsec_desc* d = nullptr;
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_get_named(file.c_str(), PLAT_NTSEC_OWNER, &d));
    plat_ntsec_free(d);
    // Calls are recorded in order, with arguments as passed: "SY" is not expanded and null shows
    // as "-". The handle call is listed under the file's path although it was given a descriptor
    // number.
    EXPECT_EQ("set_named " + file + " parts=0x1 owner=SY group=- dacl=-\n" + "set_handle " + file +
                  " parts=0x1 owner=SY group=- dacl=-\n" + "get_named " + file + " parts=0x1\n",
              Calls());

    // With a count of 1, one from_text call fails and the next identical one succeeds.
    plat_ntsec_fail_next("from_text", PLAT_NTSEC_NOT_ENOUGH_MEMORY, 1);
    EXPECT_EQ(PLAT_NTSEC_NOT_ENOUGH_MEMORY, plat_ntsec_from_text("O:SY", &d));
    ASSERT_EQ(PLAT_NTSEC_OK, plat_ntsec_from_text("O:SY", &d));
    plat_ntsec_free(d);
}
