// The configuration heap (chunks, dedicated chunks, recycling, alignment,
// the allocation messages) and the library's counted start and stop.
#include <thread>

#include "uac_conf_fixture.h"

namespace {

size_t Offset(tv_uac_heap* h, void* p) { return (size_t)((char*)p - (char*)tv_uac_heap_chunk_data(h->chunks)); }

TEST(UacHeap, ChunksAndDedicatedChunks) {
    tv_uac_heap* h = nullptr;
    ASSERT_EQ(tv_uac_heap_create(&h, nullptr, nullptr), 0);
    ASSERT_NE(h, nullptr);
    void* a = tv_uac_heap_alloc(h, 40000, 0);
    void* b = tv_uac_heap_alloc(h, 40000, 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(tv_uac_heap_chunk_count(h), 2u);
    tv_uac_heap_chunk* current = h->chunks;
    void* big = tv_uac_heap_alloc(h, 70000, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(tv_uac_heap_chunk_count(h), 3u);
    EXPECT_EQ(h->chunks, current);  // the current chunk stays in use
    void* small = tv_uac_heap_alloc(h, 100, 0);
    EXPECT_EQ(Offset(h, small), 40000u);
    memset(big, 0xAB, 70000);  // the whole dedicated piece is usable
    tv_uac_heap_destroy(&h);
    EXPECT_EQ(h, nullptr);
}

TEST(UacHeap, DestroyedHeapsAreRecycled) {
    tv_uac_heap* h = nullptr;
    tv_uac_heap_create(&h, nullptr, nullptr);
    tv_uac_heap_alloc(h, 10, 0);
    tv_uac_heap_alloc(h, 100000, 0);
    tv_uac_heap* old = h;
    tv_uac_heap_chunk* chunk = h->chunks->next ? h->chunks : h->chunks;
    size_t chunks = tv_uac_heap_free_chunk_count(), controllers = tv_uac_heap_free_controller_count();
    tv_uac_heap_destroy(&h);
    EXPECT_EQ(tv_uac_heap_free_chunk_count(), chunks + 1);  // the dedicated chunk went back to the system
    EXPECT_EQ(tv_uac_heap_free_controller_count(), controllers + 1);
    tv_uac_heap_create(&h, nullptr, nullptr);
    EXPECT_EQ(h, old);
    tv_uac_heap_alloc(h, 10, 0);
    EXPECT_EQ(h->chunks, chunk);
    tv_uac_heap_destroy(&h);
}

TEST(UacHeap, AlignmentAndStrings) {
    tv_uac_heap* h = nullptr;
    tv_uac_heap_create(&h, nullptr, nullptr);
    void* three = tv_uac_heap_alloc(h, 3, 1);
    EXPECT_EQ(Offset(h, three), 0u);
    EXPECT_EQ(Offset(h, tv_uac_heap_alloc(h, 8, 8)), 8u);
    EXPECT_EQ(Offset(h, tv_uac_heap_alloc(h, 1, 1)), 16u);
    EXPECT_EQ(Offset(h, tv_uac_heap_alloc(h, 4, 0)), 24u);  // 0 means 8
    EXPECT_EQ((uintptr_t)tv_uac_heap_alloc(h, 16, 16) % 16, 0u);
    char* copy = tv_uac_heap_strdup(h, "hello");
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(tv_uac_heap_strdup(h, ""), tv_uac_heap_strdup(h, ""));
    EXPECT_EQ(tv_uac_heap_strdup(h, nullptr), nullptr);
    unsigned char* z = (unsigned char*)tv_uac_heap_zalloc(h, 64, 0);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
    tv_uac_heap_destroy(&h);
}

TEST(UacHeap, AllocationMessages) {
    LogCapture log;
    EXPECT_EQ(tv_uac_strdup(nullptr, "Some reason", "conf.c", 12), nullptr);
    EXPECT_EQ(tv_uac_strdup(nullptr, nullptr, "conf.c", 13), nullptr);
    EXPECT_EQ(tv_uac_malloc(SIZE_MAX / 2, "Too big", "conf.c", 14), nullptr);
    char* ok = tv_uac_strdup("x", "r", "conf.c", 15);
    EXPECT_STREQ(ok, "x");
    free(ok);
    EXPECT_TRUE(log.Has("strdup failed.  file: conf.c  line: 12  src: <NULL> (Some reason)"));
    EXPECT_TRUE(log.Has("strdup failed.  file: conf.c  line: 13  src: <NULL>"));
    EXPECT_FALSE(log.Has("line: 13  src: <NULL> ("));  // no reason, no brackets
    EXPECT_TRUE(log.Has("malloc failed.  file: conf.c  line: 14  bytes: "));
    EXPECT_TRUE(log.Has(" (Too big)"));
}

int g_failures;
void OnFailure(size_t, void*) { ++g_failures; }

TEST(UacHeap, FailedChunkCallsTheCallback) {
    tv_uac_heap* h = nullptr;
    int owner = 0;
    tv_uac_heap_create(&h, &owner, OnFailure);
    g_failures = 0;
    LogCapture log;
    EXPECT_EQ(tv_uac_heap_alloc(h, SIZE_MAX - 8, 0), nullptr);
    EXPECT_EQ(g_failures, 1);
    tv_uac_heap_destroy(&h);
}

std::vector<int> g_order;
void Remember(void* arg) { g_order.push_back(*static_cast<int*>(arg)); }

TEST(UacLifecycle, CountedStartsAndCleanUpsNewestFirst) {
    int base = tv_uac_init_count();
    ASSERT_EQ(base, 0) << "another test left the library started";
    ASSERT_EQ(tv_uac_initialize(), TV_OK);
    ASSERT_EQ(tv_uac_initialize(), TV_OK);
    static int one = 1, two = 2, three = 3;
    g_order.clear();
    tv_uac_register_cleanup(Remember, &one);
    tv_uac_register_cleanup(Remember, &two);
    tv_uac_register_cleanup(nullptr, &three);
    tv_uac_register_cleanup(Remember, &three);
    tv_uac_deinitialize();
    EXPECT_EQ(tv_uac_init_count(), 1);
    EXPECT_TRUE(g_order.empty());
    // still usable: a set loads and the functions are registered
    tv_uac_conf_set* s = tv_uac_load_conf_file_set("<CONF version=\"2\"><default/></CONF>", 0);
    ASSERT_NE(s, nullptr);
    tv_uac_release_conf_file_set(s);
    EXPECT_NE(tv_uac_get_fitness_functions(), nullptr);
    tv_tree* vars = nullptr;
    ASSERT_EQ(tv_uac_copy_global_vars(&vars), TV_OK);
    const char* host = nullptr;
    EXPECT_EQ(tv_strtree_get(vars, "hostname", &host), TV_OK);
    EXPECT_EQ(0, tv_tree_free(vars, nullptr));
    tv_uac_deinitialize();
    EXPECT_EQ(tv_uac_init_count(), 0);
    EXPECT_EQ(g_order, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(tv_uac_get_fitness_functions(), nullptr);
    EXPECT_EQ(tv_uac_group_providers(), nullptr);
    tv_uac_deinitialize();  // nothing to stop: nothing happens
    EXPECT_EQ(tv_uac_init_count(), 0);
    LogCapture log;
    parse_xml_deinitialize();
    EXPECT_TRUE(log.Has("Unmatched call to parse_xml_deinitialize()"));
}

TEST(UacLifecycle, StartsFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int k = 0; k < 50; ++k) tv_uac_initialize();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(tv_uac_init_count(), 400);
    int n = 0;
    for (tv_uac_fitness_function* f = tv_uac_get_fitness_functions(); f; f = f->next) ++n;
    EXPECT_EQ(n, 5);  // set up once
    for (int k = 0; k < 400; ++k) tv_uac_deinitialize();
    EXPECT_EQ(tv_uac_init_count(), 0);
}

}  // namespace
