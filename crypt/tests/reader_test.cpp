// The encrypted-file reader: round trips over the chunk and block edges, the
// trailer search at the end of the file or in its side file, the probe,
// the reads a chunk costs, and refused input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CryptTestSupport.h"
#include "TempDir.h"
#include "tv_decrypt_file.h"
#include "tvplatform/tv_file.h"

using crypttest::Bytes;

namespace {

// Every system read the reader makes while the recorder lives: where it
// started and how much it asked for.
class ReadRecorder {
public:
    ReadRecorder() {
        active() = this;
        tv_file_set_read_fn(&ReadRecorder::read);
    }
    ~ReadRecorder() {
        tv_file_set_read_fn(nullptr);
        active() = nullptr;
    }
    std::vector<std::pair<long, size_t>> reads;

private:
    static ReadRecorder*& active() {
        static ReadRecorder* recorder = nullptr;
        return recorder;
    }
    static ssize_t read(int fd, void* buf, size_t size) {
        active()->reads.emplace_back(static_cast<long>(lseek(fd, 0, SEEK_CUR)), size);
        return ::read(fd, buf, size);
    }
};

class Reader : public ::testing::Test {
protected:
    void TearDown() override { tv_decrypt_file_free(&ctx); }

    std::string put(const std::string& name, const Bytes& bytes) {
        const std::string path = dir.file(name);
        crypttest::writeFile(path, bytes);
        return path;
    }
    int open(const std::string& path, const char* passphrase = "secret") {
        tv_decrypt_file_free(&ctx);
        ctx = tv_decrypt_file_new();
        return tv_decrypt_file_open(passphrase, path.c_str(), ctx, &systemError);
    }
    // Everything the context still delivers, in reads of capacity bytes.
    Bytes readAll(size_t capacity, int* result = nullptr) {
        Bytes got;
        std::vector<unsigned char> buf(capacity);
        for (;;) {
            size_t n = 0;
            const int rc = tv_decrypt_file_read(ctx, buf.data(), capacity, &n);
            if (result) *result = rc;
            if (rc != 0 || n == 0) break;
            got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        }
        return got;
    }

    TempDir dir{"crypt_reader"};
    tv_decrypt_file* ctx = nullptr;
    tv_err_t systemError = 0;
};

class ReaderRoundTrip : public Reader, public ::testing::WithParamInterface<size_t> {};

TEST_P(ReaderRoundTrip, EveryByteComesBackWhateverTheReadSize) {
    const Bytes plain = crypttest::pattern(GetParam());
    const std::string path = put("file.tavela-env", crypttest::encrypt(plain, "secret"));
    // 128: the smallest read; 1024: the worker's; 70000: a whole chunk at once.
    for (size_t capacity : {size_t{128}, size_t{1024}, size_t{70000}}) {
        ASSERT_EQ(0, open(path)) << tv_decrypt_file_message(ctx);
        EXPECT_EQ(plain.size(), tv_decrypt_file_size(ctx));
        int rc = -1;
        EXPECT_EQ(plain, readAll(capacity, &rc)) << "capacity " << capacity;
        EXPECT_EQ(0, rc);
    }
}

INSTANTIATE_TEST_SUITE_P(PlaintextLengths, ReaderRoundTrip,
                         ::testing::Values(0, 1, 15, 16, 127, 128, 129, 65535, 65536, 65537, 200000));

// Where the trailer is looked for: the whole of a short file, the last
// 8192 bytes of a longer one, and nothing at all below the main record's size.
TEST_F(Reader, TrailerIsSoughtInTheLastBytesOfTheFile) {
    struct Case {
        size_t fileSize;
        std::vector<std::pair<long, size_t>> reads;
    } cases[] = {
        {120, {{0, 120}}},
        {8192, {{0, 8192}}},
        {8193, {{1, 8192}}},
    };
    for (const Case& c : cases) {
        const std::string path =
            put("sized.tavela-env", crypttest::encrypt(crypttest::pattern(c.fileSize - 120), "secret"));
        ReadRecorder recorder;
        ASSERT_EQ(0, open(path)) << c.fileSize;
        EXPECT_EQ(c.reads, recorder.reads) << c.fileSize;
    }
    // 119 bytes cannot hold a trailer: refused without reading it.
    const std::string shortPath = put("short.tavela-env", crypttest::pattern(119));
    ReadRecorder recorder;
    EXPECT_EQ(TV_DFILE_ECORRUPT, open(shortPath));
    EXPECT_STREQ("Input file is corrupt", tv_decrypt_file_message(ctx));
    EXPECT_TRUE(recorder.reads.empty());
}

TEST_F(Reader, StrippedTrailerIsTakenFromTheSideFile) {
    const Bytes plain = crypttest::pattern(70000);
    Bytes trailer;
    const std::string path = put("apart.tavela-env", crypttest::encryptApart(plain, "secret", &trailer));
    put("apart.tavela-env.tav-meta", trailer);
    ASSERT_EQ(0, open(path)) << tv_decrypt_file_message(ctx);
    EXPECT_EQ(plain, readAll(1024));
    EXPECT_EQ(TV_DFILE_EPASSPHRASE, open(path, "wrong"));
    EXPECT_STREQ("Passphrase doesn't match", tv_decrypt_file_message(ctx));
    EXPECT_EQ(0, tv_decrypt_file_probe(path.c_str(), nullptr));
}

TEST_F(Reader, RefusedFilesSayWhy) {
    const std::string plainText = put("notes.txt", crypttest::pattern(5000));
    EXPECT_EQ(TV_DFILE_ECORRUPT, open(plainText));
    EXPECT_STREQ("Input file is corrupt", tv_decrypt_file_message(ctx));

    const std::string encrypted = put("file.tavela-env", crypttest::encrypt(crypttest::pattern(300), "secret"));
    EXPECT_EQ(TV_DFILE_EPASSPHRASE, open(encrypted, "wrong"));
    EXPECT_STREQ("Passphrase doesn't match", tv_decrypt_file_message(ctx));

    EXPECT_EQ(TV_DFILE_EIO, open(dir.file("missing.tavela-env")));
    EXPECT_EQ(TV_ENOENT, systemError);
    EXPECT_EQ(0u, std::string(tv_decrypt_file_message(ctx)).find("Cannot open file: "));

    EXPECT_EQ(TV_DFILE_EARG, tv_decrypt_file_open("secret", encrypted.c_str(), nullptr, nullptr));
}

TEST_F(Reader, PayloadShorterThanTheTrailerStatesFails) {
    const Bytes plain = crypttest::pattern(200000);
    const Bytes file = crypttest::encrypt(plain, "secret");
    const Bytes trailer(file.end() - 120, file.end());
    for (size_t cut : {size_t{64}, size_t{1000}}) {
        // Trailer behind a shortened payload: the bytes at the end of the
        // payload the trailer states are not the ciphertext it stood behind.
        Bytes shortened(file.begin(), file.end() - 120 - static_cast<long>(cut));
        shortened.insert(shortened.end(), trailer.begin(), trailer.end());
        ASSERT_EQ(0, open(put("cut.tavela-env", shortened))) << cut;
        int rc = 0;
        readAll(1024, &rc);
        EXPECT_EQ(TV_DFILE_ECORRUPT, rc) << cut;
        EXPECT_STREQ("Input file is corrupt", tv_decrypt_file_message(ctx)) << cut;
    }
    // Trailer in a side file: the file simply ends early.
    Bytes sideTrailer;
    Bytes payload = crypttest::encryptApart(plain, "secret", &sideTrailer);
    payload.resize(payload.size() - 1000);
    const std::string path = put("apart.tavela-env", payload);
    put("apart.tavela-env.tav-meta", sideTrailer);
    ASSERT_EQ(0, open(path));
    int rc = 0;
    const Bytes got = readAll(1024, &rc);
    EXPECT_EQ(TV_DFILE_EIO, rc);
    EXPECT_STREQ("Read failed", tv_decrypt_file_message(ctx));
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<long>(got.size())), got);
}

TEST_F(Reader, ReadSizesAndTheEnd) {
    const Bytes plain = crypttest::pattern(65537);
    ASSERT_EQ(0, open(put("file.tavela-env", crypttest::encrypt(plain, "secret"))));
    unsigned char buf[1024];
    size_t n = 1;
    EXPECT_EQ(TV_DFILE_EARG, tv_decrypt_file_read(ctx, buf, 127, &n));
    EXPECT_EQ(0u, n);
    EXPECT_STREQ("Output buffer too small", tv_decrypt_file_message(ctx));

    // The first chunk is read once and handed out in 64 reads of 1024.
    Bytes got;
    {
        ReadRecorder recorder;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(0, tv_decrypt_file_read(ctx, buf, sizeof buf, &n));
            ASSERT_EQ(sizeof buf, n);
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_EQ((std::vector<std::pair<long, size_t>>{{0, 65536}}), recorder.reads);
    }
    ASSERT_EQ(0, tv_decrypt_file_read(ctx, buf, 128, &n));
    ASSERT_EQ(1u, n);
    got.insert(got.end(), buf, buf + n);
    EXPECT_EQ(plain, got);
    // After the last byte: 0 bytes and success, every time.
    for (int i = 0; i < 3; ++i) {
        n = 1;
        EXPECT_EQ(0, tv_decrypt_file_read(ctx, buf, sizeof buf, &n));
        EXPECT_EQ(0u, n);
    }
}

TEST_F(Reader, ProbeNeedsNoPassphrase) {
    const std::string encrypted = put("a.tavela-env", crypttest::encrypt(crypttest::pattern(1000), "any secret"));
    const std::string plain = put("b.txt", crypttest::pattern(1000));
    const std::string tiny = put("c.txt", crypttest::pattern(10));
    EXPECT_EQ(0, tv_decrypt_file_probe(encrypted.c_str(), nullptr));
    EXPECT_EQ(TV_DFILE_ENOTRAILER, tv_decrypt_file_probe(plain.c_str(), nullptr));
    EXPECT_EQ(TV_DFILE_ENOTRAILER, tv_decrypt_file_probe(tiny.c_str(), nullptr));
    tv_err_t error = 0;
    EXPECT_EQ(TV_DFILE_EIO, tv_decrypt_file_probe(dir.file("none").c_str(), &error));
    EXPECT_EQ(TV_ENOENT, error);
}

}  // namespace
