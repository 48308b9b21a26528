// The attribute block reader fed arbitrary bytes, as a peer message or a
// companion file would carry them: it never reads outside the block, a
// refused block leaves no collection, and an accepted one writes back into a
// block that reads again as the same entries. The same bytes go through the
// engine's attribute set, which must stay empty when the block is refused.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sync_xattrs.h"
#include "tv_meta.h"

namespace {

std::map<std::string, std::string> Entries(tv_meta_coll* coll) {
    std::map<std::string, std::string> out;
    tv_hash_iter it;
    for (int more = tv_hash_begin(&it, coll); more; more = tv_hash_iter_advance(&it)) {
        const auto* v = static_cast<const tv_meta_value*>(tv_hash_iterator_value(&it));
        FUZZ_CHECK(v != nullptr);
        FUZZ_CHECK(v->len == 0 || v->data != nullptr);
        out[static_cast<const char*>(tv_hash_iterator_key(&it))] =
            std::string(reinterpret_cast<const char*>(v->data), v->len);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 300000) return 0;
    // A heap copy of exactly the input, so that any read past it is caught.
    std::vector<uint8_t> buf(data, data + size);
    const uint32_t len = static_cast<uint32_t>(buf.size());

    tv_meta_coll* coll = reinterpret_cast<tv_meta_coll*>(&buf);
    const tv_err_t rc = tv_meta_deserialize(buf.data(), len, nullptr, &coll);
    if (rc != TV_OK) {
        FUZZ_CHECK(coll == nullptr);
        FUZZ_CHECK(rc == TV_EINVAL || rc == TV_ENOMEM);
    } else {
        FUZZ_CHECK(coll != nullptr);
        const auto entries = Entries(coll);
        for (const auto& [key, value] : entries) FUZZ_CHECK(key.size() < TV_META_KEY_MAX);
        // Every value came from the block, so the block written back fits in
        // a buffer of the block's size plus the headers of split values.
        std::vector<uint8_t> out(len * 2u + 64u);
        uint32_t out_len = 0;
        const tv_err_t wrc = tv_meta_serialize(coll, nullptr, out.data(), static_cast<uint32_t>(out.size()), &out_len);
        FUZZ_CHECK(wrc == TV_OK || wrc == TV_ERANGE);
        if (wrc == TV_OK) {
            tv_meta_coll* again = nullptr;
            FUZZ_CHECK(tv_meta_deserialize(out.data(), out_len, nullptr, &again) == TV_OK);
            FUZZ_CHECK(Entries(again) == entries);
            tv_hash_destroy(again);
        }
        tv_hash_destroy(coll);
    }

    Sync_xattrs set;
    const int32_t src = set.Deserialize(nullptr, buf.data(), len);
    FUZZ_CHECK((src == 0) == (rc == TV_OK));
    if (src != 0) FUZZ_CHECK(set.Is_empty() && set.Ref().Holder() == nullptr);
    std::string block;
    const int32_t ser = set.Serialize(nullptr, block);
    FUZZ_CHECK(ser == 0 || ser == SYNC_ERR_LOCAL_FS);
    FUZZ_CHECK(block.size() <= Sync_xattrs::kPeerBlockMax);
    return 0;
}
