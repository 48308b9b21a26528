// Directories on real temporary folders: enumeration states, recursive
// creation with its callback, tree removal with its count (symbolic links are
// removed, never followed), and the tree walk's order and end code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_path.h"

namespace {

class DirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
    }

    std::string P(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name) const { std::ofstream(P(name)) << "x"; }
    void Mk(const std::string& name) const { ASSERT_EQ(0, mkdir(P(name).c_str(), 0755)) << name; }
    bool Exists(const std::string& name) const {
        struct stat s;
        return lstat(P(name).c_str(), &s) == 0;
    }
    // Names of a directory in the file system's enumeration order.
    static std::vector<std::string> Names(const std::string& path) {
        std::vector<std::string> names;
        tv_dir d;
        EXPECT_EQ(0, tv_dir_init(&d));
        if (tv_dir_open(path.c_str(), &d) != TV_OK) return names;
        tv_dir_entry e;
        while (tv_dir_read(&d, &e) == TV_OK) names.push_back(e.name);
        EXPECT_EQ(0, tv_dir_close(&d));
        return names;
    }

    TempDir tmp_{"tv_dir_test"};
    std::string dir_;
};

TEST_F(DirTest, EnumerationStatesAndErrors) {
    Mk("empty");
    tv_dir d;
    ASSERT_EQ(TV_OK, tv_dir_init(&d));
    ASSERT_EQ(TV_OK, tv_dir_open(P("empty").c_str(), &d));
    EXPECT_EQ(TV_DIR_FIRST_PENDING, d.state);
    std::set<std::string> seen;
    tv_dir_entry e;
    while (tv_dir_read(&d, &e) == TV_OK) seen.insert(e.name);
    EXPECT_EQ((std::set<std::string>{".", ".."}), seen);  // the only entries of an empty directory here
    EXPECT_EQ(TV_DIR_READING, d.state);
    EXPECT_EQ(TV_EDIREND, tv_dir_read(&d, &e));
    EXPECT_EQ(TV_EDIREND, tv_dir_read(&d, &e));  // and stays at the end
    EXPECT_EQ(TV_OK, tv_dir_close(&d));
    EXPECT_EQ(nullptr, d.handle);
    EXPECT_EQ(TV_OK, tv_dir_close(&d));
    EXPECT_EQ(TV_EBADF, tv_dir_read(&d, &e));

    Put("a");
    Mk("b");
    std::vector<std::string> names = Names(dir_);
    EXPECT_EQ((std::set<std::string>{".", "..", "a", "b", "empty"}), std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(5u, names.size());

    struct {
        std::string path;
        tv_err_t rc;
    } errors[] = {
        {P("missing"), TV_ENOENT},   {P("a"), TV_ENOTDIR},
        {P("missing/x"), TV_ENOENT}, {"/" + std::string(TV_PATH_MAX - 2, 'x'), TV_ERANGE},
        {P("a\nb"), TV_EINVAL},
    };
    for (const auto& c : errors) {
        EXPECT_EQ(0, tv_dir_init(&d));
        EXPECT_EQ(c.rc, tv_dir_open(c.path.c_str(), &d)) << c.path;
        EXPECT_EQ(nullptr, d.handle);
    }
    EXPECT_EQ(TV_EINVAL, tv_dir_open(nullptr, &d));
    EXPECT_EQ(TV_EINVAL, tv_dir_init(nullptr));
}

struct CbLog {
    std::vector<std::pair<std::string, int>> calls;
    tv_err_t answer = TV_OK;
    static tv_err_t Record(const char* path, int created, void* arg) {
        auto* self = static_cast<CbLog*>(arg);
        self->calls.emplace_back(path, created);
        return created ? self->answer : TV_OK;
    }
    std::vector<std::string> Created() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.second) out.push_back(c.first);
        return out;
    }
};

TEST_F(DirTest, CreateWithParentsAndCallback) {
    Mk("a");
    CbLog log;
    ASSERT_EQ(TV_OK, tv_dir_create_recursive(P("a/b/c").c_str(), 0700, 1, &CbLog::Record, &log));
    EXPECT_EQ((std::vector<std::string>{P("a/b"), P("a/b/c")}), log.Created());
    // every existing prefix was reported with 0, in order from the root
    for (const auto& c : log.calls)
        if (!c.second) {
            EXPECT_EQ(0u, P("a").rfind(c.first, 0)) << c.first;
        }
    EXPECT_TRUE(tv_path_is_dir(P("a/b/c").c_str()));

    log.calls.clear();
    ASSERT_EQ(TV_OK, tv_dir_create_recursive(P("a/b/c").c_str(), 0700, 1, &CbLog::Record, &log));
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{P("a/b/c"), 0}}), log.calls);

    // the path is normalised first; the callback sees the normalised path
    log.calls.clear();
    ASSERT_EQ(TV_OK, tv_dir_create_recursive((dir_ + "//a/./x/../y").c_str(), 0, 0, &CbLog::Record, &log));
    EXPECT_EQ((std::vector<std::string>{P("a/y")}), log.Created());

    // the callback's answer is the result, and stops the creation
    log.calls.clear();
    log.answer = TV_EUNIMPL;
    EXPECT_EQ(TV_EUNIMPL, tv_dir_create_recursive(P("n1/n2").c_str(), 0, 1, &CbLog::Record, &log));
    EXPECT_TRUE(tv_path_is_dir(P("n1").c_str()));
    EXPECT_FALSE(tv_path_exists(P("n1/n2").c_str()));

    Put("file");
    struct {
        std::string path;
        int recursive;
        tv_err_t rc;
    } cases[] = {
        {P("file"), 1, TV_ENOTDIR},      // exists, not a directory
        {P("file/x/y"), 1, TV_ENOTDIR},  // a prefix is a file
        {P("p/q"), 0, TV_ENOENT},        // parent missing, no recursion
        {P("p/q/r"), 1, TV_OK},         {P("bad\npath"), 1, TV_EINVAL},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, tv_dir_create(c.path.c_str(), 0755, c.recursive)) << c.path;
    EXPECT_EQ(TV_EINVAL, tv_dir_create(nullptr, 0, 1));
}

TEST_F(DirTest, RemoveTreeCounts) {
    // one file and a subdirectory holding two files and an empty subdirectory
    Mk("top");
    Put("top/f");
    Mk("top/s");
    Put("top/s/g1");
    Put("top/s/g2");
    Mk("top/s/e");
    int count = 0;
    EXPECT_EQ(TV_OK, tv_dir_remove_recursive(P("top").c_str(), 1, &count));
    EXPECT_EQ(6, count);
    EXPECT_FALSE(Exists("top"));

    Mk("full");
    Put("full/f");
    count = 0;
    EXPECT_EQ(TV_ENOTEMPTY, tv_dir_remove_recursive(P("full").c_str(), 0, &count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(Exists("full/f"));
    Mk("bare");
    EXPECT_EQ(TV_OK, tv_dir_remove_recursive(P("bare").c_str(), 0, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(TV_ENOENT, tv_dir_remove(P("missing").c_str(), 1));
    EXPECT_EQ(TV_ENOENT, tv_dir_remove(P("missing").c_str(), 0));
    EXPECT_EQ(TV_OK, tv_dir_remove(P("full").c_str(), 1));
    EXPECT_EQ(TV_EINVAL, tv_dir_remove(nullptr, 1));
}

TEST_F(DirTest, RemoveNeverFollowsLinksOutOfTheTree) {
    Mk("victim");
    Put("victim/keep");
    Mk("victim/sub");
    Put("victim/sub/keep2");
    Mk("tree");
    Mk("tree/inner");
    Put("tree/inner/f");
    ASSERT_EQ(0, symlink(P("victim").c_str(), P("tree/dirlink").c_str()));
    ASSERT_EQ(0, symlink(P("victim/keep").c_str(), P("tree/inner/filelink").c_str()));
    ASSERT_EQ(0, symlink(P("nowhere").c_str(), P("tree/dangling").c_str()));
    ASSERT_EQ(0, symlink("inner", P("tree/looplink").c_str()));  // inside the tree

    int count = 0;
    ASSERT_EQ(TV_OK, tv_dir_remove_recursive(P("tree").c_str(), 1, &count));
    EXPECT_EQ(7, count);  // 4 links, 1 file, 2 directories
    EXPECT_FALSE(Exists("tree"));
    EXPECT_TRUE(Exists("victim/keep"));
    EXPECT_TRUE(Exists("victim/sub/keep2"));

    // a link named as the tree itself is not entered either
    ASSERT_EQ(0, symlink(P("victim").c_str(), P("toplink").c_str()));
    EXPECT_NE(TV_OK, tv_dir_remove(P("toplink").c_str(), 1));
    EXPECT_TRUE(Exists("victim/keep"));
    EXPECT_TRUE(Exists("victim/sub/keep2"));
}

// A chain of directories below the test folder, one component after the
// other, made and read through the file descriptor of each parent: a chain
// may be longer than a path the system takes in one call.
class Dir_chain {
public:
    Dir_chain(const std::string& root, std::vector<std::string> parts) : parts_(std::move(parts)) {
        fds_.push_back(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ~Dir_chain() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    Dir_chain(const Dir_chain&) = delete;
    Dir_chain& operator=(const Dir_chain&) = delete;

    bool Make() {
        for (const std::string& part : parts_) {
            if (mkdirat(fds_.back(), part.c_str(), 0755) != 0) return false;
            fds_.push_back(openat(fds_.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fds_.back() < 0) return false;
        }
        return true;
    }
    // Whether the whole chain is still there, looked at afresh.
    bool Whole() const {
        int fd = dup(fds_.front());
        for (const std::string& part : parts_) {
            const int below = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            if (below < 0) return false;
            fd = below;
        }
        close(fd);
        return true;
    }
    // Removes what is left of the chain, deepest first.
    void Remove() {
        for (size_t i = fds_.size() - 1; i > 0; --i) {
            close(fds_[i]);
            fds_[i] = -1;
            unlinkat(fds_[i - 1], parts_[i - 1].c_str(), AT_REMOVEDIR);
        }
        fds_.resize(1);
    }
    size_t Length() const {
        size_t n = 0;
        for (const std::string& part : parts_) n += part.size() + 1;
        return n;
    }

private:
    std::vector<std::string> parts_;
    std::vector<int> fds_;
};

TEST_F(DirTest, RemoveStopsAtTheFirstFailure) {
    // Components of the longest name a directory may have here, enough of
    // them to pass the longest path the library names.
    constexpr size_t kLongComponent = 250;
    const std::vector<std::string> too_long(TV_PATH_MAX / kLongComponent + 1, std::string(kLongComponent, 'a'));
    std::vector<std::string> long_chain = {"t"};
    long_chain.insert(long_chain.end(), too_long.begin(), too_long.end());
    struct {
        const char* what;
        std::vector<std::string> chain;  // from "t" down; all of it must survive
        tv_err_t rc;
    } cases[] = {
        {"backslash in a directory name", {"t", "x\\y"}, TV_EINVAL},
        {"joined path too long", long_chain, TV_EBUFFER},
    };
    for (const auto& c : cases) {
        Dir_chain chain(dir_, c.chain);
        ASSERT_TRUE(chain.Make()) << c.what;
        int count = 0;
        EXPECT_EQ(c.rc, tv_dir_remove_recursive(P("t").c_str(), 1, &count)) << c.what;
        EXPECT_TRUE(chain.Whole()) << c.what;
        chain.Remove();
    }
    EXPECT_GT(Dir_chain(dir_, long_chain).Length(), static_cast<size_t>(TV_PATH_MAX));
}

struct Step {
    std::string path;
    int kind;
    bool operator==(const Step& o) const { return path == o.path && kind == o.kind; }
};

std::ostream& operator<<(std::ostream& os, const Step& s) { return os << "(" << s.path << ", " << s.kind << ")"; }

// Walks to the end; the last step's kind is the end code.
std::vector<Step> Walk(const std::string& path, tv_err_t* end) {
    std::vector<Step> steps;
    tv_walk* w = nullptr;
    *end = tv_walk_open(&w, path.c_str());
    if (*end != TV_OK) return steps;
    char buf[TV_PATH_MAX];
    int kind = 0;
    tv_err_t rc;
    while ((rc = tv_walk_next(w, buf, sizeof buf, &kind)) == TV_OK && steps.size() < 100) steps.push_back({buf, kind});
    *end = rc;
    EXPECT_EQ(TV_OK, tv_walk_close(&w));
    EXPECT_EQ(nullptr, w);
    return steps;
}

TEST_F(DirTest, WalkOrderAndEnd) {
    Mk("d");
    Put("d/f");
    Mk("d/s");
    Put("d/s/g");
    ASSERT_EQ(0, mkfifo(P("d/s/p").c_str(), 0600));
    // links that cannot be followed are reported as themselves, not as errors
    ASSERT_EQ(0, symlink(P("nowhere").c_str(), P("d/s/dangling").c_str()));
    ASSERT_EQ(0, symlink("selfloop", P("d/s/selfloop").c_str()));

    // expected: depth first in the file system's own order
    std::vector<Step> want;
    for (const auto& n : Names(P("d"))) {
        if (n == "f") want.push_back({P("d/f"), TV_WALK_FILE});
        if (n == "s") {
            want.push_back({P("d/s"), TV_WALK_DIR});
            for (const auto& m : Names(P("d/s"))) {
                if (m == "g") want.push_back({P("d/s/g"), TV_WALK_FILE});
                if (m == "p" || m == "dangling" || m == "selfloop") want.push_back({P("d/s/" + m), TV_WALK_OTHER});
            }
            want.push_back({"..", TV_WALK_DIR_END});
        }
    }
    want.push_back({"..", TV_WALK_DIR_END});

    tv_err_t end;
    EXPECT_EQ(want, Walk(P("d"), &end));
    EXPECT_EQ(TV_EDIREND, end);

    EXPECT_EQ((std::vector<Step>{{P("d/f"), TV_WALK_FILE}}), Walk(P("d/f"), &end));
    EXPECT_EQ(TV_EDIREND, end);
    Mk("empty");
    EXPECT_EQ((std::vector<Step>{{"..", TV_WALK_DIR_END}}), Walk(P("empty"), &end));
    EXPECT_EQ(TV_EDIREND, end);

    Walk(P("missing"), &end);
    EXPECT_EQ(TV_ENOENT, end);
    Walk(P("d/s/p"), &end);
    EXPECT_EQ(TV_ENOTDIR, end);
}

TEST_F(DirTest, WalkArgumentsAndEarlyClose) {
    Mk("d");
    Mk("d/a");
    Mk("d/a/b");
    Put("d/a/b/f");
    tv_walk* w = nullptr;
    ASSERT_EQ(TV_OK, tv_walk_open(&w, P("d").c_str()));
    char buf[TV_PATH_MAX];
    int kind = 0;
    ASSERT_EQ(TV_OK, tv_walk_next(w, buf, sizeof buf, &kind));
    ASSERT_EQ(TV_OK, tv_walk_next(w, buf, sizeof buf, nullptr));  // kind is optional
    EXPECT_STREQ(P("d/a/b").c_str(), buf);
    char tiny[4];
    EXPECT_EQ(TV_EBUFFER, tv_walk_next(w, tiny, sizeof tiny, &kind));  // the next path does not fit
    EXPECT_EQ(TV_EINVAL, tv_walk_next(nullptr, buf, sizeof buf, &kind));
    EXPECT_EQ(TV_OK, tv_walk_close(&w));  // with three levels still open
    EXPECT_EQ(TV_EINVAL, tv_walk_close(&w));
    EXPECT_EQ(TV_EINVAL, tv_walk_close(nullptr));
    EXPECT_EQ(TV_EINVAL, tv_walk_open(nullptr, P("d").c_str()));
}

}  // namespace
