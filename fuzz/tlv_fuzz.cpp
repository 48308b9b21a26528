// The TLV reader fed arbitrary bytes: the one-shot reader and the stateful
// reader must agree on every entry, never look outside the buffer, and every
// entry read must write back and read again as the same type and value.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_tlv.h"

namespace {

struct Entry {
    uint16_t type;
    std::vector<uint8_t> value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 200000) return 0;
    // The first byte chooses the piece size of the stateful value reads.
    const uint32_t piece = size ? (data[0] % 17u) + 1u : 1u;
    // A heap copy of exactly the input, so that any read past it is caught.
    std::vector<uint8_t> buf(data, data + size);
    const uint32_t len = static_cast<uint32_t>(buf.size());

    std::vector<Entry> entries;
    uint32_t off = 0;
    char msg[TV_TLV_MSG_SIZE];
    for (;;) {
        uint16_t type = 0, vlen = 0;
        const uint8_t* value = nullptr;
        tv_err_t rc = tv_tlv_read(buf.data(), len, &off, &type, &vlen, &value, msg, sizeof msg);
        if (rc != TV_OK) break;
        FUZZ_CHECK(off <= len);
        FUZZ_CHECK(value >= buf.data() && value + vlen <= buf.data() + len);
        entries.push_back(Entry{type, std::vector<uint8_t>(value, value + vlen)});
    }

    // The stateful reader walks the same entries, reading values in pieces,
    // peeking before each header and skipping after.
    tv_tlv_state st;
    FUZZ_CHECK(tv_tlv_init(&st, buf.data(), len) == TV_OK);
    size_t index = 0;
    for (;;) {
        uint16_t ptype = 0, plen = 0, type = 0, vlen = 0;
        tv_err_t peek = tv_tlv_peek_header(&st, &ptype, &plen);
        if (tv_tlv_get_header(&st, &type, &vlen) != TV_OK) break;
        FUZZ_CHECK(peek == TV_OK && ptype == type && plen == vlen);
        if (index == entries.size()) {
            // The one-shot reader stopped here: the header is sound, so the
            // entry must claim more bytes than the buffer holds, and reading
            // them all is refused.
            FUZZ_CHECK(st.entry_end > len);
            std::vector<uint8_t> all(vlen);
            FUZZ_CHECK(tv_tlv_get_value(&st, all.data(), vlen) != TV_OK);
            break;
        }
        FUZZ_CHECK(entries[index].type == type && entries[index].value.size() == vlen);
        std::vector<uint8_t> got(vlen);
        uint32_t done = 0;
        while (done < vlen) {
            uint32_t n = vlen - done < piece ? vlen - done : piece;
            FUZZ_CHECK(tv_tlv_get_value(&st, got.data() + done, n) == TV_OK);
            done += n;
        }
        FUZZ_CHECK(got == entries[index].value);
        // Reading past the value's end is refused and leaves the state stopped.
        if (index % 2 == 1) {
            uint8_t extra;
            FUZZ_CHECK(tv_tlv_get_value(&st, &extra, 1) != TV_OK);
            break;
        }
        FUZZ_CHECK(tv_tlv_skip(&st) == TV_OK);
        index++;
    }

    // Whole-entry reads of the exact size agree with the one-shot reader.
    tv_tlv_state whole;
    FUZZ_CHECK(tv_tlv_init(&whole, buf.data(), len) == TV_OK);
    for (const Entry& e : entries) {
        std::vector<uint8_t> got(e.value.size() + 1);
        if (tv_tlv_get(&whole, got.data(), static_cast<uint32_t>(e.value.size())) != TV_OK) break;
        got.resize(e.value.size());
        FUZZ_CHECK(got == e.value);
    }

    // Written back, the entries read again as the same sequence.
    std::vector<uint8_t> out(len + 4 * entries.size() + 4);
    uint32_t woff = 0;
    for (const Entry& e : entries) {
        FUZZ_CHECK(tv_tlv_write(out.data(), static_cast<uint32_t>(out.size()), &woff, e.type, "fuzz",
                                static_cast<uint32_t>(e.value.size()), e.value.data(), msg, sizeof msg) == TV_OK);
    }
    uint32_t roff = 0;
    for (const Entry& e : entries) {
        uint16_t type = 0, vlen = 0;
        const uint8_t* value = nullptr;
        FUZZ_CHECK(tv_tlv_read(out.data(), woff, &roff, &type, &vlen, &value, msg, sizeof msg) == TV_OK);
        FUZZ_CHECK(type == e.type && vlen == e.value.size());
        FUZZ_CHECK(vlen == 0 || std::memcmp(value, e.value.data(), vlen) == 0);
    }
    FUZZ_CHECK(roff == woff);
    return 0;
}
