// Bearer tokens made here with OpenSSL and zlib (an RSA key, a SHA-512
// signature, a compressed document, Base64) and read back by the access-key
// layer: a table of variations of the document, verification against the
// access key, and log lines that never carry the token's text.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "kivdb/kiv_db.h"
#include "tvplatform/tv_base64.h"

namespace {

// One RSA key for the whole file: made once, it is only read afterwards.
struct Signer {
    EVP_PKEY* key = nullptr;
    std::string pem;
    Signer() {
        key = EVP_RSA_gen(2048);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        pem.assign(data, (size_t)n);
        BIO_free(bio);
    }
    ~Signer() { EVP_PKEY_free(key); }
    std::string Sign(const std::string& body) const {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t len = 0;
        EVP_DigestSignInit(md, nullptr, EVP_sha512(), nullptr, key);
        EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(body.data()), body.size());
        std::string sig(len, '\0');
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(&sig[0]), &len,
                       reinterpret_cast<const unsigned char*>(body.data()), body.size());
        EVP_MD_CTX_free(md);
        sig.resize(len);
        return sig;
    }
};

const Signer& TheSigner() {
    static Signer s;
    return s;
}

std::string B64(const std::string& bytes) {
    std::vector<char> out(bytes.size() * 2 + 8);
    EXPECT_EQ(TV_OK, tv_base64_encode(bytes.data(), bytes.size(), out.data(), out.size()));
    return out.data();
}

std::string Deflate(const std::string& text) {
    uLongf n = compressBound(text.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(n);
    return out;
}

std::string Iso(time_t t) {
    char buf[32];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string Body(const std::string& extra = "", const std::string& scope = "node.AKMASTER:user:all",
                 time_t expires = time(nullptr) + 3600) {
    return "{\"user_id\":\"alice\",\"group_ids\":[\"staff\",7,\"ops\"],\"scope\":\"" + scope + "\",\"expires_at\":\"" +
           Iso(expires) + "\"" + extra + "}";
}

std::string Token(const std::string& body) {
    return B64(Deflate(body + "\n==SIGNATURE==\n  " + B64(TheSigner().Sign(body))));
}

struct Parsed {
    tv_err_t rc = TV_OK;
    char* body = nullptr;
    kiv_db_user user = {};
    char* scope[4] = {nullptr, nullptr, nullptr, nullptr};
    time_t expiry = 0;
    unsigned char sig[KIV_DB_SIG_MAX];
    size_t sig_len = 0;
    explicit Parsed(const std::string& token) {
        rc = kiv_db_auth_parse_token(token.c_str(), token.size(), &body, &user, scope, &expiry, sig, &sig_len);
    }
    ~Parsed() {
        free(body);
        kiv_db_string_list_clear(&user.ids);
        for (char* s : scope) free(s);
    }
};

TEST(KivDbToken, AWellFormedTokenParsesAndVerifies) {
    time_t expires = time(nullptr) + 3600;
    Parsed p(Token(Body("", "node.AKMASTER:admin:all", expires)));
    ASSERT_EQ(TV_OK, p.rc);
    EXPECT_EQ(Body("", "node.AKMASTER:admin:all", expires), p.body);  // the signed text, trailing space removed
    EXPECT_STREQ("alice", p.user.ids.text);
    ASSERT_EQ(2u, p.user.ids.count);  // the number is skipped
    EXPECT_STREQ("staff", p.user.ids.items[0]);
    EXPECT_STREQ("ops", p.user.ids.items[1]);
    EXPECT_STREQ("node", p.scope[0]);
    EXPECT_STREQ("AKMASTER", p.scope[1]);
    EXPECT_STREQ("admin", p.scope[2]);
    EXPECT_STREQ("all", p.scope[3]);
    EXPECT_EQ(expires, p.expiry);
    EXPECT_EQ(256u, p.sig_len);

    kiv_db_access_key rec = {};
    rec.access_key = const_cast<char*>("AKMASTER");
    rec.token_verification_key = const_cast<char*>(TheSigner().pem.c_str());
    char* message = nullptr;
    EXPECT_EQ(TV_OK,
              kiv_db_auth_verify_token(&rec, p.expiry, p.scope, p.body, strlen(p.body), p.sig, p.sig_len, &message));
    EXPECT_STREQ("", message);
    free(message);
}

TEST(KivDbToken, VariationsOfTheDocument) {
    struct Case {
        const char* name;
        std::string token;
        tv_err_t rc;
        std::string line;  // a line that must be logged ("" none checked)
    };
    const std::string longid(300, 'u');
    const std::vector<Case> cases = {
        {"empty", "", TV_EINVAL, "kiv_db_auth: Missing auth_token"},
        {"length 6", "QUJDRA", TV_EINVAL, "len=6"},
        {"not Base64", "!!!!", TV_EINVAL, "Could not decode auth_token='len=4 sha1="},
        {"not compressed", B64("plain text"), TV_EINVAL, "Could not uncompress auth_token="},
        {"decompresses to nothing", B64(Deflate("")), TV_EINVAL, "Could not uncompress auth_token="},
        {"larger than 4096 bytes inflated", B64(Deflate(std::string(5000, ' '))), TV_ERANGE, ""},
        {"Base64 larger than 4096 bytes", std::string(5600, 'A'), TV_ERANGE, ""},
        {"no marker", B64(Deflate(Body())), TV_EINVAL, "Encountered invalid auth_token="},
        {"empty body", B64(Deflate("==SIGNATURE== AAAA")), TV_EINVAL, "Encountered invalid auth_token="},
        {"not JSON", B64(Deflate("{nope ==SIGNATURE== AAAA")), TV_EINVAL, "Could not parse json in auth_token="},
        {"no user", B64(Deflate("{\"scope\":\"node.A:user:all\"} ==SIGNATURE== AAAA")), TV_EINVAL,
         "Expected JSON string attribute='user_id'"},
        {"long user id", B64(Deflate("{\"user_id\":\"" + longid + "\"} ==SIGNATURE== AAAA")), TV_EINVAL,
         "to be no longer than 256, found 300"},
        {"long group id", B64(Deflate("{\"user_id\":\"a\",\"group_ids\":[\"" + longid + "\"]} ==SIGNATURE== AAAA")),
         TV_EINVAL, "Expected length of group_id="},
        {"scope lacks a part", Token(Body("", "node.AK:user")), TV_EINVAL,
         "scope given as 'node.AK:user' expecting format of node.access_key:role:resource"},
        {"scope with an empty part", Token(Body("", "node.:user:all")), TV_EINVAL, "expecting format"},
        {"bad expiry",
         B64(Deflate("{\"user_id\":\"a\",\"scope\":\"node.A:user:all\",\"expires_at\":\"tomorrow\"}"
                     " ==SIGNATURE== AAAA")),
         TV_EINVAL, "Could not parse 'tomorrow' as a valid ISO 8601 timestamp."},
        {"no signature", B64(Deflate(Body() + " ==SIGNATURE== ")), TV_EINVAL,
         "Could not decode bearer token signature."},
        {"group ids a string",
         Token("{\"user_id\":\"a\",\"group_ids\":\"staff\",\"scope\":\"node.A:user:all\","
               "\"expires_at\":\"2030-01-02T03:04:05.678Z\"}"),
         TV_OK, ""},
        {"no group ids",
         Token("{\"user_id\":\"a\",\"scope\":\"node.A:user:all\",\"expires_at\":\"2030-01-02T03:04:05Z\"}"), TV_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(0);
        Parsed p(c.token);
        EXPECT_EQ(c.rc, p.rc);
        if (!c.line.empty()) {
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        }
        EXPECT_FALSE(log.Has("nope")) << log.Text();
        if (c.rc) {
            EXPECT_EQ(nullptr, p.body);
            EXPECT_EQ(nullptr, p.user.ids.text);
        } else {
            EXPECT_EQ(0u, p.user.ids.count);
        }
    }
}

TEST(KivDbToken, VerificationAgainstTheAccessKey) {
    kiv_db_access_key rec = {};
    rec.access_key = const_cast<char*>("AKMASTER");
    rec.token_verification_key = const_cast<char*>(TheSigner().pem.c_str());
    struct Case {
        const char* name;
        std::string scope;
        time_t expires;
        bool tamper;
        tv_err_t rc;
        std::string message;
    };
    time_t now = time(nullptr);
    const std::vector<Case> cases = {
        {"user role", "node.AKMASTER:user:all", now + 3600, false, TV_OK, ""},
        {"another access key", "node.AKOTHER:user:all", now + 3600, false, TV_EBADTOKEN, "Invalid scope."},
        {"another role", "node.AKMASTER:guest:all", now + 3600, false, TV_EBADTOKEN, "Invalid scope."},
        {"another resource", "node.AKMASTER:user:some", now + 3600, false, TV_EBADTOKEN, "Invalid scope."},
        {"not a node scope", "host.AKMASTER:user:all", now + 3600, false, TV_EBADTOKEN, "Invalid scope."},
        {"expired an hour ago", "node.AKMASTER:user:all", now - 3600, false, TV_EEXPIRED,
         "Bearer token has expired.  Expired at '" + Iso(now - 3600) + "'.  Current time is '"},
        {"body changed after signing", "node.AKMASTER:user:all", now + 3600, true, TV_EBADTOKEN,
         "Could not verify signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(Token(Body("", c.scope, c.expires)));
        ASSERT_EQ(TV_OK, p.rc);
        if (c.tamper) p.body[2] = 'U';
        char* message = nullptr;
        EXPECT_EQ(c.rc, kiv_db_auth_verify_token(&rec, p.expiry, p.scope, p.body, strlen(p.body), p.sig, p.sig_len,
                                                 &message));
        ASSERT_NE(nullptr, message);
        EXPECT_EQ(0u, std::string(message).find(c.message)) << message;
        free(message);
    }
}

TEST(KivDbToken, LogLinesNameTheTokenWithoutItsText) {
    // a token that fails late (its scope), and one that fails early
    std::string late = Token(Body("", "node.AK:user"));
    std::string early = late.substr(0, late.size() - 2) + "!!";
    LogCapture log(0);
    { Parsed p(late); }
    { Parsed p(early); }
    EXPECT_FALSE(log.Text().empty());
    for (const std::string& t : {late, early}) {
        EXPECT_EQ(std::string::npos, log.Text().find(t.substr(0, 16))) << log.Text();
    }
    EXPECT_TRUE(log.Has("len=" + std::to_string(early.size()) + " sha1=")) << log.Text();
}

TEST(KivDbToken, TimesInBothFormats) {
    time_t t = 0;
    EXPECT_EQ(TV_OK, kiv_db_auth_parse_time("2015-06-03T23:56:42Z", &t));
    EXPECT_EQ(1433375802, t);
    EXPECT_EQ(TV_OK, kiv_db_auth_parse_time("2015-06-03T23:56:42.125Z", &t));
    EXPECT_EQ(1433375802, t);
    EXPECT_NE(TV_OK, kiv_db_auth_parse_time("2015-06-03 23:56:42", &t));
    EXPECT_NE(TV_OK, kiv_db_auth_parse_time("2015-06-03T23:56:42Zjunk", &t));
}

}  // namespace
