// The update check's and URL scheme's platform pieces on real folders and
// processes: the detached start (a real child writing a file, and the exec
// error of a missing program), the installed-products list from desktop
// entries, the width names, the desktop entries and mimeapps.list defaults
// (ours written and removed, other programs' left alone, one install's entry
// told from another's by its program), and the
// per-root write flag of the registry stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "plat_desktop.h"
#include "plat_launch.h"
#include "plat_machine.h"
#include "plat_products.h"
#include "plat_registry.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

bool waitForFile(const std::string& path) {
    // Generous: the child is scheduled whenever the machine gets to it.
    for (int i = 0; i < 3000; ++i) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(PlatLaunch, StartsDetachedWithExactArguments) {
    TempDir tmp("plat_launch");
    const std::string out = tmp.file("out.txt");
    // The shell writes its positional arguments, proving each arrived whole.
    const char* args[] = {"-c", "printf '%s|%s' \"$0\" \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"", "/i",
                          "/tmp/a b.msi", out.c_str()};
    ASSERT_EQ(0, plat_launch_detached("/bin/sh", args, 5));
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ("/i|/tmp/a b.msi", readAll(out));
}

TEST(PlatLaunch, ReportsWhyAProgramCannotStart) {
    TempDir tmp("plat_launch");
    EXPECT_EQ(ENOENT, plat_launch_detached(tmp.file("missing").c_str(), nullptr, 0));
    writeAll(tmp.file("plain"), "not a program");
    chmod(tmp.file("plain").c_str(), 0644);
    EXPECT_EQ(EACCES, plat_launch_detached(tmp.file("plain").c_str(), nullptr, 0));
    EXPECT_EQ(EINVAL, plat_launch_detached("", nullptr, 0));
    EXPECT_EQ(EINVAL, plat_launch_detached("/bin/true", nullptr, 1));
}

TEST(PlatMachine, NamesTheWidthAsTheUpdateDocumentDoes) {
    struct Case {
        const char* arch;
        int wide;
    } cases[] = {{"x86_64", 1}, {"aarch64", 1}, {"ia64", 1}, {"i686", 0}, {"armv7l", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(c.wide, plat_machine_is_64bit_arch(c.arch)) << c.arch;
    const std::string name = plat_machine_platform_name();
    EXPECT_TRUE(name == "win64" || name == "win32");
}

int collect(const char* name, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(name);
    return 0;
}

TEST(PlatProducts, ListsTheNamesOfSystemDesktopEntries) {
    TempDir tmp("plat_products");
    mkdir(tmp.file("a").c_str(), 0755);
    mkdir(tmp.file("a/applications").c_str(), 0755);
    mkdir(tmp.file("b").c_str(), 0755);
    mkdir(tmp.file("b/applications").c_str(), 0755);
    writeAll(tmp.file("a/applications/z.desktop"), "[Desktop Entry]\nName=Tavela Didez 3\nType=Application\n");
    // A localised name and a name in another group are not the entry's name.
    writeAll(tmp.file("a/applications/y.desktop"),
             "[Desktop Action x]\nName=Not This\n[Desktop Entry]\nName[de]=Anders\nName=Editor\n");
    writeAll(tmp.file("a/applications/readme.txt"), "[Desktop Entry]\nName=Ignored\n");
    writeAll(tmp.file("b/applications/x.desktop"), "[Desktop Entry]\nName=Tavela Didez\n");
    ScopedEnv dirs("XDG_DATA_DIRS", tmp.file("a") + ":" + tmp.file("missing") + ":" + tmp.file("b"));
    std::vector<std::string> names;
    ASSERT_EQ(0, plat_products_each(collect, &names));
    EXPECT_EQ((std::vector<std::string>{"Editor", "Tavela Didez 3", "Tavela Didez"}), names);
}

class PlatDesktop : public ::testing::Test {
protected:
    void TearDown() override { plat_desktop_set_machine_dirs(nullptr, nullptr); }
    TempDir tmp{"plat_desktop"};
    ScopedEnv config{"XDG_CONFIG_HOME", tmp.path() + "/config"};
    ScopedEnv data{"XDG_DATA_HOME", tmp.path() + "/data"};
};

// Several installs write an entry of the same name: each knows its own by
// the program it runs, quoted as written.
TEST_F(PlatDesktop, AnEntryRunsOnlyTheProgramItWasWrittenFor) {
    char apps[4096];
    ASSERT_EQ(0, plat_desktop_apps_dir(PLAT_DESKTOP_USER, apps, sizeof apps));
    const char* const program = "/opt/one $place/TavelaDrive";
    ASSERT_EQ(0, plat_desktop_write_entry(apps, "t-drex.desktop", "Tavela", program, "--protocol %u", nullptr));
    const struct {
        const char* program;
        bool runs;
    } cases[] = {
        {program, true},
        {"/opt/one $place/TavelaDrive2", false},  // a longer path that begins the same
        {"/opt/one $place/Tavela", false},
        {"/opt/two/TavelaDrive", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.runs, plat_desktop_entry_runs(apps, "t-drex.desktop", c.program) == 1) << c.program;
    // Another program's file that names the same program is not ours.
    writeAll(std::string(apps) + "/t-drex.desktop", "[Desktop Entry]\nExec=\"/opt/two/TavelaDrive\" %u\n");
    EXPECT_EQ(0, plat_desktop_entry_runs(apps, "t-drex.desktop", "/opt/two/TavelaDrive"));
    EXPECT_EQ(0, plat_desktop_entry_runs(apps, "missing.desktop", program));
}

TEST_F(PlatDesktop, EntryQuotesTheProgramAndIsRemovedOnlyWhenOurs) {
    char apps[4096];
    ASSERT_EQ(0, plat_desktop_apps_dir(PLAT_DESKTOP_USER, apps, sizeof apps));
    EXPECT_EQ(tmp.path() + "/data/applications", std::string(apps));
    ASSERT_EQ(0, plat_desktop_write_entry(apps, "t-drex.desktop", "Tavela", "/opt/my $app/run\"x", "--protocol %u",
                                          "x-scheme-handler/drex;"));
    const std::string text = readAll(std::string(apps) + "/t-drex.desktop");
    EXPECT_NE(std::string::npos, text.find("Exec=\"/opt/my \\\\$app/run\\\\\"x\" --protocol %u\n")) << text;
    EXPECT_NE(std::string::npos, text.find("MimeType=x-scheme-handler/drex;\n"));
    EXPECT_TRUE(plat_desktop_entry_is_ours(apps, "t-drex.desktop"));
    EXPECT_EQ(0, plat_desktop_remove_entry(apps, "t-drex.desktop"));
    EXPECT_FALSE(plat_desktop_entry_is_ours(apps, "t-drex.desktop"));
    EXPECT_EQ(0, plat_desktop_remove_entry(apps, "t-drex.desktop"));  // absent is fine

    // Another program's file of the same name is neither replaced nor removed.
    writeAll(std::string(apps) + "/t-drex.desktop", "[Desktop Entry]\nName=Other\n");
    EXPECT_EQ(EEXIST, plat_desktop_write_entry(apps, "t-drex.desktop", "T", "/bin/x", nullptr, nullptr));
    EXPECT_EQ(EPERM, plat_desktop_remove_entry(apps, "t-drex.desktop"));
    EXPECT_EQ("[Desktop Entry]\nName=Other\n", readAll(std::string(apps) + "/t-drex.desktop"));
    // A value with a line break could add lines of its own.
    EXPECT_EQ(EINVAL, plat_desktop_write_entry(apps, "n.desktop", "T\nExec=evil", "/bin/x", nullptr, nullptr));
}

TEST_F(PlatDesktop, DefaultHandlerIsSetAndRemovedWithoutTouchingOthers) {
    const std::string list = tmp.path() + "/config/mimeapps.list";
    mkdir((tmp.path() + "/config").c_str(), 0755);
    writeAll(list, "[Added Associations]\ntext/plain=ed.desktop;\n[Default Applications]\ntext/html=web.desktop\n");
    ASSERT_EQ(0, plat_desktop_set_default(PLAT_DESKTOP_USER, "x-scheme-handler/drex", "t-drex.desktop"));
    char value[256];
    ASSERT_EQ(0, plat_desktop_get_default(PLAT_DESKTOP_USER, "x-scheme-handler/drex", value, sizeof value));
    EXPECT_TRUE(std::string(value) == "t-drex.desktop" || std::string(value) == "t-drex.desktop;") << value;
    std::string text = readAll(list);
    EXPECT_NE(std::string::npos, text.find("text/html=web.desktop")) << text;
    EXPECT_NE(std::string::npos, text.find("text/plain=ed.desktop;")) << text;

    ASSERT_EQ(0, plat_desktop_unset_default(PLAT_DESKTOP_USER, "x-scheme-handler/drex", "t-drex.desktop"));
    ASSERT_EQ(0, plat_desktop_get_default(PLAT_DESKTOP_USER, "x-scheme-handler/drex", value, sizeof value));
    EXPECT_EQ("", std::string(value));
    text = readAll(list);
    EXPECT_NE(std::string::npos, text.find("text/html=web.desktop")) << text;

    // Another program's default for the scheme stays; only our name leaves a list.
    writeAll(list, "[Default Applications]\nx-scheme-handler/drex=other.desktop;t-drex.desktop;\n");
    ASSERT_EQ(0, plat_desktop_unset_default(PLAT_DESKTOP_USER, "x-scheme-handler/drex", "t-drex.desktop"));
    EXPECT_EQ("[Default Applications]\nx-scheme-handler/drex=other.desktop;\n", readAll(list));
    ASSERT_EQ(0, plat_desktop_unset_default(PLAT_DESKTOP_USER, "x-scheme-handler/drex", "t-drex.desktop"));
    EXPECT_EQ("[Default Applications]\nx-scheme-handler/drex=other.desktop;\n", readAll(list));
}

TEST_F(PlatDesktop, MachineScopeUsesItsOwnFolders) {
    plat_desktop_set_machine_dirs((tmp.path() + "/sys/apps").c_str(), (tmp.path() + "/sys/xdg").c_str());
    char apps[4096], conf[4096];
    ASSERT_EQ(0, plat_desktop_apps_dir(PLAT_DESKTOP_MACHINE, apps, sizeof apps));
    ASSERT_EQ(0, plat_desktop_config_dir(PLAT_DESKTOP_MACHINE, conf, sizeof conf));
    EXPECT_EQ(tmp.path() + "/sys/apps", std::string(apps));
    ASSERT_EQ(0, plat_desktop_set_default(PLAT_DESKTOP_MACHINE, "x-scheme-handler/drex", "t-drex.desktop"));
    EXPECT_EQ("[Default Applications]\nx-scheme-handler/drex=t-drex.desktop\n",
              readAll(std::string(conf) + "/mimeapps.list"));
    // The user's list is not touched by the machine scope.
    struct stat st;
    EXPECT_NE(0, stat((tmp.path() + "/config/mimeapps.list").c_str(), &st));
}

TEST(PlatRegistryWritable, AReadOnlyRootRefusesChangesButAnswersReads) {
    TempDir tmp("plat_reg_ro");
    ScopedEnv dir("TV_REGISTRY_DIR", tmp.path());
    const char* key = "Software\\Classes\\drex";
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, key, "", PLAT_REG_SZ, "v"));
    plat_reg_set_writable(PLAT_REG_LOCAL_MACHINE, 0);
    EXPECT_FALSE(plat_reg_is_writable(PLAT_REG_LOCAL_MACHINE));
    EXPECT_TRUE(plat_reg_is_writable(PLAT_REG_CURRENT_USER));
    EXPECT_EQ(EACCES, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, key, "x", PLAT_REG_SZ, "w"));
    EXPECT_EQ(EACCES, plat_reg_delete_key(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, key));
    EXPECT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, key, "x", PLAT_REG_SZ, "w"));
    char buf[16];
    size_t len = sizeof buf;
    EXPECT_EQ(0, plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, key, "", nullptr, buf, &len));
    plat_reg_set_writable(PLAT_REG_LOCAL_MACHINE, 1);
    EXPECT_EQ(0, plat_reg_delete_key(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, key));
}

}  // namespace
