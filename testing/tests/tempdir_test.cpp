// The temporary-folder helper: where it makes its folder and that it cleans up.
// $TMPDIR is set only in a forked child, so this process's environment stays
// as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace {

// The folder a TempDir made in a child whose $TMPDIR is tmpdir (null: unset),
// and whether it was gone again once the object went.
struct Made {
    std::string path;
    bool removed = false;
};

Made MakeInChild(const char* tmpdir) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (tmpdir)
            setenv("TMPDIR", tmpdir, 1);
        else
            unsetenv("TMPDIR");
        std::string path;
        {
            TempDir dir("tv_tempdir_test");
            path = dir.path();
            std::ofstream(dir.file("inside")) << "x";
        }
        path += std::filesystem::exists(path) ? "\n0" : "\n1";
        ssize_t n = write(fds[1], path.data(), path.size());
        _exit(n == static_cast<ssize_t>(path.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Made made;
    size_t nl = out.rfind('\n');
    if (nl == std::string::npos) return made;
    made.path = out.substr(0, nl);
    made.removed = out.substr(nl + 1) == "1";
    return made;
}

}  // namespace

TEST(TempDir, HonoursTmpdirAndFallsBackToTmp) {
    TempDir base("tv_tempdir_base");
    ASSERT_FALSE(base.path().empty());
    struct {
        const char* tmpdir;
        std::string parent;
    } cases[] = {
        {base.path().c_str(), base.path()},
        {nullptr, "/tmp"},
        {"", "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        Made made = MakeInChild(c.tmpdir);
        ASSERT_FALSE(made.path.empty());
        EXPECT_EQ(c.parent, std::filesystem::path(made.path).parent_path().string());
        EXPECT_EQ(0u, std::filesystem::path(made.path).filename().string().rfind("tv_tempdir_test_", 0));
        EXPECT_TRUE(made.removed);
    }
}
