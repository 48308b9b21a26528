// Encrypted-file format and whole-file digests against libcrypto on the same
// bytes, and against the command-line tools on the same file.
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "tvplatform/tv_crypt.h"
#include "tvplatform/tv_crypt_filter.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_file.h"

namespace {

// Times the encrypted-file cipher, its stream filters, the encryption of a file on disk and two
// file digests. The in-memory sections share one key state and one ECB context, with
// random_bytes() as input and ecb() as the reference. The disk sections share one plain file in a
// temporary directory, and take the fastest of a few runs through seconds_of() for code in this
// process and command_seconds() for tools. Order matters: DECRYPT reads what the ENCRYPT row left
// behind, and the files are removed only after the last digest.
std::vector<unsigned char> random_bytes(size_t n) {
    std::vector<unsigned char> v(n);
    unsigned x = 12345;
    // A linear congruential step modulo 2^32 from a fixed seed, so every run gets the same bytes.
    // Bits 16 to 23 are used because the lowest bits of such a generator repeat quickly: 12345
    // steps to 3554416254, which gives 220 as the first byte.
    for (auto& b : v) b = (unsigned char)((x = x * 1103515245u + 12345u) >> 16);
    return v;
}

// Needs n to be a multiple of the 16-byte block and to fit an int. Whole blocks leave nothing
// pending in the context, so it can serve call after call without a new init or a final call.
void ecb(EVP_CIPHER_CTX* c, const unsigned char* in, unsigned char* out, size_t n) {
    int len = 0;
    EVP_EncryptUpdate(c, out, &len, in, (int)n);
}

// Seconds the fastest of a few runs of a command line takes.
double command_seconds(const std::string& cmd, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        // A command that exits with an error ends the measurement with 0 seconds. Dividing the MiB
        // by that gives infinity in IEEE arithmetic, so the row shows an infinite reference and a
        // ratio of 0.
        if (std::system(cmd.c_str()) != 0) return 0;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Has no warm-up call, so with runs = 1 the answer is simply that one run, cold caches included.
// With several runs the fastest wins, which hides a slow first one.
double seconds_of(const std::function<void()>& fn, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    tv_crypt_key_state state;
    // The same 16 bytes go into this key state and into the ECB reference below.
    if (tv_crypt_key_setup("bench passphrase", nullptr, &state, key, 4)) return 1;
    EVP_CIPHER_CTX* ref = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ref, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ref, 0);

    bench::header("Encrypted-file chunk cipher vs AES-128-ECB", "MiB/s");
    for (size_t size : {size_t(16) << 10, size_t(1) << 20, size_t(16) << 20}) {
        auto in = random_bytes(size);
        std::vector<unsigned char> out(size), back(size);
        double mib = (double)size / (1 << 20);
        // About 4 MiB of work per slice: 256 calls at 16 KiB, 4 at 1 MiB. At 16 MiB the division
        // gives 0, which max() lifts to one call.
        int batch = (int)std::max<size_t>(1, (size_t(4) << 20) / size);
        // Serves the decrypt row too, so decryption is also measured against ECB encryption.
        auto reference = [&] { ecb(ref, in.data(), out.data(), size); };
        bench::paired_row(
            "encrypt " + bench::size_name(size),
            [&] {
                TV_IGNORE_RESULT(tv_crypt_encrypt_chunks(state.cipher, state.nonce, 0, in.data(), out.data(), size),
                                 "the benchmark times the call; its result is not what it measures");
            },
            reference, mib, batch);
        bench::paired_row(
            "decrypt " + bench::size_name(size),
            [&] {
                TV_IGNORE_RESULT(tv_crypt_decrypt_chunks(state.cipher, state.nonce, 0, out.data(), back.data(), size),
                                 "the benchmark times the call; its result is not what it measures");
            },
            reference, mib, batch);
    }

    bench::header("Encrypted-file stream filters vs AES-128-ECB", "MiB/s");
    for (size_t size : {size_t(1) << 20, size_t(16) << 20}) {
        auto in = random_bytes(size);
        std::vector<unsigned char> out(size);
        double mib = (double)size / (1 << 20);
        int batch = (int)std::max<size_t>(1, (size_t(4) << 20) / size);
        auto reference = [&] { ecb(ref, in.data(), out.data(), size); };
        unsigned char* enc = nullptr;
        size_t enc_len = 0;
        bench::paired_row(
            "ENCRYPT filter " + bench::size_name(size),
            [&] {
                // Each call stores a new buffer in enc, so the previous one is released first; in
                // the first call it is null, which free() accepts. The buffer of the last call
                // stays alive as the input of the DECRYPT row.
                free(enc);
                TV_IGNORE_RESULT(tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, "pw", nullptr, in.data(), size, &enc,
                                                      &enc_len, nullptr, nullptr, 0),
                                 "the benchmark times the call; its result is not what it measures");
            },
            reference, mib, batch);
        unsigned char* dec = nullptr;
        size_t dec_len = 0;
        bench::paired_row(
            "DECRYPT filter " + bench::size_name(size),
            [&] {
                free(dec);
                TV_IGNORE_RESULT(tv_crypto_filter_run(TV_CRYPTO_DECRYPT, 0, nullptr, "pw", enc, enc_len, &dec, &dec_len,
                                                      nullptr, nullptr, 0),
                                 "the benchmark times the call; its result is not what it measures");
            },
            reference, mib, batch);
        // Looks at the result of the last DECRYPT call only. The length is compared first, so
        // memcmp never reads past a shorter result. A mismatch prints a line and the program goes
        // on.
        if (dec_len != size || memcmp(dec, in.data(), size) != 0) std::printf("round trip failed\n");
        free(enc);
        free(dec);
    }

    // A file on disk: our encryption of it (read, filter, write) against the
    // command-line tool encrypting the same file.
    char dir[] = "/tmp/tvbenchXXXXXX";
    // mkdtemp() writes the final name into the array itself, which is why dir is a char array and
    // not a pointer to a literal.
    if (!mkdtemp(dir)) return 1;
    std::string plain = std::string(dir) + "/plain", cipher = std::string(dir) + "/cipher";
    const size_t file_size = size_t(64) << 20;
    {
        // The inner scope releases these 64 MiB before the timing starts.
        auto bytes = random_bytes(file_size);
        FILE* f = fopen(plain.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    bench::header(("Files of " + bench::size_name(file_size) + " on disk").c_str(), "MiB/s");
    double mib = (double)file_size / (1 << 20);
    // Streamed as a caller encrypting a file would: 1 MiB reads pushed
    // through one filter, its output written as it comes.
    auto encrypt_file = [&] {
        std::vector<unsigned char> buf(size_t(1) << 20), out(size_t(1) << 20);
        FILE* f = fopen(plain.c_str(), "rb");
        FILE* o = fopen(cipher.c_str(), "wb");
        uint64_t position = 0, declared = file_size;
        tv_crypto_filter* filter = nullptr;
        TV_IGNORE_RESULT(tv_crypto_filter_create(TV_CRYPTO_ENCRYPT, nullptr, 0, "pw", nullptr, &position, &declared,
                                                 nullptr, 0, &filter, nullptr),
                         "the benchmark times the call; its result is not what it measures");
        auto drain = [&] {
            size_t n = 0;
            // One push may make more output available than a single read of 1 MiB takes, so this
            // reads until the filter reports nothing left. Draining after every push also keeps
            // output from piling up inside the filter.
            while (tv_crypto_filter_available(filter)) {
                TV_IGNORE_RESULT(tv_crypto_filter_read(filter, out.data(), out.size(), &n),
                                 "the benchmark times the call; its result is not what it measures");
                fwrite(out.data(), 1, n, o);
            }
        };
        size_t got;
        while ((got = fread(buf.data(), 1, buf.size(), f)) > 0) {
            TV_IGNORE_RESULT(tv_crypto_filter_push(filter, buf.data(), got),
                             "the benchmark times the call; its result is not what it measures");
            drain();
        }
        // After the last read comes one empty push, and the drain after it writes whatever that
        // push made available. Without that second drain such output would be missing from the
        // file.
        TV_IGNORE_RESULT(tv_crypto_filter_push(filter, nullptr, 0),
                         "the benchmark times the call; its result is not what it measures");
        drain();
        TV_IGNORE_RESULT(tv_crypto_filter_destroy(&filter),
                         "the benchmark times the call; its result is not what it measures");
        // Closing belongs to the timed work, since fclose() hands the last buffered bytes to the
        // system. Nothing forces them to the disk, so the figure does not include waiting for the
        // device.
        fclose(f);
        fclose(o);
    };
    double ours = mib / seconds_of(encrypt_file, 3);
    // The tool's time includes starting a shell and the process, which ours does not have. Its
    // output goes to a third file, removed at the end with the others.
    double tool = mib / command_seconds(
                            "openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f -iv "
                            "000102030405060708090a0b0c0d0e0f -in " +
                                plain + " -out " + cipher + ".ctr",
                            3);
    bench::row("encrypt file vs openssl enc -aes-128-ctr", ours, tool);

    // Ours and the library's in turns, so that a busy moment hits both alike.
    auto md5_ours_fn = [&] {
        unsigned char r[TV_MD5SUM_SIZE];
        TV_IGNORE_RESULT(md5sum(nullptr, plain.c_str(), r),
                         "the benchmark times the call; its result is not what it measures");
    };
    auto md5_lib_fn = [&] {
        std::vector<unsigned char> buf(1 << 20);
        // Context set-up, opening, reading and closing are all timed here, because md5sum() gets
        // only a path and has to do the file work as well.
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        EVP_DigestInit_ex(c, EVP_md5(), nullptr);
        FILE* f = fopen(plain.c_str(), "rb");
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(c, buf.data(), n);
        fclose(f);
        unsigned char d[16];
        unsigned dl = 0;
        EVP_DigestFinal_ex(c, d, &dl);
        EVP_MD_CTX_free(c);
    };
    double md5_ours_s = 1e9, md5_lib_s = 1e9;
    // Six turns of one run each; the fastest of each side counts, so the two figures may come from
    // different turns.
    for (int i = 0; i < 6; i++) {
        md5_ours_s = std::min(md5_ours_s, seconds_of(md5_ours_fn, 1));
        md5_lib_s = std::min(md5_lib_s, seconds_of(md5_lib_fn, 1));
    }
    double md5_ours = mib / md5_ours_s, md5_lib = mib / md5_lib_s;
    double md5_tool = mib / command_seconds("md5sum " + plain + " >/dev/null", 5);
    bench::row("md5sum() vs 1 MiB reads into EVP MD5", md5_ours, md5_lib);
    bench::row("md5sum() vs md5sum tool", md5_ours, md5_tool);
    double sha_ours =
        mib / seconds_of(
                  [&] {
                      // The handle is opened and closed within each run, so this covers the same
                      // file work as the tool, apart from process start.
                      tv_handle h;
                      TV_IGNORE_RESULT(tv_handle_init(&h), "fails only for a null argument, never passed here");
                      TV_IGNORE_RESULT(tv_file_open_read(plain.c_str(), &h),
                                       "the benchmark times the call; its result is not what it measures");
                      tv_digest_result r;
                      TV_IGNORE_RESULT(evpsum(&h, EVP_sha256(), &r, TV_EVPSUM_FULL, 0, TV_EVPSUM_TO_END),
                                       "the benchmark times the call; its result is not what it measures");
                      TV_IGNORE_RESULT(tv_handle_close(&h),
                                       "closing a handle only read from, or on clean-up: nothing to recover");
                  },
                  3);
    double sha_tool = mib / command_seconds("sha256sum " + plain + " >/dev/null", 3);
    bench::row("evpsum(SHA-256) vs sha256sum tool", sha_ours, sha_tool);

    // rmdir() removes only an empty directory, so all three files have to go first. If the tool
    // never wrote its file, that unlink merely fails.
    unlink(plain.c_str());
    unlink(cipher.c_str());
    unlink((cipher + ".ctr").c_str());
    rmdir(dir);
    EVP_CIPHER_CTX_free(ref);
    tv_crypt_key_state_clear(&state);
    return 0;
}
