// The host: a library registered in the registry stand-in is loaded and its
// factory's answer printed (the library's prompt and notification reach the
// host's script); refused or missing servers load nothing and exit 2; the
// user's hive wins over the machine's; two libraries keep their own internal
// symbol; script lines, answers, escapes and usage errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ScopedEnv.h"
#include "ShellHost.h"
#include "TempDir.h"
#include "com_guid.h"
#include "os_facts.h"
#include "os_process.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"
#include "shell_scripted.h"
#include "ui_prompts.h"

namespace {

// The tests write the library's path under this key. ShellHost looks it up through inprocServerOf,
// so both sides must spell the class and view the same way.
const std::string kServerKey = std::string("Software\\Classes\\CLSID\\") + PLAT_SHELL_ROOT_ID + "\\InprocServer32";

// A file that cannot be opened reads as an empty string, so a check for "" also holds when the
// library never created its log.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// exit stays -1 when the host was ended by a signal, which no expected exit code matches.
struct HostRun {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs tvshellhost with the script (given on standard input when scriptFile
// is false) and waits for it.
HostRun runHost(const TempDir& dir, const std::string& script, std::vector<std::string> args = {},
                bool scriptFile = false) {
    const std::string in = dir.file("script.txt"), out = dir.file("out.txt"), err = dir.file("err.txt");
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before the child opens it.
    std::ofstream(in) << script;
    if (scriptFile) args.push_back(in);
    const pid_t pid = fork();
    if (pid == 0) {
        // The script is wired to standard input even when its path is also passed as an argument.
        const int fin = open(in.c_str(), O_RDONLY), fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                  ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fin, 0), dup2(fout, 1), dup2(ferr, 2);
        std::vector<char*> argv{const_cast<char*>(SHELLHOST_PROGRAM)};
        // args is this function's own copy and is not changed again, so the pointers stay valid
        // until execv.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(SHELLHOST_PROGRAM, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the parent sees 127.
        _exit(127);
    }
    HostRun r;
    int status = 0;
    // Waiting first means both output files are complete when they are read back.
    waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readAll(out);
    r.err = readAll(err);
    return r;
}

class HostTest : public ::testing::Test {
protected:
    // dir must come before the two environment entries: members are built in declaration order and
    // both take a path from it. The forked host inherits them because execv keeps the environment.
    TempDir dir;
    ScopedEnv registry{"TV_REGISTRY_DIR", dir.path()};
    ScopedEnv log{"TESTLIB_LOG", dir.file("testlib.log")};

    void registerServer(plat_reg_root root, const std::string& path) {
        // ASSERT_EQ in a helper returns from the helper only; the calling test still goes on after
        // a failure here.
        ASSERT_EQ(0, plat_reg_set_string(root, PLAT_REG_VIEW_64, kServerKey.c_str(), "", PLAT_REG_SZ, path.c_str()));
    }
};

TEST_F(HostTest, LoadsTheRegisteredLibraryAndPrintsTheFactorysAnswer) {
    registerServer(PLAT_REG_CURRENT_USER, TESTLIB_A);
    // The queued IDNO is used up by the first factory request, which ends in E_ABORT before the
    // library notifies the shell. The second request finds no queued answer, gets Yes, and goes on
    // to notify and return a factory.
    const HostRun r = runHost(dir,
                              "# a prompt answered No, then Yes by default\nanswer IDNO\nfactory\nprompts\n\n"
                              "factory\nnotify\n");
    EXPECT_EQ(0, r.exit) << r.err;
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    // 0x80004004 is E_ABORT, 0x00000004 is MB_YESNO and 0x00001000 is SHCNE_UPDATEDIR. The newline
    // inside the prompt text is printed as a backslash and n, so one prompt stays on one line. The
    // comment and blank script lines print nothing.
    EXPECT_EQ(std::string("answer 0x00000000\n"
                          "factory 0x80004004\n"
                          "  Test library\tLoad the class?\\nReally\t0x00000004\n"
                          "prompts 0x00000000\n"
                          "factory 0x00000000\t") +
                  PLAT_SHELL_ROOT_ID +
                  "\n"
                  "  0x00001000\t0x00000000\t" +
                  root + "\nnotify 0x00000000\n",
              r.out);
    // One attach for two factory requests: the library stays loaded between them.
    EXPECT_EQ("attach explorer.exe\ndetach\n", readAll(dir.file("testlib.log")));
}

TEST_F(HostTest, RefusedOrMissingServersLoadNothing) {
    const struct {
        const char* name;
        const char* value;  // null: not registered
    } cases[] = {
        {"relative", "libtvdrive64.so"},
        {"relative with a folder", "lib/../libtvdrive64.so"},
        {"empty", ""},
        {"missing file", "/nonexistent/libtvdrive64.so"},
        {"a folder", "/tmp"},
        {"not registered", nullptr},
    };
    for (const auto& c : cases) {
        // Without this the value of the previous case would survive, and the last case, which
        // registers nothing, would test the wrong thing.
        plat_reg_delete_key(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kServerKey.c_str());
        if (c.value) registerServer(PLAT_REG_CURRENT_USER, c.value);
        const HostRun r = runHost(dir, "factory\n");
        EXPECT_EQ(2, r.exit) << c.name;
        EXPECT_EQ("", r.out) << c.name;
        EXPECT_NE(std::string::npos, r.err.find("tvshellhost: ")) << c.name;
        EXPECT_EQ("", readAll(dir.file("testlib.log"))) << c.name << ": nothing was loaded";
    }
    // A library without DllGetClassObject is closed again.
    tvhost::ExtensionLibrary lib;
    // A function's address leads to a real module file, so the load gets past the path checks and
    // fails on the missing entry point.
    const std::string other = tvos::moduleFileOf(reinterpret_cast<const void*>(&tvos::preferredUiLocale));
    EXPECT_EQ(tvhost::LoadResult::NoEntry, lib.loadPath(other, nullptr));
    EXPECT_FALSE(lib.loaded());
}

TEST_F(HostTest, UsersHiveComesBeforeTheMachines) {
    registerServer(PLAT_REG_LOCAL_MACHINE, TESTLIB_B);
    GUID root;
    ASSERT_TRUE(tvcom::parseGuid(PLAT_SHELL_ROOT_ID, &root));
    std::string path;
    ASSERT_EQ(0, tvhost::inprocServerOf(root, &path));
    EXPECT_EQ(TESTLIB_B, path);
    // The machine's entry stays in place, so the changed answer shows precedence and not just the
    // only entry found.
    registerServer(PLAT_REG_CURRENT_USER, TESTLIB_A);
    ASSERT_EQ(0, tvhost::inprocServerOf(root, &path));
    EXPECT_EQ(TESTLIB_A, path);
    tvhost::ExtensionLibrary lib;
    ASSERT_EQ(tvhost::LoadResult::Loaded, lib.loadClass(root, nullptr));
    EXPECT_EQ(TESTLIB_A, lib.path());
}

TEST_F(HostTest, TwoLibrariesKeepTheirOwnInternalSymbol) {
    tvhost::ExtensionLibrary a, b;
    ASSERT_EQ(tvhost::LoadResult::Loaded, a.loadPath(TESTLIB_A, nullptr));
    ASSERT_EQ(tvhost::LoadResult::Loaded, b.loadPath(TESTLIB_B, nullptr));
    using ValueFn = int (*)();
    auto va = reinterpret_cast<ValueFn>(a.symbol("testlib_value"));
    auto vb = reinterpret_cast<ValueFn>(b.symbol("testlib_value"));
    ASSERT_TRUE(va && vb);
    // If the libraries shared one symbol scope, both calls could reach the same internalValue()
    // and one of these checks would fail.
    EXPECT_EQ(1, va());
    EXPECT_EQ(2, vb());
    // From here va points into an unloaded library and must not be called; vb has to keep working.
    a.unload();
    EXPECT_EQ(2, vb());
    const std::string self = "attach " + tvos::currentProcessName() + "\n";
    // There is one detach for two attaches because b is still loaded when the log is read.
    EXPECT_EQ(self + self + "detach\n", readAll(dir.file("testlib.log")));
}

TEST_F(HostTest, ScriptLinesAndAnswers) {
    // Prompts and windows are kept per process, and this test runs the script in its own process,
    // so leftovers from earlier tests must go first.
    tvshell::ScriptedShell::reset();
    tvui::Prompts::reset();
    tvhost::ExtensionLibrary lib;
    GUID root;
    ASSERT_TRUE(tvcom::parseGuid(PLAT_SHELL_ROOT_ID, &root));
    std::ostringstream out;
    {
        // lib is never loaded, which is why the factory line below answers 0x80004005 (E_FAIL).
        tvhost::ScriptHost host(lib, root, out);
        std::istringstream script(std::string("window \"::") + PLAT_SHELL_ROOT_ID +
                                  "\\My Account\"\n"
                                  "   # indented comment\n"
                                  "window relative\n"
                                  "answer IDMAYBE\n"
                                  "answer\n"
                                  "frobnicate 1 2\n"
                                  "factory\n"
                                  "prompts\n");
        MessageBoxW(nullptr, u"tab\there\\back", u"Caption", MB_OK | MB_ICONERROR);
        host.run(script);
    }
    EXPECT_EQ(
        "window 0x00000000\t1\n"
        "window 0x80070057\n"
        "answer 0x80070057\n"
        "answer 0x80070057\n"
        "frobnicate 0x80004001\n"
        "factory 0x80004005\n"
        "  Caption\ttab\\there\\\\back\t0x00000010\n"
        "prompts 0x00000000\n",
        out.str());
    const auto windows = tvshell::ScriptedShell::windows();
    // Two window lines ran, but the refused relative one recorded no window.
    ASSERT_EQ(1u, windows.size());
    EXPECT_EQ(std::string("::") + PLAT_SHELL_ROOT_ID + "\\My Account",
              tvshell::ScriptedShell::displayName(reinterpret_cast<PCIDLIST_ABSOLUTE>(windows[0].folder.data())));
    // Quotes keep a space inside one argument, and an empty pair still counts as an argument.
    EXPECT_EQ((std::vector<std::string>{"a", "b c", "", "d"}), tvhost::splitArguments("a \"b c\" \"\" d"));
}

TEST_F(HostTest, UsageErrorsExitOne) {
    // A valid server is registered so that exit code 1 can come only from the arguments, not from
    // a failed load, which exits with 2.
    registerServer(PLAT_REG_CURRENT_USER, TESTLIB_A);
    const std::vector<std::vector<std::string>> cases = {
        {"--frobnicate"},       {"--class", "not-a-guid"}, {"--class"}, {dir.file("no-such-script.txt")},
        {"one.txt", "two.txt"},
    };
    for (const auto& args : cases) {
        const HostRun r = runHost(dir, "", args);
        EXPECT_EQ(1, r.exit) << args[0];
        EXPECT_EQ("", r.out) << args[0];
    }
    const HostRun r = runHost(dir, "factory\n", {"--host-name", "Other.EXE"}, true);
    EXPECT_EQ(0, r.exit) << r.err;
    // The log holds this run alone, so none of the usage errors above loaded the library. The host
    // name given as Other.EXE arrives in lower case.
    EXPECT_EQ("attach other.exe\ndetach\n", readAll(dir.file("testlib.log")));
}

}  // namespace
