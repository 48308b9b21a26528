// Process start and library loading with real children and a real shared
// library: command-line splitting, long command lines, the sorted environment
// block reaching the child, no inherited descriptors, and the logged failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_file_fixture.h"
#include "tvplatform/tv_dll.h"
#include "tvplatform/tv_process.h"
#include "tvplatform/tv_str.h"

namespace {

struct Child {
    pid_t pid;
    char state;  // 'Z': ended and never waited for
    std::string name;
};

// This process's children (from /proc).
std::vector<Child> Children() {
    std::vector<Child> found;
    DIR* d = opendir("/proc");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ..."; the name may hold spaces, so the last ')' ends it
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid()) found.push_back({(pid_t)std::stol(line), state, line.substr(open + 1, close - open - 1)});
    }
    if (d) closedir(d);
    return found;
}

// This process's running children of the program name.
std::vector<pid_t> ChildrenNamed(const std::string& name) {
    std::vector<pid_t> found;
    for (const Child& c : Children())
        if (c.state != 'Z' && c.name == name) found.push_back(c.pid);
    return found;
}

int ZombieChildren() {
    int count = 0;
    for (const Child& c : Children()) count += c.state == 'Z';
    return count;
}

std::vector<std::string> Lines(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

class Process : public LogFileTest {
protected:
    std::string out() { return dir_ + "/child.txt"; }
    std::string Cmd(const std::string& args) { return std::string("\"") + TV_ENV_CHILD + "\" " + out() + " " + args; }
    // A run may return before its child is done: waits (generously) for
    // the child's file, which appears whole.
    bool WaitForOutput() {
        for (int i = 0; i < 6000; ++i) {
            if (access(out().c_str(), F_OK) == 0) return true;
            usleep(10 * 1000);
        }
        return false;
    }
    int RunAndWait(const std::string& cmdline) {
        tv_process p;
        EXPECT_EQ(TV_OK, tv_process_create(&p, cmdline.c_str()));
        int status = -1;
        waitpid(p.pid, &status, 0);
        if (p.process_handle >= 0) close(p.process_handle);
        return status;
    }
};

TEST_F(Process, CommandLineIsSplitTheDocumentedWay) {
    struct {
        const char* args;
        std::vector<std::string> argv;
    } cases[] = {
        {"plain two", {"plain", "two"}},
        {"\"a b\" c", {"a b", "c"}},
        {"c\\\"d", {"c\"d"}},
        {"\"e\"\"f\"", {"e\"f"}},
        {"x\\\\\"y z\"", {"x\\y z"}},
        {"back\\slash \\\\server", {"back\\slash", "\\\\server"}},
        {"\"\" end", {"", "end"}},
        {"  \tspaced   out  ", {"spaced", "out"}},
    };
    for (const auto& c : cases) {
        int status = RunAndWait(Cmd(c.args));
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(7, WEXITSTATUS(status));
        EXPECT_EQ(c.argv, Lines(out(), "ARG:")) << c.args;
    }
}

TEST_F(Process, LongCommandLineGoesThroughTheHeapBuffer) {
    std::string arg(5000, 'a');
    arg[2500] = 'b';
    EXPECT_EQ(7, WEXITSTATUS(RunAndWait(Cmd(arg))));
    EXPECT_EQ(std::vector<std::string>{arg}, Lines(out(), "ARG:"));
}

TEST_F(Process, ChildInheritsNoDescriptors) {
    int leak = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leak, 3);
    RunAndWait(Cmd(""));
    close(leak);
    for (const auto& fd : Lines(out(), "FD:")) EXPECT_LE(std::stoi(fd), 2) << "descriptor " << fd << " leaked";
}

TEST_F(Process, ProgramFoundInPathAndFailuresClearTheRecord) {
    EXPECT_EQ(0, WEXITSTATUS(RunAndWait("true")));
    std::string text = dir_ + "/not_exec";
    std::ofstream(text) << "x";
    struct {
        std::string cmdline;
        tv_err_t rc;
    } cases[] = {
        {"no-such-program-here arg", TV_ENOENT},
        {text, TV_EACCES},
        {dir_ + "/missing", TV_ENOENT},  // not next to the first: the log folds repeated lines
        {"   ", TV_EINVAL},
    };
    for (const auto& c : cases) {
        tv_process p;
        p.pid = 99;
        EXPECT_EQ(c.rc, tv_process_create(&p, c.cmdline.c_str())) << c.cmdline;
        EXPECT_EQ(0, p.pid);
        EXPECT_EQ(-1, p.process_handle);
        EXPECT_EQ(-1, p.thread_handle);
        EXPECT_EQ(-1, p.extra_handle);
    }
    // A program that could not be executed leaves no child behind.
    EXPECT_EQ(0, ZombieChildren());
    EXPECT_EQ(2, Count("tv_process_create(): error starting process (errno=2)"));
    EXPECT_EQ(1, Count("tv_process_create(): error starting process (errno=5)"));
}

TEST_F(Process, RunEnvPassesTheSortedBlockWithSystemRoot) {
    unsetenv("SystemRoot");
    const char* entries[] = {"B=2", "A=1"};
    unlink(out().c_str());
    ASSERT_EQ(TV_OK, tv_process_run_env(Cmd("x").c_str(), entries, 2));
    ASSERT_TRUE(WaitForOutput());
    std::vector<std::string> want = {"A=1", "B=2", "SystemRoot="};
    EXPECT_EQ(want, Lines(out(), "ENV:"));

    setenv("SystemRoot", "/sys/root", 1);
    const char* more[] = {"Z=\xc3\xa9", "a=lower"};
    unlink(out().c_str());
    ASSERT_EQ(TV_OK, tv_process_run(Cmd("x").c_str(), more, 2));
    unsetenv("SystemRoot");
    ASSERT_TRUE(WaitForOutput());
    want = {"SystemRoot=/sys/root", "Z=\xc3\xa9", "a=lower"};
    EXPECT_EQ(want, Lines(out(), "ENV:"));
}

// The run waits a while for the child, then leaves it running to a thread
// that reaps it; the test ends the child itself, so that nothing it started
// outlives it (a child holding the test's output open keeps the test going).
TEST_F(Process, RunEnvReturnsWhileASlowChildKeepsRunning) {
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TV_OK, tv_process_run_env("sleep 60", nullptr, 0));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 450);
    const std::vector<pid_t> children = ChildrenNamed("sleep");
    ASSERT_EQ(1u, children.size()) << "the child keeps running";
    EXPECT_EQ(0, kill(children[0], SIGKILL));
    EXPECT_EQ(TV_EINVAL, tv_process_run_env("true", nullptr, TV_PROCESS_ENV_MAX + 1));
    EXPECT_EQ(TV_ENOENT, tv_process_run_env("no-such-program-here", nullptr, 0));
}

// A caller that learns the program is up ends the wait there: the start
// asks once per check and stops at the first yes, the child keeps running.
TEST_F(Process, RunEnvUntilStopsWaitingOnceTheCallerKnowsTheProgramIsUp) {
    struct Asked {
        int calls = 0;
        int yesAt = 3;
    } asked;
    auto started = [](void* arg) -> int {
        auto* a = static_cast<Asked*>(arg);
        return ++a->calls >= a->yesAt;
    };
    ASSERT_EQ(TV_OK, tv_process_run_env_until("sleep 60", nullptr, 0, started, &asked));
    EXPECT_EQ(3, asked.calls);
    const std::vector<pid_t> children = ChildrenNamed("sleep");
    ASSERT_EQ(1u, children.size()) << "the child keeps running";
    EXPECT_EQ(0, kill(children[0], SIGKILL));

    // A failed start asks nothing.
    asked = Asked{};
    EXPECT_EQ(TV_ENOENT, tv_process_run_env_until("no-such-program-here", nullptr, 0, started, &asked));
    EXPECT_EQ(0, asked.calls);
}

TEST(EnvBlock, SortedUtf16EntriesEndedByAnEmptyOne) {
    const char* entries[] = {"b=2", "B=1", "a=\xe2\x82\xac"};
    char16_t* block = nullptr;
    ASSERT_EQ(TV_OK, tv_env_block_build(entries, 3, &block));
    std::u16string all(block, block + 13);
    EXPECT_EQ(std::u16string(u"B=1\0a=\u20ac\0b=2\0\0", 13), all);
    free(block);

    // Null and empty entries are left out instead of ending the block early.
    struct {
        std::vector<const char*> entries;
        std::u16string block;
    } cases[] = {
        {{}, std::u16string(u"\0\0", 2)},
        {{"", nullptr}, std::u16string(u"\0\0", 2)},
        {{"B=2", "", "A=1", nullptr}, std::u16string(u"A=1\0B=2\0\0", 9)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(TV_OK, tv_env_block_build(c.entries.data(), (int)c.entries.size(), &block));
        EXPECT_EQ(c.block, std::u16string(block, block + c.block.size())) << c.entries.size();
        free(block);
    }
    ASSERT_EQ(TV_OK, tv_env_block_build(nullptr, 0, &block));
    EXPECT_EQ(0, block[0]);
    free(block);
    EXPECT_EQ(TV_EINVAL, tv_env_block_build(entries, 3, nullptr));

    std::string big(20000, 'x');
    const char* huge[] = {big.c_str()};  // 40002 bytes in UTF-16
    EXPECT_EQ(TV_ENOMEM, tv_env_block_build(huge, 1, &block));
    EXPECT_EQ(nullptr, block);
    const char* bad[] = {"ok=1", "bad=\xff"};
    EXPECT_EQ(TV_ENOMEM, tv_env_block_build(bad, 2, &block));
}

TEST(WideAlloc, FallsBackToAHeapBuffer) {
    char16_t small[8];
    char16_t* heap = reinterpret_cast<char16_t*>(1);
    ASSERT_EQ(TV_OK, tv_utf8_to_wide_alloc("abc", small, sizeof small, &heap));
    EXPECT_EQ(nullptr, heap);
    EXPECT_EQ(std::u16string(u"abc"), std::u16string(small));
    std::string text(100, 'q');
    ASSERT_EQ(TV_OK, tv_utf8_to_wide_alloc(text.c_str(), small, sizeof small, &heap));
    ASSERT_NE(nullptr, heap);
    EXPECT_EQ(std::u16string(100, u'q'), std::u16string(heap));
    free(heap);
    EXPECT_EQ(TV_EINVAL, tv_utf8_to_wide_alloc("abc", small, sizeof small, nullptr));
}

class Library : public LogFileTest {};

TEST_F(Library, LoadLookUpAndUnload) {
    tv_lib lib;
    EXPECT_EQ(0, tv_lib_init(&lib));
    EXPECT_FALSE(tv_lib_is_loaded(&lib));
    ASSERT_EQ(TV_OK, tv_lib_load(&lib, TV_TEST_LIB));
    EXPECT_TRUE(tv_lib_is_loaded(&lib));
    void* sym = nullptr;
    ASSERT_EQ(TV_OK, tv_lib_symbol(&lib, "tv_testlib_answer", &sym));
    EXPECT_EQ(42, reinterpret_cast<int (*)()>(sym)());

    sym = &lib;
    EXPECT_EQ(TV_ENOENT, tv_lib_symbol(&lib, "tv_testlib_missing", &sym));
    EXPECT_EQ(nullptr, sym);
    EXPECT_EQ(1, Count("Loading lib symbol [tv_testlib_missing] failed"));

    EXPECT_EQ(TV_OK, tv_lib_unload(&lib));
    EXPECT_FALSE(tv_lib_is_loaded(&lib));
    std::string before = Log();
    EXPECT_EQ(TV_OK, tv_lib_unload(&lib));  // nothing loaded: nothing to do, nothing logged
    EXPECT_EQ(before, Log());
    EXPECT_EQ(TV_EINVAL, tv_lib_symbol(&lib, "tv_testlib_answer", &sym));
}

TEST_F(Library, FailedLoadsLeaveNoLibrary) {
    std::string text = dir_ + "/not_a_lib.so";
    std::ofstream(text) << "not an object file";
    struct {
        std::string path;
        tv_err_t rc;
    } cases[] = {
        {dir_ + "/missing.so", TV_ENOENT},
        {"libtv-no-such-library.so.9", TV_ENOENT},
        {text, TV_ELIBERR},
        {"", TV_EINVAL},
    };
    for (const auto& c : cases) {
        tv_lib lib;
        lib.handle = &lib;
        EXPECT_EQ(c.rc, tv_lib_load(&lib, c.path.c_str())) << c.path;
        EXPECT_FALSE(tv_lib_is_loaded(&lib));
    }
}

}  // namespace
