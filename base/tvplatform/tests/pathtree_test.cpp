// Front-coded path lists (prefix digits, suffix bytes, limits) and the
// path-prefix tree built from them: adding with and without keep-shorter,
// sibling order, permission with and without allow-below, and attempts to
// climb out of a permitted prefix with "." and "..".
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tvplatform/tv_pathtree.h"

namespace {

struct DecodeCase {
    std::string entry;
    const char* previous;
    std::string result;
    tv_err_t rc;
};

TEST(PathList, DecodeEntries) {
    std::string long_prev(300, 'p');
    long_prev[229] = 'X';
    std::vector<DecodeCase> cases = {
        {"\x1A/a/b/c", nullptr, "/a/b/c", TV_OK},
        {"$\x1A"
         "d",
         "/a/b/c", "/a/bd", TV_OK},                                        // prefix 4 keeps "/a/b"
        {"$\x19!x", "/a/b/c", "/a/bxc", TV_OK},                            // suffix 33: the last character
        {"\x19\"y", "/a/b/c", "y/c", TV_OK},                               // suffix 34: the last two
        {"&\x1A", "/a/b/c", "/a/b/c", TV_OK},                              // prefix 6, nothing new
        {"'!\x1A", long_prev.c_str(), long_prev.substr(0, 230), TV_OK},    // 7 + 1*223
        {"\x19 ", long_prev.c_str(), long_prev.substr(300 - 223), TV_OK},  // a blank: 223
        {"$\x1A"
         "d",
         nullptr, "d", TV_OK},                    // no previous path: lengths are 0
        {"\x7F\x1A", "/short", "/short", TV_OK},  // a prefix beyond the path keeps all of it
        {"", "/a", "", TV_EEND},
        {"abc", "/a", "", TV_EINVAL},        // no marker
        {"$\x19", "/a/b/c", "", TV_EINVAL},  // marker without its length
    };
    for (const auto& c : cases) {
        char out[TV_PATHLIST_MAX];
        EXPECT_EQ(c.rc, tv_pathlist_decode_entry(c.entry.c_str(), c.previous, out, sizeof out)) << c.entry;
        if (c.rc == TV_OK) {
            EXPECT_EQ(c.result, std::string(out)) << c.entry;
        }
    }
    char small[4];
    EXPECT_EQ(TV_EBUFFER, tv_pathlist_decode_entry("\x1A/abcdef", nullptr, small, sizeof small));
    EXPECT_STREQ("/ab", small);
    std::string too_long = "\x1A" + std::string(520, 'a');
    char big[1024];
    EXPECT_EQ(TV_EBUFFER, tv_pathlist_decode_entry(too_long.c_str(), nullptr, big, sizeof big));
}

TEST(PathList, DecodeAWholeList) {
    // "/data/in", "/data/out", "/data/out/x", "/home"
    const char list[] = "\x1A/data/in\0&\x1Aout\0)\x1A/x\0!\x1Ahome\0";
    std::vector<std::string> got;
    char prev[TV_PATHLIST_MAX] = "";
    const char* entry = list;
    for (;;) {
        char out[TV_PATHLIST_MAX];
        tv_err_t rc = tv_pathlist_decode_entry(entry, got.empty() ? nullptr : prev, out, sizeof out);
        if (rc == TV_EEND) break;
        ASSERT_EQ(TV_OK, rc);
        got.push_back(out);
        snprintf(prev, sizeof prev, "%s", out);
        entry += strlen(entry) + 1;
    }
    EXPECT_EQ((std::vector<std::string>{"/data/in", "/data/out", "/data/out/x", "/home"}), got);
}

std::vector<std::string> Names(const tv_pathtree* level) {
    std::vector<std::string> out;
    for (; level; level = level->next) out.push_back(level->name);
    return out;
}

TEST(PathTree, SiblingsInDescendingOrder) {
    tv_pathtree* root = nullptr;
    for (const char* p : {"/m", "/z", "/a", "/q/r", "/b"}) ASSERT_EQ(TV_OK, tv_pathtree_add(p, &root, 0));
    EXPECT_EQ((std::vector<std::string>{"z", "q", "m", "b", "a"}), Names(root));
    tv_tree_destroy(&root);
    EXPECT_EQ(nullptr, root);
}

TEST(PathTree, ShorterPathsAndKeepShorter) {
    tv_pathtree* root = nullptr;
    ASSERT_EQ(TV_OK, tv_pathtree_add("/a/b", &root, 0));
    EXPECT_FALSE(tv_pathtree_allows("/a/x", root, 1));
    ASSERT_EQ(TV_OK, tv_pathtree_add("/a", &root, 0));
    ASSERT_EQ(1u, Names(root).size());
    EXPECT_EQ(nullptr, root->child);  // a single leaf a
    EXPECT_TRUE(tv_pathtree_allows("/a/x", root, 1));

    ASSERT_EQ(TV_OK, tv_pathtree_add("/a/b", &root, 1));  // already covered: unchanged
    EXPECT_EQ(nullptr, root->child);
    ASSERT_EQ(TV_OK, tv_pathtree_add("/a/b", &root, 0));  // without keep-shorter it narrows
    ASSERT_NE(nullptr, root->child);
    EXPECT_FALSE(tv_pathtree_allows("/a/x", root, 1));
    tv_tree_destroy(&root);
}

struct AllowCase {
    const char* path;
    int allow_below;
    bool allowed;
};

TEST(PathTree, PermittedPaths) {
    tv_pathtree* root = nullptr;
    ASSERT_EQ(TV_OK, tv_pathtree_add("/a/b", &root, 0));
    ASSERT_EQ(TV_OK, tv_pathtree_add("/docs/public", &root, 0));
    std::vector<AllowCase> cases = {
        {"/a/b", 0, true},
        {"/a/b", 1, true},
        {"/a/b/", 0, true},
        {"/a/b/c", 1, true},
        {"/a/b/c", 0, false},
        {"/a", 1, false},
        {"/a", 0, false},
        {"/a/c", 1, false},
        {"/", 1, false},
        {"a/b", 0, true},
        {"/a/bb", 1, false},
        {"/a/b//", 0, false},
        {"/docs/public/x", 1, true},
        {"/docs/private", 1, false},
        // "." and ".." are followed before the tree is asked
        {"/a/b/./c", 1, true},
        {"/a/b/c/..", 0, true},
        {"/a/x/../b/y", 1, true},
        {"/a/b/../../etc", 1, false},
        {"/a/b/../c", 1, false},
        {"/a/b/..", 1, false},
        {"/docs/public/../private/f", 1, false},
        {"/..", 1, false},
        {"/../a/b", 1, false},
        {"/a/b/../../a/b/f", 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.allowed, tv_pathtree_allows(c.path, root, c.allow_below) != 0)
            << c.path << " allow_below=" << c.allow_below;
    EXPECT_FALSE(tv_pathtree_allows("/a/b", nullptr, 1));
    tv_tree_destroy(&root);
}

TEST(PathTree, AddResolvesDotsAndRefusesClimbingOut) {
    tv_pathtree* root = nullptr;
    ASSERT_EQ(TV_OK, tv_pathtree_add("/x/./y/../z", &root, 0));
    EXPECT_TRUE(tv_pathtree_allows("/x/z", root, 0));
    EXPECT_FALSE(tv_pathtree_allows("/x/y", root, 1));
    EXPECT_EQ(TV_EINVAL, tv_pathtree_add("/../etc", &root, 0));
    EXPECT_FALSE(tv_pathtree_allows("/etc", root, 1));
    EXPECT_EQ(TV_EINVAL, tv_pathtree_add(nullptr, &root, 0));
    tv_tree_destroy(&root);
    tv_tree_destroy(nullptr);
}

// The file layer reads "\\" as "/": a ".." written with a backslash must
// not climb out of a permitted prefix, and a backslash-separated path names
// the same nodes as its slashed form.
TEST(PathTree, BackslashesSeparateAsSlashesDo) {
    tv_pathtree* root = nullptr;
    ASSERT_EQ(TV_OK, tv_pathtree_add("/srv/public", &root, 0));
    std::vector<AllowCase> cases = {
        {"/srv/public\\..\\secret", 1, false},  {"/srv/public/..\\secret", 1, false},
        {"/srv/public\\../secret/x", 1, false}, {"\\srv\\public\\..\\..\\srv\\secret", 1, false},
        {"/srv/public\\docs\\a.txt", 1, true},  {"\\srv\\public", 0, true},
        {"/srv/public\\x\\..\\y", 1, true},     {"/srv/public/..\\..\\..", 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.allowed, tv_pathtree_allows(c.path, root, c.allow_below) != 0) << c.path;
    // Entered with backslashes, the path is the same two nodes.
    ASSERT_EQ(TV_OK, tv_pathtree_add("\\srv\\public", &root, 0));
    EXPECT_EQ((std::vector<std::string>{"srv"}), Names(root));
    EXPECT_EQ((std::vector<std::string>{"public"}), Names(root->child));
    EXPECT_EQ(TV_EINVAL, tv_pathtree_add("\\a\\..\\..\\b", &root, 0));
    tv_tree_destroy(&root);
}

// Many siblings entered in a scrambled order: the list keeps descending byte
// order, every entered name is found and no other is.
TEST(PathTree, ManySiblingsKeepTheirOrderAndAreFound) {
    tv_pathtree* root = nullptr;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; i++) {
        char n[16];
        snprintf(n, sizeof n, "n%04d", (i * 1777) % 3000);
        names.push_back(n);
        ASSERT_EQ(TV_OK, tv_pathtree_add(("/d/" + names.back()).c_str(), &root, 0));
    }
    std::vector<std::string> want = names;
    std::sort(want.rbegin(), want.rend());
    EXPECT_EQ(want, Names(root->child));
    for (int i = 0; i < 3000; i += 7) {
        EXPECT_TRUE(tv_pathtree_allows(("/d/" + names[i] + "/f").c_str(), root, 1)) << names[i];
        EXPECT_FALSE(tv_pathtree_allows(("/d/" + names[i] + "x").c_str(), root, 1)) << names[i];
    }
    EXPECT_FALSE(tv_pathtree_allows("/d/n3000", root, 1));
    EXPECT_FALSE(tv_pathtree_allows("/d/a", root, 1));
    // A name greater than all others becomes the first sibling.
    ASSERT_EQ(TV_OK, tv_pathtree_add("/d/zz", &root, 0));
    EXPECT_EQ("zz", Names(root->child).front());
    EXPECT_TRUE(tv_pathtree_allows("/d/zz", root, 0));
    EXPECT_TRUE(tv_pathtree_allows("/d/n0000", root, 0));
    tv_tree_destroy(&root);
}

}  // namespace
