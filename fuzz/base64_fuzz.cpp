// Base64 (standard, lenient, URL-safe) and hexadecimal fed arbitrary bytes.
// Decoders must stay inside their output whatever the text; whatever a
// decoder accepts must encode back to text that decodes to the same bytes;
// arbitrary bytes must survive encode then decode in every alphabet.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_base64.h"

namespace {

using Decoder = tv_err_t (*)(const char*, size_t, void*, size_t, size_t*);

// Decodes into an output of exactly out_size bytes on the heap.
bool decode(Decoder fn, const std::string& text, size_t outSize, std::string& out) {
    std::vector<char> buf(outSize);
    size_t got = 0;
    if (fn(text.data(), text.size(), buf.data(), buf.size(), &got) != TV_OK) return false;
    FUZZ_CHECK(got <= outSize);
    out.assign(buf.data(), got);
    return true;
}

std::string encodeStd(const std::string& bytes) {
    std::vector<char> buf(4 * ((bytes.size() + 2) / 3) + 1);
    FUZZ_CHECK(tv_base64_encode(bytes.data(), bytes.size(), buf.data(), buf.size()) == TV_OK);
    // One byte too few is refused.
    std::vector<char> tight(buf.size() - 1 + (bytes.empty() ? 1 : 0));
    if (!bytes.empty()) FUZZ_CHECK(tv_base64_encode(bytes.data(), bytes.size(), tight.data(), tight.size()) != TV_OK);
    return std::string(buf.data());
}

std::string encodeUrl(const std::string& bytes) {
    std::vector<char> buf(4 * ((bytes.size() + 2) / 3) + 1);
    FUZZ_CHECK(tv_base64url_encode(bytes.data(), bytes.size(), buf.data(), buf.size()) == TV_OK);
    return std::string(buf.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 16384) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The output size the decoders are offered: from exact to generous.
    const size_t room = bytes.size() * 3 / 4 + (size ? data[0] % 5 : 0);

    std::string out;
    if (decode(tv_str_base64_to_buf, bytes, room, out)) {
        std::string back;
        FUZZ_CHECK(decode(tv_base64_decode_std, encodeStd(out), out.size() + 3, back) && back == out);
    }
    if (decode(tv_base64_decode_std, bytes, room, out)) {
        std::string back;
        FUZZ_CHECK(decode(tv_str_base64_to_buf, encodeStd(out), out.size() + 3, back) && back == out);
    }
    if (decode(tv_base64_decode_lenient, bytes, room, out)) {
        std::string back;
        FUZZ_CHECK(decode(tv_base64_decode_lenient, encodeStd(out), out.size() + 3, back) && back == out);
    }
    if (decode(tv_base64_decode, bytes, room, out)) {
        std::string back;
        FUZZ_CHECK(decode(tv_base64_decode, encodeUrl(out), out.size() + 3, back) && back == out);
    }

    // Arbitrary bytes through every encoder and back.
    std::string back;
    FUZZ_CHECK(decode(tv_base64_decode_std, encodeStd(bytes), bytes.size() + 4, back) && back == bytes);
    FUZZ_CHECK(decode(tv_base64_decode, encodeUrl(bytes), bytes.size() + 4, back) && back == bytes);
    std::vector<char> hex(2 * bytes.size() + 1);
    FUZZ_CHECK(tv_hex_encode(bytes.data(), bytes.size(), hex.data(), hex.size()) == TV_OK);
    FUZZ_CHECK(std::strlen(hex.data()) == 2 * bytes.size());
    for (size_t i = 0; i < bytes.size(); i++) {
        const char* digits = "0123456789ABCDEF";
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        FUZZ_CHECK(hex[2 * i] == digits[b >> 4] && hex[2 * i + 1] == digits[b & 15]);
    }
    if (!bytes.empty()) FUZZ_CHECK(tv_hex_encode(bytes.data(), bytes.size(), hex.data(), hex.size() - 1) != TV_OK);
    return 0;
}
