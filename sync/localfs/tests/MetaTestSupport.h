// Building and reading metadata collections and blocks in the tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tv_meta.h"

using Bytes = std::vector<uint8_t>;

// A collection from key/value texts, in the order given.
inline tv_meta_coll* Make_coll(const std::vector<std::pair<std::string, std::string>>& entries) {
    tv_meta_coll* coll = tv_meta_new();
    for (const auto& [key, value] : entries) {
        tv_meta_value v{static_cast<uint32_t>(value.size()),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()))};
        EXPECT_EQ(0, tv_meta_set(coll, key.c_str(), &v));
    }
    return coll;
}

// Every entry of a collection as key -> value text.
inline std::map<std::string, std::string> Entries(tv_meta_coll* coll) {
    std::map<std::string, std::string> out;
    tv_hash_iter it;
    for (int more = tv_hash_begin(&it, coll); more; more = tv_hash_iter_advance(&it)) {
        const auto* v = static_cast<const tv_meta_value*>(tv_hash_iterator_value(&it));
        out[static_cast<const char*>(tv_hash_iterator_key(&it))] =
            v ? std::string(reinterpret_cast<const char*>(v->data), v->len) : std::string("<absent>");
    }
    return out;
}

// One long-header element.
inline Bytes Element(uint16_t type, const Bytes& value) {
    const uint32_t total = static_cast<uint32_t>(value.size()) + 4;
    Bytes out = {static_cast<uint8_t>(0x80 | (type >> 8)), static_cast<uint8_t>(type & 0xFF),
                 static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total & 0xFF)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline Bytes Key_element(const std::string& key) {
    Bytes v(key.begin(), key.end());
    v.push_back(0);
    return Element(TV_META_KEY, v);
}

// A chunk or value element: count n, then the bytes (which may differ from n
// in a malformed block).
inline Bytes Value_element(uint16_t type, uint32_t count, const std::string& bytes) {
    Bytes v = {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 8),
               static_cast<uint8_t>(count)};
    v.insert(v.end(), bytes.begin(), bytes.end());
    return Element(type, v);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
