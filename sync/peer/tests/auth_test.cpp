// Peer authentication against a real redis-server filled through the node
// database's client: basic tokens, bearer tokens signed here, transfer and
// access-key transfer tokens from the test issuer, the AUTH line, and the
// captured log, which never shows a token, a bearer text or a secret.
//
// The engine configuration is a real "tavela.conf" loaded in server mode: it
// names the node database's port and holds the user's token key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <hiredis/hiredis.h>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "TokenIssuer.h"
#include "authtoken.h"
#include "kivdb_fixture.h"
#include "raza_storage_layer.h"
#include "sync_auth.h"
#include "sync_auth_store.h"
#include "sync_config.h"
#include "sync_params.h"
#include "token_validator.h"
#include "tv_uac.h"
#include "tvplatform/tv_base64.h"

namespace {

using Tavela::Testing::TokenIssuer;
using Tavela::Testing::TokenSpec;

// Goes both into the configuration that Load_config writes and into the issuer of Transfer_token.
// The two must agree, or no transfer token of these tests validates.
const char* const k_token_key = "sync token key";
// Stored in the database only in its salted form, so finding this text in a captured log means
// that it leaked from the token.
const char* const k_secret = "s3cret-Value";
// The user value of the server's transfer tokens: the configuration's token
// life, left at its default.
const uint32_t k_token_life = 86400;

// Base64 turns 3 bytes into 4 characters, so twice the size plus 8 leaves room for the padding and
// the zero byte even for short input: one byte needs 5 and gets 10. The check is an EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::string B64(const std::string& bytes) {
    std::vector<char> out(bytes.size() * 2 + 8);
    EXPECT_EQ(TV_OK, tv_base64_encode(bytes.data(), bytes.size(), out.data(), out.size()));
    return out.data();
}

// Signs bearer documents; its public half is the access key's verification key.
class Bearer_signer {
public:
    // Makes a fresh RSA key and keeps its public half as PEM text. No key material is stored with
    // the tests, so tokens from one run do not verify in another.
    Bearer_signer() {
        key_ = EVP_RSA_gen(2048);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        // data points into the BIO's own memory, so the text has to be copied into pem_ before
        // BIO_free.
        const long n = BIO_get_mem_data(bio, &data);
        pem_.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
    }
    ~Bearer_signer() { EVP_PKEY_free(key_); }
    // A copy would free the same key twice.
    Bearer_signer(const Bearer_signer&) = delete;
    Bearer_signer& operator=(const Bearer_signer&) = delete;

    const std::string& Pem() const { return pem_; }

    // "Bearer " and the Base64 text of the compressed, signed document.
    std::string Token(const std::string& user, const std::string& scope, time_t expires) const {
        char when[32];
        struct tm tm;
        // UTC, because the text ends in "Z"; local time would shift the expiry by the zone's
        // offset and upset the expired case.
        gmtime_r(&expires, &tm);
        strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        // The values are inserted without JSON escaping, so user and scope must not contain quotes
        // or backslashes.
        const std::string body = "{\"user_id\":\"" + user + "\",\"group_ids\":[],\"scope\":\"" + scope +
                                 "\",\"expires_at\":\"" + when + "\"}";
        // The signature covers the body alone, not the line break or the separator line that
        // follow it.
        const std::string doc = body + "\n==SIGNATURE==\n" + B64(Sign(body));
        // n goes in as the size of the buffer and comes back as the compressed length. The resize
        // below cuts off the unused zero bytes, which would otherwise be encoded into the token.
        uLongf n = compressBound(doc.size());
        std::string packed(n, '\0');
        compress(reinterpret_cast<Bytef*>(&packed[0]), &n, reinterpret_cast<const Bytef*>(doc.data()), doc.size());
        packed.resize(n);
        return "Bearer " + B64(packed);
    }

private:
    std::string Sign(const std::string& body) const {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t len = 0;
        EVP_DigestSignInit(md, nullptr, EVP_sha512(), nullptr, key_);
        // The first call has no output buffer and only asks for the largest signature length. The
        // second one signs and sets len to the real length, to which the string is then cut.
        EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(body.data()), body.size());
        std::string sig(len, '\0');
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(&sig[0]), &len,
                       reinterpret_cast<const unsigned char*>(body.data()), body.size());
        EVP_MD_CTX_free(md);
        sig.resize(len);
        return sig;
    }

    EVP_PKEY* key_ = nullptr;
    std::string pem_;
};

// The key is made once, at the first use, and shared by all tests of the process, as generating
// RSA keys is slow. Seed_key stores this signer's public half, so tokens that should pass must be
// signed by it.
const Bearer_signer& Signer() {
    static Bearer_signer signer;
    return signer;
}

// A second key whose public half is stored nowhere: its tokens are well formed but fail at the
// signature check.
const Bearer_signer& Other_signer() {
    static Bearer_signer signer;
    return signer;
}

// The stored form of a secret: "$" algorithm "$" Base64 of SHA-512 over the
// secret and the salt "$" salt.
std::string Salted(const std::string& secret, const std::string& salt) {
    // The secret comes before the salt in the hashed text; the other order gives a different
    // digest and would turn the good case into a wrong secret. For salt "salt1" the result ends in
    // "$salt1".
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    const std::string input = secret + salt;
    EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha512(), nullptr);
    // The digest is passed with its length because it may contain zero bytes.
    return "$sha-512$" + B64(std::string(reinterpret_cast<char*>(digest), len)) + "$" + salt;
}

// Takes the whole "user:password" text, so the cases can leave out the colon or either half.
std::string Basic(const std::string& credentials) { return "Basic " + B64(credentials); }

// A transfer token of the test issuer for user, action and the path sets.
std::string Transfer_token(const std::string& user, int action, const std::vector<std::vector<std::string>>& sets,
                           uint32_t flags = 0, bool access_key = false) {
    // Each inner vector of sets becomes a path set of its own, and a request is covered if one of
    // the sets covers it. With access_key set, user is the id of an access key and not a user
    // name.
    TokenIssuer issuer(k_token_key);
    TokenSpec spec;
    spec.user = user;
    spec.userValue = k_token_life;
    spec.action = action;
    // One hour from now, long enough that no token expires while the tests run.
    spec.expiry = static_cast<uint32_t>(time(nullptr) + 3600);
    spec.flags = flags;
    spec.accessKey = access_key;
    return issuer.master(spec, sets);
}

// Tenant 7 with the access keys AKMASTER (storage on, its folder /x of the
// file tree), AKNOSTORE (storage off) and AKNOPATH (bound to a file without
// a path), the user alice's permission on /x, and the engine configuration
// of user "kim" pointing at this server.
class Auth_test : public KivDbTest {
protected:
    // This static function hides the base class's one, so it has to call it itself; without that
    // call the suite would run without its server.
    static void SetUpTestSuite() {
        KivDbTest::SetUpTestSuite();
        tv_uac_initialize();
    }

    void SetUp() override {
        // The base set-up comes first, since the seeding and the configuration below use its
        // server and connection.
        KivDbTest::SetUp();
        // A failed ASSERT in SetUp makes gtest skip the test body, so nothing runs without the
        // folder.
        ASSERT_FALSE(dir_.path().empty());
        Sync_settings::Get().Reset();
        Seed_key("1", "AKMASTER", "on", "10");
        Seed_key("2", "AKNOSTORE", "false", "10");
        // No row is written for file 404, so the key itself is found and its secret matches, but
        // resolving its folder fails.
        Seed_key("3", "AKNOPATH", "on", "404");
        HSet("7:ffs:1", {{"parent_nid", "(NULL)"}, {"filename", "root"}, {"type", "folder"}});
        HSet("7:ffs:10", {{"parent_nid", "1"}, {"filename", "x"}, {"type", "folder"}});
        // alice's right to the folder is a chain: user alice is number 100, number 100 has
        // permission p1, file 10 has permission p1 too, and 7:pps:p1 holds the levels. If one link
        // is missing, the bearer cases that should pass are refused.
        Cmd({"SET", "7:pugug:u:alice", "100"});
        Cmd({"ZADD", "7:perm:ugnid:pnid:{zset}:100", "1", "p1"});
        Cmd({"ZADD", "7:perm:fnid:pnid:{zset}:10", "1", "p1"});
        Set_levels(30);
        Load_config();
        // loading sets the engine's level from the configuration; debug_
        // puts the level of before the test back
        Sync_debug_level = 2;
    }

    void TearDown() override {
        // The settings and the configuration set installed in tv_uac are process-wide and outlive
        // the fixture. They are cleared here so that the next test does not start with this test's
        // configuration.
        config_.reset();
        Sync_settings::Get().Reset();
        Sync_settings::Get().conf_set = nullptr;
        tv_uac_install_conf_set(nullptr);
        KivDbTest::TearDown();
    }

    // Writes two rows per key: "aku:AKMASTER" leads from the key's name to id 1 and tenant 7, and
    // "7:akh:1" holds the record itself. The salt differs per id, so equal secrets are stored as
    // different texts.
    void Seed_key(const std::string& id, const std::string& key, const std::string& storage, const std::string& file) {
        HSet("7:akh:" + id, {{"id", id},
                             {"type", "local"},
                             {"tenant_id", "7"},
                             {"file_id", file},
                             {"access_key", key},
                             {"storage_enabled", storage},
                             {"token_verification_key", Signer().Pem()},
                             {"path", "/data/t7"},
                             {"secret", Salted(k_secret, "salt" + id)}});
        HSet("aku:" + key, {{"id", id}, {"tenant_id", "7"}});
    }

    // alice's access levels on /x.
    void Set_levels(int levels) {
        // Writes the same row each time, so a later call replaces the levels of the earlier one.
        // BearerTokens uses this to change them between cases.
        HSet("7:pps:p1", {{"access_levels", std::to_string(levels)}, {"access_id", "alice"}, {"access_type", "user"}});
    }

    // A db_port of 0 selects the fixture's own server; another value points the engine at a
    // different port.
    void Load_config(int db_port = 0) {
        const std::string docroot = dir_.file("docroot");
        std::filesystem::create_directories(docroot);
        const std::string conf = dir_.file("etc/tavela.conf");
        std::filesystem::create_directories(dir_.file("etc"));
        // The stream is a temporary and is destroyed at the end of this statement, so the file is
        // written and closed before the configuration is loaded below.
        std::ofstream(conf) << "<CONF version=\"2\"><server><db_host>127.0.0.1</db_host><db_port>"
                            << (db_port ? db_port : s_server->Port())
                            << "</db_port><db_connection_timeout>0S</db_connection_timeout></server>"
                            << "<aaa><realms><realm><users><user><name>kim</name>"
                            << "<authorization><token><encryption_key>" << k_token_key
                            << "</encryption_key></token></authorization>"
                            << "<file_system><access><paths><path><absolute>" << docroot
                            << "</absolute></path></paths></access></file_system>"
                            << "</user></users></realm></realms></aaa></CONF>";
        config_.reset(new Sync_config("prog", conf.c_str(), "kim", true, Raza_storage_layer()));
        std::string error_text;
        // ASSERT returns from this function alone; a caller goes on. When called from SetUp the
        // recorded failure still keeps the test body from running.
        ASSERT_EQ(0, config_->Load_settings(error_text)) << error_text;
    }

    // Request parameters as the set-up decodes them.
    static std::unique_ptr<Sync_session_params> Request(const std::string& token, const std::string& direction,
                                                        const std::string& localdir = "/projects/a",
                                                        const std::string& tags = "") {
        // Sets just the fields the token checks depend on here; the rest stay at the record's
        // defaults.
        std::unique_ptr<Sync_session_params> params(new Sync_session_params());
        params->token = token;
        params->direction = direction;
        params->localdir = localdir;
        params->tags = tags;
        return params;
    }

    // Declared before config_, so it is destroyed after it and the folder with the configuration
    // file outlives the object loaded from it.
    TempDir dir_{"sync_auth"};
    std::unique_ptr<Sync_config> config_;
    ScopedSyncDebugLevel debug_{2};
};

// Names the same key and folder that SetUp seeds; the access key here must also match the one in
// k_scope, or the token is refused for its scope.
const char* const k_node_tags = "{\"tavela\":{\"node\":{\"access_key\":\"AKMASTER\",\"file_id\":\"10\"}}}";
const char* const k_scope = "node.AKMASTER:user:all";

// Walks one basic token per stage at which the check can stop, from decoding through the split and
// the secret to the storage flag and the folder. The log line tells the stages apart, because all
// refusals return TV_EINVAL.
TEST_F(Auth_test, BasicTokens) {
    struct Case {
        const char* name;
        std::string token;
        int32_t rc;
        const char* line;        // a log line's text
        const char* error_text;  // the refusal reason handed back
    };
    // Just the case without a path hands back a reason. The others are told apart in the log
    // alone, and error_text must then stay empty.
    const Case cases[] = {
        {"good", Basic(std::string("AKMASTER:") + k_secret), 0,
         "Sync_auth::Validate_basic_token: Basic token is valid for transfer", ""},
        {"no colon", Basic(std::string("AKMASTER") + k_secret), TV_EINVAL,
         "Sync_auth::Validate_basic_token: Basic auth missing password ", ""},
        {"no user", Basic(std::string(":") + k_secret), TV_EINVAL,
         "Sync_auth::Validate_basic_token: Basic auth missing user ", ""},
        {"no password", Basic("AKMASTER:"), TV_EINVAL, "Basic auth missing password ", ""},
        {"wrong secret", Basic("AKMASTER:guess"), TV_EINVAL,
         "Unable to validate access key secret from token: AKMASTER", ""},
        {"unknown key", Basic(std::string("AKGHOST:") + k_secret), TV_EINVAL,
         "Unable to validate access key secret from token: AKGHOST", ""},
        {"no storage", Basic(std::string("AKNOSTORE:") + k_secret), TV_EINVAL,
         "Access key does not have storage enabled", ""},
        {"file without a path", Basic(std::string("AKNOPATH:") + k_secret), TV_EINVAL,
         "Path is NULL for tenant_id=7, file_id=404.", "Failed to access storage - directory not found (file_id=404)"},
        {"not Base64", "Basic !!not-base64!!", TV_EINVAL, "Basic auth incorrect encoding rc=EINVAL", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = Request(c.token, "push");
        Sync_access_key key;
        std::string error_text;
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture log(2, 1);
        Sync_auth auth;
        EXPECT_EQ(c.rc, auth.Validate_basic_token(*params, key, error_text));
        EXPECT_EQ(c.error_text, error_text);
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        if (c.rc == 0) {
            EXPECT_STREQ("AKMASTER", key.key.access_key);
            // The tenant path "/data/t7" and the folder name "x", joined and given the file
            // scheme.
            EXPECT_EQ("file:///data/t7/x", key.docroot);
        }
        // neither the token nor the secret in any line
        EXPECT_FALSE(log.Has(c.token.substr(6))) << log.Text();
        EXPECT_FALSE(log.Has(k_secret)) << log.Text();
        // Runs after a refusal too, as a check may stop after it has looked up the key.
        Sync_access_key::Clear(key);
    }
}

// Covers the order of a bearer check: first the node named in the tags, then the key, the token's
// signature, scope and expiry, and the user's access levels on the folder.
TEST_F(Auth_test, BearerTokens) {
    const time_t later = time(nullptr) + 3600;
    // One valid token serves most cases; they differ in the tags, the stored levels and the
    // direction, so a refusal there cannot come from the token.
    const std::string good = Signer().Token("alice", k_scope, later);
    struct Case {
        const char* name;
        std::string token;
        std::string tags;
        int levels;
        const char* direction;
        int32_t rc;
        const char* line;
        std::string error_text;
    };
    // A push requires levels 28, a pull 2 and a bidi 30. Levels 2 therefore pass for a pull only,
    // and levels 30 pass for all three. Missing node information gives TV_ENOTPRESENT, while tags
    // that are not valid JSON give TV_EINVAL.
    const Case cases[] = {
        {"no tags", good, "", 30, "push", TV_ENOTPRESENT, "Unable to get node info from tags, tags= error=", ""},
        {"no node tag", good, "{\"tavela\":{\"other\":1}}", 30, "push", TV_ENOTPRESENT,
         "Unable to get node info from tags", ""},
        {"node without file id", good, "{\"tavela\":{\"node\":{\"access_key\":\"AKMASTER\"}}}", 30, "push",
         TV_ENOTPRESENT, "error=ENOTPRESENT", ""},
        {"malformed tags", good, "{\"tavela\":", 30, "push", TV_EINVAL, "Unable to get node info from tags", ""},
        {"levels 2, push", good, k_node_tags, 2, "push", TV_EPERM,
         "Access levels 2 does not meet required access levels 28",
         "Failed to access storage - directory not found or access is denied (file_id=10)"},
        {"levels 2, bidi", good, k_node_tags, 2, "bidi", TV_EPERM,
         "Access levels 2 does not meet required access levels 30",
         "Failed to access storage - directory not found or access is denied (file_id=10)"},
        {"levels 2, pull", good, k_node_tags, 2, "pull", 0, "Bearer token is valid for transfer", ""},
        {"levels 30, push", good, k_node_tags, 30, "push", 0, "Bearer token is valid for transfer", ""},
        {"levels 30, pull", good, k_node_tags, 30, "pull", 0, "Bearer token is valid for transfer", ""},
        {"levels 30, bidi", good, k_node_tags, 30, "bidi", 0, "Bearer token is valid for transfer", ""},
        {"signed by another key", Other_signer().Token("alice", k_scope, later), k_node_tags, 30, "push", TV_EBADTOKEN,
         "Token validation error: Could not verify signature", ""},
        {"scope of another key", Signer().Token("alice", "node.AKOTHER:user:all", later), k_node_tags, 30, "push",
         TV_EBADTOKEN, "Token validation error: Invalid scope.", ""},
        {"expired", Signer().Token("alice", k_scope, time(nullptr) - 60), k_node_tags, 30, "push", TV_EEXPIRED,
         "Token validation error: Bearer token has expired.", ""},
        {"not a bearer text", "Bearer abc", k_node_tags, 30, "push", TV_EINVAL,
         "Unable to get bearer info from token, token=*** error=EINVAL", ""},
        {"unknown key in the tags", good, "{\"tavela\":{\"node\":{\"access_key\":\"AKGHOST\",\"file_id\":\"10\"}}}", 30,
         "push", TV_EINVAL, "Unable to get access key, akid=AKGHOST fid=10 error=EINVAL", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the validation, which reads the levels from the database.
        Set_levels(c.levels);
        auto params = Request(c.token, c.direction, "/projects/a", c.tags);
        Sync_access_key key;
        Sync_bearer_info bearer;
        std::string error_text;
        LogCapture log(2, 1);
        Sync_auth auth;
        EXPECT_EQ(c.rc, auth.Validate_bearer_token(*params, key, bearer, error_text));
        EXPECT_EQ(c.error_text, error_text);
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        if (c.rc == 0) {
            EXPECT_EQ("alice", bearer.Access_id());
            EXPECT_STREQ("10", key.key.file_id);
            EXPECT_EQ("file:///data/t7/x", key.docroot);
        }
        // Position 7 skips "Bearer ". For the text "Bearer abc" this checks that even a token that
        // could not be read does not show up in the log.
        EXPECT_FALSE(log.Has(c.token.substr(7))) << log.Text();
        Sync_access_key::Clear(key);
    }
}

TEST_F(Auth_test, TransferTokens) {
    // Two separate sets: either folder is accepted by itself, and "/projects/b" is in neither.
    const std::string push = Transfer_token("kim", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/projects/a"}, {"/projects/c"}});
    // With the path list flag the paths stand for folders and what is below them, so "/projects"
    // covers "/projects/a/deep". The bidi action also allows a push or a pull.
    const std::string lists =
        Transfer_token("kim", AUTHTOKEN_ACTION_SYNC_BIDI, {{"/projects"}, {"/shared/one"}}, AUTHTOKEN_FLAG_PATHLIST);
    const std::string pull = Transfer_token("kim", AUTHTOKEN_ACTION_SYNC_PULL, {{"/projects/a"}});
    // Issued with the right key and still valid, but for another user, so the user name is the one
    // thing that can fail.
    const std::string lee = Transfer_token("lee", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/projects/a"}});
    struct Case {
        const char* name;
        // A reference, so the long tokens are not copied. The literal in the last case becomes a
        // temporary, whose life the brace initialization extends to that of the array; building a
        // Case with parentheses would not do that.
        const std::string& token;
        const char* direction;
        const char* localdir;
        int32_t rc;
        const char* line;
    };
    // Paths are folded before they are compared: "/projects/b/../a" becomes "/projects/a" and
    // passes, while "/projects/a/../b" becomes "/projects/b" and is refused although it starts
    // with a covered folder.
    const Case cases[] = {
        {"first path set", push, "push", "/projects/a", 0,
         "Sync_auth::Validate_auth_token: Auth token is valid for user=kim direction=push path=/projects/a"},
        {"second path set", push, "push", "/projects/c", 0, "Auth token is valid for user=kim"},
        {"not covered", push, "push", "/projects/b", TV_ENOENT, "Auth token invalid for path /projects/b"},
        {"covered after folding", push, "push", "/projects/b/../a", 0, "Auth token is valid"},
        {"folding leaves the set", push, "push", "/projects/a/../b", TV_ENOENT, "Auth token invalid for path"},
        {"below a listed folder", lists, "push", "/projects/a/deep", 0, "Auth token is valid"},
        {"a bidi token pulls", lists, "pull", "/shared/one", 0, "Auth token is valid"},
        {"outside the lists", lists, "bidi", "/other", TV_ENOENT, "Auth token invalid for path /other"},
        {"pull token pushing", pull, "push", "/projects/a", TV_EINVAL,
         "Auth token invalid - A sync-pull token can not used in a sync-push attempt"},
        {"bad direction", push, "sideways", "/projects/a", TV_EINVAL, "invalid direction sideways"},
        {"another user", lee, "push", "/projects/a", TV_EINVAL, "Auth token invalid - Token user name (lee)"},
        {"no folder", push, "push", "", TV_EINVAL, "Sync_auth::Validate_auth_token: invalid parameters"},
        {"not a token", "TXY9_nonsense", "push", "/projects/a", TV_EINVAL,
         "Auth token invalid - Unable to split the token into its chunks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = Request(c.token, c.direction, c.localdir);
        LogCapture log(2, 1);
        Sync_auth auth;
        // The last argument is the user the token must be made out to, here the one that
        // Load_config describes.
        EXPECT_EQ(c.rc, auth.Validate_auth_token(*config_, *params, "kim"));
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        // Leaves out the 13-character nonsense text, which is too short for the piece taken below.
        // For real tokens a piece of 32 characters from the inside also catches a log line that
        // prints a part of the token.
        if (c.token.size() > 40) {
            EXPECT_FALSE(log.Has(c.token.substr(5, 32))) << log.Text();
        }
    }
}

// Here the token's user is the id of an access key. The check reads that id from the token, looks
// the key up in the database and takes the docroot from the key's folder.
TEST_F(Auth_test, AccessKeyTransferTokens) {
    struct Case {
        const char* name;
        std::string token;
        int32_t rc;
        const char* line;
    };
    // The path in the token and the folder of the key are separate conditions: "/elsewhere" fails
    // on the token's paths with TV_ENOENT, whereas AKNOPATH has a token that covers the request
    // and fails with TV_EINVAL because its folder cannot be resolved.
    const Case cases[] = {
        {"good", Transfer_token("AKMASTER", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/projects/a"}}, 0, true), 0,
         "Auth token is valid for user=AKMASTER direction=push path=/projects/a"},
        {"folder not covered", Transfer_token("AKMASTER", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/elsewhere"}}, 0, true),
         TV_ENOENT, "Unable to validate auth token access, error=ENOENT"},
        {"unknown key", Transfer_token("AKGHOST", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/projects/a"}}, 0, true), TV_EINVAL,
         "Sync_auth::Validate_access_key_token: Unable to get access key, akid=AKGHOST error=EINVAL"},
        {"no storage", Transfer_token("AKNOSTORE", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/projects/a"}}, 0, true), TV_EINVAL,
         "Access key does not have storage enabled"},
        {"key's file without a path",
         Transfer_token("AKNOPATH", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/projects/a"}}, 0, true), TV_EINVAL,
         "Sync_auth::Validate_access_key_token: Unable to get storage, error=EINVAL"},
        {"not a token", "TXY9_nonsense", TV_EINVAL, "Unable to retrieve access key id from token, error=EINVAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses the default folder "/projects/a", which all tokens of the table cover except the
        // one for "/elsewhere".
        auto params = Request(c.token, "push");
        Sync_access_key key;
        LogCapture log(2, 1);
        Sync_auth auth;
        EXPECT_EQ(c.rc, auth.Validate_access_key_token(*config_, *params, key));
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        if (c.rc == 0) {
            EXPECT_STREQ("AKMASTER", key.key.access_key);
            EXPECT_EQ("file:///data/t7/x", key.docroot);
        }
        if (c.token.size() > 40) {
            EXPECT_FALSE(log.Has(c.token.substr(5, 32))) << log.Text();
        }
        Sync_access_key::Clear(key);
    }
}

TEST_F(Auth_test, ValidationsOnTwoThreadsEachUseTheirOwnConnection) {
    // two set-ups validated at once, as two peers connecting together would
    const std::string token = Basic(std::string("AKMASTER:") + k_secret);
    const int rounds = 10;
    // Each thread writes its own slot, so no lock is needed; the values are read after join, which
    // makes the writes visible here.
    int passed[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
        // t is captured by value because the loop changes it while the thread runs. The objects
        // captured by reference outlive the threads, which are joined in this function.
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; i++) {
                auto params = Request(token, "push");
                Sync_access_key key;
                std::string error_text;
                // A new object in each round, so each round also opens and closes its store; 20
                // rounds in all would leave many connections behind if closing failed.
                Sync_auth auth;
                // The threads count successes instead of using gtest checks; the counts are
                // compared on the main thread.
                if (auth.Validate_basic_token(*params, key, error_text) == 0 && key.docroot == "file:///data/t7/x")
                    passed[t]++;
                Sync_access_key::Clear(key);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(rounds, passed[0]);
    EXPECT_EQ(rounds, passed[1]);

    // every store closed its connection: only the fixture's own is left
    redisReply* reply = nullptr;
    // The answer has one line per connected client, including the one that asks. It is sent after
    // the joins, when all Sync_auth objects of the threads are gone.
    ASSERT_EQ(TV_OK, tv_db_command_reply(h_, &reply, "CLIENT LIST"));
    ASSERT_NE(nullptr, reply);
    // Copied before freeReplyObject, which releases the text.
    const std::string clients(reply->str ? reply->str : "", reply->len);
    freeReplyObject(reply);
    EXPECT_EQ(1, std::count(clients.begin(), clients.end(), '\n')) << clients;
}

TEST_F(Auth_test, TypesOfARequest) {
    const std::string transfer = Transfer_token("kim", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/a"}});
    const std::string access_key = Transfer_token("AKMASTER", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/a"}}, 0, true);
    struct Case {
        std::string token;
        std::string tags;
        uint32_t type;
        const char* name;
        bool accepted;
    };
    // The type follows from the token's form and, for transfer tokens, from the tags: the same
    // token counts as external storage, and is not accepted, once the tags name a storage_root. An
    // empty token means a login through ssh. The lower-case "bearer" shows that the letter case of
    // that word does not matter.
    const Case cases[] = {
        {"", "", DREX_AUTH_SERVER_SSH, "server_ssh", true},
        {"Basic QUs6cw==", "", DREX_AUTH_TOKEN_BASIC, "token_basic", true},
        {"bearer abc", "", DREX_AUTH_BEARER_TOKEN, "bearer_token", true},
        {transfer, "", DREX_AUTH_TOKEN_OPS, "token_ops", true},
        {transfer, "{\"tavela\":{\"storage_root\":\"s3://b\"}}", DREX_AUTH_EXTERNAL_STORAGE, "external_storage", false},
        {access_key, "", DREX_AUTH_ACCESS_KEY_TOKEN_OPS, "access_key_token_ops", true},
        {"garbage", "", DREX_AUTH_NONE, "auth_unknown", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = Request(c.token, "push", "/a", c.tags);
        const uint32_t type = Auth_type_of(*params);
        EXPECT_EQ(c.type, type);
        EXPECT_STREQ(c.name, Auth_type_name(type));
        EXPECT_EQ(c.accepted, Auth_type_accepted(type));
    }
    // Types that exist but that a request may not use; the name function, for its part, answers an
    // unknown number with a text and not with null.
    EXPECT_FALSE(Auth_type_accepted(DREX_AUTH_CLIENT_FULL_ACCESS));
    EXPECT_FALSE(Auth_type_accepted(DREX_AUTH_CLIENT_NODE_USER));
    EXPECT_STREQ("auth_unknown", Auth_type_name(99));

    // one direction, three codes
    struct Direction {
        const char* direction;
        int token_code;
        int32_t levels;
        unsigned operation;
    };
    // The match is exact, unlike in Flip_direction: "Push" counts as unknown. An unknown direction
    // gets no token code, -1, and the same levels as bidi, 30, so a misspelt word asks for more
    // rights and not for fewer.
    for (const Direction& d : {Direction{"push", 3, 28, 2}, Direction{"pull", 2, 2, 1}, Direction{"bidi", 4, 30, 5},
                               Direction{"Push", -1, 30, 5}, Direction{"", -1, 30, 5}}) {
        SCOPED_TRACE(d.direction);
        EXPECT_EQ(d.token_code, Token_direction_code(d.direction));
        EXPECT_EQ(d.levels, Required_access_levels(d.direction));
        EXPECT_EQ(d.operation, Auth_operation(d.direction));
    }
}

// The op field is in the server's view: a request to push is logged as receive, and a pull as
// send.
TEST_F(Auth_test, TheAuthLine) {
    const std::string basic = Basic(std::string("AKMASTER:") + k_secret);
    struct Case {
        const char* name;
        std::string token;
        uint32_t type;
        const char* direction;
        bool with_key;
        const char* line;
    };
    const Case cases[] = {
        {"basic push", basic, DREX_AUTH_TOKEN_BASIC, "push", true,
         "AUTH [SERVER] op=receive auth_method=token_basic sess_auth=pass sess_root=set access_key=AKMASTER "
         "remote_user=NONE remote_host=NONE system_user=svc"},
        {"ssh pull", "", DREX_AUTH_SERVER_SSH, "pull", false,
         "AUTH [SERVER] op=send auth_method=server_ssh sess_auth=pass sess_root=set access_key=NONE "
         "remote_user=NONE remote_host=NONE system_user=svc"},
        {"transfer bidi", Transfer_token("kim", AUTHTOKEN_ACTION_SYNC_BIDI, {{"/a"}}), DREX_AUTH_TOKEN_OPS, "bidi",
         false,
         "AUTH [SERVER] op=bidi auth_method=token_ops sess_auth=pass sess_root=set access_key=NONE "
         "remote_user=NONE remote_host=NONE system_user=svc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = Request(c.token, c.direction);
        Sync_access_key key;
        std::string error_text;
        Sync_auth auth;
        // Filling the key through a real validation is what puts AKMASTER into the line; with the
        // untouched key of the other cases the line says NONE.
        if (c.with_key) {
            ASSERT_EQ(0, auth.Validate_basic_token(*params, key, error_text));
        }
        // Started after the validation, so the capture holds just what Log_auth writes and the
        // count of 1 below refers to that call.
        LogCapture log(0, 0);
        auth.Log_auth(true, "svc", c.type, *params, key);
        EXPECT_EQ(1, log.Count(c.line)) << log.Text();
        if (!c.token.empty()) {
            // A piece of 12 characters from position 6: past "Basic " for the basic token, and
            // inside the text for the transfer token.
            EXPECT_FALSE(log.Has(c.token.substr(6, 12))) << log.Text();
        }
        Sync_access_key::Clear(key);
    }
}

TEST_F(Auth_test, TokenValidatorEdges) {
    const std::string token = Transfer_token("kim", AUTHTOKEN_ACTION_SYNC_PUSH, {{"/projects/a"}});
    char why[DREX_TOKEN_ERROR_SIZE];
    // Stays null through the failed opens below, which shows that a refused token leaves no
    // validator for the caller to close.
    drex_token_validator* validator = nullptr;

    // no options to take the key from, a head that is no master
    EXPECT_EQ(TV_EINVAL, drex_open_token_validator(3, nullptr, token.c_str(), "kim", &validator, why));
    EXPECT_EQ(nullptr, validator);
    TokenIssuer issuer(k_token_key);
    TokenSpec spec;
    spec.user = "kim";
    spec.userValue = k_token_life;
    spec.action = AUTHTOKEN_ACTION_SYNC_PUSH;
    spec.expiry = static_cast<uint32_t>(time(nullptr) + 3600);
    // The head alone lacks the path sets that master adds, and is refused with the same options
    // and user that open the full token further down.
    EXPECT_EQ(TV_EINVAL,
              drex_open_token_validator(3, config_->User_options(), issuer.head(spec).c_str(), "kim", &validator, why));
    EXPECT_EQ(nullptr, validator);

    // an expired token: the library's reason comes back
    spec.expiry = static_cast<uint32_t>(time(nullptr) - 60);
    const std::string expired = issuer.master(spec, {{"/projects/a"}});
    EXPECT_EQ(TV_EINVAL,
              drex_open_token_validator(3, config_->User_options(), expired.c_str(), "kim", &validator, why));
    EXPECT_NE(std::string::npos, std::string(why).find("Token expired")) << why;
    EXPECT_EQ(nullptr, validator);

    // An ASSERT, because the calls below need a validator that was opened.
    ASSERT_EQ(TV_OK, drex_open_token_validator(3, config_->User_options(), token.c_str(), "kim", &validator, why))
        << why;
    // The buffer still held the reason of the expired token, so this also shows that a successful
    // open empties it.
    EXPECT_STREQ("", why);
    {
        LogCapture log(0, 0);
        EXPECT_EQ(TV_EINVAL, drex_token_validate_path(validator, ""));
        EXPECT_TRUE(log.Has("drex_token_validate_path: Unable to canonicalize path ()")) << log.Text();
    }
    // The doubled and the trailing slash are folded away, which leaves the token's "/projects/a".
    EXPECT_EQ(TV_OK, drex_token_validate_path(validator, "/projects//a/"));
    // A token for a folder does not cover the folder above it.
    EXPECT_EQ(TV_ENOENT, drex_token_validate_path(validator, "/projects"));
    // Closing sets the caller's pointer to null, so the second close gets a null validator and
    // still returns TV_OK.
    EXPECT_EQ(TV_OK, drex_close_token_validator(&validator));
    EXPECT_EQ(nullptr, validator);
    EXPECT_EQ(TV_OK, drex_close_token_validator(&validator));
}

TEST_F(Auth_test, AStoreWithoutItsDatabase) {
    // a port nothing listens on once the stub is gone
    int port = 0;
    {
        // The stub takes a port of its own, and the number is kept while the stub is destroyed at
        // the end of the block, so that connecting to it is refused.
        RespStub probe({});
        port = probe.Port();
    }
    // Destroys the old configuration first. Load_config's reset would build the new object before
    // deleting the old one, and both would exist for a moment.
    config_.reset();
    Load_config(port);
    // the node database waits a second between attempts: not here
    kiv_db_set_sleep_hook([](uint32_t) {});
    auto params = Request(Basic(std::string("AKMASTER:") + k_secret), "push");
    Sync_access_key key;
    std::string error_text;
    LogCapture log(0, 0);
    Sync_auth auth;
    // The same code as for a wrong secret: a caller cannot see from the result that the database
    // was out of reach, and just the log shows it.
    EXPECT_EQ(TV_EINVAL, auth.Validate_basic_token(*params, key, error_text));
    EXPECT_TRUE(log.Has("[Sync_auth_store] Unable to open auth database, error=")) << log.Text();
    EXPECT_TRUE(log.Has("Unable to validate access key secret from token: AKMASTER")) << log.Text();
    // The hook is process-wide and must not stay for later tests. The checks above are EXPECTs, so
    // this line is reached even when one of them fails.
    kiv_db_set_sleep_hook(nullptr);
}

}  // namespace
