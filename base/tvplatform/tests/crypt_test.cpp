// The encrypted-file format and the decryption core: key set-up, the trailer
// layout, the chunk cipher, passphrase records, refused trailers, pushes,
// seeks and clones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "StderrCapture.h"
#include "log_file_fixture.h"
#include "tvplatform/tv_crypt.h"
#include "tvplatform/tv_log.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Salt and file key are fixed so that the tests can compare nonces, records and ciphertext against
// values they work out themselves.
const unsigned char kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char kKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

void CryptMark() {
    static int n = 0;
    tv_log_msg("crypt test marker %d", ++n);
}

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on, with byte 36 giving 255 and byte 37 wrapping
// to 6. As 7 is odd, the pattern repeats only after 256 bytes, so two neighbouring 128-byte chunks
// differ (byte 0 is 3, byte 128 is 131) and a chunk decrypted under its neighbour's number would
// show.
Bytes Plain(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (unsigned char)(i * 7 + 3);
    return b;
}

// Ciphertext followed by the main record, as a writer lays a file out.
Bytes EncryptFile(const Bytes& plain, const char* pass, int hash_type = 4, const unsigned char* salt = kSalt,
                  const unsigned char* key = kKey) {
    // EXPECT is used throughout this helper because gtest's ASSERT macros can't be used in a
    // function that returns a value.
    tv_crypt_key_state st;
    EXPECT_EQ(TV_OK, tv_crypt_key_setup(pass, salt, &st, key, hash_type));
    // Leaves spare room behind the main record while it is written; the resize further down cuts
    // the file to the ciphertext plus 120 bytes.
    Bytes out(plain.size() + TV_CRYPT_MAIN_RECORD + 4 * TV_CRYPT_PASS_RECORD);
    EXPECT_EQ(TV_OK, tv_crypt_encrypt_chunks(st.cipher, st.nonce, 0, plain.data(), out.data(), plain.size()));
    unsigned char* cursor = out.data() + plain.size();
    // The plaintext size given here is what the record's first eight bytes carry, and the reader
    // later learns from it where the plaintext ends.
    EXPECT_EQ(TV_OK, tv_crypt_blob_write(&st, plain.size(), &cursor));
    out.resize(plain.size() + TV_CRYPT_MAIN_RECORD);
    tv_crypt_key_state_clear(&st);
    return out;
}

// Opens from buf and decrypts pushes of the given piece size, then the
// pending ciphertext.
int Decrypt(const char* pass, const Bytes& buf, const Bytes& pushed, size_t piece, Bytes* plain,
            std::string* error = nullptr) {
    tv_decrypt_handle* h = tv_decrypt_handle_new();
    int rc = tv_decrypt_open(pass, buf.data(), buf.size(), h);
    // Copied straight after the open, so the caller gets the text of the open and not that of a
    // later push. It has to be a copy, as the handle is freed before the return.
    if (error) *error = tv_decrypt_error(h);
    plain->clear();
    unsigned char out[4096];
    // Stops at the first failed push and returns its code. A piece of 0 would never advance, so
    // callers with something to push must give at least 1.
    for (size_t at = 0; !rc && at < pushed.size(); at += piece) {
        size_t n = 0;
        rc = tv_decrypt_push(h, pushed.data() + at, std::min(piece, pushed.size() - at), out, sizeof out, &n);
        plain->insert(plain->end(), out, out + n);
    }
    // A push of null and 0 asks for the ciphertext that came with buf at open. One call yields at
    // most the 4096 bytes of out; larger pending data needs a loop, as in
    // PendingCiphertextSurvivesSmallOutputBuffers.
    if (!rc) {
        size_t n = 0;
        rc = tv_decrypt_push(h, nullptr, 0, out, sizeof out, &n);
        plain->insert(plain->end(), out, out + n);
    }
    tv_decrypt_handle_free(h);
    return rc;
}

// Reads a big-endian 16-bit field: the bytes 0x81, 0x06 give 0x8106.
unsigned Get16(const unsigned char* p) { return (unsigned)p[0] << 8 | p[1]; }

class Crypt : public ::testing::Test {
protected:
    StderrLogScope log_;
    // The FIPS query outlives a single test, so it is reset here, where gtest gets to even after a
    // failed ASSERT has left the test body early.
    void TearDown() override { tv_crypt_set_fips_query(nullptr); }
};

}  // namespace

TEST_F(Crypt, KeySetupIsDeterministicForSaltAndKey) {
    const char* pass = "abcdefghijklmnopqrst";  // 20 characters
    tv_crypt_key_state a, b;
    ASSERT_EQ(TV_OK, tv_crypt_key_setup(pass, kSalt, &a, kKey, 4));
    ASSERT_EQ(TV_OK, tv_crypt_key_setup(pass, kSalt, &b, kKey, 4));
    EXPECT_EQ(0, memcmp(a.nonce, b.nonce, 16));
    EXPECT_EQ(0, memcmp(a.wrapped, b.wrapped, 16));
    EXPECT_EQ(0, memcmp(a.verifier, b.verifier, 16));
    // The nonce is the salt xored with the passphrase folded onto 16 bytes. For i = 0 that is 0x01
    // ^ 'a' (0x61) ^ 'q' (0x71) = 0x11; for i = 4 only one character takes part, 0x05 ^ 'e' (0x65)
    // = 0x60.
    for (int i = 0; i < 16; i++) {
        unsigned char want = kSalt[i] ^ (unsigned char)pass[i];
        if (i < 4) want ^= (unsigned char)pass[i + 16];  // characters 16-19 wrap around
        EXPECT_EQ(want, a.nonce[i]) << i;
    }
    // b is cleared before it is set up again below, this time with null for salt and key, which
    // makes the setup choose both itself.
    tv_crypt_key_state_clear(&b);

    // A fresh key and salt differ every time.
    ASSERT_EQ(TV_OK, tv_crypt_key_setup(pass, nullptr, &b, nullptr, 4));
    EXPECT_NE(0, memcmp(a.salt, b.salt, 16));
    EXPECT_NE(0, memcmp(a.file_key, b.file_key, 16));
    tv_crypt_key_state_clear(&a);
    tv_crypt_key_state_clear(&b);
    // Sized by the field and not by the 16 bytes compared above, so the check covers the whole of
    // file_key. Reading b after the clear is fine because the state is a local variable.
    const unsigned char zero[sizeof a.file_key] = {0};
    EXPECT_EQ(0, memcmp(zero, b.file_key, sizeof zero));  // wiped
}

TEST_F(Crypt, HashTypesThatCannotBeDecryptedAreRefused) {
    struct {
        int type;
        tv_err_t rc;
    } cases[] = {{0, TV_OK},     {1, TV_OK},     {2, TV_EINVAL}, {3, TV_EINVAL}, {4, TV_OK},
                 {5, TV_EINVAL}, {6, TV_EINVAL}, {7, TV_EINVAL}, {-1, TV_EINVAL}};
    for (auto& c : cases) {
        tv_crypt_key_state st;
        EXPECT_EQ(c.rc, tv_crypt_key_setup("pw", kSalt, &st, kKey, c.type)) << c.type;
        // Only a state whose setup succeeded is cleared.
        if (c.rc == TV_OK) tv_crypt_key_state_clear(&st);
    }
    // Types 0 and 1 share one table entry, hence the comparison of pointers. The next two lines
    // show two ways of being unavailable: type 7 has no entry, while type 3 has one whose md is
    // null, so a caller must check both before using a digest.
    EXPECT_EQ(tv_crypt_digest_entry(1), tv_crypt_digest_entry(0));
    EXPECT_EQ(nullptr, tv_crypt_digest_entry(7));
    EXPECT_EQ(nullptr, tv_crypt_digest_entry(3)->md);
}

TEST_F(Crypt, MainRecordLayout) {
    // Types 0 and 1 both store code 0 and the 0xB1 magic and differ only in the field at offset
    // 106 (4 against 0). Type 4 stores its own number and the 0xB2 magic.
    struct {
        int type;
        unsigned code, field106;
        unsigned char magic0;
    } cases[] = {{0, 0, 4, 0xB1}, {1, 0, 0, 0xB1}, {4, 4, 4, 0xB2}};
    for (auto& c : cases) {
        Bytes f = EncryptFile(Plain(5), "pw", c.type);
        ASSERT_EQ(125u, f.size());
        // The record starts right behind the 5 ciphertext bytes: 5 + 120 = 125.
        const unsigned char* r = f.data() + 5;
        // The plaintext length is a big-endian 64-bit number in bytes 0 to 7, so a length of 5
        // shows only in the last of them.
        for (int i = 0; i < 7; i++) {
            EXPECT_EQ(0, r[i]);
        }
        EXPECT_EQ(5, r[7]);
        EXPECT_EQ(0, memcmp(kSalt, r + 56, 16));
        for (int i = 72; i < 104; i++) {
            EXPECT_EQ(0, r[i]);
        }
        EXPECT_EQ(c.code, Get16(r + 104));
        EXPECT_EQ(c.field106, Get16(r + 106));
        EXPECT_EQ(1u, Get16(r + 108));
        EXPECT_EQ(1u, Get16(r + 110));
        // The closing footer is 8 bytes: record type, record length, magic. 0x06 marks the main
        // record, and 0x8078 is its length, 0x78 = 120, with the top bit set. A reader can
        // therefore find the record from the end of the file.
        EXPECT_EQ(0x8106u, Get16(r + 112));
        EXPECT_EQ(0x8078u, Get16(r + 114));
        const unsigned char magic[4] = {c.magic0, 0x0B, c.magic0, 0x0B};
        EXPECT_EQ(0, memcmp(magic, r + 116, 4));
    }
}

TEST_F(Crypt, SizesRoundTripAndChunkIndex) {
    // Sizes lie around the 16-byte block and the 128-byte chunk, with 0 for a file that is nothing
    // but its trailer.
    for (size_t n : {0, 1, 15, 16, 17, 127, 128, 129, 300}) {
        Bytes plain = Plain(n);
        Bytes file = EncryptFile(plain, "pw");
        ASSERT_EQ(n + 120, file.size());
        Bytes out;
        ASSERT_EQ(0, Decrypt("pw", file, {}, 1, &out)) << n;  // the ciphertext came with the blob
        EXPECT_EQ(plain, out) << n;
    }

    // The first block of a chunk is P xor AES(K, (b xor nonce[0..7]) | nonce[8..15]).
    Bytes plain = Plain(129);
    Bytes file = EncryptFile(plain, "pw");
    tv_crypt_key_state st;
    ASSERT_EQ(TV_OK, tv_crypt_key_setup("pw", kSalt, &st, kKey, 4));
    for (uint64_t b : {0, 1}) {
        unsigned char x[16], k[16];
        memcpy(x, st.nonce, 16);
        // The chunk number is xored in as a big-endian 64-bit value; for chunks 0 and 1 only its
        // last byte, x[7], can change.
        x[7] ^= (unsigned char)b;
        int len = 0;
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
        EVP_CIPHER_CTX_set_padding(c, 0);
        EVP_EncryptUpdate(c, k, &len, x, 16);
        EVP_CIPHER_CTX_free(c);
        // Of the 129 bytes, 128 fill chunk 0, which leaves a single byte to compare in chunk 1.
        size_t count = b == 0 ? 16 : 1;
        for (size_t i = 0; i < count; i++)
            EXPECT_EQ(plain[b * 128 + i] ^ k[i], file[b * 128 + i]) << "chunk " << b << " byte " << i;
    }
    tv_crypt_key_state_clear(&st);
    unsigned char dummy[1];
    // A missing cipher must come back as an error even though there is a byte to process.
    EXPECT_EQ(TV_EINVAL, tv_crypt_encrypt_chunks(nullptr, kSalt, 0, dummy, dummy, 1));
}

// The format written out block by block, as plainly as it can be said: the
// model the batched cipher must agree with byte for byte.
Bytes ModelCipher(const unsigned char nonce[16], uint64_t offset, const Bytes& in, bool encrypt) {
    // The key is kKey, so the model only agrees with states that were set up with that file key.
    // The cipher runs in the encrypt direction for decryption too, because AES only produces the
    // mask that is xored over the data.
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    Bytes out(in.size());
    for (size_t pos = 0; pos < in.size();) {
        // The chunk number comes from the absolute file offset, so data from the middle of a file
        // gets the right one. The offset must be a multiple of 128, since every pass of this loop
        // starts a new chunk.
        uint64_t b = (offset + pos) / 128;
        // The mask m starts at zero for each chunk and x is rebuilt from the nonce. No chunk
        // depends on the one before it, which is what lets a reader seek to a chunk boundary.
        unsigned char x[16], m[16] = {0}, k[16];
        for (int i = 0; i < 8; i++) x[i] = (unsigned char)(b >> (56 - 8 * i)) ^ nonce[i];
        memcpy(x + 8, nonce + 8, 8);
        // Eight blocks of 16 bytes make up a chunk; the data may end sooner.
        for (int j = 0; j < 8 && pos < in.size(); j++) {
            size_t n = std::min<size_t>(16, in.size() - pos);
            int len = 0;
            EVP_EncryptUpdate(c, k, &len, x, 16);
            // The mask accumulates over the chunk: each block adds its AES output to what the
            // earlier blocks left. In the first block m is zero, so the mask is the AES output
            // alone.
            for (int i = 0; i < 16; i++) m[i] ^= k[i];
            for (size_t i = 0; i < n; i++) out[pos + i] = in[pos + i] ^ m[i];
            // The next AES input is this block's ciphertext, which is the output when encrypting
            // and the input when decrypting. A short block leaves old bytes at the end of x, but
            // it is also the last block, so they are not used.
            memcpy(x, encrypt ? &out[pos] : &in[pos], n);
            // Each byte is raised by 0x35 on its own, modulo 256 and without a carry into its
            // neighbour: 0xF0 becomes 0x25.
            for (int i = 0; i < 16; i++) m[i] = (unsigned char)(m[i] + 0x35);
            pos += n;
        }
    }
    EVP_CIPHER_CTX_free(c);
    return out;
}

TEST_F(Crypt, ChunkCipherAgreesWithTheBlockModel) {
    tv_crypt_key_state st;
    ASSERT_EQ(TV_OK, tv_crypt_key_setup("pw", kSalt, &st, kKey, 4));
    // Sizes around the cipher's internal batches and partial last blocks;
    // offsets with chunk numbers that need all eight counter bytes.
    const size_t sizes[] = {
        1, 16, 100, 128, 8192 - 3, 8192, 8192 + 130, 16384 - 5, 16384, 16384 + 17, 3 * 16384 + 128 * 5 + 9, 100000};
    // The last offset is chosen so that the chunk number is 0x0102030405060708, giving each
    // counter byte a different value; a wrong byte order would show. The product still fits in 64
    // bits.
    const uint64_t offsets[] = {0, 128 * 3, (uint64_t)0x0102030405060708ull * 128};
    for (size_t n : sizes) {
        for (uint64_t off : offsets) {
            Bytes plain = Plain(n);
            Bytes want = ModelCipher(st.nonce, off, plain, true);
            Bytes got(n);
            ASSERT_EQ(TV_OK, tv_crypt_encrypt_chunks(st.cipher, st.nonce, off, plain.data(), got.data(), n));
            ASSERT_EQ(want, got) << "encrypt " << n << " at " << off;
            // Runs the model backwards over the real output, so the model's own two directions are
            // checked against each other as well.
            EXPECT_EQ(plain, ModelCipher(st.nonce, off, got, false)) << n;
            // In place, both directions.
            Bytes inplace = plain;
            ASSERT_EQ(TV_OK, tv_crypt_encrypt_chunks(st.cipher, st.nonce, off, inplace.data(), inplace.data(), n));
            EXPECT_EQ(want, inplace) << "encrypt in place " << n;
            // In-place decryption is the delicate direction: the ciphertext of a block is the AES
            // input for the next one, yet the plaintext is written over it. The cipher has to take
            // what it needs before it writes.
            ASSERT_EQ(TV_OK, tv_crypt_decrypt_chunks(st.cipher, st.nonce, off, inplace.data(), inplace.data(), n));
            EXPECT_EQ(plain, inplace) << "decrypt in place " << n << " at " << off;
        }
    }
    tv_crypt_key_state_clear(&st);
}

TEST_F(Crypt, PushInPiecesAndFromTheTail) {
    Bytes plain = Plain(700);
    Bytes file = EncryptFile(plain, "pw");
    Bytes cipher(file.begin(), file.begin() + 700);
    Bytes blob(file.begin() + 700, file.end());
    // Pieces below, at and above the block and chunk sizes; 4000 is more than the whole
    // ciphertext, so everything goes in one push.
    for (size_t piece : {1, 5, 16, 127, 128, 129, 4000}) {
        Bytes out;
        ASSERT_EQ(0, Decrypt("pw", blob, cipher, piece, &out)) << piece;
        EXPECT_EQ(plain, out) << piece;
    }
    // Opened from the last 300 bytes: push the front, the tail comes from the handle.
    Bytes tail(file.end() - 300, file.end());
    Bytes front(file.begin(), file.end() - 300);
    Bytes out;
    ASSERT_EQ(0, Decrypt("pw", tail, front, 64, &out));
    EXPECT_EQ(plain, out);
    // Opened from the tail and given the whole file: the overlap is used once
    // and the trailer behind the plaintext is not taken for ciphertext.
    ASSERT_EQ(0, Decrypt("pw", tail, file, file.size(), &out));
    EXPECT_EQ(plain, out);
}

TEST_F(Crypt, PendingCiphertextSurvivesSmallOutputBuffers) {
    // The ciphertext given at open comes out one buffer at a time.
    for (size_t n : {700, 5000}) {
        Bytes plain = Plain(n);
        Bytes file = EncryptFile(plain, "pw");
        // One chunk exactly, a size that is not a multiple of a chunk, and one above the 700-byte
        // file but below the 5000-byte one.
        for (size_t cap : {128, 200, 4096}) {
            tv_decrypt_handle* h = tv_decrypt_handle_new();
            ASSERT_EQ(0, tv_decrypt_open("pw", file.data(), file.size(), h));
            Bytes out, piece(cap);
            size_t got = 0;
            int pushes = 0;
            do {
                ASSERT_EQ(0, tv_decrypt_push(h, nullptr, 0, piece.data(), cap, &got)) << n << "/" << cap;
                out.insert(out.end(), piece.begin(), piece.begin() + got);
            } while (got && ++pushes < 100);
            EXPECT_EQ(plain, out) << n << "/" << cap;
            tv_decrypt_handle_free(h);
        }
    }

    // A data push refused for want of room keeps the pending tail: the front
    // pushed afterwards and the tail from the handle still give everything.
    Bytes plain = Plain(700);
    Bytes file = EncryptFile(plain, "pw");
    Bytes tail(file.end() - 300, file.end());
    tv_decrypt_handle* h = tv_decrypt_handle_new();
    ASSERT_EQ(0, tv_decrypt_open("pw", tail.data(), tail.size(), h));
    unsigned char out[1024];
    size_t n = 0;
    // 700 bytes cannot come out into 128. The refusal must leave the handle's position alone too,
    // because the push below starts again from byte 0 of the file.
    EXPECT_EQ(TV_CRYPT_ESMALL, tv_decrypt_push(h, file.data(), 700, out, 128, &n));
    Bytes got;
    ASSERT_EQ(0, tv_decrypt_push(h, file.data(), 520, out, sizeof out, &n));
    got.insert(got.end(), out, out + n);
    ASSERT_EQ(0, tv_decrypt_push(h, nullptr, 0, out, sizeof out, &n));
    got.insert(got.end(), out, out + n);
    EXPECT_EQ(plain, got);
    tv_decrypt_handle_free(h);
}

TEST_F(Crypt, PushErrors) {
    Bytes file = EncryptFile(Plain(10), "pw");
    tv_decrypt_handle* h = tv_decrypt_handle_new();
    // Opened from the trailer alone, so there is no pending ciphertext and each byte has to be
    // pushed.
    ASSERT_EQ(0, tv_decrypt_open("pw", file.data() + 10, 120, h));
    unsigned char out[256];
    size_t n = 0;
    // Only 10 bytes would come out, yet 127 bytes of room are refused: the output must have room
    // for a whole 128-byte chunk, however little is pushed.
    EXPECT_EQ(TV_CRYPT_ESMALL, tv_decrypt_push(h, file.data(), 10, out, 127, &n));
    EXPECT_STREQ("Output buffer too small", tv_decrypt_error(h));
    // The same bytes are accepted after the refusal. They come out at once although they don't
    // fill a chunk, because they reach the stored plaintext length.
    ASSERT_EQ(0, tv_decrypt_push(h, file.data(), 10, out, sizeof out, &n));
    EXPECT_EQ(10u, n);
    EXPECT_EQ(TV_CRYPT_EEOF, tv_decrypt_push(h, file.data(), 1, out, sizeof out, &n));
    EXPECT_STREQ("EOF reached", tv_decrypt_error(h));
    // The size is that of the plaintext, without the 120 bytes of trailer.
    EXPECT_EQ(10u, tv_decrypt_size(h));
    tv_decrypt_handle_free(h);
    EXPECT_EQ(TV_CRYPT_ESMALL, tv_decrypt_open("pw", file.data(), file.size(), nullptr));
}

// The failure recorder of the handle's users: the error number goes out
// only when there is one and a place for it; the text is replaced, with the
// system's text of the number right behind it.
TEST_F(Crypt, FailureRecorder) {
    tv_decrypt_handle* h = tv_decrypt_handle_new();
    char expected[256];
    // Asks the library for the system's text, so the expected strings don't depend on the
    // platform's wording.
    const std::string system = tv_err_desc(TV_ENOENT, expected, sizeof expected);
    struct Case {
        int code;
        tv_err_t number;
        bool out_given;
        const char* text;
        tv_err_t want_out;
        std::string want_text;
    } cases[] = {
        {3, TV_ENOENT, true, "Cannot open file: ", TV_ENOENT, "Cannot open file: " + system},
        {3, TV_ENOENT, false, "Cannot read file", -1, "Cannot read file" + system},
        {3, 0, true, "Read failed", -1, "Read failed"},
        {6, 0, false, "Output buffer too small", -1, "Output buffer too small"},
    };
    for (const Case& c : cases) {
        // -1 stands for "not written": it must remain when the number is 0 or no place for it was
        // given.
        tv_err_t out = -1;
        // The recorder returns the code it was given. In the second case there is no place for the
        // number, but its text still goes into the message.
        EXPECT_EQ(c.code, tv_crypto_fail(c.code, c.number, c.out_given ? &out : nullptr, h, c.text)) << c.text;
        EXPECT_EQ(c.want_out, out) << c.text;
        EXPECT_EQ(c.want_text, tv_decrypt_error(h)) << c.text;
    }
    // Without a handle only the number goes out.
    tv_err_t out = -1;
    EXPECT_EQ(2, tv_crypto_fail(2, TV_EACCES, &out, nullptr, "ignored"));
    EXPECT_EQ(TV_EACCES, out);
    // A text longer than the handle's room is cut, never overrun.
    const std::string longText(400, 'x');
    tv_crypto_fail(2, 0, nullptr, h, longText.c_str());
    // 255 of the 400 characters remain. The error number is 0 here, so no system text takes part.
    EXPECT_EQ(255u, strlen(tv_decrypt_error(h)));
    tv_decrypt_handle_free(h);
}

TEST_F(Crypt, SeeksAndClones) {
    Bytes plain = Plain(400);
    Bytes file = EncryptFile(plain, "pw");
    tv_decrypt_handle* h = tv_decrypt_handle_new();
    ASSERT_EQ(0, tv_decrypt_open("pw", file.data() + 400, 120, h));
    CryptMark();
    StderrCapture cap;
    // 100 lies inside a chunk, and decryption can only start where the mask is reset. The refused
    // seek is also logged, which the capture picks up.
    EXPECT_NE(0, tv_decrypt_seek(h, 100));
    EXPECT_NE(std::string::npos, cap.Take().find("Crypto seeks can only be to 128 byte boundaries"));
    ASSERT_EQ(0, tv_decrypt_seek(h, 128));
    // 400 - 128 = 272 bytes of plaintext are left.
    EXPECT_EQ(272u, tv_decrypt_remaining(h));

    unsigned char out[512], out2[512];
    size_t n = 0, n2 = 0;
    ASSERT_EQ(0, tv_decrypt_push(h, file.data() + 128, 150, out, sizeof out, &n));
    EXPECT_EQ(128u, n);  // one whole chunk; 22 bytes staged
    EXPECT_EQ(0, memcmp(plain.data() + 128, out, n));

    // Cloned while 22 bytes are staged, so the copy must take over the partial chunk as well as
    // the position.
    tv_decrypt_handle* c = tv_decrypt_handle_clone(h);
    ASSERT_NE(nullptr, c);
    // 278 is 128 + 150, where the first push ended. The 22 staged bytes and these 122 make 144:
    // one whole chunk and the last 16 bytes of the file.
    ASSERT_EQ(0, tv_decrypt_push(h, file.data() + 278, 122, out, sizeof out, &n));
    tv_decrypt_handle_free(h);  // the clone owns its own cipher and state
    // Deliberately pushed after the original is freed; state shared between the two handles would
    // fail here.
    ASSERT_EQ(0, tv_decrypt_push(c, file.data() + 278, 122, out2, sizeof out2, &n2));
    ASSERT_EQ(144u, n);
    ASSERT_EQ(n, n2);
    EXPECT_EQ(0, memcmp(out, out2, n));
    EXPECT_EQ(0, memcmp(plain.data() + 256, out, n));
    EXPECT_EQ(0u, tv_decrypt_remaining(c));
    tv_decrypt_handle_free(c);
}

TEST_F(Crypt, RefusedTrailers) {
    Bytes good = EncryptFile(Plain(40), "pw");
    // Each case spoils one thing in the trailer. Counted from the end, bytes 1 to 4 are the magic,
    // 5 and 6 the record length, 7 the low byte of the record type. For the lengths, 0xFF78
    // reaches past the buffer, 0x8004 is less than the 8-byte footer and 0x8077 is 119 where a
    // main record has 120. The first case keeps 119 bytes, one too few for a main record.
    struct {
        const char* what;
        size_t at;  // byte to change, from the end of the file
        unsigned char value;
        size_t keep;             // bytes kept from the end (0: all)
        bool short_pass_record;  // append a passphrase record of its footer alone
    } cases[] = {
        {"short", 0, 0, 119, false},
        {"magic", 1, 0x0C, 0, false},
        {"mixed magic", 4, 0xB1, 0, false},
        {"record type", 7, 0x05, 0, false},
        {"length beyond the buffer", 6, 0xFF, 0, false},
        {"length shorter than a footer", 5, 0x04, 0, false},
        {"main record length", 5, 0x77, 0, false},
        {"passphrase record shorter than its key", 0, 0, 0, true},
    };
    for (auto& c : cases) {
        Bytes f = good;
        if (c.at) f[f.size() - c.at] = c.value;
        if (c.keep) f.erase(f.begin(), f.end() - c.keep);
        // A passphrase footer with the file's own magic and a length of 8, which is the footer
        // itself with no wrapped key in front of it.
        if (c.short_pass_record) f.insert(f.end(), {0x81, 0x07, 0x80, 0x08, 0xB2, 0x0B, 0xB2, 0x0B});
        Bytes out;
        std::string error;
        EXPECT_EQ(TV_CRYPT_ECORRUPT, Decrypt("pw", f, {}, 1, &out, &error)) << c.what;
        EXPECT_EQ("Input file is corrupt", error) << c.what;
        if (c.short_pass_record) {
            // Rekeying would write a key over the footer and past the buffer.
            size_t len = f.size();
            // Room for a further record is provided, so that the refusal can only come from the
            // malformed one. The length must stay at 160 + 8.
            f.resize(len + TV_CRYPT_PASS_RECORD);
            EXPECT_EQ(TV_CRYPT_ECORRUPT, tv_crypt_blob_rekey("pw", "new", 0, f.data(), &len));
            EXPECT_EQ(good.size() + 8, len);
        }
    }
    size_t len = 0;
    uint64_t plain_len = 0;
    // The unchanged trailer parses, which shows that the cases above fail because of their one
    // change.
    ASSERT_EQ(0, tv_crypt_blob_length(good.data(), good.size(), 0, &len, &plain_len));
    EXPECT_EQ(120u, len);
    EXPECT_EQ(40u, plain_len);
}

TEST_F(Crypt, WrongPassphraseAndUnopenableDigests) {
    Bytes f = EncryptFile(Plain(40), "right");
    Bytes out;
    std::string error;
    EXPECT_EQ(TV_CRYPT_EPASSPHRASE, Decrypt("wrong", f, {}, 1, &out, &error));
    EXPECT_EQ("Passphrase doesn't match", error);
    EXPECT_EQ(TV_CRYPT_EPASSPHRASE, Decrypt(nullptr, f, {}, 1, &out, &error));
    unsigned char key[16];
    // The check called directly also reports a null passphrase as no match. The 40 skips the
    // ciphertext; 24 and 40 are the offsets of two 16-byte fields within the main record.
    EXPECT_EQ(1, tv_crypt_passphrase_check(nullptr, kSalt, f.data() + 40 + 24, f.data() + 40 + 40, key));

    // A record wrapped with SHA-1 is never tried, whatever the passphrase.
    tv_crypt_key_state st;
    // Key setup refuses type 2, so the record is assembled by hand: set up with type 4, then wrap
    // the same file key with type 2 and replace the verifier and the type to match.
    ASSERT_EQ(TV_OK, tv_crypt_key_setup("right", kSalt, &st, kKey, 4));
    ASSERT_EQ(TV_OK, tv_crypt_key_wrap("right", kSalt, kKey, st.wrapped, 2));
    unsigned char d[20];
    unsigned dn = 0;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_sha1(), nullptr);
    EVP_DigestUpdate(c, kSalt, 16);
    EVP_DigestUpdate(c, kKey, 16);
    EVP_DigestFinal_ex(c, d, &dn);
    EVP_MD_CTX_free(c);
    // The verifier is the digest of salt and then file key, cut to 16 bytes; SHA-1 yields 20.
    memcpy(st.verifier, d, 16);
    st.hash_type = 2;
    Bytes sha1(120);
    unsigned char* cursor = sha1.data();
    ASSERT_EQ(TV_OK, tv_crypt_blob_write(&st, 0, &cursor));
    tv_crypt_key_state_clear(&st);
    // The passphrase is right and the record consistent, yet the result is a passphrase error and
    // not a corrupt file.
    EXPECT_EQ(TV_CRYPT_EPASSPHRASE, Decrypt("right", sha1, {}, 1, &out));
}

TEST_F(Crypt, FipsModeSkipsMd5) {
    tv_crypt_set_fips_query([] { return 1; });
    // Both files are made with FIPS mode on: writing with type 1 still works, and only opening is
    // refused.
    Bytes md5 = EncryptFile(Plain(20), "pw", 1);
    Bytes sha = EncryptFile(Plain(20), "pw", 4);
    Bytes out;
    std::string error;
    EXPECT_EQ(TV_CRYPT_EPASSPHRASE, Decrypt("pw", md5, {}, 1, &out, &error));
    EXPECT_EQ("Passphrase doesn't match or file was encrypted using out of date software", error);
    EXPECT_EQ(0, Decrypt("pw", sha, {}, 1, &out));
    EXPECT_EQ(Plain(20), out);
    tv_crypt_set_fips_query(nullptr);
    // The same bytes open once the query is gone, so the mode alone caused the refusal and its
    // answer is not kept from the earlier open.
    EXPECT_EQ(0, Decrypt("pw", md5, {}, 1, &out));
}

// Re-keying is told how much room the buffer has: an added record that does
// not fit is refused with nothing changed, a reused slot needs no room, and a
// length beyond the capacity is refused outright.
TEST_F(Crypt, RekeyKeepsWithinTheStatedCapacity) {
    Bytes plain = Plain(40);
    Bytes f = EncryptFile(plain, "first");
    size_t len = f.size();
    const Bytes before = f;
    EXPECT_EQ(TV_CRYPT_ESMALL, tv_crypt_blob_rekey_in("first", "second", 0, f.data(), &len, f.size()));
    EXPECT_EQ(before.size(), len);
    EXPECT_EQ(before, f);
    // The stated capacity is one byte short of the 26 a new record needs. The vector itself still
    // has only its 160 bytes, so the refusal has to come before anything is written.
    EXPECT_EQ(TV_CRYPT_ESMALL,
              tv_crypt_blob_rekey_in("first", "second", 0, f.data(), &len, f.size() + TV_CRYPT_PASS_RECORD - 1));
    EXPECT_EQ(before, f);

    f.resize(len + TV_CRYPT_PASS_RECORD);
    ASSERT_EQ(TV_CRYPT_OK, tv_crypt_blob_rekey_in("first", "second", 0, f.data(), &len, f.size()));
    EXPECT_EQ(f.size(), len);
    // Emptying "second" and adding "third" reuses the slot within the same bytes.
    ASSERT_EQ(TV_CRYPT_OK, tv_crypt_blob_rekey_in("second", nullptr, 1, f.data(), &len, f.size()));
    ASSERT_EQ(TV_CRYPT_OK, tv_crypt_blob_rekey_in("first", "third", 0, f.data(), &len, f.size()));
    EXPECT_EQ(f.size(), len);
    Bytes out;
    ASSERT_EQ(0, Decrypt("third", f, {}, 1, &out));
    EXPECT_EQ(plain, out);
    // A change writes in place and needs no room either.
    ASSERT_EQ(TV_CRYPT_OK, tv_crypt_blob_rekey_in("first", "fourth", 1, f.data(), &len, len));
    ASSERT_EQ(0, Decrypt("fourth", f, {}, 1, &out));

    // The length is 186 and the capacity stated below is 185.
    size_t too_long = f.size();
    EXPECT_EQ(TV_CRYPT_ESMALL, tv_crypt_blob_rekey_in("fourth", "x", 0, f.data(), &too_long, f.size() - 1));
}

TEST_F(Crypt, AddingChangingAndRemovingPassphrases) {
    Bytes plain = Plain(50);
    Bytes f = EncryptFile(plain, "first");
    size_t len = f.size();
    // f is now longer than the file in it; only the first len bytes count. Since the trailer is
    // found from the end, a copy cut to len is made before each decryption.
    f.resize(len + 3 * TV_CRYPT_PASS_RECORD);

    ASSERT_EQ(0, tv_crypt_blob_rekey("first", "second", 0, f.data(), &len));
    ASSERT_EQ(50u + 120 + 26, len);
    // 50 bytes of ciphertext and the 120-byte main record put the added record at 170. The pointer
    // stays valid because f is not resized again.
    const unsigned char* rec = f.data() + 170;
    EXPECT_EQ(1u, Get16(rec + 16));
    EXPECT_EQ(0x8107u, Get16(rec + 18));
    // 0x1A is the record's 26 bytes: 16 of wrapped key, a 2-byte field and the 8-byte footer.
    EXPECT_EQ(0x801Au, Get16(rec + 20));
    EXPECT_EQ(0, memcmp(f.data() + 166, rec + 22, 4));  // the file's magic

    Bytes file(f.begin(), f.begin() + len), out;
    for (const char* pass : {"first", "second"}) {
        ASSERT_EQ(0, Decrypt(pass, file, {}, 1, &out)) << pass;
        EXPECT_EQ(plain, out) << pass;
    }
    EXPECT_EQ(TV_CRYPT_EPASSPHRASE, tv_crypt_blob_rekey("nobody", "x", 0, f.data(), &len));

    // Change the added passphrase to nothing: its slot is emptied in place.
    ASSERT_EQ(0, tv_crypt_blob_rekey("second", nullptr, 1, f.data(), &len));
    // The length does not shrink: removing a passphrase zeroes its key and leaves the record in
    // place.
    ASSERT_EQ(196u, len);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(0, rec[i]);
    }
    file.assign(f.begin(), f.begin() + len);
    EXPECT_EQ(TV_CRYPT_EPASSPHRASE, Decrypt("second", file, {}, 1, &out));

    // The next add reuses the empty slot.
    ASSERT_EQ(0, tv_crypt_blob_rekey("first", "third", 0, f.data(), &len));
    ASSERT_EQ(196u, len);
    // Changing the main passphrase keeps the others.
    ASSERT_EQ(0, tv_crypt_blob_rekey("first", "fourth", 1, f.data(), &len));
    file.assign(f.begin(), f.begin() + len);
    EXPECT_EQ(TV_CRYPT_EPASSPHRASE, Decrypt("first", file, {}, 1, &out));
    for (const char* pass : {"third", "fourth"}) {
        ASSERT_EQ(0, Decrypt(pass, file, {}, 1, &out)) << pass;
        EXPECT_EQ(plain, out) << pass;
    }
    // Started at -1 so that a value the parser failed to set can't pass for a result.
    int count = -1, matched = -1;
    size_t start = 0, recs[TV_CRYPT_MAX_PASS_RECORDS];
    tv_decrypt_handle* h = tv_decrypt_handle_new();
    ASSERT_EQ(0, tv_crypt_blob_parse(h, file.data(), file.size(), 0, "third", &start, recs, &count, &matched));
    EXPECT_EQ(50u, start);
    // The count covers added passphrase records only, not the main one. "third" sits in the record
    // at recs[0] and is reported as match 1, so matched is not an index into recs.
    EXPECT_EQ(1, count);
    EXPECT_EQ(170u, recs[0]);
    EXPECT_EQ(1, matched);
    tv_decrypt_handle_free(h);
}
