// Decoding part of a file kept encrypted at rest, with its trailer kept
// apart, from a block boundary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tvplatform/tv_crypt_filter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Encrypts a known byte pattern with the trailer kept in its own buffer, then decodes pieces of
// the ciphertext and compares them with the same range of the plaintext. EncryptApart fills this
// struct for both tests. The offset given to the decoder has to be the place in the ciphertext
// where the piece begins.
struct Encrypted {
    Bytes plain, data, trailer;
};

Encrypted EncryptApart(size_t size, const char* password) {
    Encrypted e;
    // The pattern repeats after 256 bytes, and bytes 128 apart differ, so a result from the
    // neighbouring block would be noticed. Index 20 gives 261, stored as 5.
    for (size_t i = 0; i < size; i++) e.plain.push_back(static_cast<unsigned char>(i * 13 + 1));
    unsigned char* out = nullptr;
    size_t n = 0;
    // Room for the largest trailer expected here; it is cut to the length reported in tlen after
    // the run.
    e.trailer.resize(8192);
    size_t tlen = 0;
    EXPECT_EQ(TV_OK, tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, password, nullptr, e.plain.data(), e.plain.size(), &out,
                                          &n, e.trailer.data(), &tlen, e.trailer.size()));
    e.data.assign(out, out + n);
    e.trailer.resize(tlen);
    free(out);
    return e;
}

TEST(CryptoDecodeBuffer, DecodesFromBlockBoundaries) {
    Encrypted e = EncryptApart(1000, "pw");
    ASSERT_EQ(1000u, e.data.size());
    // Each offset is a multiple of 128, while the length is free: 896 is 7 x 128, and its 104
    // bytes reach the end at 1000.
    struct Case {
        uint64_t offset;
        size_t len;
    } cases[] = {{0, 1000}, {128, 12}, {256, 744}, {896, 104}, {0, 1}};
    for (const auto& c : cases) {
        // Eight spare bytes hold 0xEE, and the first of them is checked after the call to show
        // that nothing was written past the piece.
        Bytes out(c.len + 8, 0xEE);
        size_t out_len = out.size();
        ASSERT_EQ(TV_OK, tv_crypto_decode_buffer(TV_CRYPTO_DECRYPT, c.offset, "pw", e.data.data() + c.offset, c.len,
                                                 out.data(), &out_len, e.trailer.data(), e.trailer.size()))
            << c.offset;
        ASSERT_EQ(c.len, out_len) << c.offset;
        EXPECT_EQ(Bytes(e.plain.begin() + c.offset, e.plain.begin() + c.offset + c.len),
                  Bytes(out.begin(), out.begin() + c.len))
            << c.offset;
        EXPECT_EQ(0xEE, out[c.len]);
    }
}

TEST(CryptoDecodeBuffer, CopiesAndRefuses) {
    Encrypted e = EncryptApart(300, "pw");
    Bytes out(300);
    size_t out_len = out.size();
    // verbatim, or no password: the bytes as stored
    ASSERT_EQ(TV_OK, tv_crypto_decode_buffer(TV_CRYPTO_VERBATIM, 7, "pw", e.data.data(), 300, out.data(), &out_len,
                                             nullptr, 0));
    EXPECT_EQ(e.data, out);
    // out_len carries the room in and the decoded length out, so it is set again before each call.
    out_len = out.size();
    ASSERT_EQ(TV_OK, tv_crypto_decode_buffer(TV_CRYPTO_DECRYPT, 0, nullptr, e.data.data(), 300, out.data(), &out_len,
                                             e.trailer.data(), e.trailer.size()));
    EXPECT_EQ(e.data, out);
    // Offset 100 falls inside a block and is refused for decryption, although the verbatim copy
    // above accepted offset 7. Room for 299 bytes is one short of the 300 to decode.
    struct Case {
        const char* name;
        int mode;
        uint64_t offset;
        size_t room;
        bool trailer;
        tv_err_t rc;
    } cases[] = {
        {"unaligned", TV_CRYPTO_DECRYPT, 100, 300, true, TV_EINVAL},
        {"no trailer", TV_CRYPTO_DECRYPT, 0, 300, false, TV_EINVAL},
        {"other mode", TV_CRYPTO_ENCRYPT, 0, 300, true, TV_EINVAL},
        {"no room", TV_CRYPTO_DECRYPT, 0, 299, true, TV_EBUFFER},
        {"no room to copy", TV_CRYPTO_VERBATIM, 0, 10, true, TV_EBUFFER},
    };
    for (const auto& c : cases) {
        out_len = c.room;
        EXPECT_EQ(c.rc,
                  tv_crypto_decode_buffer(c.mode, c.offset, "pw", e.data.data(), 300, out.data(), &out_len,
                                          c.trailer ? e.trailer.data() : nullptr, c.trailer ? e.trailer.size() : 0))
            << c.name;
    }
    // a wrong password does not decode
    out_len = out.size();
    EXPECT_NE(TV_OK, tv_crypto_decode_buffer(TV_CRYPTO_DECRYPT, 0, "wrong", e.data.data(), 300, out.data(), &out_len,
                                             e.trailer.data(), e.trailer.size()));
}

}  // namespace
