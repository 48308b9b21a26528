// Path functions as tables: joining, parent tests, containment (with this
// platform's "/" paths beside the drive-form texts), canonical forms and
// parents.
#include <gtest/gtest.h>

#include <unistd.h>
#include <stdexcept>
#include <string>

#include "LogCapture.h"
#include "sync_paths.h"

TEST(SyncPaths, JoinPathName) {
    struct Case {
        const char* dir;
        const char* name;
        const char* out;
    };
    const Case cases[] = {
        {"/a/b/", "/c", "/a/b/c"}, {"", "x", "/x"},      {"/a", "", "/a"},
        {"/a", "///", "/a"},       {"", "", "/"},        {"/", "", "/"},
        {"a//", "//b/c", "a/b/c"}, {"///", "x/", "/x/"},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        Join_path_name(out, c.dir, c.name);
        EXPECT_EQ(c.out, out) << "'" << c.dir << "' + '" << c.name << "'";
    }
}

TEST(SyncPaths, ParentAndContainment) {
    struct Case {
        bool within;  // Is_path_within, else Is_parent_path
        const char* a;
        const char* b;
        bool answer;
    };
    const Case cases[] = {
        {false, "/a", "/a/b/", true},
        {false, "/a/", "/a/b", true},
        {false, "/a", "/a/b/c", false},
        {false, "/A", "/a/b", false},
        {false, "", "/a/b", false},
        {false, "/a", "", false},
        {false, "b", "b", true},  // a child without "/" is its own directory
        {true, "C:/data", "C:/Data/sub", true},
        {true, "C:/data", "C:/database", false},
        {true, "C:/data", "C:/data", true},
        {true, "", "C:/data", false},
        {true, "C:/data", "", false},
        {true, "/data", "/database/x", false},
        {true, "/data", "/data/x", true},
        {true, "/data/", "/data", true},
        {true, "/data", "/Data/x", false},
        {true, "/data", "/data/../other", false},
        {true, "/data", "/data/./x/..", true},
        {true, "/data/x", "/data", false},
    };
    for (const Case& c : cases) {
        const bool got = c.within ? Is_path_within(c.a, c.b) : Is_parent_path(c.a, c.b);
        EXPECT_EQ(c.answer, got) << (c.within ? "within(" : "parent(") << c.a << ", " << c.b << ")";
    }
}

TEST(SyncPaths, CanonicalPath) {
    char cwd[520];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    const std::string here = cwd;
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"/data/./x/../y", "/data/y"},
        {"C:/data/../x", "C:/x"},
        {"sub/f", here + "/sub/f"},
        {"sub/../g", here + "/g"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, Canonical_path(c.in)) << c.in;
    EXPECT_TRUE(Canonical_path("/a\nb").empty());  // the normaliser refuses line feeds
}

TEST(SyncPaths, GetParentPath) {
    EXPECT_EQ("/a/b", Get_parent_path("/a/b/c"));
    EXPECT_EQ("/a", Get_parent_path("/a/b/"));
    LogCapture log;
    try {
        Get_parent_path("/a\nb");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Invalid path", e.what());
    }
    EXPECT_TRUE(log.Has("Get_parent_path: Invalid path /a\nb"));
}

TEST(SyncPaths, JoinPaths) {
    EXPECT_EQ("/a/b/c", Join_paths("/a/b", "c"));
    EXPECT_EQ("/a/c", Join_paths("/a/b", "../c"));
    EXPECT_EQ("x", Join_paths("", "x"));
}
