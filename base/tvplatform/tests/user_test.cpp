// Users and domains on the real system: the process owner from the user
// database, the environment's order and cross-check, normalisation of names,
// the domain cache (size, least-recently-used eviction) over the platform's
// domain directory, home folders, and the platform start and end.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "plat_users.h"
#include "tvplatform/tv_sysinfo.h"
#include "tvplatform/tv_user.h"

namespace {

std::string Owner() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

std::string OwnerHome() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_dir : "";
}

std::string Lower(std::string s) {
    for (auto& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Saves and restores the variables the user-name search reads.
class EnvGuard {
public:
    EnvGuard() {
        for (const char* n : kNames) {
            const char* v = getenv(n);
            saved_.push_back(v ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
            unsetenv(n);
        }
    }
    ~EnvGuard() {
        for (size_t i = 0; i < kNames.size(); i++) {
            if (saved_[i].first)
                setenv(kNames[i], saved_[i].second.c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }

private:
    const std::vector<const char*> kNames{"USER", "LOGNAME", "USERNAME", "USERDOMAIN", "DOMAINNAME"};
    std::vector<std::pair<bool, std::string>> saved_;
};

std::string Normalize(const std::string& in, int mode, tv_err_t* rc = nullptr) {
    char buf[256];
    snprintf(buf, sizeof buf, "%s", in.c_str());
    tv_err_t r = tv_user_name_normalize(buf, sizeof buf, mode);
    if (rc) *rc = r;
    return buf;
}

struct NormCase {
    std::string in;
    int mode;
    std::string out;
};

TEST(UserName, NormalisationTable) {
    const char* host = nullptr;
    ASSERT_EQ(TV_OK, tv_hostname_ptr(&host));
    plat_domain_clear();
    ASSERT_EQ(0, plat_domain_add("corp.example.com", "CORPX"));
    std::vector<NormCase> cases = {
        {"John@CORP", 1, "CORP\\john"},
        {"corp/John", 1, "CORP\\john"},
        {"corp\\John", 1, "CORP\\john"},
        {".\\John", 1, "john"},
        {std::string(host) + "\\Bob", 1, "bob"},
        {Lower(host) + "/Bob", 1, "bob"},
        {"Bob@" + std::string(host), 1, "bob"},
        {"ALICE", 1, "alice"},
        {"John@CORP", 0, "John@CORP"},
        {"John@corp.example.com", 2, "CORPX\\john"},
        {"John@corp.example.com", 3, "CORPX\\john"},
        {"John@corp.example.com", 1, "CORP.EXAMPLE.COM\\john"},
    };
    for (const auto& c : cases) {
        tv_err_t rc;
        EXPECT_EQ(c.out, Normalize(c.in, c.mode, &rc)) << c.in << " mode " << c.mode;
        EXPECT_EQ(TV_OK, rc) << c.in;
    }
    plat_domain_clear();
}

TEST(UserName, UnknownDomainIsLoggedAndKept) {
    plat_domain_clear();
    for (int mode : {2, 3}) {
        LogCapture log(0, 0);
        EXPECT_EQ("NOWHERE\\john", Normalize("John@nowhere", mode));
        EXPECT_TRUE(log.Has("Unable to locate domain nowhere.  Leaving name as is.")) << log.Text();
    }
}

TEST(UserName, NormaliseCutsToTheBuffer) {
    char buf[8] = "x@CORP";
    EXPECT_EQ(TV_OK, tv_user_name_normalize(buf, sizeof buf, 1));
    EXPECT_STREQ("CORP\\x", buf);
    // a flat name longer than the domain as written may not fit
    plat_domain_clear();
    ASSERT_EQ(0, plat_domain_add("d", "VERYLONGFLAT"));
    char small[8] = "u@d";
    EXPECT_EQ(TV_EBUFFER, tv_user_name_normalize(small, sizeof small, 2));
    EXPECT_STREQ("VERYLON", small);
    plat_domain_clear();
    EXPECT_EQ(TV_EINVAL, tv_user_name_normalize(nullptr, 10, 1));
}

TEST(UserName, DefaultModeLooksUpThroughTheCache) {
    plat_domain_clear();
    ASSERT_EQ(0, plat_domain_add("long.domain", "SHORT"));
    EXPECT_EQ(3, tv_user_get_domain_mode());
    char buf[64] = "Eve@long.domain";
    EXPECT_EQ(TV_OK, tv_user_name_normalize_default(buf, sizeof buf));
    EXPECT_STREQ("SHORT\\eve", buf);
    tv_user_set_domain_mode(1);
    snprintf(buf, sizeof buf, "Eve@long.domain");
    EXPECT_EQ(TV_OK, tv_user_name_normalize_default(buf, sizeof buf));
    EXPECT_STREQ("LONG.DOMAIN\\eve", buf);
    tv_user_set_domain_mode(3);
    plat_domain_clear();
}

// Looks a domain up and tells whether the directory was asked (a miss) or
// the cache answered.
bool LookupMissed(const std::string& domain) {
    unsigned long before = plat_domain_lookup_count();
    char out[64];
    EXPECT_EQ(TV_OK, tv_domain_flat_name(domain.c_str(), out, sizeof out)) << domain;
    EXPECT_EQ("F" + Lower(domain), std::string(out));
    return plat_domain_lookup_count() != before;
}

TEST(DomainCache, HoldsTwentyAndEvictsTheLeastRecentlyUsed) {
    EXPECT_EQ(0, tv_platform_init());
    plat_domain_clear();
    for (int i = 0; i <= 21; i++) {
        std::string d = "d" + std::to_string(i);
        ASSERT_EQ(0, plat_domain_add(d.c_str(), ("F" + d).c_str()));
    }
    // Reset the cache by ending and restarting the platform.
    while (tv_platform_fini() == TV_OK) {
    }
    EXPECT_EQ(0, tv_platform_init());
    for (int i = 0; i < 20; i++) EXPECT_TRUE(LookupMissed("d" + std::to_string(i)));
    for (int i = 0; i < 20; i++) EXPECT_FALSE(LookupMissed("d" + std::to_string(i))) << i;
    EXPECT_FALSE(LookupMissed("D0"));  // case-insensitive, and d0 becomes the newest
    EXPECT_TRUE(LookupMissed("d20"));  // replaces d1, now the least recently used
    EXPECT_FALSE(LookupMissed("d0"));
    EXPECT_TRUE(LookupMissed("d1"));  // was evicted; replaces d2
    EXPECT_TRUE(LookupMissed("d2"));
    EXPECT_FALSE(LookupMissed("d20"));

    char out[8];
    EXPECT_EQ(TV_ENOENT, tv_domain_flat_name("unknown", out, sizeof out));
    EXPECT_EQ(TV_EBUFFER, tv_domain_flat_name("d21", out, 3));
    EXPECT_STREQ("Fd", out);
    EXPECT_EQ(0, tv_platform_fini());
    plat_domain_clear();
}

TEST(Platform, StartAndEndAreCounted) {
    while (tv_platform_fini() == TV_OK) {
    }
    EXPECT_EQ(TV_EINVAL, tv_platform_fini());

    plat_domain_clear();
    ASSERT_EQ(0, plat_domain_add("dx", "Fdx"));
    EXPECT_EQ(TV_OK, tv_platform_init());
    EXPECT_EQ(TV_OK, tv_platform_init());
    EXPECT_TRUE(LookupMissed("dx"));
    EXPECT_EQ(TV_OK, tv_platform_fini());
    EXPECT_FALSE(LookupMissed("dx"));  // one start left: the cache stays
    EXPECT_EQ(TV_OK, tv_platform_fini());
    EXPECT_EQ(TV_EINVAL, tv_platform_fini());

    // A look-up without a start starts the platform itself, with a fresh cache.
    {
        LogCapture log(1, 1);
        EXPECT_TRUE(LookupMissed("dx"));
        EXPECT_TRUE(log.Has("Nobody called tv_platform_init(). Resources may be leaked at program exit."));
    }
    EXPECT_EQ(TV_OK, tv_platform_fini());
    EXPECT_EQ(TV_EINVAL, tv_platform_fini());
    plat_domain_clear();
}

struct EnvCase {
    const char* user;
    const char* logname;
    const char* username;
    const char* userdomain;
    std::string expect;
    bool mismatch;
};

TEST(UserName, OwnerFirstWithTheEnvironmentCrossChecked) {
    std::string owner = Owner();
    if (owner.empty()) GTEST_SKIP() << "the process owner has no account entry";
    std::vector<EnvCase> cases = {
        {owner.c_str(), nullptr, nullptr, nullptr, owner, false},
        {"mallory", nullptr, nullptr, nullptr, owner, true},
        {"", "mallory", nullptr, nullptr, owner, true},  // empty USER: LOGNAME is read
        {nullptr, owner.c_str(), "mallory", nullptr, owner, false},
        {nullptr, nullptr, owner.c_str(), "CORP", "CORP\\" + Lower(owner), false},
        {nullptr, nullptr, "mallory", "CORP", "CORP\\" + Lower(owner), true},
        {nullptr, nullptr, nullptr, "CORP", owner, false},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        if (c.user) setenv("USER", c.user, 1);
        if (c.logname) setenv("LOGNAME", c.logname, 1);
        if (c.username) setenv("USERNAME", c.username, 1);
        if (c.userdomain) setenv("USERDOMAIN", c.userdomain, 1);
        LogCapture log(0, 0);
        char buf[128];
        EXPECT_EQ(TV_OK, tv_get_user_name(buf, sizeof buf));
        EXPECT_EQ(c.expect, std::string(buf));
        EXPECT_EQ(c.mismatch, log.Has("Process owner and %USER% name mismatch, using process owner name"))
            << log.Text();
    }
    EXPECT_EQ(TV_EINVAL, tv_get_user_name(nullptr, 10));
    char tiny[2];
    EXPECT_EQ(TV_EBUFFER, tv_get_user_name(tiny, sizeof tiny));
}

// Runs fn in a child that has switched to a user id without an account
// entry, so only the environment can name the user. Returns the child's
// exit status (0: all checks passed).
template <typename Fn>
int InAccountlessChild(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(54321, 54321, 54321) != 0 || setresuid(54321, 54321, 54321) != 0) _exit(90);
        if (getpwuid(geteuid())) _exit(91);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(UserName, EnvironmentAloneWhenTheSystemCannotSay) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to an account-less user id needs root";
    EXPECT_EQ(0, InAccountlessChild([] {
                  EnvGuard env;
                  setenv("USERNAME", "Bob", 1);
                  setenv("USERDOMAIN", "CORP", 1);
                  char buf[64];
                  if (tv_get_user_name(buf, sizeof buf) != TV_OK) return 1;
                  if (std::string(buf) != "CORP\\bob") return 2;
                  unsetenv("USERDOMAIN");
                  setenv("DOMAINNAME", "dom", 1);
                  if (tv_get_user_name(buf, sizeof buf) != TV_OK || std::string(buf) != "DOM\\bob") return 3;
                  setenv("LOGNAME", "carol", 1);
                  if (tv_get_user_name(buf, sizeof buf) != TV_OK || std::string(buf) != "carol") return 4;
                  return 0;
              }));
    EXPECT_EQ(0, InAccountlessChild([] {
                  EnvGuard env;
                  LogCapture log(0, 0);
                  char buf[64];
                  if (tv_get_user_name(buf, sizeof buf) != TV_EINVAL) return 1;
                  setenv("USER", "averylongname", 1);
                  if (tv_get_user_name(buf, 5) != TV_EBUFFER) return 2;
                  if (!log.Has("Failed to resolve user name, errno:22, err desc:")) return 3;
                  if (!log.Has("Failed to resolve user name, errno:28677, err desc:")) return 4;
                  return 0;
              }));
}

TEST(UserHome, LocalAndDomainAccounts) {
    std::string owner = Owner();
    if (owner.empty()) GTEST_SKIP() << "the process owner has no account entry";
    char out[512];
    ASSERT_EQ(TV_OK, tv_user_home_dir(owner.c_str(), out, sizeof out));
    EXPECT_EQ(OwnerHome(), std::string(out));
    EXPECT_EQ(TV_ERANGE, tv_user_home_dir(owner.c_str(), out, 2));
    EXPECT_EQ(TV_ENOENT, tv_user_home_dir("no_such_user_tv", out, sizeof out));

    plat_domain_clear();
    std::string qualified = "CORP\\" + owner;
    EXPECT_EQ(TV_ENOENT, tv_user_home_dir(qualified.c_str(), out, sizeof out));
    ASSERT_EQ(0, plat_domain_add("corp", "CORP"));
    ASSERT_EQ(TV_OK, tv_user_home_dir(qualified.c_str(), out, sizeof out));
    EXPECT_EQ(OwnerHome(), std::string(out));
    plat_domain_clear();
    EXPECT_EQ(TV_EINVAL, tv_user_home_dir(nullptr, out, sizeof out));
}

TEST(UserIds, HaveNoNames) {
    char buf[8] = "x";
    EXPECT_EQ(TV_OK, tv_id_to_name(0, buf, 0));
    EXPECT_STREQ("x", buf);
    EXPECT_EQ(TV_OK, tv_id_to_name(0, buf, 1));
    EXPECT_STREQ("", buf);
}

}  // namespace
