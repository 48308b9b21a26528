// The hash table: the string hash's exact values, prime bucket counts,
// growth past a load of 0.7, iteration order with the cursor and with
// iterator values, and which callbacks run when values are replaced, added
// and freed.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tvplatform/tv_hash.h"

namespace {

struct HashCase {
    const char* text;
    uint32_t hash;
};

TEST(HashString, Fnv1aOverSignedBytes) {
    std::vector<HashCase> cases = {
        {"", 0x811C9DC5u},
        {"a", 0xE40C292Cu},
        {"foobar", 0xBF9CF968u},
        // Bytes above 0x7F are sign-extended before the XOR, which differs
        // from the usual unsigned form (0x1E9DE8C1 and 0x7A0B824E).
        {"\xC3\xA9", 0x3CFA68C1u},
        {"\xFF", 0xF9F3A14Eu},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hash, tv_hash_string(c.text)) << c.text;
}

TEST(NextPrime, TableAndSearch) {
    std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0, 0},
        {1, 2},
        {2, 2},
        {4, 5},
        {100, 101},
        {211, 211},
        {212, 223},
        {1000, 1009},
        {7919, 7919},
        {65522, 65537},
        {0xFFFFFFFBu, 0xFFFFFFFBu},
        {0xFFFFFFFCu, 0},
        {0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, tv_next_prime(c.first)) << c.first;
}

// Keys are small integers stored as pointers; the hash is the integer itself,
// so the bucket of every key is known.
uint32_t IntHash(const void* k) { return (uint32_t)(uintptr_t)k; }
int IntCompare(const void* a, const void* b) { return a == b ? 0 : 1; }
const void* K(uintptr_t v) { return (const void*)v; }

uint32_t StrHash(const void* k) { return tv_hash_string((const char*)k); }
int StrCompare(const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); }
void* StrCopy(const void* s) { return strdup((const char*)s); }

std::vector<std::string> g_freed;
void CountingFree(void* p) {
    g_freed.push_back((const char*)p);
    free(p);
}

TEST(HashTable, BucketCountsFromTheHint) {
    std::vector<std::pair<size_t, uint32_t>> cases = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {10, 11}, {100, 101}};
    for (const auto& c : cases) {
        tv_hash* t = tv_hash_create(c.first, IntHash, IntCompare, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.second, t->size) << c.first;
        tv_hash_destroy(t);
    }
    tv_hash* t = nullptr;
    EXPECT_EQ(TV_EINVAL, tv_hash_create_ex(&t, 4, nullptr, IntCompare, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(TV_OK, tv_hash_create_ex(&t, 4, IntHash, IntCompare, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, t->size);
    tv_hash_destroy(t);
    tv_hash_destroy(nullptr);
}

TEST(HashTable, GrowsPastSevenTenths) {
    tv_hash* t = tv_hash_create(0, IntHash, IntCompare, nullptr, nullptr, nullptr, nullptr);
    // keys -> bucket count after inserting them
    std::vector<uint32_t> sizes = {2, 3, 5, 11, 11, 11, 11, 23, 23};
    for (uintptr_t k = 1; k <= sizes.size(); k++) {
        int stored = 0;
        EXPECT_EQ(K(k * 10), tv_hash_put(t, K(k), K(k * 10), &stored));
        EXPECT_EQ(1, stored);
        EXPECT_EQ(sizes[k - 1], t->size) << "after key " << k;
    }
    EXPECT_EQ(sizes.size(), tv_hash_count(t));
    for (uintptr_t k = 1; k <= sizes.size(); k++) EXPECT_EQ(K(k * 10), tv_hash_get(t, K(k))) << k;
    EXPECT_EQ(nullptr, tv_hash_get(t, K(99)));
    tv_hash_destroy(t);
}

// Keys in cursor order and in iterator order.
std::vector<uintptr_t> CursorOrder(tv_hash* t) {
    std::vector<uintptr_t> out;
    for (int ok = tv_hash_first(t); ok; ok = tv_hash_next(t)) out.push_back((uintptr_t)tv_hash_iter_key(t));
    return out;
}
std::vector<uintptr_t> IteratorOrder(tv_hash* t) {
    std::vector<uintptr_t> out;
    tv_hash_iter it;
    for (int ok = tv_hash_begin(&it, t); ok; ok = tv_hash_iter_advance(&it))
        out.push_back((uintptr_t)tv_hash_iterator_key(&it));
    return out;
}

TEST(HashTable, IterationIsBucketByBucketNewestFirst) {
    tv_hash* t = tv_hash_create(12, IntHash, IntCompare, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(11u, t->size);
    EXPECT_TRUE(CursorOrder(t).empty());
    EXPECT_TRUE(IteratorOrder(t).empty());
    for (uintptr_t k : {1, 12, 2, 23, 10}) tv_hash_put(t, K(k), K(k), nullptr);
    std::vector<uintptr_t> expect = {23, 12, 1, 2, 10};
    EXPECT_EQ(expect, CursorOrder(t));
    EXPECT_EQ(expect, IteratorOrder(t));

    tv_hash_iter it;
    ASSERT_TRUE(tv_hash_find(&it, t, K(12)));
    EXPECT_EQ(K(12), tv_hash_iterator_value(&it));
    ASSERT_TRUE(tv_hash_iter_advance(&it));
    EXPECT_EQ(K(1), tv_hash_iterator_key(&it));
    ASSERT_TRUE(tv_hash_iter_advance(&it));
    EXPECT_EQ(K(2), tv_hash_iterator_key(&it));
    EXPECT_FALSE(tv_hash_find(&it, t, K(5)));
    EXPECT_EQ(nullptr, tv_hash_iterator_key(&it));
    tv_hash_destroy(t);
}

TEST(HashTable, ReplacingAndAddingValues) {
    g_freed.clear();
    tv_hash* t = tv_hash_create(8, StrHash, StrCompare, StrCopy, StrCopy, CountingFree, CountingFree);
    int flag = -1;
    char* v = (char*)tv_hash_put(t, "k", "one", &flag);
    EXPECT_STREQ("one", v);
    EXPECT_EQ(1, flag);

    // put on an existing key: the old value is freed, the new one copied in
    v = (char*)tv_hash_put(t, "k", "two", &flag);
    EXPECT_STREQ("two", v);
    EXPECT_EQ(1, flag);
    EXPECT_EQ(std::vector<std::string>{"one"}, g_freed);

    // add on a key that holds a value: nothing changes
    v = (char*)tv_hash_add(t, "k", "three", &flag);
    EXPECT_STREQ("two", v);
    EXPECT_EQ(0, flag);
    EXPECT_STREQ("two", (char*)tv_hash_get(t, "k"));

    // put null: the old value is freed and null stored
    EXPECT_EQ(nullptr, tv_hash_put(t, "k", nullptr, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), g_freed);
    EXPECT_EQ(1u, tv_hash_count(t));

    // add on a key without a value fills that same entry
    v = (char*)tv_hash_add(t, "k", "four", &flag);
    EXPECT_STREQ("four", v);
    EXPECT_EQ(1, flag);
    EXPECT_EQ(1u, tv_hash_count(t));
    EXPECT_EQ((std::vector<uintptr_t>{1}).size(), CursorOrder(t).size());

    v = (char*)tv_hash_add(t, "n", "five", &flag);
    EXPECT_STREQ("five", v);
    EXPECT_EQ(1, flag);
    EXPECT_EQ(2u, tv_hash_count(t));
    EXPECT_FALSE(tv_hash_is_empty(t));

    // clear frees each value, then its key
    g_freed.clear();
    tv_hash_clear(t);
    EXPECT_TRUE(tv_hash_is_empty(t));
    std::multimap<std::string, int> freed;
    for (auto& s : g_freed) freed.emplace(s, 0);
    EXPECT_EQ(4u, g_freed.size());
    EXPECT_EQ(1u, freed.count("k"));
    EXPECT_EQ(1u, freed.count("four"));
    EXPECT_EQ(1u, freed.count("n"));
    EXPECT_EQ(1u, freed.count("five"));
    tv_hash_put(t, "again", "x", nullptr);
    EXPECT_STREQ("x", (char*)tv_hash_get(t, "again"));
    g_freed.clear();
    tv_hash_destroy(t);
    EXPECT_EQ(2u, g_freed.size());
}

TEST(HashTable, GrowthKeepsIdentityStoredItemsAlive) {
    g_freed.clear();
    // keys copied, values stored as given and freed by the table
    tv_hash* t = tv_hash_create(0, StrHash, StrCompare, StrCopy, tv_hash_identity, CountingFree, CountingFree);
    std::vector<std::string> keys;
    for (int i = 0; i < 40; i++) {
        keys.push_back("key" + std::to_string(i));
        tv_hash_put(t, keys.back().c_str(), strdup(("val" + std::to_string(i)).c_str()), nullptr);
    }
    EXPECT_TRUE(g_freed.empty()) << "growth must not free entries";
    EXPECT_GT(t->size, 40u);
    for (int i = 0; i < 40; i++)
        EXPECT_STREQ(("val" + std::to_string(i)).c_str(), (char*)tv_hash_get(t, keys[i].c_str()));

    // storing the very pointer that is stored must not free it
    char* same = (char*)tv_hash_get(t, "key3");
    EXPECT_EQ(same, tv_hash_put(t, "key3", same, nullptr));
    EXPECT_TRUE(g_freed.empty());
    EXPECT_STREQ("val3", (char*)tv_hash_get(t, "key3"));
    tv_hash_destroy(t);
    EXPECT_EQ(80u, g_freed.size());
}

// A value copy that fails for the value "fail".
void* PickyCopy(const void* s) { return strcmp((const char*)s, "fail") == 0 ? nullptr : strdup((const char*)s); }

struct FailedCopyCase {
    tv_hash_copy_fn key_copy;
    std::vector<std::string> freed;  // what the failed insert frees
};

TEST(HashTable, FailedValueCopyFreesOnlyWhatTheTableMade) {
    std::vector<FailedCopyCase> cases = {
        {StrCopy, {"k"}},        // the table's own copy of the key
        {tv_hash_identity, {}},  // a key stored as given stays the caller's
    };
    for (const auto& c : cases) {
        g_freed.clear();
        tv_hash* t = tv_hash_create(4, StrHash, StrCompare, c.key_copy, PickyCopy, CountingFree, CountingFree);
        char* key = strdup("k");
        int flag = -1;
        EXPECT_EQ(nullptr, tv_hash_put(t, key, "fail", &flag));
        EXPECT_EQ(0, flag);
        EXPECT_EQ(nullptr, tv_hash_add(t, key, "fail", &flag));
        EXPECT_EQ(1, flag);
        EXPECT_EQ(0u, tv_hash_count(t));
        std::vector<std::string> twice = c.freed;
        twice.insert(twice.end(), c.freed.begin(), c.freed.end());
        EXPECT_EQ(twice, g_freed);
        EXPECT_STREQ("k", key);  // still the caller's, still alive
        // an existing value stays when the replacement cannot be copied
        EXPECT_STREQ("v", (char*)tv_hash_put(t, c.key_copy == StrCopy ? "k" : key, "v", &flag));
        EXPECT_STREQ("v", (char*)tv_hash_put(t, "k", "fail", &flag));
        EXPECT_EQ(0, flag);
        EXPECT_STREQ("v", (char*)tv_hash_get(t, "k"));
        tv_hash_destroy(t);
        if (c.key_copy == StrCopy) free(key);
    }
}

TEST(HashTable, GetInt) {
    tv_hash* t = tv_hash_create(4, StrHash, StrCompare, nullptr, nullptr, nullptr, nullptr);
    int v = 42;
    tv_hash_put(t, "x", &v, nullptr);
    EXPECT_EQ(42, tv_hash_get_int(t, "x"));
    EXPECT_EQ(0, tv_hash_get_int(t, "y"));
    tv_hash_destroy(t);
}

}  // namespace
