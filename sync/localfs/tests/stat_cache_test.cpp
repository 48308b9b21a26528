// The stat cache on its own: the bound that empties the map, counters, drops
// of a path and of everything below it, the generation that keeps a stat
// which raced a drop out of the map, the disabled cache, the zero-identity
// counter under several threads, and the parent rule as a table.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "LogCapture.h"
#include "sync_stat_cache.h"

namespace {

tv_stat Stat_with_id(uint64_t id) {
    tv_stat st{};
    st.file_id = id;
    st.type = TV_FILE_TYPE_REG;
    return st;
}

// Find and, on a miss, store a record with the given id: what a stat does.
bool Stat_through(Sync_stat_cache& cache, const std::string& path, uint64_t id, tv_stat* out) {
    uint64_t ticket = 0;
    if (cache.Find(path, out, &ticket, "sync_stat_file:")) return true;
    *out = Stat_with_id(id);
    cache.Store(path, *out, ticket, "sync_stat_file:");
    return false;
}

bool Cached(Sync_stat_cache& cache, const std::string& path, uint64_t* id = nullptr) {
    // A look that does not disturb the counters' meaning for the test.
    tv_stat st{};
    uint64_t ticket = 0;
    const bool hit = cache.Find(path, &st, &ticket, "probe:");
    if (hit && id) *id = st.file_id;
    return hit;
}

}  // namespace

TEST(StatCache, ReachingTheBoundEmptiesTheMap) {
    Sync_stat_cache cache(2);
    tv_stat st{};
    LogCapture log(2, 1);
    EXPECT_FALSE(Stat_through(cache, "/r/a", 1, &st));
    EXPECT_FALSE(Stat_through(cache, "/r/b", 2, &st));
    EXPECT_TRUE(Stat_through(cache, "/r/a", 9, &st));
    EXPECT_EQ(1u, st.file_id);  // the cached copy, not a new stat
    EXPECT_FALSE(Stat_through(cache, "/r/c", 3, &st));
    EXPECT_EQ(1u, cache.Size());
    EXPECT_EQ(1u, cache.Hits());
    EXPECT_EQ(3u, cache.Misses());
    EXPECT_TRUE(log.Has("sync_stat_file: stat-cache miss path=/r/a"));
    EXPECT_TRUE(log.Has("sync_stat_file: stat-cache hit path=/r/a"));
    EXPECT_TRUE(log.Has("sync_stat_file: stat-cache clear"));
    EXPECT_TRUE(log.Has("sync_stat_file: stat-cache add path=/r/c"));
    uint64_t id = 0;
    EXPECT_TRUE(Cached(cache, "/r/c", &id));
    EXPECT_EQ(3u, id);
    EXPECT_FALSE(Cached(cache, "/r/a"));
    EXPECT_FALSE(Cached(cache, "/r/b"));
}

TEST(StatCache, AChangeDropsThePathAndEverythingBelowIt) {
    Sync_stat_cache cache(100);
    tv_stat st{};
    for (const char* p : {"/r/d", "/r/d/x", "/r/d/x/y", "/r/dd", "/r/d.txt", "/r/e"}) Stat_through(cache, p, 1, &st);
    cache.Clear_path("/r/d");
    EXPECT_FALSE(Cached(cache, "/r/d"));
    EXPECT_FALSE(Cached(cache, "/r/d/x"));
    EXPECT_FALSE(Cached(cache, "/r/d/x/y"));
    // Names that only begin like the directory stay.
    EXPECT_TRUE(Cached(cache, "/r/dd"));
    EXPECT_TRUE(Cached(cache, "/r/d.txt"));
    EXPECT_TRUE(Cached(cache, "/r/e"));

    // A parent's own entry alone.
    Stat_through(cache, "/r/d", 1, &st);
    Stat_through(cache, "/r/d/x", 1, &st);
    cache.Clear_entry("/r/d");
    EXPECT_FALSE(Cached(cache, "/r/d"));
    EXPECT_TRUE(Cached(cache, "/r/d/x"));

    cache.Clear_path("/");
    EXPECT_EQ(0u, cache.Size());
}

TEST(StatCache, AStatThatRacedADropIsNotKept) {
    Sync_stat_cache cache(100);
    tv_stat st{};
    uint64_t ticket = 0;
    ASSERT_FALSE(cache.Find("/r/f", &st, &ticket, "sync_stat_file:"));
    // While that stat runs, another thread changes the path.
    cache.Clear_path("/r/f");
    EXPECT_FALSE(cache.Store("/r/f", Stat_with_id(1), ticket, "sync_stat_file:"));
    EXPECT_FALSE(Cached(cache, "/r/f"));

    // A whole clear counts as well; a fresh ticket stores again.
    ASSERT_FALSE(cache.Find("/r/f", &st, &ticket, "sync_stat_file:"));
    cache.Clear();
    EXPECT_FALSE(cache.Store("/r/f", Stat_with_id(1), ticket, "sync_stat_file:"));
    ASSERT_FALSE(cache.Find("/r/f", &st, &ticket, "sync_stat_file:"));
    EXPECT_TRUE(cache.Store("/r/f", Stat_with_id(2), ticket, "sync_stat_file:"));
    uint64_t id = 0;
    EXPECT_TRUE(Cached(cache, "/r/f", &id));
    EXPECT_EQ(2u, id);
}

TEST(StatCache, DisabledKeepsAndCountsNothing) {
    Sync_stat_cache cache(0);
    tv_stat st{};
    EXPECT_FALSE(Stat_through(cache, "/r/a", 1, &st));
    EXPECT_FALSE(Stat_through(cache, "/r/a", 1, &st));
    EXPECT_EQ(0u, cache.Size());
    EXPECT_EQ(0u, cache.Hits());
    EXPECT_EQ(0u, cache.Misses());
}

TEST(StatCache, ThreadsShareTheCacheAndTheZeroIdentityCounter) {
    Sync_stat_cache cache(64);
    const int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cache, t] {
            tv_stat st{};
            for (int i = 0; i < kRounds; ++i) {
                const std::string path = "/r/" + std::to_string(i % 50);
                Stat_through(cache, path, static_cast<uint64_t>(i % 50) + 1, &st);
                // Whatever a thread reads is the record of that path.
                EXPECT_EQ(static_cast<uint64_t>(i % 50) + 1, st.file_id);
                if (i % 97 == t) cache.Clear_path(path);
                cache.Count_zero_identity();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(static_cast<uint64_t>(kThreads) * kRounds, cache.Count_zero_identity());
    EXPECT_EQ(static_cast<uint64_t>(kThreads) * kRounds, cache.Hits() + cache.Misses());
    EXPECT_LE(cache.Size(), 64u);
}

TEST(StatCache, ParentDirectories) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/", "/a"},
        {"/a/b", "/a"},
        {"/a", "/"},
        {"/", "/"},
        {"a", "a"},
        {"a/b", "a"},
        {"//srv/share", "//srv/share"},
        {"//srv/share/", "//srv/share/"},
        {"//srv", "//srv"},
        {"//srv/share/x", "//srv/share"},
        {"/a//b", "/a/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(out, Sync_parent_dir(in)) << in;
}
