// The hidden-name patterns at their edges (byte-exact, case-sensitive,
// names against whole paths), and the checked integer and index helpers
// with their fixed texts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CheckedConversions.h"
#include "PatternHiddenFileFilter.h"

using namespace Tavela::FileSystem;

// The beginnings are compared with the start of the given text, slashes included: "/docs/._x"
// stays visible because it starts with "/", while "._docs/file" is hidden. A caller that wants
// those patterns to apply to a file has to pass its name and not its path.
TEST(HiddenNames, PatternsAtTheirEdges) {
    struct Case {
        std::string text;
        bool hidden;
    };
    const std::vector<Case> cases = {
        // whole names
        {".", true},
        {"..", true},
        {"...", false},
        {"", false},
        // beginnings
        {"._report.doc", true},
        {"._", true},
        {"a._b", false},
        {"~$budget.xlsx", true},
        {"budget~$.xlsx", false},
        {".DS_Store", true},
        {".DS_Store_backup", true},
        {".DS_Stor", false},
        {".ds_store", false},
        {".fuse_hidden000012", true},
        {"x.fuse_hidden", false},
        // anywhere
        {".sb-1234", true},
        {"doc.sb-abc.txt", true},
        {"doc.SB-abc.txt", false},
        {"docsb-abc", false},
        // endings
        {"movie.mp4.partial", true},
        {"movie.mp4.partial.txt", false},
        {"movie.PARTIAL", false},
        {"data.tavx", true},
        {"data.tavx2", false},
        {"data.tavela-ckpt", true},
        {".tavela-ckpt", true},
        {"data.tavela-ckpt.bak", false},
        // whole paths: only "contains" and "ends with" look past the first part
        {"docs/.DS_Store", false},
        {"/docs/.DS_Store", false},
        {"/docs/._x", false},
        {"/docs/a.sb-1/file", true},
        {"/docs/file.partial", true},
        {"._docs/file", true},
        {"/Acme/Reports", false},
    };
    PatternHiddenFileFilter filter;
    // Calls go through the interface, so the table also checks that the filter overrides isHidden.
    const IHiddenFileFilter& asInterface = filter;
    for (const auto& c : cases) EXPECT_EQ(c.hidden, asInterface.isHidden(c.text)) << "[" << c.text << "]";
}

TEST(CheckedConversions, IntegersWithFixedTexts) {
    EXPECT_EQ(7, checkedStoi("7"));
    EXPECT_EQ(-3, checkedStoi("-3"));
    EXPECT_EQ(12, checkedStoi("  12abc"));  // leading blanks skipped, the rest ignored
    EXPECT_EQ(2147483647, checkedStoi("2147483647"));

    // A sign or blanks without a digit count as no number, just like an empty text.
    for (const std::string bad : {"", "x", "abc12", "-", " "}) {
        try {
            checkedStoi(bad);
            ADD_FAILURE() << "no error for [" << bad << "]";
        } catch (const std::invalid_argument& e) {
            // The message is compared in full because the wording of std::stoi's own errors
            // differs between standard libraries.
            EXPECT_STREQ("invalid stoi argument", e.what()) << bad;
        }
    }
    // The first two lie one step outside the int range at either end. The third does not fit into
    // 64 bits either, and has to give the same error.
    for (const std::string big : {"2147483648", "-2147483649", "99999999999999999999"}) {
        try {
            checkedStoi(big);
            ADD_FAILURE() << "no error for [" << big << "]";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ("stoi argument out of range", e.what()) << big;
        }
    }
}

TEST(CheckedConversions, IndexesOutsideTheListIncludingNegativeOnes) {
    const std::vector<int> list = {10, 20, 30};
    EXPECT_EQ(10, checkedAt(list, 0));
    EXPECT_EQ(30, checkedAt(list, 2));
    // The index is signed and 64 bits wide. A negative value has to be rejected as it stands: -1
    // must not wrap round or count from the end of the list.
    for (int64_t index : {int64_t(3), int64_t(-1), int64_t(7), int64_t(-2147483648LL)}) {
        try {
            checkedAt(list, index);
            ADD_FAILURE() << "no error for " << index;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ("invalid vector<T> subscript", e.what()) << index;
        }
    }
    const std::vector<int> none;
    // An empty list has no valid index, so even 0 throws.
    EXPECT_THROW(checkedAt(none, 0), std::out_of_range);
}
