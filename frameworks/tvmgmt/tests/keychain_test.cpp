// The password store on a real SQLite file in a temp folder, with real data
// protection keys in another temp folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "plat_dataprotect.h"
#include "tvmgmt/tv_keychain.h"

namespace {

class Keychain : public ::testing::Test {
protected:
    TempDir tmp_{"tv_kc"};
    std::string storeDir_ = tmp_.path() + "/store/sub";
    ScopedEnv keys_{"TV_DATAPROTECT_DIR", tmp_.path() + "/keys"};
    tv_keychain_config cfg_{0, storeDir_.c_str(), nullptr};

    std::string dbPath() const { return storeDir_ + "/" TV_KEYCHAIN_DEFAULT_FILE; }

    tv_err_t set(const std::string& id, const std::string& value) {
        return tv_keychain_set_password(&cfg_, id.c_str(), value.data(), value.size());
    }
    std::string get(const std::string& id, tv_err_t* rc = nullptr) {
        std::vector<char> buf(2048);
        size_t len = buf.size();
        tv_err_t r = tv_keychain_get_password(&cfg_, id.c_str(), buf.data(), &len);
        if (rc) *rc = r;
        return r == 0 ? std::string(buf.data(), len) : std::string();
    }
    // Rows of the table as (id, stored bytes).
    std::vector<std::pair<std::string, std::string>> rows() {
        std::vector<std::pair<std::string, std::string>> out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Id, Password, typeof(Password) FROM tvkeychain ORDER BY Id", -1, &st,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "blob");
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                 std::string(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                                             static_cast<size_t>(sqlite3_column_bytes(st, 1))));
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
};

TEST_F(Keychain, StoresReadsUpdatesAndRemoves) {
    EXPECT_FALSE(tv_keychain_has_password(&cfg_, "account_1_password"));  // no file yet
    struct stat st;
    EXPECT_NE(stat(dbPath().c_str(), &st), 0);  // and the question made none

    ASSERT_EQ(set("account_1_password", "first"), 0);
    EXPECT_TRUE(tv_keychain_has_password(&cfg_, "account_1_password"));
    EXPECT_FALSE(tv_keychain_has_password(&cfg_, "never_stored"));
    EXPECT_EQ(get("account_1_password"), "first");

    ASSERT_EQ(set("account_1_password", "second value"), 0);
    EXPECT_EQ(get("account_1_password"), "second value");
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);  // updated, not inserted again
    // The column holds the sealed bytes, never the value.
    EXPECT_EQ(r[0].second.find("second value"), std::string::npos);
    EXPECT_EQ(r[0].second.size(), std::string("second value").size() + PLAT_DP_OVERHEAD);

    EXPECT_EQ(tv_keychain_remove_password(&cfg_, "account_1_password"), 0);
    EXPECT_FALSE(tv_keychain_has_password(&cfg_, "account_1_password"));
    tv_err_t rc = 0;
    get("account_1_password", &rc);
    EXPECT_EQ(rc, TV_ENOENT);
}

TEST_F(Keychain, RemovingAnUnknownIdOpensNoWriteAccess) {
    EXPECT_EQ(tv_keychain_remove_password(&cfg_, "unknown"), TV_ENOENT);
    struct stat st;
    EXPECT_NE(stat(dbPath().c_str(), &st), 0);  // no file was made for it
    ASSERT_EQ(set("a", "1"), 0);
    EXPECT_EQ(tv_keychain_remove_password(&cfg_, "unknown"), TV_ENOENT);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Keychain, IdAndValueLimitsAtTheirEdges) {
    struct Case {
        std::string id;
        std::string value;
        tv_err_t want;
    } cases[] = {
        {std::string(255, 'i'), "v", 0},   {std::string(256, 'i'), "v", TV_EINVAL},   {"", "v", TV_EINVAL},
        {"id", std::string(1024, 'v'), 0}, {"id", std::string(1025, 'v'), TV_EINVAL}, {"id", "", TV_EINVAL},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(set(c.id, c.value), c.want) << c.id.size() << "/" << c.value.size();
        if (c.want == 0) {
            EXPECT_EQ(get(c.id), c.value);
        }
    }
    LogCapture log;
    EXPECT_EQ(tv_keychain_set_password(&cfg_, "id", nullptr, 3), TV_EINVAL);
    EXPECT_EQ(tv_keychain_set_password(&cfg_, nullptr, "x", 1), TV_EINVAL);
    EXPECT_FALSE(tv_keychain_has_password(&cfg_, std::string(256, 'i').c_str()));
    EXPECT_EQ(tv_keychain_remove_password(&cfg_, std::string(256, 'i').c_str()), TV_EINVAL);
    EXPECT_TRUE(log.Has("Password was NULL"));
    EXPECT_TRUE(log.Has("Id was NULL"));
    EXPECT_TRUE(log.Has("Id was of size 256 but max size is 255"));
}

TEST_F(Keychain, ShortBufferReportsTheSize) {
    ASSERT_EQ(set("id", "a longer secret"), 0);
    char small[4] = {};
    size_t len = sizeof small;
    EXPECT_EQ(tv_keychain_get_password(&cfg_, "id", small, &len), TV_EBUFFER);
    EXPECT_EQ(len, 15u);
    len = 0;
    EXPECT_EQ(tv_keychain_get_password(&cfg_, "id", nullptr, &len), 0);
    EXPECT_EQ(len, 15u);
}

TEST_F(Keychain, NoValueIsEverLogged) {
    LogCapture log(2, 1);
    ASSERT_EQ(set("id", "do-not-log-me"), 0);
    EXPECT_EQ(get("id"), "do-not-log-me");
    EXPECT_EQ(tv_keychain_remove_password(&cfg_, "id"), 0);
    EXPECT_FALSE(log.Has("do-not-log-me"));
    EXPECT_TRUE(log.Has("No Key found with id id, inserting..."));
}

TEST_F(Keychain, ABlobSealedUnderAnotherKeyIsRefused) {
    ASSERT_EQ(set("id", "mine"), 0);
    TempDir other("tv_kc_other");
    ScopedEnv otherKeys("TV_DATAPROTECT_DIR", other.path());
    LogCapture log;
    tv_err_t rc = 0;
    EXPECT_EQ(get("id", &rc), "");
    EXPECT_EQ(rc, PLAT_DP_INVALID_DATA);
    EXPECT_TRUE(log.Has("CryptUnprotectData() failed, errno:13, err desc:The data is invalid."));
    EXPECT_TRUE(log.Has("Error decrypting password"));
}

TEST_F(Keychain, AFileWithoutTheTableIsRepairedOnWrite) {
    ASSERT_EQ(mkdir((tmp_.path() + "/store").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(storeDir_.c_str(), 0700), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other (x INTEGER);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    EXPECT_FALSE(tv_keychain_has_password(&cfg_, "id"));
    EXPECT_EQ(tv_keychain_remove_password(&cfg_, "id"), TV_ENOENT);
    ASSERT_EQ(set("id", "value"), 0);
    EXPECT_EQ(get("id"), "value");
}

TEST_F(Keychain, IdsAreDataNotSql) {
    const std::string id = "x'); DROP TABLE tvkeychain; --";
    ASSERT_EQ(set(id, "v1"), 0);
    ASSERT_EQ(set("plain", "v2"), 0);
    EXPECT_EQ(get(id), "v1");
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(Keychain, ConcurrentWritersLoseNothing) {
    // Each call opens the file on its own; SQLite's locking (with a busy
    // wait) keeps writers of different ids from failing or losing rows.
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "t" + std::to_string(t) + "_" + std::to_string(i);
                if (set(id, "v" + id) != 0) ++failures[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(rows().size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(get("t3_4"), "vt3_4");

    // Writers of one new id at once: one row, no failure, one of their values.
    std::vector<int> codes(kThreads, -1);
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { codes[t] = set("shared_id", "value" + std::to_string(t)); });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[t], 0) << t;
    int shared = 0;
    for (const auto& row : rows()) shared += row.first == "shared_id";
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(get("shared_id").rfind("value", 0), 0u);
}

TEST_F(Keychain, FolderAndFileModes) {
    ASSERT_EQ(set("id", "v"), 0);
    struct stat st;
    ASSERT_EQ(stat(dbPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(storeDir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TempDir machine("tv_kc_machine");
    ScopedEnv mkeys("TV_DATAPROTECT_MACHINE_DIR", machine.path() + "/keys");
    std::string mdir = machine.path() + "/conf";
    tv_keychain_config mcfg{1, mdir.c_str(), "machine.db"};
    ASSERT_EQ(tv_keychain_set_password(&mcfg, "id", "m", 1), 0);
    ASSERT_EQ(stat(mdir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((mdir + "/machine.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char buf[8];
    size_t len = sizeof buf;
    ASSERT_EQ(tv_keychain_get_password(&mcfg, "id", buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "m");
}

TEST_F(Keychain, DefaultLocationFollowsXdgDataHome) {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    char path[1024];
    ASSERT_EQ(tv_keychain_db_path(nullptr, path, sizeof path), 0);
    EXPECT_STREQ(path, "/data/home/Tavela/logindata.db");
    tv_keychain_config longName{0, "/x", nullptr};
    std::string name(521, 'n');
    longName.file_name = name.c_str();
    LogCapture log;
    EXPECT_EQ(tv_keychain_db_path(&longName, path, sizeof path), TV_EINVAL);
    EXPECT_TRUE(log.Has("Invalid db_name is too long, max = 520"));
}

TEST_F(Keychain, ProtectAndUnprotectNegotiateSizes) {
    const std::string plain = "payload";
    size_t len = 0;
    ASSERT_EQ(tv_keychain_protect(&cfg_, nullptr, &len, plain.data(), plain.size()), 0);
    std::vector<unsigned char> blob(len);
    size_t shortLen = 3;
    EXPECT_EQ(tv_keychain_protect(&cfg_, blob.data(), &shortLen, plain.data(), plain.size()), TV_EBUFFER);
    EXPECT_EQ(shortLen, len);
    ASSERT_EQ(tv_keychain_protect(&cfg_, blob.data(), &len, plain.data(), plain.size()), 0);
    size_t plainLen = 0;
    ASSERT_EQ(tv_keychain_unprotect(&cfg_, nullptr, &plainLen, blob.data(), blob.size()), 0);
    std::string back(plainLen, '\0');
    ASSERT_EQ(tv_keychain_unprotect(&cfg_, back.data(), &plainLen, blob.data(), blob.size()), 0);
    EXPECT_EQ(back, plain);
}

// Decrypts AES-128-ECB text made here with and without padding.
TEST(DecryptBuffer, PaddingAndSizes) {
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string plain = "exactly-sixteen!plus";
    std::vector<unsigned char> enc(plain.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_EncryptUpdate(ctx, enc.data(), &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, enc.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    enc.resize(static_cast<size_t>(n1 + n2));

    size_t len = 0;
    ASSERT_EQ(tv_decrypt_buffer(EVP_aes_128_ecb(), key, nullptr, &len, enc.data(), enc.size()), 0);
    EXPECT_EQ(len, enc.size() + 16);
    std::vector<char> out(len);
    size_t shortLen = enc.size();
    EXPECT_EQ(tv_decrypt_buffer(EVP_aes_128_ecb(), key, out.data(), &shortLen, enc.data(), enc.size()), TV_EBUFFER);
    EXPECT_EQ(shortLen, len);
    ASSERT_EQ(tv_decrypt_buffer(EVP_aes_128_ecb(), key, out.data(), &len, enc.data(), enc.size()), 0);
    EXPECT_EQ(std::string(out.data(), len), plain);

    // Without padding the pad bytes stay in the output.
    len = out.size();
    ASSERT_EQ(tv_decrypt_buffer_nopad(EVP_aes_128_ecb(), key, out.data(), &len, enc.data(), enc.size()), 0);
    EXPECT_EQ(len, enc.size());

    // A wrong key fails the padding check and names the step.
    unsigned char wrong[16] = {};
    LogCapture log;
    len = out.size();
    EXPECT_EQ(tv_decrypt_buffer(EVP_aes_128_ecb(), wrong, out.data(), &len, enc.data(), enc.size()), TV_EINTERNAL1);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(log.Has("EVP_DecryptFinal_ex() - "));

    len = 99;
    EXPECT_EQ(tv_decrypt_buffer(EVP_aes_128_ecb(), key, out.data(), &len, enc.data(), 0), 0);
    EXPECT_EQ(len, 0u);
}

}  // namespace

namespace {

constexpr int kBatchIds = 300;

std::string batchId(int i) { return "batch_" + std::to_string(i); }

// Stores the batch of generation `generation` in one call: every id gets
// the same value, so a torn file would show two generations at once.
tv_err_t storeGeneration(const tv_keychain_config* cfg, int generation) {
    std::vector<std::string> ids, values;
    for (int i = 0; i < kBatchIds; ++i) {
        ids.push_back(batchId(i));
        values.push_back("generation-" + std::to_string(generation));
    }
    std::vector<tv_keychain_entry> entries;
    for (int i = 0; i < kBatchIds; ++i) entries.push_back({ids[i].c_str(), values[i].data(), values[i].size()});
    return tv_keychain_set_passwords(cfg, entries.data(), entries.size());
}

}  // namespace

TEST_F(Keychain, ABatchIsOneWriteAndRefusedWholeOnABadEntry) {
    ASSERT_EQ(set("kept", "old"), 0);
    const std::string big(TV_KEYCHAIN_VALUE_MAX + 1, 'x');
    tv_keychain_entry refused[] = {{"a", "1", 1}, {"b", big.data(), big.size()}};
    EXPECT_EQ(tv_keychain_set_passwords(&cfg_, refused, 2), TV_EINVAL);
    EXPECT_FALSE(tv_keychain_has_password(&cfg_, "a"));

    tv_keychain_entry batch[] = {{"kept", "new", 3}, {"a", "1", 1}, {"b", "22", 2}};
    ASSERT_EQ(tv_keychain_set_passwords(&cfg_, batch, 3), 0);
    EXPECT_EQ(get("kept"), "new");
    EXPECT_EQ(get("a"), "1");
    EXPECT_EQ(get("b"), "22");
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(tv_keychain_set_passwords(&cfg_, nullptr, 0), 0);

    // Read back in one go: the ids with a value, at their positions.
    const char* ids[] = {"b", "missing", "kept"};
    std::vector<std::pair<size_t, std::string>> seen;
    auto collect = [](void* context, size_t index, const void* value, size_t size) {
        static_cast<std::vector<std::pair<size_t, std::string>>*>(context)->emplace_back(
            index, std::string(static_cast<const char*>(value), size));
    };
    ASSERT_EQ(tv_keychain_get_passwords(&cfg_, ids, 3, collect, &seen), 0);
    const std::vector<std::pair<size_t, std::string>> expected{{0, "22"}, {2, "new"}};
    EXPECT_EQ(expected, seen);
}

// A writer killed in the middle of its transaction leaves its journal and
// some changed pages behind. The next read rolls them back and finds every
// value as it was, rather than a file that cannot be read at all.
TEST_F(Keychain, AReadAfterAWriterDiedMidBatchFindsTheOldValues) {
    ASSERT_EQ(storeGeneration(&cfg_, 0), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
        // A cache of one page makes the changes reach the file before the
        // commit, as a large batch does.
        if (sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN IMMEDIATE; UPDATE tvkeychain SET Password = zeroblob(3000);",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    struct stat st {};
    ASSERT_EQ(stat((dbPath() + "-journal").c_str(), &st), 0);  // the journal was left behind

    for (int i = 0; i < kBatchIds; i += 37) {
        tv_err_t rc = 0;
        EXPECT_EQ(get(batchId(i), &rc), "generation-0") << batchId(i);
        EXPECT_EQ(rc, 0);
    }
    const char* ids[] = {"batch_1", "batch_2"};
    int found = 0;
    ASSERT_EQ(tv_keychain_get_passwords(
                  &cfg_, ids, 2, [](void* c, size_t, const void*, size_t) { ++*static_cast<int*>(c); }, &found),
              0);
    EXPECT_EQ(found, 2);
}

// A child stores batch after batch and reports each one done; it is killed
// with SIGKILL while storing the next. The file then holds exactly the last
// reported batch or the one after it, never some ids of each.
TEST_F(Keychain, AKilledBatchLeavesTheOldOrTheNewStoreNeverATornOne) {
    ASSERT_EQ(storeGeneration(&cfg_, 0), 0);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(done[0]);
        for (int generation = 1;; ++generation) {
            if (storeGeneration(&cfg_, generation) != 0) _exit(1);
            if (write(done[1], &generation, sizeof generation) != static_cast<ssize_t>(sizeof generation)) _exit(1);
        }
    }
    close(done[1]);
    int reported = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(read(done[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Whatever the child finished after the last report it read.
    int later = reported;
    while (read(done[0], &later, sizeof later) == static_cast<ssize_t>(sizeof later)) reported = later;
    close(done[0]);

    std::string seen;
    for (int i = 0; i < kBatchIds; ++i) {
        tv_err_t rc = 0;
        const std::string value = get(batchId(i), &rc);
        ASSERT_EQ(rc, 0) << batchId(i);
        if (i == 0) seen = value;
        ASSERT_EQ(seen, value) << batchId(i);
    }
    const bool oldOrNew =
        seen == "generation-" + std::to_string(reported) || seen == "generation-" + std::to_string(reported + 1);
    EXPECT_TRUE(oldOrNew) << seen << " after generation " << reported;
    // And the file itself is sound.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Many removals are one transaction of the file: a bad id refuses them all
// before anything is touched, ids without a row are skipped, and a folder
// without a store is left without one.
TEST_F(Keychain, ARemovalOfManyIsOneWriteAndRefusedWholeOnABadId) {
    const std::string none = tmp_.path() + "/none";
    tv_keychain_config empty{0, none.c_str(), nullptr};
    const char* any[] = {"a"};
    EXPECT_EQ(tv_keychain_remove_passwords(&empty, any, 1), 0);
    struct stat st {};
    EXPECT_NE(stat((tmp_.path() + "/none/" TV_KEYCHAIN_DEFAULT_FILE).c_str(), &st), 0);

    ASSERT_EQ(set("a", "1"), 0);
    ASSERT_EQ(set("b", "2"), 0);
    ASSERT_EQ(set("c", "3"), 0);
    const std::string tooLong(TV_KEYCHAIN_ID_MAX + 1, 'x');
    const char* refused[] = {"a", tooLong.c_str()};
    EXPECT_EQ(tv_keychain_remove_passwords(&cfg_, refused, 2), TV_EINVAL);
    EXPECT_EQ(get("a"), "1");

    // The file's change counter (header byte 24) counts its commits.
    auto commits = [this] {
        int count = -1;
        std::FILE* f = std::fopen(dbPath().c_str(), "rb");
        unsigned char header[28] = {};
        if (f && std::fread(header, 1, sizeof header, f) == sizeof header)
            count = (header[24] << 24) | (header[25] << 16) | (header[26] << 8) | header[27];
        if (f) std::fclose(f);
        return count;
    };
    const int before = commits();
    const char* ids[] = {"a", "missing", "c"};
    ASSERT_EQ(tv_keychain_remove_passwords(&cfg_, ids, 3), 0);
    EXPECT_EQ(commits(), before + 1);
    const auto left = rows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].first, "b");
    EXPECT_EQ(tv_keychain_remove_passwords(&cfg_, nullptr, 0), 0);
    EXPECT_EQ(tv_keychain_remove_passwords(&cfg_, nullptr, 1), TV_EINVAL);
}
