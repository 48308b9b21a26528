// Value records and printers: the texts of every enumeration (with their
// fallbacks), the record printers, and the sharing of attribute tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "sync_types.h"

namespace {

using Printer = std::function<std::ostream&(std::ostream&, int32_t)>;

// Checks the text the printers write, the conversions between numbers and attribute texts, and the
// sharing of one attribute table between records. Print runs a printer on a fresh stream, so a
// table of cases can hold different printers of one shape. Table_with_one_entry makes a hash table
// whose ownership passes to Xattrs_ref::Adopt; the last test then follows the share count as
// records holding it are copied, assigned, deleted and released.
std::string Print(const Printer& printer, int32_t value) {
    std::ostringstream out;
    printer(out, value);
    return out.str();
}

// A table of one entry, owned by the caller until adopted.
tv_hash* Table_with_one_entry() {
    // The compare function returns zero for equal texts, so a lookup finds the entry even when the
    // key is another pointer.
    tv_hash* table = tv_hash_create(
        10, [](const void* k) { return tv_hash_string(static_cast<const char*>(k)); },
        [](const void* a, const void* b) {
            return std::string(static_cast<const char*>(a)).compare(static_cast<const char*>(b));
        },
        nullptr, nullptr, nullptr, nullptr);
    // Static, so the pointers given to the table stay valid after this function returns.
    static const char key[] = "user.a";
    static const char value[] = "xy";
    tv_hash_add(table, key, value, nullptr);
    return table;
}

}  // namespace

TEST(SyncTypes, EnumerationNames) {
    struct Case {
        const char* what;
        Printer printer;
        int32_t value;
        const char* text;
    };
    const Case cases[] = {
        {"state", Print_sync_state, 0, "SS_NIL"},
        {"state", Print_sync_state, 19, "SS_SYNCD"},
        {"state", Print_sync_state, 24, "SS_HALF_CONFLICT"},
        {"state low 8 bits", Print_sync_state, 256, "SS_NIL"},
        {"state low 8 bits", Print_sync_state, 256 + 13, "W_CSUM"},
        {"state", Print_sync_state, 25, "Unknown"},
        {"state", Print_sync_state, -1, "Unknown"},
        {"change", Print_change_type, 1, "C_CREATE"},
        {"change", Print_change_type, 6, "C_METACHANGE"},
        {"change", Print_change_type, 0, "Unknown change type"},
        {"change", Print_change_type, 7, "Unknown change type"},
        {"sessctrl", Print_sessctrl_kind, 3, "SESSCTRL_SYNC_DONE"},
        {"sessctrl", Print_sessctrl_kind, 7, "7???"},
        {"sessctrl", Print_sessctrl_kind, -1, "4294967295???"},
        {"place", Event_item_place_name, 1, "EVI_CANDIDATE"},
        {"place", Event_item_place_name, 7, "EVI_INQ"},
        {"place without name", Event_item_place_name, 8, "Unknown"},
        {"place", Event_item_place_name, 9, "EVI_POSTPONE"},
        {"place", Event_item_place_name, 10, "Unknown"},
        {"file type", Print_file_type, 1, "FT_DIR"},
        {"file type", Print_file_type, 5, "FT_NIL"},
        {"file type", Print_file_type, 9, "9???"},
        {"file type", Print_file_type, 0, "0???"},
        {"flag", Print_smsg_flag, 1, "SMSG_FLAG_CREATE"},
        {"flag", Print_smsg_flag, 11, "SMSG_FLAG_NOP"},
        {"flag", Print_smsg_flag, 12, "12???"},
        {"type", Print_smsg_type, 1, "SMSG_SETUP_REQ"},
        {"type", Print_smsg_type, 11, "SMSG_CTRL_MSG"},
        {"type", Print_smsg_type, 0, "0???"},
        {"condition", Print_session_condition, 0, "idle"},
        {"condition", Print_session_condition, 4, "stopped"},
        {"condition", Print_session_condition, 5, "unknown condition"},
        {"condition", Print_session_condition, -1, "unknown condition"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, Print(c.printer, c.value)) << c.what << " " << c.value;
    // One shared text per condition.
    EXPECT_EQ(&Session_condition_name(2), &Session_condition_name(2));
    EXPECT_EQ("running", Session_condition_name(2));
}

TEST(SyncTypes, RecordPrinters) {
    std::ostringstream meta;
    Print_meta(meta, Sync_meta());
    EXPECT_EQ("[FT_ABSENT,0,(),'',uid(0),gid(0),mtime(0),atime(0),ctime(0)]", meta.str());

    std::ostringstream content;
    Print_content(content, Sync_content(10, "abc", 5, 7));
    EXPECT_EQ("[10,'abc',5,7]", content.str());

    Sync_meta_content mc;
    // The values sit at the limits to show signedness: a gid of 4294967295 must not print as -1,
    // and an mtime of -1 must keep its sign.
    mc.meta = Sync_meta(FT_FILE, 4, "a/b", 420u, Xattrs_ref(), 1000, 4294967295u, -1, 2, 3);
    mc.content = Sync_content(18446744073709551615ull, "", -5, 0);
    std::ostringstream both;
    Print_meta_content(both, mc);
    EXPECT_EQ(
        "[[FT_FILE,4,(a/b),'420',uid(1000),gid(4294967295),mtime(-1),atime(2),ctime(3)]"
        "[18446744073709551615,'',-5,0]]",
        both.str());
}

TEST(SyncTypes, ModeAndConversions) {
    // Zero becomes an empty text, not "0", and Str_to_int reads an empty text as zero, so a mode
    // of 0 survives the trip through attrs.
    EXPECT_EQ("", Uint_to_string(0));
    EXPECT_EQ("4294967295", Uint_to_string(4294967295u));
    const Sync_meta zero(FT_FILE, 1, "f", 0u, Xattrs_ref(), 0, 0, 0, 0, 0);
    EXPECT_EQ("", zero.attrs);
    EXPECT_EQ(0, zero.Mode());
    const Sync_meta rw(FT_FILE, 1, "f", 33188u, Xattrs_ref(), 0, 0, 0, 0, 0);
    EXPECT_EQ("33188", rw.attrs);
    EXPECT_EQ(33188, rw.Mode());
    EXPECT_EQ(0, Str_to_int(""));
    // Reading stops at the first character that is not part of the number.
    EXPECT_EQ(-12, Str_to_int("-12x"));
    EXPECT_EQ(FT_DIR, File_type_from_kind(1));
    EXPECT_EQ(FT_FILE, File_type_from_kind(0));
    EXPECT_EQ(FT_FILE, File_type_from_kind(2));
    const Sync_meta shorter(FT_DIR, 9, "d");
    EXPECT_EQ(FT_DIR, shorter.type);
    EXPECT_EQ(9u, shorter.parentrid);
    EXPECT_EQ("", shorter.attrs);
}

TEST(SyncTypes, CopiedMetaSharesItsAttributeTable) {
    // On the heap so it can be deleted midway, while copies still use the table.
    Sync_meta* first = new Sync_meta(FT_FILE, 1, "f", "420", Xattrs_ref::Adopt(Table_with_one_entry()));
    ASSERT_NE(nullptr, first->xattrs.Table());
    EXPECT_EQ(1, first->xattrs.Share_count());

    Sync_meta copy(*first);
    EXPECT_EQ(first->xattrs.Holder(), copy.xattrs.Holder());
    EXPECT_EQ(2, copy.xattrs.Share_count());

    Sync_meta assigned;
    assigned = copy;
    EXPECT_EQ(3, copy.xattrs.Share_count());
    // The reference makes this an assignment of a record to itself, which must neither add nor
    // lose a share.
    Sync_meta& same = assigned;
    assigned = same;  // assigning the same holder changes nothing
    EXPECT_EQ(3, copy.xattrs.Share_count());

    // The table must outlive the record that adopted it: the count falls from 3 to 2, and the
    // entry can still be read through copy.
    delete first;
    EXPECT_EQ(2, copy.xattrs.Share_count());
    ASSERT_NE(nullptr, copy.xattrs.Table());
    EXPECT_EQ(1u, tv_hash_count(copy.xattrs.Table()));
    EXPECT_STREQ("xy", static_cast<const char*>(tv_hash_get(copy.xattrs.Table(), "user.a")));

    // Release gives up this record's share alone and clears its holder; copy is left as the last
    // one, with a count of 1.
    assigned.xattrs.Release();
    EXPECT_EQ(nullptr, assigned.xattrs.Holder());
    EXPECT_EQ(1, copy.xattrs.Share_count());
}
