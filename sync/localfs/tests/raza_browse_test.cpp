// Browsing through the local provider on a real tree: listings with
// patterns, disk usage with exclusions and a restriction, volume space, the
// host description and file digests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "RazaTestSupport.h"
#include "TempDir.h"
#include "raza.h"
#include "tvplatform/tv_sysinfo.h"

namespace {

class Browse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ctx_ = Make_ctx(raza_file_provider_init, dir_.path().c_str());
        ASSERT_NE(nullptr, ctx_);
        // a/x.txt (3) a/y.dat (4) a/z.txt.part (5) a/sub/deep.txt (6) top.part (7) ln -> a
        ASSERT_EQ(TV_OK, raza_dir_create(ctx_, "a/sub", nullptr, RAZA_RECURSIVE, nullptr));
        Write_file(dir_.file("a/x.txt"), "xxx");
        Write_file(dir_.file("a/y.dat"), "yyyy");
        Write_file(dir_.file("a/z.txt.part"), "zzzzz");
        Write_file(dir_.file("a/sub/deep.txt"), "dddddd");
        Write_file(dir_.file("top.part"), "ttttttt");
        ASSERT_EQ(0, symlink("a", dir_.file("ln").c_str()));
    }
    void TearDown() override { raza_provider_free(&ctx_); }

    // name -> error code of a listing (0 for a plain node)
    std::vector<std::pair<std::string, tv_err_t>> Ls(const char* path, std::vector<const char*> patterns) {
        raza_node** nodes = nullptr;
        uint32_t count = 0;
        std::vector<std::pair<std::string, tv_err_t>> out;
        tv_err_t rc = ctx_->ops.browse_ls(ctx_, path, nullptr, nullptr, patterns.empty() ? nullptr : patterns.data(),
                                          static_cast<uint32_t>(patterns.size()), &nodes, &count);
        EXPECT_EQ(TV_OK, rc);
        for (uint32_t i = 0; i < count; i++) out.emplace_back(nodes[i]->name, nodes[i]->error);
        raza_nodes_free(nodes, count);
        return out;
    }

    raza_du Du(const char* path, std::vector<const char*> patterns, const char* suffix_a, const char* restriction) {
        raza_du du{};
        EXPECT_EQ(TV_OK,
                  ctx_->ops.browse_du(ctx_, path, nullptr, nullptr, 0, patterns.empty() ? nullptr : patterns.data(),
                                      static_cast<uint32_t>(patterns.size()), suffix_a, nullptr, restriction, &du));
        return du;
    }

    TempDir dir_;
    raza_ctx* ctx_ = nullptr;
};

using Entries = std::vector<std::pair<std::string, tv_err_t>>;

TEST_F(Browse, ListingOfAFileWithPatterns) {
    EXPECT_EQ((Entries{{"x.txt", 0}}), Ls("a/x.txt", {"*.txt"}));
    EXPECT_EQ((Entries{{"y.dat", TV_ENOENT}}), Ls("a/y.dat", {"*.txt"}));
    EXPECT_EQ((Entries{{"y.dat", 0}}), Ls("a/y.dat", {}));
    EXPECT_EQ((Entries{{"missing", TV_ENOENT}}), Ls("a/missing", {}));
}

TEST_F(Browse, ListingOfAFolder) {
    Entries all = Ls("a", {});
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(".", all[0].first);
    std::map<std::string, tv_err_t> rest(all.begin() + 1, all.end());
    EXPECT_EQ((std::map<std::string, tv_err_t>{{"sub", 0}, {"x.txt", 0}, {"y.dat", 0}, {"z.txt.part", 0}}), rest);
    Entries txt = Ls("a", {"*.txt", "sub"});
    std::map<std::string, tv_err_t> matched(txt.begin() + 1, txt.end());
    EXPECT_EQ((std::map<std::string, tv_err_t>{{"sub", 0}, {"x.txt", 0}}), matched);
    // a link to a folder lists as a folder; a link among the entries cannot
    // have its target read here and becomes an error node
    EXPECT_EQ(".", Ls("ln", {})[0].first);
    Entries top = Ls("", {"ln"});
    ASSERT_EQ(2u, top.size());
    EXPECT_EQ((std::pair<std::string, tv_err_t>{"ln", TV_EINVAL}), top[1]);
    // node fields
    raza_node** nodes = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(TV_OK, ctx_->ops.browse_ls(ctx_, "a/y.dat", nullptr, nullptr, nullptr, 0, &nodes, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(2, nodes[0]->type);
    EXPECT_EQ(4u, nodes[0]->size);
    EXPECT_STREQ("", nodes[0]->owner);
    EXPECT_GT(nodes[0]->mod_time, 0);
    raza_nodes_free(nodes, count);
    EXPECT_EQ(TV_EDOCROOT, ctx_->ops.browse_ls(ctx_, "../", nullptr, nullptr, nullptr, 0, &nodes, &count));
    EXPECT_EQ(nullptr, nodes);
    EXPECT_EQ(0u, count);
}

TEST_F(Browse, DiskUsageWithExclusions) {
    struct Case {
        const char* name;
        const char* path;
        std::vector<const char*> patterns;
        const char* suffix;
        const char* restriction;
        raza_du want;
    } cases[] = {
        // bytes files others dirs errors excluded; the link is followed into a
        {"whole tree", "", {}, nullptr, nullptr, {3 + 4 + 5 + 6 + 7 + 3 + 4 + 5 + 6, 9, 0, 5, 0, 0}},
        {"partial files below the top", "", {}, ".part", nullptr, {3 + 4 + 6 + 3 + 4 + 6, 6, 0, 5, 0, 3}},
        {"a partial top-level item counts", "top.part", {}, ".part", nullptr, {7, 1, 0, 0, 0, 0}},
        {"patterns", "a", {"*.txt"}, nullptr, nullptr, {4 + 5, 2, 0, 2, 0, 2}},
        {"restriction", "", {}, nullptr, "a/sub", {6, 1, 0, 3, 0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raza_du du = Du(c.path, c.patterns, c.suffix, c.restriction);
        EXPECT_EQ(c.want.bytes, du.bytes);
        EXPECT_EQ(c.want.files, du.files);
        EXPECT_EQ(c.want.others, du.others);
        EXPECT_EQ(c.want.dirs, du.dirs);
        EXPECT_EQ(c.want.errors, du.errors);
        EXPECT_EQ(c.want.excluded, du.excluded);
    }
    raza_du du{};
    EXPECT_EQ(TV_ENOENT,
              ctx_->ops.browse_du(ctx_, "nope", nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, &du));
    EXPECT_EQ(1u, du.errors);
}

TEST_F(Browse, VolumeSpaceHostAndDigest) {
    raza_df* entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(TV_OK, ctx_->ops.browse_df(ctx_, nullptr, &entries, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(0, entries[0].error);
    EXPECT_GT(entries[0].total_bytes, 0u);
    EXPECT_LE(entries[0].avail_bytes, entries[0].total_bytes);
    free(entries);

    raza_host_info info;
    ASSERT_EQ(TV_OK, ctx_->ops.browse_info(ctx_, &info));
    char os[TV_SYSINFO_TEXT_MAX];
    ASSERT_EQ(TV_OK, tv_os_version_string(os, sizeof os));
    EXPECT_STREQ(os, info.os);
    ASSERT_EQ(1u, info.root_count);  // the docroot is the only root
    EXPECT_STREQ("/", info.roots[0]);
    raza_host_info_free(&info);
    EXPECT_EQ(nullptr, info.os);

    // without a docroot the roots are the mounted file systems, "/" first
    raza_ctx* bare = Make_ctx(raza_file_provider_init, "");
    ASSERT_NE(nullptr, bare);
    ASSERT_EQ(TV_OK, bare->ops.browse_info(bare, &info));
    ASSERT_GE(info.root_count, 1u);
    EXPECT_STREQ("/", info.roots[0]);
    raza_host_info_free(&info);
    raza_provider_free(&bare);

    Write_file(dir_.file("abc"), "abc");
    char** texts = nullptr;
    ASSERT_EQ(TV_OK, ctx_->ops.file_md5(ctx_, "abc", 0, &texts, &count));
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", texts[0]);
    free(texts[0]);
    free(texts);
    EXPECT_EQ(TV_EINVAL, ctx_->ops.file_md5(ctx_, "abc", 1, &texts, &count));
    EXPECT_EQ(nullptr, texts);
    EXPECT_EQ(0u, count);
}

}  // namespace
