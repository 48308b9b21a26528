// Group lookup: the built-in provider's local groups from the system's group
// database and a domain account's groups from the domain directory, its
// cache, and the loading rules of group plug-ins.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "plat_users.h"
#include "uac_conf_fixture.h"

namespace {

// A group table of the given names, as the configuration side hands it over.
struct Table {
    explicit Table(const std::vector<std::string>& names)
        : mem(sizeof(tv_uac_group_table) + names.size() * sizeof(tv_uac_group_entry), 0) {
        table()->count = (uint32_t)names.size();
        for (size_t i = 0; i < names.size(); ++i)
            strncpy(table()->entries[i].name, names[i].c_str(), sizeof table()->entries[i].name - 1);
    }
    tv_uac_group_table* table() { return reinterpret_cast<tv_uac_group_table*>(mem.data()); }
    std::vector<char> mem;
};

std::string OwnName() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

std::string OwnPrimaryGroup() {
    struct group* g = getgrgid(getegid());
    return g ? g->gr_name : "";
}

struct Provider {
    Provider() { tv_uac_install_groups_from(&head, nullptr); }
    ~Provider() { tv_uac_free_group_providers(&head); }
    tv_uac_group_provider* head = nullptr;
};

TEST_F(UacTest, LocalGroupsOfTheTestUser) {
    std::string user = OwnName(), group = OwnPrimaryGroup();
    if (user.empty() || group.empty()) GTEST_SKIP() << "this account has no name or group entry";
    std::string upper = group;
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    Table t({"zz-nobody-group", upper, "another-missing"});
    Provider p;
    ASSERT_NE(p.head, nullptr);
    p.head->load(t.table(), p.head);
    uint32_t bits[1] = {0};
    EXPECT_EQ(p.head->find(nullptr, user.c_str(), bits, p.head), 1);
    EXPECT_EQ(bits[0], 1u << 1);  // found without regard to case
    uint32_t none[1] = {0};
    EXPECT_EQ(p.head->find(nullptr, "no-such-user-here", none, p.head), 0);
    EXPECT_EQ(none[0], 0u);
}

TEST_F(UacTest, DomainAccountGroupsAreAskedOnce) {
    ASSERT_EQ(plat_domain_add("corp.example", "CORPX"), 0);
    const char* groups[] = {"Engineers", "Admins"};
    ASSERT_EQ(plat_domain_set_account_groups("CORPX", "dana", groups, 2), 0);
    Table t({"CORPX\\admins", "CORPX\\Sales", "CORPX\\engineers"});
    Provider p;
    p.head->load(t.table(), p.head);
    unsigned long before = plat_domain_group_query_count();
    uint32_t bits[1] = {0};
    EXPECT_EQ(p.head->find(nullptr, "CORPX\\dana", bits, p.head), 1);
    EXPECT_EQ(bits[0], (1u << 0) | (1u << 2));
    uint32_t again[1] = {0};
    EXPECT_EQ(p.head->find(nullptr, "CORPX\\dana", again, p.head), 1);
    EXPECT_EQ(again[0], bits[0]);
    EXPECT_EQ(plat_domain_group_query_count(), before + 1);  // the second answer came from the cache
    // An unknown domain has no groups (one refused query); a name without a
    // back-slash asks no domain at all.
    uint32_t other[1] = {0};
    EXPECT_EQ(p.head->find(nullptr, "NOWHERE\\dana", other, p.head), 0);
    EXPECT_EQ(plat_domain_group_query_count(), before + 2);
    EXPECT_EQ(p.head->find(nullptr, "dana-local-only", other, p.head), 0);
    EXPECT_EQ(plat_domain_group_query_count(), before + 2);
    EXPECT_EQ(other[0], 0u);
    plat_domain_clear();
}

TEST_F(UacTest, OverlongDomainGroupIsSkipped) {
    ASSERT_EQ(plat_domain_add("LONGDOM", "LONGDOM"), 0);
    std::string longgroup(600, 'g');
    const char* groups[] = {longgroup.c_str(), "ok"};
    ASSERT_EQ(plat_domain_set_account_groups("LONGDOM", "erin", groups, 2), 0);
    Table t({"LONGDOM\\ok"});
    Provider p;
    p.head->load(t.table(), p.head);
    uint32_t bits[1] = {0};
    LogCapture log(1, 1);
    EXPECT_EQ(p.head->find(nullptr, "LONGDOM\\erin", bits, p.head), 1);
    EXPECT_EQ(bits[0], 1u);
    EXPECT_TRUE(log.Has("is too long; skipped"));
    plat_domain_clear();
}

TEST_F(UacTest, OverlongUserNameIsNoOtherAccount) {
    // Two accounts whose names agree in the first 511 characters: the longer
    // one must not be given the groups of the one its name would be cut to.
    ASSERT_EQ(plat_domain_add("LONGUSER", "LONGUSER"), 0);
    const std::string admin = std::string(511 - std::strlen("LONGUSER\\"), 'u');
    const char* groups[] = {"Admins"};
    ASSERT_EQ(plat_domain_set_account_groups("LONGUSER", admin.c_str(), groups, 1), 0);
    Table t({"LONGUSER\\admins"});
    Provider p;
    p.head->load(t.table(), p.head);
    const std::string admin_account = "LONGUSER\\" + admin;
    ASSERT_EQ(admin_account.size(), 511u);
    for (int round = 0; round < 2; ++round) {  // once asking the domain, once with the first answer cached
        uint32_t bits[1] = {0};
        EXPECT_EQ(p.head->find(nullptr, admin_account.c_str(), bits, p.head), 1);
        EXPECT_EQ(bits[0], 1u);
        uint32_t other[1] = {0};
        EXPECT_EQ(p.head->find(nullptr, (admin_account + "x").c_str(), other, p.head), 0) << round;
        EXPECT_EQ(other[0], 0u) << round;
    }
    plat_domain_clear();
}

TEST(UacGroupSearch, SortedCaseInsensitive) {
    Table t({"beta", "Alpha", "gamma"});
    tv_uac_group_provider p{};
    tv_uac_windows_groups_load(t.table(), &p);
    ASSERT_EQ(p.sorted_count, 3u);
    EXPECT_EQ(tv_uac_group_search("ALPHA", p.sorted_groups, p.sorted_count), 1);
    EXPECT_EQ(tv_uac_group_search("Gamma", p.sorted_groups, p.sorted_count), 2);
    EXPECT_EQ(tv_uac_group_search("delta", p.sorted_groups, p.sorted_count), -1);
    free(p.sorted_groups);
}

// A folder of plug-ins copied from the ones the build made.
class Plugins : public UacTest {
protected:
    std::string Folder(const std::string& name, mode_t mode = 0700) {
        std::string dir = tmp.file(name);
        std::filesystem::create_directories(dir);
        chmod(dir.c_str(), mode);
        return dir;
    }
    void Copy(const std::string& from, const std::string& dir, const std::string& as, mode_t mode = 0755) {
        std::string to = dir + "/" + as;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        chmod(to.c_str(), mode);
    }
    static int Count(tv_uac_group_provider* head) {
        int n = 0;
        for (; head; head = head->next) ++n;
        return n;
    }
    // The built-in provider is always the last of the list.
    static tv_uac_group_provider* Last(tv_uac_group_provider* head) {
        while (head && head->next) head = head->next;
        return head;
    }
};

TEST_F(Plugins, OneWithoutTheEntryIsUnloaded) {
    std::string dir = Folder("two");
    Copy(TV_TEST_PLUGIN, dir, "a.tveu");
    Copy(TV_TEST_PLUGIN_BARE, dir, "b.tveu");
    Copy(TV_TEST_PLUGIN, dir, "c.so");  // not a plug-in name
    tv_uac_group_provider* head = nullptr;
    tv_uac_install_groups_from(&head, dir.c_str());
    EXPECT_EQ(Count(head), 2);
    EXPECT_EQ(Last(head)->module_count, 1);
    uint32_t bits[1] = {0};
    EXPECT_EQ(head->find(nullptr, "x", bits, head), 1);  // the plug-in's provider comes first
    tv_uac_free_group_providers(&head);
}

TEST_F(Plugins, AtMostSixteenStayLoaded) {
    std::string dir = Folder("twenty");
    for (int i = 0; i < 20; ++i) Copy(TV_TEST_PLUGIN, dir, "p" + std::to_string(100 + i) + ".tveu");
    tv_uac_group_provider* head = nullptr;
    tv_uac_install_groups_from(&head, dir.c_str());
    EXPECT_EQ(Last(head)->module_count, 16);
    EXPECT_EQ(Count(head), 17);
    tv_uac_free_group_providers(&head);
}

TEST_F(Plugins, UnsafeFoldersFilesAndLinksAreRefused) {
    std::string open_dir = Folder("groupwritable", 0770);
    Copy(TV_TEST_PLUGIN, open_dir, "a.tveu");
    std::string dir = Folder("mixed");
    Copy(TV_TEST_PLUGIN, dir, "writable.tveu", 0775);
    std::string target = tmp.file("elsewhere.so");
    std::filesystem::copy_file(TV_TEST_PLUGIN, target);
    chmod(target.c_str(), 0755);
    std::filesystem::create_symlink(target, dir + "/linked.tveu");
    LogCapture log;
    for (const std::string& d : {open_dir, dir}) {
        tv_uac_group_provider* head = nullptr;
        tv_uac_install_groups_from(&head, d.c_str());
        EXPECT_EQ(Count(head), 1) << d;  // only the built-in provider
        EXPECT_EQ(Last(head)->module_count, 0) << d;
        tv_uac_free_group_providers(&head);
    }
    EXPECT_TRUE(log.Has("Group plug-in " + open_dir + "/a.tveu refused: its folder is writable by others"));
    EXPECT_TRUE(log.Has("Group plug-in " + dir + "/writable.tveu refused: writable by others"));
    EXPECT_TRUE(log.Has("Group plug-in " + dir + "/linked.tveu refused: it is a symbolic link"));
}

TEST_F(UacTest, TheLibraryInstallsTheBuiltInProvider) {
    tv_uac_group_provider* head = tv_uac_group_providers();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->find, &_uac_windows_groups_find_user_groups);
}

}  // namespace
