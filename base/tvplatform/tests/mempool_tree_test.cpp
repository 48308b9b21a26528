// The memory pool (rounding, chunk growth, checked frees, zeroing, threads)
// and the binary and string trees built on it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "StderrCapture.h"
#include "log_file_fixture.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mempool.h"
#include "tvplatform/tv_tree.h"

namespace {

// The log folds a line equal to the one before it; a distinct marker line
// makes the next line appear at once.
void Mark() {
    static int n = 0;
    tv_log_msg("test marker %d", ++n);
}

class Pool : public ::testing::Test {
protected:
    StderrLogScope log_;
    void TearDown() override {
        if (pool_) {
            EXPECT_EQ(0, tv_memory_pool_destroy(pool_));
        }
    }
    tv_memory_pool* Make(size_t item, size_t granularity, unsigned flags) {
        tv_err_t rc = -1;
        pool_ = tv_memory_pool_create(item, granularity, flags, &rc);
        EXPECT_EQ(TV_OK, rc);
        return pool_;
    }
    tv_memory_pool* pool_ = nullptr;
};

}  // namespace

TEST_F(Pool, RoundingOfItemsAndGranularity) {
    struct {
        size_t item, granularity, want_item, want_per_chunk;
    } cases[] = {{1, 1, 4, 32}, {4, 32, 4, 32}, {5, 33, 5, 64}, {24, 100, 24, 128}};
    for (auto& c : cases) {
        tv_err_t rc;
        tv_memory_pool* p = tv_memory_pool_create(c.item, c.granularity, 0, &rc);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.want_item, tv_memory_pool_item_size(p));
        EXPECT_EQ(c.want_per_chunk, tv_memory_pool_items_per_chunk(p));
        EXPECT_EQ(0, tv_memory_pool_destroy(p));
    }
}

TEST_F(Pool, InvalidCreation) {
    struct {
        size_t granularity;
        unsigned flags;
        const char* line;
    } cases[] = {{32, 8, "Invalid flags 0x8 sent to tv_memory_pool_create"},
                 {0, 0, "tv_memory_pool_create:  Invalid granularity"},
                 {0x1000000, 0, "tv_memory_pool_create:  Invalid granularity"}};
    for (auto& c : cases) {
        Mark();
        StderrCapture cap;
        tv_err_t rc = 0;
        EXPECT_EQ(nullptr, tv_memory_pool_create(8, c.granularity, c.flags, &rc));
        EXPECT_EQ(TV_EINVAL, rc);
        EXPECT_NE(std::string::npos, cap.Take().find(c.line)) << c.line;
    }
}

TEST_F(Pool, ChunksGrowAndTheTableGrows) {
    tv_memory_pool* p = Make(8, 32, 0);
    std::vector<char*> items;
    for (int i = 0; i < 32; i++) items.push_back((char*)tv_memory_pool_alloc(p, nullptr));
    EXPECT_EQ(1u, tv_memory_pool_chunk_count(p));
    for (int i = 1; i < 32; i++) EXPECT_EQ(items[i - 1] + 8, items[i]);  // address order
    items.push_back((char*)tv_memory_pool_alloc(p, nullptr));
    EXPECT_EQ(2u, tv_memory_pool_chunk_count(p));

    tv_log_set_debug(1);
    Mark();
    StderrCapture cap;
    for (int i = 33; i < 257 * 32; i++) ASSERT_NE(nullptr, tv_memory_pool_alloc(p, nullptr));
    std::string log = cap.Take();
    tv_log_set_debug(0);
    EXPECT_EQ(257u, tv_memory_pool_chunk_count(p));
    EXPECT_EQ(512u, tv_memory_pool_table_size(p));
    EXPECT_NE(std::string::npos,
              log.find("Enlarging memory pool chunk table size.  Pool item leak?  Granularity too small?"));
    // Items of early chunks are still found after the table moved.
    EXPECT_EQ(TV_OK, tv_memory_pool_free(p, items[0]));
    EXPECT_EQ(TV_OK, tv_memory_pool_free(p, items[32]));
}

TEST_F(Pool, FreesAreCheckedInEveryFlavour) {
    for (unsigned flags : {0u, (unsigned)TV_POOL_THREADSAFE, (unsigned)TV_POOL_ZERO}) {
        tv_err_t rc;
        tv_memory_pool* p = tv_memory_pool_create(16, 32, flags, &rc);
        char* a = (char*)tv_memory_pool_alloc(p, nullptr);
        char* b = (char*)tv_memory_pool_alloc(p, nullptr);
        char foreign[16];
        struct {
            void* ptr;
            const char* line;
        } cases[] = {
            {a + 4, "Attempt to free an invalid pool member"},  // between items
            {a - 4, "Attempt to free an invalid pool member"},  // inside the bitmap
            {foreign, "Attempt to free an invalid pool member"},
            {b + 16, "Attempt to free an unallocated pool member"},  // carved later
        };
        for (auto& c : cases) {
            Mark();
            StderrCapture cap;
            EXPECT_EQ(TV_EINVAL, tv_memory_pool_free(p, c.ptr));
            EXPECT_NE(std::string::npos, cap.Take().find(c.line)) << c.line << " flags " << flags;
        }
        EXPECT_EQ(TV_OK, tv_memory_pool_free(p, a));
        Mark();
        StderrCapture cap;
        EXPECT_EQ(TV_EINVAL, tv_memory_pool_free(p, a));
        EXPECT_NE(std::string::npos, cap.Take().find("Attempt to free an unallocated pool member"));
        EXPECT_EQ(0, tv_memory_pool_destroy(p));
    }
}

TEST_F(Pool, ReuseIsLastInFirstOutAndZeroed) {
    tv_memory_pool* p = Make(32, 32, TV_POOL_ZERO);
    char* a = (char*)tv_memory_pool_alloc(p, nullptr);
    char* b = (char*)tv_memory_pool_alloc(p, nullptr);
    memset(a, 0xEE, 32);
    memset(b, 0xEE, 32);
    ASSERT_EQ(TV_OK, tv_memory_pool_free(p, a));
    ASSERT_EQ(TV_OK, tv_memory_pool_free(p, b));
    char* c = (char*)tv_memory_pool_alloc(p, nullptr);
    char* d = (char*)tv_memory_pool_alloc(p, nullptr);
    EXPECT_EQ(b, c);
    EXPECT_EQ(a, d);
    for (int i = 0; i < 32; i++) ASSERT_EQ(0, c[i]);
    // A freed item can be freed again once handed out again.
    EXPECT_EQ(TV_OK, tv_memory_pool_free(p, c));
}

TEST_F(Pool, UncheckedPoolReusesItems) {
    tv_memory_pool* p = Make(4, 32, TV_POOL_UNCHECKED);
    void* a = tv_memory_pool_alloc(p, nullptr);
    ASSERT_EQ(TV_OK, tv_memory_pool_free(p, a));
    EXPECT_EQ(a, tv_memory_pool_alloc(p, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_memory_pool_alloc(nullptr, nullptr) == nullptr ? TV_EINVAL : TV_OK);
}

// An unchecked pool finds an item's chunk without walking the table, among
// many chunks, and still refuses an address that is none of its chunks'.
TEST_F(Pool, UncheckedPoolFreesAmongManyChunks) {
    tv_memory_pool* p = Make(24, 32, TV_POOL_UNCHECKED);
    std::vector<void*> items;
    for (int i = 0; i < 32 * 600; i++) items.push_back(tv_memory_pool_alloc(p, nullptr));
    EXPECT_GT(tv_memory_pool_table_size(p), 256u);
    for (size_t i = 0; i < items.size(); i += 2) ASSERT_EQ(TV_OK, tv_memory_pool_free(p, items[i]));
    int outside = 0;
    EXPECT_EQ(TV_EINVAL, tv_memory_pool_free(p, &outside));
    // Freed items come back last in, first out.
    for (size_t i = items.size(); i >= 2; i -= 2) ASSERT_EQ(items[i - 2], tv_memory_pool_alloc(p, nullptr));
}

TEST_F(Pool, ThreadSafePoolUnderContention) {
    tv_memory_pool* p = Make(8, 32, TV_POOL_THREADSAFE);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([p, t] {
            std::vector<uint64_t*> mine;
            for (int i = 0; i < 2000; i++) {
                uint64_t* x = (uint64_t*)tv_memory_pool_alloc(p, nullptr);
                *x = (uint64_t)t << 32 | (uint64_t)i;
                mine.push_back(x);
                if (i % 3 == 0) {
                    ASSERT_EQ((uint64_t)t << 32 | (uint64_t)i, *mine.back());
                    ASSERT_EQ(TV_OK, tv_memory_pool_free(p, mine.back()));
                    mine.pop_back();
                }
            }
            for (size_t i = 0; i < mine.size(); i++) ASSERT_EQ((uint64_t)t, *mine[i] >> 32);
            for (auto* x : mine) ASSERT_EQ(TV_OK, tv_memory_pool_free(p, x));
        });
    for (auto& th : threads) th.join();
}

namespace {

int Collect(const char* key, void*, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->push_back(key);
    return 0;
}

std::vector<std::string> Keys(const tv_tree* t) {
    std::vector<std::string> keys;
    tv_tree_walk(t, Collect, &keys);
    return keys;
}

}  // namespace

TEST(StringTree, SetAddGetAndHighBytes) {
    tv_tree* t = nullptr;
    ASSERT_EQ(TV_OK, tv_strtree_create(&t));
    const char* text = nullptr;
    EXPECT_EQ(TV_ENOENT, tv_strtree_get(t, "missing", &text));
    EXPECT_EQ(nullptr, text);

    ASSERT_EQ(TV_OK, tv_strtree_set(t, "b", "one"));
    const char* first = nullptr;
    ASSERT_EQ(TV_OK, tv_strtree_get(t, "b", &first));
    ASSERT_EQ(TV_OK, tv_strtree_set(t, "b", "one"));  // equal text: untouched
    ASSERT_EQ(TV_OK, tv_strtree_get(t, "b", &text));
    EXPECT_EQ(first, text);
    ASSERT_EQ(TV_OK, tv_strtree_set(t, "b", "two"));
    ASSERT_EQ(TV_OK, tv_strtree_get(t, "b", &text));
    EXPECT_STREQ("two", text);

    EXPECT_EQ(TV_ENOTEMPTY, tv_strtree_add(t, "b", "three"));
    ASSERT_EQ(TV_OK, tv_strtree_get(t, "b", &text));
    EXPECT_STREQ("two", text);
    EXPECT_EQ(TV_OK, tv_strtree_add(t, "a", "x"));
    EXPECT_EQ(TV_OK, tv_strtree_add(t, "\xC3\xA9t\xC3\xA9", "summer"));
    EXPECT_EQ(TV_OK, tv_strtree_add(t, "z", "last ascii"));
    EXPECT_EQ(TV_OK, tv_strtree_add(t, "Z", "upper"));

    std::vector<std::string> want = {"Z", "a", "b", "z", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(want, Keys(t));

    tv_tree* copy = nullptr;
    ASSERT_EQ(TV_OK, tv_strtree_create(&copy));
    ASSERT_EQ(TV_OK, tv_strtree_set(copy, "b", "old"));
    ASSERT_EQ(TV_OK, tv_strtree_merge(copy, t));
    EXPECT_EQ(want, Keys(copy));
    ASSERT_EQ(TV_OK, tv_strtree_get(copy, "b", &text));
    EXPECT_STREQ("two", text);
    EXPECT_EQ(TV_EINVAL, tv_strtree_merge(nullptr, t));

    size_t count = 0;
    EXPECT_EQ(TV_OK, tv_tree_free(copy, &count));
    EXPECT_EQ(5u, count);
    EXPECT_EQ(TV_OK, tv_tree_free(t, &count));
    EXPECT_EQ(5u, count);
}

TEST(BinaryTree, DeletingKeepsEveryOtherKey) {
    // Insertion order makes "m" a node with two children whose left subtree
    // has a right spine.
    const char* order[] = {"m", "f", "t", "c", "h", "p", "w", "g", "j", "i", "k", "a"};
    for (const char* victim : order) {
        tv_tree* t = nullptr;
        ASSERT_EQ(TV_OK, tv_strtree_create(&t));
        for (const char* k : order) ASSERT_EQ(TV_OK, tv_strtree_set(t, k, (std::string("v") + k).c_str()));
        ASSERT_EQ(TV_OK, tv_tree_delete(t, victim));
        EXPECT_EQ(TV_ENOENT, tv_tree_delete(t, victim));
        for (const char* k : order) {
            const char* text = nullptr;
            if (strcmp(k, victim) == 0) {
                EXPECT_EQ(TV_ENOENT, tv_strtree_get(t, k, &text));
            } else {
                ASSERT_EQ(TV_OK, tv_strtree_get(t, k, &text)) << "lost " << k << " deleting " << victim;
                EXPECT_EQ(std::string("v") + k, text);
            }
        }
        EXPECT_EQ(11u, Keys(t).size());
        EXPECT_EQ(0, tv_tree_free(t, nullptr));
    }
}

namespace {

// Checks order and balance below n; answers the subtree's height, -1 on a
// fault (reported).
int CheckBalanced(const tv_tree_node* n, const char* low, const char* high) {
    if (!n) return 0;
    if (low && strcmp(n->key, low) <= 0) return ADD_FAILURE() << "order at " << n->key, -1;
    if (high && strcmp(n->key, high) >= 0) return ADD_FAILURE() << "order at " << n->key, -1;
    int l = CheckBalanced(n->left, low, n->key), r = CheckBalanced(n->right, n->key, high);
    if (l < 0 || r < 0) return -1;
    if (l - r > 1 || r - l > 1) return ADD_FAILURE() << "unbalanced at " << n->key, -1;
    int h = 1 + std::max(l, r);
    if (h != n->height) return ADD_FAILURE() << "stale height at " << n->key, -1;
    return h;
}

}  // namespace

// Sorted input, the worst case of a plain search tree, keeps a logarithmic
// height; deletions of leaves, inner nodes and the root keep order, balance
// and every other entry, checked against a map.
TEST(BinaryTree, StaysBalancedThroughSortedInsertsAndDeletes) {
    tv_tree* t = nullptr;
    ASSERT_EQ(TV_OK, tv_strtree_create(&t));
    std::map<std::string, std::string> model;
    char key[16];
    for (int i = 0; i < 4096; i++) {
        snprintf(key, sizeof key, "k%05d", i);
        ASSERT_EQ(TV_OK, tv_strtree_set(t, key, key));
        model[key] = key;
    }
    int h = CheckBalanced(t->root, nullptr, nullptr);
    EXPECT_GE(h, 13);
    EXPECT_LE(h, 15);  // 1.44 log2(4096) bounds an AVL tree; a list would be 4096 deep
    for (int i = 0; i < 4096; i += 3) {
        snprintf(key, sizeof key, "k%05d", (i * 7) % 4096);
        tv_err_t want = model.erase(key) ? TV_OK : TV_ENOENT;
        ASSERT_EQ(want, tv_tree_delete(t, key)) << key;
        if (i % 300 == 0) {
            ASSERT_GT(CheckBalanced(t->root, nullptr, nullptr), 0);
        }
    }
    while (t->root && model.size() > 2000) {
        std::string root = t->root->key;
        ASSERT_EQ(TV_OK, tv_tree_delete(t, root.c_str()));
        model.erase(root);
    }
    ASSERT_GT(CheckBalanced(t->root, nullptr, nullptr), 0);
    EXPECT_EQ(model.size(), Keys(t).size());
    for (auto& kv : model) {
        const char* text = nullptr;
        ASSERT_EQ(TV_OK, tv_strtree_get(t, kv.first.c_str(), &text)) << kv.first;
        EXPECT_EQ(kv.second, text);
    }
    size_t count = 0;
    EXPECT_EQ(0, tv_tree_free(t, &count));
    EXPECT_EQ(model.size(), count);
}

TEST(BinaryTree, PoolTreeKeepsKeysByReference) {
    tv_tree* t = nullptr;
    ASSERT_EQ(TV_OK, tv_ptree_create(&t));
    char key[] = "abc";
    void* slot = nullptr;
    int created = 0;
    ASSERT_EQ(TV_OK, tv_tree_insert(t, key, &slot, &created));
    EXPECT_EQ(1, created);
    void* zero = nullptr;
    EXPECT_EQ(0, memcmp(slot, &zero, sizeof zero));  // zeroed slot
    ASSERT_EQ(TV_OK, tv_tree_insert(t, "abc", &slot, &created));
    EXPECT_EQ(0, created);  // duplicate key: the same node
    EXPECT_EQ(key, t->root->key);

    tv_tree* sized = nullptr;
    ASSERT_EQ(TV_OK, tv_tree_create_sized(&sized, 40, nullptr));
    ASSERT_EQ(TV_OK, tv_tree_insert(sized, key, &slot, &created));
    EXPECT_NE(key, sized->root->key);
    memset(slot, 0x11, 40);
    EXPECT_EQ(slot, tv_tree_find(sized, "abc"));
    EXPECT_EQ(0, tv_tree_free(sized, nullptr));
    EXPECT_EQ(0, tv_tree_free(t, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_tree_free(nullptr, nullptr));
}
