// Checksum names, file digests (full, sparse, short ranges), MD5 and SHA-1
// texts, two-buffer digests, RSA verification and the stored-secret check.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "StderrCapture.h"
#include "TempDir.h"
#include "log_file_fixture.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"

namespace {

// Checks the library's digest functions against expected values from an independent source:
// OpenSSL called directly on the same bytes, or fixed hex texts. The file tests write known bytes
// to a temporary folder, run the function on the path or on an open handle, and compare the hex
// text. Output buffers are often filled with a marker first, so that a zero found later proves the
// call wrote it. The RSA and stored-secret tests build one valid input and then vary it, expecting
// each variation to be refused or not to match.
class DigestFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test writes to a path built
        // from an empty folder name.
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
    }
    StderrLogScope log_;
    // Empty data still creates the file, with zero bytes; the MD5 test of empty input depends on
    // this.
    std::string Write(const char* name, const std::vector<unsigned char>& data) {
        std::string p = dir_ + "/" + name;
        FILE* f = fopen(p.c_str(), "wb");
        if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        return p;
    }
    // A linear congruential generator with a fixed seed, wrapping modulo 2^32, so each run gets
    // the same bytes. Bits 16 to 23 are taken because the lowest bits of such a generator repeat
    // after very few steps, which could make different parts of a file look alike. The first step
    // gives x = 3554416254, so the first byte is 220.
    static std::vector<unsigned char> Pattern(size_t n) {
        std::vector<unsigned char> v(n);
        uint32_t x = 12345;
        for (size_t i = 0; i < n; i++) {
            x = x * 1103515245u + 12345u;
            v[i] = (unsigned char)(x >> 16);
        }
        return v;
    }
    static std::string Hex(const unsigned char* d, size_t n) {
        std::string s;
        char b[3];
        for (size_t i = 0; i < n; i++) {
            snprintf(b, sizeof b, "%02x", d[i]);
            s += b;
        }
        return s;
    }
    static std::string Sha256(const unsigned char* d, size_t n) {
        unsigned char out[32];
        unsigned len = 0;
        EVP_Digest(d, n, out, &len, EVP_sha256(), nullptr);
        return Hex(out, len);
    }
    // Runs one whole cycle of init, open, digest and close, so calls share no file position. The
    // error code goes out only through rc; without it the caller sees just the hex text. The range
    // is start inclusive, end exclusive.
    std::string Evpsum(const std::string& path, int mode, uint64_t start, uint64_t end, tv_err_t* rc = nullptr) {
        tv_handle h;
        EXPECT_EQ(0, tv_handle_init(&h));
        EXPECT_EQ(TV_OK, tv_file_open_read(path.c_str(), &h));
        tv_digest_result r;
        tv_err_t e = evpsum(&h, EVP_sha256(), &r, mode, start, end);
        if (rc) *rc = e;
        EXPECT_EQ(0, tv_handle_close(&h));
        return r.hex;
    }

    TempDir tmp_{"tv_digest"};
    std::string dir_;
};

}  // namespace

TEST(ChecksumNames, TolerantReading) {
    struct {
        const char* name;
        tv_err_t rc;
        int type;
    } cases[] = {
        {"sha-512", TV_OK, 6},  {"SHA2_512", TV_OK, 6}, {"sha256", TV_OK, 4},       {"SHA-256", TV_OK, 4},
        {"Sha2-384", TV_OK, 5}, {"SHA-1", TV_OK, 2},    {"sha_1", TV_OK, 2},        {"md5", TV_OK, 1},
        {"none", TV_OK, 0},     {"verboten", TV_OK, 3}, {"sha512x", TV_ENOENT, -5}, {"sha", TV_ENOENT, -5},
        {"", TV_ENOENT, -5},
    };
    for (auto& c : cases) {
        // The rows for unknown names expect this same -5 back: a failed lookup must leave the
        // output untouched.
        int type = -5;
        EXPECT_EQ(c.rc, tv_checksum_type_from_name(c.name, &type)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
    }
    EXPECT_EQ(0, tv_checksum_name_equal("a2b", "AB"));  // the "2" after an "a" goes
    EXPECT_NE(0, tv_checksum_name_equal("b2", "b"));    // only after an "a"
    EXPECT_EQ(nullptr, tv_checksum_evp(TV_CHECKSUM_VERBOTEN));
    // One above the highest type in the table, so a number out of range gives null too.
    EXPECT_EQ(nullptr, tv_checksum_evp(7));
}

TEST_F(DigestFiles, SparseEqualsFullUpToFiveMiB) {
    // Exactly the limit: 80 pieces of 65536 bytes are 5242880 bytes, so the samples cover the
    // whole file without gaps.
    auto data = Pattern(5 * 1024 * 1024);
    std::string p = Write("five", data);
    std::string full = Evpsum(p, TV_EVPSUM_FULL, 0, TV_EVPSUM_TO_END);
    EXPECT_EQ(Sha256(data.data(), data.size()), full);
    EXPECT_EQ(full, Evpsum(p, TV_EVPSUM_SPARSE, 0, TV_EVPSUM_TO_END));
}

TEST_F(DigestFiles, SparseSamplesEightyPiecesOfLargeFiles) {
    const size_t size = 6 * 1024 * 1024, piece = 65536;
    auto data = Pattern(size);
    std::string p = Write("six", data);
    // Eighty 64 KiB pieces, each next one a fixed step after the previous end.
    size_t step = (size - 5 * 1024 * 1024) / 79;
    std::vector<unsigned char> sampled;
    // Eighty pieces have 79 gaps between them. Here the step is 1048576 / 79 = 13273, rounded
    // down, so the last piece starts at 79 * 78809 = 6225911 and ends 9 bytes before the end of
    // the file.
    for (size_t i = 0, pos = 0; i < 80; i++, pos += piece + step)
        sampled.insert(sampled.end(), data.begin() + pos, data.begin() + pos + piece);
    std::string sparse = Evpsum(p, TV_EVPSUM_SPARSE, 0, TV_EVPSUM_TO_END);
    EXPECT_EQ(Sha256(sampled.data(), sampled.size()), sparse);
    // Shows that bytes really were left out; otherwise a full digest could pass for a sparse one.
    EXPECT_NE(Evpsum(p, TV_EVPSUM_FULL, 0, TV_EVPSUM_TO_END), sparse);
}

TEST_F(DigestFiles, RangesAndShortFiles) {
    auto data = Pattern(200000);
    std::string p = Write("range", data);
    EXPECT_EQ(Sha256(data.data() + 1000, 70000), Evpsum(p, TV_EVPSUM_FULL, 1000, 71000));

    StderrCapture cap;
    tv_err_t rc = -1;
    // An end beyond the file is not an error: the digest covers the 200000 bytes present, and only
    // the log tells of the difference.
    std::string past = Evpsum(p, TV_EVPSUM_FULL, 0, 300000, &rc);
    EXPECT_EQ(TV_OK, rc);
    EXPECT_EQ(Sha256(data.data(), data.size()), past);
    EXPECT_NE(std::string::npos,
              cap.Take().find("Checksum calculation error: requested size is larger than the file 300000>200000"));
}

TEST_F(DigestFiles, FailuresLeaveAZeroedResult) {
    // Initialised but never opened, so evpsum already fails when it asks for the file's length.
    tv_handle closed;
    EXPECT_EQ(0, tv_handle_init(&closed));
    tv_digest_result r;
    memset(&r, 0x55, sizeof r);
    StderrCapture cap;
    EXPECT_NE(TV_OK, evpsum(&closed, EVP_sha256(), &r, TV_EVPSUM_FULL, 0, TV_EVPSUM_TO_END));
    std::string log = cap.Take();
    EXPECT_NE(std::string::npos, log.find("Checksum error: Unable to stat input file for length (error="));
    EXPECT_NE(std::string::npos, log.find("ERROR : evpsum error ["));
    EXPECT_EQ(0u, r.len);
    EXPECT_EQ(0, r.hex[0]);
    EXPECT_EQ(0, r.digest[0]);
}

TEST_F(DigestFiles, Md5OfEmptyAndOfAFile) {
    std::string empty = Write("empty", {});
    // Layout of the result: 16 raw bytes, a zero at index 16, then 32 hex digits and their
    // terminator from index 17.
    unsigned char r[TV_MD5SUM_SIZE];
    memset(r, 0x77, sizeof r);
    ASSERT_EQ(TV_OK, md5sum(nullptr, empty.c_str(), r));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Hex(r, 16));
    EXPECT_EQ(0, r[16]);
    EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", (char*)r + 17);

    std::string abc = Write("abc", {'a', 'b', 'c'});
    tv_handle h;
    EXPECT_EQ(0, tv_handle_init(&h));
    ASSERT_EQ(TV_OK, tv_file_open_read(abc.c_str(), &h));
    char skip;
    size_t n;
    EXPECT_EQ(0, tv_fileread(&h, &skip, 1, &n));  // md5sum starts from 0 whatever the position
    // An open handle with a null path is the other way to name the input; closing it stays with
    // the caller.
    ASSERT_EQ(TV_OK, md5sum(&h, nullptr, r));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", (char*)r + 17);

    EXPECT_NE(TV_OK, md5sum(nullptr, (dir_ + "/missing").c_str(), r));
    // r still held the digest of "abc", which begins with 0x90, so a zero here means the failed
    // call cleared it.
    EXPECT_EQ(0, r[0]);
    EXPECT_EQ(TV_EINVAL, md5sum(nullptr, empty.c_str(), nullptr));
}

TEST(Sha1AndDigest2, Texts) {
    char out[41];
    EXPECT_STREQ("a9993e364706816aba3e25717850c26c9cd0d89d", tv_sha1_hex("abc", out));
    EXPECT_EQ(nullptr, tv_sha1_hex(nullptr, out));

    unsigned char one[EVP_MAX_MD_SIZE], two[EVP_MAX_MD_SIZE];
    unsigned n1 = 0, n2 = 0;
    ASSERT_EQ(TV_OK, tv_digest2("abc", 3, nullptr, 0, EVP_sha512(), one, &n1, nullptr, 0));
    // The two buffers are hashed as one run of bytes with no separator, so "ab" and "c" must equal
    // "abc".
    ASSERT_EQ(TV_OK, tv_digest2("ab", 2, "c", 1, EVP_sha512(), two, &n2, nullptr, 0));
    ASSERT_EQ(64u, n1);
    EXPECT_EQ(0, memcmp(one, two, 64));
    // The length decides, not the pointer: a second buffer of length 0 adds nothing.
    ASSERT_EQ(TV_OK, tv_digest2("abc", 3, "ignored", 0, EVP_sha512(), two, &n2, nullptr, 0));
    EXPECT_EQ(0, memcmp(one, two, 64));
}

namespace {

struct RsaKey {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ~RsaKey() { EVP_PKEY_free(key); }
    std::string PublicPem() const {
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(b, key);
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        // The pointer leads into the BIO's own memory, which is not null-terminated, so the text
        // is copied by length before the BIO is freed.
        std::string s(p, n);
        BIO_free(b);
        return s;
    }
    std::vector<unsigned char> Sign(const std::string& data, const EVP_MD* md) const {
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        size_t n = 0;
        EVP_DigestSignInit(c, nullptr, md, nullptr, key);
        // With a null buffer this call only reports the size needed; the second call signs. A
        // 2048-bit key gives 256 bytes.
        EVP_DigestSign(c, nullptr, &n, (const unsigned char*)data.data(), data.size());
        std::vector<unsigned char> sig(n);
        EVP_DigestSign(c, sig.data(), &n, (const unsigned char*)data.data(), data.size());
        EVP_MD_CTX_free(c);
        return sig;
    }
};

}  // namespace

TEST(RsaVerify, ValidFlippedAndBadInput) {
    RsaKey k;
    ASSERT_NE(nullptr, k.key);
    std::string pem = k.PublicPem(), data = "token payload";
    auto sig = k.Sign(data, EVP_sha256());
    char err[256];
    EXPECT_EQ(TV_OK, tv_rsa_verify(data.data(), data.size(), pem.c_str(), sig.data(), sig.size(), EVP_sha256(), err,
                                   sizeof err));

    struct {
        const char* what;
        std::string data;
        int flip_byte;  // -1: none
        const EVP_MD* md;
    } bad[] = {
        {"flipped signature", data, 10, EVP_sha256()},
        {"changed data", data + "!", -1, EVP_sha256()},
        {"other digest", data, -1, EVP_sha512()},
    };
    for (auto& c : bad) {
        // A fresh copy for each case, so that a flipped bit does not carry over to the next.
        auto s = sig;
        if (c.flip_byte >= 0) s[c.flip_byte] ^= 0x01;
        err[0] = '\0';
        EXPECT_EQ(TV_EINVAL,
                  tv_rsa_verify(c.data.data(), c.data.size(), pem.c_str(), s.data(), s.size(), c.md, err, sizeof err))
            << c.what;
    }
    EXPECT_EQ(TV_EINVAL, tv_rsa_verify(data.data(), data.size(), "not a key", sig.data(), sig.size(), EVP_sha256(), err,
                                       sizeof err));
    EXPECT_STRNE("", err);
    EXPECT_EQ(TV_EINVAL,
              tv_rsa_verify(data.data(), data.size(), nullptr, sig.data(), sig.size(), EVP_sha256(), err, sizeof err));
    EXPECT_STREQ("Parameters are NULL when they should be defined.", err);
}

TEST(SecretCheck, MatchesOnlyTheFullDigest) {
    unsigned char d[64];
    unsigned n = 0;
    ASSERT_EQ(TV_OK, tv_digest2("secret", 6, "salt", 4, EVP_sha512(), d, &n, nullptr, 0));
    char full[128], shorter[128];
    ASSERT_EQ(TV_OK, tv_base64_encode(d, 64, full, sizeof full));
    // Valid base64 of a true prefix of the right digest, so only its length can make it fail.
    ASSERT_EQ(TV_OK, tv_base64_encode(d, 63, shorter, sizeof shorter));

    struct {
        const char* secret;
        const char* second;
        const char* stored;
        tv_err_t rc;
        int match;
    } cases[] = {
        {"secret", "salt", full, TV_OK, 1},
        {"secret", "pepper", full, TV_OK, 0},
        {"Secret", "salt", full, TV_OK, 0},
        {"secret", "salt", shorter, TV_OK, 0},  // fewer than 64 bytes never match
        {"secret", "salt", "**not base64**", TV_EINVAL, 0},
    };
    for (auto& c : cases) {
        // Neither possible answer, so a 0 read later was written by the call.
        int match = 7;
        StderrCapture quiet;
        EXPECT_EQ(c.rc, tv_secret_check(c.secret, strlen(c.secret), c.second, strlen(c.second), c.stored, &match));
        // A mismatch is a normal result, TV_OK with match 0. For the undecodable text only the
        // error code is compared, not match.
        if (c.rc == TV_OK) {
            EXPECT_EQ(c.match, match) << c.secret << "/" << c.second;
        }
    }
    int match = 0;
    EXPECT_EQ(TV_EINVAL, tv_secret_check(nullptr, 0, nullptr, 0, full, &match));
    EXPECT_EQ(TV_EINVAL, tv_secret_check("s", 1, nullptr, 0, nullptr, &match));
}
