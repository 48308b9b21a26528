// The file helpers: error names, the digests of a known text, path
// canonicalisation, integer text, and compression round trips on real files
// with a truncated and a missing input.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "TempDir.h"
#include "sync_file_helpers.h"

namespace {

// A path that cannot be opened yields an empty string, just as an empty file does, so tests that
// care whether a file exists open a stream and check good() instead.
std::string Read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation lets one name be reused for shorter content without an old tail. The stream closes on
// return, so the bytes are on disk before a helper opens the path.
void Write_all(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A null digest or a refusal by OpenSSL returns "failed", which can match no hex text, so the row
// fails with a readable value instead of crashing.
std::string Hex_digest(const EVP_MD* md, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!md || EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1) return "failed";
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0xa4 becomes 'a', then '4'.
        s.push_back(hex[out[i] >> 4]);
        s.push_back(hex[out[i] & 15]);
    }
    return s;
}

// Codes 0 to 6 have names of their own; 7 and -1 probe both sides of that range and must share the
// fallback text.
TEST(FileHelpers, ErrorNames) {
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {{0, "OK"},
                 {1, "Checksum error"},
                 {2, "Invalid path"},
                 {3, "Cooloff error"},
                 {4, "Access denied"},
                 {5, "Sharing violation"},
                 {6, "Cooloff maximum time exceeded"},
                 {7, "Unknown error"},
                 {-1, "Unknown error"}};
    for (const auto& c : cases) EXPECT_EQ(c.name, File_error_name(c.code)) << c.code;
    // One text for the whole process.
    EXPECT_EQ(&File_error_name(3), &File_error_name(3));
}

TEST(FileHelpers, DigestsOfAKnownText) {
    const struct {
        int index;
        const char* hex;
    } cases[] = {
        {0, "a448017aaf21d8525fc10ae87aa6729d"},
        {1, "900150983cd24fb0d6963f7d28e17f72"},
        {2, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {4, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hex, Hex_digest(Sync_digest_by_index(c.index), "abc")) << c.index;
    // Indexes 3 and 6 are only checked to exist. With 7 and -1 giving null, the accepted range
    // ends at 6 and starts at 0.
    EXPECT_NE(nullptr, Sync_digest_by_index(3));
    EXPECT_NE(nullptr, Sync_digest_by_index(6));
    EXPECT_EQ(nullptr, Sync_digest_by_index(7));
    EXPECT_EQ(nullptr, Sync_digest_by_index(-1));
}

TEST(FileHelpers, CanonicalPathsAndIntegerText) {
    // The double slash collapses, "b/.." cancels out and the trailing "/." is dropped, which
    // leaves "/a/c".
    EXPECT_EQ("/a/c", Sync_canonical_path("/a//b/../c/."));
    std::string text = "/x/./y//z";
    Sync_normalize_path_string(text);
    EXPECT_EQ("/x/y/z", text);
    // A path that cannot be normalised stays as it was.
    std::string too_long = "/" + std::string(600, 'p');
    EXPECT_EQ(too_long, Sync_canonical_path(too_long));
    EXPECT_EQ("-42", Sync_int_to_text(-42));
    EXPECT_EQ("0", Sync_int_to_text(0));
    EXPECT_EQ("2147483647", Sync_int_to_text(2147483647));
}

TEST(FileHelpers, CompressThenDecompressIsByteForByte) {
    TempDir dir;
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 gen(5);
    std::string noise(100000, '\0');
    for (char& c : noise) c = static_cast<char>(gen());
    // The last case joins 200000 equal bytes, which shrink well, to 100000 random ones, which
    // hardly shrink. The empty case needs a real stream in "z", because a zero-byte input is
    // refused on decompression.
    const std::string cases[] = {"", "x", std::string(200000, 'a') + noise};
    for (const std::string& bytes : cases) {
        Write_all(dir.file("in"), bytes);
        ASSERT_EQ(TV_OK, Sync_compress_file(dir.file("in"), dir.file("z")));
        ASSERT_EQ(TV_OK, Sync_decompress_file(dir.file("z"), dir.file("out")));
        EXPECT_EQ(bytes, Read_all(dir.file("out"))) << bytes.size();
    }
}

TEST(FileHelpers, DamagedOrMissingInputs) {
    TempDir dir;
    Write_all(dir.file("in"), std::string(50000, 'q') + "tail");
    ASSERT_EQ(TV_OK, Sync_compress_file(dir.file("in"), dir.file("z")));
    const std::string packed = Read_all(dir.file("z"));

    // Half of a valid stream starts correctly but never reaches its end marker, so success may be
    // reported only after the end has been seen.
    Write_all(dir.file("short"), packed.substr(0, packed.size() / 2));
    EXPECT_EQ(TV_EINVAL, Sync_decompress_file(dir.file("short"), dir.file("out")));
    Write_all(dir.file("empty"), "");
    EXPECT_EQ(TV_EINVAL, Sync_decompress_file(dir.file("empty"), dir.file("out")));
    Write_all(dir.file("junk"), "this is not a zlib stream");
    EXPECT_EQ(TV_EINVAL, Sync_decompress_file(dir.file("junk"), dir.file("out")));

    // A missing source gives the open error; nothing is created.
    EXPECT_NE(TV_OK, Sync_compress_file(dir.file("missing"), dir.file("made")));
    // The code must differ from the one for damaged data, so a caller can tell an unreadable
    // source from a corrupt one.
    EXPECT_NE(TV_EINVAL, Sync_compress_file(dir.file("missing"), dir.file("made")));
    EXPECT_FALSE(std::ifstream(dir.file("made")).good());
    // A destination that cannot be opened gives its open error.
    EXPECT_NE(TV_OK, Sync_compress_file(dir.file("in"), dir.file("no/such/dir/z")));
}

// The announced size is a ceiling: exactly that much inflates, one byte
// more is refused before anything past the ceiling is written.
TEST(FileHelpers, DecompressionStopsAtItsCeiling) {
    TempDir dir;
    const std::string bytes(200000, 'w');
    Write_all(dir.file("in"), bytes);
    ASSERT_EQ(TV_OK, Sync_compress_file(dir.file("in"), dir.file("z")));
    ASSERT_EQ(TV_OK, Sync_decompress_file(dir.file("z"), dir.file("out"), bytes.size()));
    EXPECT_EQ(bytes, Read_all(dir.file("out")));
    // With a ceiling of 199999 the last byte is one too many. The code is TV_ERANGE, not the
    // TV_EINVAL of a damaged stream, and the partial output may remain as long as it keeps within
    // the ceiling.
    EXPECT_EQ(TV_ERANGE, Sync_decompress_file(dir.file("z"), dir.file("cut"), bytes.size() - 1));
    EXPECT_LE(Read_all(dir.file("cut")).size(), bytes.size() - 1);
    // Zero is a real ceiling, not a way to ask for no limit.
    EXPECT_EQ(TV_ERANGE, Sync_decompress_file(dir.file("z"), dir.file("none"), 0));
    EXPECT_EQ("", Read_all(dir.file("none")));
}

TEST(FileHelpers, RenameReplacesItsTarget) {
    TempDir dir;
    Write_all(dir.file("a"), "new");
    Write_all(dir.file("b"), "old");
    ASSERT_EQ(TV_OK, tv_file_rename_inherit_acl(dir.file("a").c_str(), dir.file("b").c_str()));
    EXPECT_EQ("new", Read_all(dir.file("b")));
    EXPECT_FALSE(std::ifstream(dir.file("a")).good());
    // The first rename consumed "a", so the same call now has no source and must fail.
    EXPECT_NE(TV_OK, tv_file_rename_inherit_acl(dir.file("a").c_str(), dir.file("b").c_str()));
}

}  // namespace
