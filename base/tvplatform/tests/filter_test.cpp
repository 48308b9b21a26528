// Filter lists: rule compilation (kinds, depths, errors with positions),
// single-pattern matching (wildcards, sets, classes, "**", hidden names),
// list decisions for files and directories, and the plain wildcard test.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "tvplatform/tv_filter.h"
#include "tvplatform/tv_path.h"

namespace {

class FilterList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TV_OK, tv_list_create(&list_, nullptr, nullptr)); }
    void TearDown() override {
        tv_list_destroy(&list_);
        EXPECT_EQ(nullptr, list_);
    }
    void Add(const char* action, const char* pattern, int value = 0) {
        int pos = -1;
        ASSERT_EQ(TV_OK, tv_filter_list_add(list_, action, pattern, value, &pos)) << pattern << " at " << pos;
    }
    const tv_filter_rule* Last() {
        void* cursor = nullptr;
        const tv_filter_rule* last = nullptr;
        while (void* r = tv_list_next(list_, &cursor)) last = (const tv_filter_rule*)r;
        return last;
    }
    tv_list* list_ = nullptr;
};

struct KindCase {
    const char* pattern;
    int kind;
    int depth;
};

TEST_F(FilterList, CompiledKindsAndDepths) {
    std::vector<KindCase> cases = {
        {"*.tmp", TV_FILTER_PLAIN, 0},           {"build/", TV_FILTER_DIR_ONLY, 0},
        {"a/b/*", TV_FILTER_TRAILING_STAR, 2},   {"a/b", TV_FILTER_PLAIN, 1},
        {"/src/**/main.c", TV_FILTER_PLAIN, -1}, {"a/**/b", TV_FILTER_PLAIN, -1},
        {"a/**", TV_FILTER_TRAILING_STAR, -1},   {"/top", TV_FILTER_PLAIN, -1},
        {"x/y/", TV_FILTER_DIR_ONLY, 1},
    };
    for (const auto& c : cases) {
        Add("+", c.pattern);
        EXPECT_EQ(c.kind, Last()->kind) << c.pattern;
        EXPECT_EQ(c.depth, Last()->depth) << c.pattern;
    }
    Add("- and a comment", "x");
    EXPECT_STREQ("-", Last()->action);
    EXPECT_EQ(cases.size() + 1, list_->count);
}

struct ErrorCase {
    const char* action;
    const char* pattern;
    tv_err_t rc;
    int position;
};

TEST_F(FilterList, CompileErrorsWithPositions) {
    std::vector<ErrorCase> cases = {
        {"-", "a***b", TV_EINVAL, 3},      {"-", "[a/b]", TV_EINVAL, 2},  {"-", "x[abc", TV_EINVAL, 1},
        {"-", "a**", TV_EINVAL, 2},        {"-", "x/**y", TV_EINVAL, 4},  {"-", "ab\\", TV_EINVAL, 2},
        {"-", "[[:nope:]]", TV_EINVAL, 1}, {"-", "[a\\/]", TV_EINVAL, 2}, {"-", "**/x", TV_EINVAL, 1},
        {"-", "a\\/**", TV_EINVAL, 4},     {"*", "x", TV_EINVAL, 0},      {"", "x", TV_EINVAL, 0},
        {"+", "a\xC3", TV_EILLUTFSTR, 1},
    };
    for (const auto& c : cases) {
        int pos = -1;
        EXPECT_EQ(c.rc, tv_filter_list_add(list_, c.action, c.pattern, 0, &pos)) << c.pattern;
        EXPECT_EQ(c.position, pos) << c.pattern;
    }
    EXPECT_EQ(0u, list_->count);
}

struct PatternCase {
    const char* pattern;
    int query;
    const char* text;
    tv_err_t rc;
};

TEST_F(FilterList, SinglePatternMatching) {
    const int F = TV_FILTER_QUERY_FILE, D = TV_FILTER_QUERY_DIR;
    std::vector<PatternCase> cases = {
        {"[[:digit:]]x", F, "5x", TV_OK},
        {"[[:digit:]]x", F, "ax", TV_EPATHMATCH},
        {"[!a-c]x", F, "dx", TV_OK},
        {"[!a-c]x", F, "bx", TV_EPATHMATCH},
        {"[^a-c]x", F, "cx", TV_EPATHMATCH},
        {"[a-c]x", F, "bx", TV_OK},
        {"[]a]", F, "]", TV_OK},
        {"[[:xdigit:]]", F, "F", TV_OK},
        {"[[:upper:]]", F, "a", TV_EPATHMATCH},
        {"[[:UPPER:]]", F, "Q", TV_OK},
        {"[[:alpha:][:digit:]]", F, "7", TV_OK},
        {"[[:space:]]", F, " ", TV_OK},
        // a "-" beside a class is a plain member, not a range
        {"[a-[:digit:]]x", F, "ax", TV_OK},
        {"[a-[:digit:]]x", F, "5x", TV_OK},
        {"[a-[:digit:]]x", F, "-x", TV_OK},
        {"[a-[:digit:]]x", F, "bx", TV_EPATHMATCH},
        {"[[:digit:]-z]", F, "-", TV_OK},
        {"[[:digit:]-z]", F, "m", TV_EPATHMATCH},
        {"[.]x", F, ".x", TV_EPATHMATCH},  // a set never stands for a leading "."
        {"?.c", F, "a.c", TV_OK},
        {"?c", F, ".c", TV_EPATHMATCH},
        {"?", F, "\xC3\xA9", TV_OK},
        {"[\xC3\xA0-\xC3\xAA]", F, "\xC3\xA8", TV_OK},
        {"[\xC3\xA0-\xC3\xA5]", F, "\xC3\xA8", TV_EPATHMATCH},
        {"*", F, "", TV_OK},
        {"*.c", F, "main.c", TV_OK},
        {"*.c", F, ".hidden.c", TV_EPATHMATCH},
        {"x*.c", F, "x.c", TV_OK},
        {"a*b", F, "a/b", TV_EPATHMATCH},
        {"a*", F, "abc", TV_OK},
        {"a/**/b", F, "a/b", TV_OK},
        {"a/**/b", F, "a/x/y/b", TV_OK},
        {"a/**/b", F, "a/xb", TV_EPATHMATCH},
        {"a/**", F, "a/x/y", TV_OK},
        {"\\*", F, "*", TV_OK},
        {"\\*", F, "a", TV_EPATHMATCH},
        {"build/", D, "build", TV_OK},
        {"a/b", D, "a", TV_EDIREND},
        {"a/b", F, "a", TV_EPATHMATCH},
        {"/src/**/main.c", D, "src", TV_EDIREND},
        {"/src/**/main.c", D, "src/a", TV_EDIREND},
        {"/src/**/main.c", D, "lib", TV_EPATHMATCH},
        {"/src/**/main.c", F, "src/a/b/main.c", TV_OK},
        {"/src/**/main.c", F, "src/main.c", TV_OK},
    };
    for (const auto& c : cases) {
        Add("+", c.pattern);
        int pos = -1;
        EXPECT_EQ(c.rc, tv_filter_pattern_match(Last()->pattern, Last()->codes, c.query, 1, c.text, &pos))
            << c.pattern << " vs " << c.text;
    }
    int pos = -1;
    Add("+", "abc");
    EXPECT_EQ(TV_EPATHMATCH, tv_filter_pattern_match(Last()->pattern, Last()->codes, F, 1, "abx", &pos));
    EXPECT_EQ(2, pos);
    EXPECT_EQ(TV_EILLUTFSTR, tv_filter_pattern_match(Last()->pattern, Last()->codes, F, 1, "ab\xFF", &pos));
    EXPECT_EQ(2, pos);
    // Longer than any path the library names.
    std::string huge(TV_PATH_MAX, 'a');
    EXPECT_EQ(TV_EILLUTFSTR, tv_filter_pattern_match(Last()->pattern, Last()->codes, F, 1, huge.c_str(), &pos));
}

struct Rule {
    const char* action;
    const char* pattern;
    int value;
};

struct ListCase {
    std::vector<Rule> rules;
    int query;
    const char* path;
    int keep_hidden;
    tv_err_t rc;
    int value;
};

TEST(FilterListMatch, Decisions) {
    const int F = TV_FILTER_QUERY_FILE, D = TV_FILTER_QUERY_DIR;
    std::vector<ListCase> cases = {
        {{{"-", "*.tmp", 1}}, F, "/a/b.tmp", 0, TV_EPATHMATCH, 1},
        {{{"-", "*.tmp", 1}}, D, "/a/b.tmp", 0, TV_OK, 0},  // a plain rule does not apply to directories
        {{{"-", "build/", 2}}, D, "/x/build", 0, TV_EPATHMATCH, 2},
        {{{"-", "build/", 2}}, F, "/x/build", 0, TV_OK, 0},
        {{{"+", "/src/**/main.c", 3}}, D, "/src", 0, TV_OK, 3},
        {{{"+", "/src/**/main.c", 3}, {"-", "*", 9}}, D, "/src/deep", 0, TV_OK, 3},
        {{{"+", "/src/**/main.c", 3}, {"-", "*", 9}}, D, "/lib", 0, TV_EPATHMATCH, 9},
        {{{"+", "/src/**/main.c", 3}, {"-", "*", 9}}, F, "/src/a/b/main.c", 0, TV_OK, 3},
        {{{"+", "/src/**/main.c", 3}, {"-", "*", 9}}, F, "/src/main.c", 0, TV_OK, 3},
        {{{"+", "/src/**/main.c", 3}, {"-", "*", 9}}, F, "/x/src/main.c", 0, TV_EPATHMATCH, 9},
        {{{"+", "*.c", 4}}, F, "/a/.hidden.c", 0, TV_EPATHMATCH, 0},
        {{{"+", "*.c", 4}}, F, "/a/.hidden.c", 1, TV_OK, 0},
        {{}, F, "/a/.profile", 0, TV_EPATHMATCH, 0},
        {{}, D, "/a/b", 0, TV_OK, 0},
        {{{"+", "*.txt", 5}, {"-", "*", 6}}, F, "/a.txt", 0, TV_OK, 5},
        {{{"+", "*.txt", 5}, {"-", "*", 6}}, F, "/b.dat", 0, TV_EPATHMATCH, 6},
        {{{"-", "*", 6}, {"+", "*.txt", 5}}, F, "/a.txt", 0, TV_EPATHMATCH, 6},  // first rule wins
        {{{"-", "a/b", 7}}, F, "/x/a/b", 0, TV_EPATHMATCH, 7},                   // unanchored, from the right depth
        {{{"-", "a/b", 7}}, F, "/b", 0, TV_OK, 0},                               // too few components
        {{{"-", "/a/b", 7}}, F, "/x/a/b", 0, TV_OK, 0},                          // anchored: only from the top
        {{{"-", "/a/b", 7}}, F, "/a/b", 0, TV_EPATHMATCH, 7},
        {{{"-", "/a/b", 7}}, D, "/a", 0, TV_OK, 0},       // exclude rules do not decide by prefix
        {{{"-", "**/", 8}}, D, "/x/y", 0, TV_EINVAL, 0},  // "**" must follow a "/" (compile error)
        {{{"-", "/**/tmp/", 8}}, D, "/x/y/tmp", 0, TV_EPATHMATCH, 8},
        {{{"-", "tmp*", 8}}, D, "/x/tmpdir", 0, TV_EPATHMATCH, 8},  // trailing star: files and directories
        {{{"-", "tmp*", 8}}, F, "/x/tmpfile", 0, TV_EPATHMATCH, 8},
    };
    for (const auto& c : cases) {
        tv_list* list = nullptr;
        ASSERT_EQ(TV_OK, tv_list_create(&list, nullptr, nullptr));
        bool compiled = true;
        for (const auto& r : c.rules)
            compiled &= tv_filter_list_add(list, r.action, r.pattern, r.value, nullptr) == TV_OK;
        if (!compiled) {
            EXPECT_EQ(TV_EINVAL, c.rc) << c.path;
        } else {
            int value = -1;
            EXPECT_EQ(c.rc, tv_filter_list_match(list, c.query, c.path, &value, c.keep_hidden)) << c.path;
            EXPECT_EQ(c.value, value) << c.path;
        }
        tv_list_destroy(&list);
    }
}

// Literal names and "*" followed by a literal ending are decided without the
// pattern matcher; each decision must equal the matcher's on the same name.
TEST(FilterListMatch, SimpleRulesAgreeWithTheMatcher) {
    // Literal names and "*.ext" go around the matcher; wildcard patterns with
    // literal bytes at either end turn texts away before it.
    const char* patterns[] = {
        "README", "a.out", "*.txt",      "*.tar.gz", "*~",     "*\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9",
        "*.",     "x.t?t", "f*e_*7.txt", "a\\*b",    "[ab]x*", "*_[0-9].h",     "\xC3\xA9*t?",
        "?*~",    "*.[ch]"};
    const char* names[] = {"README",
                           "READMEx",
                           "xREADME",
                           "a.out",
                           "x.txt",
                           ".txt",
                           ".x.txt",
                           "txt",
                           "a.tar.gz",
                           "tar.gz",
                           ".tar.gz",
                           "notes~",
                           "~",
                           "\xC3\xA9.txt",
                           "x\xC3\xA9.txt",
                           "\xC3\xA9t\xC3\xA9",
                           "x.",
                           ".",
                           "",
                           "x.txt.bak",
                           "X.TXT",
                           "file_17.txt",
                           "fe_7.txt",
                           "f_7.txt",
                           "a*b",
                           "ab",
                           "axb",
                           "bx",
                           "bxy",
                           "cx",
                           "x_1.h",
                           "_1.h",
                           ".x_1.h",
                           "\xC3\xA9tt",
                           "\xC3\xA9t",
                           ".~",
                           "x.c",
                           ".c",
                           "x.h~"};
    for (const char* pattern : patterns) {
        tv_list* list = nullptr;
        ASSERT_EQ(TV_OK, tv_list_create(&list, nullptr, nullptr));
        ASSERT_EQ(TV_OK, tv_filter_list_add(list, "-", pattern, 1, nullptr)) << pattern;
        const tv_filter_rule* rule = static_cast<const tv_filter_rule*>(list->head->data);
        for (const char* name : names) {
            for (int query : {TV_FILTER_QUERY_FILE, TV_FILTER_QUERY_DIR}) {
                std::string path = std::string("/top/") + name;
                tv_err_t matcher = tv_filter_pattern_match(rule->pattern, rule->codes, query, 1, name, nullptr);
                bool applies = query == TV_FILTER_QUERY_FILE || rule->kind == TV_FILTER_TRAILING_STAR;
                tv_err_t want = applies && matcher == TV_OK ? TV_EPATHMATCH : TV_OK;
                EXPECT_EQ(want, tv_filter_list_match(list, query, path.c_str(), nullptr, 1))
                    << pattern << " on " << path << " query " << query;
            }
        }
        tv_list_destroy(&list);
    }
}

int g_allocs, g_frees;
void* FilterCountingAlloc(size_t n) {
    g_allocs++;
    return malloc(n);
}
void FilterCountingFree(void* p) {
    g_frees++;
    free(p);
}

TEST(FilterListMatch, BadQueriesAndTheCallersAllocator) {
    g_allocs = g_frees = 0;
    tv_list* list = nullptr;
    ASSERT_EQ(TV_OK, tv_list_create(&list, FilterCountingAlloc, FilterCountingFree));
    ASSERT_EQ(TV_OK, tv_filter_list_add(list, "+", "*", 0, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_filter_list_add(list, "x", "*", 0, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_filter_list_match(list, 3, "/a", nullptr, 0));
    EXPECT_EQ(TV_EINVAL, tv_filter_list_match(list, TV_FILTER_QUERY_FILE, nullptr, nullptr, 0));
    EXPECT_EQ(TV_EINVAL, tv_filter_list_match(list, TV_FILTER_QUERY_FILE, "relative", nullptr, 0));
    EXPECT_EQ(TV_EILLUTFSTR, tv_filter_list_match(list, TV_FILTER_QUERY_FILE, "/a\xFF", nullptr, 0));
    tv_list_destroy(&list);
    EXPECT_EQ(3, g_allocs);
    EXPECT_EQ(g_allocs, g_frees);
}

struct SpecCase {
    const char* name;
    const char* spec;
    tv_err_t rc;
};

TEST(PathMatchSpec, WildcardsWithoutCase) {
    std::vector<SpecCase> cases = {
        {"File.TXT", "*.txt", 0},
        {"a.c", "*.h;*.c", 0},
        {"ab", "a?", 0},
        {"abc", "a?", 1},
        {"abc", "*", 0},
        {"", "", 0},
        {"", "*", 1},
        {"x", "", 1},
        {"a/b", "a*b", 0},
        {"\xC3\xA9t\xC3\xA9", "?t?", 0},
        {"a\xFF", "*", TV_EINVAL},
        {nullptr, "*", 1},
        {"x", nullptr, 1},
        // stars take any run, the shortest that lets the rest match included
        {"abcbd", "a*b?", 0},
        {"abcbdx", "a*b?", 1},
        {"aXbXc", "*x*X*", 0},
        {"aaa", "a*a*a*a", 1},
        {"aaaa", "a*a*a*a", 0},
        {"ab", "ab**", 0},
        {"\xC3\xA9", "*?", 0},
        {"\xC3\xA9", "*??", 1},
        {"x.tmp", "*.txt;;*.tmp", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rc, tv_path_match_spec(c.name, c.spec))
            << (c.name ? c.name : "(null)") << " ~ " << (c.spec ? c.spec : "(null)");
}

// A name from a listing against a spec of many stars that never matches: each
// star retried over every split of the name would not end in any useful time,
// so this answers only when matching does not go back further than the last
// star.
TEST(PathMatchSpec, ManyStarsOverALongNameEnd) {
    const std::string name(4000, 'a');
    std::string spec;
    for (int i = 0; i < 40; i++) spec += "*a";
    EXPECT_EQ(1, tv_path_match_spec(name.c_str(), (spec + "b").c_str()));
    EXPECT_EQ(0, tv_path_match_spec(name.c_str(), spec.c_str()));
    EXPECT_EQ(0, tv_path_match_spec((name + "b").c_str(), (spec + "*b").c_str()));
    const std::string tabs = "/ho" + std::string(100, '\t');
    EXPECT_EQ(1, tv_path_match_spec(tabs.c_str(), "************* /*/pm***+ ***"));
}

}  // namespace
