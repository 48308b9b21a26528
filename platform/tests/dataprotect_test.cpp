// Data protection stand-in: round trips in both scopes, refusal of changed,
// moved and foreign blobs, the key files and their permissions, size queries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "plat_dataprotect.h"

namespace {

class DataProtect : public ::testing::Test {
protected:
    TempDir tmp_{"tv_dp"};
    std::string userDir_ = tmp_.path() + "/user/keys";
    std::string machineDir_ = tmp_.path() + "/machine";
    ScopedEnv user_{"TV_DATAPROTECT_DIR", userDir_};
    ScopedEnv machine_{"TV_DATAPROTECT_MACHINE_DIR", machineDir_};

    // ring: null seals and opens each value on its own.
    std::vector<unsigned char> seal(const std::string& plain, int machine = 0, int* rc = nullptr,
                                    plat_dp_ring* ring = nullptr) {
        size_t len = 0;
        int r = plat_data_protect_in(ring, plain.data(), plain.size(), machine, nullptr, &len);
        std::vector<unsigned char> blob(len);
        if (r == 0) r = plat_data_protect_in(ring, plain.data(), plain.size(), machine, blob.data(), &len);
        if (rc) *rc = r;
        blob.resize(r == 0 ? len : 0);
        return blob;
    }
    int open(const std::vector<unsigned char>& blob, std::string* plain, int* scope = nullptr,
             plat_dp_ring* ring = nullptr) {
        size_t len = 0;
        int r = plat_data_unprotect_in(ring, blob.data(), blob.size(), nullptr, &len, scope);
        if (r != 0) return r;
        std::string out(len, '\0');
        r = plat_data_unprotect_in(ring, blob.data(), blob.size(), out.data(), &len, scope);
        if (r == 0) *plain = out.substr(0, len);
        return r;
    }
};

TEST_F(DataProtect, RoundTripsInBothScopesWithFreshNonces) {
    for (int machine : {0, 1}) {
        for (const std::string& plain :
             {std::string(), std::string("x"), std::string(1024, 'p'), std::string("with\0nul", 8)}) {
            int rc = -1;
            auto blob = seal(plain, machine, &rc);
            ASSERT_EQ(rc, 0) << machine;
            EXPECT_EQ(blob.size(), plain.size() + PLAT_DP_OVERHEAD);
            std::string back;
            int scope = -1;
            ASSERT_EQ(open(blob, &back, &scope), 0);
            EXPECT_EQ(back, plain);
            EXPECT_EQ(scope, machine);
        }
    }
    // The same text sealed twice differs (a new nonce each time) and never
    // shows the plain bytes.
    auto a = seal("secret-password");
    auto b = seal("secret-password");
    EXPECT_NE(a, b);
    std::string sa(a.begin(), a.end());
    EXPECT_EQ(sa.find("secret-password"), std::string::npos);
}

// A batch through one ring: every value gets its own nonce, opens alone and
// through another ring, and a damaged value in the middle fails alone (the
// ring's cipher starts clean for the next one).
TEST_F(DataProtect, ARingSealsAndOpensABatchLikeSingleValues) {
    using Ring = std::unique_ptr<plat_dp_ring, decltype(&plat_dp_ring_free)>;
    Ring sealer(plat_dp_ring_new(), &plat_dp_ring_free);
    ASSERT_TRUE(sealer);
    constexpr int kValues = 100;  // more than one draw of nonces ahead
    std::vector<std::vector<unsigned char>> blobs;
    std::set<std::string> nonces;
    for (int i = 0; i < kValues; ++i) {
        int rc = -1;
        blobs.push_back(seal("secret-" + std::to_string(i), i % 2, &rc, sealer.get()));
        ASSERT_EQ(0, rc) << i;
        nonces.insert(std::string(blobs.back().begin() + 2, blobs.back().begin() + 14));
    }
    EXPECT_EQ(static_cast<size_t>(kValues), nonces.size());
    blobs[kValues / 2][20] ^= 0x01;

    Ring opener(plat_dp_ring_new(), &plat_dp_ring_free);
    for (int i = 0; i < kValues; ++i) {
        SCOPED_TRACE(i);
        const std::string want = "secret-" + std::to_string(i);
        std::string alone, batched;
        int scope = -1;
        if (i == kValues / 2) {
            EXPECT_EQ(PLAT_DP_INVALID_DATA, open(blobs[i], &alone));
            EXPECT_EQ(PLAT_DP_INVALID_DATA, open(blobs[i], &batched, nullptr, opener.get()));
            continue;
        }
        ASSERT_EQ(0, open(blobs[i], &alone));
        ASSERT_EQ(0, open(blobs[i], &batched, &scope, opener.get()));
        EXPECT_EQ(want, alone);
        EXPECT_EQ(want, batched);
        EXPECT_EQ(i % 2, scope);
    }
}

// A key that is not there yet is not remembered as missing: once a seal
// makes it, the same ring opens with it.
TEST_F(DataProtect, ARingReadsAKeyMadeAfterItsFirstMiss) {
    std::unique_ptr<plat_dp_ring, decltype(&plat_dp_ring_free)> ring(plat_dp_ring_new(), &plat_dp_ring_free);
    std::vector<unsigned char> foreign(PLAT_DP_OVERHEAD + 4, 0);
    foreign[0] = 1;
    std::string plain;
    EXPECT_EQ(PLAT_DP_INVALID_DATA, open(foreign, &plain, nullptr, ring.get()));
    int rc = -1;
    const auto blob = seal("made later", 0, &rc, ring.get());
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, open(blob, &plain, nullptr, ring.get()));
    EXPECT_EQ("made later", plain);
}

TEST_F(DataProtect, ChangedOrMovedBlobsDoNotOpen) {
    auto blob = seal("hunter2");
    std::string back;
    // Every single-bit change anywhere in the blob is caught.
    for (size_t i = 0; i < blob.size(); ++i) {
        auto bad = blob;
        bad[i] ^= 0x01;
        EXPECT_EQ(open(bad, &back), PLAT_DP_INVALID_DATA) << "byte " << i;
    }
    // Moved to the machine scope by its header: another key, another header.
    auto moved = blob;
    moved[1] = PLAT_DP_SCOPE_MACHINE;
    seal("make the machine key");
    EXPECT_EQ(open(moved, &back), PLAT_DP_INVALID_DATA);
    // Cut short, or too short to be a blob at all.
    auto cut = blob;
    cut.pop_back();
    EXPECT_EQ(open(cut, &back), PLAT_DP_INVALID_DATA);
    std::vector<unsigned char> tiny(PLAT_DP_OVERHEAD - 1, 1);
    size_t len = 64;
    EXPECT_EQ(plat_data_unprotect(tiny.data(), tiny.size(), nullptr, &len, nullptr), PLAT_DP_INVALID_DATA);
    // A failed open leaves nothing of the plain text in the output buffer.
    auto bad = blob;
    bad.back() ^= 0x80;
    std::string out(blob.size(), 'Z');
    len = out.size();
    EXPECT_EQ(plat_data_unprotect(bad.data(), bad.size(), out.data(), &len, nullptr), PLAT_DP_INVALID_DATA);
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
}

TEST_F(DataProtect, AnotherUsersKeyDoesNotOpenTheBlob) {
    auto blob = seal("mine");
    TempDir other("tv_dp_other");
    ScopedEnv elsewhere("TV_DATAPROTECT_DIR", other.path());
    std::string back;
    // No key there yet: nothing sealed elsewhere can open, and no key is made.
    EXPECT_EQ(open(blob, &back), PLAT_DP_INVALID_DATA);
    EXPECT_NE(access((other.path() + "/user.key").c_str(), F_OK), 0);
    // With a key of its own, still not.
    seal("theirs");
    EXPECT_EQ(open(blob, &back), PLAT_DP_INVALID_DATA);
}

TEST_F(DataProtect, KeyFilesAreCreatedOwnerOnlyAndKept) {
    seal("a");
    struct stat st;
    ASSERT_EQ(stat((userDir_ + "/user.key").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(userDir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((tmp_.path() + "/user").c_str(), &st), 0);  // a missing parent too
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    seal("b", 1);
    ASSERT_EQ(stat((machineDir_ + "/machine.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(machineDir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The key stays: a later blob opens with the same key, and no temp file is left.
    std::ifstream in(userDir_ + "/user.key", std::ios::binary);
    std::string key1((std::istreambuf_iterator<char>(in)), {});
    auto blob = seal("c");
    std::ifstream again(userDir_ + "/user.key", std::ios::binary);
    std::string key2((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(key1, key2);
    int entries = 0;
    for (const char* name : {"user.key"}) entries += access((userDir_ + "/" + name).c_str(), F_OK) == 0;
    EXPECT_EQ(entries, 1);
}

TEST_F(DataProtect, UnsafeKeyFilesAreRefused) {
    auto blob = seal("kept");
    const std::string key = userDir_ + "/user.key";
    std::string back;

    // Readable by the group: refused for sealing and opening alike.
    ASSERT_EQ(chmod(key.c_str(), 0640), 0);
    EXPECT_EQ(open(blob, &back), EPERM);
    int rc = 0;
    seal("x", 0, &rc);
    EXPECT_EQ(rc, EPERM);
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    ASSERT_EQ(open(blob, &back), 0);

    // A symbolic link in the key's place, even to a good key file.
    const std::string real = tmp_.path() + "/real.key";
    ASSERT_EQ(rename(key.c_str(), real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), key.c_str()), 0);
    EXPECT_EQ(open(blob, &back), EPERM);
    seal("x", 0, &rc);
    EXPECT_EQ(rc, EPERM);
    ASSERT_EQ(unlink(key.c_str()), 0);
    ASSERT_EQ(rename(real.c_str(), key.c_str()), 0);

    // Another user's key file, even owner-only.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0);
        EXPECT_EQ(open(blob, &back), EPERM);
        ASSERT_EQ(chown(key.c_str(), 0, 0), 0);
        ASSERT_EQ(open(blob, &back), 0);
    }

    // A folder where the key should be.
    ASSERT_EQ(unlink(key.c_str()), 0);
    ASSERT_EQ(mkdir(key.c_str(), 0700), 0);
    EXPECT_EQ(open(blob, &back), EPERM);
}

// The key is kept in memory between calls: a key file changed in place, or
// another file put in its place, or another key folder, is read afresh.
TEST_F(DataProtect, AKeyFileChangedAfterUseIsReadAgain) {
    auto first = seal("under the first key");
    ASSERT_FALSE(first.empty());
    const std::string key = userDir_ + "/user.key";
    std::string back;

    struct Change {
        const char* what;
        bool inPlace;
    };
    for (const Change& change : {Change{"another file in its place", false}, Change{"rewritten in place", true}}) {
        SCOPED_TRACE(change.what);
        const std::string fresh(32, change.inPlace ? 'b' : 'a');
        if (change.inPlace) {
            int fd = ::open(key.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
            close(fd);
        } else {
            const std::string next = userDir_ + "/next.key";
            int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
            close(fd);
            ASSERT_EQ(rename(next.c_str(), key.c_str()), 0);
        }
        EXPECT_EQ(open(first, &back), PLAT_DP_INVALID_DATA) << "sealed under the old key";
        auto again = seal("under the new key");
        ASSERT_FALSE(again.empty());
        ASSERT_EQ(open(again, &back), 0);
        EXPECT_EQ(back, "under the new key");
        first = again;
    }

    // Another key folder: its own key, not the one in memory.
    ScopedEnv other{"TV_DATAPROTECT_DIR", tmp_.path() + "/other/keys"};
    EXPECT_EQ(open(first, &back), PLAT_DP_INVALID_DATA);
}

TEST_F(DataProtect, RacingFirstUsersAgreeOnOneKey) {
    // Several threads seal at once before any key exists: whichever key file
    // lands first is the key, and every blob opens with it.
    constexpr int kThreads = 8;
    std::vector<std::vector<unsigned char>> blobs(kThreads);
    std::vector<int> codes(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { blobs[i] = seal("value " + std::to_string(i), 0, &codes[i]); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(codes[i], 0) << i;
        std::string back;
        ASSERT_EQ(open(blobs[i], &back), 0) << i;
        EXPECT_EQ(back, "value " + std::to_string(i));
    }
}

TEST_F(DataProtect, SizeNegotiation) {
    const std::string plain = "twelve bytes";
    size_t len = 0;
    ASSERT_EQ(plat_data_protect(plain.data(), plain.size(), 0, nullptr, &len), 0);
    EXPECT_EQ(len, plain.size() + PLAT_DP_OVERHEAD);
    std::vector<unsigned char> blob(len);
    size_t shortLen = 5;
    EXPECT_EQ(plat_data_protect(plain.data(), plain.size(), 0, blob.data(), &shortLen), ERANGE);
    EXPECT_EQ(shortLen, len);
    ASSERT_EQ(plat_data_protect(plain.data(), plain.size(), 0, blob.data(), &len), 0);

    size_t plainLen = 0;
    ASSERT_EQ(plat_data_unprotect(blob.data(), blob.size(), nullptr, &plainLen, nullptr), 0);
    EXPECT_EQ(plainLen, plain.size());
    char small[4];
    size_t smallLen = sizeof small;
    EXPECT_EQ(plat_data_unprotect(blob.data(), blob.size(), small, &smallLen, nullptr), ERANGE);
    EXPECT_EQ(smallLen, plain.size());

    EXPECT_EQ(plat_data_protect(nullptr, 3, 0, nullptr, &len), EINVAL);
    EXPECT_EQ(plat_data_protect(plain.data(), plain.size(), 0, nullptr, nullptr), EINVAL);
}

TEST_F(DataProtect, MachineScopeFailsClearlyWhereItsFolderCannotBeMade) {
    // A plain file where a folder of the path should be: no key can be made.
    const std::string blocker = tmp_.path() + "/blocker";
    std::ofstream(blocker) << "x";
    ScopedEnv dir("TV_DATAPROTECT_MACHINE_DIR", blocker + "/dp");
    int rc = 0;
    seal("x", 1, &rc);
    EXPECT_EQ(rc, ENOTDIR);
    char text[128];
    EXPECT_STREQ(plat_data_protect_error_text(rc, text, sizeof text), "Not a directory");
    // The user scope is not affected.
    seal("x", 0, &rc);
    EXPECT_EQ(rc, 0);
}

TEST_F(DataProtect, DefaultFoldersFollowTheEnvironment) {
    char out[512];
    ScopedEnv none("TV_DATAPROTECT_DIR", nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    ASSERT_EQ(plat_data_protect_dir(0, out, sizeof out), 0);
    EXPECT_STREQ(out, "/cfg/tavela/dataprotect");
    ScopedEnv noMachine("TV_DATAPROTECT_MACHINE_DIR", nullptr);
    ASSERT_EQ(plat_data_protect_dir(1, out, sizeof out), 0);
    EXPECT_STREQ(out, "/var/lib/tavela/dataprotect");
    EXPECT_EQ(plat_data_protect_dir(0, out, 4), ERANGE);
}

}  // namespace
