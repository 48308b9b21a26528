// The encrypted-file trailer parser and the crypto filters fed arbitrary
// streams, and real encrypted streams with bytes changed. The first byte
// chooses the case:
//   0  the whole input as an encrypted stream: trailer parse and length,
//      DECRYPT with the one-shot runner
//   1  the rest encrypted, then decrypted (must give it back), then the
//      ciphertext with up to four bytes changed decrypted again
//   2  the other modes (verbatim, flip, flipped decrypt, add and change a
//      passphrase) over the input
//   3  DECRYPT pushed in pieces through a filter made by hand
// Nothing may read or write outside the buffers, and what a decryption
// emits is never longer than its input.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_crypt.h"
#include "tvplatform/tv_crypt_filter.h"

namespace {

const char kPass[] = "fuzz pass";

// Runs one mode; the output when it succeeded.
bool run(int mode, const char* p1, const char* p2, const std::string& input, std::string& out, uint64_t start = 0) {
    unsigned char* buf = nullptr;
    size_t n = 0;
    tv_err_t rc = tv_crypto_filter_run(mode, start, p1, p2, reinterpret_cast<const unsigned char*>(input.data()),
                                       input.size(), &buf, &n, nullptr, nullptr, 0);
    if (rc == TV_OK) out.assign(reinterpret_cast<char*>(buf), n);
    std::free(buf);
    return rc == TV_OK;
}

void parseTrailer(const std::string& input) {
    const unsigned char* buf = reinterpret_cast<const unsigned char*>(input.data());
    size_t length = 0;
    uint64_t plain = 0;
    if (tv_crypt_blob_length(buf, input.size(), 0, &length, &plain) == 0) FUZZ_CHECK(length <= input.size());
    size_t start = 0;
    std::vector<size_t> records(TV_CRYPT_MAX_PASS_RECORDS);
    int count = 0, matched = -1;
    if (tv_crypt_blob_parse(nullptr, buf, input.size(), 1, kPass, &start, records.data(), &count, &matched) == 0) {
        FUZZ_CHECK(start <= input.size());
        FUZZ_CHECK(count >= 0 && count <= TV_CRYPT_MAX_PASS_RECORDS);
        for (int i = 0; i < count; i++) FUZZ_CHECK(records[i] < input.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size < 1 || size > 40000) return 0;
    tvfuzz::FuzzInput in(data, size);
    const uint8_t sel = in.byte();
    std::string out;

    switch (sel % 4) {
    case 0: {
        const std::string input = in.rest();
        parseTrailer(input);
        if (run(TV_CRYPTO_DECRYPT, nullptr, kPass, input, out)) FUZZ_CHECK(out.size() <= input.size());
        if (input.size() > 200) run(TV_CRYPTO_DECRYPT, nullptr, kPass, input, out, sel & 0x80 ? 128 : 64);
        break;
    }
    case 1: {
        const int changes = in.byte() % 5;
        std::vector<std::pair<uint16_t, uint8_t>> edits;
        for (int i = 0; i < changes; i++) {
            uint16_t at = in.u16();
            edits.emplace_back(at, static_cast<uint8_t>(in.byte() | 1));
        }
        const std::string plain = in.rest();
        std::string cipher;
        FUZZ_CHECK(run(TV_CRYPTO_ENCRYPT, kPass, nullptr, plain, cipher));
        FUZZ_CHECK(run(TV_CRYPTO_DECRYPT, nullptr, kPass, cipher, out));
        FUZZ_CHECK(out == plain);
        std::string flipped;
        if (run(TV_CRYPTO_BLOB_FLIP, nullptr, nullptr, cipher, flipped)) {
            FUZZ_CHECK(run(TV_CRYPTO_DECRYPT_FLIPPED, nullptr, kPass, flipped, out));
            FUZZ_CHECK(out == plain);
        }
        for (const auto& e : edits) cipher[e.first % cipher.size()] ^= static_cast<char>(e.second);
        parseTrailer(cipher);
        if (run(TV_CRYPTO_DECRYPT, nullptr, kPass, cipher, out)) FUZZ_CHECK(out.size() <= cipher.size());
        if (run(TV_CRYPTO_ADD_PASSPHRASE, kPass, "second", cipher, out))
            run(TV_CRYPTO_DECRYPT, nullptr, "second", out, flipped);
        break;
    }
    case 2: {
        const std::string input = in.rest();
        run(TV_CRYPTO_VERBATIM, nullptr, nullptr, input, out);
        FUZZ_CHECK(out == input);
        if (run(TV_CRYPTO_BLOB_FLIP, nullptr, nullptr, input, out))
            run(TV_CRYPTO_DECRYPT_FLIPPED, nullptr, kPass, out, out);
        run(TV_CRYPTO_DECRYPT_FLIPPED, nullptr, kPass, input, out);
        run(TV_CRYPTO_ADD_PASSPHRASE, kPass, "new", input, out);
        run(TV_CRYPTO_CHANGE_PASSPHRASE, kPass, "new", input, out);
        run(TV_CRYPTO_CHANGE_PASSPHRASE, kPass, nullptr, input, out);
        (void)tv_crypto_mode_from_name(tvfuzz::asText(data + 1, size - 1).c_str());
        break;
    }
    default: {
        const size_t piece = sel / 4 + 1;
        const std::string input = in.rest();
        const size_t tail = input.size() < TV_CRYPTO_TAIL ? input.size() : TV_CRYPTO_TAIL;
        uint64_t position = 0, declared = input.size();
        tv_crypto_filter* f = nullptr;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
        if (tv_crypto_filter_create(TV_CRYPTO_DECRYPT, bytes + input.size() - tail, tail, nullptr, kPass, &position,
                                    &declared, nullptr, 0, &f, static_cast<const char*>(nullptr)) != TV_OK)
            break;
        size_t emitted = 0;
        std::vector<unsigned char> sink(977);
        tv_err_t rc = TV_OK;
        for (size_t at = 0; at < input.size() && rc == TV_OK; at += piece) {
            size_t n = input.size() - at < piece ? input.size() - at : piece;
            rc = tv_crypto_filter_push(f, bytes + at, n);
            size_t got = 0;
            while (tv_crypto_filter_available(f) && tv_crypto_filter_read(f, sink.data(), sink.size(), &got) == TV_OK &&
                   got)
                emitted += got;
        }
        if (rc == TV_OK && tv_crypto_filter_push(f, nullptr, 0) == TV_OK) {
            size_t got = 0;
            while (tv_crypto_filter_read(f, sink.data(), sink.size(), &got) == TV_OK && got) emitted += got;
        }
        FUZZ_CHECK(emitted <= input.size());
        size_t tlen = 0;
        (void)tv_crypto_filter_trailer(f, &tlen);
        FUZZ_CHECK(tv_crypto_filter_destroy(&f) == TV_OK);
        break;
    }
    }
    return 0;
}
