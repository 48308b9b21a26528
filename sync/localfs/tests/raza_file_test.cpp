// The local provider on real folders: configuration, stats of real
// symbolic links, listings, copy and rename, deletes, and chunked writes
// with the partial-file suffix, resume, direct and synchronous I/O.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RazaTestSupport.h"
#include "TempDir.h"
#include "raza.h"
#include "raza_file_priv.h"
#include "tvplatform/tv_path.h"

namespace {

class FileProvider : public ::testing::Test {
protected:
    void SetUp() override {
        Provider_lines().clear();
        ASSERT_FALSE(dir_.path().empty());
    }
    void TearDown() override { raza_provider_free(&ctx_); }
    raza_ctx* Open(const char* config = nullptr, const char* suffix = nullptr, void* options = nullptr) {
        raza_provider_free(&ctx_);
        ctx_ = Make_ctx(raza_file_provider_init, dir_.path().c_str(), options, config, suffix);
        return ctx_;
    }
    raza_file_data* Data() { return static_cast<raza_file_data*>(ctx_->pdata); }
    // One whole write through the provider: open, start, chunks, end.
    tv_err_t Put(const char* rel, const std::vector<std::string>& chunks, int64_t start = 0) {
        void* h = nullptr;
        tv_err_t rc = ctx_->ops.openwrite(ctx_, nullptr, &h, rel, 0, 0, nullptr, nullptr, nullptr);
        if (rc) return rc;
        rc = ctx_->ops.startwrite(ctx_, nullptr, h, start);
        int64_t off = start;
        for (std::string c : chunks) {
            if (rc) break;
            raza_buf b{static_cast<uint32_t>(c.size()), reinterpret_cast<unsigned char*>(c.data())};
            rc = ctx_->ops.write(ctx_, nullptr, h, 0, off, &b);
            off += static_cast<int64_t>(c.size());
        }
        // the end of the file answers EEND
        if (!rc) rc = ctx_->ops.write(ctx_, nullptr, h, 0, off, nullptr);
        ctx_->ops.close(ctx_, nullptr, h);
        return rc == TV_EEND ? TV_OK : (rc ? rc : TV_EINVAL);
    }
    // 1 when the temporary folder's file system takes direct I/O.
    bool Direct_io_works() {
        int fd = open(dir_.file("probe").c_str(), O_CREAT | O_WRONLY | O_DIRECT, 0600);
        if (fd >= 0) close(fd);
        unlink(dir_.file("probe").c_str());
        return fd >= 0;
    }

    TempDir dir_;
    raza_ctx* ctx_ = nullptr;
};

TEST_F(FileProvider, ConfigurationText) {
    struct Case {
        const char* config;
        tv_err_t rc;
        int exit_on_error;
        int dir_mode;
        const char* line;
    } cases[] = {
        {"exit_on_error=yes", TV_OK, 1, -1, nullptr},
        {"exit_on_error=TRUE", TV_OK, 0, -1, nullptr},
        {"exit_on_error=true;dir_creation_mode=448", TV_OK, 1, 448, nullptr},
        {"colour=blue", TV_OK, 0, -1, "Warning: Unsupported key in config: colour"},
        {"exit_on_error=yes&novalue", TV_EINVAL, 0, -1, "Malformed config string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        Provider_lines().clear();
        raza_provider_free(&ctx_);
        raza_init_params p{};
        p.exec_path = "/usr/bin/prog";
        p.docroot = dir_.path().c_str();
        p.log_fn = Collect_line;
        EXPECT_EQ(c.rc, raza_provider_create(&ctx_, raza_file_provider_init, &p, c.config));
        if (c.line) {
            EXPECT_EQ(1, Count_lines(c.line));
        }
        if (c.rc) continue;
        EXPECT_EQ(c.exit_on_error, Data()->exit_on_error);
        if (c.dir_mode >= 0) {
            EXPECT_EQ(c.dir_mode, Data()->dir_mode);
        }
    }
}

TEST_F(FileProvider, DocrootsKeepTheirCase) {
    // A case-sensitive file system: "docroot" is taken as written.
    raza_init_params p{};
    p.exec_path = "/usr/bin/prog";
    p.log_fn = Collect_line;
    ASSERT_EQ(TV_OK, raza_provider_create(&ctx_, raza_file_provider_init, &p, "docroot=/Srv/MixedCase"));
    EXPECT_STREQ("/Srv/MixedCase", Data()->docroot);
    raza_provider_free(&ctx_);
    // A URL docroot's query may name another docroot; the URL path is unescaped.
    std::string url = "file://" + dir_.path() + "/A%20B?exit_on_error=yes";
    ASSERT_NE(nullptr, Open());
    raza_provider_free(&ctx_);
    ctx_ = Make_ctx(raza_file_provider_init, url.c_str());
    ASSERT_NE(nullptr, ctx_);
    EXPECT_EQ(dir_.path() + "/A B", Data()->docroot);
    EXPECT_EQ(1, Data()->exit_on_error);
    raza_provider_free(&ctx_);
    // A docroot longer than a path is refused, not cut.
    std::string long_root = "/" + std::string(TV_PATH_MAX, 'r');
    EXPECT_EQ(nullptr, Make_ctx(raza_file_provider_init, long_root.c_str()));
}

TEST_F(FileProvider, PathsStayBelowTheDocroot) {
    ASSERT_NE(nullptr, Open());
    tv_stat st;
    std::string long_path(TV_PATH_MAX, 'p');
    struct Case {
        const char* path;
        tv_err_t rc;
    } cases[] = {{"../outside", TV_EDOCROOT}, {"a/../../x", TV_EDOCROOT}, {long_path.c_str(), TV_EBADPATHNAME}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.rc, raza_file_stat(ctx_, c.path, &st, 3, 0)) << c.path;
        EXPECT_EQ(c.rc, raza_dir_create(ctx_, c.path, nullptr, RAZA_RECURSIVE, nullptr)) << c.path;
        EXPECT_EQ(c.rc, ctx_->ops.file_create(ctx_, c.path, nullptr, "x", 1)) << c.path;
    }
    EXPECT_FALSE(Exists(dir_.path() + "/../outside"));
}

TEST_F(FileProvider, StatsOfRealSymbolicLinks) {
    ASSERT_NE(nullptr, Open());
    Write_file(dir_.file("target"), "12345");
    ASSERT_EQ(0, symlink("target", dir_.file("link").c_str()));
    ASSERT_EQ(0, symlink("nowhere", dir_.file("dangling").c_str()));
    struct Case {
        const char* path;
        int flags;
        tv_err_t rc;
        int type;
        uint64_t size;
    } cases[] = {{"link", 0, TV_OK, RAZA_TYPE_LINK, 6},     {"link", 3, TV_OK, 2, 5},         {"link", 1, TV_OK, 2, 5},
                 {"dangling", 0, TV_OK, RAZA_TYPE_LINK, 7}, {"dangling", 3, TV_ENOENT, 0, 0}, {"", 3, TV_OK, 1, 0}};
    for (const auto& c : cases) {
        tv_stat st{};
        EXPECT_EQ(c.rc, raza_file_stat(ctx_, c.path, &st, c.flags, 0)) << c.path << c.flags;
        if (c.rc) continue;
        EXPECT_EQ(c.type, st.type) << c.path << c.flags;
        if (c.type != 1) {
            EXPECT_EQ(c.size, st.size) << c.path << c.flags;
        }
        EXPECT_NE(0u, st.file_id);
        EXPECT_GE(st.nlink, 1);
    }
    // Reading a link's target is not offered: logged, the stat still succeeds.
    tv_stat st{}, target{};
    char buf[RAZA_PATH_SIZE];
    EXPECT_EQ(TV_OK, raza_file_stat_ex(ctx_, "link", &st, 0, buf, sizeof buf, 0, &target, 0));
    EXPECT_EQ(1, Count_lines("Failed to retrieve symlink target info"));
}

TEST_F(FileProvider, RecursiveListingIsDepthFirst) {
    ASSERT_NE(nullptr, Open());
    ASSERT_EQ(TV_OK, raza_dir_create(ctx_, "s/t", nullptr, RAZA_RECURSIVE, nullptr));
    Write_file(dir_.file("s/x"), "xx");
    Write_file(dir_.file("s/t/y"), "yyy");
    Write_file(dir_.file("z"), "z");
    ASSERT_EQ(0, symlink("s", dir_.file("ln").c_str()));
    raza_dir* d = nullptr;
    ASSERT_EQ(TV_OK, raza_dir_open(ctx_, "", &d, RAZA_DIR_RECURSIVE));
    std::vector<std::string> order;
    std::vector<std::pair<std::string, int>> types;
    const char* name = nullptr;
    tv_err_t rc;
    while ((rc = raza_dir_next(ctx_, d, &name)) == TV_OK) {
        order.push_back(name);
        tv_stat st{};
        ASSERT_EQ(TV_OK, raza_dir_stat(ctx_, d, &st, 3));
        types.emplace_back(name, st.type);
    }
    EXPECT_EQ(TV_EDIREND, rc);
    EXPECT_EQ(TV_OK, raza_dir_close(ctx_, &d));
    // every directory comes before its contents, and the link is not entered
    auto at = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    ASSERT_EQ(6u, order.size());
    EXPECT_LT(at("s"), at("s/x"));
    EXPECT_LT(at("s"), at("s/t"));
    EXPECT_LT(at("s/t"), at("s/t/y"));
    for (const auto& [n, t] : types) {
        if (n == "ln") {
            EXPECT_EQ(RAZA_TYPE_LINK, t);
        }
        if (n == "s" || n == "s/t") {
            EXPECT_EQ(1, t);
        }
        if (n == "z" || n == "s/x") {
            EXPECT_EQ(2, t);
        }
    }
    // A flat listing stats with the flags it is given.
    ASSERT_EQ(TV_OK, raza_dir_open(ctx_, "", &d, 0));
    int seen = 0;
    while (raza_dir_next(ctx_, d, &name) == TV_OK) {
        ++seen;
        if (strcmp(name, "ln") != 0) continue;
        tv_stat st{};
        ASSERT_EQ(TV_OK, raza_dir_stat(ctx_, d, &st, 0));
        EXPECT_EQ(RAZA_TYPE_LINK, st.type);
        ASSERT_EQ(TV_OK, raza_dir_stat(ctx_, d, &st, 3));
        EXPECT_EQ(1, st.type);
    }
    EXPECT_EQ(3, seen);
    EXPECT_EQ(TV_OK, raza_dir_close(ctx_, &d));
    EXPECT_EQ(TV_ENOENT, raza_dir_open(ctx_, "missing", &d, 0));
}

TEST_F(FileProvider, DeleteRemovesLinksWithoutFollowingThem) {
    TempDir outside;
    Write_file(outside.file("keep"), "precious");
    ASSERT_NE(nullptr, Open());
    ASSERT_EQ(TV_OK, raza_dir_create(ctx_, "tree/sub", nullptr, RAZA_RECURSIVE, nullptr));
    ASSERT_EQ(0, symlink(outside.path().c_str(), dir_.file("tree/sub/out").c_str()));
    ASSERT_EQ(0, symlink(outside.path().c_str(), dir_.file("dirlink").c_str()));
    // a link to a directory is removed itself, also with the recursive flag
    EXPECT_EQ(TV_OK, raza_item_delete(ctx_, "dirlink", RAZA_RECURSIVE));
    EXPECT_FALSE(Exists(dir_.file("dirlink")));
    // a non-empty directory needs the recursive flag
    EXPECT_EQ(TV_ENOTEMPTY, raza_item_delete(ctx_, "tree", 0));
    EXPECT_EQ(TV_OK, raza_item_delete(ctx_, "tree", RAZA_RECURSIVE));
    EXPECT_FALSE(Exists(dir_.file("tree")));
    EXPECT_EQ("precious", Read_file(outside.file("keep")));
}

TEST_F(FileProvider, CopyAndRenameRefuseTheirOwnSubtrees) {
    ASSERT_NE(nullptr, Open());
    ASSERT_EQ(TV_OK, raza_dir_create(ctx_, "a/inner", nullptr, RAZA_RECURSIVE, nullptr));
    Write_file(dir_.file("a/inner/f"), "data");
    Write_file(dir_.file("a/g"), "gg");
    ASSERT_EQ(0, chmod(dir_.file("a/g").c_str(), 0640));
    struct Case {
        bool copy;
        const char* src;
        const char* dst;
        tv_err_t rc;
    } cases[] = {
        {true, "/a", "/a/b", TV_EINVAL}, {true, "/a", "/a", TV_EINVAL},
        {false, "/a", "/a", TV_EINVAL},  {false, "/a", "/a/b", TV_EINVAL},
        {true, "/a", "/ab", TV_OK},      {true, "/a/g", "/a/g", TV_EINVAL},
        {true, "/a/g", "/ab", TV_OK},    {true, "/a/g", "/new/deep/g2", TV_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rc, c.copy ? ctx_->ops.item_copy(ctx_, c.src, c.dst, 0, nullptr)
                               : ctx_->ops.item_rename(ctx_, c.src, c.dst))
            << (c.copy ? "copy " : "rename ") << c.src << " -> " << c.dst;
    }
    EXPECT_EQ(2, Count_lines("Cannot copy a directory, '" + dir_.path() + "/a', into itself"));
    EXPECT_EQ("data", Read_file(dir_.file("ab/inner/f")));
    EXPECT_EQ("gg", Read_file(dir_.file("ab/g")));  // a file copied into an existing folder
    EXPECT_EQ("gg", Read_file(dir_.file("new/deep/g2")));
    struct stat s;
    ASSERT_EQ(0, stat(dir_.file("new/deep/g2").c_str(), &s));
    EXPECT_EQ(0640u, s.st_mode & 0777);
    // copying a folder into an existing one makes a folder of its name inside
    ASSERT_EQ(TV_OK, raza_dir_create(ctx_, "dest", nullptr, 0, nullptr));
    EXPECT_EQ(TV_OK, ctx_->ops.item_copy(ctx_, "/a", "/dest", 0, nullptr));
    EXPECT_EQ("data", Read_file(dir_.file("dest/a/inner/f")));
    // a rename replaces an existing target
    EXPECT_EQ(TV_OK, ctx_->ops.item_rename(ctx_, "/a/g", "/ab/g"));
    EXPECT_FALSE(Exists(dir_.file("a/g")));
}

TEST_F(FileProvider, CopyOfALinkInsideATreeFails) {
    ASSERT_NE(nullptr, Open());
    ASSERT_EQ(TV_OK, raza_dir_create(ctx_, "src", nullptr, 0, nullptr));
    ASSERT_EQ(0, symlink("../elsewhere", dir_.file("src/ln").c_str()));
    Write_file(dir_.file("elsewhere"), "e");
    // links are not created: without following them the copy stops
    EXPECT_NE(TV_OK, ctx_->ops.item_copy(ctx_, "/src", "/dst", 0, nullptr));
    // following them copies the target as a file
    EXPECT_EQ(TV_OK, ctx_->ops.item_copy(ctx_, "/src", "/dst2", 1, nullptr));
    EXPECT_EQ("e", Read_file(dir_.file("dst2/ln")));
}

TEST_F(FileProvider, ContentsEdges) {
    ASSERT_NE(nullptr, Open());
    Write_file(dir_.file("f"), "0123456789");
    ASSERT_EQ(TV_OK, raza_dir_create(ctx_, "d", nullptr, 0, nullptr));
    struct Case {
        const char* path;
        int64_t offset;
        uint64_t size;
        tv_err_t rc;
        const char* data;
    } cases[] = {{"f", 0, 4, TV_OK, "0123"},     {"f", 8, 10, TV_OK, "89"},   {"f", 10, 4, TV_OK, ""},
                 {"f", 3, 0, TV_OK, ""},         {"f", -1, 4, TV_ERANGE, ""}, {"d", 0, 4, TV_ENOTREADY, ""},
                 {"absent", 0, 4, TV_ENOENT, ""}};
    for (const auto& c : cases) {
        char buf[16] = {};
        uint64_t size = c.size;
        EXPECT_EQ(c.rc, raza_file_contents(ctx_, c.path, &size, buf, c.offset)) << c.path << c.offset;
        if (!c.rc) {
            EXPECT_EQ(c.data, std::string(buf, size)) << c.path << c.offset;
        }
    }
    uint64_t low = 0;
    EXPECT_EQ(TV_OK, ctx_->ops.get_low_contiguous_byte(ctx_, "f", &low));
    EXPECT_EQ(10u, low);
    uint64_t bpc = 0, freec = 0, total = 0;
    EXPECT_EQ(TV_OK, ctx_->ops.disk_free(ctx_, "", &bpc, &freec, &total));
    EXPECT_GT(total, 0u);
    EXPECT_EQ(TV_OK, ctx_->ops.file_create(ctx_, "made", nullptr, "abc", 3));
    EXPECT_EQ("abc", Read_file(dir_.file("made")));
}

TEST_F(FileProvider, PartialSuffixUntilTheEndOfTheFile) {
    ASSERT_NE(nullptr, Open(nullptr, ".partial"));
    void* h = nullptr;
    ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "f", 9, 0, nullptr, nullptr, nullptr));
    ASSERT_EQ(TV_OK, ctx_->ops.startwrite(ctx_, nullptr, h, 0));
    std::string chunks[] = {"abc", "def", "ghi"};
    for (int i = 0; i < 3; i++) {
        raza_buf b{3, reinterpret_cast<unsigned char*>(chunks[i].data())};
        ASSERT_EQ(TV_OK, ctx_->ops.write(ctx_, nullptr, h, 0, 3 * i, &b));
        EXPECT_TRUE(Exists(dir_.file("f.partial")));
        EXPECT_FALSE(Exists(dir_.file("f")));
    }
    EXPECT_EQ(TV_EEND, ctx_->ops.write(ctx_, nullptr, h, 0, 9, nullptr));
    EXPECT_EQ(TV_OK, ctx_->ops.close(ctx_, nullptr, h));
    EXPECT_FALSE(Exists(dir_.file("f.partial")));
    EXPECT_EQ("abcdefghi", Read_file(dir_.file("f")));
    // A close without the end leaves the partial name.
    ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "g", 3, 0, nullptr, nullptr, nullptr));
    ASSERT_EQ(TV_OK, ctx_->ops.startwrite(ctx_, nullptr, h, 0));
    EXPECT_EQ(TV_OK, ctx_->ops.close(ctx_, nullptr, h));
    EXPECT_TRUE(Exists(dir_.file("g.partial")));
    EXPECT_FALSE(Exists(dir_.file("g")));
}

TEST_F(FileProvider, ResumeOffsets) {
    Options opts;
    ASSERT_NE(nullptr, Open(nullptr, nullptr, opts.Get()));
    ctx_->chunk_size = 1000;
    struct Case {
        uint64_t on_disk;
        int64_t file_size;
        bool range;
        raza_range r;
        uint64_t low;
        bool cant_resume;
    } cases[] = {
        {2500, 10000, false, {0, 0}, 2000, false},   {999, 10000, false, {0, 0}, 0, false},
        {10000, 10000, false, {0, 0}, 10000, false}, {12000, 10000, false, {0, 0}, 0, true},
        {0, 10000, true, {3500, 6500}, 3000, false}, {0, 10000, true, {0, 5000}, 77, false},
    };
    for (const auto& c : cases) {
        Provider_lines().clear();
        Write_file(dir_.file("r"), std::string(c.on_disk, 'x'));
        void* h = nullptr;
        uint64_t low = 77;
        ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "r", c.file_size, c.range ? 0 : 1, &low, nullptr,
                                             c.range ? &c.r : nullptr));
        EXPECT_EQ(c.low, low) << c.on_disk;
        EXPECT_EQ(c.cant_resume ? 1 : 0, Count_lines("can't be resumed from offset"));
        ctx_->ops.close(ctx_, nullptr, h);
    }
    void* h = nullptr;
    EXPECT_EQ(TV_EINVAL, ctx_->ops.openwrite(ctx_, nullptr, &h, "r", 10, 1, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, Count_lines("Bad arguments: resume and/or multi-session transfer requested but no low_contig"));
}

TEST_F(FileProvider, StartWriteKeepsOrCutsTheFile) {
    ASSERT_NE(nullptr, Open());
    ctx_->chunk_size = 4;
    // a plain resume starts where the whole chunks end and cuts what follows
    Write_file(dir_.file("r"), "abcdefgh");
    void* h = nullptr;
    uint64_t low = 0;
    ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "r", 10, 1, &low, nullptr, nullptr));
    EXPECT_EQ(8u, low);
    ASSERT_EQ(TV_OK, ctx_->ops.startwrite(ctx_, nullptr, h, 4));
    std::string xy = "XY";
    raza_buf b{2, reinterpret_cast<unsigned char*>(xy.data())};
    ASSERT_EQ(TV_OK, ctx_->ops.write(ctx_, nullptr, h, 0, 4, &b));
    ctx_->ops.close(ctx_, nullptr, h);
    EXPECT_EQ("abcdXY", Read_file(dir_.file("r")));
    // a multi-session range keeps what is before and after its piece
    Write_file(dir_.file("r"), "abcdefgh");
    raza_range range{4, 2};
    ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "r", 8, 0, &low, nullptr, &range));
    EXPECT_EQ(4u, low);
    ASSERT_EQ(TV_OK, ctx_->ops.startwrite(ctx_, nullptr, h, 4));
    ASSERT_EQ(TV_OK, ctx_->ops.write(ctx_, nullptr, h, 0, 4, &b));
    ctx_->ops.close(ctx_, nullptr, h);
    EXPECT_EQ("abcdXYgh", Read_file(dir_.file("r")));
    // the last piece of a file that shrank cuts the rest away
    Write_file(dir_.file("r"), "abcdefghij");
    raza_range last{4, 2};
    ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "r", 6, 0, &low, nullptr, &last));
    ASSERT_EQ(TV_OK, ctx_->ops.startwrite(ctx_, nullptr, h, 4));
    ASSERT_EQ(TV_OK, ctx_->ops.write(ctx_, nullptr, h, 0, 4, &b));
    ctx_->ops.close(ctx_, nullptr, h);
    EXPECT_EQ("abcdXY", Read_file(dir_.file("r")));
    // a fresh write cuts the file at the offset
    ASSERT_EQ(TV_OK, Put("r", {"12"}, 2));
    EXPECT_EQ("ab12", Read_file(dir_.file("r")));
    // chunks out of order seek
    ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "o", 0, 0, nullptr, nullptr, nullptr));
    ASSERT_EQ(TV_OK, ctx_->ops.startwrite(ctx_, nullptr, h, 0));
    std::string def = "def", abc = "abc";
    raza_buf second{3, reinterpret_cast<unsigned char*>(def.data())};
    raza_buf first{3, reinterpret_cast<unsigned char*>(abc.data())};
    ASSERT_EQ(TV_OK, ctx_->ops.write(ctx_, nullptr, h, 0, 3, &second));
    ASSERT_EQ(TV_OK, ctx_->ops.write(ctx_, nullptr, h, 0, 0, &first));
    ctx_->ops.close(ctx_, nullptr, h);
    EXPECT_EQ("abcdef", Read_file(dir_.file("o")));
}

TEST_F(FileProvider, ReadsStopAtTheEndAndAtTheLimit) {
    ASSERT_NE(nullptr, Open());
    Write_file(dir_.file("f"), "0123456789");
    void* h = nullptr;
    ASSERT_EQ(TV_OK, ctx_->ops.openread(ctx_, nullptr, &h, "f", 6));
    ASSERT_EQ(TV_OK, ctx_->ops.startread(ctx_, nullptr, h, 0));
    unsigned char data[8];
    struct Case {
        int64_t offset;
        uint32_t len;
        tv_err_t rc;
        const char* got;
    } cases[] = {{0, 4, TV_OK, "0123"}, {4, 4, TV_OK, "45"}, {7, 2, TV_EINVAL, ""}};
    for (const auto& c : cases) {
        raza_buf b{c.len, data};
        EXPECT_EQ(c.rc, ctx_->ops.read(ctx_, nullptr, h, 0, c.offset, c.len, &b)) << c.offset;
        if (!c.rc) {
            EXPECT_EQ(c.got, std::string(reinterpret_cast<char*>(data), b.len)) << c.offset;
        }
    }
    ctx_->ops.close(ctx_, nullptr, h);
    ASSERT_EQ(TV_OK, ctx_->ops.openread(ctx_, nullptr, &h, "f", 0));
    raza_buf b{8, data};
    EXPECT_EQ(TV_EEND, ctx_->ops.read(ctx_, nullptr, h, 0, 6, 8, &b));
    EXPECT_EQ("6789", std::string(reinterpret_cast<char*>(data), b.len));
    ctx_->ops.close(ctx_, nullptr, h);
    EXPECT_EQ(TV_ENOENT, ctx_->ops.openread(ctx_, nullptr, &h, "absent", 0));
    EXPECT_EQ(1, Count_lines("openread() relpath:\"absent\" FAILED errno:2"));
}

TEST_F(FileProvider, DirectIoWritesWholeBlocksAndKeepsTheData) {
    if (!Direct_io_works()) GTEST_SKIP() << "the temporary folder's file system does not take O_DIRECT";
    Options opts;
    ASSERT_EQ(TV_OK, opts.Set_list("raza_params", {"IO_DIRECT=yes"}));
    ASSERT_NE(nullptr, Open(nullptr, nullptr, opts.Get()));
    ASSERT_EQ(1, Data()->io_direct);
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    ASSERT_EQ(TV_OK, Put("d", {data}));
    EXPECT_EQ(data, Read_file(dir_.file("d")));
    // A resumed direct write from a later offset keeps the whole file.
    ctx_->chunk_size = 65536;
    void* h = nullptr;
    uint64_t low = 0;
    ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "d", 140000, 1, &low, nullptr, nullptr));
    EXPECT_EQ(65536u, low);
    ASSERT_EQ(TV_OK, ctx_->ops.startwrite(ctx_, nullptr, h, 65536));
    std::string tail(140000 - 65536, 'T');
    raza_buf b{static_cast<uint32_t>(tail.size()), reinterpret_cast<unsigned char*>(tail.data())};
    ASSERT_EQ(TV_OK, ctx_->ops.write(ctx_, nullptr, h, 0, 65536, &b));
    EXPECT_EQ(TV_EEND, ctx_->ops.write(ctx_, nullptr, h, 0, 140000, nullptr));
    ctx_->ops.close(ctx_, nullptr, h);
    std::string want = data.substr(0, 65536) + tail;
    EXPECT_EQ(want, Read_file(dir_.file("d")));
}

TEST_F(FileProvider, SynchronousWritesLandWhole) {
    Options opts;
    ASSERT_EQ(TV_OK, opts.Set_list("raza_params", {"IO_SYNC=1"}));
    ASSERT_NE(nullptr, Open(nullptr, nullptr, opts.Get()));
    ASSERT_EQ(1, Data()->io_sync);
    ASSERT_EQ(TV_OK, Put("s", {"one", "two", "three"}));
    EXPECT_EQ("onetwothree", Read_file(dir_.file("s")));
}

TEST_F(FileProvider, EndOfFileRaisesTheFlushedEvent) {
    ASSERT_NE(nullptr, Open());
    static std::vector<int> events;
    events.clear();
    ctx_->channel->complete = [](raza_ctx*, int event, tv_err_t, const char*, void*) { events.push_back(event); };
    void* h = nullptr;
    ASSERT_EQ(TV_OK, ctx_->ops.openwrite(ctx_, nullptr, &h, "e", 0, 0, nullptr, nullptr, nullptr));
    raza_vio* vio = nullptr;
    ASSERT_EQ(TV_OK, vio_open(ctx_->channel, &vio, "e", RAZA_VIO_WRITE, h, nullptr));
    ASSERT_EQ(TV_OK, ctx_->ops.startwrite(ctx_, vio, h, 0));
    EXPECT_EQ(TV_EEND, ctx_->ops.write(ctx_, vio, h, 0, 0, nullptr));
    EXPECT_EQ(std::vector<int>{pvclp_cb_write_flushed}, events);
    EXPECT_EQ(TV_OK, vio_close(ctx_->channel, vio, RAZA_VIO_WAIT | RAZA_VIO_NO_EVENT));
}

}  // namespace
