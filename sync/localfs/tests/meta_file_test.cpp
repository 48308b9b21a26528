// Companion files on disk: their path rule, a write and read round trip with
// the bytes checked on disk, rewriting, large blocks and a missing file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <string>

#include "MetaTestSupport.h"
#include "TempDir.h"
#include "tvplatform/tv_path.h"

namespace {

// A missing file reads as no bytes, the same as an empty one.
Bytes Read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(MetaFile, CompanionPathMustFit) {
    char out[520];
    EXPECT_EQ(TV_OK, tv_meta_path(out, sizeof out, "/d/f.txt"));
    EXPECT_STREQ("/d/f.txt.tavela-meta", out);
    // The suffix has 12 characters: 507 + 12 + the closing NUL fill the 520 bytes exactly, and 508
    // is one too many.
    EXPECT_EQ(TV_OK, tv_meta_path(out, sizeof out, std::string(507, 'p').c_str()));
    EXPECT_EQ(TV_EBUFFER, tv_meta_path(out, sizeof out, std::string(508, 'p').c_str()));
    EXPECT_EQ(TV_EBUFFER, tv_meta_path(out, sizeof out, std::string(510, 'p').c_str()));
}

TEST(MetaFile, WriteThenReadBack) {
    TempDir dir;
    const std::string file = dir.file("f.txt");
    tv_meta_coll* coll = Make_coll({{"user.a", "xy"}});
    // With no explicit metafile path, the companion's path is derived from the file's own.
    ASSERT_EQ(TV_OK, tv_meta_write_file(file.c_str(), nullptr, nullptr, coll));
    const std::string meta = file + ".tavela-meta";
    EXPECT_EQ((Bytes{0x83, 0xE9, 0x00, 0x0B, 0x75, 0x73, 0x65, 0x72, 0x2E, 0x61, 0x00,
                     0x83, 0xEA, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02, 0x78, 0x79}),
              Read_file(meta));
    struct stat st {};
    ASSERT_EQ(0, stat(meta.c_str(), &st));
    // Mask 0133 covers execute for the owner and write and execute for group and others. Checking
    // only that these bits are clear lets a stricter umask pass.
    EXPECT_EQ(0u, st.st_mode & 0133u);  // at most rw-r--r--

    tv_meta_coll* back = nullptr;
    ASSERT_EQ(TV_OK, tv_meta_read_file(file.c_str(), nullptr, nullptr, &back));
    EXPECT_EQ(Entries(coll), Entries(back));
    tv_hash_destroy(back);
    tv_hash_destroy(coll);

    // A rewrite with fewer entries empties the old file first.
    tv_meta_coll* empty = tv_meta_new();
    // The file held 21 bytes, so any left over would show up as an old entry.
    ASSERT_EQ(TV_OK, tv_meta_write_file(file.c_str(), nullptr, nullptr, empty));
    EXPECT_TRUE(Read_file(meta).empty());
    // A zero-byte companion is a valid empty set. Success here also proves the file still exists,
    // since a missing one gives TV_ENOENT.
    ASSERT_EQ(TV_OK, tv_meta_read_file(file.c_str(), nullptr, nullptr, &back));
    EXPECT_EQ(0u, tv_hash_count(back));
    tv_hash_destroy(back);
    tv_hash_destroy(empty);
}

TEST(MetaFile, LargeBlocksAndExplicitPaths) {
    TempDir dir;
    const std::string meta = dir.file("elsewhere.meta");
    // Larger than the first buffers: the writer grows its buffer.
    tv_meta_coll* coll = Make_coll({{"a", std::string(200000, 'a')}, {"b", std::string(70000, 'b')}});
    // The explicit path wins, so "/unused" is never touched.
    ASSERT_EQ(TV_OK, tv_meta_write_file("/unused", meta.c_str(), nullptr, coll));
    tv_meta_coll* back = nullptr;
    ASSERT_EQ(TV_OK, tv_meta_read_file("/unused", meta.c_str(), nullptr, &back));
    EXPECT_EQ(Entries(coll), Entries(back));
    tv_hash_destroy(back);
    tv_hash_destroy(coll);
}

TEST(MetaFile, MissingAndBrokenFiles) {
    TempDir dir;
    // The non-null start value shows that a failed read sets the output to null.
    tv_meta_coll* back = reinterpret_cast<tv_meta_coll*>(1);
    EXPECT_EQ(TV_ENOENT, tv_meta_read_file(dir.file("none").c_str(), nullptr, nullptr, &back));
    EXPECT_EQ(nullptr, back);

    const std::string file = dir.file("g");
    // The explicit length 5 keeps the NUL inside the literal. The bytes form a value element with
    // no key before it, which the reader refuses.
    std::ofstream(file + ".tavela-meta", std::ios::binary) << std::string("\x83\xea\x00\x05x", 5);
    EXPECT_EQ(TV_EINVAL, tv_meta_read_file(file.c_str(), nullptr, nullptr, &back));
    EXPECT_EQ(nullptr, back);

    tv_meta_coll* coll = Make_coll({{"k", "v"}});
    // The writer does not create missing directories.
    EXPECT_EQ(TV_ENOENT, tv_meta_write_file(dir.file("no/such/dir/f").c_str(), nullptr, nullptr, coll));
    // No room for the metafile's suffix in a path buffer.
    EXPECT_EQ(TV_EBUFFER, tv_meta_write_file(std::string(TV_PATH_MAX - 4, 'x').c_str(), nullptr, nullptr, coll));
    tv_hash_destroy(coll);
}
