// Speed of the token checks beside references measured in the same run:
//   1. opening a head (two key derivations with a cold cache, decryption and
//      the session checks) against the same two PBKDF2 derivations called
//      directly in libcrypto, and the `openssl kdf` command for context;
//   2. digest-chunk checks (SHA-256 over many paths) against `sha256sum`'s
//      throughput over the same bytes;
//   3. a chunk holding a compressed path list of about 1 MiB (decryption,
//      inflation, the path tree) against zlib's own uncompress of that data.
//
//   token_bench [seconds-per-figure]     (default 0.5)
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PairedBench.h"
#include "TempDir.h"
#include "TokenIssuer.h"
#include "authtoken.h"
#include "authtoken_format.h"

using Tavela::Testing::TokenIssuer;
using Tavela::Testing::TokenSpec;
using Clock = std::chrono::steady_clock;

namespace {

TokenSpec spec(uint32_t flags) {
    TokenSpec s;
    s.user = "bench";
    s.userValue = 1;
    s.expiry = 4000000000u;
    s.sourceRoot = "/data";
    s.flags = flags;
    return s;
}

void print(const char* what, const benchsupport::Figures& f, const char* unit) {
    std::printf("%-44s ours %12.1f %s  reference %12.1f %s  ratio %.2f (cpu %.2f)\n", what, f.ours, unit, f.reference,
                unit, f.ratio, f.cpuRatio);
}

double secondsOf(const std::string& command, int times) {
    auto t0 = Clock::now();
    for (int i = 0; i < times; ++i)
        if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);

    // 1. Heads: 17 keys in turn, so the 16-entry cache always misses.
    std::vector<std::string> keys, heads;
    for (int i = 0; i < 17; ++i) {
        keys.push_back("bench key " + std::to_string(i));
        TokenIssuer issuer(keys.back());
        heads.push_back(issuer.head(spec(0)));
    }
    size_t next = 0;
    auto openHead = [&] {
        size_t i = next++ % keys.size();
        char msg[AUTHTOKEN_MESSAGE_SIZE];
        authtoken_handle* h = nullptr;
        tv_err_t rc = authtoken_start_dechunking_token("bench", keys[i].c_str(), nullptr, nullptr, 1, 0, nullptr,
                                                       heads[i].c_str(), &h, msg);
        authtoken_free_dechunking(&h);
        return rc == TV_OK;
    };
    unsigned char salt[AUTHTOKEN_SALT_LEN] = AUTHTOKEN_SALT_STORED;
    for (auto& b : salt) b &= 0x7F;
    size_t refNext = 0;
    auto twoKdfs = [&] {
        unsigned char out[16];
        const std::string& k = keys[refNext++ % keys.size()];
        bool ok = PKCS5_PBKDF2_HMAC(k.data(), static_cast<int>(k.size()), salt, sizeof salt, AUTHTOKEN_KDF_ITERATIONS,
                                    EVP_sha1(), 16, out) == 1;
        std::string src = "1700000000123456" + k;
        return ok && PKCS5_PBKDF2_HMAC(src.data(), static_cast<int>(src.size()), salt, sizeof salt,
                                       AUTHTOKEN_KDF_ITERATIONS, EVP_sha1(), 16, out) == 1;
    };
    print("open head (cold key cache) vs 2x PBKDF2", benchsupport::compare(twoKdfs, openHead, 20), "opens/s");
    const int kdfRuns = 20;
    double kdf = secondsOf(
        "openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt pass:benchkey -kdfopt salt:tavela-transfer-token-1 "
        "-kdfopt iter:1000 PBKDF2 >/dev/null",
        kdfRuns);
    if (kdf > 0) std::printf("%-44s %12.1f calls/s (one process each)\n", "openssl kdf command", kdfRuns / kdf);

    // 2. Digest chunks: one SHA-256 chunk over 2000 paths of about 100 bytes.
    TokenIssuer issuer("bench key");
    std::vector<std::string> paths;
    size_t pathBytes = 0;
    for (int i = 0; i < 2000; ++i) {
        paths.push_back("projects/alpha/releases/build-" + std::to_string(i) + "/artifacts/" + std::string(50, 'x') +
                        ".bin");
        pathBytes += std::string("/data/").size() + paths.back().size() + 1;
    }
    TokenSpec s = spec(16);
    std::string master = issuer.master(s, {paths});
    std::vector<char> head(master.size() + 1);
    authtoken_chunks* t = nullptr;
    authtoken_start_token_split(master.c_str(), head.data(), head.size(), &t);
    std::vector<char> sub(master.size());
    authtoken_extract_chunk(t, 0, nullptr, sub.data(), sub.size());
    authtoken_free_chunks(&t);
    char msg[AUTHTOKEN_MESSAGE_SIZE];
    authtoken_handle* h = nullptr;
    if (authtoken_start_dechunking_token("bench", "bench key", nullptr, nullptr, 1, 0, nullptr, head.data(), &h, msg) !=
        TV_OK) {
        std::fprintf(stderr, "cannot open the head: %s\n", msg);
        return 1;
    }
    std::vector<const char*> ptrs;
    for (const auto& p : paths) ptrs.push_back(p.c_str());
    auto t0 = Clock::now();
    long checks = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < benchsupport::g_seconds * 2) {
        if (authtoken_verify_chunk(h, sub.data(), nullptr, ptrs.data(), static_cast<int>(ptrs.size())) != TV_OK) {
            std::fprintf(stderr, "check failed: %s\n", h->verdict);
            return 1;
        }
        ++checks;
    }
    double ourMBs =
        checks * static_cast<double>(pathBytes) / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
    authtoken_free_dechunking(&h);
    TempDir dir("tv_token_bench");
    std::string file = dir.file("paths.bin");
    {
        std::ofstream out(file, std::ios::binary);
        std::string block;
        for (const auto& p : paths) block += "/data/" + p + std::string(1, '\0');
        for (int i = 0; i < 200; ++i) out << block;
    }
    double sumSeconds = secondsOf("sha256sum '" + file + "' >/dev/null", 3);
    double refMBs = sumSeconds > 0 ? 3 * 200.0 * pathBytes / sumSeconds / 1e6 : 0;
    std::printf("%-44s ours %12.1f MB/s   reference %12.1f MB/s   ratio %.2f\n", "digest chunk (SHA-256) vs sha256sum",
                ourMBs, refMBs, refMBs > 0 ? ourMBs / refMBs : 0);

    // 3. A compressed path list of about 1 MiB in one chunk.
    std::vector<std::string> many;
    size_t listBytes = 0;
    for (int i = 0; listBytes < 1700000; ++i) {
        many.push_back("/tree/d" + std::to_string(i / 100) + "/sub" + std::to_string(i % 10) + "/file-" +
                       std::to_string(i) + ".dat");
        listBytes += many.back().size();
    }
    std::string list = TokenIssuer::frontCode(many);
    while (list.size() > AUTHTOKEN_INFLATE_MAX) {
        many.resize(many.size() - 500);
        list = TokenIssuer::frontCode(many);
    }
    TokenSpec ls = spec(AUTHTOKEN_FLAG_PATHLIST);
    std::string listMaster = issuer.master(ls, {many});
    head.assign(listMaster.size() + 1, 0);
    authtoken_start_token_split(listMaster.c_str(), head.data(), head.size(), &t);
    sub.assign(listMaster.size(), 0);
    authtoken_extract_chunk(t, 0, nullptr, sub.data(), sub.size());
    authtoken_free_chunks(&t);
    if (authtoken_start_dechunking_token("bench", "bench key", nullptr, nullptr, 1, 0, nullptr, head.data(), &h, msg) !=
        TV_OK) {
        std::fprintf(stderr, "cannot open the list head: %s\n", msg);
        return 1;
    }
    uLongf zlen = compressBound(list.size());
    std::string z(zlen, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &zlen, reinterpret_cast<const Bytef*>(list.data()), list.size(), 9);
    z.resize(zlen);
    std::vector<unsigned char> outBuf(list.size());
    auto zlibOnly = [&] {
        uLongf n = outBuf.size();
        return uncompress(outBuf.data(), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()) == Z_OK;
    };
    auto chunkCheck = [&] {
        tv_tree_destroy(&h->pathTree);
        return authtoken_verify_chunk(h, sub.data(), nullptr, nullptr, 0) == TV_OK;
    };
    std::printf("(path list: %zu paths, %zu bytes, %zu compressed)\n", many.size(), list.size(), z.size());
    print("1 MiB path-list chunk vs zlib uncompress", benchsupport::compare(zlibOnly, chunkCheck, 2), "lists/s");
    authtoken_free_dechunking(&h);
    return 0;
}
