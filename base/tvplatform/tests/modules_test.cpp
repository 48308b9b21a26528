// The module registry: built-in probes, the libraries of a folder, the black
// and white lists, unique registration and look-up by interface, name and magic.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "StderrCapture.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_modules.h"

namespace {

const char kMagic[] = "storage-v1";
int g_modules_freed = 0;
int g_value = 7;

void countFree(tv_module_entry* e) {
    ++g_modules_freed;
    delete e;
}

tv_module_entry* entry(const char* iface, const char* name, const char* magic = kMagic,
                       tv_module_entry* next = nullptr) {
    auto* e = new tv_module_entry{};
    e->iface = iface;
    e->name = name;
    e->version = "2";
    e->magic = magic;
    e->value = &g_value;
    e->free_fn = countFree;
    e->next = next;
    return e;
}

tv_err_t builtinProbe(tv_module_entry** head, const char* config) {
    EXPECT_STREQ("cfg", config);
    *head = entry("storage", "mem", kMagic, entry("storage", "null"));
    return 0;
}

struct Modules : ::testing::Test {
    tv_modules reg{};
    StderrCapture* cap = nullptr;
    void SetUp() override {
        g_modules_freed = 0;
        cap = new StderrCapture;
        EXPECT_EQ(0, tv_log_init(2, "-"));
        tv_log_set_debug(1);
        tv_log_set_level(1);
    }
    void TearDown() override {
        tv_modules_fini(&reg);
        delete cap;
        tv_log_close();
        tv_log_set_debug(0);
        tv_log_set_level(0);
    }
    std::string log() { return cap->Take(); }
};

}  // namespace

TEST_F(Modules, BuiltinsAreFoundNewestFirstAndByMagic) {
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, "cfg", nullptr, nullptr));
    EXPECT_EQ(2, tv_modules_add_builtin(&reg, builtinProbe, nullptr));
    void* value = nullptr;
    EXPECT_EQ(TV_OK, tv_modules_lookup(&reg, "storage", "mem", "storage-v1", &value));
    EXPECT_EQ(&g_value, value);
    EXPECT_EQ(TV_OK, tv_modules_lookup_n(&reg, "storage", "memory", 3, "storage-v1", &value));
    EXPECT_EQ(TV_ERANGE, tv_modules_lookup(&reg, "storage", "me", "storage-v1", &value));
    EXPECT_EQ(TV_ERANGE, tv_modules_lookup(&reg, "watcher", "mem", "storage-v1", &value));
    EXPECT_EQ(TV_ERANGE, tv_modules_lookup(&reg, "storage", "null", "storage-v2", &value));
    EXPECT_EQ(nullptr, value);
    std::string text = log();
    EXPECT_NE(std::string::npos,
              text.find("Added module group:\"BUILTIN\" name:\"mem\", version:\"2\" interface:\"storage\""));
    EXPECT_NE(std::string::npos, text.find("Found interface:\"storage\", name:\"null\" but magic mismatch "
                                           "\"storage-v1\"!=\"storage-v2\". Checking the next module...\r\n"));
}

TEST_F(Modules, MagicMismatchGoesOnToOlderEntries) {
    static const char other[] = "storage-v0";
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, tv_modules_insert(&reg, entry("storage", "x", kMagic), "g", 0));
    EXPECT_EQ(1, tv_modules_insert(&reg, entry("storage", "x", other), "g", 0));
    void* value = nullptr;
    EXPECT_EQ(TV_OK, tv_modules_lookup(&reg, "storage", "x", "storage-v1", &value));
    EXPECT_NE(std::string::npos,
              log().find("but magic mismatch \"storage-v0\"!=\"storage-v1\". Checking the next module..."));
}

TEST_F(Modules, InsertRefusals) {
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, nullptr, nullptr, nullptr));
    struct Case {
        const char* group;
        tv_module_entry* list;
        const char* message;
    } cases[] = {
        {"BUILTIN", entry("storage", "a"), "tv_modules_insert() module group name \"BUILTIN\" is reserved."},
        {"a::b", entry("storage", "a"), "tv_modules_insert() group name may not contain the string \"::\"."},
        {"g", entry("", "a"), "tv_modules_insert() interface name cannot be empty."},
        {"g", entry("storage", ""), "tv_modules_insert() implementation name cannot be empty."},
    };
    for (auto& c : cases) EXPECT_EQ(0, tv_modules_insert(&reg, c.list, c.group, 0)) << c.message;
    EXPECT_EQ(4, g_modules_freed);  // every refused entry is freed
    std::string text = log();
    for (auto& c : cases) EXPECT_NE(std::string::npos, text.find(c.message)) << c.message;
}

TEST_F(Modules, UniqueRefusesTheSameMagicObjectOnly) {
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, tv_modules_insert(&reg, entry("storage", "a"), "g", 1));
    EXPECT_EQ(0, tv_modules_insert(&reg, entry("storage", "a"), "h", 1));
    std::string copy = kMagic;  // equal text, another object
    EXPECT_EQ(1, tv_modules_insert(&reg, entry("storage", "a", copy.c_str()), "g", 1));
    EXPECT_EQ(1, tv_modules_insert(&reg, entry("storage", "a"), "g", 0));
    EXPECT_EQ(1, g_modules_freed);
}

TEST_F(Modules, BlackAndWhiteLists) {
    struct Case {
        std::vector<const char*> white, black;
        int added;
        const char* message;
    } cases[] = {
        {{}, {"grp::*", nullptr}, 1, "Module \"grp::a\" rejected by blacklist rule \"grp::*\""},
        {{"nothing::*", nullptr}, {}, 0, "Module \"grp::a\" rejected by whitelist"},
        {{"*::b", nullptr}, {}, 2, "Module \"grp::a\" rejected by whitelist"},
        {{"*", nullptr}, {"*::b", nullptr}, 1, "Module \"other::b\" rejected by blacklist rule \"*::b\""},
    };
    for (auto& c : cases) {
        tv_modules r{};
        ASSERT_EQ(TV_OK, tv_modules_init(&r, nullptr, c.white.empty() ? nullptr : c.white.data(),
                                         c.black.empty() ? nullptr : c.black.data()));
        int n = tv_modules_insert(&r, entry("storage", "a", kMagic, entry("storage", "b")), "grp", 0);
        n += tv_modules_insert(&r, entry("storage", "b"), "other", 0);
        EXPECT_EQ(c.added, n) << c.message;
        tv_modules_fini(&r);
    }
    std::string text = log();
    for (auto& c : cases) EXPECT_NE(std::string::npos, text.find(c.message)) << c.message;
}

// A name too long to judge whole is refused: cut short, it could slip past a
// blacklist rule that matches its end.
TEST_F(Modules, NameTooLongForTheListsIsRefused) {
    const char* black[] = {"*::evil", nullptr};
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, nullptr, nullptr, black));
    const std::string long_name = std::string(2000, 'x') + "evil";
    EXPECT_EQ(0, tv_modules_insert(&reg, entry("storage", long_name.c_str()), "grp", 0));
    EXPECT_EQ(1, tv_modules_insert(&reg, entry("storage", "fine"), "grp", 0));
    EXPECT_NE(std::string::npos, log().find("name too long for the lists"));
}

TEST_F(Modules, AcceptanceCallbackSeesTheGroup) {
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, "cfg", nullptr, nullptr));
    static std::vector<std::string> seen;
    seen.clear();
    reg.accept = [](void*, const tv_module_entry* e, const char* group) {
        seen.push_back(std::string(group) + "/" + e->name);
        return e->name[0] == 'm' ? 1 : 0;
    };
    EXPECT_EQ(1, tv_modules_add_builtin(&reg, builtinProbe, nullptr));
    EXPECT_EQ((std::vector<std::string>{"BUILTIN/mem", "BUILTIN/null"}), seen);
    EXPECT_EQ(std::string::npos, log().find("Added module"));  // quiet with a callback
}

TEST_F(Modules, LibrariesOfAFolder) {
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, "cfg", nullptr, nullptr));
    int added = -1;
    ASSERT_EQ(TV_OK, tv_modules_readdir(&reg, TV_TEST_MODULE_DIR, "tvmodtest", 1, &added));
    EXPECT_EQ(2, added);  // only tvmodtest_alpha.so gives entries
    void* value = nullptr;
    ASSERT_EQ(TV_OK, tv_modules_lookup(&reg, "storage", "remote", "storage-v1", &value));
    EXPECT_EQ(42, *static_cast<int*>(value));

    // Read again: unique adds nothing, otherwise every entry again.
    ASSERT_EQ(TV_OK, tv_modules_readdir(&reg, TV_TEST_MODULE_DIR, "tvmodtest", 1, &added));
    EXPECT_EQ(0, added);
    ASSERT_EQ(TV_OK, tv_modules_readdir(&reg, TV_TEST_MODULE_DIR, "tvmodtest", 0, &added));
    EXPECT_EQ(2, added);

    std::string text = log();
    for (const char* m : {
             "Searching directory " TV_TEST_MODULE_DIR " for loadable modules.",
             "tv_modules_readdir() Invalid library name \"tvmodtest_.so\". Group name cannot be empty string.",
             "tv_modules_readdir() Invalid library name \"tvmodtest_BUILTIN.so\". Group name \"BUILTIN\" is reserved.",
             "Trying loadable module file \"tvmodtest_alpha.so\"",
             "Probed 0 entries from library \"" TV_TEST_MODULE_DIR "/tvmodtest_empty.so\"",
             "Could not load probe symbol from library \"" TV_TEST_MODULE_DIR "/tvmodtest_noprobe.so\" err(2)",
             "tv_modules_readdir() Could not open library \"" TV_TEST_MODULE_DIR "/tvmodtest_broken.so\"",
         })
        EXPECT_NE(std::string::npos, text.find(m)) << m;
}

// The libraries are opened in the named folder itself, also when that folder
// is the current one: a bare file name would send the loader searching its
// library path instead.
TEST_F(Modules, CurrentFolderIsSearchedItself) {
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(TV_TEST_MODULE_DIR));
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, "cfg", nullptr, nullptr));
    for (const char* dir : {".", "./"}) {
        int added = -1;
        EXPECT_EQ(TV_OK, tv_modules_readdir(&reg, dir, "tvmodtest", 0, &added)) << dir;
        EXPECT_EQ(2, added) << dir;
    }
    void* value = nullptr;
    EXPECT_EQ(TV_OK, tv_modules_lookup(&reg, "storage", "local", "storage-v1", &value));
    ASSERT_EQ(0, chdir(saved));
    EXPECT_EQ(std::string::npos, log().find("Could not open library \"tvmodtest_alpha.so\""));
}

TEST_F(Modules, MissingFolderIsAnError) {
    ASSERT_EQ(TV_OK, tv_modules_init(&reg, nullptr, nullptr, nullptr));
    EXPECT_EQ(TV_ENOENT, tv_modules_readdir_wrap(&reg, "/nonexistent/modules", "tvmodtest"));
}
