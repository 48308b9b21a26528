// Files on real temporary folders: open flags, truncation, reads with retry
// (through the read seam), status records, times, changes and streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_path.h"

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
    }

    std::string P(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& text) const { std::ofstream(P(name)) << text; }
    std::string Get(const std::string& name) const {
        std::ifstream in(P(name));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::string ReadAll(tv_handle* h) {
        std::string all;
        char buf[64];
        size_t n = 0;
        while (tv_fileread(h, buf, sizeof buf, &n) == TV_OK && n > 0) all.append(buf, n);
        return all;
    }

    TempDir tmp_{"tv_file_test"};
    std::string dir_;
};

TEST_F(FileTest, OpenFlags) {
    struct {
        const char* what;
        int flags;
        bool exists_before;
        tv_err_t rc;
        bool exists_after;
    } cases[] = {
        {"no access bit", 0, true, TV_EINVAL, true},
        {"share read only", TV_FILE_SHARE_READ, true, TV_EINVAL, true},
        {"read, missing", TV_FILE_READ, false, TV_ENOENT, false},
        {"write, missing", TV_FILE_WRITE, false, TV_ENOENT, false},
        {"read+create, missing", TV_FILE_READ | TV_FILE_CREATE, false, TV_OK, true},
        {"append+create, missing", TV_FILE_APPEND | TV_FILE_CREATE, false, TV_OK, true},
        {"read+write, existing", TV_FILE_READ | TV_FILE_WRITE, true, TV_OK, true},
    };
    for (const auto& c : cases) {
        std::string path = P("f");
        unlink(path.c_str());
        if (c.exists_before) Put("f", "x");
        tv_handle h;
        EXPECT_EQ(0, tv_handle_init(&h));
        EXPECT_EQ(c.rc, tv_file_open(path.c_str(), &h, c.flags)) << c.what;
        EXPECT_EQ(c.rc == TV_OK, tv_handle_is_valid(&h) == 1) << c.what;
        EXPECT_EQ(c.exists_after, tv_file_exists(path.c_str()) == 1) << c.what;
        EXPECT_EQ(TV_OK, tv_handle_close(&h));
    }
    tv_handle h;
    EXPECT_EQ(TV_EINVAL, tv_file_open(nullptr, &h, TV_FILE_READ));
    EXPECT_EQ(TV_EINVAL, tv_file_open(P("f").c_str(), nullptr, TV_FILE_READ));
}

TEST_F(FileTest, AccessModesAndTruncation) {
    Put("f", "0123456789");
    tv_handle h;
    size_t n = 0;

    // write without truncate overwrites in place
    ASSERT_EQ(TV_OK, tv_file_open(P("f").c_str(), &h, TV_FILE_WRITE));
    ASSERT_EQ(TV_OK, tv_file_write(&h, "ab", 2, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ("ab23456789", Get("f"));

    // append: writes go to the end even after a seek to the start; reading is refused
    ASSERT_EQ(TV_OK, tv_file_open(P("f").c_str(), &h, TV_FILE_APPEND | TV_FILE_READ | TV_FILE_WRITE));
    ASSERT_EQ(TV_OK, tv_file_seek(&h, 0, 0));
    ASSERT_EQ(TV_OK, tv_file_write(&h, "Z", 1, &n));
    char c;
    EXPECT_NE(TV_OK, tv_fileread(&h, &c, 1, &n));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ("ab23456789Z", Get("f"));

    // read with truncate: the truncation fails, the handle is closed, the data kept
    EXPECT_EQ(0, tv_handle_init(&h));
    EXPECT_NE(TV_OK, tv_file_open(P("f").c_str(), &h, TV_FILE_READ | TV_FILE_TRUNCATE));
    EXPECT_FALSE(tv_handle_is_valid(&h));
    EXPECT_EQ("ab23456789Z", Get("f"));

    // write with truncate empties it
    ASSERT_EQ(TV_OK, tv_file_open(P("f").c_str(), &h, TV_FILE_WRITE | TV_FILE_TRUNCATE));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ("", Get("f"));

    // the fixed opens
    Put("f", "old text");
    ASSERT_EQ(TV_OK, tv_file_open_write(P("f").c_str(), &h));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ("", Get("f"));
    ASSERT_EQ(TV_OK, tv_file_open_append(P("g").c_str(), &h, 0600));
    EXPECT_EQ(0, tv_file_write(&h, "1", 1, &n));
    EXPECT_EQ(0, tv_handle_close(&h));
    ASSERT_EQ(TV_OK, tv_file_open_append(P("g").c_str(), &h, 0));
    EXPECT_EQ(0, tv_file_write(&h, "2", 1, &n));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ("12", Get("g"));
    EXPECT_EQ(TV_ENOENT, tv_file_open_rw(P("missing").c_str(), &h, 7));
    ASSERT_EQ(TV_OK, tv_file_open_rw(P("rw").c_str(), &h, 0));
    EXPECT_EQ(0, tv_file_write(&h, "abc", 3, &n));
    EXPECT_EQ(0, tv_file_seek(&h, 1, 0));
    EXPECT_EQ("bc", ReadAll(&h));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ(TV_OK, tv_file_open_rw(P("rw").c_str(), &h, 7));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ(TV_ENOENT, tv_file_open_read(P("missing").c_str(), &h));
}

TEST_F(FileTest, PathsAreNormalisedAtTheSystemCall) {
    ASSERT_EQ(0, mkdir(P("d").c_str(), 0755));
    Put("f", "data");
    tv_handle h;
    ASSERT_EQ(TV_OK, tv_file_open_read((dir_ + "//d/.././f").c_str(), &h));
    EXPECT_EQ("data", ReadAll(&h));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ(TV_EINVAL, tv_file_open_read((dir_ + "/f\n").c_str(), &h));
    EXPECT_EQ(TV_ENOTDIR, tv_file_open_read((dir_ + "/f/x").c_str(), &h));
}

// A backslash is a character of a file's name on this system: each file
// operation reaches the file of that name, never its look-alike in a folder
// "back" (which also exists, holding "slash.txt").
TEST_F(FileTest, ANameHoldingABackslashReachesTheSystemWhole) {
    ASSERT_EQ(0, mkdir(P("back").c_str(), 0755));
    Put("back/slash.txt", "WRONG");
    Put("back\\slash.txt", "RIGHT");
    const std::string named = P("back\\slash.txt");
    char sys[TV_PATH_MAX];
    ASSERT_EQ(TV_OK, tv_path_to_system(named.c_str(), sys, sizeof sys));
    EXPECT_EQ(named, sys);
    tv_handle h;
    ASSERT_EQ(TV_OK, tv_file_open_read(named.c_str(), &h));
    EXPECT_EQ("RIGHT", ReadAll(&h));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ(1, tv_path_exists(named.c_str()));
    ASSERT_EQ(TV_OK, tv_file_rename(named.c_str(), P("moved\\here.txt").c_str()));
    EXPECT_EQ("RIGHT", Get("moved\\here.txt"));
    EXPECT_EQ("WRONG", Get("back/slash.txt"));
    ASSERT_EQ(TV_OK, tv_file_delete(P("moved\\here.txt").c_str()));
    EXPECT_FALSE(std::filesystem::exists(P("moved\\here.txt")));
    EXPECT_EQ("WRONG", Get("back/slash.txt"));
    // The neutral form still reads a backslash as a separator.
    char neutral[TV_PATH_MAX];
    ASSERT_EQ(0, tv_path_normalize("a\\b/./c", neutral, sizeof neutral));
    EXPECT_STREQ("a/b/c", neutral);
    ASSERT_EQ(0, tv_path_normalize_local("a\\b/./c", neutral, sizeof neutral));
    EXPECT_STREQ("a\\b/c", neutral);
}

// Whether another process sees a lock of ours on the file (F_GETLK answers
// for other processes only, so a child asks).
bool lockedForOthers(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool locked = fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        _exit(locked ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A private file is made with its mode, an existing one narrowed to it, and
// neither step costs the process a lock it holds on the file through another
// descriptor (as a database connection does); a link is left alone.
TEST_F(FileTest, MakingAFilePrivateKeepsTheLocksHeldOnIt) {
    ASSERT_EQ(TV_OK, tv_file_make_private(P("new").c_str(), 0600));
    struct stat st {};
    ASSERT_EQ(0, stat(P("new").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    Put("db", "records");
    ASSERT_EQ(0, chmod(P("db").c_str(), 0644));
    const int fd = open(P("db").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &shared));
    ASSERT_TRUE(lockedForOthers(P("db")));
    EXPECT_EQ(TV_OK, tv_file_make_private(P("db").c_str(), 0600));
    EXPECT_EQ(TV_OK, tv_file_make_private(P("db").c_str(), 0600));
    EXPECT_TRUE(lockedForOthers(P("db")));
    ASSERT_EQ(0, stat(P("db").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("records", Get("db"));
    close(fd);

    Put("target", "x");
    ASSERT_EQ(0, chmod(P("target").c_str(), 0644));
    ASSERT_EQ(0, symlink(P("target").c_str(), P("link").c_str()));
    EXPECT_EQ(TV_EEXIST, tv_file_make_private(P("link").c_str(), 0600));
    ASSERT_EQ(0, stat(P("target").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(TV_EINVAL, tv_file_make_private("", 0600));
}

TEST_F(FileTest, SeekTruncateFlush) {
    tv_handle h;
    size_t n;
    ASSERT_EQ(TV_OK, tv_file_open_rw(P("f").c_str(), &h, 0));
    ASSERT_EQ(TV_OK, tv_file_write(&h, "0123456789", 10, &n));

    struct {
        int64_t offset;
        int whence;
        const char* rest;
    } seeks[] = {{2, 0, "23456789"}, {-3, 2, "789"}, {0, 2, ""}};
    for (const auto& s : seeks) {
        ASSERT_EQ(TV_OK, tv_file_seek(&h, s.offset, s.whence));
        EXPECT_EQ(s.rest, ReadAll(&h)) << s.offset << "/" << s.whence;
    }
    ASSERT_EQ(TV_OK, tv_file_seek(&h, 4, 0));
    ASSERT_EQ(TV_OK, tv_file_seek(&h, -2, 1));
    EXPECT_EQ("23456789", ReadAll(&h));
    EXPECT_EQ(TV_EINVAL, tv_file_seek(&h, -1, 0));
    EXPECT_EQ(TV_EINVAL, tv_file_seek(&h, 0, 3));

    // truncation ends the file and leaves the position at the new end
    ASSERT_EQ(TV_OK, tv_filetruncate(&h, 3));
    ASSERT_EQ(TV_OK, tv_file_write(&h, "X", 1, &n));
    ASSERT_EQ(TV_OK, tv_filetruncate(&h, 6));
    ASSERT_EQ(TV_OK, tv_file_flush(&h));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ(std::string("012X\0\0", 6), Get("f"));

    tv_handle bad;
    EXPECT_EQ(0, tv_handle_init(&bad));
    EXPECT_EQ(TV_EINVAL, tv_file_flush(&bad));
    EXPECT_EQ(TV_EINVAL, tv_file_flush(nullptr));
    EXPECT_EQ(TV_EBADF, tv_filetruncate(&bad, 1));
    uint64_t bs = 0;
    EXPECT_EQ(TV_OK, tv_file_block_size(&h, &bs));
    EXPECT_EQ(65536u, bs);
}

TEST_F(FileTest, HandleLifecycle) {
    EXPECT_EQ(TV_EINVAL, tv_handle_init(nullptr));
    EXPECT_EQ(TV_EINVAL, tv_handle_close(nullptr));
    EXPECT_FALSE(tv_handle_is_valid(nullptr));
    tv_handle h;
    EXPECT_EQ(0, tv_handle_init(&h));
    EXPECT_EQ(-1, h.fd);
    EXPECT_EQ(TV_OK, tv_handle_close(&h));  // nothing held
    h.fd = 1 << 20;                         // a descriptor that was never opened
    EXPECT_EQ(TV_EBADF, tv_handle_close(&h));
    EXPECT_EQ(1 << 20, h.fd);  // a failed close keeps the handle
}

// The read seam: fails the first `fail_left` reads with `fail_errno`, then
// reads for real; remembers how many reads were made and when.
struct ReadScript {
    static int fail_left, fail_errno, calls;
    static std::chrono::steady_clock::time_point times[32];
    static ssize_t Read(int fd, void* buf, size_t size) {
        if (calls < 32) times[calls] = std::chrono::steady_clock::now();
        ++calls;
        if (fail_left > 0) {
            --fail_left;
            errno = fail_errno;
            return -1;
        }
        return read(fd, buf, size);
    }
};
int ReadScript::fail_left, ReadScript::fail_errno, ReadScript::calls;
std::chrono::steady_clock::time_point ReadScript::times[32];

TEST_F(FileTest, ReadRetriesTransientShortage) {
    using std::chrono::milliseconds;
    struct {
        const char* what;
        int failures, err;
        tv_err_t rc;
        int reads;
        int slept_ms;  // least time between the first and the last read
    } cases[] = {
        {"six shortages then data", 6, ENOMEM, TV_OK, 7, 10}, {"five shortages: no sleep", 5, ENOBUFS, TV_OK, 6, 0},
        {"interrupted twice", 2, EINTR, TV_OK, 3, 0},         {"shortage never ends", 100, ENOMEM, TV_ENOMEM, 11, 50},
        {"hard failure: no retry", 100, EIO, TV_EIO, 1, 0},
    };
    Put("f", "payload");
    for (const auto& c : cases) {
        tv_handle h;
        ASSERT_EQ(TV_OK, tv_file_open_read(P("f").c_str(), &h));
        ReadScript::fail_left = c.failures;
        ReadScript::fail_errno = c.err;
        ReadScript::calls = 0;
        tv_file_set_read_fn(&ReadScript::Read);
        char buf[32];
        size_t n = 99;
        tv_err_t rc = tv_fileread(&h, buf, sizeof buf, &n);
        tv_file_set_read_fn(nullptr);
        EXPECT_EQ(0, tv_handle_close(&h));

        EXPECT_EQ(c.rc, rc) << c.what;
        EXPECT_EQ(c.reads, ReadScript::calls) << c.what;
        EXPECT_EQ(c.rc == TV_OK ? 7u : 0u, n) << c.what;
        if (c.rc == TV_OK) {
            EXPECT_EQ("payload", std::string(buf, n)) << c.what;
        }
        auto spent = ReadScript::times[ReadScript::calls - 1] - ReadScript::times[0];
        EXPECT_GE(spent, milliseconds(c.slept_ms)) << c.what;
        if (c.slept_ms == 0) {
            EXPECT_LT(spent, milliseconds(10)) << c.what;
        }  // no sleep at all
    }
}

TEST_F(FileTest, ReadFromPipeWhoseWriterClosed) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(3, write(fds[1], "abc", 3));
    close(fds[1]);
    tv_handle h{fds[0]};
    char buf[8];
    size_t n = 42;
    EXPECT_EQ(TV_OK, tv_fileread(&h, buf, sizeof buf, &n));
    EXPECT_EQ(3u, n);
    n = 42;
    EXPECT_EQ(TV_OK, tv_fileread(&h, buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0, tv_handle_close(&h));
}

TEST_F(FileTest, StatusRecords) {
    Put("f", "12345");
    ASSERT_EQ(0, mkdir(P("d").c_str(), 0755));
    ASSERT_EQ(0, mkfifo(P("fifo").c_str(), 0600));
    ASSERT_EQ(0, symlink(P("d").c_str(), P("link").c_str()));
    struct {
        std::string path;
        tv_err_t rc;
        int type;
        unsigned fmt;
    } cases[] = {
        {P("f"), TV_OK, TV_FILE_TYPE_REG, S_IFREG},
        {P("d"), TV_OK, TV_FILE_TYPE_DIR, S_IFDIR},
        {P("link"), TV_OK, TV_FILE_TYPE_DIR, S_IFDIR},  // a link to a directory counts as one
        {"/dev/null", TV_OK, TV_FILE_TYPE_CHR, S_IFCHR},
        {P("fifo"), TV_OK, TV_FILE_TYPE_OTHER, S_IFIFO},
        {P("missing"), TV_ENOENT, 0, 0},
        {P("f/x"), TV_ENOTDIR, 0, 0},
    };
    for (const auto& c : cases) {
        tv_stat st;
        EXPECT_EQ(c.rc, tv_file_stat(c.path.c_str(), &st, 0)) << c.path;
        if (c.rc != TV_OK) continue;
        EXPECT_EQ(c.type, st.type) << c.path;
        EXPECT_EQ(c.fmt, (unsigned)st.mode & S_IFMT) << c.path;
        EXPECT_EQ(0u, st.file_id) << c.path;  // only when asked for
        EXPECT_EQ(0, st.nlink) << c.path;
    }

    struct stat sys;
    ASSERT_EQ(0, stat(P("f").c_str(), &sys));
    ASSERT_EQ(TV_OK, tv_file_link(P("f").c_str(), P("hard").c_str()));
    tv_stat st;
    ASSERT_EQ(TV_OK, tv_file_stat(P("f").c_str(), &st, TV_STAT_ID));
    EXPECT_EQ(5u, st.size);
    EXPECT_EQ((uint64_t)sys.st_ino, st.file_id);
    EXPECT_EQ(2, st.nlink);
    EXPECT_EQ((int)getuid(), st.uid);
    EXPECT_EQ((int64_t)sys.st_mtim.tv_sec, st.mod_time);

    tv_handle h;
    ASSERT_EQ(TV_OK, tv_file_open_append(P("hard").c_str(), &h, 0));
    size_t n;
    EXPECT_EQ(0, tv_file_write(&h, "678", 3, &n));
    tv_stat hs;
    ASSERT_EQ(TV_OK, tv_file_handle_stat(&h, &hs));
    EXPECT_EQ(0, tv_handle_close(&h));
    EXPECT_EQ(8u, hs.size);
    EXPECT_EQ(st.file_id, hs.file_id);
    EXPECT_EQ(2, hs.nlink);
    EXPECT_EQ(TV_FILE_TYPE_REG, hs.type);

    EXPECT_EQ(TV_EINVAL, tv_file_setstat(nullptr, &sys));
    EXPECT_EQ(TV_EINVAL, tv_file_stat(nullptr, &st, 0));
    EXPECT_TRUE(tv_path_exists(P("d").c_str()));
    EXPECT_TRUE(tv_path_is_dir(P("link").c_str()));
    EXPECT_FALSE(tv_path_is_dir(P("f").c_str()));
    EXPECT_FALSE(tv_path_exists(P("missing").c_str()));
    EXPECT_FALSE(tv_file_exists(P("missing").c_str()));
}

// A directory entry has a status of its own: a link among the entries that
// cannot be followed is reported as the link; without an entry the path's
// target is what counts.
TEST_F(FileTest, StatusOfEntriesThatAreBrokenLinks) {
    Put("f", "x");
    ASSERT_EQ(0, symlink(P("nowhere").c_str(), P("dangling").c_str()));
    ASSERT_EQ(0, symlink("loop", P("loop").c_str()));
    ASSERT_EQ(0, symlink(P("f").c_str(), P("good").c_str()));
    struct {
        const char* name;
        bool with_entry;
        tv_err_t rc;
        int type;
        unsigned fmt;
    } cases[] = {
        {"dangling", true, TV_OK, TV_FILE_TYPE_OTHER, S_IFLNK},
        {"dangling", false, TV_ENOENT, 0, 0},
        {"loop", true, TV_OK, TV_FILE_TYPE_OTHER, S_IFLNK},
        {"good", true, TV_OK, TV_FILE_TYPE_REG, S_IFREG},  // a link that works is followed
        {"gone", true, TV_ENOENT, 0, 0},                   // removed since it was listed
    };
    for (const auto& c : cases) {
        tv_dir_entry entry{};
        if (c.with_entry) {
            tv_dir d;
            EXPECT_EQ(0, tv_dir_init(&d));
            ASSERT_EQ(TV_OK, tv_dir_open(dir_.c_str(), &d));
            while (tv_dir_read(&d, &entry) == TV_OK && strcmp(entry.name, c.name) != 0) {
            }
            EXPECT_EQ(0, tv_dir_close(&d));
            if (strcmp(c.name, "gone") == 0) strcpy(entry.name, "gone");
            ASSERT_STREQ(c.name, entry.name);
        }
        tv_stat st;
        EXPECT_EQ(c.rc, tv_file_stat_wide(P(c.name).c_str(), c.with_entry ? &entry : nullptr, &st, 0)) << c.name;
        if (c.rc != TV_OK) continue;
        EXPECT_EQ(c.type, st.type) << c.name;
        EXPECT_EQ(c.fmt, (unsigned)st.mode & S_IFMT) << c.name;
    }
}

TEST_F(FileTest, SetTimes) {
    const int64_t kOld = 500000000, kA = 1000000000, kB = 1200000000;
    struct {
        const char* what;
        int64_t mod, access, change;
        int64_t want_mod, want_access;  // -1: about now
    } cases[] = {
        {"nothing to do", -2, -2, -2, kOld, kOld},
        {"modification only", kA, -2, -2, kA, kOld},
        {"access only", -2, kB, -2, kOld, kB},
        {"both", kA, kB, -2, kA, kB},
        {"now", -1, -2, -2, -1, -1},
        {"now for access", -2, -1, -5, -1, -1},
        {"-1 with a change time leaves it", -1, kB, kA, kOld, kB},
        {"past 2038", 4102444800LL, 4102444801LL, -2, 4102444800LL, 4102444801LL},
    };
    for (const auto& c : cases) {
        Put("f", "x");
        struct timespec old[2] = {{kOld, 0}, {kOld, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, P("f").c_str(), old, 0));
        ASSERT_EQ(TV_OK, tv_file_set_times(P("f").c_str(), c.mod, c.access, c.change)) << c.what;
        tv_stat st;
        ASSERT_EQ(TV_OK, tv_file_stat(P("f").c_str(), &st, 0));
        int64_t now = time(nullptr);
        if (c.want_mod < 0) {
            EXPECT_NEAR(now, st.mod_time, 5) << c.what;
            EXPECT_NEAR(now, st.access_time, 5) << c.what;
        } else {
            EXPECT_EQ(c.want_mod, st.mod_time) << c.what;
            EXPECT_EQ(c.want_access, st.access_time) << c.what;
        }
    }
    EXPECT_EQ(TV_OK, tv_file_set_times(P("missing").c_str(), -2, -2, -2));
    EXPECT_EQ(TV_ENOENT, tv_file_set_times(P("missing").c_str(), kA, -2, -2));
    ASSERT_EQ(0, mkdir(P("d").c_str(), 0755));
    EXPECT_EQ(TV_OK, tv_file_set_times(P("d").c_str(), kA, kA, -2));  // directories too
}

// A failed look-up keeps the system's own reason, the same code opening the
// path gives.
TEST_F(FileTest, SetTimesKeepsTheSystemsErrorCode) {
    Put("f", "x");
    const std::string long_name(300, 'n');
    struct {
        std::string path;
        tv_err_t rc;
    } cases[] = {
        {P("missing"), TV_ENOENT},
        {P("f/below-a-file"), TV_ENOTDIR},
        {P(long_name), TV_EPATHMAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        EXPECT_EQ(c.rc, tv_file_set_times(c.path.c_str(), 1000000000, -2, -2));
        EXPECT_EQ(c.rc, tv_file_set_times(c.path.c_str(), -1, -2, -2));  // "now" takes another road
        tv_handle h;
        EXPECT_EQ(c.rc, tv_file_open(c.path.c_str(), &h, TV_FILE_READ));
    }
}

TEST_F(FileTest, ChangingFiles) {
    Put("a", "alpha");
    Put("b", "beta");
    EXPECT_EQ(TV_OK, tv_file_rename(P("a").c_str(), P("b").c_str()));  // replaces
    EXPECT_EQ("alpha", Get("b"));
    EXPECT_FALSE(tv_file_exists(P("a").c_str()));
    EXPECT_EQ(TV_ENOENT, tv_file_rename(P("a").c_str(), P("c").c_str()));

    Put("c", "to be overwritten, longer");
    ASSERT_EQ(0, chmod(P("b").c_str(), 0640));
    EXPECT_EQ(TV_OK, tv_file_copy(P("b").c_str(), P("c").c_str()));
    EXPECT_EQ("alpha", Get("c"));
    EXPECT_EQ(TV_OK, tv_file_copy(P("b").c_str(), P("new").c_str()));
    struct stat s;
    ASSERT_EQ(0, stat(P("new").c_str(), &s));
    EXPECT_EQ(0640u, s.st_mode & 0777);
    EXPECT_EQ(TV_ENOENT, tv_file_copy(P("none").c_str(), P("x").c_str()));
    // onto itself, also through another name: refused, never emptied
    EXPECT_EQ(TV_EINVAL, tv_file_copy(P("b").c_str(), P("b").c_str()));
    ASSERT_EQ(TV_OK, tv_file_link(P("b").c_str(), P("b2").c_str()));
    EXPECT_EQ(TV_EINVAL, tv_file_copy(P("b").c_str(), P("b2").c_str()));
    EXPECT_EQ("alpha", Get("b"));
    EXPECT_EQ(TV_EEXIST, tv_file_link(P("b").c_str(), P("b2").c_str()));

    std::string big(200000, 'q');
    Put("big", big);
    EXPECT_EQ(TV_OK, tv_file_copy(P("big").c_str(), P("big2").c_str()));
    EXPECT_EQ(big, Get("big2"));

    EXPECT_EQ(TV_OK, tv_file_delete(P("c").c_str()));
    EXPECT_EQ(TV_ENOENT, tv_file_delete(P("c").c_str()));
    ASSERT_EQ(0, mkdir(P("d").c_str(), 0755));
    EXPECT_EQ(TV_EACCES, tv_file_delete(P("d").c_str()));  // not for directories

    int old = -1;
    EXPECT_EQ(TV_OK, tv_umask(027, &old));
    int mine = -1;
    EXPECT_EQ(TV_OK, tv_umask(old, &mine));
    EXPECT_EQ(027, mine);
}

TEST_F(FileTest, PlatformAnswers) {
    tv_handle h;
    EXPECT_EQ(0, tv_handle_init(&h));
    EXPECT_EQ(TV_OK, tv_file_chown(&h, "/x"));
    EXPECT_EQ(TV_EINVAL, tv_file_chown(nullptr, "/x"));
    EXPECT_EQ(TV_OK, tv_chown_names("/x", nullptr, "g"));
    int id = 7;
    EXPECT_EQ(TV_OK, tv_user_group_to_ids("root", "root", &id));
    EXPECT_EQ(0, id);
    EXPECT_EQ(TV_EINVAL, tv_file_symlink(P("target").c_str(), P("link").c_str()));
    EXPECT_FALSE(tv_file_exists(P("link").c_str()));
    struct stat s;
    EXPECT_NE(0, lstat(P("link").c_str(), &s));
    EXPECT_EQ(TV_EINVAL, tv_op_not_supported(&h, "/x", 1));
    EXPECT_EQ(TV_EBUFFER, tv_op_not_supported(&h, "/x", 0));
    EXPECT_EQ(TV_EINVAL, tv_op_invalid());
}

// The fault seam answers for renames and deletes it is asked about and lets
// every other call through; removed, nothing is injected.
TEST_F(FileTest, FaultSeamInjectsRenameAndDeleteFailures) {
    struct Seen {
        int op = 0;
        std::string path, path2;
    } seen;
    auto fault = [](int op, const char* path, const char* path2, void* ctx) -> tv_err_t {
        auto* s = static_cast<Seen*>(ctx);
        s->op = op;
        s->path = path;
        s->path2 = path2 ? path2 : "";
        // Only what names "held" is refused, as a file another program holds.
        const bool held = strstr(path, "held") || (path2 && strstr(path2, "held"));
        return held ? 32 : TV_OK;
    };
    Put("held", "old");
    Put("free", "new");
    tv_file_set_fault_fn(fault, &seen);
    EXPECT_EQ(32, tv_file_rename(P("free").c_str(), P("held").c_str()));
    EXPECT_EQ(TV_FILE_FAULT_RENAME, seen.op);
    EXPECT_EQ(P("free"), seen.path);
    EXPECT_EQ(P("held"), seen.path2);
    EXPECT_EQ(32, tv_file_rename_noreplace(P("held").c_str(), P("elsewhere").c_str()));
    EXPECT_EQ(TV_FILE_FAULT_RENAME, seen.op);
    EXPECT_FALSE(tv_file_exists(P("elsewhere").c_str()));
    EXPECT_EQ(32, tv_file_delete(P("held").c_str()));
    EXPECT_EQ(TV_FILE_FAULT_DELETE, seen.op);
    EXPECT_EQ("", seen.path2);
    EXPECT_EQ("old", Get("held"));
    EXPECT_EQ("new", Get("free"));
    // A call the hook lets through does its work.
    EXPECT_EQ(TV_OK, tv_file_rename(P("free").c_str(), P("other").c_str()));
    EXPECT_EQ("new", Get("other"));
    tv_file_set_fault_fn(nullptr, &seen);
    EXPECT_EQ(TV_OK, tv_file_rename(P("other").c_str(), P("held").c_str()));
    EXPECT_EQ("new", Get("held"));
    EXPECT_EQ(TV_OK, tv_file_delete(P("held").c_str()));
    EXPECT_FALSE(tv_file_exists(P("held").c_str()));
}

// A rename without replace moves a file to a free name and never over an
// existing one, which keeps its content.
TEST_F(FileTest, RenameWithoutReplaceKeepsAnExistingTarget) {
    Put("a", "first");
    Put("b", "second");
    EXPECT_EQ(TV_EEXIST, tv_file_rename_noreplace(P("a").c_str(), P("b").c_str()));
    EXPECT_EQ("first", Get("a"));
    EXPECT_EQ("second", Get("b"));
    EXPECT_EQ(TV_OK, tv_file_rename_noreplace(P("a").c_str(), P("c").c_str()));
    EXPECT_FALSE(tv_file_exists(P("a").c_str()));
    EXPECT_EQ("first", Get("c"));
    EXPECT_EQ(TV_ENOENT, tv_file_rename_noreplace(P("missing").c_str(), P("d").c_str()));
}

TEST_F(FileTest, Streams) {
    FILE* f = nullptr;
    ASSERT_EQ(TV_OK, tv_fopen_write(P("s").c_str(), &f));
    fputs("line\n", f);
    EXPECT_EQ(TV_OK, tv_fclose(&f));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(TV_EBADF, tv_fclose(&f));  // no stream held
    EXPECT_EQ(TV_EINVAL, tv_fclose(nullptr));

    ASSERT_EQ(TV_OK, tv_fopen_read(P("s").c_str(), &f));
    char line[16] = "";
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("line\n", line);
    EXPECT_EQ(0, tv_fclose(&f));
    EXPECT_EQ(TV_ENOENT, tv_fopen_read(P("missing").c_str(), &f));
    EXPECT_EQ(TV_EINVAL, tv_fopen_read(P("s").c_str(), nullptr));
}

}  // namespace
