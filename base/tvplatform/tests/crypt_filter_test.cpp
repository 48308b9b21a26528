// The crypto stream filters and the one-shot runner: encrypt, decrypt, flip,
// passphrase changes, size rules, seeks and their log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "log_file_fixture.h"
#include "tvplatform/tv_crypt.h"
#include "tvplatform/tv_crypt_filter.h"
#include "tvplatform/tv_log.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Drives the crypto filters through create, push, read, seek and destroy, and compares them with
// the one-shot runner behind RunFilter. In the streaming tests a push of null with length 0 ends
// the input, after which ReadAll takes the remaining output. Encrypt produces the ciphertext that
// most decrypting tests start from. Where a log line matters, a test calls FilterMark, opens a
// StderrCapture, makes the call and searches the captured text; the counter gives every marker a
// different text.
void FilterMark() {
    static int n = 0;
    tv_log_msg("filter test marker %d", ++n);
}

// Depends on the index alone, so the same size gives the same bytes and a shorter text is the
// beginning of a longer one.
Bytes FilterPlain(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (unsigned char)(i * 13 + 1);
    return b;
}

// Takes what is ready now, not everything up to the end of the stream. A partly filled block may
// still be held back, so callers read once more after the ending push.
Bytes ReadAll(tv_crypto_filter* f) {
    Bytes out(tv_crypto_filter_available(f));
    size_t n = 0;
    EXPECT_EQ(TV_OK, tv_crypto_filter_read(f, out.data(), out.size(), &n));
    out.resize(n);
    return out;
}

// The trailer arguments are null, so the trailer travels within the stream. p1 is the encrypting
// or current passphrase, p2 the decrypting or new one. A start above 0 says where in the
// ciphertext the input begins.
tv_err_t RunFilter(int mode, const char* p1, const char* p2, const Bytes& in, Bytes* out, uint64_t start = 0) {
    unsigned char* buf = nullptr;
    size_t n = 0;
    tv_err_t rc = tv_crypto_filter_run(mode, start, p1, p2, in.data(), in.size(), &buf, &n, nullptr, nullptr, 0);
    // If the runner leaves buf null and n at 0, this makes an empty vector and free does nothing,
    // so callers can look at out after an error too.
    out->assign(buf, buf + n);
    free(buf);
    return rc;
}

Bytes Encrypt(const Bytes& plain, const char* pass) {
    Bytes out;
    EXPECT_EQ(TV_OK, RunFilter(TV_CRYPTO_ENCRYPT, pass, nullptr, plain, &out));
    return out;
}

class Filter : public ::testing::Test {
protected:
    StderrLogScope log_;
};

}  // namespace

TEST(FilterModes, NamesAliasesAndDescriptions) {
    // Names are case-sensitive, so "decrypt" gives -1. Modes 5 and 6 each accept a short and a
    // long name, and the reverse lookup of 6 returns the long one.
    struct {
        const char* name;
        int mode;
    } cases[] = {
        {"VERBATIM", 0},       {"BLOB_FLIP", 1}, {"DECRYPT_FLIPPED", 2},   {"DECRYPT", 3},  {"ENCRYPT", 4}, {"ADD", 5},
        {"ADD_PASSPHRASE", 5}, {"CHANGE", 6},    {"CHANGE_PASSPHRASE", 6}, {"decrypt", -1}, {"", -1}};
    for (auto& c : cases) EXPECT_EQ(c.mode, tv_crypto_mode_from_name(c.name)) << c.name;
    EXPECT_STREQ("Decrypt a stream that has the blob in the back (normal)", tv_crypto_mode_description(3));
    EXPECT_STREQ("CHANGE_PASSPHRASE", tv_crypto_mode_name(6));
    EXPECT_EQ(nullptr, tv_crypto_mode_name(7));
}

TEST_F(Filter, EncryptDecryptRoundTrips) {
    // The sizes lie around the 128-byte block: empty, one byte, one short of a block, exactly one,
    // one over, and several blocks with a partial last one.
    for (size_t n : {0, 1, 127, 128, 129, 1000}) {
        Bytes plain = FilterPlain(n);
        Bytes enc = Encrypt(plain, "pw");
        // The ciphertext is as long as the plaintext, and with one passphrase the trailer adds 120
        // bytes: 1000 become 1120.
        ASSERT_EQ(n + 120, enc.size()) << n;
        Bytes dec;
        ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", enc, &dec)) << n;
        EXPECT_EQ(plain, dec) << n;
        Bytes same;
        ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_VERBATIM, nullptr, nullptr, enc, &same));
        EXPECT_EQ(enc, same);
    }
}

TEST_F(Filter, EncryptStreamWithDeclaredSize) {
    Bytes plain = FilterPlain(1000);
    // Both values go in and come back. size enters as the plaintext length and returns as the
    // length of the whole output, trailer included.
    uint64_t pos = 0, size = 1000;
    tv_crypto_filter* f = nullptr;
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_ENCRYPT, nullptr, 0, "pw", nullptr, &pos, &size, nullptr, 0, &f,
                                             "hash=md5", nullptr));
    EXPECT_EQ(1120u, size);
    size_t tlen = 0;
    // With the size declared, the trailer is ready before any data is pushed. The pointer is
    // compared with the output before the filter is destroyed.
    const unsigned char* trailer = tv_crypto_filter_trailer(f, &tlen);
    ASSERT_EQ(120u, tlen);
    EXPECT_EQ(0xB1, trailer[116]);
    // Odd and unaligned pushes go through the staging buffer.
    for (size_t at = 0; at < 1000; at += 333)
        ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, plain.data() + at, std::min<size_t>(333, 1000 - at)));
    // The loop above pushed 333, 333, 333 and 1 bytes, since its last start is 999. This null push
    // ends the stream and lets the final partial block and the trailer out.
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
    Bytes enc = ReadAll(f);
    ASSERT_EQ(1120u, enc.size());
    EXPECT_EQ(0, memcmp(trailer, enc.data() + 1000, 120));  // the record announced at open
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
    Bytes dec;
    ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", enc, &dec));
    EXPECT_EQ(plain, dec);
}

TEST_F(Filter, EncryptSizeMismatchesAreErrors) {
    // Too much input is cut to the declared size: 100 + 120 = 220 bytes, and the stream still ends
    // well. Too little ends with an error, with one full block of 128 out, the other 22 bytes held
    // back and no trailer. With size 0 the 150 bytes count: 150 + 120 = 270.
    struct {
        uint64_t declared;
        size_t pushed;
        tv_err_t push_rc, end_rc;
        const char* line;
        size_t emitted;
    } cases[] = {
        {100, 150, TV_EBUFFER, TV_OK, "Encryption filter:  Too much plaintext.  Discarding 50 bytes of excess", 220},
        {200, 150, TV_OK, TV_EINVAL, "Encryption terminated 50 bytes early.", 128},
        {0, 150, TV_OK, TV_OK, nullptr, 270},  // unknown size: the count becomes the size
    };
    for (auto& c : cases) {
        Bytes plain = FilterPlain(c.pushed);
        uint64_t pos = 0, size = c.declared;
        tv_crypto_filter* f = nullptr;
        ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_ENCRYPT, nullptr, 0, "pw", nullptr, &pos, &size, nullptr, 0,
                                                 &f, nullptr));
        FilterMark();
        StderrCapture cap;
        EXPECT_EQ(c.push_rc, tv_crypto_filter_push(f, plain.data(), plain.size()));
        EXPECT_EQ(c.end_rc, tv_crypto_filter_push(f, nullptr, 0));
        std::string log = cap.Take();
        if (c.line) {
            EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        }
        Bytes out = ReadAll(f);
        EXPECT_EQ(c.emitted, out.size()) << c.declared;
        EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
        if (c.end_rc == TV_OK) {
            Bytes dec;
            ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", out, &dec));
            // The output length less the trailer tells how much plaintext was kept: 100 bytes in
            // the first row, 150 in the last.
            EXPECT_EQ(Bytes(plain.begin(), plain.begin() + (out.size() - 120)), dec);
        }
    }
}

TEST_F(Filter, HashVariableForms) {
    // The hash can come as one name=value string, as name and value in two arguments, or in a
    // string_list whose entries are divided by null bytes. The byte at offset 116 of the trailer
    // shows the choice: none gives the same 0xB1 as md5, both SHA-2 names give 0xB2.
    struct {
        const char* a;
        const char* b;
        const char* c;
        tv_err_t rc;
        unsigned char magic;
    } cases[] = {
        {"hash=md5", nullptr, nullptr, TV_OK, 0xB1},
        {"hash", "md5", nullptr, TV_OK, 0xB1},
        {"hash=none", nullptr, nullptr, TV_OK, 0xB1},
        {"hash=sha128", nullptr, nullptr, TV_OK, 0xB2},
        {"hash=SHA-256", nullptr, nullptr, TV_OK, 0xB2},
        {"string_list", "other=1\0hash=md5\0\x1a", nullptr, TV_OK, 0xB1},
        {"hash=sha1", nullptr, nullptr, TV_EINVAL, 0},
        {"hash=sha512", nullptr, nullptr, TV_EINVAL, 0},
        {"hash=bogus", nullptr, nullptr, TV_EINVAL, 0},
    };
    for (auto& c : cases) {
        uint64_t pos = 0, size = 0;
        tv_crypto_filter* f = nullptr;
        FilterMark();
        StderrCapture cap;
        // The variable arguments end at the first null, so rows with fewer strings end the list
        // early and the nulls after it do no harm.
        EXPECT_EQ(c.rc, tv_crypto_filter_create(TV_CRYPTO_ENCRYPT, nullptr, 0, "pw", nullptr, &pos, &size, nullptr, 0,
                                                &f, c.a, c.b, c.c, nullptr))
            << c.a;
        std::string log = cap.Take();
        if (c.rc) {
            EXPECT_NE(std::string::npos, log.find("Unrecognized or unsupported hash type: ")) << c.a;
            continue;
        }
        size_t tlen = 0;
        EXPECT_EQ(c.magic, tv_crypto_filter_trailer(f, &tlen)[116]) << c.a;
        EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
    }
}

TEST_F(Filter, MissingPassphrases) {
    // A passphrase in the wrong place does not help: the second row gives "pw" as p1, but
    // decryption takes p2. Adding and changing need the current passphrase in p1 and the new one
    // in p2.
    struct {
        int mode;
        const char* p1;
        const char* p2;
        const char* line;
    } cases[] = {
        {TV_CRYPTO_ENCRYPT, nullptr, nullptr, "Crypto filter: Encryption requires a passphrase"},
        {TV_CRYPTO_DECRYPT, "pw", nullptr, "Decryption requires a passphrase"},
        {TV_CRYPTO_DECRYPT_FLIPPED, nullptr, nullptr, "Decryption requires a passphrase"},
        {TV_CRYPTO_ADD_PASSPHRASE, nullptr, "new", "Crypto filter: Add passphrase requires a current passphrase"},
        {TV_CRYPTO_CHANGE_PASSPHRASE, nullptr, "new", "Crypto filter: Change passphrase requires a current passphrase"},
    };
    Bytes enc = Encrypt(FilterPlain(10), "pw");
    for (auto& c : cases) {
        tv_crypto_filter* f = nullptr;
        FilterMark();
        StderrCapture cap;
        EXPECT_EQ(TV_EINVAL, tv_crypto_filter_create(c.mode, enc.data(), enc.size(), c.p1, c.p2, nullptr, nullptr,
                                                     nullptr, 0, &f, nullptr));
        EXPECT_NE(std::string::npos, cap.Take().find(c.line)) << c.line;
        // A failed create leaves the handle null, so there is nothing to destroy.
        EXPECT_EQ(nullptr, f);
    }
    tv_crypto_filter* f = nullptr;
    // An unknown mode has its own error code, apart from the one for missing passphrases.
    EXPECT_EQ(TV_EUNIMPL,
              tv_crypto_filter_create(9, nullptr, 0, "pw", "pw", nullptr, nullptr, nullptr, 0, &f, nullptr));
}

TEST_F(Filter, WrongPassphraseAndBadContexts) {
    Bytes enc = Encrypt(FilterPlain(10), "pw");
    Bytes out;
    FilterMark();
    StderrCapture cap;
    EXPECT_EQ(TV_EINVAL, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "nope", enc, &out));
    EXPECT_NE(std::string::npos, cap.Take().find("Unable to open decrypt handle: 1"));

    tv_crypto_filter* f = nullptr;
    FilterMark();
    StderrCapture cap2;
    // Here the trailer comes as context instead of initial data, and 100 bytes are too few for the
    // smallest trailer of 120.
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_create(TV_CRYPTO_DECRYPT, nullptr, 0, nullptr, "pw", nullptr, nullptr,
                                                 enc.data(), 100, &f, nullptr));
    EXPECT_NE(std::string::npos,
              cap2.Take().find("Invalid context sent to a decrypt filter.  Should be at least 120 bytes, got 100"));
    FilterMark();
    StderrCapture cap3;
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_create(TV_CRYPTO_BLOB_FLIP, enc.data(), enc.size(), nullptr, nullptr, nullptr,
                                                 nullptr, enc.data(), 7, &f, nullptr));
    EXPECT_NE(std::string::npos, cap3.Take().find("Invalid blob flip context"));
    Bytes plain = FilterPlain(50);
    EXPECT_EQ(TV_EINVAL, RunFilter(TV_CRYPTO_BLOB_FLIP, nullptr, nullptr, plain, &out));  // not encrypted

    // A resume context names the trailer length the position is reduced by.
    const unsigned char ctx8[8] = {0, 0, 0, 0, 0, 0, 0, 120};
    // The flipped front takes 2 length bytes and 120 trailer bytes. Position 100 lies inside these
    // 122, and the eight-byte context holds just the length, so the rest of the front cannot be
    // produced.
    uint64_t pos = 100;
    FilterMark();
    StderrCapture cap4;
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_create(TV_CRYPTO_BLOB_FLIP, nullptr, 0, nullptr, nullptr, &pos, nullptr, ctx8,
                                                 8, &f, nullptr));
    EXPECT_NE(std::string::npos, cap4.Take().find("Unsufficient context for a blob flip resume"));
    // 378 lies past the front. Rounding down to a multiple of 128 gives 256, and 256 - 120 = 136
    // is the position handed back.
    pos = 122 + 256;
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_BLOB_FLIP, nullptr, 0, nullptr, nullptr, &pos, nullptr, ctx8, 8,
                                             &f, nullptr));
    EXPECT_EQ(136u, pos);                          // rounded down to 256, then the trailer length taken off
    EXPECT_EQ(0u, tv_crypto_filter_available(f));  // the front was produced before
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
}

TEST_F(Filter, DecryptFromTheTailAndFromMidFile) {
    Bytes plain = FilterPlain(9000);
    Bytes enc = Encrypt(plain, "pw");
    // The file has 9120 bytes, so the last 8192 start at 928. This tail goes in as initial data
    // and holds the trailer that decryption needs before the first block.
    Bytes tail(enc.end() - 8192, enc.end());
    for (bool whole : {true, false}) {
        uint64_t pos = 0, size = enc.size();
        tv_crypto_filter* f = nullptr;
        ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT, tail.data(), tail.size(), nullptr, "pw", &pos,
                                                 &size, nullptr, 0, &f, nullptr));
        EXPECT_EQ(9000u, size);
        size_t front = enc.size() - tail.size();
        // The input may stop at byte 928, where the tail begins, or run over the whole file. Both
        // must give the plaintext once, so bytes already known from the tail must not come out
        // twice.
        ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, enc.data(), whole ? enc.size() : front));
        ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
        EXPECT_EQ(plain, ReadAll(f)) << whole;
        size_t tlen = 0;
        tv_crypto_filter_trailer(f, &tlen);
        EXPECT_EQ(120u, tlen);
        // After the ending push the stream takes no more data, even with valid bytes.
        EXPECT_EQ(TV_EEND, tv_crypto_filter_push(f, enc.data(), 1));
        EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
    }

    // Created at 300 the filter starts at 256 and takes ciphertext from there.
    uint64_t pos = 300, size = 0;
    Bytes blob(enc.end() - 120, enc.end());
    tv_crypto_filter* f = nullptr;
    // With the trailer as context no tail is needed. pos comes back rounded down to a block start,
    // and the caller must push from that position and not from the 300 it asked for.
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT, nullptr, 0, nullptr, "pw", &pos, &size, blob.data(),
                                             blob.size(), &f, nullptr));
    EXPECT_EQ(256u, pos);
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, enc.data() + 256, 9000 - 256));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
    EXPECT_EQ(Bytes(plain.begin() + 256, plain.end()), ReadAll(f));
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));

    // Seeks: staged data needs force; unaligned is unsupported; past the end refused.
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT, nullptr, 0, nullptr, "pw", nullptr, nullptr,
                                             blob.data(), blob.size(), &f, nullptr));
    // 100 bytes are less than a block and stay staged. A seek would lose them, so it is refused
    // unless the last argument forces it.
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, enc.data(), 100));
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_seek(f, 512, 0));
    EXPECT_EQ(TV_ENOTSUP, tv_crypto_filter_seek(f, 500, 1));
    // 9100 is not a block boundary either, yet the answer is TV_EINVAL and not the TV_ENOTSUP of
    // position 500: being past the 9000 bytes counts first.
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_seek(f, 9100, 1));
    // 8960 is 70 x 128. The forced seek drops the staged bytes, and the 40 that follow are the
    // rest of the file, so they decrypt to its last 40.
    ASSERT_EQ(TV_OK, tv_crypto_filter_seek(f, 8960, 1));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, enc.data() + 8960, 40));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
    EXPECT_EQ(Bytes(plain.end() - 40, plain.end()), ReadAll(f));
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));

    Bytes out;
    // The input lacks the first block, and start tells the runner so. Its end still holds the
    // trailer.
    ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", Bytes(enc.begin() + 128, enc.end()), &out, 128));
    EXPECT_EQ(Bytes(plain.begin() + 128, plain.end()), out);
}

TEST_F(Filter, WholeFileAsInitialData) {
    // The ciphertext in front of the trailer is far larger than one output
    // slice; the end drains it completely.
    Bytes plain = FilterPlain(200000);
    Bytes enc = Encrypt(plain, "pw");
    tv_crypto_filter* f = nullptr;
    // All of the ciphertext is handed over at creation, so the ending push alone has to produce
    // the 200000 bytes.
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT, enc.data(), enc.size(), nullptr, "pw", nullptr, nullptr,
                                             nullptr, 0, &f, nullptr));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
    EXPECT_EQ(plain, ReadAll(f));
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
}

TEST_F(Filter, UnalignedInputIsNotedOncePerProcess) {
    struct {
        int mode;
        const char* pass1;
        const char* pass2;
        const char* line;
    } cases[] = {
        {TV_CRYPTO_ENCRYPT, "pw", nullptr, "Unaligned data sent to be encrypted"},
        {TV_CRYPTO_DECRYPT, nullptr, "pw", "Efficiency warning: non-aligned decryption"},
    };
    Bytes plain = FilterPlain(1000);
    Bytes enc = Encrypt(plain, "pw");
    Bytes blob(enc.end() - 120, enc.end());
    for (auto& c : cases) {
        const Bytes& src = c.mode == TV_CRYPTO_ENCRYPT ? plain : enc;
        // One extra byte in front lets the data start at an odd address, while its contents stay
        // the same as the source.
        Bytes shifted(src.size() + 1);
        memcpy(shifted.data() + 1, src.data(), src.size());
        for (int round = 0; round < 2; round++) {
            // Encryption declares its 1000 bytes. Decryption leaves the size unknown and gets the
            // trailer as context, so just the ciphertext is pushed.
            uint64_t size = c.mode == TV_CRYPTO_ENCRYPT ? 1000 : 0;
            tv_crypto_filter* f = nullptr;
            ASSERT_EQ(TV_OK, tv_crypto_filter_create(c.mode, nullptr, 0, c.pass1, c.pass2, nullptr, &size,
                                                     c.mode == TV_CRYPTO_DECRYPT ? blob.data() : nullptr,
                                                     c.mode == TV_CRYPTO_DECRYPT ? blob.size() : 0, &f, nullptr));
            FilterMark();
            StderrCapture cap;
            ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, shifted.data() + 1, 1000));
            ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
            // The first round may find the line used up by an earlier test of
            // this process; after it, the line never comes again.
            if (round == 1) {
                EXPECT_EQ(std::string::npos, cap.Take().find(c.line)) << "logged again: " << c.line;
            }
            Bytes out = ReadAll(f);
            EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
            // Encrypted output is decrypted again first, so both modes are compared with the
            // plaintext.
            if (c.mode == TV_CRYPTO_ENCRYPT) {
                Bytes dec;
                ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", out, &dec));
                out = dec;
            }
            EXPECT_EQ(plain, out) << c.line;
        }
    }
}

TEST_F(Filter, TruncatedCiphertextIsAnError) {
    Bytes plain = FilterPlain(300);
    Bytes enc = Encrypt(plain, "pw");
    Bytes blob(enc.end() - 120, enc.end());
    tv_crypto_filter* f = nullptr;
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT, nullptr, 0, nullptr, "pw", nullptr, nullptr,
                                             blob.data(), blob.size(), &f, nullptr));
    // 200 of 300 bytes make one full block and 72 staged bytes. The trailer states the full
    // length, so the ending push can report that 100 are missing.
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, enc.data(), 200));
    FilterMark();
    StderrCapture cap;
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_push(f, nullptr, 0));
    EXPECT_NE(std::string::npos, cap.Take().find("Decryption input ended 100 bytes early."));
    // The error at the end does not discard the output: the partial block is released as well, and
    // nothing beyond the 200 received bytes.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 200), ReadAll(f));  // only real plaintext
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
}

// A trailer whose plaintext length claims more than the stream holds (its
// lowest byte changed) would have the trailer itself decrypted as the file's
// end; it is an error, and nothing but real plaintext comes out: with the
// stream's size given (the one-shot runner) and without it (pushed).
TEST_F(Filter, TrailerLengthBeyondTheStreamIsAnError) {
    // The changed byte must claim more than the stream holds. 49 becomes 0x31 ^ 0xFF = 206 against
    // 169 bytes in the stream, and 15 becomes 0x0F ^ 0x99 = 150 against 135.
    struct {
        size_t plain;
        unsigned char flip;
    } cases[] = {{49, 0xFF}, {15, 0x99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        Bytes plain = FilterPlain(c.plain);
        Bytes enc = Encrypt(plain, "pw");
        ASSERT_EQ(c.plain + 120u, enc.size());
        // The length is stored with its lowest byte at offset 7 of the trailer, which begins right
        // after the ciphertext.
        enc[c.plain + 7] ^= c.flip;
        Bytes out;
        EXPECT_EQ(TV_EINVAL, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", enc, &out));
        EXPECT_TRUE(out.empty());
    }
    Bytes plain = FilterPlain(49);
    Bytes enc = Encrypt(plain, "pw");
    enc[49 + 7] ^= 0xFF;
    tv_crypto_filter* f = nullptr;
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT, enc.data(), enc.size(), nullptr, "pw", nullptr, nullptr,
                                             nullptr, 0, &f, nullptr));
    // The error comes from the push itself, not from the end of the stream, and no output is left
    // to read.
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_push(f, enc.data(), enc.size()));
    EXPECT_EQ(0u, tv_crypto_filter_available(f));
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
}

TEST_F(Filter, FlipAndDecryptFlipped) {
    // A flipped stream starts with the trailer length in two bytes, high byte first, then the
    // trailer, then the ciphertext. It is therefore 2 bytes longer, and the ciphertext begins at
    // 122. Flipping needs no passphrase, so the one given here has no effect.
    for (size_t n : {0, 10, 9000}) {
        Bytes plain = FilterPlain(n);
        Bytes enc = Encrypt(plain, "pw");
        Bytes flipped;
        ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_BLOB_FLIP, "ignored", nullptr, enc, &flipped)) << n;
        ASSERT_EQ(enc.size() + 2, flipped.size());
        EXPECT_EQ(0, flipped[0]);
        EXPECT_EQ(120, flipped[1]);
        EXPECT_EQ(0, memcmp(enc.data() + n, flipped.data() + 2, 120));
        EXPECT_EQ(0, memcmp(enc.data(), flipped.data() + 122, n));
        Bytes dec;
        ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT_FLIPPED, nullptr, "pw", flipped, &dec)) << n;
        EXPECT_EQ(plain, dec) << n;
    }
    // Pushed a byte at a time, the length and trailer arrive split.
    Bytes plain = FilterPlain(300);
    Bytes flipped;
    ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_BLOB_FLIP, nullptr, nullptr, Encrypt(plain, "pw"), &flipped));
    tv_crypto_filter* f = nullptr;
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT_FLIPPED, nullptr, 0, nullptr, "pw", nullptr, nullptr,
                                             nullptr, 0, &f, nullptr));
    // The length and the trailer have to be gathered over many pushes before any decryption can
    // start, and each push must still succeed.
    for (unsigned char b : flipped) ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, &b, 1));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
    EXPECT_EQ(plain, ReadAll(f));
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));

    // A front length above 8192 is refused.
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT_FLIPPED, nullptr, 0, nullptr, "pw", nullptr, nullptr,
                                             nullptr, 0, &f, nullptr));
    // High byte first this reads 0x2001 = 8193, one above the limit.
    const unsigned char big[2] = {0x20, 0x01};
    FilterMark();
    StderrCapture cap;
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_push(f, big, 2));
    EXPECT_NE(std::string::npos, cap.Take().find("Blob too big.  Corrupted source data?"));
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
}

TEST_F(Filter, AddAndChangePassphrases) {
    Bytes plain = FilterPlain(500);
    Bytes enc = Encrypt(plain, "old");
    Bytes added;
    ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_ADD_PASSPHRASE, "old", "new", enc, &added));
    // A second passphrase makes the trailer 26 bytes longer, and the ciphertext is left as it was,
    // so either passphrase opens the result.
    ASSERT_EQ(enc.size() + 26, added.size());
    for (const char* pass : {"old", "new"}) {
        Bytes dec;
        ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, pass, added, &dec)) << pass;
        EXPECT_EQ(plain, dec);
    }
    FilterMark();
    StderrCapture cap;
    Bytes out;
    EXPECT_EQ(TV_EINVAL, RunFilter(TV_CRYPTO_ADD_PASSPHRASE, "wrong", "new", enc, &out));
    EXPECT_NE(std::string::npos, cap.Take().find("Crypto filter: Unable to process blob.  Bad passphrase?"));

    // Streaming change (no initial data): the last 8 KiB are held and rekeyed.
    uint64_t size = added.size();
    tv_crypto_filter* f = nullptr;
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_CHANGE_PASSPHRASE, nullptr, 0, "new", "newer", nullptr, &size,
                                             nullptr, 0, &f, nullptr));
    for (size_t at = 0; at < added.size(); at += 200)
        ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, added.data() + at, std::min<size_t>(200, added.size() - at)));
    // This mode has no seek, not even to position 0.
    EXPECT_EQ(TV_EUNIMPL, tv_crypto_filter_seek(f, 0, 0));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
    Bytes changed = ReadAll(f);
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
    // Changing replaces one passphrase in place, so the length stays the same. "new" stops
    // working, while "old", which was not named, still opens the file.
    ASSERT_EQ(added.size(), changed.size());
    Bytes dec;
    EXPECT_EQ(TV_EINVAL, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "new", changed, &dec));
    for (const char* pass : {"old", "newer"}) {
        ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, pass, changed, &dec)) << pass;
        EXPECT_EQ(plain, dec);
    }
}

TEST_F(Filter, EncryptSeeksAndReencryption) {
    Bytes plain = FilterPlain(300);
    uint64_t pos = 0, size = 300;
    tv_crypto_filter* f = nullptr;
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_ENCRYPT, nullptr, 0, "pw", nullptr, &pos, &size, nullptr, 0, &f,
                                             nullptr));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, plain.data(), 300));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
    Bytes enc = ReadAll(f);
    ASSERT_EQ(420u, enc.size());
    FilterMark();
    StderrCapture cap;
    // Encryption uses other codes than decryption here: an unaligned position gives TV_EINVAL, and
    // an aligned one past the data, 512 = 4 x 128, gives TV_ERANGE.
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_seek(f, 100, 1));
    EXPECT_NE(std::string::npos,
              cap.Take().find("Encryption filter: Unaligned seek.  100 does not fall on a 128 byte boundary"));
    EXPECT_EQ(TV_ERANGE, tv_crypto_filter_seek(f, 512, 0));
    EXPECT_EQ(0, tv_crypto_filter_destroy(&f));

    // Re-encrypting with the old trailer as context gives the same bytes.
    size_t tlen = 120;
    Bytes ctx(enc.end() - 120, enc.end());
    ctx.resize(256);
    unsigned char* out = nullptr;
    size_t n = 0;
    ASSERT_EQ(TV_OK, tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, "pw", nullptr, plain.data(), plain.size(), &out, &n,
                                          ctx.data(), &tlen, ctx.size()));
    // With the trailer in its own buffer the output is the ciphertext alone, 300 bytes instead of
    // 420.
    ASSERT_EQ(300u, n);
    EXPECT_EQ(0, memcmp(enc.data(), out, 300));
    EXPECT_EQ(120u, tlen);
    EXPECT_EQ(0, memcmp(enc.data() + 300, ctx.data(), 120));
    free(out);
    // Too little room for the trailer.
    tlen = 0;
    EXPECT_EQ(TV_EBUFFER, tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, "pw", nullptr, plain.data(), plain.size(), &out,
                                               &n, ctx.data(), &tlen, 100));
}

TEST_F(Filter, DestroyReportsUnreadOutput) {
    Bytes data = FilterPlain(40);
    tv_crypto_filter* f = nullptr;
    FilterMark();
    // One capture spans create, push and destroy, because the passphrase notes come at creation
    // and the counts of unread bytes at destruction.
    StderrCapture cap;
    // In this mode the 10 bytes of initial data are kept as the trailer, apart from the 40 pushed
    // later, so destroy reports two counts.
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_VERBATIM, data.data(), 10, "a", "b", nullptr, nullptr, nullptr,
                                             0, &f, nullptr));
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, data.data(), 40));
    EXPECT_EQ(TV_OK, tv_crypto_filter_destroy(&f));
    std::string log = cap.Take();
    EXPECT_NE(std::string::npos, log.find("Encryption passphrase ignored.  Not used in passthru mode."));
    EXPECT_NE(std::string::npos, log.find("Decryption passphrase ignored.  Not used in passthru mode."));
    EXPECT_NE(std::string::npos, log.find("40 bytes left in crypto filter"));
    EXPECT_NE(std::string::npos, log.find("10 bytes left in crypto filter trailer"));
    // Destroy clears the handle, so a second call finds nothing and says TV_ENOENT; a null pointer
    // to the handle is a separate error. Unread output is logged but does not make destroy fail.
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(TV_ENOENT, tv_crypto_filter_destroy(&f));
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_destroy(nullptr));

    // One byte more than the filter may hold as initial data; creation refuses it.
    Bytes big(TV_CRYPTO_PENDING_MAX + 1);
    EXPECT_EQ(TV_EBUFFER, tv_crypto_filter_create(TV_CRYPTO_VERBATIM, big.data(), big.size(), nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, 0, &f, nullptr));
}

TEST_F(Filter, ReadingWithNoRoomTakesNothing) {
    Bytes data = FilterPlain(40);
    tv_crypto_filter* f = nullptr;
    ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_VERBATIM, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, 0, &f, nullptr));
    // Set to 7 so that the 0 afterwards shows that the call wrote the count.
    size_t n = 7;
    EXPECT_EQ(TV_OK, tv_crypto_filter_read(f, nullptr, 0, &n));  // nothing out yet
    EXPECT_EQ(0u, n);
    ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, data.data(), data.size()));
    n = 7;
    EXPECT_EQ(TV_OK, tv_crypto_filter_read(f, nullptr, 0, &n));
    EXPECT_EQ(0u, n);
    // A null buffer is accepted with room 0 alone. The refused read takes nothing, so all 40 bytes
    // are still there for ReadAll.
    EXPECT_EQ(TV_EINVAL, tv_crypto_filter_read(f, nullptr, 5, &n));
    EXPECT_EQ(data, ReadAll(f));
    EXPECT_EQ(TV_OK, tv_crypto_filter_destroy(&f));
}

// Streams several times larger than the pieces the filters hand to the
// cipher, pushed whole and in odd-sized pieces read as they come: the same
// bytes as the one-shot runner, and back to the plaintext.
TEST_F(Filter, LargeStreamsInPiecesMatchTheOneShotRunner) {
    // 791445 bytes, which is 21 more than a multiple of 128, so the last block is partial.
    Bytes plain = FilterPlain(3 * 262144 + 5000 + 13);
    Bytes enc = Encrypt(plain, "pw");
    ASSERT_EQ(plain.size() + 120, enc.size());
    Bytes trailer(enc.begin() + plain.size(), enc.end());

    for (size_t piece : {size_t(100003), size_t(300007), plain.size()}) {
        // Encryption under the same trailer gives the same bytes.
        tv_crypto_filter* f = nullptr;
        // Passing the earlier trailer as context makes the encryption repeatable; the result can
        // then be compared byte by byte with enc.
        ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_ENCRYPT, nullptr, 0, "pw", nullptr, nullptr, nullptr,
                                                 trailer.data(), trailer.size(), &f, nullptr));
        Bytes body;
        for (size_t at = 0; at < plain.size(); at += piece) {
            ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, plain.data() + at, std::min(piece, plain.size() - at)));
            // Reading after every push keeps little output waiting in the filter. What was staged
            // from an odd-sized piece comes out with a later one.
            Bytes got = ReadAll(f);
            body.insert(body.end(), got.begin(), got.end());
        }
        ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
        Bytes rest = ReadAll(f);
        body.insert(body.end(), rest.begin(), rest.end());
        EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
        // The body may be longer than the plaintext, since a trailer can follow the ciphertext.
        // The comparison therefore stops at plain.size(), and this assertion keeps it within the
        // body.
        ASSERT_GE(body.size(), plain.size()) << piece;
        EXPECT_TRUE(std::equal(enc.begin(), enc.begin() + plain.size(), body.begin())) << "encrypt in " << piece;

        // Decryption with the trailer given up front.
        size_t tail = std::min<size_t>(TV_CRYPTO_TAIL, enc.size());
        ASSERT_EQ(TV_OK, tv_crypto_filter_create(TV_CRYPTO_DECRYPT, enc.data() + enc.size() - tail, tail, nullptr, "pw",
                                                 nullptr, nullptr, nullptr, 0, &f, nullptr));
        Bytes back;
        for (size_t at = 0; at < plain.size(); at += piece) {
            tv_err_t rc = tv_crypto_filter_push(f, enc.data() + at, std::min(piece, plain.size() - at));
            ASSERT_EQ(TV_OK, rc) << piece;
            Bytes got = ReadAll(f);
            back.insert(back.end(), got.begin(), got.end());
        }
        ASSERT_EQ(TV_OK, tv_crypto_filter_push(f, nullptr, 0));
        rest = ReadAll(f);
        back.insert(back.end(), rest.begin(), rest.end());
        EXPECT_EQ(0, tv_crypto_filter_destroy(&f));
        EXPECT_EQ(plain, back) << "decrypt in " << piece;
    }
    Bytes dec;
    ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", enc, &dec));
    EXPECT_EQ(plain, dec);
}

// The runner sizes its output room from the input: inputs just past the
// starting ring, and large ones read from a start offset, come out whole and
// nothing more.
TEST_F(Filter, OneShotRunnerOnInputsBeyondTheStartingRing) {
    for (size_t n : {size_t(TV_CRYPTO_RING_START) + 1, size_t(70000), size_t(1) << 20}) {
        Bytes plain = FilterPlain(n);
        Bytes same;
        ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_VERBATIM, nullptr, nullptr, plain, &same)) << n;
        // Comparing whole vectors also checks the length, so spare room in the runner's buffer
        // would show if it were returned as output.
        EXPECT_EQ(plain, same) << n;

        Bytes enc = Encrypt(plain, "pw");
        ASSERT_EQ(n + 120, enc.size()) << n;
        Bytes dec;
        ASSERT_EQ(TV_OK, RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", enc, &dec)) << n;
        EXPECT_EQ(plain, dec) << n;

        // Block 40, at byte 5120. The start has to be a multiple of 128 and must not exceed the
        // smallest n, as both the plaintext and the ciphertext are cut there.
        const uint64_t start = 128 * 40;
        ASSERT_EQ(TV_OK,
                  RunFilter(TV_CRYPTO_DECRYPT, nullptr, "pw", Bytes(enc.begin() + start, enc.end()), &dec, start))
            << n;
        EXPECT_EQ(Bytes(plain.begin() + start, plain.end()), dec) << n;
    }
}
