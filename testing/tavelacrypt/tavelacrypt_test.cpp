// The decryption tool's stand-in as a child process: its record of the
// arguments (also of none), and the exit codes its scenario gives,
// including a scenario it cannot understand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the tool under a link at path; its exit code, or -1.
int run(const std::string& path, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(TavelacryptStandIn, RecordsArgumentsAndExitsAsScripted) {
    TempDir tmp("tavelacrypt");
    const std::string tool = tmp.file("tavelacrypt");
    ASSERT_EQ(0, symlink(TV_TAVELACRYPT_PROGRAM, tool.c_str()));

    EXPECT_EQ(0, run(tool, {}));
    EXPECT_EQ("0\n", slurp(tool + ".args"));

    const struct {
        const char* scenario;
        int code;
    } cases[] = {
        {"exit 3\n", 3},    {"# fails to open the container\n\nexit 255\n", 255}, {"exit 0\n", 0}, {"exit 256\n", 2},
        {"crash now\n", 2},
    };
    for (const auto& c : cases) {
        std::ofstream(tool + ".scenario") << c.scenario;
        EXPECT_EQ(c.code, run(tool, {"/home/ann/a b.tavela-env", "--quiet"})) << c.scenario;
        EXPECT_EQ("2\n/home/ann/a b.tavela-env\n--quiet\n", slurp(tool + ".args")) << c.scenario;
    }
}

}  // namespace
