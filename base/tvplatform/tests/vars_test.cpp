// Variable substitution from a real string tree (plain, escaped, nested and
// runaway variables, the "home" fallbacks, buffer limits) and the docroot
// containment test, including attempts to climb out with "..".
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "tvplatform/tv_tree.h"
#include "tvplatform/tv_vars.h"

namespace {

class Vars : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TV_OK, tv_strtree_create(&tree_)); }
    void TearDown() override { EXPECT_EQ(0, tv_tree_free(tree_, nullptr)); }
    void Set(const char* k, const char* v) { ASSERT_EQ(TV_OK, tv_strtree_set(tree_, k, v)); }
    tv_err_t Expand(const char* src, std::string* out, size_t size = 256, size_t* len = nullptr) {
        std::vector<char> buf(size, 'Z');
        buf[size - 1] = '\0';
        tv_err_t rc = tv_expand_variables(src, buf.data(), size, tree_, len);
        *out = buf.data();
        return rc;
    }
    tv_tree* tree_ = nullptr;
};

struct ExpandCase {
    const char* source;
    const char* result;
    size_t length;
};

TEST_F(Vars, ExpansionTable) {
    Set("x", "1");
    Set("y", "2");
    Set("ref", "$(y)");
    Set("a)b", "paren");
    Set("pipe", "p|$(y)");
    std::vector<ExpandCase> cases = {
        {"a$(x)b", "a1b", 4},       {"plain", "plain", 6},   {"", "", 1},
        {"a|$(x)", "a$(x)", 6},                               // escape resolved, no second pass
        {"a||b", "a|b", 4},         {"end|", "end|", 5},      // a final "|" is copied
        {"$(ref)", "2", 2},                                   // nested: two passes
        {"$(a|)b)", "paren", 6},                              // "|" inside a name
        {"$(x)$(y)$(x)", "121", 4}, {"$(pipe)", "p$(y)", 6},  // a value's escapes are resolved by the next pass
        {"$(x)|$(y)", "12", 3},  // an escape resolved in a pass that substituted is read again
    };
    for (const auto& c : cases) {
        std::string out;
        size_t len = 0;
        EXPECT_EQ(TV_OK, Expand(c.source, &out, 256, &len)) << c.source;
        EXPECT_EQ(c.result, out) << c.source;
        EXPECT_EQ(c.length, len) << c.source;
    }
}

TEST_F(Vars, RecursionStopsAfterFiveNestedPasses) {
    // a chain of five references resolves; six are one pass too many
    Set("v1", "$(v2)");
    Set("v2", "$(v3)");
    Set("v3", "$(v4)");
    Set("v4", "$(v5)");
    Set("v5", "end");
    std::string out;
    EXPECT_EQ(TV_OK, Expand("$(v1)", &out));
    EXPECT_EQ("end", out);
    Set("v5", "$(v6)");
    Set("v6", "end");
    {
        LogCapture log(0, 0);
        EXPECT_EQ(TV_EINVAL, Expand("$(v1)", &out));
        EXPECT_TRUE(
            log.Has("Possible uncontrolled recursion in tv_parse_variables_into_string.  5 recursions exceeded"));
    }
    Set("self", "$(self)");
    EXPECT_EQ(TV_EINVAL, Expand("$(self)", &out));
    // starting deeper leaves fewer passes
    char buf[32];
    EXPECT_EQ(TV_EINVAL, tv_parse_variables_into_string("$(v4)", buf, sizeof buf, tree_, 4, nullptr));
    EXPECT_EQ(TV_OK, tv_parse_variables_into_string("$(v5)", buf, sizeof buf, tree_, 3, nullptr));
    EXPECT_STREQ("end", buf);
}

TEST_F(Vars, FailuresLeaveTheDestinationAlone) {
    Set("long", "0123456789");
    struct Case {
        const char* source;
        size_t size;
        tv_err_t rc;
        const char* logged;
    };
    std::vector<Case> cases = {
        {"abcd", 3, TV_ERANGE, "Unable to parse variable string.  Dest too small."},
        {"abcd", 4, TV_ERANGE, "Dest too small."},
        {"x$(long)", 11, TV_ERANGE, "Dest too small."},
        {"ab$(x", 64, TV_EINVAL, "Unterminated internal string var: \"x\""},
        {"$(a|)", 64, TV_EINVAL, "Unterminated internal string var: \"a|)\""},
        {"$(missing)", 64, TV_ENOENT, "Unmatched var in string translation: missing."},
    };
    for (const auto& c : cases) {
        LogCapture log(1, 1);
        std::string out;
        EXPECT_EQ(c.rc, Expand(c.source, &out, c.size)) << c.source;
        EXPECT_EQ(std::string(c.size - 1, 'Z'), out) << c.source;
        EXPECT_TRUE(log.Has(c.logged)) << c.source << ": " << log.Text();
    }
    std::string out;
    EXPECT_EQ(TV_OK, Expand("abcd", &out, 5));
    EXPECT_EQ("abcd", out);
    EXPECT_EQ(TV_OK, Expand("x$(long)", &out, 12));
}

TEST_F(Vars, HomeFallsBackToTheUsersHomeFolder) {
    struct passwd* pw = getpwuid(geteuid());
    if (!pw) GTEST_SKIP() << "the process owner has no account entry";
    std::string home = pw->pw_dir;
    std::string name = pw->pw_name;

    // no tree, no "user": the current user's profile folder
    const char* saved = getenv("HOME");
    std::string saved_home = saved ? saved : "";
    const char* saved_prof = getenv("USERPROFILE");
    std::string saved_profile = saved_prof ? saved_prof : "";
    unsetenv("USERPROFILE");
    setenv("HOME", "/tmp/profile-of-me", 1);
    char buf[256];
    EXPECT_EQ(TV_OK, tv_expand_variables("$(HOME)/x", buf, sizeof buf, nullptr, nullptr));
    EXPECT_STREQ("/tmp/profile-of-me/x", buf);
    EXPECT_EQ(TV_OK, tv_expand_variables("$(Home)", buf, sizeof buf, tree_, nullptr));
    EXPECT_STREQ("/tmp/profile-of-me", buf);
    unsetenv("HOME");
    EXPECT_EQ(TV_ENOENT, tv_expand_variables("$(home)", buf, sizeof buf, nullptr, nullptr));
    if (saved) setenv("HOME", saved_home.c_str(), 1);
    if (saved_prof) setenv("USERPROFILE", saved_profile.c_str(), 1);

    // a tree with "user": that user's home folder; a tree value wins over both
    Set("user", name.c_str());
    EXPECT_EQ(TV_OK, tv_expand_variables("$(home)", buf, sizeof buf, tree_, nullptr));
    EXPECT_EQ(home, std::string(buf));
    Set("user", "no_such_user_tv");
    EXPECT_EQ(TV_ENOENT, tv_expand_variables("$(home)", buf, sizeof buf, tree_, nullptr));
    Set("home", "/set/in/tree");
    EXPECT_EQ(TV_OK, tv_expand_variables("$(home)", buf, sizeof buf, tree_, nullptr));
    EXPECT_STREQ("/set/in/tree", buf);
}

TEST(VarsBuffers, SourceAndDestinationMayBeTheSameBuffer) {
    tv_tree* t = nullptr;
    ASSERT_EQ(TV_OK, tv_strtree_create(&t));
    ASSERT_EQ(TV_OK, tv_strtree_set(t, "x", "longer value"));
    char buf[64] = "<$(x)>";
    EXPECT_EQ(TV_OK, tv_expand_variables(buf, buf, sizeof buf, t, nullptr));
    EXPECT_STREQ("<longer value>", buf);
    EXPECT_EQ(TV_EINVAL, tv_expand_variables(nullptr, buf, sizeof buf, t, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_expand_variables("a", buf, 0, t, nullptr));
    EXPECT_EQ(0, tv_tree_free(t, nullptr));
}

struct DocrootCase {
    const char* docroot;
    const char* path;
    tv_err_t rc;
};

TEST(Docroot, InsideAndOutside) {
    std::vector<DocrootCase> cases = {
        {nullptr, "/anything", TV_OK},
        {"", "/anything", TV_OK},
        {"data", "/data", TV_EDOCROOT},  // a relative docroot
        {"/data/", "/data", TV_OK},
        {"/data/", "/dat", TV_EDOCROOT},
        {"/data", "/data", TV_OK},
        {"/data", "/database", TV_EDOCROOT},
        {"/data", "/data/x", TV_OK},
        {"/data/", "/data/x/y", TV_OK},
        {"/data", "/Data/x", TV_EDOCROOT},
        {"/data", "/other", TV_EDOCROOT},
        {"/data", "/data/..x", TV_OK},
        {"/data", "/data/...", TV_OK},
        {"/data", "/data/x/../y", TV_OK},
        {"/data", "/data/./x", TV_OK},
        // escape attempts: the text starts with the docroot, the path does not stay in it
        {"/data", "/data/..", TV_EDOCROOT},
        {"/data", "/data/../etc/passwd", TV_EDOCROOT},
        {"/data/", "/data/../etc", TV_EDOCROOT},
        {"/data", "/data/x/../../etc", TV_EDOCROOT},
        {"/data", "/data/./../etc", TV_EDOCROOT},
        {"/data", "/data//..//etc", TV_EDOCROOT},
        {"/data", "/data/x/../..", TV_EDOCROOT},
        {"/", "/..", TV_EDOCROOT},
        {"/", "/etc", TV_OK},
        {"/", "", TV_EDOCROOT},  // an empty path is relative, not the root
        {"/data/", "", TV_EDOCROOT},
        {"drex://host/data", "drex://host/data/f", TV_OK},
        {"drex://host/data", "drex://host/data/../f", TV_EDOCROOT},
        // a reader in the other platform's form takes "\\" for "/": escapes
        // written with either separator are refused; the file layer here
        // reads it as a character of a name, so "/data\\x" is a sibling
        {"/data", "/data/..\\etc/passwd", TV_EDOCROOT},
        {"/data", "/data\\..\\etc\\passwd", TV_EDOCROOT},
        {"/data", "/data/x\\..\\../etc", TV_EDOCROOT},
        {"/data", "/data\\x/..\\..", TV_EDOCROOT},
        {"/data/", "/data/.\\..\\etc", TV_EDOCROOT},
        {"/data", "/data\\x", TV_EDOCROOT},
        {"/data", "/data/x\\..\\y", TV_OK},
        {"/data", "/data\\", TV_EDOCROOT},
        {"/data", "/datab\\..\\data", TV_EDOCROOT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rc, tv_path_in_docroot(c.docroot, c.path))
            << (c.docroot ? c.docroot : "(null)") << " vs " << c.path;
}

}  // namespace
