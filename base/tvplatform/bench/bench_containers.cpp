// String trees against std::map, path-prefix trees against a std::set
// prefix look-up, and the memory pool against malloc/free.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_common.h"
#include "tvplatform/tv_mempool.h"
#include "tvplatform/tv_pathtree.h"
#include "tvplatform/tv_tree.h"

namespace {

// Times three containers against standard ones: string trees, path-prefix trees and a memory pool.
// keys() supplies the names for both tree sections, in ascending or scattered order, and main()
// hands pairs of lambdas to bench::paired_row. The tree lambdas build and free their container
// within each call, so set-up and tear-down are part of the figure. The pool instead outlives the
// calls, and each call returns all it took.
std::vector<std::string> keys(size_t n, bool sorted) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; i++) {
        char k[32];
        // 1000003 is prime and does not divide the multiplier, so the scattered numbers stay
        // distinct for n below it, as long as the product does not wrap: 0 stays 0, 1 becomes
        // 427799.
        size_t x = sorted ? i : (i * 2654435761u) % 1000003u;
        // Zero padding to eight digits makes string order equal numeric order, which is what makes
        // the sorted case sorted.
        snprintf(k, sizeof k, "key%08zu", x);
        v.push_back(k);
    }
    return v;
}

}  // namespace

int main() {
    bench::header("String tree vs std::map (insert all, look each up, free)", "k keys/s");
    for (size_t n : {size_t(2000), size_t(8000)}) {
        for (bool sorted : {false, true}) {
            auto ks = keys(n, sorted);
            // Volatile, so the compiler cannot drop the look-ups whose results end up here.
            volatile size_t sink = 0;
            auto ours = [&] {
                tv_tree* t = nullptr;
                TV_IGNORE_RESULT(tv_strtree_create(&t),
                                 "the benchmark times the call; its result is not what it measures");
                for (auto& k : ks)
                    TV_IGNORE_RESULT(tv_strtree_set(t, k.c_str(), "v"),
                                     "a variable that cannot be stored is simply not expanded");
                const char* v = nullptr;
                for (auto& k : ks) sink = sink + (tv_strtree_get(t, k.c_str(), &v) == TV_OK);
                TV_IGNORE_RESULT(tv_tree_free(t, nullptr), "releasing memory or a library: nothing to recover");
            };
            auto ref = [&] {
                std::map<std::string, std::string> m;
                for (auto& k : ks) m[k] = "v";
                for (auto& k : ks) sink = sink + m.count(k);
            };
            // One unit is a thousand keys, each both inserted and looked up: a call with 2000 keys
            // counts as 2.
            bench::paired_row(std::string(sorted ? "sorted " : "random ") + std::to_string(n) + " keys", ours, ref,
                              n / 1e3);
        }
    }

    bench::header("Path-prefix tree vs std::set prefix look-up (siblings of one folder)", "k paths/s");
    for (size_t n : {size_t(2000), size_t(8000)}) {
        for (bool sorted : {false, true}) {
            auto ks = keys(n, sorted);
            std::vector<std::string> paths, queries;
            for (auto& k : ks) {
                paths.push_back("/data/" + k);
                queries.push_back("/data/" + k + "/inner/file.txt");
            }
            volatile size_t sink = 0;
            auto ours = [&] {
                tv_pathtree* root = nullptr;
                for (auto& p : paths)
                    TV_IGNORE_RESULT(tv_pathtree_add(p.c_str(), &root, 0),
                                     "the benchmark times the call; its result is not what it measures");
                for (auto& q : queries) sink = sink + tv_pathtree_allows(q.c_str(), root, 1);
                tv_tree_destroy(&root);
            };
            auto ref = [&] {
                std::set<std::string> s;
                for (auto& p : paths) s.insert(p);
                for (auto& q : queries) {
                    // the greatest entry not above the query, then a prefix test
                    auto it = s.upper_bound(q);
                    // At begin() no entry is at or below the query, so none can be its prefix.
                    // Otherwise one step back is enough only because the stored paths are distinct
                    // and equally long. With nested entries "/a" and "/a/b", the query "/a/c"
                    // would land on "/a/b" and miss "/a".
                    if (it != s.begin()) {
                        --it;
                        sink = sink + (q.compare(0, it->size(), *it) == 0);
                    }
                }
            };
            bench::paired_row(std::string(sorted ? "sorted " : "random ") + std::to_string(n) + " siblings", ours, ref,
                              n / 1e3);
        }
    }

    bench::header("Memory pool (unchecked) vs malloc/free, 48-byte items", "M alloc+free/s");
    for (size_t n : {size_t(1000), size_t(100000)}) {
        std::vector<void*> items(n);
        auto ref = [&] {
            for (size_t i = 0; i < n; i++) items[i] = malloc(48);
            // 7919 shares no factor with 1000 or 100000, so the index visits every slot exactly
            // once, out of allocation order: with n = 1000, i = 1 frees item 919. A size that is a
            // multiple of 7919 would free some items twice.
            for (size_t i = 0; i < n; i++) free(items[(i * 7919) % n]);
        };
        for (unsigned flags : {unsigned(TV_POOL_UNCHECKED), 0u}) {
            // Created outside the lambda, so creating the pool is not timed.
            tv_memory_pool* pool = tv_memory_pool_create(48, 256, flags, nullptr);
            auto ours = [&] {
                for (size_t i = 0; i < n; i++) items[i] = tv_memory_pool_alloc(pool, nullptr);
                for (size_t i = 0; i < n; i++)
                    TV_IGNORE_RESULT(tv_memory_pool_free(pool, items[(i * 7919) % n]),
                                     "releasing memory or a library: nothing to recover");
            };
            bench::paired_row(std::string(flags ? "unchecked, " : "checked, ") + std::to_string(n) + " live items",
                              ours, ref, n / 1e6);
            TV_IGNORE_RESULT(tv_memory_pool_destroy(pool), "releasing memory or a library: nothing to recover");
        }
    }
    return 0;
}
