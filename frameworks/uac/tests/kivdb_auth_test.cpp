// The access-key layer against a real redis-server: master and sub key
// records, inconsistent records, every storage type with its location and
// credentials, and secret checks in each stored form.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "kivdb_fixture.h"
#include "tvplatform/tv_base64.h"

namespace {

// Records are addressed by hand as "<tenant>:akh:<id>" for a key and "aku:<public key>" for the
// index that leads back to it. HSET only adds or overwrites fields, so a test that reuses an id
// has to delete the old hash first.
class KivDbAuth : public KivDbTest {
protected:
    // Writes both halves of a master key: with the defaults the hash "7:akh:1" and the index
    // "aku:AKMASTER", which the lookup by public key needs to find id and tenant. The hash leaves
    // out "master", "target_rate_cap_kbps" and the timestamp setting, and the first test relies on
    // these gaps. The public key is fixed, so seeding a second id would point the index at that
    // one.
    void SeedMaster(const std::string& tenant = "7", const std::string& id = "1") {
        HSet(tenant + ":akh:" + id, {{"id", id},
                                     {"type", "local"},
                                     {"tenant_id", tenant},
                                     {"file_id", "1"},
                                     {"access_key", "AKMASTER"},
                                     {"node_user", "xfer"},
                                     {"system_user", "root"},
                                     {"storage_enabled", "on"},
                                     {"token_verification_key", "PEM"},
                                     {"uri", "file:////data/t7"},
                                     {"files_filelock_enabled", "true"},
                                     {"files_filelock_restriction", "write"},
                                     {"cipher", "aes-192"},
                                     {"transfer_policy", "trickle"},
                                     {"default_target_rate_kbps", "10000"},
                                     {"aggressiveness", "0.75"},
                                     {"path", "/data/t7"}});
        HSet("aku:AKMASTER", {{"id", id}, {"tenant_id", tenant}});
    }
};

TEST_F(KivDbAuth, MasterRecordWithDefaultsOfMissingFields) {
    SeedMaster();
    kiv_db_access_key rec;
    ASSERT_EQ(TV_OK, kiv_db_auth_get_access_key(h_, "7", "1", &rec));
    EXPECT_EQ(1, rec.master);  // no "master" field: a master key
    EXPECT_STREQ("1", rec.master_aknid);
    EXPECT_STREQ("AKMASTER", rec.access_key);
    EXPECT_STREQ("1", rec.file_id);
    EXPECT_EQ(nullptr, rec.path);  // a master has no root path of its own
    EXPECT_EQ(KIV_DB_STORAGE_LOCAL, rec.type);
    // The record's "path" field ends up here for a master, which is why rec.path is null above
    // although the field was stored.
    EXPECT_STREQ("/data/t7", rec.storage.path);
    EXPECT_EQ(1, rec.storage_enabled);
    EXPECT_EQ(1, rec.files_filelock_enabled);
    EXPECT_EQ(KIV_DB_LOCK_WRITE, rec.files_filelock_restriction);
    // The setting texts come back as numbers: "aes-192" gives 2 here, and "trickle" gives 2 as the
    // transfer policy below.
    EXPECT_EQ(2, rec.cipher);
    EXPECT_EQ(2, rec.transfer_policy);
    EXPECT_EQ(10000u, rec.default_target_rate_kbps);
    EXPECT_EQ(UINT64_MAX, rec.target_rate_cap_kbps);  // missing: all ones
    EXPECT_DOUBLE_EQ(0.75, rec.aggressiveness);
    // A switch that the record doesn't hold reads as -1, which keeps "not set" apart from off; the
    // two switches that are stored as "on" and "true" read as 1.
    EXPECT_EQ(-1, rec.preserve_file_timestamp);
    // The strings belong to the record, so they are checked before this call. Clearing also nulls
    // the pointers, and the same variable is then filled again by the next lookup.
    kiv_db_auth_access_key_clear(&rec);
    EXPECT_EQ(nullptr, rec.access_key);
    EXPECT_EQ(nullptr, rec.storage.path);

    // the same through the public access key
    ASSERT_EQ(TV_OK, kiv_db_auth_get_access_key_by_key(h_, "AKMASTER", &rec));
    EXPECT_STREQ("1", rec.id);
    kiv_db_auth_access_key_clear(&rec);
    // A public key without an "aku:" index gives the same code as a broken record, so a caller
    // can't tell the two apart by the code.
    EXPECT_EQ(TV_EINVAL, kiv_db_auth_get_access_key_by_key(h_, "UNKNOWN", &rec));
}

TEST_F(KivDbAuth, SubKeyTakesItsOwnRootAndTheMastersSettings) {
    SeedMaster();
    // The sub record holds no type and no storage of its own. Reading id 5 therefore has to follow
    // master_aknid to "7:akh:1", and without SeedMaster there would be nothing to follow.
    HSet("7:akh:5", {{"master", "false"},
                     {"id", "5"},
                     {"access_key", "AKSUB"},
                     {"master_aknid", "1"},
                     {"path", "/projects/a"},
                     {"file_id", "40"},
                     {"cipher", "none"}});
    kiv_db_access_key rec;
    ASSERT_EQ(TV_OK, kiv_db_auth_get_access_key(h_, "7", "5", &rec));
    EXPECT_EQ(0, rec.master);
    EXPECT_STREQ("5", rec.id);
    EXPECT_STREQ("AKSUB", rec.access_key);
    EXPECT_STREQ("/projects/a", rec.path);
    EXPECT_STREQ("40", rec.file_id);
    EXPECT_STREQ("1", rec.master_aknid);
    EXPECT_EQ(2, rec.cipher);  // the master's, not the sub record's own field
    // The storage location is the master's as well, while rec.path holds the sub key's root:
    // "/data/t7" and "/projects/a" stay two separate values and are not joined here.
    EXPECT_STREQ("/data/t7", rec.storage.path);
    kiv_db_auth_access_key_clear(&rec);
}

TEST_F(KivDbAuth, InconsistentRecordsAreRefusedWithTheirLines) {
    SeedMaster();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string line;
    };
    // The first three are sub keys that each break one rule: no path, a path with a ".."
    // component, no file_id. The last one has no "master" field, so it counts as a master by
    // default, but its master_aknid is 2 while its id is 9.
    const std::vector<Case> cases = {
        {"no path",
         {{"master", "0"}, {"master_aknid", "1"}, {"file_id", "4"}},
         "sub_access_key should have a valid path."},
        {"relative path",
         {{"master", "0"}, {"master_aknid", "1"}, {"file_id", "4"}, {"path", "/a/../b"}},
         "sub_access_key path cannot contain relative paths."},
        {"no root folder",
         {{"master", "false"}, {"master_aknid", "1"}, {"path", "/a"}},
         "file_nid for sub_access_key must exist."},
        {"master numeric",
         {{"id", "9"}, {"master_aknid", "2"}, {"type", "local"}, {"path", "/p"}},
         "access_key should have master numeric = 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed between cases because fields would pile up: the file_id 4 of the first two cases
        // would still be there in "no root folder", and that record would no longer lack what the
        // case is about.
        Cmd({"DEL", "7:akh:9"});
        for (const auto& f : c.fields) Cmd({"HSET", "7:akh:9", f.first, f.second});
        LogCapture log(0);
        kiv_db_access_key rec;
        EXPECT_EQ(TV_EINVAL, kiv_db_auth_get_access_key(h_, "7", "9", &rec));
        // The fixed part of the line is the same for all four cases; only the sentence after the
        // id tells which rule was broken, so the whole text is compared and not just the return
        // code.
        EXPECT_TRUE(
            log.Has("kiv_db_auth: Internal error(kiv_db_auth_get_access_key): inconsistent access_key data for "
                    "id='9'. " +
                    c.line))
            << log.Text();
    }
    // a folder ".." inside a name is no relative component
    Cmd({"DEL", "7:akh:9"});
    // Same record as the refused "relative path" case except for the last component: "/a/../b" has
    // a component that is exactly "..", "/a/..b" has one that only starts with it.
    HSet("7:akh:9", {{"master", "0"}, {"master_aknid", "1"}, {"file_id", "4"}, {"path", "/a/..b"}});
    kiv_db_access_key rec;
    EXPECT_EQ(TV_OK, kiv_db_auth_get_access_key(h_, "7", "9", &rec));
    kiv_db_auth_access_key_clear(&rec);
}

TEST_F(KivDbAuth, MissingRecordAndOverlongNames) {
    {
        LogCapture log(0);
        kiv_db_access_key rec;
        // Nothing is stored under this id, so no type could be read either, and the line says
        // 'unset' where a record with a type would show its name.
        EXPECT_EQ(TV_EINVAL, kiv_db_auth_get_access_key(h_, "7", "404", &rec));
        EXPECT_TRUE(log.Has("No metadata found for key='7:akh:404', storage_type='unset'")) << log.Text();
    }
    // names that would make a key longer than its limit are refused, not cut
    kiv_db_access_key rec;
    EXPECT_EQ(TV_EBUFFER, kiv_db_auth_get_access_key(h_, "7", std::string(80, '1').c_str(), &rec));
    EXPECT_EQ(TV_EBUFFER, kiv_db_auth_get_access_key_by_key(h_, std::string(96, 'K').c_str(), &rec));
    // The secret check answers only match or no match, so an overlong key comes back as 0 and not
    // as TV_EBUFFER.
    EXPECT_EQ(0, kiv_db_auth_check_secret(h_, std::string(96, 'K').c_str(), "s"));
}

// One stored record and what it must give. When rc is an error, the url, user and password of the
// case are not looked at.
struct StorageCase {
    const char* type;
    std::vector<std::pair<std::string, std::string>> fields;
    tv_err_t rc;
    std::string url;  // storage location written ("" none checked)
    // Null means that the call hands out no string at all. EXPECT_STREQ treats null and "" as
    // different, so an empty user would fail the case.
    const char* user;
    const char* password;
};

TEST_F(KivDbAuth, EveryStorageTypeWithItsLocationAndCredentials) {
    const std::vector<StorageCase> cases = {
        {"local", {{"path", "/srv/data"}}, TV_OK, "/srv/data", nullptr, nullptr},
        {"aws_s3",
         {{"path", "/p"},
          {"bucket", "b"},
          {"access_key_id", "AKID"},
          {"secret_access_key", "s3cr/t"},
          {"uri", "s3://bucket.example/p"},
          {"server_side_encryption", "AWS_KMS"}},
         TV_OK,
         "s3://bucket.example/p",
         "AKID",
         "s3cr/t"},
        {"qrx-s3",
         {{"path", "/p"}, {"access_key_id", "AKID"}, {"uri", "s3://user:pw@h/p"}},
         TV_OK,
         "s3://user:pw@h/p",
         nullptr,
         nullptr},  // no secret: the URI unchanged
        {"cumulo_swift",
         {{"path", "/p"}, {"container", "c"}, {"username", "u"}, {"api_key", "k"}, {"uri", "swift://h/c"}},
         TV_OK,
         "swift://h/c",
         "u",
         "k"},
        {"azure",
         {{"path", "/p"}, {"container", "c"}, {"account", "acct"}, {"key", "K=="}, {"uri", "azu://h/c"}},
         TV_OK,
         "azu://h/c",
         "acct",
         "K=="},
        {"azure_sas",
         {{"path", "/p"}, {"formatted_user", "fu"}, {"formatted_pass", "fp"}, {"uri", "azu://h/x"}},
         TV_OK,
         "azu://h/x",
         "fu",
         "fp"},
        {"custom",
         {{"user", "cu"}, {"password", "cp"}, {"uri", "ftp://other:old@h/x"}},
         TV_OK,
         "ftp://h/x",
         "cu",
         "cp"},
        {"google-gcs",
         {{"path", "/p"}, {"private_key", "PK"}, {"uri", "gs://u:p@h/b"}},
         TV_OK,
         "gs://h/b",
         nullptr,
         nullptr},
        {"azure-files",
         {{"path", "/p"}, {"password", "pw"}, {"uri", "azf://h/share"}},
         TV_OK,
         "azf://h/share",
         nullptr,
         nullptr},
        {"qrx-swift", {{"path", "/p"}}, TV_EUNIMPL, "", nullptr, nullptr},
        {"hdfs", {{"path", "/p"}}, TV_EUNIMPL, "", nullptr, nullptr},
        {"ceph", {{"uri", "x://h/p"}}, TV_OK, "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // All cases share id 1. Without the delete, a "uri" or credential field of the case before
        // would stay in the hash and change the location or the login of the next one.
        Cmd({"DEL", "7:akh:1"});
        HSet("7:akh:1", {{"id", "1"}, {"type", c.type}, {"access_key", "AK"}});
        for (const auto& f : c.fields) Cmd({"HSET", "7:akh:1", f.first, f.second});
        kiv_db_access_key rec;
        ASSERT_EQ(c.rc, kiv_db_auth_get_access_key(h_, "7", "1", &rec));
        // A refused type fills no record, so there is no location to build and nothing to clear.
        if (c.rc) continue;
        char buf[512] = "";
        // Among the cases that get this far, only "ceph" has an empty url: its type is accepted
        // when the record is read, but the URI is ignored when the location is built.
        if (!c.url.empty()) {
            ASSERT_EQ(TV_OK, kiv_db_auth_storage_url(&rec, buf, sizeof buf));
            EXPECT_EQ(c.url, buf);
        } else {
            // a type without storage: the URI is not believed, nothing written
            LogCapture log(0);
            EXPECT_EQ(TV_OK, kiv_db_auth_storage_url(&rec, buf, sizeof buf));
            EXPECT_STREQ("", buf);
            EXPECT_TRUE(log.Has("URI found, but wrong access_key (id=1) type for URI to be present."));
        }
        // Both start as null, so a call that leaves them alone matches the null expectations.
        // Strings that are handed out belong to the caller, and free accepts null for the other
        // cases.
        char *user = nullptr, *password = nullptr;
        EXPECT_EQ(TV_OK, kiv_db_auth_storage_credentials(&rec, &user, &password));
        EXPECT_STREQ(c.user, user);
        EXPECT_STREQ(c.password, password);
        free(user);
        free(password);
        if (std::string(c.type) == "aws_s3") {
            // Only "aws_s3" stores a server_side_encryption text; "AWS_KMS" is turned into the
            // code 2.
            EXPECT_EQ(2, rec.storage.server_side_encryption_code);
        }
        kiv_db_auth_access_key_clear(&rec);
    }
}

TEST_F(KivDbAuth, StorageGroupWithNothingSetIsAMetadataGap) {
    // A path alone is enough for "local" but not for "azure", whose case in the table above also
    // has container, account and key. The line is the one for a missing record, this time with the
    // type that was read.
    HSet("7:akh:1", {{"id", "1"}, {"type", "azure"}, {"path", "/p"}});  // no credential field at all
    LogCapture log(0);
    kiv_db_access_key rec;
    EXPECT_EQ(TV_EINVAL, kiv_db_auth_get_access_key(h_, "7", "1", &rec));
    EXPECT_TRUE(log.Has("No metadata found for key='7:akh:1', storage_type='azure'")) << log.Text();
}

// Gives the unsalted stored form: 40 lower-case hex digits for the 20 digest bytes. The letter
// case matters, since the upper-case variant must not match.
std::string Sha1Hex(const std::string& s) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        // High half first: the byte 0xa9 becomes "a9", with index 10 from the shift and index 9
        // from the mask.
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Builds the salted stored form "$algorithm$base64 digest$salt". The digest covers the secret
// followed by the salt, in that order. It is SHA-512 whatever alg says; alg only changes the
// label. An empty salt leaves a trailing "$".
std::string Salted(const std::string& secret, const std::string& salt, const std::string& alg = "sha-512") {
    std::string in = secret + salt;
    unsigned char d[SHA512_DIGEST_LENGTH];
    SHA512(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
    // 64 digest bytes become 88 base64 characters, so 128 leaves room for the terminator.
    char b64[128];
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which doesn't compile in a
    // function that returns a string.
    EXPECT_EQ(TV_OK, tv_base64_encode(d, sizeof d, b64, sizeof b64));
    return "$" + alg + "$" + b64 + "$" + salt;
}

TEST_F(KivDbAuth, SecretsInEveryStoredForm) {
    struct Case {
        const char* name;
        std::string stored;
        const char* algorithm;  // "hash_algorithm" field, null none
        const char* given;
        int match;
    };
    // An empty stored text is a marker that the loop replaces with the upper-case digest. "another
    // algorithm named" has a correct SHA-512 digest but a field that says sha-256, and the
    // contradiction alone makes it fail. The "AAAA" of the truncated case decodes to 3 bytes
    // instead of 64.
    const std::vector<Case> cases = {
        {"hex sha-1", Sha1Hex("open sesame"), nullptr, "open sesame", 1},
        {"hex sha-1, wrong secret", Sha1Hex("open sesame"), nullptr, "open sesame!", 0},
        {"hex sha-1 in upper case is another text", "", nullptr, "open sesame", 0},
        {"plain text is not a digest", "open sesame", nullptr, "open sesame", 0},
        {"salted", Salted("pw", "NaCl"), nullptr, "pw", 1},
        {"salted, wrong secret", Salted("pw", "NaCl"), nullptr, "pw2", 0},
        {"salted, same algorithm named", Salted("pw", "NaCl"), "sha-512", "pw", 1},
        {"salted, algorithm named in other letter case", Salted("pw", "NaCl"), "SHA-512", "pw", 1},
        {"salted, another algorithm named", Salted("pw", "NaCl"), "sha-256", "pw", 0},
        {"salted without salt", Salted("pw", ""), nullptr, "pw", 1},
        {"no digest", "$sha-512$$salt", nullptr, "pw", 0},
        {"truncated digest", "$sha-512$AAAA$s", nullptr, "pw", 0},
    };
    // The check starts from the public key: "aku:AK" leads to tenant 7 and id 3, and the secret is
    // then read from "7:akh:3". This index stays in place while the loop replaces the hash.
    HSet("aku:AK", {{"id", "3"}, {"tenant_id", "7"}});
    // Taken by value because the marker case changes its stored text and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.empty()) {
            c.stored = Sha1Hex("open sesame");
            // toupper is undefined for negative values other than EOF, hence the cast to unsigned
            // char first.
            for (auto& ch : c.stored) ch = (char)toupper((unsigned char)ch);
        }
        // Also removes the hash_algorithm of the case before: the "sha-256" left by one case would
        // otherwise make "salted without salt" fail.
        Cmd({"DEL", "7:akh:3"});
        HSet("7:akh:3", {{"secret", c.stored}});
        if (c.algorithm) HSet("7:akh:3", {{"hash_algorithm", c.algorithm}});
        EXPECT_EQ(c.match, kiv_db_auth_check_secret(h_, "AK", c.given));
    }
    Cmd({"DEL", "7:akh:3"});
    EXPECT_EQ(0, kiv_db_auth_check_secret(h_, "AK", "pw"));  // no secret stored
}

TEST_F(KivDbAuth, UnsaltedFormWarnsOncePerKeyAndNeverLogsTheSecret) {
    // An id of its own, not the 3 of the test above: the count below needs a key that hasn't been
    // warned about yet.
    HSet("aku:AKW", {{"id", "31"}, {"tenant_id", "7"}});
    HSet("7:akh:31", {{"secret", Sha1Hex("hunter2")}});
    LogCapture log(0);
    EXPECT_EQ(1, kiv_db_auth_check_secret(h_, "AKW", "hunter2"));
    EXPECT_EQ(0, kiv_db_auth_check_secret(h_, "AKW", "hunter3"));
    // Two checks, one matching and one not, give a single line.
    EXPECT_EQ(1, log.Count("access_key id='31' keeps its secret as an unsalted SHA-1 digest"));
    // "hunter" is the common start of the right and the wrong secret, so one search covers both;
    // the next line does the same for the stored digest.
    EXPECT_EQ(std::string::npos, log.Text().find("hunter"));
    EXPECT_EQ(std::string::npos, log.Text().find(Sha1Hex("hunter2")));
}

TEST_F(KivDbAuth, InvalidSettingTextsAreLoggedAndReadAsUnset) {
    HSet("7:akh:1", {{"id", "1"},
                     {"type", "local"},
                     {"path", "/p"},
                     {"files_filelock_restriction", "some"},
                     {"cipher", "rot13"},
                     {"server_side_encryption_at_rest", "true"},
                     {"ssear_token_encryption_type", "aes-256"},
                     {"ssear_token_encryption_key", "KEY"}});
    LogCapture log(0);
    kiv_db_access_key rec;
    ASSERT_EQ(TV_OK, kiv_db_auth_get_access_key(h_, "7", "1", &rec));
    // The same -1 that an absent setting gives, so a caller can't see from the record that a wrong
    // text was stored; only the log line tells.
    EXPECT_EQ(-1, rec.files_filelock_restriction);
    EXPECT_TRUE(log.Has("Invalid lock_restriction('some')."));
    // An unknown cipher text doesn't become -1 like the lock restriction does; it has the number
    // 4, apart from the 2 for "aes-192".
    EXPECT_EQ(4, rec.cipher);
    EXPECT_EQ(3, rec.ssear_token_encryption_type);
    EXPECT_STREQ("KEY", rec.ssear_token_encryption_key);
    kiv_db_auth_access_key_clear(&rec);
}

}  // namespace
