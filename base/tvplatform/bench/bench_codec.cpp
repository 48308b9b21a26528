// Base64 against OpenSSL's block encoder and decoder, and TLV framing of
// 16-byte values against a header and memcpy written by hand.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_tlv.h"

namespace {

// A hand-written writer doing the work the stateful writer must do per
// entry: check the room left and keep its position where the next call
// finds it; a full buffer goes to an out-of-line handler, as the writer's
// errors do.
struct HandWriter {
    uint8_t* buf;
    uint32_t len;
    uint32_t offset;
    int failed;
};

__attribute__((noinline)) void hand_full(HandWriter* w) { w->failed = 1; }

inline void hand_put(HandWriter* w, uint8_t type, uint8_t len, const void* value) {
    uint32_t off = w->offset;
    if (w->failed || (uint64_t)off + 2u + len > w->len) return hand_full(w);
    uint8_t* p = w->buf + off;
    p[0] = type;
    p[1] = (uint8_t)(len + 2u);
    memcpy(p + 2, value, len);
    w->offset = off + 2u + len;
}

}  // namespace

int main() {
    bench::header("Base64 vs EVP_EncodeBlock / EVP_DecodeBlock", "MiB/s of binary");
    for (size_t size : {size_t(1) << 10, size_t(64) << 10, size_t(1) << 20}) {
        std::vector<unsigned char> bin(size), back(size + 3);
        for (size_t i = 0; i < size; i++) bin[i] = (unsigned char)(i * 131 + 7);
        size_t text_len = 4 * ((size + 2) / 3);
        std::vector<char> text(text_len + 1);
        double mib = (double)size / (1 << 20);
        // Ours and the reference in turns; slices of calls long enough that
        // the clock readings between them do not count.
        int batch = (int)std::max<size_t>(1, (size_t(1) << 20) / size);
        auto ref_enc = [&] { EVP_EncodeBlock((unsigned char*)text.data(), bin.data(), (int)size); };
        auto ref_dec = [&] { EVP_DecodeBlock(back.data(), (const unsigned char*)text.data(), (int)text_len); };
        size_t n = 0;
        bench::paired_row(
            "encode " + bench::size_name(size),
            [&] {
                TV_IGNORE_RESULT(tv_base64_encode(bin.data(), size, text.data(), text.size()),
                                 "the benchmark times the call; its result is not what it measures");
            },
            ref_enc, mib, batch);
        bench::paired_row(
            "strict decode " + bench::size_name(size),
            [&] {
                TV_IGNORE_RESULT(tv_base64_decode_std(text.data(), text_len, back.data(), back.size(), &n),
                                 "the benchmark times the call; its result is not what it measures");
            },
            ref_dec, mib, batch);
        // The tolerant form gets the same text broken into 76-character lines.
        std::string lines;
        for (size_t i = 0; i < text_len; i += 76)
            lines.append(text.data() + i, std::min<size_t>(76, text_len - i)) += "\r\n";
        bench::paired_row(
            "tolerant decode (lines) " + bench::size_name(size),
            [&] {
                TV_IGNORE_RESULT(tv_str_base64_to_buf(lines.data(), lines.size(), back.data(), back.size(), &n),
                                 "the benchmark times the call; its result is not what it measures");
            },
            ref_dec, mib, batch);
        bench::paired_row(
            "lenient decode (lines) " + bench::size_name(size),
            [&] {
                TV_IGNORE_RESULT(tv_base64_decode_lenient(lines.data(), lines.size(), back.data(), back.size(), &n),
                                 "the benchmark times the call; its result is not what it measures");
            },
            ref_dec, mib, batch);
    }

    // Two references for writing: the bare loop (no room check, position in a
    // register) and a hand-written writer that checks the room and stores its
    // position per entry, as a writer called once per entry must.
    bench::header("TLV, 16-byte values vs header + memcpy by hand", "M entries/s");
    for (uint32_t entries : {64u, 1024u, 4000u}) {
        std::vector<uint8_t> buf(entries * 18);
        unsigned char value[16] = {1, 2, 3};
        double m = entries / 1e6;
        int batch = (int)std::max<uint32_t>(1, 200000 / entries);
        auto hand_w = [&] {
            uint8_t* p = buf.data();
            for (uint32_t i = 0; i < entries; i++) {
                p[0] = 5;
                p[1] = 18;
                memcpy(p + 2, value, 16);
                p += 18;
            }
        };
        auto ours_w = [&] {
            tv_tlv_state st;
            TV_IGNORE_RESULT(tv_tlv_init(&st, buf.data(), (uint32_t)buf.size()),
                             "fails only for a null argument, never passed here");
            for (uint32_t i = 0; i < entries; i++)
                TV_IGNORE_RESULT(tv_tlv_put(&st, 5, "value", 16, value),
                                 "the benchmark times the call; its result is not what it measures");
        };
        auto checked_w = [&] {
            HandWriter w{buf.data(), (uint32_t)buf.size(), 0, 0};
            for (uint32_t i = 0; i < entries; i++) hand_put(&w, 5, 16, value);
        };
        unsigned char sink[16];
        volatile unsigned sum = 0;
        auto hand_r = [&] {
            const uint8_t* p = buf.data();
            const uint8_t* end = p + buf.size();
            while (p + 2 <= end) {
                uint8_t total = p[1];
                if (total < 2 || p + total > end) break;
                memcpy(sink, p + 2, (size_t)total - 2);
                sum = sum + sink[0];
                p += total;
            }
        };
        auto ours_r = [&] {
            tv_tlv_state st;
            TV_IGNORE_RESULT(tv_tlv_init(&st, buf.data(), (uint32_t)buf.size()),
                             "fails only for a null argument, never passed here");
            for (uint32_t i = 0; i < entries; i++) {
                TV_IGNORE_RESULT(tv_tlv_get(&st, sink, 16),
                                 "the benchmark times the call; its result is not what it measures");
                sum = sum + sink[0];
            }
        };
        auto ours_o = [&] {
            uint32_t off = 0;
            uint16_t t, l;
            const uint8_t* v;
            for (uint32_t i = 0; i < entries; i++) {
                TV_IGNORE_RESULT(tv_tlv_read(buf.data(), (uint32_t)buf.size(), &off, &t, &l, &v, nullptr, 0),
                                 "the benchmark times the call; its result is not what it measures");
                sum = sum + v[0];
            }
        };
        bench::paired_row("write " + std::to_string(entries) + " entries", ours_w, hand_w, m, batch);
        bench::paired_row("write vs hand writer with room check " + std::to_string(entries), ours_w, checked_w, m,
                          batch);
        bench::paired_row("read (stateful get) " + std::to_string(entries), ours_r, hand_r, m, batch);
        bench::paired_row("read (one-shot read) " + std::to_string(entries), ours_o, hand_r, m, batch);
    }
    return 0;
}
