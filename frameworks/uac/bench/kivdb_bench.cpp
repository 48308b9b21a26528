// Speed of the node database beside outside references measured in the same
// run (built, not run by ctest):
//   - access-level checks per second on files at depths 1, 5 and 10, with
//     the server round trips of one check, beside redis-benchmark's GET rate
//     over one connection without pipelining (-c 1 -P 1): one check costs a
//     few round trips, so the ratio shows how close it comes to that bound;
//   - bearer-token verifications per second beside "openssl speed rsa2048"
//     (RSA verifications per second);
//   - secret checks per second beside "openssl speed sha512" (64-byte
//     blocks hashed per second, each check being one server read and one
//     SHA-512).
//
//   kivdb_bench [seconds-per-figure]     (default 1)
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KvServer.h"
#include "kivdb/kiv_db.h"
#include "tvplatform/tv_base64.h"

namespace {

double g_seconds = 1.0;

// Calls per second of fn over about g_seconds.
double rate(const std::function<bool()>& fn) {
    for (int i = 0; i < 20; i++) fn();  // warm-up
    auto t0 = std::chrono::steady_clock::now();
    long n = 0;
    double took = 0;
    do {
        for (int i = 0; i < 20; i++, n++)
            if (!fn()) return 0;
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (took < g_seconds);
    return n / took;
}

// The output of a shell command.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

long long commandsProcessed(tv_db_ctx* h) {
    char* info = nullptr;
    if (tv_db_info(h, "stats", &info)) return -1;
    const char* at = strstr(info, "total_commands_processed:");
    long long n = at ? atoll(at + strlen("total_commands_processed:")) : -1;
    free(info);
    return n;
}

void row(const char* what, double ours, const char* refName, double ref, const std::string& extra = "") {
    std::printf("%-34s ours %9.0f/s  %-24s %11.0f/s  ratio %.3f%s\n", what, ours, refName, ref,
                ref > 0 ? ours / ref : 0.0, extra.c_str());
    std::fflush(stdout);
}

// A chain of folders /d1/d2/... with a permission of the user on the top
// folder only, so each check walks every ancestor.
void seedTree(tv_db_ctx* h, int depth) {
    TV_IGNORE_RESULT(tv_db_command(h, "HSET 9:ffs:1 parent_nid (NULL) filename root"),
                     "the benchmark times the call; its result is not what it measures");
    std::string parent = "1";
    for (int d = 1; d <= 10; d++) {
        std::string id = std::to_string(1000 + d);
        TV_IGNORE_RESULT(tv_db_command(h, "HSET 9:ffs:%s parent_nid %s filename d%d", id.c_str(), parent.c_str(), d),
                         "the benchmark times the call; its result is not what it measures");
        parent = id;
    }
    (void)depth;
    TV_IGNORE_RESULT(tv_db_command(h, "SET 9:pugug:u:bench 500"),
                     "the benchmark times the call; its result is not what it measures");
    TV_IGNORE_RESULT(tv_db_command(h, "ZADD 9:perm:ugnid:pnid:{zset}:500 1 p1"),
                     "the benchmark times the call; its result is not what it measures");
    TV_IGNORE_RESULT(tv_db_command(h, "ZADD 9:perm:fnid:pnid:{zset}:1001 1 p1"),
                     "the benchmark times the call; its result is not what it measures");
    TV_IGNORE_RESULT(tv_db_command(h, "HSET 9:pps:p1 access_levels 3 access_id bench access_type user"),
                     "the benchmark times the call; its result is not what it measures");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_seconds = atof(argv[1]);
    KvServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    tv_db_ctx* h = nullptr;
    if (tv_db_connect(server.Spec().c_str(), nullptr, "kiv_db_lib", 5, &h)) return 1;
    seedTree(h, 10);

    std::string ref =
        run("redis-benchmark -p " + std::to_string(server.Port()) + " -c 1 -P 1 -n 50000 -t get -q 2>/dev/null");
    // the last "GET: <n> requests per second" (progress lines come before it)
    double getRate = 0;
    size_t at = ref.rfind(" requests per second");
    if (at != std::string::npos) {
        size_t start = ref.rfind("GET: ", at);
        if (start != std::string::npos) getRate = atof(ref.c_str() + start + 5);
    }

    kiv_db_access_key sub = {};
    sub.master = 0;
    sub.path = const_cast<char*>("/d1");
    kiv_db_user user = {};
    user.ids.text = strdup("bench");
    char* nodeset = nullptr;
    for (int depth : {1, 5, 10}) {
        std::string file = std::to_string(1000 + depth);
        int levels = 0;
        long long before = commandsProcessed(h);
        kiv_db_fp_access_levels_of(h, "9", file.c_str(), &sub, &user, &levels, nullptr);
        long long trips = commandsProcessed(h) - before - 1;  // the INFO itself counts
        before = commandsProcessed(h);
        kiv_db_fp_access_levels_of(h, "9", file.c_str(), &sub, &user, &levels, &nodeset);
        kiv_db_fp_access_levels_of(h, "9", file.c_str(), &sub, &user, &levels, &nodeset);
        long long reused = (commandsProcessed(h) - before - 1) / 2;
        double ours = rate([&] {
            int l = 0;
            return kiv_db_fp_access_levels_of(h, "9", file.c_str(), &sub, &user, &l, nullptr) == TV_OK && l == 3;
        });
        char label[64], extra[96];
        std::snprintf(label, sizeof label, "access levels, depth %d", depth);
        std::snprintf(extra, sizeof extra, "  (%lld round trips; %lld with a kept node set)", trips, reused);
        row(label, ours, "redis-benchmark GET", getRate, extra);
    }
    if (nodeset)
        TV_IGNORE_RESULT(tv_db_del(h, nodeset), "the benchmark times the call; its result is not what it measures");
    free(nodeset);

    // tokens: one RSA-2048 key, a signed and compressed document
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* pemData = nullptr;
    long pemLen = BIO_get_mem_data(bio, &pemData);
    std::string pem(pemData, (size_t)pemLen);
    BIO_free(bio);
    std::string body =
        "{\"user_id\":\"bench\",\"group_ids\":[\"g\"],\"scope\":\"node.AK:user:all\",\"expires_at\":\"2099-01-01T00:00:"
        "00Z\"}";
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t sigLen = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha512(), nullptr, key);
    EVP_DigestSign(md, nullptr, &sigLen, (const unsigned char*)body.data(), body.size());
    std::string sig(sigLen, '\0');
    EVP_DigestSign(md, (unsigned char*)&sig[0], &sigLen, (const unsigned char*)body.data(), body.size());
    EVP_MD_CTX_free(md);
    char sigB64[1024];
    TV_IGNORE_RESULT(tv_base64_encode(sig.data(), sigLen, sigB64, sizeof sigB64),
                     "the benchmark times the call; its result is not what it measures");
    std::string doc = body + "\n==SIGNATURE==\n" + sigB64;
    uLongf zlen = compressBound(doc.size());
    std::string z(zlen, '\0');
    compress((Bytef*)&z[0], &zlen, (const Bytef*)doc.data(), doc.size());
    std::vector<char> token(zlen * 2 + 8);
    TV_IGNORE_RESULT(tv_base64_encode(z.data(), zlen, token.data(), token.size()),
                     "the benchmark times the call; its result is not what it measures");
    kiv_db_access_key rec = {};
    rec.access_key = const_cast<char*>("AK");
    rec.token_verification_key = const_cast<char*>(pem.c_str());
    double tokens = rate([&] {
        char* b = nullptr;
        kiv_db_user u = {};
        char* scope[4] = {};
        time_t expiry = 0;
        unsigned char s[KIV_DB_SIG_MAX];
        size_t sl = 0;
        tv_err_t rc = kiv_db_auth_parse_token(token.data(), strlen(token.data()), &b, &u, scope, &expiry, s, &sl);
        char* msg = nullptr;
        if (!rc) rc = kiv_db_auth_verify_token(&rec, expiry, scope, b, strlen(b), s, sl, &msg);
        free(msg);
        free(b);
        kiv_db_string_list_clear(&u.ids);
        for (char* p : scope) free(p);
        return rc == TV_OK;
    });
    // the two halves apart: parsing, and verifying one parsed token
    double parses = rate([&] {
        char* b = nullptr;
        kiv_db_user u = {};
        char* scope[4] = {};
        time_t expiry = 0;
        unsigned char s[KIV_DB_SIG_MAX];
        size_t sl = 0;
        tv_err_t rc = kiv_db_auth_parse_token(token.data(), strlen(token.data()), &b, &u, scope, &expiry, s, &sl);
        free(b);
        kiv_db_string_list_clear(&u.ids);
        for (char* p : scope) free(p);
        return rc == TV_OK;
    });
    double verifies = 0;
    {
        char* b = nullptr;
        kiv_db_user u = {};
        char* scope[4] = {};
        time_t expiry = 0;
        unsigned char s[KIV_DB_SIG_MAX];
        size_t sl = 0;
        if (kiv_db_auth_parse_token(token.data(), strlen(token.data()), &b, &u, scope, &expiry, s, &sl) == TV_OK) {
            verifies = rate([&] {
                char* msg = nullptr;
                tv_err_t rc = kiv_db_auth_verify_token(&rec, expiry, scope, b, strlen(b), s, sl, &msg);
                free(msg);
                return rc == TV_OK;
            });
        }
        free(b);
        kiv_db_string_list_clear(&u.ids);
        for (char* p : scope) free(p);
    }
    EVP_PKEY_free(key);
    std::string speed = run("openssl speed -seconds 1 rsa2048 2>/dev/null | grep '^rsa 2048'");
    double rsaVerify = 0;
    {
        // "rsa 2048 bits 0.000600s 0.000017s   1666.0  58823.5": sign/s, verify/s
        double a, b, c;
        if (std::sscanf(speed.c_str(), "rsa 2048 bits %lfs %lfs %lf %lf", &a, &b, &c, &rsaVerify) != 4) rsaVerify = 0;
    }
    row("token parse + verify", tokens, "openssl rsa2048 verify", rsaVerify);
    row("  token parse alone", parses, "openssl rsa2048 verify", rsaVerify);
    row("  token verify alone (PEM + RSA)", verifies, "openssl rsa2048 verify", rsaVerify);

    // secrets: the salted SHA-512 form
    std::string in = std::string("pw") + "salt";
    unsigned char d[SHA512_DIGEST_LENGTH];
    SHA512((const unsigned char*)in.data(), in.size(), d);
    char b64[128];
    TV_IGNORE_RESULT(tv_base64_encode(d, sizeof d, b64, sizeof b64),
                     "the benchmark times the call; its result is not what it measures");
    TV_IGNORE_RESULT(tv_db_command(h, "HSET aku:AKB id 1 tenant_id 9"),
                     "the benchmark times the call; its result is not what it measures");
    TV_IGNORE_RESULT(tv_db_command(h, "HSET 9:akh:1 secret $sha-512$%s$salt", b64),
                     "the benchmark times the call; its result is not what it measures");
    double secrets = rate([&] { return kiv_db_auth_check_secret(h, "AKB", "pw") == 1; });
    std::string sha = run("openssl speed -seconds 1 -bytes 64 sha512 2>/dev/null | grep '^sha512'");
    double shaRate = 0;
    {
        // "sha512  123456.78k": thousands of bytes per second in 64-byte blocks
        double kbytes = 0;
        if (std::sscanf(sha.c_str(), "sha512 %lfk", &kbytes) == 1) shaRate = kbytes * 1000.0 / 64.0;
    }
    row("secret check (salted SHA-512)", secrets, "openssl sha512 64-byte", shaRate);

    kiv_db_string_list_clear(&user.ids);
    TV_IGNORE_RESULT(tv_db_disconnect(h), "closing a connection: nothing to recover");
    return 0;
}
