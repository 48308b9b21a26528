// Path text: normalisation, joins, parents, base names, form tests and the
// long wide form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tvplatform/tv_path.h"

namespace {

struct NormCase {
    const char* in;
    int rc;
    const char* out;
};

TEST(PathNormalize, Table) {
    const NormCase cases[] = {
        // drive letters
        {"C:\\a\\.\\b\\..\\c", 0, "C:/a/c"},
        {"C:foo", 0, "C:/foo"},
        {"C:", 0, "C:/"},
        {"c:\\\\\\x\\", 0, "c:/x"},
        {"C:/..", 0, "C:/"},
        // network paths
        {"//host/share/x/../y", 0, "//host/share/y"},
        {"\\\\host\\share\\x", 0, "//host/share/x"},
        {"//host/share/../..", 0, "//host/share/"},
        {"//host", -1, ""},
        {"//host/", -1, ""},
        // rooted and relative ".."
        {"/a/../../b", 0, "/b"},
        {"/..", 0, "/"},
        {"///a", 0, "/a"},
        {"a/../../b", 0, "../b"},
        {"../../a", 0, "../../a"},
        {"a/b/../../..", 0, ".."},
        {"a/..", 0, "."},
        {"./a/./b/.", 0, "a/b"},
        {".", 0, "."},
        // separators
        {"a//b/", 0, "a/b"},
        {"a\\b", 0, "a/b"},
        {"/", 0, "/"},
        // URLs and server paths pass unchanged
        {"drex://host/a/../b", 0, "drex://host/a/../b"},
        {"https://h/x/./y//z", 0, "https://h/x/./y//z"},
        // empty and malformed
        {"", 0, ""},
        {"a\nb", -1, ""},
    };
    for (const auto& c : cases) {
        char out[64] = "junk";
        int rc = tv_path_normalize(c.in, out, sizeof out);
        EXPECT_EQ(c.rc, rc) << c.in;
        if (rc == 0) {
            EXPECT_STREQ(c.out, out) << c.in;
        }
    }
    char out[8] = "junk";
    EXPECT_EQ(0, tv_path_normalize(nullptr, out, sizeof out));
    EXPECT_STREQ("", out);
}

TEST(PathNormalize, NeverWritesPastTheBuffer) {
    struct {
        const char* in;
        size_t size;
        int rc;
    } cases[] = {
        {"/a/b", 5, 0},          // exactly fits with its terminator
        {"/a/b", 4, -1},         // one short
        {"abcdef", 4, -1},       // the work copy does not fit
        {"a/./././b", 4, -1},    // the work copy is bounded by the size too
        {"drex://h/x", 10, -1},  // a cut server path would name something else
        {"drex://h/x", 11, 0},
    };
    for (const auto& c : cases) {
        char out[32];
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(c.rc, tv_path_normalize(c.in, out, c.size)) << c.in << " size " << c.size;
        for (size_t i = c.size; i < sizeof out; ++i) ASSERT_EQ('Z', out[i]) << c.in << " wrote byte " << i;
    }
}

TEST(PathJoin, Table) {
    struct {
        const char* dir;
        const char* name;
        int drop;
        int rc;
        const char* out;
    } cases[] = {
        {".", "x/./y", 1, 0, "x/y"},      // "." and a relative name: the name
        {"/", "/abs/p", 1, 0, "/abs/p"},  // "/" and an absolute name: the name
        {"C:/x", "/y", 1, 0, "C:/x/y"},   // the name's leading "/" dropped
        {"C:/x", "/y", 0, 0, "C:/x/y"},   // kept, then collapsed by normalising
        {"/a", "b", 1, 0, "/a/b"},       {"/a/", "b", 1, 0, "/a/b"}, {"", "a/../b", 1, 0, "b"},
        {"/a/b", "../c", 1, 0, "/a/c"},  {"a", "../..", 1, 0, ".."},
    };
    for (const auto& c : cases) {
        char out[64];
        int rc = tv_path_join_ex(c.dir, c.name, out, sizeof out, c.drop);
        EXPECT_EQ(c.rc, rc) << c.dir << " + " << c.name;
        if (rc == 0) {
            EXPECT_STREQ(c.out, out) << c.dir << " + " << c.name;
        }
    }
}

// The local forms take a backslash as a character of a name; the neutral
// ones as a separator.
TEST(PathJoin, LocalFormsKeepABackslashInTheName) {
    struct {
        const char* dir;
        const char* name;
        const char* local;
        const char* neutral;
    } joins[] = {
        {"/a\\b", "c", "/a\\b/c", "/a/b/c"},
        {"/a", "\\c", "/a/\\c", "/a/c"},
        {"/a\\", "c", "/a\\/c", "/a/c"},
        {"/", "/x\\y", "/x\\y", "/x/y"},
    };
    for (const auto& c : joins) {
        char out[64];
        ASSERT_EQ(0, tv_path_join_local(c.dir, c.name, out, sizeof out)) << c.dir << " + " << c.name;
        EXPECT_STREQ(c.local, out) << c.dir << " + " << c.name;
        ASSERT_EQ(0, tv_path_join(c.dir, c.name, out, sizeof out)) << c.dir << " + " << c.name;
        EXPECT_STREQ(c.neutral, out) << c.dir << " + " << c.name;
    }
    struct {
        const char* path;
        const char* local;
        const char* neutral;
    } parents[] = {
        {"/a\\b/c", "/a\\b", "/a/b"},
        {"/a\\b", "/", "/a"},
        {"/in\\st/bin/", "/in\\st", "/in/st"},
    };
    for (const auto& c : parents) {
        char out[64];
        EXPECT_EQ(static_cast<int>(strlen(c.local)), tv_path_parent_local(c.path, out, sizeof out)) << c.path;
        EXPECT_STREQ(c.local, out) << c.path;
        EXPECT_LT(0, tv_path_parent(c.path, out, sizeof out)) << c.path;
        EXPECT_STREQ(c.neutral, out) << c.path;
    }
}

TEST(PathJoin, BadSizesAndOverlap) {
    char out[8];
    EXPECT_EQ(-1, tv_path_join("/long/dir", "x", out, sizeof out));  // smaller than the directory
    EXPECT_EQ(-1, tv_path_join("/abcdef", "x", out, 7));             // not larger than the directory
    EXPECT_EQ(-1, tv_path_join("/abc", "xyz", out, sizeof out));     // the name does not fit
    EXPECT_EQ(-1, tv_path_join(nullptr, "x", out, sizeof out));
    EXPECT_EQ(-1, tv_path_join("/a", "x", out, 0));

    char buf[64] = "/a/b";
    EXPECT_EQ(0, tv_path_join(buf, "c", buf, sizeof buf));  // directory is the output
    EXPECT_STREQ("/a/b/c", buf);
    char both[64] = "/d\0name";
    EXPECT_EQ(0, tv_path_join(both, both + 3, both, sizeof both));  // name lies inside the output
    EXPECT_STREQ("/d/name", both);
}

TEST(PathConcat, NoNormalisation) {
    struct {
        const char* dir;
        const char* name;
        size_t size;
        tv_err_t rc;
        const char* out;
    } cases[] = {
        {"a", "b", 16, TV_OK, "a/b"},        {"a/", "b", 16, TV_OK, "a/b"},
        {"", "b", 16, TV_OK, "b"},           {"a/./", "../b", 16, TV_OK, "a/./../b"},
        {"abc", "def", 8, TV_OK, "abc/def"}, {"abc", "defg", 8, TV_EBUFFER, nullptr},
    };
    for (const auto& c : cases) {
        char out[16] = "";
        EXPECT_EQ(c.rc, tv_path_concat(c.dir, c.name, out, c.size)) << c.dir << " + " << c.name;
        if (c.out) {
            EXPECT_STREQ(c.out, out);
        }
    }
    char out[4] = "xyz";
    EXPECT_EQ(TV_OK, tv_path_concat("a", "b", out, 0));
    EXPECT_STREQ("xyz", out);
    EXPECT_EQ(TV_EINVAL, tv_path_concat(nullptr, "b", out, sizeof out));
}

TEST(PathParent, NormalisedAndInPlace) {
    struct {
        const char* in;
        int rc;
        const char* out;
    } parents[] = {{"/a/b", 2, "/a"}, {"/a/b/", 2, "/a"}, {"a", 1, "."},
                   {"/", 1, "/"},     {"C:/a", 3, "C:/"}, {"a\nb", -1, nullptr}};
    for (const auto& c : parents) {
        char out[32];
        EXPECT_EQ(c.rc, tv_path_parent(c.in, out, sizeof out)) << c.in;
        if (c.out) {
            EXPECT_STREQ(c.out, out) << c.in;
        }
    }

    struct {
        const char* in;
        const char* out;
    } cuts[] = {{"C:/a/b", "C:/a"}, {"C:/a", "C:/"}, {"/a", "/"},
                {"a/b", "a"},       {"a", "."},      {"/a/b/", "/a"},
                {"/a//b", "/a"},    {"", "."},       {"//host/share/x", "//host/share"},
                {"./a/b", "./a"}};
    for (const auto& c : cuts) {
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_EQ(nullptr, tv_path_cut_to_parent(buf));
        EXPECT_STREQ(c.out, buf) << c.in;
    }
}

TEST(PathBasename, Table) {
    struct {
        const char* in;
        tv_err_t rc;
        const char* base;
    } cases[] = {{"/a/b/", TV_EBASENAME, nullptr}, {"abc", TV_OK, "abc"},        {"/a/b", TV_OK, "b"},
                 {"", TV_EBASENAME, nullptr},      {"/", TV_EBASENAME, nullptr}, {"C:/x.txt", TV_OK, "x.txt"}};
    for (const auto& c : cases) {
        const char* base = "junk";
        EXPECT_EQ(c.rc, tv_path_basename(c.in, &base)) << c.in;
        if (c.base)
            EXPECT_STREQ(c.base, base) << c.in;
        else
            EXPECT_EQ(nullptr, base) << c.in;
    }
    const char* base;
    EXPECT_EQ(TV_EINVAL, tv_path_basename(nullptr, &base));
    EXPECT_EQ(TV_EINVAL, tv_path_basename("a", nullptr));
}

TEST(PathForms, Predicates) {
    struct {
        const char* text;
        int relative, drive, unc, url, dotdot;
    } cases[] = {
        {"", 1, 0, 0, 0, 0},          {"a/b", 1, 0, 0, 0, 0},          {"/a", 0, 0, 0, 0, 0},
        {"  \\a", 0, 0, 0, 0, 0},     {"C:/x", 0, 1, 0, 0, 0},         {" c:\\x", 0, 1, 0, 0, 0},
        {"C:x", 1, 1, 0, 0, 0},       {"//host/share", 0, 0, 1, 0, 0}, {"//host", 0, 0, 0, 0, 0},
        {"///x", 0, 0, 0, 0, 0},      {"drex://h/p", 0, 0, 0, 1, 0},   {"a+b.c-d://x", 0, 0, 0, 1, 0},
        {"x://h", 0, 1, 0, 0, 0},   // a one-letter scheme is no URL: a drive
        {"1x://h", 1, 0, 0, 0, 0},  // nor one starting with a digit
        {"ab://", 1, 0, 0, 0, 0},   // nothing after the "://"
        {"..", 1, 0, 0, 0, 1},        {"a/../b", 1, 0, 0, 0, 1},       {"/a/..", 0, 0, 0, 0, 1},
        {"a/..b/c..", 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.relative, tv_path_is_relative(c.text)) << "'" << c.text << "'";
        EXPECT_EQ(c.drive, tv_path_has_drive(c.text)) << "'" << c.text << "'";
        EXPECT_EQ(c.unc, tv_path_is_unc(c.text)) << "'" << c.text << "'";
        EXPECT_EQ(c.url, tv_path_is_url(c.text)) << "'" << c.text << "'";
        EXPECT_EQ(c.dotdot, tv_path_has_dotdot(c.text)) << "'" << c.text << "'";
    }
}

TEST(PathEdits, SeparatorsAndSlashes) {
    struct {
        const char* in;
        size_t size;
        tv_err_t rc;
        const char* out;
    } fixes[] = {{" \\a\\b", 16, TV_OK, "/a/b"}, {"C:\\x", 16, TV_OK, "C:/x"},     {"C:x", 16, TV_EINVAL, nullptr},
                 {"rel", 16, TV_OK, "/rel"},     {"rel", 4, TV_EPATHMAX, nullptr}, {"//h/s", 16, TV_OK, "//h/s"}};
    for (const auto& c : fixes) {
        char buf[16];
        strcpy(buf, c.in);
        EXPECT_EQ(c.rc, tv_path_fix_separators(buf, c.size)) << c.in;
        if (c.out) {
            EXPECT_STREQ(c.out, buf) << c.in;
        }
    }

    char buf[32];
    strcpy(buf, "//host//a///b");
    EXPECT_EQ(10u, tv_path_collapse_slashes(buf, strlen(buf)));
    EXPECT_STREQ("//host/a/b", buf);
    strcpy(buf, "a//b//c");
    EXPECT_EQ(3u, tv_path_collapse_slashes(buf, 4));  // only within the length
    EXPECT_STREQ("a/b//c", buf);

    strcpy(buf, "a\\b\\c");
    tv_path_backslash_to_slash(buf, 2);
    EXPECT_STREQ("a/b\\c", buf);
    tv_path_to_slashes(buf);
    EXPECT_STREQ("a/b/c", buf);

    EXPECT_EQ(2, tv_path_strip_trailing_slashes("/a//", buf, sizeof buf));
    EXPECT_STREQ("/a", buf);
    EXPECT_EQ(1, tv_path_strip_trailing_slashes("/", buf, sizeof buf));
    EXPECT_STREQ("/", buf);
    EXPECT_EQ(-1, tv_path_strip_trailing_slashes("/abc", buf, 4));
}

TEST(PathRoots, NextSepAndUncRoot) {
    struct {
        const char* path;
        int index;  // -1: none
    } seps[] = {{"C:/a/b/c", 4}, {"/a/b", 2}, {"//host/share/x", 12}, {"a", -1}, {"a/b", 1}, {"C:/", -1}};
    for (const auto& c : seps) {
        const char* p = tv_path_next_sep(c.path);
        EXPECT_EQ(c.index, p ? (int)(p - c.path) : -1) << c.path;
    }

    char root[32];
    const char* rest = nullptr;
    EXPECT_EQ(0, tv_path_unc_root("//host/share/x/y", root, sizeof root, &rest));
    EXPECT_STREQ("//host/share/", root);
    EXPECT_STREQ("x/y", rest);
    struct {
        const char* path;
        size_t size;
        int rc;
        const char* root;
        const char* rest;
    } roots[] = {
        {"//host/share/x/y", 32, 0, "//host/share/", "x/y"},
        {"//host/share", 32, 0, "//host/share/", ""},  // the root's "/" is supplied
        {"//host/share", 14, 0, "//host/share/", ""},
        {"//host/share", 13, -1, nullptr, nullptr},  // no room for the supplied "/"
        {"//host", 32, -1, nullptr, nullptr},        // no share part
        {"//host/", 32, -1, nullptr, nullptr},
        {"//host//x", 32, -1, nullptr, nullptr},
        {"/a/b", 32, -1, nullptr, nullptr},
        {"//host/share/x", 8, -1, nullptr, nullptr},
    };
    for (const auto& c : roots) {
        char out[32];
        memset(out, 'Z', sizeof out);
        rest = nullptr;
        EXPECT_EQ(c.rc, tv_path_unc_root(c.path, out, c.size, &rest)) << c.path << " size " << c.size;
        for (size_t i = c.size; i < sizeof out; ++i) ASSERT_EQ('Z', out[i]) << c.path << " wrote byte " << i;
        if (c.root) {
            EXPECT_STREQ(c.root, out) << c.path;
            EXPECT_STREQ(c.rest, rest) << c.path;
        }
    }
}

TEST(PathCanonical, FormatsThenNormalises) {
    char buf[TV_PATH_MAX];
    tv_err_t err = -1;
    EXPECT_EQ(buf, tv_path_build_canonical_path(buf, sizeof buf, &err, "%s/%s", "/a/./b", "../c"));
    EXPECT_EQ(TV_OK, err);
    EXPECT_STREQ("/a/c", buf);

    std::string long_name(TV_PATH_MAX, 'x');
    EXPECT_EQ(nullptr, tv_path_build_canonical_path(buf, sizeof buf, &err, "/%s", long_name.c_str()));
    EXPECT_EQ(TV_ERANGE, err);
    EXPECT_EQ(nullptr, tv_path_build_canonical_path(buf, sizeof buf, &err, "a\n"));
    EXPECT_EQ(TV_EINVAL, err);
    EXPECT_EQ(nullptr, tv_path_build_canonical_path(nullptr, 10, &err, "x"));
    EXPECT_EQ(TV_EINVAL, err);
}

TEST(PathWideLong, Forms) {
    struct {
        const char* in;
        const char16_t* out;
    } cases[] = {
        {"C:/dir.x/name.", u"\\\\?\\C:\\dir.x\\name"},
        {"C:/dir.../x..y/z", u"\\\\?\\C:\\dir\\x..y\\z"},
        {"//server/share/x.", u"\\\\?\\UNC\\server\\share\\x"},
        {"/usr/local/x", u"\\\\?\\\\usr\\local\\x"},
        {"a/b", u"a/b"},
        {"a/long/relative/path.", u"a/long/relative/path."},  // relative: as it is
        {"C:/a.b/c.", u"C:/a.b/c."},                          // 10 characters or fewer: as it is
        {"C:/a\\..\\\u00e9t\u00e9/xyz1", u"\\\\?\\C:\\\u00e9t\u00e9\\xyz1"},
    };
    for (const auto& c : cases) {
        char16_t out[64];
        size_t size = sizeof out;
        ASSERT_EQ(TV_OK, tv_path_to_wide_long(c.in, out, &size)) << c.in;
        EXPECT_EQ(std::u16string(c.out), std::u16string(out)) << c.in;
    }

    char16_t small[4];
    size_t size = sizeof small;
    EXPECT_EQ(TV_ERANGE, tv_path_to_wide_long("C:/dir.x/name.", small, &size));
    EXPECT_EQ(sizeof(u"\\\\?\\C:\\dir.x\\name"), size);  // needed bytes with the terminator

    size = 64;
    char16_t out[32];
    EXPECT_EQ(TV_EINVAL, tv_path_to_wide_long("a\nb", out, &size));
    EXPECT_EQ(TV_EINVAL, tv_path_to_wide_long("//host", out, &size));
}

}  // namespace
