// The peer's control payloads: the decoder reads only inside the payload,
// counts only what it recognised, and what it decoded encodes to bytes that
// decode to the same code, value and text.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sync_rpc.h"
#include "sync_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > Sync_rpc::kMaxPayload) return 0;
    const std::vector<uint8_t> payload(data, data + size);
    uint32_t code = 0, value = 0;
    std::string text;
    const int found = Sync_rpc::Extract_ctrl_msg(
        payload.data(), Rpc_header{1, SMSG_CTRL_MSG, static_cast<uint32_t>(size)}, code, value, text, nullptr);
    FUZZ_CHECK(found >= 0);
    FUZZ_CHECK(static_cast<size_t>(found) <= size / 2);
    if (found == 0 || text.size() > Sync_rpc::kMaxValue) return 0;
    std::vector<uint8_t> out(text.size() + 64);
    const size_t n = Sync_rpc::Create_ctrl_msg(code, value, text, out.data(), out.size());
    FUZZ_CHECK(n > 0 && n <= out.size());
    uint32_t code2 = 0, value2 = 0;
    std::string text2;
    const int expected = 1 + (value != 0) + !text.empty();
    FUZZ_CHECK(Sync_rpc::Extract_ctrl_msg(out.data(), Rpc_header{1, SMSG_CTRL_MSG, static_cast<uint32_t>(n)}, code2,
                                          value2, text2, nullptr) == expected);
    FUZZ_CHECK(code2 == code && value2 == value && text2 == text);
    return 0;
}
