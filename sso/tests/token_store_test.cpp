// The token store on a real SQLite file with real data protection: where the
// file lies, the record's exact JSON text, round trips, what bad rows read
// as, and that ids are data, never SQL.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SsoText.h"
#include "sso_test_support.h"
#include "tvplatform/tv_base64.h"

namespace {

using Sso::TokenModel;

class TokenStoreTest : public ssotest::StoreFixture {};

TEST(SiblingPath, InsertsBeforeTheExtensionOfTheFileName) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:\\x\\cfg.d\\store.data", "D:\\x\\cfg.d\\store-sso.data"},
        {"store.tar.gz", "store.tar-sso.gz"},
        {"a.b/c.d.e", "a.b/c.d-sso.e"},
        {"C:\\Users\\u\\AppData\\tavela1.data", "C:\\Users\\u\\AppData\\tavela1-sso.data"},
        {"/var/log/app-1.log", "/var/log/app-1-sso.log"},
        {"C:\\logs\\x.y\\app.log", "C:\\logs\\x.y\\app-sso.log"},
        {".hidden", "-sso.hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sso::siblingPath(c.in), c.out) << c.in;
    // No extension in the file name: the library has no name for the file.
    for (const char* bad : {"store", "a.b/store", "x.d\\store", "dir.d/", ""})
        EXPECT_THROW(Sso::siblingPath(bad), Sso::SsoError) << bad;
}

// Every run of kRun bytes of secret that occurs in bytes: the text itself
// when it is shorter.
std::vector<std::string> runsIn(const std::string& bytes, const std::string& secret) {
    const size_t kRun = 8;
    std::vector<std::string> found;
    const size_t run = std::min(kRun, secret.size());
    for (size_t at = 0; at + run <= secret.size(); ++at)
        if (bytes.find(secret.substr(at, run)) != std::string::npos) found.push_back(secret.substr(at, run));
    return found;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TokenStoreTest, TheStoredRecordIsExactlyTheFiveMembersInOrder) {
    const std::string token = "at-7Hq2xY.rt-Zk91pW.sig-Qm3vLd8";
    ASSERT_EQ(save("acc", "https://s.test/x", 2, token, 1700000000, ""), 0);

    // Private to the user, beside the caller's file, which is left alone.
    struct stat st {};
    ASSERT_EQ(::stat(storeFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(::stat(callerDb().c_str(), &st), 0);
    EXPECT_EQ(sql("select sql from sqlite_master where name='tokens'"),
              "CREATE TABLE tokens (id varchar primary key not null,data varchar)");

    const std::string data = rowData("acc");
    const std::string head =
        "{\n    \"service_uri\": \"https://s.test/x\",\n    \"user\": \"\",\n    \"host_type\": 2,\n"
        "    \"oauth_token\": \"";
    const std::string tail = "\",\n    \"expiration_time\": 1700000000\n}";
    ASSERT_EQ(data.compare(0, head.size(), head), 0) << data;
    ASSERT_GT(data.size(), head.size() + tail.size());
    ASSERT_EQ(data.compare(data.size() - tail.size(), tail.size(), tail), 0) << data;
    // The token is sealed: nothing of its text is in the store's bytes,
    // nor in the blob its Base64 decodes to.
    const std::string base64 = data.substr(head.size(), data.size() - head.size() - tail.size());
    unsigned char blob[1024];
    size_t size = 0;
    ASSERT_EQ(tv_str_base64_to_buf(base64.data(), base64.size(), blob, sizeof blob, &size), TV_OK) << base64;
    EXPECT_GT(size, token.size());
    const std::string sealedBlob(reinterpret_cast<const char*>(blob), size);
    for (const std::string& bytes :
         {fileBytes(storeFile()), fileBytes(storeFile() + "-journal"), fileBytes(storeFile() + "-wal"), sealedBlob})
        EXPECT_EQ(runsIn(bytes, token), std::vector<std::string>{}) << bytes.size() << " bytes";
    EXPECT_EQ(read("acc"), token);

    // Sealed with another user's key: the blob does not open.
    ScopedEnv otherUser("TV_DATAPROTECT_DIR", tmp().path() + "/other-keys");
    EXPECT_EQ(read("acc"), "");
}

TEST_F(TokenStoreTest, RoundTripAndOneRowPerAccount) {
    const std::string token = "{\"access_token\":\"a\\\"b\",\n\"refresh_token\":\"r\"}";
    ASSERT_EQ(save("acc", "https://s.test/ü", 6, token, 1800000000, "Zoë \"Z\""), 0);
    TokenModel record;
    EXPECT_EQ(read("acc", record), token);
    EXPECT_EQ(record.getServiceUri(), "https://s.test/ü");
    EXPECT_EQ(record.getUser(), "Zoë \"Z\"");
    EXPECT_EQ(record.getHostType(), 6);
    EXPECT_EQ(record.getExpirationTime(), 1800000000);
    EXPECT_EQ(record.getAttributes(), (TokenModel::Attributes{{"oauth_token", token}}));

    ASSERT_EQ(save("acc", "https://other", 1, "second", 5, "u2"), 0);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(read("acc", record), "second");
    EXPECT_EQ(record.getServiceUri(), "https://other");
    EXPECT_EQ(record.getHostType(), 1);

    // Nothing stored: empty, and the caller's record is left as it was.
    TokenModel untouched("keep", "me", {}, 4, 42);
    EXPECT_EQ(read("nobody", untouched), "");
    EXPECT_EQ(untouched.getServiceUri(), "keep");
    EXPECT_EQ(untouched.getExpirationTime(), 42);
}

TEST_F(TokenStoreTest, BadRowsReadAsNoToken) {
    ASSERT_EQ(save("good", "https://s", 2, "T", 77), 0);
    TokenModel parsed;
    parsed.fromJson(rowData("good"));
    const std::string goodBase64 = parsed.getAttributes().at("oauth_token");

    putRow("not-base64", "{\"service_uri\": \"u\", \"host_type\": 2, \"oauth_token\": \"!!!\"}");
    putRow("not-json", "garbage");
    putRow("no-expiry", "{\"service_uri\": \"u\", \"host_type\": 2, \"oauth_token\": \"" + goodBase64 + "\"}");
    {
        LogCapture log(0, 0);
        EXPECT_EQ(read("not-base64"), "");
        EXPECT_TRUE(log.Has("error decoding token from  base64 ")) << log.Text();
    }
    EXPECT_EQ(read("not-json"), "");
    TokenModel record;
    EXPECT_EQ(read("no-expiry", record), "T");
    EXPECT_EQ(record.getExpirationTime(), 0);
    EXPECT_EQ(record.getHostType(), 2);

    // Sealed with another user's key: the blob does not open.
    ScopedEnv otherUser("TV_DATAPROTECT_DIR", tmp().path() + "/other-keys");
    EXPECT_EQ(read("good"), "");
}

TEST_F(TokenStoreTest, AFailedSealKeepsThePreviousRecord) {
    ASSERT_EQ(save("acc", "https://s", 2, "first", 10), 0);
    {
        // A key folder that cannot exist: the seal fails, nothing is written.
        std::ofstream(tmp().file("not-a-folder")) << "x";
        ScopedEnv broken("TV_DATAPROTECT_DIR", tmp().file("not-a-folder") + "/keys");
        LogCapture log(0, 0);
        EXPECT_NE(save("acc", "https://s", 2, "second", 20), 0);
        EXPECT_NE(save("new", "https://s", 2, "second", 20), 0);
        EXPECT_EQ(log.Text().find("second"), std::string::npos);
    }
    TokenModel record;
    EXPECT_EQ(read("acc", record), "first");
    EXPECT_EQ(record.getExpirationTime(), 10);
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(TokenStoreTest, IdsAreBoundNeverSpliced) {
    for (const char* id : {"a", "b", "o'brien"}) ASSERT_EQ(save(id, "https://s", 2, id, 1), 0) << id;
    Sso::TokenStore store(callerDb());
    EXPECT_FALSE(store.tokens.tokenExists("x' or '1'='1"));
    store.tokens.deleteToken("x' or '1'='1");
    store.tokens.deleteToken("x'; drop table tokens; --");
    EXPECT_EQ(rowCount(), 3);
    EXPECT_TRUE(store.tokens.tokenExists("o'brien"));
    TokenModel record;
    EXPECT_EQ(store.tokens.readToken("o'brien", record), "o'brien");
    store.tokens.deleteToken("o'brien");
    EXPECT_FALSE(store.tokens.tokenExists("o'brien"));
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(TokenStoreTest, AFileThatIsNoDatabaseAnswersEmpty) {
    std::ofstream(storeFile()) << std::string(4096, 'z');
    LogCapture log(0, 0);
    Sso::TokenStore store(callerDb());
    EXPECT_FALSE(store.tokens.tokenExists("acc"));
    TokenModel record;
    EXPECT_EQ(store.tokens.readToken("acc", record), "");
    EXPECT_NE(store.tokens.saveToken("acc", "u", 2, "T", 1, ""), 0);
    EXPECT_TRUE(log.Has("DB error creating table: ")) << log.Text();
    EXPECT_TRUE(log.Has("DB get data failed: ")) << log.Text();
}

TEST(TokenModelJson, ReadsOnlyMembersOfTheRightType) {
    TokenModel record("keep", "me", {{"oauth_token", "old"}}, 3, 9);
    record.fromJson("[1, 2]");  // not an object: nothing changes
    EXPECT_EQ(record.getServiceUri(), "keep");
    record.fromJson("{\"user\": 5, \"host_type\": \"2\", \"expiration_time\": 12, \"extra\": true}");
    EXPECT_EQ(record.getUser(), "me");
    EXPECT_EQ(record.getHostType(), 3);
    EXPECT_EQ(record.getExpirationTime(), 12);
    EXPECT_EQ(record.getAttributes().at("oauth_token"), "old");
    EXPECT_EQ(TokenModel().toJson(),
              "{\n    \"service_uri\": \"\",\n    \"user\": \"\",\n    \"host_type\": 0,\n    \"oauth_token\": \"\",\n"
              "    \"expiration_time\": 0\n}");
}

}  // namespace
