// OS facts: the process table (real procfs and a laid-out one), finding a
// program in the caller's session only, the program's name, injected
// integrity and version, the interface language, module files, known
// folders and the extension's compiled-in resources.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "extension_resources.h"
#include "os_facts.h"
#include "os_process.h"
#include "plat_session.h"

namespace {

std::string selfExe() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string baseName(const std::string& p) { return p.substr(p.rfind('/') + 1); }

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class OsTest : public ::testing::Test {
protected:
    void TearDown() override {
        tvos::clearInjectedProcesses();
        tvos::setCurrentProcessName("");
        tvos::setIntegrityLevel(tvos::Integrity::Medium);
        tvos::setOsVersion({10, 0, 0});
        for (auto f : {tvos::KnownFolder::LocalAppData, tvos::KnownFolder::Desktop, tvos::KnownFolder::Temp,
                       tvos::KnownFolder::Profile, tvos::KnownFolder::Links})
            tvos::setKnownFolder(f, "");
    }
};

// The injected program has a name no real process carries: the look-up also
// reads the real process table, where other tests start the desktop program.
TEST_F(OsTest, InjectedProgramIsFoundInTheCallersSessionOnly) {
    const unsigned long mine = plat_session_id();
    tvos::injectProcess({4000001, "OsTestProbe", "/opt/tavela/bin/OsTestProbe", mine + 1});
    EXPECT_EQ(0u, tvos::findProcessInSession("OsTestProbe.exe")) << "another session's program is not ours";
    tvos::injectProcess({4000002, "OsTestProbe", "/opt/tavela/bin/OsTestProbe", mine});
    const char* names[] = {"OsTestProbe.exe", "ostestprobe.EXE", "OSTESTPROBE", "OsTestProbe"};
    for (const char* n : names) EXPECT_EQ(4000002u, tvos::findProcessInSession(n)) << n;
    EXPECT_EQ(0u, tvos::findProcessInSession("OsTestProb"));
    EXPECT_EQ(0u, tvos::findProcessInSession(""));
}

TEST_F(OsTest, RealProcfsListsThisProcessInItsSession) {
    const uint32_t me = static_cast<uint32_t>(getpid());
    bool found = false;
    for (const auto& e : tvos::processTable()) {
        if (e.pid != me) continue;
        found = true;
        EXPECT_EQ(selfExe(), e.exe);
        EXPECT_EQ(plat_session_id(), e.session);
    }
    EXPECT_TRUE(found);
    // Another run of this program may be found first: any match is one. It
    // may also have ended before its link is read (ctest runs this program
    // once per case, side by side), which says nothing about the look-up.
    const uint32_t pid = tvos::findProcessInSession(baseName(selfExe()));
    ASSERT_NE(0u, pid);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%u/exe", pid);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target);
    if (n < 0 && errno == ENOENT && pid != me) return;
    ASSERT_GT(n, 0);
    EXPECT_EQ(baseName(selfExe()), baseName(std::string(target, static_cast<size_t>(n))));
}

TEST_F(OsTest, LaidOutProcfsReadsNamesAndSessions) {
    TempDir proc;
    const unsigned long mine = plat_session_id();
    const struct {
        const char* pid;
        const char* comm;
        const char* exe;  // null: no link (another user's process)
        std::string session;
    } entries[] = {
        {"101", "TavelaDrive\n", "/opt/bin/TavelaDrive", std::to_string(mine + 5)},
        {"102", "TavelaDrive\n", nullptr, std::to_string(mine)},
        {"103", "bash\n", "/usr/bin/bash (deleted)", std::to_string(mine)},
        {"104", "unset\n", nullptr, "4294967295"},  // the kernel's "no session": the owner stands in
        {"105", "nofile\n", nullptr, ""},           // no sessionid file: the owner stands in
    };
    for (const auto& e : entries) {
        const std::string dir = proc.file(e.pid);
        mkdir(dir.c_str(), 0755);
        writeFile(dir + "/comm", e.comm);
        if (!e.session.empty()) writeFile(dir + "/sessionid", e.session + "\n");
        if (e.exe) {
            ASSERT_EQ(0, symlink(e.exe, (dir + "/exe").c_str()));
        }
    }
    mkdir(proc.file("self").c_str(), 0755);  // not a process
    const auto table = tvos::processTable(proc.path());
    ASSERT_EQ(5u, table.size());
    EXPECT_EQ(102u, tvos::findProcessInSession("TavelaDrive.exe", proc.path()))
        << "the short name stands in for an unreadable executable, and 101 is another session's";
    for (const auto& e : table) {
        if (e.pid == 103) {
            EXPECT_EQ("/usr/bin/bash", e.exe);
        } else if (e.pid >= 104) {
            EXPECT_EQ(static_cast<unsigned long>(getuid()), e.session) << e.pid;
        }
    }
}

TEST_F(OsTest, ProcessNameIsLowerCaseAndInjectable) {
    std::string expected = baseName(selfExe());
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(expected, tvos::currentProcessName());
    tvos::setCurrentProcessName("Explorer.EXE");
    EXPECT_EQ("explorer.exe", tvos::currentProcessName());
}

TEST_F(OsTest, IntegrityAndVersionAreInjected) {
    EXPECT_FALSE(tvos::isLowIntegrityProcess());
    tvos::setIntegrityLevel(tvos::Integrity::Low);
    EXPECT_TRUE(tvos::isLowIntegrityProcess());
    const struct {
        tvos::OsVersion running;
        bool win10;
    } cases[] = {{{10, 0, 0}, true}, {{6, 3, 0}, false}, {{11, 0, 0}, true}, {{10, 1, 0}, true}, {{6, 1, 1}, false}};
    for (const auto& c : cases) {
        tvos::setOsVersion(c.running);
        EXPECT_EQ(c.win10, tvos::isVersionOrGreater(10, 0, 0)) << c.running.major << "." << c.running.minor;
    }
    tvos::setOsVersion({6, 1, 1});
    EXPECT_TRUE(tvos::isVersionOrGreater(6, 1, 1));
    EXPECT_FALSE(tvos::isVersionOrGreater(6, 1, 2));

    // A 64-bit build is never a 32-bit process until one is injected.
    EXPECT_FALSE(tvos::isWow64Process());
    tvos::setWow64Process(1);
    EXPECT_TRUE(tvos::isWow64Process());
    tvos::setWow64Process(0);
    EXPECT_FALSE(tvos::isWow64Process());
    tvos::setWow64Process(1);
    tvos::setWow64Process(-1);
    EXPECT_FALSE(tvos::isWow64Process());
}

TEST_F(OsTest, InterfaceLanguageFromTheLocaleVariables) {
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        const char* locale;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"}, {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
        {"ja_JP.eucJP", "fr_FR", "de_DE", "ja_JP"}, {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
        {nullptr, nullptr, "C", "en_US"},           {nullptr, nullptr, "POSIX", "en_US"},
        {nullptr, nullptr, nullptr, "en_US"},
    };
    for (const auto& c : cases) {
        ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
        EXPECT_EQ(c.locale, tvos::preferredUiLocale()) << (c.lang ? c.lang : "(none)");
    }
}

TEST_F(OsTest, ModuleFilesNameTheCallersOwnLibrary) {
    EXPECT_EQ(selfExe(), tvOwnModuleFile());
    const std::string lib = tvos::moduleFileOf(reinterpret_cast<const void*>(&tvos::preferredUiLocale));
    EXPECT_EQ("libtvos.so", baseName(lib));
    EXPECT_EQ("", tvos::moduleFileOf(nullptr));
}

TEST_F(OsTest, KnownFoldersFollowTheEnvironmentAndOverrides) {
    TempDir home;
    ScopedEnv h("HOME", home.path());
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    std::string path;
    ASSERT_EQ(0, tvos::knownFolderPath(tvos::KnownFolder::LocalAppData, &path));
    EXPECT_EQ(home.path() + "/.local/share", path);
    ASSERT_EQ(0, tvos::knownFolderPath(tvos::KnownFolder::Desktop, &path));
    EXPECT_EQ(home.path() + "/Desktop", path);
    mkdir(home.file(".config").c_str(), 0755);
    writeFile(home.file(".config/user-dirs.dirs"), "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    ASSERT_EQ(0, tvos::knownFolderPath(tvos::KnownFolder::Desktop, &path));
    EXPECT_EQ(home.path() + "/Schreibtisch", path);
    ASSERT_EQ(0, tvos::knownFolderPath(tvos::KnownFolder::Profile, &path));
    EXPECT_EQ(home.path(), path);
    {
        ScopedEnv d("XDG_DATA_HOME", "/data/ann");
        ASSERT_EQ(0, tvos::knownFolderPath(tvos::KnownFolder::LocalAppData, &path));
        EXPECT_EQ("/data/ann", path);
        ASSERT_EQ(0, tvos::knownFolderPath(tvos::KnownFolder::Links, &path));
        EXPECT_EQ("/data/ann/Tavela/Links", path);
    }
    TempDir tmp;
    ScopedEnv t("TMPDIR", tmp.path());
    ASSERT_EQ(0, tvos::knownFolderPath(tvos::KnownFolder::Temp, &path));
    EXPECT_EQ(tmp.path() + "/tavela-" + std::to_string(getuid()), path);
    tvos::setKnownFolder(tvos::KnownFolder::Desktop, "/elsewhere");
    ASSERT_EQ(0, tvos::knownFolderPath(tvos::KnownFolder::Desktop, &path));
    EXPECT_EQ("/elsewhere", path);
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(ENOENT, tvos::knownFolderPath(tvos::KnownFolder::Profile, &path));
}

TEST_F(OsTest, ExtensionResourcesAreCompiledIn) {
    const auto& table = tvos::extensionResources();
    const struct {
        uint32_t id;
        const char* text;
    } strings[] = {{45, "Checked out"},  {46, "Local file"},    {47, "My Checkouts"},
                   {200, "TavelaDrive"}, {201, "Tavela Didez"}, {203, "Tavela Shell Extension"},
                   {204, ".xxx"},        {4039, "File folder"}};
    for (const auto& s : strings) EXPECT_EQ(s.text, tvos::loadString(table, s.id)) << s.id;
    EXPECT_EQ(u"My Checkouts", tvos::loadStringW(table, 47));
    EXPECT_EQ("", tvos::loadString(table, 44));

    // An override replaces an entry or adds a missing one until it is
    // removed with an empty text.
    tvos::overrideStringResource(47, "Mine");
    tvos::overrideStringResource(44, "Label\nDescription");
    EXPECT_EQ("Mine", tvos::loadString(table, 47));
    EXPECT_EQ(u"Label\nDescription", tvos::loadStringW(table, 44));
    tvos::overrideStringResource(47, "");
    tvos::overrideStringResource(44, "");
    EXPECT_EQ("My Checkouts", tvos::loadString(table, 47));
    EXPECT_EQ("", tvos::loadString(table, 44));

    static const unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (uint32_t id : {146u, 147u, 151u, 155u}) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(tvos::findResource(table, tvos::kResourcePng, id, &data, &size)) << id;
        ASSERT_GT(size, sizeof kPngSignature);
        EXPECT_EQ(0, std::memcmp(data, kPngSignature, sizeof kPngSignature)) << id;
    }
    EXPECT_FALSE(tvos::findResource(table, tvos::kResourcePng, 45, nullptr, nullptr)) << "a string is no picture";

    const struct {
        uint32_t id;
        const char* root;
    } scripts[] = {{32268, "HKLM"}, {32269, "HKCU"}, {32270, "HKCR"}};
    for (const auto& s : scripts) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(tvos::findResource(table, tvos::kResourceRegistry, s.id, &data, &size));
        const std::string text(reinterpret_cast<const char*>(data), size);
        EXPECT_EQ(0u, text.find(s.root)) << s.id;
        EXPECT_NE(std::string::npos, text.find("%CLSID%")) << s.id;
    }
}

}  // namespace
